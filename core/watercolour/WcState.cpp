/*
 * Turns a run's integer settings into working factors, gates and forwards progress, and gives the
 * painting stages parallel cell loops, regional averages and blank paper planes. The cell loops
 * run on the worker team, so their bodies must not write to shared slots. The regional averages
 * stay on one thread because many cells add into the same sum.
 */
#include "core/watercolour/WcState.h"

#include <malloc.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/effects/PauseGate.h"
#include "core/effects/WorkTeam.h"
#include "core/image/LargeVectors.h"
#include "core/image/StableMath.h"

namespace gr {

WcSettings WcSettings::Make(int32_t seed, int32_t detail, int32_t contours, int32_t whitePaper, int32_t texture,
                            int32_t colour) {
  WcSettings s;
  s.Seed = seed;
  s.Detail = detail;
  s.Contours = contours;
  s.WhitePaper = whitePaper;
  s.Texture = texture;
  s.Colour = colour;
  // The 25.0 keeps the division fractional: detail 60 gives 2^-0.4, about 0.76, where integer
  // division would give 2^0 = 1.
  s.DetailFactor = StableMath::Pow(2, (50 - detail) / 25.0);
  s.TextureFactor = texture / 50.0;
  s.MorePaper = whitePaper > 50 ? whitePaper - 50 : 0;
  return s;
}

std::string WcSettings::ToString() const {
  return fmt::format(
      "WcSettings {{ Seed = {}, Detail = {}, Contours = {}, WhitePaper = {}, Texture = {}, Colour = {}, "
      "DetailFactor = {}, TextureFactor = {}, MorePaper = {} }}",
      Seed, Detail, Contours, WhitePaper, Texture, Colour, DetailFactor, TextureFactor, MorePaper);
}

void WcProgressRelay::Report(int32_t percent) {
  Context.Checkpoint();
  // The checkpoint has already run, so a repeated percentage can still cancel the run.
  // LastReported starts at 0, so a report of 0 is never passed on.
  if (percent <= LastReported) return;
  PauseGate::Wait();
  if (!Context.Progress) return;
  LastReported = percent;
  Context.Progress(percent);
}

void WcPainting::ForPixels(const std::function<void(int64_t)>& body) const {
  Kit.Team.ForRanges(Count, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) body(i);
  });
}

std::vector<double> WcPainting::RegionMean(const std::function<double(int64_t)>& f) const {
  std::vector<double> sums(RegionSizes.size(), 0.0);
  for (int64_t i = 0; i < Count; ++i) sums[Labels[i]] += f(i);
  // A region without cells divides 0 by 1 and gets mean 0 instead of NaN.
  for (size_t r = 0; r < sums.size(); ++r) sums[r] /= std::max(1, RegionSizes[r]);
  return sums;
}

// The values come to about 0.971, 0.971 and 0.959 for R, G and B.
WcKit::Planes WcPainting::PaperPlanes(int64_t m) {
  WcKit::Planes planes(3);
  for (size_t c = 0; c < 3; ++c) {
    const float value = PaperBase[c] * PaperTint[c];
    planes[c] = ZeroedVector<float>(static_cast<size_t>(m));
    WorkTeam().ForRanges(m, [&](int64_t start, int64_t end) { std::fill(planes[c].begin() + start, planes[c].begin() + end, value); });
  }
  return planes;
}

namespace Watercolor4 {

float Luma(const WcKit::Planes& planes, int64_t i) {
  return static_cast<float>(0.299 * planes[0][i] + 0.587 * planes[1][i] + 0.114 * planes[2][i]);
}

void CollectIfLarge(int64_t n) {
  if (IsLarge(n)) malloc_trim(0);
}

}  // namespace Watercolor4
}  // namespace gr
