// Tilt measurement for the automatic straightening: a small line-segment
// detector (gradient orientation, region growing from the strongest
// gradients within an orientation tolerance, principal-axis fit, length and
// width tests) and a robust fit of the deviation per family of near-vertical
// and near-horizontal segments.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/effects/photolab/PaintKit.h"
#include "core/image/Geometry.h"
#include "core/image/Numerics.h"
#include "core/image/Sorting.h"
#include "core/image/StableMath.h"

namespace gr::Geometry {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kDegreesPerRadian = 57.29577951308232;
// Larger pictures are measured at this long side.
constexpr int32_t kWorkingSide = 1700;
constexpr int32_t kSmallestSide = 32;
// Smaller regions are dropped before the axis fit, yet their pixels stay claimed.
constexpr size_t kSmallestRegion = 8;
constexpr float kJoinTolerance = 22.5f;
// Inclusive, and far below 45, so a segment can't fall into both families.
constexpr float kFamilyTolerance = 15.0f;
constexpr int kFitRounds = 12;

// v - floor(v / 180) x 180: an orientation folded into [0, 180).
float Fold180(float v) { return F(v - std::floor(v / 180.0) * 180.0); }

// The working picture's planes: smoothed luminance, gradient magnitude and
// edge orientation in degrees (0 on the one-pixel border).
struct Gradients {
  int32_t Width = 0, Height = 0;
  std::vector<float> Magnitude;
  std::vector<float> Orientation;
  // Sum of all magnitudes; DetectTilt divides it by the pixel count to set its thresholds, and
  // takes 0 as a picture without edges.
  float Total = 0.0f;
};

// Works in passes that each need the whole plane of the one before: luminance, smoothing across,
// smoothing down, then gradients from the smoothed rows. The smoothing writes both ends of a row
// and the gradient reads all eight neighbours, so DetectTilt's minimum side must hold before the
// call.
Gradients Measure(const PixelBuffer& picture) {
  const int32_t w = picture.Width, h = picture.Height;
  const size_t sw = static_cast<size_t>(w), count = sw * static_cast<size_t>(h);
  WorkTeam team;
  auto luminance = [](uint32_t pixel) {
    double r = (pixel >> 16) & 255u, g = (pixel >> 8) & 255u, b = pixel & 255u;
    return F(r * 0.299 + g * 0.587 + b * 0.114);
  };
  std::vector<float> lum(count), scratch(count);
  team.For(h, [&](int64_t row) {
    const size_t base = static_cast<size_t>(row) * sw;
    for (size_t x = 0; x < sw; ++x) lum[base + x] = luminance(picture.Pixels[base + x]);
  });
  // [1 2 1] / 4 across, into the scratch plane, then down, back into lum.
  team.For(h, [&](int64_t row) {
    const float* in = &lum[static_cast<size_t>(row) * sw];
    float* out = &scratch[static_cast<size_t>(row) * sw];
    // The end pixels lack a neighbour on one side and are copied unsmoothed.
    out[0] = in[0];
    out[sw - 1] = in[sw - 1];
    for (size_t x = 1; x + 1 < sw; ++x) {
      out[x] = F((static_cast<double>(in[x - 1]) + 2.0 * in[x] + in[x + 1]) * 0.25);
    }
  });
  // Reads only the scratch plane, so overwriting a row of lum does not disturb the rows that other
  // workers are computing.
  team.For(h, [&](int64_t row) {
    const size_t y = static_cast<size_t>(row);
    float* out = &lum[y * sw];
    const float* mid = &scratch[y * sw];
    if (y == 0 || y + 1 == static_cast<size_t>(h)) {
      std::copy(mid, mid + sw, out);
      return;
    }
    const float* up = mid - sw;
    const float* down = mid + sw;
    for (size_t x = 0; x < sw; ++x) out[x] = F((static_cast<double>(up[x]) + 2.0 * mid[x] + down[x]) * 0.25);
  });

  Gradients result;
  result.Width = w;
  result.Height = h;
  result.Magnitude.assign(count, 0.0f);
  result.Orientation.assign(count, 0.0f);
  // Row 0 of the loop is picture row 1: the border keeps the zeros assigned above, since its
  // pixels lack some neighbours.
  team.For(std::max(0, h - 2), [&](int64_t row) {
    const size_t y = static_cast<size_t>(row) + 1;
    const float* up = &lum[(y - 1) * sw];
    const float* mid = &lum[y * sw];
    const float* down = &lum[(y + 1) * sw];
    for (size_t x = 1; x + 1 < sw; ++x) {
      const double ul = up[x - 1], u = up[x], ur = up[x + 1];
      const double le = mid[x - 1], ri = mid[x + 1];
      const double dl = down[x - 1], d = down[x], dr = down[x + 1];
      // Differences weighted 1, 2, 1 over two pixels, so a ramp of one luminance level per pixel
      // gives 8. DetectTilt's floor of 20 thus means 2.5 levels per pixel.
      const float gx = F(((ur + 2.0 * ri) + dr) - ((ul + 2.0 * le) + dl));
      const float gy = F((dr + (dl + 2.0 * d)) - (ur + (ul + 2.0 * u)));
      const float m = F(std::sqrt(static_cast<double>(gx) * gx + static_cast<double>(gy) * gy));
      result.Magnitude[y * sw + x] = m;
      if (m > 0.0f) {
        // The direction of the edge itself, across the gradient.
        const float theta = F(FloatMath::Atan2(gx, -gy) * kDegreesPerRadian);
        // Folding drops the sign of the contrast, so dark-to-light and light-to-dark edges get the
        // same orientation. A vertical edge has gy = 0 and gives 90 or -90, both stored as 90; a
        // horizontal one gives 0 or 180, both stored as 0.
        result.Orientation[y * sw + x] = Fold180(theta);
      }
    }
  });
  // The total in row order on one thread, so that it never depends on the workers.
  float total = 0.0f;
  for (float m : result.Magnitude) total = F(static_cast<double>(total) + m);
  result.Total = total;
  return result;
}

// cos 2phi and sin 2phi of an orientation in degrees, each rounded to single.
void DoubledAngle(float orientation, float& c, float& s) {
  // Doubling makes orientations 180 degrees apart coincide, so they can be summed as vectors: 179
  // and 1 become 358 and 2, whose mean direction is 0, where a plain average would say 90.
  const float phi = F(orientation * kRadiansPerDegree);
  const float twice = 2.0f * phi;
  c = F(StableMath::Cos(twice));
  s = F(StableMath::Sin(twice));
}

// Grows regions from the sorted seeds and turns the straight, thin, long
// ones into segments of the two families.
void FindSegments(const Gradients& g, float low, float high, std::vector<Segment>& vertical,
                  std::vector<Segment>& horizontal) {
  const int32_t w = g.Width, h = g.Height;
  const size_t count = g.Magnitude.size();
  const std::vector<float>& mag = g.Magnitude;
  const std::vector<float>& orientation = g.Orientation;
  // In pixels of the working picture: a long side of 1700 asks for 34.
  const float minLength = F(std::max(w, h) * 0.02);
  // Marks both pixels too weak to join and pixels already claimed by a region. Nothing is ever
  // cleared, so the pixels of a rejected region are not tried again from another seed.
  std::vector<uint8_t> used(count, 0);
  std::vector<int32_t> seeds;
  for (size_t i = 0; i < count; ++i) {
    if (mag[i] < low) used[i] = 1;  // weak pixels never join a region
    if (mag[i] >= high) seeds.push_back(static_cast<int32_t>(i));
  }
  if (seeds.empty()) return;
  // Strongest first; nearly equal magnitudes count as equal.
  Sorting::QuickSort(seeds, [&](int32_t a, int32_t b) { return PaintKit::CompareApprox(mag[b], mag[a]); });

  std::vector<int32_t> region;
  region.reserve(4096);
  for (int32_t seed : seeds) {
    // A stronger seed's region may already have taken this one.
    if (used[static_cast<size_t>(seed)]) continue;
    used[static_cast<size_t>(seed)] = 1;
    region.clear();
    region.push_back(seed);
    float sumC, sumS;
    DoubledAngle(orientation[static_cast<size_t>(seed)], sumC, sumS);
    // The region is its own queue: pixels appended below are visited later by this same loop. It
    // must go by index, because push_back can move the storage.
    for (size_t k = 0; k < region.size(); ++k) {
      const int32_t x = region[k] % w, y = region[k] / w;
      // The mean orientation of the region so far, halved back from the doubled angle. It is
      // refreshed once per visited pixel, so neighbours joined in the loops below shift it only
      // from the next pixel on.
      const float direction = F(FloatMath::Atan2(sumS, sumC) * kDegreesPerRadian) * 0.5f;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t nx = x + dx, ny = y + dy;
          if (nx <= 0 || nx >= w - 1 || ny <= 0 || ny >= h - 1) continue;
          const size_t n = static_cast<size_t>(ny) * static_cast<size_t>(w) + static_cast<size_t>(nx);
          if (used[n]) continue;
          // The 90 added here and subtracted after the fold gives the shortest difference between
          // orientations. For 178 against 2: 178 - 2 + 90 = 266, folded to 86, less 90 is -4, so
          // the gap is 4 degrees and not 176.
          const float gap = F(static_cast<double>(orientation[n]) - direction + 90.0);
          if (!(F(std::fabs(gap - std::floor(gap / 180.0) * 180.0 - 90.0)) < kJoinTolerance)) continue;
          // Marked when queued, not when visited; otherwise several neighbours could append the
          // same pixel.
          used[n] = 1;
          region.push_back(static_cast<int32_t>(n));
          float c, s;
          DoubledAngle(orientation[n], c, s);
          // Each pixel adds a unit vector, so all count equally for the direction; only the fit
          // below weights them by magnitude.
          sumC = F(static_cast<double>(sumC) + c);
          sumS = F(static_cast<double>(sumS) + s);
        }
      }
    }
    if (region.size() < kSmallestRegion) continue;

    // Centroid and second moments weighted by the magnitude.
    float wt = 0.0f, sx = 0.0f, sy = 0.0f;
    for (int32_t i : region) {
      const double m = mag[static_cast<size_t>(i)];
      wt = F(wt + m);
      sx = F(sx + static_cast<double>(i % w) * m);
      sy = F(sy + static_cast<double>(i / w) * m);
    }
    if (!(wt > 0.0f)) continue;
    const float cx = F(static_cast<double>(sx) / wt), cy = F(static_cast<double>(sy) / wt);
    float sxx = 0.0f, syy = 0.0f, sxy = 0.0f;
    for (int32_t i : region) {
      const double m = mag[static_cast<size_t>(i)];
      const double dx = F(static_cast<double>(i % w) - cx), dy = F(static_cast<double>(i / w) - cy);
      sxx = F(sxx + dx * dx * m);
      syy = F(syy + dy * dy * m);
      sxy = F(sxy + m * (dx * dy));
    }
    const float e = F(static_cast<double>(sxx) / wt), d = F(static_cast<double>(syy) / wt);
    const float c = F(static_cast<double>(sxy) / wt);
    float vx, vy;
    // The axis is the eigenvector (lambda - d, c) of the larger eigenvalue of the matrix [e c; c
    // d]. With e = 5, d = 2, c = 2, lambda is 3.5 + 2.5 = 6 and the axis (4, 2). Near c = 0 that
    // vector can vanish, so the coordinate axis with the larger moment is taken instead.
    if (std::fabs(c) > 1e-9) {
      const float sum = F(static_cast<double>(e) + d);
      const float q = F(static_cast<double>(e) * d - static_cast<double>(c) * c);
      // Rounding can push the term under the root slightly below zero, hence the clamp.
      const float lambda =
          F(sum * 0.5 + std::sqrt(std::max(0.0, static_cast<double>(sum) * sum * 0.25 - q)));
      vx = F(static_cast<double>(lambda) - d);
      vy = c;
    } else {
      vx = e >= d ? 1.0f : 0.0f;
      vy = e >= d ? 0.0f : 1.0f;
    }
    const float norm = F(std::sqrt(static_cast<double>(vx) * vx + static_cast<double>(vy) * vy));
    if (norm < 1e-9) continue;
    const float ax = F(static_cast<double>(vx) / norm), ay = F(static_cast<double>(vy) / norm);

    // The region's extent along and across its axis, measured from the centroid.
    float minAlong = INFINITY, maxAlong = -INFINITY, minAcross = INFINITY, maxAcross = -INFINITY;
    for (int32_t i : region) {
      const double dx = F(static_cast<double>(i % w) - cx), dy = F(static_cast<double>(i / w) - cy);
      const float along = F(dx * ax + dy * ay);
      const float across = F(-dx * ay + dy * ax);
      minAlong = std::min(minAlong, along), maxAlong = std::max(maxAlong, along);
      minAcross = std::min(minAcross, across), maxAcross = std::max(maxAcross, across);
    }
    const float length = F(static_cast<double>(maxAlong) - minAlong);
    const float width = F(static_cast<double>(maxAcross) - minAcross);
    // The width may reach a quarter of the length, but 3 pixels are always allowed: a length of 40
    // permits 10, and for lengths below 12 the 3 applies.
    if (length < minLength || width > std::max(3.0, length * 0.25)) continue;

    // The fitted axis may point either way along the edge; folding makes both directions one
    // angle.
    const float psi = Fold180(F(FloatMath::Atan2(ay, ax) * kDegreesPerRadian));
    // Deviations are signed alike in both families, positive for clockwise as y grows downwards:
    // 92 becomes +2 here, and 178 becomes -2 for a near-horizontal edge.
    if (std::fabs(psi - 90.0) <= kFamilyTolerance) {
      vertical.push_back({F(psi - 90.0), F(cx - w * 0.5), length});
      continue;
    }
    const float level = psi <= 90.0f ? psi : F(psi - 180.0);
    if (std::fabs(level) <= kFamilyTolerance) horizontal.push_back({level, F(cy - h * 0.5), length});
  }
}

// The angle of segment i minus the model's angle at its offset.
float Residual(const Segment& segment, float alpha, float beta) {
  return F(segment.Angle - (alpha + static_cast<double>(beta) * segment.Offset));
}

}  // namespace

// Starts from the length-weighted mean angle, then alternates between weighting the segments by
// their distance from the current line and refitting the line with those weights. Angle ends as
// alpha, the model's value at offset 0, while Weight stays the plain sum of lengths.
TiltFit FitTilt(const std::vector<Segment>& segments) {
  TiltFit fit;
  if (segments.empty()) return fit;
  float sumLength = 0.0f, sumAngle = 0.0f;
  for (const Segment& s : segments) {
    sumLength = F(static_cast<double>(sumLength) + s.Length);
    sumAngle = F(sumAngle + static_cast<double>(s.Angle) * s.Length);
  }
  if (!(sumLength > 0.0f)) return fit;
  fit.Angle = F(static_cast<double>(sumAngle) / sumLength);
  fit.Weight = sumLength;
  fit.Ok = true;
  // The default spread of 5 exceeds DetectTilt's limit of 3, so a lone segment cannot decide the
  // tilt, however long it is.
  if (segments.size() == 1) return fit;

  float alpha = fit.Angle, beta = 0.0f;
  std::vector<float> weights(segments.size(), 0.0f);
  for (int round = 0; round < kFitRounds; ++round) {
    float squares = 0.0f;
    for (const Segment& s : segments) {
      const double r = Residual(s, alpha, beta);
      squares = F(squares + r * r * s.Length);
    }
    // The scale weights residuals by length alone, not by the previous round's weights. The small
    // addition keeps the division below defined when every segment fits exactly.
    const float sigma = F(std::sqrt(static_cast<double>(squares) / sumLength) + 1e-6);
    float wsum = 0.0f, sp = 0.0f, sa = 0.0f;
    for (size_t i = 0; i < segments.size(); ++i) {
      const Segment& s = segments[i];
      const double k = F((s.Angle - (alpha + static_cast<double>(beta) * s.Offset)) / (sigma * 1.5));
      // A segment 1.5 sigma off the line has k = 1 and counts with half its length; at 4.5 sigma,
      // k = 3 leaves a tenth.
      const float weight = F(s.Length / (k * k + 1.0));
      weights[i] = weight;
      wsum = F(static_cast<double>(wsum) + weight);
      sp = F(sp + static_cast<double>(s.Offset) * weight);
      sa = F(sa + static_cast<double>(weight) * s.Angle);
    }
    if (!(wsum > 0.0f)) break;
    const float mp = F(static_cast<double>(sp) / wsum), ma = F(static_cast<double>(sa) / wsum);
    float spp = 0.0f, spa = 0.0f;
    for (size_t i = 0; i < segments.size(); ++i) {
      const double offset = static_cast<double>(segments[i].Offset) - mp;
      spp = F(spp + offset * offset * weights[i]);
      spa = F(spa + offset * weights[i] * (static_cast<double>(segments[i].Angle) - ma));
    }
    // Segments that share one offset say nothing about a slope, so beta is 0 then. The limit lets
    // the angle change by at most 3.5 degrees per 100 pixels of offset.
    beta = spp < 1e-9 ? 0.0f : std::clamp(F(static_cast<double>(spa) / spp), -0.035f, 0.035f);
    // Taken after the clamp, so the line still passes through the weighted means: ma = 2, mp = 100
    // and beta = 0.01 give alpha = 1.
    alpha = F(ma - static_cast<double>(mp) * beta);
  }
  fit.Angle = alpha;

  float squares = 0.0f, total = 0.0f;
  for (size_t i = 0; i < segments.size(); ++i) {
    const double r = Residual(segments[i], alpha, beta);
    squares = F(squares + r * r * weights[i]);
    total = F(static_cast<double>(total) + weights[i]);
  }
  // The added 0.25 keeps the spread away from zero, which DetectTilt relies on when it divides by
  // its square.
  if (total > 0.0f) fit.Spread = F(std::sqrt(static_cast<double>(squares) / total) + 0.25);
  return fit;
}

float DetectTilt(const PixelBuffer& picture) {
  // A reduction never makes a side longer, so a small side stays small.
  if (picture.Width < kSmallestSide || picture.Height < kSmallestSide) return 0.0f;
  // Points at the caller's picture unless a reduction is made; reduced is declared outside the
  // branch so that it outlives the pointer's use.
  const PixelBuffer* working = &picture;
  PixelBuffer reduced;
  const int32_t longest = std::max(picture.Width, picture.Height);
  if (longest > kWorkingSide) {
    // One factor for both sides: 4000 x 3000 gives 0.425 and 1700 x 1275.
    const float f = F(static_cast<double>(kWorkingSide) / longest);
    reduced = ResizeFast(picture, std::max(2, RoundToInt32(static_cast<double>(picture.Width) * f)),
                         std::max(2, RoundToInt32(static_cast<double>(picture.Height) * f)));
    working = &reduced;
  }
  const int32_t w = working->Width, h = working->Height;
  // A long, narrow picture can fall below the minimum only now: 3400 x 40 becomes 1700 x 20.
  if (w < kSmallestSide || h < kSmallestSide) return 0.0f;

  const Gradients g = Measure(*working);
  if (!(g.Total > 0.0f)) return 0.0f;
  // Seeds need twice the mean magnitude, but at least 20, so faint texture in a flat picture
  // starts no region. A mean of 15 gives high = 30 and low = 12.
  const float high = F(std::max(20.0, static_cast<double>(g.Total) * 2.0 / (static_cast<double>(w) * h)));
  const float low = F(high * 0.4);
  std::vector<Segment> vertical, horizontal;
  FindSegments(g, low, high, vertical, horizontal);

  const TiltFit v = FitTilt(vertical), hz = FitTilt(horizontal);
  // The summed length of a family's segments must reach 0.8 of the long side, 1360 pixels at 1700;
  // several short segments can supply it together.
  const double need = 0.8 * std::max(w, h);
  const bool verticalGood = v.Ok && v.Weight >= need && v.Spread <= 3.0f;
  const bool horizontalGood = hz.Ok && hz.Weight >= need && hz.Spread <= 3.0f;
  if (verticalGood && horizontalGood) {
    if (std::fabs(static_cast<double>(v.Angle) - hz.Angle) <= 1.0) {
      // Agreeing families are averaged by length over squared spread. Angles 1.0 and 1.8, both
      // with length 2000 but spreads 0.5 and 1, weigh 8000 and 2000 and give 1.16.
      const float u = F(v.Weight / (static_cast<double>(v.Spread) * v.Spread));
      const float t = F(hz.Weight / (static_cast<double>(hz.Spread) * hz.Spread));
      if (!(static_cast<double>(u) + t > 0.0)) return 0.0f;
      return F((static_cast<double>(v.Angle) * u + static_cast<double>(hz.Angle) * t) / (static_cast<double>(u) + t));
    }
    // When the families disagree by more than a degree, the vertical one wins if it has at least
    // three segments and a fifth of the horizontal length; otherwise the horizontal angle is used.
    return vertical.size() >= 3 && v.Weight >= 0.2 * hz.Weight ? v.Angle : hz.Angle;
  }
  if (verticalGood) return v.Angle;
  if (horizontalGood) return hz.Angle;
  return 0.0f;
}

}  // namespace gr::Geometry
