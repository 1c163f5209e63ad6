// The title picture of the splash and about window: the background, the
// word mark, the "Studio" lettering, the version and the emblem's two swirls,
// faded in over the first seconds (and, for the splash, out again), with a
// soft shadow under the back swirl and a blue-grey glow along the edges of
// the top swirl while the picture appears.
#pragma once

#include <QString>

#include <memory>

#include "app/Controls/SkiaControl.h"
#include "core/image/Canvas.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class SplashPicture : public SkiaControl {
  Q_OBJECT

 public:
  // The animation values at one time, each a ramp from one value to another
  // over a stretch of seconds.
  struct Frame {
    float Fade = 1;           // opacity of the whole picture
    float Logo = 0;           // the word mark and the lettering
    float VersionShadow = 0;  // the version's shadow
    float Version = 0;        // the version
    float SwirlShadow = 0;    // the back swirl's shadow
    float Swirl = 0;          // the back swirl
    float Glow = 0;           // the glow's strength (its blur is ten times this)

    static Frame At(double time, bool animated);
    bool operator==(const Frame&) const = default;
  };

  // from + c (to - from), c = (time - start) / duration kept within 0 .. 1.
  static float Ramp(double time, double start, double duration, double from, double to);

  // The program's version as the picture shows it.
  static constexpr const char* VersionText = "4.80";

  // One of the picture's images ("Image1", "GRLogo", "StudioText@2x", …),
  // decoded on first use and kept for the process; null when missing.
  static std::shared_ptr<const PixelBuffer> Picture(const QString& name);

  // The lettering for a device scale: the 4x image above 2, the 2x image
  // above 1, else the 1x one.
  static QString StudioTextFor(double scale);

  explicit SplashPicture(QQuickItem* parent = nullptr);

  double Time = 0;        // seconds since the animation started
  bool Animated = true;   // false for the about box: no fading out

  DrawDelegate Prepare(QSizeF size) override;
  bool IsHitArea() const override { return true; }

  // The drawing of one frame on a canvas in picture units (512 x 512).
  static void Paint(Canvas& canvas, const Frame& frame);

 private:
  // Everything but the fade.
  static void Compose(Canvas& canvas, const Frame& frame);
};

}  // namespace gr
