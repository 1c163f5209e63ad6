/*
 * Paints a picture as a collage: the parameters become settings, a seed is drawn and recorded, the
 * pieces are prepared and the collage renders them. Rendering scales the source down to a grid and
 * analyses it there, then places pieces on that grid, and last draws the placed poses as the
 * result. That result finally takes over the source's alpha pixel by pixel.
 */
#include "core/effects/painting/VanGogh2.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "core/effects/EffectRegistry.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::VanGogh2 {
namespace {

// A value outside 0..100 is replaced, not clamped: 120 with a fallback of 50 gives 50, not 100.
int32_t InRange(int32_t p, int32_t otherwise) { return p >= 0 && p <= 100 ? p : otherwise; }

}  // namespace

int32_t FreshSeed() {
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  // Calls from several threads share the generator, so its state may change under one of them at a
  // time.
  std::lock_guard guard(lock);
  return static_cast<int32_t>(generator() & 0x7FFFFFFFu);
}

Derived SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t width, int32_t height,
                    const EffectContext& context) {
  const int32_t opacity = InRange(p1, 0), tries = InRange(p2, 50), accuracy = InRange(p3, 50);
  const int32_t size = InRange(p4, 50), objects = InRange(p5, 50);
  Derived d;
  d.Opacity = F(opacity / 100.0);
  Settings& s = d.Collage;
  s.Tries = std::max(1, tries / 5);
  s.AccuracyLevel = RoundToInt32(accuracy * 0.12);
  s.AccuracyFactor = F(accuracy / 50.0);
  // Four to a power of -1..1: size 0 gives 0.25, 50 gives 1 and 100 gives 4.
  s.SizeScale = F(StableMath::Pow(4, (size - 50) / 50.0));
  s.Count = 300 + 24 * objects;
  s.FullSide = 0;
  const auto [fw, fh] = context.FullSize();
  if (std::max(fw, fh) > std::max(width, height)) {
    // A preview crop places the share of the pieces that its area has of the whole picture.
    s.FullSide = std::max(fw, fh);
    // 64 bits, as 2700 pieces times 4000 x 4000 pixels passes the int range. Of 1500 pieces, a
    // 1000 x 1000 crop of a 4000 x 3000 picture gets 125.
    const int64_t part = static_cast<int64_t>(s.Count) * width * height;
    const int64_t whole = static_cast<int64_t>(fw) * fh;
    s.Count = std::max(20, RoundToInt32(static_cast<double>(part) / static_cast<double>(whole)));
  }
  if (context.FullWidth > 0) s.Tries = std::max(1, s.Tries / 5);
  return d;
}

PixelBuffer Collage::Render() {
  const std::vector<uint32_t> reference = Reference();
  PrepareCells(reference);
  Live = std::make_shared<PixelBuffer>(GridWidth, GridHeight);
  // Filled before the context gets it, so the view starts with the prepared canvas.
  Publish(0, 0, GridWidth - 1, GridHeight - 1);
  Context.SetLiveView(Live);
  BuildLevels(reference);
  Early = true;
  AnalyseStructure(reference);
  std::vector<Pose> placed;
  {
    gr::Canvas grid(Canvas.data(), GridWidth, GridHeight);
    const Drawer drawer = GridDrawer(grid, placed);
    PlaceObjects(drawer);
    FillGaps(drawer);
  }
  return DrawPieces(placed);
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  Derived d = SettingsFor(p1, p2, p3, p4, p5, source.Width, source.Height, context);
  d.Collage.Seed = context.RecordSeed(FreshSeed());
  const PieceSet pieces = Prepare(d.Opacity);
  PixelBuffer result = Collage(source, pieces, d.Collage, context).Render();
  // The source's alpha, with the colour premultiplied by it so that every
  // pixel stays a valid premultiplied one; opaque pixels keep their colour.
  for (size_t k = 0; k < result.Pixels.size(); ++k) {
    const uint32_t a = source.Pixels[k] >> 24;
    if (a == 255) continue;
    // The collage's own alpha is dropped; a channel of 200 under alpha 128 becomes 100.
    const uint32_t c = result.Pixels[k];
    result.Pixels[k] = a << 24 | (((c >> 16) & 255u) * a / 255) << 16 | (((c >> 8) & 255u) * a / 255) << 8 |
                       (c & 255u) * a / 255;
  }
  return result;
}

namespace {
const EffectRegistration registration{615, &Apply};
}  // namespace

}  // namespace gr::VanGogh2
