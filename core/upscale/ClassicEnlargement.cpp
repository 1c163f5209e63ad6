// The detail-restoring half of the classic enlargement: back-projection,
// the self-example step, the luminance enlargement built from them and the
// colour enlargement that runs it on luminance.
#include "core/upscale/ClassicEnlargement.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>

#include "core/effects/WorkTeam.h"
#include "core/effects/stylize/KavoEffect.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/upscale/PatchMatch.h"

namespace gr::Upscaler {
namespace {

using KavoEffect::Reflect;

// Each step enlarges by about this factor; self-examples reach at most 2×.
constexpr double kStepFactor = 1.26;

// body(i) for every i below count, in ranges over the workers.
void ForEachIndex(size_t count, const std::function<void(size_t)>& body) {
  WorkTeam().ForRanges(static_cast<int64_t>(count), [&](int64_t start, int64_t end) {
    for (auto i = static_cast<size_t>(start); i < static_cast<size_t>(end); ++i) body(i);
  });
}

const float* Row(const Plane& plane, int32_t y) { return &plane.P[static_cast<size_t>(y) * static_cast<size_t>(plane.W)]; }

// For every position of a new line of n samples, the position of the old
// line of m samples under its centre.
std::vector<int32_t> PositionMap(int32_t n, int32_t m) {
  std::vector<int32_t> map(n);
  for (int32_t i = 0; i < n; ++i) {
    map[i] = std::clamp(RoundToInt32((i + 0.5) * m / n - 0.5), 0, m - 1);
  }
  return map;
}

// For every position of the new line, the nine old positions around its
// mapped one, reflected into the old line.
std::vector<int32_t> NineAround(const std::vector<int32_t>& map, int32_t m) {
  std::vector<int32_t> nine(map.size() * 9);
  for (size_t i = 0; i < map.size(); ++i) {
    for (int32_t j = 0; j < 9; ++j) nine[i * 9 + j] = Reflect(map[i] - 4 + j, m);
  }
  return nine;
}

}  // namespace

Plane BackProject(Plane plane, const Plane& source) {
  for (int pass = 0; pass < 3; ++pass) {
    Plane residual = Resize(plane, source.W, source.H);
    ForEachIndex(residual.P.size(), [&](size_t i) { residual.P[i] = source.P[i] - residual.P[i]; });
    const Plane correction = Resize(residual, plane.W, plane.H);
    ForEachIndex(plane.P.size(), [&](size_t i) { plane.P[i] += correction.P[i]; });
  }
  return plane;
}

Plane SelfExampleStep(const Plane& current, int32_t width, int32_t height, const CancelToken& token) {
  const int32_t cw = current.W, ch = current.H, nw = width, nh = height;
  const Plane e = Enlarge(current, nw, nh);
  // The current plane blurred as much as this step enlarges, and what the
  // blur took away: the detail that patches carry over.
  const int32_t dw = std::max(1, RoundToInt32(static_cast<double>(cw) * cw / nw));
  const int32_t dh = std::max(1, RoundToInt32(static_cast<double>(ch) * ch / nh));
  Plane blurred = Enlarge(Resize(current, dw, dh), cw, ch);
  Plane detail(cw, ch);
  ForEachIndex(detail.P.size(), [&](size_t i) { detail.P[i] = current.P[i] - blurred.P[i]; });

  const std::vector<int32_t> mx = PositionMap(nw, cw), my = PositionMap(nh, ch);
  const std::vector<int32_t> nineColumns = NineAround(mx, cw), nineRows = NineAround(my, ch);
  std::vector<int32_t> eColumns(static_cast<size_t>(nw) * 5);
  for (int32_t x = 0; x < nw; ++x) {
    for (int32_t c = 0; c < 5; ++c) eColumns[static_cast<size_t>(x) * 5 + c] = Reflect(x - 2 + c, nw);
  }

  std::vector<uint8_t> code = ZeroedVector<uint8_t>(static_cast<size_t>(nw) * nh);
  WorkTeam team(token);
  team.For(nh, [&](int64_t row) {
    const auto y = static_cast<int32_t>(row);
    const float* eRows[5];
    for (int r = 0; r < 5; ++r) eRows[r] = Row(e, Reflect(y - 2 + r, nh));
    const float* bRows[9];
    for (int j = 0; j < 9; ++j) bRows[j] = Row(blurred, nineRows[static_cast<size_t>(y) * 9 + j]);
    MatchRow(eRows, eColumns.data(), bRows, nineColumns.data(), nw, &code[static_cast<size_t>(y) * nw]);
  });
  token.ThrowIfCancellationRequested();
  blurred = Plane();

  // The detail layer with a reflected border of 4, wide enough for every
  // patch around a mapped position, so that the sums below index it
  // directly; and for each code the offset of its patch's centre.
  constexpr int32_t kBorder = 4;
  const int32_t pw = cw + 2 * kBorder, ph = ch + 2 * kBorder;
  std::vector<float> padded = ZeroedVector<float>(static_cast<size_t>(pw) * ph);
  team.For(ph, [&](int64_t v) {
    const float* from = Row(detail, Reflect(static_cast<int32_t>(v) - kBorder, ch));
    for (int32_t u = 0; u < pw; ++u) padded[static_cast<size_t>(v) * pw + u] = from[Reflect(u - kBorder, cw)];
  });
  detail = Plane();
  int64_t codeOffset[25];
  for (int32_t c = 0; c < 25; ++c) codeOffset[c] = int64_t{c / 5 - 2} * pw + (c % 5 - 2);
  std::vector<int64_t> rowBase(nh), columnBase(nw);
  for (int32_t y = 0; y < nh; ++y) rowBase[y] = int64_t{my[y] + kBorder} * pw;
  for (int32_t x = 0; x < nw; ++x) columnBase[x] = mx[x] + kBorder;

  Plane result(nw, nh);
  team.For(nh, [&](int64_t row) {
    const auto y = static_cast<int32_t>(row);
    float* out = &result.P[static_cast<size_t>(y) * nw];
    const float* eRows[3];
    for (int r = 0; r < 3; ++r) eRows[r] = Row(e, std::clamp(y - 1 + r, 0, nh - 1));
    const uint8_t* codeRows[5];
    int64_t bases[5];
    for (int j = -2; j <= 2; ++j) {
      const int32_t b = std::clamp(y - j, 0, nh - 1);
      codeRows[j + 2] = &code[static_cast<size_t>(b) * nw];
      bases[j + 2] = rowBase[b] + int64_t{j} * pw;
    }
    for (int32_t x = 0; x < nw; ++x) {
      // The detail each of the 25 patches that cover (x, y) brings to it:
      // the patch chosen for (d, b) = (x - k, y - j), at offset (k, j) from
      // its centre.
      float s = 0;
      for (int j = 0; j < 5; ++j) {
        const uint8_t* codes = codeRows[j];
        for (int k = -2; k <= 2; ++k) {
          const int32_t d = std::clamp(x - k, 0, nw - 1);
          s += padded[static_cast<size_t>(bases[j] + columnBase[d] + codeOffset[codes[d]] + k)];
        }
      }
      float lo = std::numeric_limits<float>::infinity(), hi = -lo;
      for (int r = 0; r < 3; ++r) {
        for (int32_t c = std::max(0, x - 1); c <= std::min(nw - 1, x + 1); ++c) {
          lo = std::min(lo, eRows[r][c]);
          hi = std::max(hi, eRows[r][c]);
        }
      }
      out[x] = std::clamp(eRows[1][x] + s / 25, lo, hi);
    }
  });
  return result;
}

SharpSteps PlanSharpSteps(int32_t width, int32_t height, int32_t targetWidth, int32_t targetHeight) {
  const int32_t w2 = std::min(2 * width, targetWidth), h2 = std::min(2 * height, targetHeight);
  const double rx = static_cast<double>(w2) / width, ry = static_cast<double>(h2) / height;
  const double r = std::max(rx, ry);
  const double exact = StableMath::Log(r) / StableMath::Log(kStepFactor);
  const int32_t steps = std::max(1, ToInt32(std::ceil(exact - 1e-9)));
  SharpSteps plan;
  for (int32_t i = 1; i <= steps; ++i) {
    const double f = static_cast<double>(i) / steps;
    plan.Steps.push_back({RoundToInt32(width * StableMath::Pow(rx, f)), RoundToInt32(height * StableMath::Pow(ry, f))});
  }
  plan.FinalEnlarge = targetWidth != w2 || targetHeight != h2;
  return plan;
}

Plane SharpUpscale(const Plane& luminance, int32_t width, int32_t height, const Progress& progress,
                   const CancelToken& token) {
  const SharpSteps plan = PlanSharpSteps(luminance.W, luminance.H, width, height);
  const auto steps = static_cast<int32_t>(plan.Steps.size());
  Plane current;
  const Plane* from = &luminance;
  for (int32_t i = 1; i <= steps; ++i) {
    const SharpSteps::Step& step = plan.Steps[i - 1];
    current = SelfExampleStep(*from, step.W, step.H, token);
    from = &current;
    if (progress) progress(i * 80 / steps + 10);
  }
  current = BackProject(std::move(current), luminance);
  token.ThrowIfCancellationRequested();
  if (!plan.FinalEnlarge) return current;
  // Beyond twice the size the picture is only interpolated and pinned.
  return BackProject(Enlarge(std::move(current), width, height), luminance);
}

RgbPlanes ClassicUpscale(const std::vector<uint32_t>& pixels, int32_t width, int32_t height, int32_t targetWidth,
                         int32_t targetHeight, const Progress& progress, const CancelToken& token) {
  Plane y(width, height), cb(width, height), cr(width, height);
  WorkTeam team;
  team.For(height, [&](int64_t row) {
    const size_t start = static_cast<size_t>(row) * width;
    for (size_t i = start; i < start + static_cast<size_t>(width); ++i) {
      const uint32_t p = pixels[i];
      const double r = ((p >> 16) & 0xFF) / 255.0, g = ((p >> 8) & 0xFF) / 255.0, b = (p & 0xFF) / 255.0;
      const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
      y.P[i] = static_cast<float>(luma);
      cb.P[i] = static_cast<float>((b - luma) * 0.564 + 0.5);
      cr.P[i] = static_cast<float>((r - luma) * 0.713 + 0.5);
    }
  });
  if (progress) progress(5);
  Plane cbUp = Enlarge(std::move(cb), targetWidth, targetHeight);
  Plane crUp = Enlarge(std::move(cr), targetWidth, targetHeight);
  token.ThrowIfCancellationRequested();
  Plane yUp = SharpUpscale(y, targetWidth, targetHeight, progress, token);
  y = Plane();
  // Back to red, green and blue in the planes' own storage: red replaces
  // Cr, green Y and blue Cb.
  team.For(targetHeight, [&](int64_t row) {
    const size_t start = static_cast<size_t>(row) * static_cast<size_t>(targetWidth);
    for (size_t i = start; i < start + static_cast<size_t>(targetWidth); ++i) {
      const double luma = yUp.P[i], blue = cbUp.P[i] - 0.5, red = crUp.P[i] - 0.5;
      crUp.P[i] = static_cast<float>(luma + 1.403 * red);
      yUp.P[i] = static_cast<float>(luma - 0.714 * red - 0.344 * blue);
      cbUp.P[i] = static_cast<float>(luma + 1.773 * blue);
    }
  });
  if (progress) progress(100);
  return {std::move(crUp), std::move(yUp), std::move(cbUp)};
}

}  // namespace gr::Upscaler
