// The illustration's working picture: a pre-smoothing that removes noise
// from flat areas, the texture map of busy areas, and the edge-preserving
// passes that simplify the picture before it is cut into regions.
#include <algorithm>
#include <cmath>

#include "core/effects/stylize/IllustrationModel.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcPlanes.h"

namespace gr::Illustration {

// Mixes each pixel between the input and its blur by how far the neighbourhood strays from that
// blur. The result passes through untouched, with Flat reset, when 9 picture pixels shrink below
// 1.5 working pixels: WorkW 1000 and SrcW 8000 give r = 1.125, while SrcW 4000 gives 2.25 and runs
// the filter.
WcKit::Planes Painting::PreSmooth(WcKit::Planes lab) {
  CheckPlanes(lab);
  // 9 picture pixels in working pixels.
  const double r = 9.0 * WorkW / std::max(1, SrcW);
  if (r < 1.5) {
    Flat.reset();
    return lab;
  }
  WcKit::Planes blurred(3);
  // The blur gets a copy because lab is read again below, for the difference and for the mix.
  for (size_t c = 0; c < 3; ++c) blurred[c] = Kit.Blur<float>(CopiedVector(lab[c]), WorkW, WorkH, r, r);
  std::vector<float> diff = ZeroedVector<float>(static_cast<size_t>(Count));
  Kit.Team.ForRanges(Count, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      const float dl = lab[0][i] - blurred[0][i], da = lab[1][i] - blurred[1][i], db = lab[2][i] - blurred[2][i];
      diff[i] = std::sqrt(dl * dl + da * da + db * db);
    }
  });
  // Averaging the difference over the same radius lets the neighbourhood decide, so a single noisy
  // pixel does not count as detail.
  const std::vector<float> diffBlur = Kit.Blur<float>(std::move(diff), WorkW, WorkH, r, r);
  std::vector<uint8_t> flat = ZeroedVector<uint8_t>(static_cast<size_t>(Count));
  Kit.Team.ForRanges(Count, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      // Below a local difference of 0.7 the blur applies in full, from 1.4
      // the input stays, and between the two mix linearly.
      const float f = Clamp((diffBlur[i] - 0.7f) / 0.7f, 0.0f, 1.0f);
      // Only pixels that take the blur in full are marked flat. A local difference of 1.05 gives f
      // = 0.5, an even mix that is not flat.
      flat[i] = f == 0 ? 1 : 0;
      for (size_t c = 0; c < 3; ++c) {
        // At f = 1 the input is copied instead of computed, so detail keeps its exact value
        // without rounding.
        blurred[c][i] = f < 1 ? blurred[c][i] + (lab[c][i] - blurred[c][i]) * f : lab[c][i];
      }
    }
  });
  Flat = std::move(flat);
  return blurred;
}

// Gives each pixel a weight of 0 to 1 that is high where edges are both dense and without a common
// direction. The direction test uses the blurred products of the gradients; tmax is overwritten
// with the largest weight.
std::vector<float> Painting::TextureMap(std::span<const float> lightness, float& tmax) const {
  CheckPlane(lightness.size());
  const double d = Scale;
  const std::vector<float> lb =
      Kit.Blur<float>(std::vector<float>(lightness.begin(), lightness.end()), WorkW, WorkH, d, d);
  auto [gy, gx] = Kit.Gradients(lb, WorkW, WorkH);
  const size_t n = static_cast<size_t>(Count);
  std::vector<float> edge = ZeroedVector<float>(n), xx = ZeroedVector<float>(n), yy = ZeroedVector<float>(n),
                     xy = ZeroedVector<float>(n);
  Kit.Team.ForRanges(Count, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      // A gradient per working pixel falls as the scale grows, so multiplying by d keeps the
      // threshold even across sizes: at d = 2 a gradient above 2.5 counts as an edge.
      edge[i] = F(StableMath::Hypot(gx[i], gy[i])) * d > 5 ? 1.0f : 0.0f;
      xx[i] = gx[i] * gx[i];
      yy[i] = gy[i] * gy[i];
      xy[i] = gx[i] * gy[i];
    }
  });
  const double wide = 9 * d;
  const std::vector<float> density = Kit.Blur<float>(std::move(edge), WorkW, WorkH, wide, wide);
  const std::vector<float> sxx = Kit.Blur<float>(std::move(xx), WorkW, WorkH, wide, wide);
  const std::vector<float> syy = Kit.Blur<float>(std::move(yy), WorkW, WorkH, wide, wide);
  const std::vector<float> sxy = Kit.Blur<float>(std::move(xy), WorkW, WorkH, wide, wide);
  std::vector<float> t = ZeroedVector<float>(n);
  Kit.Team.ForRanges(Count, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      const double gap = static_cast<double>(syy[i]) - sxx[i];
      // Coherence is 1 when all gradients share one direction and 0 when they balance out: sxx = 4
      // with the others 0 gives about 4 / 4. The small term prevents 0 / 0 in areas without
      // gradients.
      const double coherence = std::sqrt(gap * gap + 4.0 * sxy[i] * sxy[i]) / (static_cast<double>(sxx[i]) + syy[i] + 1e-6);
      // Dense edges (45 % of the neighbourhood) running in all directions.
      t[i] = F(Clamp((density[i] - 0.2) * 4, 0.0, 1.0) * Clamp((0.62 - coherence) / 0.3, 0.0, 1.0));
    }
  });
  tmax = 0;
  for (const float v : t) tmax = std::max(tmax, v);
  return t;
}

double Painting::RangeSigma() const {
  const double b = Values.B;
  // The two lines meet at b = 0.5, where both give 9, so the slider has no jump there.
  return b < 0.5 ? 12 * b + 3 : 6 * b + 6;
}

double Painting::SpatialSigma() const { return 2.5 * Scale * Values.G; }

WcKit::Planes Painting::SimplifyPasses(const WcKit::Planes& lab, WcKit::Planes& mid) const {
  CheckPlanes(lab);
  const double range = RangeSigma(), spatial = SpatialSigma();
  // The first pass runs ahead of the loop so that it can read lab directly; the loop adds three
  // more, and mid keeps the result of the second.
  WcKit::Planes p = Kit.Bilateral(lab, WorkW, WorkH, range, spatial);
  for (int32_t pass = 1; pass <= 4; ++pass) {
    if (pass > 1) p = Kit.Bilateral(p, WorkW, WorkH, range, spatial);
    if (pass == 2) mid = p;
    Report(3 * pass + 4);
  }
  return p;
}

WcKit::Planes Painting::SmoothBusy(const WcKit::Planes& fine, std::span<const float> t, float tmax) const {
  CheckPlanes(fine);
  CheckPlane(t.size());
  // Weights this small would hardly change the picture, so the costly passes are skipped. The
  // negated test also returns early for a tmax that is not a number.
  if (!(tmax > 0.02)) return fine;
  // At half size a sigma of 3.5 reaches as far as 7 would at full size, for a fraction of the
  // work.
  const int32_t hw = std::max(8, WorkW / 2), hh = std::max(8, WorkH / 2);
  WcKit::Planes heavy = WcPlanes::Resize(fine, WorkW, WorkH, hw, hh, Kit);
  for (int32_t pass = 0; pass < 3; ++pass) heavy = Kit.Bilateral(heavy, hw, hh, 22, 3.5 * Scale * Values.G);
  heavy = WcPlanes::Resize(heavy, hw, hh, WorkW, WorkH, Kit);
  Kit.Team.ForRanges(Count, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      for (size_t c = 0; c < 3; ++c) heavy[c][i] = fine[c][i] * (1 - t[i]) + heavy[c][i] * t[i];
    }
  });
  return heavy;
}

WorkingPicture Painting::MakeWorkingPicture(WcKit::Planes lab) {
  CheckPlanes(lab);
  WorkingPicture picture;
  picture.T = TextureMap(lab[0], picture.TMax);
  picture.Fine = SimplifyPasses(lab, picture.Mid);
  picture.Smooth = SmoothBusy(picture.Fine, picture.T, picture.TMax);
  // lab is moved last because the texture map and the simplifying passes still read it.
  picture.Lab = std::move(lab);
  return picture;
}

}  // namespace gr::Illustration
