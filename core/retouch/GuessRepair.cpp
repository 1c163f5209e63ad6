/*
 * Looks for hard edges that the fill has in flat parts of the hole where the guess has none, and
 * cross-fades the fill towards the guess there. RepairWithGuess crops both pictures to one Area,
 * derives float planes from them and narrows a chain of masks: candidate pixels, long components,
 * repair area, accepted pieces. Several of these steps return early, and the pixels are written
 * only in the last loop, so an early return leaves the picture unchanged. Planes, masks and labels
 * share the Area's row-major index, so equal indices in them mean the same pixel.
 */
#include "core/retouch/GuessRepair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "core/Errors.h"
#include "core/effects/WorkTeam.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::SmartEraser {

namespace {

using FloatPlane = std::vector<float>;
using Mask = std::vector<uint8_t>;
using Labels = std::vector<int32_t>;

// The crop every plane of one repair covers: the hole's box and 48 pixels
// around it, cut to the working rectangle.
struct Area {
  // X0 and Y0 place the crop in the working rectangle, while Index counts from the crop's own
  // corner. Reading a full-size plane therefore needs a.Y0 + y and a.X0 + x with the full width.
  // For W = 100, Index(3, 2) is 203.
  int32_t X0, Y0, W, H;
  size_t Size() const { return static_cast<size_t>(W) * static_cast<size_t>(H); }
  size_t Index(int32_t x, int32_t y) const { return static_cast<size_t>(y) * static_cast<size_t>(W) + x; }
};

// body(y) for every row of the area, spread over the workers; each row
// writes only its own elements.
void ForRows(const Area& a, const std::function<void(int32_t)>& body) {
  // The callers read the results of all rows straight after this call, so it must not return
  // before the last row is done.
  WorkTeam().For(a.H, [&](int64_t y) { body(static_cast<int32_t>(y)); });
}

// Separable Gaussian with radius ceil(3 sigma), edges clamped.
FloatPlane Blur(const Area& a, const FloatPlane& in, double sigma) {
  const int32_t r = static_cast<int32_t>(std::ceil(3.0 * sigma));
  // The kernel is symmetric, so only the centre and one side are stored; sigma 2 gives r = 6 and
  // seven weights for 13 taps.
  std::vector<double> w(static_cast<size_t>(r) + 1);
  double sum = 0.0;
  for (int32_t i = 0; i <= r; ++i) {
    w[static_cast<size_t>(i)] = StableMath::Exp(-static_cast<double>(i) * i / (2.0 * sigma * sigma));
    // Weights off the centre are used on both sides and so count twice. Dividing by this sum makes
    // the whole kernel add up to 1, which keeps a flat area at its value.
    sum += i == 0 ? w[0] : 2.0 * w[static_cast<size_t>(i)];
  }
  std::vector<float> weight(w.size());
  for (size_t i = 0; i < w.size(); ++i) weight[i] = F(w[i] / sum);
  FloatPlane across(a.Size()), out(a.Size());
  ForRows(a, [&](int32_t y) {
    const float* row = in.data() + a.Index(0, y);
    for (int32_t x = 0; x < a.W; ++x) {
      float v = 0.0f;
      for (int32_t i = -r; i <= r; ++i) v += weight[static_cast<size_t>(std::abs(i))] * row[Clamp(x + i, 0, a.W - 1)];
      across[a.Index(x, y)] = v;
    }
  });
  // The column pass reads rows of across up to r above and below its own, so the row pass has to
  // be complete first.
  ForRows(a, [&](int32_t y) {
    for (int32_t x = 0; x < a.W; ++x) {
      float v = 0.0f;
      for (int32_t i = -r; i <= r; ++i) {
        v += weight[static_cast<size_t>(std::abs(i))] * across[a.Index(x, Clamp(y + i, 0, a.H - 1))];
      }
      out[a.Index(x, y)] = v;
    }
  });
  return out;
}

// combine over the (2r + 1) x (2r + 1) square around each element, cut at
// the border: along rows, then along columns.
template <typename T, typename Combine>
std::vector<T> SquareFilter(const Area& a, const std::vector<T>& in, int32_t r, Combine combine) {
  std::vector<T> across(a.Size()), out(a.Size());
  ForRows(a, [&](int32_t y) {
    for (int32_t x = 0; x < a.W; ++x) {
      // Starting from the first element of the cut window avoids a neutral value, so the same code
      // serves both the maximum and the bitwise or.
      T v = in[a.Index(std::max(0, x - r), y)];
      for (int32_t i = std::max(0, x - r) + 1; i <= std::min(a.W - 1, x + r); ++i) v = combine(v, in[a.Index(i, y)]);
      across[a.Index(x, y)] = v;
    }
  });
  ForRows(a, [&](int32_t y) {
    for (int32_t x = 0; x < a.W; ++x) {
      T v = across[a.Index(x, std::max(0, y - r))];
      for (int32_t i = std::max(0, y - r) + 1; i <= std::min(a.H - 1, y + r); ++i) {
        v = combine(v, across[a.Index(x, i)]);
      }
      out[a.Index(x, y)] = v;
    }
  });
  return out;
}

// Spreads each high value over a square, so one detailed pixel also marks its neighbours up to r
// away.
FloatPlane MaxFilter(const Area& a, const FloatPlane& in, int32_t r) {
  return SquareFilter(a, in, r, [](float p, float q) { return std::max(p, q); });
}

// Widens the mask by r pixels in every direction, diagonals included; r = 1 turns a single pixel
// into a 3 x 3 block.
Mask Grow(const Area& a, const Mask& in, int32_t r) {
  return SquareFilter(a, in, r, [](uint8_t p, uint8_t q) { return static_cast<uint8_t>(p | q); });
}

// The red, green and blue bytes of the area as planes (stored values).
std::array<FloatPlane, 3> ColourPlanes(const Area& a, const std::vector<uint32_t>& pixels, int32_t W) {
  std::array<FloatPlane, 3> planes{FloatPlane(a.Size()), FloatPlane(a.Size()), FloatPlane(a.Size())};
  ForRows(a, [&](int32_t y) {
    // The stride here is W of the full picture, not a.W of the crop.
    const uint32_t* row = pixels.data() + static_cast<size_t>(a.Y0 + y) * static_cast<size_t>(W) + a.X0;
    for (int32_t x = 0; x < a.W; ++x) {
      for (size_t c = 0; c < 3; ++c) {
        planes[c][a.Index(x, y)] = static_cast<float>((row[x] >> (16 - 8 * c)) & 255u);
      }
    }
  });
  return planes;
}

// How much fine detail each pixel has: the largest departure of a channel
// from its blur, softened.
FloatPlane Texture(const Area& a, const std::array<FloatPlane, 3>& planes) {
  std::array<FloatPlane, 3> blurred;
  for (size_t c = 0; c < 3; ++c) blurred[c] = Blur(a, planes[c], 2.0);
  FloatPlane detail(a.Size());
  ForRows(a, [&](int32_t y) {
    for (size_t i = a.Index(0, y); i < a.Index(0, y) + static_cast<size_t>(a.W); ++i) {
      float v = 0.0f;
      for (size_t c = 0; c < 3; ++c) v = std::max(v, std::abs(planes[c][i] - blurred[c][i]));
      detail[i] = v;
    }
  });
  // The second blur spreads single peaks over their neighbours, so the result describes a small
  // surrounding rather than one pixel.
  return Blur(a, detail, 1.5);
}

// X and Y keep the raw Sobel sums, which ContinuesOutside needs for the edge's direction; the
// thresholds elsewhere work on Magnitude.
struct Gradient {
  FloatPlane Magnitude, X, Y;
};

// Sobel gradient of the softened luma, a quarter of its length as magnitude.
Gradient GradientOf(const Area& a, const std::array<FloatPlane, 3>& planes) {
  FloatPlane luma(a.Size());
  ForRows(a, [&](int32_t y) {
    for (size_t i = a.Index(0, y); i < a.Index(0, y) + static_cast<size_t>(a.W); ++i) {
      luma[i] = 0.299f * planes[0][i] + 0.587f * planes[1][i] + 0.114f * planes[2][i];
    }
  });
  luma = Blur(a, luma, 1.2);
  Gradient g{FloatPlane(a.Size()), FloatPlane(a.Size()), FloatPlane(a.Size())};
  ForRows(a, [&](int32_t y) {
    // At the border the pixel's own row or column stands in for the missing neighbour, so no index
    // leaves the area.
    const int32_t up = std::max(0, y - 1), down = std::min(a.H - 1, y + 1);
    for (int32_t x = 0; x < a.W; ++x) {
      const int32_t left = std::max(0, x - 1), right = std::min(a.W - 1, x + 1);
      auto L = [&](int32_t px, int32_t py) { return luma[a.Index(px, py)]; };
      const float gx =
          (L(right, up) + 2.0f * L(right, y) + L(right, down)) - (L(left, up) + 2.0f * L(left, y) + L(left, down));
      const float gy =
          (L(left, down) + 2.0f * L(x, down) + L(right, down)) - (L(left, up) + 2.0f * L(x, up) + L(right, up));
      const size_t i = a.Index(x, y);
      g.X[i] = gx;
      g.Y[i] = gy;
      // The quarter undoes the Sobel weights 1 + 2 + 1. An unsoftened vertical step of 100 gives
      // gx = 400 on both of its sides and a magnitude of 100; the blur before it lowers that.
      g.Magnitude[i] = std::sqrt(gx * gx + gy * gy) * 0.25f;
    }
  });
  return g;
}

// With an empty mask, Distance stays at its huge start value and Nearest at -1, so Nearest may be
// used as an index only if the mask has a pixel.
struct Distances {
  FloatPlane Distance;
  std::vector<int32_t> Nearest;  // index of the mask pixel the distance leads to; -1 where none
};

// Two-pass chamfer distance to the mask (steps of 1 and sqrt 2).
Distances DistMap(const Area& a, const Mask& mask) {
  constexpr float far = 1000000000.0f, diagonal = 1.41421356f;
  Distances d{FloatPlane(a.Size(), far), std::vector<int32_t>(a.Size(), -1)};
  for (size_t i = 0; i < a.Size(); ++i) {
    if (mask[i]) {
      d.Distance[i] = 0.0f;
      d.Nearest[i] = static_cast<int32_t>(i);
    }
  }
  // Takes the neighbour's path when it is shorter, and its Nearest along with it, so that distance
  // and mask pixel always belong together. On a tie the earlier path stays.
  auto relax = [&](size_t i, int32_t x, int32_t y, float step) {
    if (x < 0 || y < 0 || x >= a.W || y >= a.H) return;
    const size_t j = a.Index(x, y);
    const float v = d.Distance[j] + step;
    if (v < d.Distance[i]) {
      d.Distance[i] = v;
      d.Nearest[i] = d.Nearest[j];
    }
  };
  // This pass reads only neighbours already visited, to the left and above; the next one mirrors
  // it from the opposite corner. The scan order carries distances across the area, so the rows
  // cannot run in parallel. An offset of 3 across and 1 down costs 2 + 1.414 = 3.414, slightly
  // more than the straight 3.162.
  for (int32_t y = 0; y < a.H; ++y) {
    for (int32_t x = 0; x < a.W; ++x) {
      const size_t i = a.Index(x, y);
      relax(i, x - 1, y, 1.0f);
      relax(i, x, y - 1, 1.0f);
      relax(i, x + 1, y - 1, diagonal);
      relax(i, x - 1, y - 1, diagonal);
    }
  }
  for (int32_t y = a.H - 1; y >= 0; --y) {
    for (int32_t x = a.W - 1; x >= 0; --x) {
      const size_t i = a.Index(x, y);
      relax(i, x + 1, y, 1.0f);
      relax(i, x, y + 1, 1.0f);
      relax(i, x - 1, y + 1, diagonal);
      relax(i, x + 1, y + 1, diagonal);
    }
  }
  return d;
}

// 8-connected components numbered 1.. in row-major order of their first
// pixel (0 outside the mask); count receives the number of components.
Labels Label(const Area& a, const Mask& mask, int32_t& count) {
  Labels labels(a.Size(), 0);
  count = 0;
  std::vector<size_t> stack;
  for (size_t start = 0; start < a.Size(); ++start) {
    if (!mask[start] || labels[start]) continue;
    labels[start] = ++count;
    stack.push_back(start);
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      const int32_t x = static_cast<int32_t>(i % static_cast<size_t>(a.W));
      const int32_t y = static_cast<int32_t>(i / static_cast<size_t>(a.W));
      for (int32_t ny = std::max(0, y - 1); ny <= std::min(a.H - 1, y + 1); ++ny) {
        for (int32_t nx = std::max(0, x - 1); nx <= std::min(a.W - 1, x + 1); ++nx) {
          const size_t j = a.Index(nx, ny);
          if (mask[j] && !labels[j]) {
            // Labelling at the push, not at the pop, puts each pixel on the stack at most once.
            labels[j] = count;
            stack.push_back(j);
          }
        }
      }
    }
  }
  return labels;
}

// Element ⌊n × numerator / denominator⌋ (at most the last) of the sorted values.
float Quantile(std::vector<float> values, size_t numerator, size_t denominator) {
  // The values arrive by copy or move, so sorting does not disturb the caller, but there must be
  // at least one. Twelve values with 9 / 10 give index 10, the second largest.
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() * numerator / denominator, values.size() - 1)];
}

// True when the candidate edge of the region continues into the untouched
// picture: enough ring pixels outside the hole, near the region, carry an
// edge parallel to the region's with flat fill on both of its sides.
bool ContinuesOutside(const Area& a, const Mask& region, const FloatPlane& toHole, const Gradient& g,
                      const FloatPlane& texture) {
  std::vector<float> strengths;
  for (size_t i = 0; i < a.Size(); ++i) {
    if (region[i]) strengths.push_back(g.Magnitude[i]);
  }
  // The region holds at least one candidate pixel of its component, so strengths is not empty and
  // every Nearest below is a real index.
  const float median = Quantile(std::move(strengths), 1, 2);
  const Distances d = DistMap(a, region);
  auto textureAt = [&](float x, float y) {
    const int32_t px = Clamp(RoundToInt32(x), 0, a.W - 1), py = Clamp(RoundToInt32(y), 0, a.H - 1);
    return texture[a.Index(px, py)];
  };
  int supporting = 0;
  for (int32_t y = 0; y < a.H; ++y) {
    for (int32_t x = 0; x < a.W; ++x) {
      const size_t k = a.Index(x, y);
      // toHole is 0 in the hole, so the lower limit leaves out all filled pixels. It also skips
      // the closest outside pixels, whose gradient takes in fill through the 4 pixel reach of the
      // blur in GradientOf.
      const bool onRing = toHole[k] >= 4.0f && toHole[k] <= 14.0f && d.Distance[k] <= 18.0f;
      if (!onRing || !(g.Magnitude[k] > 0.5f * median)) continue;
      const size_t j = static_cast<size_t>(d.Nearest[k]);
      const float lengthK = std::sqrt(g.X[k] * g.X[k] + g.Y[k] * g.Y[k]);
      const float lengthJ = std::sqrt(g.X[j] * g.X[j] + g.Y[j] * g.Y[j]);
      // The absolute cosine of the angle between the two gradients, so an edge that swaps its
      // light and dark sides still counts as parallel. The limit 0.85 allows about 32 degrees; the
      // small addend prevents a division by zero.
      const float alignment = std::abs(g.X[k] * g.X[j] + g.Y[k] * g.Y[j]) / (lengthK * lengthJ + 0.000001f);
      if (!(alignment > 0.85f)) continue;
      // The gradient points across the edge, so this is a step of 9 pixels to either side of it. A
      // gradient of (3, 4) has length 5 and gives (5.4, 7.2).
      const float ux = 9.0f * g.X[k] / (lengthK + 0.000001f), uy = 9.0f * g.Y[k] / (lengthK + 0.000001f);
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      if (textureAt(fx + ux, fy + uy) < 2.5f && textureAt(fx - ux, fy - uy) < 2.5f) ++supporting;
    }
  }
  return supporting > 9;
}

void CheckPlane(size_t size, size_t expected, const char* name) {
  if (size != expected) {
    throw ArgumentError(std::string("the ") + name + " holds " + std::to_string(size) + " elements instead of " +
                        std::to_string(expected));
  }
}

}  // namespace

// The size s sets two limits: a seam must span half of it, but at least 40 pixels, and the repair
// reaches 0.6 of it from a seam. For s = 200 these are 100 and 120 pixels.
void RepairWithGuess(std::vector<uint32_t>& pixels, const std::vector<uint32_t>& guess,
                     const std::vector<uint8_t>& hole, int32_t W, int32_t H, int32_t s) {
  if (W < 0 || H < 0) throw ArgumentError("a working rectangle of negative size");
  const size_t count = static_cast<size_t>(W) * static_cast<size_t>(H);
  CheckPlane(pixels.size(), count, "picture");
  CheckPlane(guess.size(), count, "guess");
  CheckPlane(hole.size(), count, "hole");

  // The box starts inside out, so maxX is still -1 after the scan when the hole is empty or the
  // rectangle has no pixels.
  int32_t minX = W, minY = H, maxX = -1, maxY = -1;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      if (!hole[static_cast<size_t>(y) * static_cast<size_t>(W) + x]) continue;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = y;
    }
  }
  if (maxX < 0) return;
  const int32_t x0 = std::max(minX - 48, 0), y0 = std::max(minY - 48, 0);
  // The ends are exclusive, hence 49. A hole in columns 10 to 30 of a 200 pixel wide rectangle
  // gives X0 = 0 and W = 79, which is columns 0 to 78.
  const Area a{x0, y0, std::min(maxX + 49, W) - x0, std::min(maxY + 49, H) - y0};
  const size_t n = a.Size();
  Mask holeC(n);
  for (int32_t y = 0; y < a.H; ++y) {
    for (int32_t x = 0; x < a.W; ++x) {
      holeC[a.Index(x, y)] = hole[static_cast<size_t>(a.Y0 + y) * static_cast<size_t>(W) + a.X0 + x] != 0;
    }
  }

  const std::array<FloatPlane, 3> fill = ColourPlanes(a, pixels, W), prior = ColourPlanes(a, guess, W);
  const FloatPlane Tf = Texture(a, fill);
  // Flat where neither the fill nor the guess has detail nearby.
  Mask flat(n);
  {
    // With radius 6, one pixel of detail in either picture takes the 13 x 13 square around it out
    // of the flat mask.
    const FloatPlane fillDetail = MaxFilter(a, Tf, 6), guessDetail = MaxFilter(a, Texture(a, prior), 6);
    for (size_t i = 0; i < n; ++i) flat[i] = fillDetail[i] < 1.6f && guessDetail[i] < 1.6f;
  }
  const Gradient Gf = GradientOf(a, fill);
  const FloatPlane Gg = GradientOf(a, prior).Magnitude;

  // Seam candidates: strong edges of the fill at the hole where both are
  // flat and the guess has no edge.
  const Mask nearHole = Grow(a, holeC, 3);
  Mask cand(n);
  ForRows(a, [&](int32_t y) {
    for (size_t i = a.Index(0, y); i < a.Index(0, y) + static_cast<size_t>(a.W); ++i) {
      const float g = Gf.Magnitude[i];
      // The candidate may lie up to 3 pixels outside the hole because of nearHole. In a flat
      // place, a fill magnitude of 20 against 2 in the guess passes, while 4 in the guess fails
      // the limit of 3.
      cand[i] = nearHole[i] && flat[i] && g > 14.0f && 0.45f * g > Gg[i] && Gg[i] < 3.0f;
    }
  });
  if (std::find(cand.begin(), cand.end(), uint8_t{1}) == cand.end()) return;

  // Only long seams count.
  int32_t components = 0;
  // Growing first bridges small gaps: candidates in columns 5 and 8 become 4 to 6 and 7 to 9,
  // which touch. The labels thus also cover grown pixels, so later steps test cand as well.
  const Labels labels = Label(a, Grow(a, cand, 1), components);
  // Label 0 is the background, so entry 0 stays unused and its big flag stays 0.
  std::vector<std::array<int32_t, 4>> boxes(static_cast<size_t>(components) + 1, {INT32_MAX, INT32_MAX, -1, -1});
  for (int32_t y = 0; y < a.H; ++y) {
    for (int32_t x = 0; x < a.W; ++x) {
      const int32_t l = labels[a.Index(x, y)];
      if (!l) continue;
      auto& b = boxes[static_cast<size_t>(l)];
      b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
    }
  }
  const double longEnough = std::max(40.0, 0.5 * s);
  std::vector<uint8_t> big(boxes.size(), 0);
  for (size_t l = 1; l < boxes.size(); ++l) {
    // The longer side of the box stands for the length, so a seam with bends counts by its extent
    // and not by its pixels.
    big[l] = std::max(boxes[l][2] - boxes[l][0] + 1, boxes[l][3] - boxes[l][1] + 1) >= longEnough;
  }
  if (std::find(big.begin(), big.end(), uint8_t{1}) == big.end()) return;

  // A seam that goes on as a real edge outside the hole is left alone, and
  // with it the whole repair.
  Mask strong(n);
  // The lower limit of 9.8, against 14 for candidates, lets a seam be followed through its weaker
  // stretches inside the hole.
  for (size_t i = 0; i < n; ++i) strong[i] = holeC[i] && flat[i] && Gf.Magnitude[i] > 9.8f;
  int32_t strongCount = 0;
  const Labels strongLabels = Label(a, strong, strongCount);
  const FloatPlane toHole = DistMap(a, holeC).Distance;
  for (int32_t c = 1; c <= components; ++c) {
    if (!big[static_cast<size_t>(c)]) continue;
    std::vector<uint8_t> joined(static_cast<size_t>(strongCount) + 1, 0);
    for (size_t i = 0; i < n; ++i) {
      // A strong component joins the seam as a whole as soon as one candidate pixel of this
      // component lies in it.
      if (labels[i] == c && cand[i] && strongLabels[i]) joined[static_cast<size_t>(strongLabels[i])] = 1;
    }
    Mask region(n);
    for (size_t i = 0; i < n; ++i) {
      region[i] = (labels[i] == c && cand[i]) || (strongLabels[i] && joined[static_cast<size_t>(strongLabels[i])]);
    }
    if (ContinuesOutside(a, region, toHole, Gf, Tf)) return;
  }

  // The repair area: flat hole pixels near the long seams where the fill
  // departs from the guess.
  Mask seams(n);
  for (size_t i = 0; i < n; ++i) seams[i] = cand[i] && big[static_cast<size_t>(labels[i])];
  const FloatPlane toSeam = DistMap(a, seams).Distance;
  const Mask nearSeam = Grow(a, seams, 2);
  std::array<FloatPlane, 3> fillSoft, priorSoft;
  for (size_t c = 0; c < 3; ++c) {
    // Blurring both pictures with sigma 3 makes the comparison below one of broad tone, not of
    // single pixels.
    fillSoft[c] = Blur(a, fill[c], 3.0);
    priorSoft[c] = Blur(a, prior[c], 3.0);
  }
  const float reach = 0.6f * static_cast<float>(s);
  Mask area(n);
  for (size_t i = 0; i < n; ++i) {
    float diff = 0.0f;
    for (size_t c = 0; c < 3; ++c) diff = std::max(diff, std::abs(fillSoft[c][i] - priorSoft[c][i]));
    // Pixels within 2 of a seam belong to the area even where the tones agree, so the seam itself
    // is covered.
    area[i] = holeC[i] && flat[i] && toSeam[i] <= reach && (diff > 7.0f || nearSeam[i]);
  }
  int32_t pieces = 0;
  const Labels areaLabels = Label(a, area, pieces);
  std::vector<int32_t> seamPixels(static_cast<size_t>(pieces) + 1, 0);
  std::vector<std::vector<float>> guessEdges(static_cast<size_t>(pieces) + 1);
  for (size_t i = 0; i < n; ++i) {
    const size_t l = static_cast<size_t>(areaLabels[i]);
    if (!l) continue;
    // seams holds 0 or 1, so the sum counts the seam pixels of the piece.
    seamPixels[l] += seams[i];
    guessEdges[l].push_back(Gg[i]);
  }
  std::vector<uint8_t> accepted(seamPixels.size(), 0);
  bool any = false;
  for (size_t l = 1; l < accepted.size(); ++l) {
    // A piece needs at least 12 seam pixels, and the guess must be calm in about nine tenths of
    // it. Each list is used once, so it can be moved out; it is not read when the count already
    // fails.
    accepted[l] = seamPixels[l] > 11 && Quantile(std::move(guessEdges[l]), 9, 10) <= 8.0f;
    any = any || accepted[l];
  }
  if (!any) return;

  // Soft weights around the accepted pieces; only hole pixels change, and
  // only their colour.
  FloatPlane weight(n, 0.0f);
  for (size_t i = 0; i < n; ++i) weight[i] = accepted[static_cast<size_t>(areaLabels[i])] ? 1.0f : 0.0f;
  weight = Blur(a, weight, 4.0);
  for (int32_t y = 0; y < a.H; ++y) {
    for (int32_t x = 0; x < a.W; ++x) {
      const size_t i = a.Index(x, y);
      if (!holeC[i]) continue;
      // Steepens the blurred edge: weights up to 0.1875 give 0, 0.5 stays 0.5, and 0.8125 or more
      // gives the full guess.
      const float k = Clamp(1.6f * weight[i] - 0.3f, 0.0f, 1.0f);
      if (!(k > 0.0f)) continue;
      uint32_t& p = pixels[static_cast<size_t>(a.Y0 + y) * static_cast<size_t>(W) + a.X0 + x];
      const uint32_t q = guess[static_cast<size_t>(a.Y0 + y) * static_cast<size_t>(W) + a.X0 + x];
      uint32_t out = p & 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const float f = static_cast<float>((p >> shift) & 255u), g = static_cast<float>((q >> shift) & 255u);
        // Each channel is mixed from the old p, which is replaced only after the loop. A fill of
        // 100 and a guess of 140 with k = 0.25 give 110.
        out |= static_cast<uint32_t>(Clamp(RoundToInt32(f * (1.0f - k) + g * k), 0, 255)) << shift;
      }
      p = out;
    }
  }
}

}  // namespace gr::SmartEraser
