// One of the program's icons, fitted into the control (keeping its aspect
// unless fillBounds) and drawn in its own colours or in one colour: the
// tint, else the foreground. The icon is rendered once per pixel size and
// colour and then only copied.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>

#include "app/Controls/SkiaControl.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class SvgPicture;

class SvgIcon : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString icon READ Icon WRITE SetIcon NOTIFY iconChanged)
  // An invalid colour: no tint.
  Q_PROPERTY(QColor tint READ Tint WRITE SetTint NOTIFY tintChanged)
  Q_PROPERTY(bool fillBounds READ FillBounds WRITE SetFillBounds NOTIFY fillBoundsChanged)
  Q_PROPERTY(bool keepColors READ KeepColors WRITE SetKeepColors NOTIFY keepColorsChanged)
  // The text colour around the icon; it tints the icon when no tint is set.
  Q_PROPERTY(QColor foreground READ Foreground WRITE SetForeground NOTIFY foregroundChanged)

 public:
  // The last rendered picture and what it was rendered for.
  struct Rendered {
    QImage Image;
    PixelBuffer Pixels;  // the same pixels, for the resampling draw
    QString Icon;
    int Width = 0, Height = 0;
    bool FillBounds = false;
    bool Tinted = false;
    QRgb Tint = 0;
    int Renders = 0;  // how often a picture was rendered anew
  };

  explicit SvgIcon(QQuickItem* parent = nullptr);

  // Renders a picture for a control of the given size into pw x ph pixels
  // (scale pixels per unit): fitted keeping its aspect and centred, or
  // stretched with fillBounds; with a tint every drawn pixel takes its colour.
  static QImage Render(const SvgPicture& picture, QSizeF size, double scale, int pw, int ph, bool fillBounds,
                       std::optional<QRgb> tint);

  QString Icon() const { return icon_; }
  void SetIcon(const QString& icon);
  QColor Tint() const { return tint_; }
  void SetTint(const QColor& tint);
  bool FillBounds() const { return fillBounds_; }
  void SetFillBounds(bool fill);
  bool KeepColors() const { return keepColors_; }
  void SetKeepColors(bool keep);
  QColor Foreground() const { return foreground_; }
  void SetForeground(const QColor& colour);

  DrawDelegate Prepare(QSizeF size) override;
  bool IsHitArea() const override { return true; }

  // Read only from drawings, under the drawing lock.
  const Rendered& Cached() const { return *cached_; }

 signals:
  void iconChanged();
  void tintChanged();
  void fillBoundsChanged();
  void keepColorsChanged();
  void foregroundChanged();

 private:
  QString icon_;
  QColor tint_;
  bool fillBounds_ = false;
  bool keepColors_ = false;
  QColor foreground_;
  std::shared_ptr<Rendered> cached_ = std::make_shared<Rendered>();
};

}  // namespace gr
