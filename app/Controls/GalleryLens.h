// The magnifying lens of the history gallery: the part of a picture under
// the pointer, magnified behind a round glass with a spherical distortion, a
// slight colour fringe at the rim, highlights and a rim shadow. It always
// draws in a fixed 440 x 440 area and never takes pointer input.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/Controls/SkiaControl.h"
#include "core/effects/WorkTeam.h"
#include "core/image/Canvas.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class GalleryLens : public SkiaControl {
  Q_OBJECT
  QML_ELEMENT

 public:
  static constexpr int Side = 440;

  explicit GalleryLens(QQuickItem* parent = nullptr);

  // Set by the owner, which invalidates the control afterwards: the hovered
  // picture and the pointer over its thumbnail as fractions 0 … 1.
  std::shared_ptr<const PixelBuffer> Image;
  double X = 0, Y = 0;

  // The square of picture pixels the lens shows for a picture size and a
  // pointer position: magnification, side and corner, all in floats.
  struct Window {
    float M = 1, Side = 0, Left = 0, Top = 0;
    bool operator==(const Window&) const = default;
  };
  static Window Place(int width, int height, double x, double y);
  // Where the window starts along one side of n pixels for the fraction t.
  static float Origin(float t, int n, float window, float m);

  // The 440 x 440 picture of the window before the glass (S), read between
  // its pixels with 8-bit fractions; coordinates are clamped into it.
  static uint32_t Bilinear(const PixelBuffer& s, float px, float py);
  // One row of the refracted picture O from S.
  static void Refract(const PixelBuffer& s, PixelBuffer& o, int row);
  // The refracted lens picture of the window of the picture (rows on the
  // team's workers).
  static PixelBuffer MakeLensImage(const PixelBuffer& picture, const Rect& source, bool smooth,
                                   const WorkTeam& team = WorkTeam());
  // The highlights over the glass, made once per process.
  static std::shared_ptr<const PixelBuffer> Highlights();

  // What one drawing shows; the lens picture is made once per picture and
  // corner and kept in the cache the drawings share.
  struct Cache {
    std::mutex Mutex;
    std::weak_ptr<const PixelBuffer> Picture;
    float Left = -1, Top = -1;
    std::shared_ptr<const PixelBuffer> Refracted;
    int Made = 0;  // how many lens pictures were made
  };
  struct Snapshot {
    std::shared_ptr<const PixelBuffer> Picture;
    double X = 0, Y = 0;
    uint32_t Background = 0;
  };
  Snapshot Take() const;
  const std::shared_ptr<Cache>& Refracted() const { return cache_; }

  DrawDelegate Prepare(QSizeF size) override;
  static void Draw(Canvas& canvas, const Snapshot& snapshot, Cache& cache);

 private:
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

}  // namespace gr
