// What our track bars add to the toolkit's slider, attached to it: they tell
// their owner while the thumb is dragged, step by exactly one unit per wheel
// notch, and size the "highlight" part that fills the track up to the middle
// of the 21-unit thumb. The look is the GrTrackBar theme, which attaches this
// to every slider it builds.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace gr {

class FmxTrackBar : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("FmxTrackBar is attached to a slider.")
  QML_ATTACHED(FmxTrackBar)
  // The part that fills the track up to the thumb.
  Q_PROPERTY(QQuickItem* highlight READ Highlight WRITE SetHighlight NOTIFY highlightChanged)
  Q_PROPERTY(bool isDragging READ IsDragging NOTIFY isDraggingChanged)

 public:
  explicit FmxTrackBar(QObject* slider);

  static FmxTrackBar* qmlAttachedProperties(QObject* object);

  // The behaviour of a slider, attached on first use.
  static FmxTrackBar* Of(QObject* slider);

  // The highlight's width for a slider of the given width and range; none
  // when the range is empty (the highlight keeps its width).
  static std::optional<double> HighlightWidth(double width, double value, double minimum, double maximum);

  QQuickItem* Highlight() const { return highlight_; }
  void SetHighlight(QQuickItem* highlight);
  bool IsDragging() const { return dragging_; }

 public slots:
  void UpdateHighlight();

 signals:
  void highlightChanged();
  void isDraggingChanged();
  void DragStarted();
  void DragCompleted();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void OnPressedChanged();

 private:
  QPointer<QQuickItem> slider_;
  QPointer<QQuickItem> highlight_;
  bool dragging_ = false;
};

}  // namespace gr
