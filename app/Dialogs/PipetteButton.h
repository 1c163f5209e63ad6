// A small square button with the pipette icon that picks a colour anywhere
// on the screen. Clicking it starts a pick: while the pointer moves, the
// colour under it goes to the owner as a live preview; a left click takes
// the colour there; a right click or Escape sends back the colour from
// before the pick. The owner connects a colour source and a colour sink.
#pragma once

#include <QColor>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/Controls/SkiaControl.h"

namespace gr {

class SvgIcon;

class PipetteButton : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool framed READ Framed WRITE SetFramed)
  Q_PROPERTY(QColor foreground READ Foreground WRITE SetForeground)
  Q_PROPERTY(QString toolTip READ ToolTip WRITE SetToolTip NOTIFY toolTipChanged)
  Q_PROPERTY(bool picking READ ShowsPicking NOTIFY pickingShown)

 public:
  // How long a pick waits, after telling the owner it starts, before the
  // screen is photographed, so that what the owner changed is painted.
  static constexpr int StartDelayMs = 120;
  static constexpr int PollMs = 30;

  explicit PipetteButton(QQuickItem* parent = nullptr);

  // The framed 28 x 28 pipette of the dialogs, in the text colour, with its
  // tooltip while it is not picking.
  static PipetteButton* MakeFramed(const QString& name);
  ~PipetteButton() override;

  // The owner's current colour, read when a pick starts; no pick without it.
  std::function<uint32_t()> GetColour;
  // Receives the colours of the pick.
  std::function<void(uint32_t)> SetColour;

  uint32_t StartColour = 0;
  bool Picking = false;

  bool Framed() const { return framed_; }
  void SetFramed(bool framed);
  QColor Foreground() const { return foreground_; }
  void SetForeground(const QColor& colour);
  QString ToolTip() const { return toolTip_; }
  void SetToolTip(const QString& tip);

  // The look: the accent face while picking, else transparent with the
  // frame when framed.
  void SetPicking(bool picking);
  bool ShowsPicking() const { return showsPicking_; }

  // Starts a pick (returns at once; the pick runs on the UI thread).
  void Start();
  // One step of a running pick.
  void Poll();

  SvgIcon* Icon() const { return icon_; }
  QTimer* PollTimer() const { return pollTimer_.get(); }

  DrawDelegate Prepare(QSizeF size) override;
  bool IsHitArea() const override { return true; }

 signals:
  void PickingChanged(bool picking);
  void toolTipChanged();
  void pickingShown();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void Continue();
  void Finish();
  void UpdateTip();

  SvgIcon* icon_ = nullptr;
  std::unique_ptr<QTimer> pollTimer_;
  bool framed_ = false;
  bool showsPicking_ = false;
  bool leftPressed_ = false;
  QColor foreground_ = Qt::white;
  QString toolTip_;
};

}  // namespace gr
