/*
 * Derives the sizes, thresholds and smoothed colours a comic painting starts from, and waits for
 * the background tasks it depends on. Scale, unit and area come first, since distances and region
 * sizes are expressed in them. Statistics then measures the picture's lightness and chroma, and
 * MakeGround uses the result to choose a stretch before smoothing; GroundFor chains these steps
 * for a whole picture. A Painting copies its sizes into fields at construction, and its waiting
 * loop reports through ReportProgress, so pausing and cancelling work there too.
 */
#include "core/effects/stylize/ComicPainting.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcPlanes.h"

namespace gr::ComicBook {

namespace {

// Describes the planes by count and by the length of the first one, never by their values.
std::string PlanesText(const std::shared_ptr<const WcKit::Planes>& planes) {
  if (!planes) return "null";
  return fmt::format("float[{}][{}]", planes->size(), planes->empty() ? 0 : planes->front().size());
}

// The waits between looks at the run's cancellation while a slice lasts.
constexpr std::chrono::milliseconds kCancelLook{10};
// Progress is reported once per slice, while cancellation is looked at about 15 times within it.
constexpr std::chrono::milliseconds kSlice{150};

}  // namespace

std::string Ground::ToString() const {
  return fmt::format("Ground {{ Seen = {}, Flat = {}, Spread = {}, Work = {} }}", PlanesText(Seen), PlanesText(Flat),
                     Spread ? "True" : "False", PlanesText(Work));
}

// For a crop of a 6000 x 4000 picture F is 0.256, U 1.536 and A 1572864, whatever the crop's size.
// Without onCrop, U and A follow the rounded painting size instead.
PaintingSize SizeFor(int32_t w, int32_t h, int32_t fw, int32_t fh, bool onCrop) {
  PaintingSize s;
  s.F = std::min(2.0, 1536.0 / std::max(fw, fh));
  s.Pw = ScaledSize(w, s.F);
  s.Ph = ScaledSize(h, s.F);
  if (onCrop) {
    s.U = std::max(fw, fh) * s.F / 1000;
    // Multiplying by the double F first keeps the product out of 32-bit integers, which 50000 x
    // 50000 would overflow.
    s.A = fw * s.F * s.F * fh;
  } else {
    s.U = std::max(s.Pw, s.Ph) / 1000.0;
    s.A = static_cast<double>(s.Pw) * s.Ph;
  }
  return s;
}

// Each threshold falls linearly as x rises, so more contours let fainter and shorter pieces
// survive: from x = 0 to 1, L0 goes from 0.1 to 0.03, Upper from 0.26 to 0.1 and ShortPeak from
// 0.9 to 0.5. Only K ignores x.
CleanSettings CleanSettingsFor(double x, double u) {
  CleanSettings s;
  s.K = std::max(3, RoundToInt32(3.5 * u));
  s.L0 = 0.1 - 0.07 * x;
  s.Upper = 0.26 - 0.16 * x;
  s.Extent = RoundToInt32((22 - 15 * x) * u);
  s.ShortPeak = 0.9 - 0.4 * x;
  s.AnyPeak = 0.3 - 0.14 * x;
  return s;
}

// Levels 1 to 50 share the gain 1.7, and 100 gives 3.4.
double InkGain(int32_t contours) { return contours > 0 ? std::max(contours, 50) * 3.4 / 100 : 0.0; }

// K doubles every 25 steps: 0.25 at 0, 1 at 50, 4 at 100. At 50 an area of 1572864 gives a minimum
// region of 157 pixels; tiny paintings stop at 4.
RegionSettings RegionSettingsFor(int32_t simplification, double area) {
  RegionSettings s;
  s.K = StableMath::Pow(2, (simplification - 50) / 25.0);
  s.Threshold = 40 * s.K;
  s.MinimumSize = std::max(4, RoundToInt32(s.K * 1e-4 * area));
  return s;
}

PictureStats Statistics(const WcKit::Planes& planes, int32_t w, int32_t h, const WcKit& kit) {
  // Shrinks only, never enlarges: 1536 x 1024 is measured at 256 x 171. The floor of 1 below keeps
  // the short side of very thin pictures from rounding to nothing.
  const double c = std::min(1.0, 256.0 / std::max(w, h));
  const int32_t w2 = std::max(1, RoundToInt32(w * c));
  const int32_t h2 = std::max(1, RoundToInt32(h * c));
  const WcKit::Planes lab = (w2 == w && h2 == h)
                                ? WcPlanes::ToLabPlanes(planes, w, h, kit)
                                : WcPlanes::ToLabPlanes(WcPlanes::Resize(planes, w, h, w2, h2, kit), w2, h2, kit);
  std::vector<float> chroma(lab[0].size());
  for (size_t i = 0; i < chroma.size(); ++i) {
    const double a = lab[1][i], b = lab[2][i];
    chroma[i] = F(std::sqrt(a * a + b * b));
  }
  return {WcKit::Percentile(lab[0], 0.01), WcKit::Percentile(lab[0], 0.99), WcKit::Percentile(chroma, 0.9)};
}

Ground MakeGround(const WcKit::Planes& lab, int32_t w, int32_t h, double u, const PictureStats& stats,
                  const WcKit& kit, const std::function<void(int32_t)>& progress) {
  // A lightness range of 50 asks for a factor of 1.5. The floor of 1 on the range keeps a uniform
  // picture from dividing by zero.
  const double fL = StretchFactor(75 / std::max(1.0, stats.L99 - stats.L1), 1.6);
  const double fC = StretchFactor(25 / std::max(1.0, stats.C90), 2);
  const bool spread = fL > 1 || fC > 1;
  const double mid = (stats.L1 + stats.L99) / 2;
  WcKit::Planes stretched;
  if (spread) {
    stretched = lab;
    // Lightness is stretched about its middle, which stays put. Both chroma planes are scaled by
    // one factor from zero, so hues do not turn.
    for (float& v : stretched[0]) v = F(mid + (v - mid) * fL);
    for (float& v : stretched[1]) v = F(v * fC);
    for (float& v : stretched[2]) v = F(v * fC);
  }
  // Dull pictures are smoothed in the stretched space, where the range sigma
  // of 8 acts like a smaller one on the picture's own colours.
  WcKit::Planes seen = kit.Bilateral(spread ? stretched : lab, w, h, 8, 2 * u);
  // The first pass has already read the stretched copy, so its memory is released before the next
  // two.
  stretched.clear();
  if (progress) progress(40);
  // Each pass smooths the result of the previous one, so the order matters.
  seen = kit.Bilateral(seen, w, h, 8, 2 * u);
  if (progress) progress(45);
  seen = kit.Bilateral(seen, w, h, 8, 2 * u);
  if (progress) progress(50);
  Ground ground;
  ground.Spread = spread;
  ground.Seen = std::make_shared<const WcKit::Planes>(std::move(seen));
  if (spread) {
    // Undoes the stretch with the same mid and factors; changing one side alone would shift the
    // picture's colours.
    WcKit::Planes flat = *ground.Seen;
    for (float& v : flat[0]) v = F(mid + (v - mid) / fL);
    for (float& v : flat[1]) v = F(v / fC);
    for (float& v : flat[2]) v = F(v / fC);
    ground.Flat = std::make_shared<const WcKit::Planes>(std::move(flat));
  } else {
    ground.Flat = ground.Seen;
  }
  return ground;
}

Ground GroundFor(const PixelBuffer& picture) {
  const WcKit kit(WorkTeam(), true);
  const int32_t w = picture.Width, h = picture.Height;
  const double f = std::min(2.0, 1536.0 / std::max(w, h));
  const int32_t pw = ScaledSize(w, f), ph = ScaledSize(h, f);
  WcKit::Planes rgb = ResizeClamped(WcPlanes::FromPixels(picture, kit).Planes, w, h, pw, ph, kit);
  const WcKit::Planes lab = WcPlanes::ToLabPlanes(rgb, pw, ph, kit);
  const PictureStats stats = Statistics(rgb, pw, ph, kit);
  Ground ground = MakeGround(lab, pw, ph, std::max(pw, ph) / 1000.0, stats, kit, {});
  // Moved last, because the conversion and the statistics above still read these planes.
  ground.Work = std::make_shared<const WcKit::Planes>(std::move(rgb));
  return ground;
}

// Keeps a plain pointer to the context, which must outlive the painting. A preview crop (FullWidth
// set) or a patch source makes the unit and area those of the whole picture.
Painting::Painting(WcKit kit, int32_t w, int32_t h, int32_t fw, int32_t fh, std::pair<int32_t, int32_t> cropOffset,
                   EffectContext& context)
    : Kit(std::move(kit)), Context(&context), W(w), H(h), Fw(fw), Fh(fh), Cx(cropOffset.first), Cy(cropOffset.second) {
  const PaintingSize size = SizeFor(w, h, fw, fh, context.FullWidth > 0 || context.PatchSource != nullptr);
  F = size.F;
  Pw = size.Pw;
  Ph = size.Ph;
  N = static_cast<int64_t>(Pw) * Ph;
  U = size.U;
  A = size.A;
}

// The checkpoint also runs for a silent painting, which only withholds the percentage.
void Painting::ReportProgress(int32_t percent) const {
  Context->Checkpoint();
  if (!Silent) Context->ReportProgress(percent);
}

// Returns once the task is ready, leaving Await to read the value or rethrow the task's exception.
void Painting::AwaitReady(const std::function<bool(std::chrono::milliseconds)>& waitFor, bool valid, int32_t base,
                          int32_t span, double timeConstant) const {
  if (!valid) throw ArgumentError("there is no task to wait for");
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // A task that has already finished returns here without touching the progress.
  if (waitFor(std::chrono::milliseconds(0))) return;
  for (;;) {
    // One slice, looking at the cancellation every few milliseconds so that a
    // cancelled run does not sit out the rest of the slice.
    const Clock::time_point sliceEnd = Clock::now() + kSlice;
    for (;;) {
      Context->Cancel.ThrowIfCancellationRequested();
      const Clock::duration left = sliceEnd - Clock::now();
      if (left <= Clock::duration::zero()) break;
      // Rounding up keeps a remainder under a millisecond from becoming a zero wait that would
      // spin.
      const auto look = std::min(kCancelLook, std::chrono::ceil<std::chrono::milliseconds>(left));
      if (waitFor(look)) return;
    }
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    // Approaches base + span without passing it: with 35, 14 and a constant of 1, one second of
    // waiting gives 44.
    ReportProgress(base + RoundToInt32(span * (1 - StableMath::Exp(-t / timeConstant))));
  }
}

}  // namespace gr::ComicBook
