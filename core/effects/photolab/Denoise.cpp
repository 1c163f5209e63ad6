/*
 * Runs the noise removal on one picture and registers it as effect 405. Apply builds one Work per
 * call; Run turns the sliders into Settings, splits the pixels into Y, Cb and Cr planes and takes
 * these through the stages, where each works on what the former ones left. The member planes are
 * the shared state: Publish and ConvertBack rebuild pixels from them and take the alpha from the
 * source picture, so that picture must outlive the run. A stage whose slider is off is skipped,
 * but the checkpoints between the stage blocks are still reached.
 */
#include "core/effects/photolab/Denoise.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <tuple>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::Denoise {

Settings Setup(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) {
  const int32_t a = p1, b = p2, c = p3, d = p4, e = p5;
  Settings s;
  s.Despeckle = a;
  s.Threshold = 60 - RoundToInt32(a * 0.5);
  // Below 1 the luma fields stay at their defaults. K then keeps 392, which the chroma's mask and
  // the closing edge pass still use. With b = 50 and c = 0: Radius 3, RangeSigma 15.5, K 1922,
  // Steps 4, FlatStrength about 0.71.
  s.Bilateral = b >= 1;
  if (s.Bilateral) {
    s.Radius = RoundToInt32(b / 30.0) + 1;
    s.RangeSigma = std::max(2.0f, static_cast<float>(b) * 0.25f + 3.0f - static_cast<float>(c) * 0.1f);
    s.K = 8.0f * s.RangeSigma * s.RangeSigma;
    s.Steps = RoundToInt32(b / 25.0) + 2;
    s.FlatStrength = static_cast<float>(std::sqrt(b / 100.0));
  }
  s.MaskRadius = RoundToInt32(std::max(b, d) / 6.0) + 8;
  // The test also keeps a negative slider out of the square root.
  if (d > 0) {
    s.ChromaRadius = RoundToInt32(d / 25.0) + 1;
    s.ChromaStrength = static_cast<float>(std::sqrt(d / 100.0));
  }
  if (e > 0) s.Unblur = static_cast<float>(e) / 125.0f;
  return s;
}

// The sigma must not be zero, or entry 0 becomes 0 / 0. Tables indexed by the difference of two
// bytes need 256 entries.
std::vector<float> GaussianTable(int32_t count, float sigma) {
  std::vector<float> table(static_cast<size_t>(std::max(count, 0)));
  const float twoSigma2 = 2.0f * sigma * sigma;
  for (int32_t i = 0; i < count; ++i) {
    const float exponent = -static_cast<float>(i * i) / twoSigma2;
    table[static_cast<size_t>(i)] = static_cast<float>(StableMath::Exp(exponent));
  }
  return table;
}

void ToYCbCr(uint32_t pixel, uint8_t& y, uint8_t& cb, uint8_t& cr) {
  const int32_t r = static_cast<int32_t>((pixel >> 16) & 0xFFu), g = static_cast<int32_t>((pixel >> 8) & 0xFFu),
                b = static_cast<int32_t>(pixel & 0xFFu);
  y = static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
  // 32896 is 128 x 256 plus a half for rounding. Pure blue gives 65536 >> 8 = 256, hence the upper
  // limit; the lowest possible result is 1, so no lower one is needed.
  cb = static_cast<uint8_t>(std::min(255, (128 * b - 43 * r - 85 * g + 32896) >> 8));
  cr = static_cast<uint8_t>(std::min(255, (128 * r - 107 * g - 21 * b + 32896) >> 8));
}

uint32_t FromYCbCr(int32_t y, int32_t cb, int32_t cr, uint32_t alpha) {
  cb -= 128;
  cr -= 128;
  // An arithmetic shift is the floor of the division by 65536.
  const int32_t a = static_cast<int32_t>(alpha);
  // Holding each colour to the alpha keeps the pixel validly premultiplied after the planes were
  // changed independently.
  auto channel = [a](int32_t v) { return static_cast<uint32_t>(std::min(std::clamp(v, 0, 255), a)); };
  const uint32_t r = channel(y + ((91881 * cr + 32768) >> 16));
  const uint32_t g = channel(y - ((22554 * cb + 46802 * cr + 32768) >> 16));
  const uint32_t b = channel(y + ((116130 * cb + 32768) >> 16));
  return alpha << 24 | r << 16 | g << 8 | b;
}

Work::Work(int32_t width, int32_t height, EffectContext& context)
    : Width(width),
      Height(height),
      Count(static_cast<size_t>(width) * static_cast<size_t>(height)),
      Context(context),
      Team(context.Cancel) {}

// Clamping gives neighbourhoods their repeated border rows. It needs a height of at least 1, which
// Run ensures by returning early for empty pictures.
size_t Work::RowOffset(int32_t y) const { return static_cast<size_t>(std::clamp(y, 0, Height - 1)) * Width; }

void Work::Convert(const PixelBuffer& source) {
  Y = NewPlane();
  Cb = NewPlane();
  Cr = NewPlane();
  Team.For(Height, [&](int64_t row) {
    const size_t first = static_cast<size_t>(row) * Width;
    for (size_t i = first; i < first + Width; ++i) ToYCbCr(source.Pixels[i], Y[i], Cb[i], Cr[i]);
  });
}

PixelBuffer Work::ConvertBack() const {
  PixelBuffer result = NewPicture(Width, Height);
  Team.For(Height, [&](int64_t row) {
    const size_t first = static_cast<size_t>(row) * Width;
    for (size_t i = first; i < first + Width; ++i) {
      result.Pixels[i] = FromYCbCr(Y[i], Cb[i], Cr[i], Source->Pixels[i] >> 24);
    }
  });
  return result;
}

// The live view is the picture the planes hold now; it is brought up to
// date at the points where a stage has finished.
void Work::Publish() {
  if (!Context.LiveViewWanted) return;
  if (!Live) {
    Live = std::make_shared<PixelBuffer>(NewPicture(Width, Height));
    Context.SetLiveView(Live);
  }
  Team.For(Height, [&](int64_t row) {
    const size_t first = static_cast<size_t>(row) * Width;
    for (size_t i = first; i < first + Width; ++i) {
      const uint32_t pixel = FromYCbCr(Y[i], Cb[i], Cr[i], Source->Pixels[i] >> 24);
      // The live picture is already handed out and may be read meanwhile. Each pixel is stored
      // whole, but a reader can meet new rows beside old ones.
      std::atomic_ref<uint32_t>(Live->Pixels[i]).store(pixel, std::memory_order_relaxed);
    }
  });
}

PixelBuffer Work::Run(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) {
  if (Count == 0) return source.Clone();
  const Settings s = Setup(p1, p2, p3, p4, p5);
  Source = &source;
  Convert(source);
  Context.StageCheckpoint(5);
  Publish();

  if (s.Despeckle > 0) Despeckle(Y, Cb, Cr, s.Threshold);
  Context.StageCheckpoint(20);

  std::vector<float> range;
  Plane guide;
  if (s.Bilateral) {
    range = GaussianTable(256, s.RangeSigma);
    Y = Bilateral(Y, s.Radius, GaussianTable(s.Radius + 1, static_cast<float>(s.Radius) / 1.5f), range);
    // The chroma is later guided by this state of the luma, before the directional passes and the
    // flat blend change Y.
    guide = Copy(Y);
    Publish();
  }
  Context.StageCheckpoint(35);

  Plane mask;
  if (s.Bilateral || s.ChromaRadius > 0) {
    // The radius follows the widest box that will blend through the mask, which is the chroma's
    // doubled one when chroma is smoothed.
    mask = FlatMask(Y, Cb, Cr, s.ChromaRadius > 0 ? 2 * s.MaskRadius : s.MaskRadius, s.K);
  }
  Context.StageCheckpoint(45);

  if (s.Bilateral) {
    Y = Directional(Y, s.Steps, range, s.K, Mode::Flat, &mask);
    Publish();
    Context.StageCheckpoint(50);
    Y = Directional(Y, s.Steps, range, s.K, Mode::Flat, &mask);
    Publish();
    Context.StageCheckpoint(55);
    FlatBlend(Y, mask, s.MaskRadius, s.FlatStrength);
  }
  Context.StageCheckpoint(60);

  if (s.ChromaRadius > 0) {
    const std::vector<float> chromaRange = GaussianTable(256, 14.0f);
    const Plane& by = s.Bilateral ? guide : Y;
    std::tie(Cb, Cr) = CrossBilateralPair(Cb, Cr, by, s.ChromaRadius, chromaRange);
    FlatBlend(Cb, mask, 2 * s.MaskRadius, s.ChromaStrength);
    FlatBlend(Cr, mask, 2 * s.MaskRadius, s.ChromaStrength);
    Publish();
  }
  Context.StageCheckpoint(75);

  if (s.Unblur > 0) {
    Y = Unblur(Y, s.Unblur, 2);
    Publish();
  }
  Context.StageCheckpoint(85);

  // A table of ones switches the range weighting off, so only the edge gain and the distance
  // decide.
  if (s.Bilateral || s.Unblur > 0) Y = Directional(Y, 1, std::vector<float>(256, 1.0f), s.K, Mode::Edge, nullptr);
  Context.StageCheckpoint(90);
  return ConvertBack();
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  Work work(source.Width, source.Height, context);
  return work.Run(source, p1, p2, p3, p4, p5);
}

}  // namespace gr::Denoise

namespace {
const gr::EffectRegistration registration{405, &gr::Denoise::Apply};
}  // namespace
