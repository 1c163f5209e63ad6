// One piece of the skin atlas, the transparent sheet that holds the frames,
// highlights and small glyphs of the control themes: drawn stretched over the
// control, as a nine-slice frame with fixed corners, or at its natural size
// centred in the control. The sheet follows the theme (a dark and a light
// version) and the screen's density (1, 1.5 or 2).
#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

#include <atomic>

#include "app/Controls/SkiaControl.h"

namespace gr {

class AtlasPart : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT
  // The piece in density-1 atlas pixels.
  Q_PROPERTY(QRectF source READ Source WRITE SetSource NOTIFY sourceChanged)
  // Above 0: a nine-slice frame whose fixed border is this many atlas pixels
  // (= layout units) wide on every side.
  Q_PROPERTY(double cap READ Cap WRITE SetCap NOTIFY capChanged)
  // True: the piece at its natural size, centred; cap plays no part.
  Q_PROPERTY(bool center READ Center WRITE SetCenter NOTIFY centerChanged)

 public:
  // A lower bound on the density used: the scale of a requested screenshot,
  // else 1. The main window reads it for its own pictures too.
  static std::atomic<double> UiScale;

  struct Atlas {
    const QImage* Image = nullptr;  // shared, never changed; null when the asset is missing
    double Factor = 1;              // its density
  };

  // The density index for a scale: 2 from 1.75, 1 from 1.25, else 0.
  static int DensityIndex(double scale);

  // The density a drawing uses: the preparation's scale, at least UiScale.
  static double DensityScale(double preparationScale);

  // The nine-slice border in image pixels: cap times the density, halves to
  // even.
  static int BorderPixels(double cap, double factor);

  // The embedded asset of a density index and theme.
  static QString AssetName(int densityIndex, bool light);

  // The cached atlas of a density and theme, decoded on first use.
  static Atlas LoadAtlas(double scale, bool light);

  // Draws a piece into a control of the given size; scale is the density the
  // drawing asks for.
  static void Draw(QPainter& painter, const QRectF& source, double cap, bool center, QSizeF size, double scale,
                   bool light);

  explicit AtlasPart(QQuickItem* parent = nullptr);

  QRectF Source() const { return source_; }
  void SetSource(const QRectF& source);
  double Cap() const { return cap_; }
  void SetCap(double cap);
  bool Center() const { return center_; }
  void SetCenter(bool center);

  DrawDelegate Prepare(QSizeF size) override;

 signals:
  void sourceChanged();
  void capChanged();
  void centerChanged();

 private:
  QRectF source_;
  double cap_ = 0;
  bool center_ = false;
};

}  // namespace gr
