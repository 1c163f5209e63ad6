// The collage's grid and its analysis of the picture: blurred colour levels,
// the flow field of stroke directions, open flat areas and the edge cells
// around them.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/effects/painting/VanGogh2Collage.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::VanGogh2 {
namespace {

constexpr int32_t kLevelRadii[6] = {2, 4, 8, 16, 32, 64};
constexpr double kHalfPi = 1.5707963267948966;

}  // namespace

// Scrambles the bits by steps that can each be undone, so distinct inputs stay distinct, save that
// a result of 0 is turned into 1: callers never get 0.
uint32_t Mix(uint32_t h) {
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h == 0 ? 1 : h;
}

Collage::Collage(const PixelBuffer& source, PieceSet pieces, const Settings& settings, EffectContext& context)
    : Source(source), PieceHolder(std::move(pieces)), Pieces(*PieceHolder), Context(context), Team(context.Cancel),
      Run(settings) {
  const int32_t w = source.Width, h = source.Height;
  if (w <= 0 || h <= 0) throw ArgumentError("the collage needs a picture");
  const int32_t n = static_cast<int32_t>(Pieces.size());
  const int32_t maxSide = std::max({w, h, settings.FullSide});
  Tries = std::max(1, settings.Tries);
  // Up to 100 pieces get 20 candidates each per try; beyond that the total stays near 2000 per
  // try. With 10 tries, 200 pieces get 100 each.
  CandidatesPerPiece = n == 0 ? 1 : std::max(1, Tries * 80 * std::min(n, 100) / (n * 4));
  // The whole picture's longer side sets the scale, so a crop gets cells as large as the full
  // picture's: a 1000 x 1000 crop of one 4000 wide gets 175 x 175. Small pictures are not
  // enlarged.
  const float s = F(std::min(1.0, 700.0 / maxSide));
  GridWidth = std::max(1, RoundToInt32(static_cast<float>(w) * s));
  GridHeight = std::max(1, RoundToInt32(static_cast<float>(h) * s));
  CellSize = F(static_cast<double>(w) / GridWidth);
  SizeUnit = F(static_cast<double>(GridWidth) / w * maxSide / 700.0);
  const size_t cells = static_cast<size_t>(GridWidth) * static_cast<size_t>(GridHeight);
  Canvas.assign(cells, 0);
  Errors.assign(cells, 0);
  SpotErrors.assign(cells, 0);
  Cells.assign(cells, Cell{});
  Flow.assign(cells, 0.0f);
  FlowStrength.assign(cells, 0.0f);
  Coherence.assign(cells, 0.0f);
  SwirlWeight.assign(cells, 0.0f);
  SwirlX.assign(cells, 0.0f);
  SwirlY.assign(cells, 0.0f);
  Calm.assign(cells, 0);
  EdgeSums.assign(static_cast<size_t>(GridWidth + 2) * static_cast<size_t>(GridHeight), 0);
  PlacedByPiece.assign(static_cast<size_t>(n), {});
  LastPose.assign(static_cast<size_t>(n), Pose{});
  HasLastPose.assign(static_cast<size_t>(n), 0);
  Spacing = 1.2f;
}

// Dividing by the larger side keeps the squares from overflowing, and the early return avoids 0 /
// 0.
double Collage::Hypot(double a, double b) {
  a = std::fabs(a);
  b = std::fabs(b);
  const double m = std::max(a, b), s = std::min(a, b);
  if (s == 0) return m;
  return std::sqrt((s / m) * (s / m) + 1) * m;
}

int32_t Collage::ColourDistance(uint32_t a, uint32_t b) {
  int32_t sum = 0;
  for (int shift : {0, 8, 16}) {
    sum += std::abs(static_cast<int32_t>((a >> shift) & 255u) - static_cast<int32_t>((b >> shift) & 255u));
  }
  return sum;
}

int32_t Collage::CellAt(float x, float y) const {
  const int32_t cx = std::clamp(RoundToInt32(x), 0, GridWidth - 1);
  const int32_t cy = std::clamp(RoundToInt32(y), 0, GridHeight - 1);
  return cy * GridWidth + cx;
}

// Replaces each cell by the sum, not the mean, of the 2r + 1 cells square about it. Cells past the
// border are left out, so callers must divide by the window's real size or compare with counts.
// Each row and column has a running sum of its own, so the split among workers does not change the
// result.
void Collage::BoxBlur(std::vector<float>& plane, int32_t r) const {
  const int32_t gw = GridWidth, gh = GridHeight;
  std::vector<float> scratch(plane.size());
  Team.ForRanges(gh, [&](int64_t from, int64_t to) {
    for (int64_t y = from; y < to; ++y) {
      const float* row = &plane[static_cast<size_t>(y) * gw];
      float* out = &scratch[static_cast<size_t>(y) * gw];
      float sum = 0.0f;
      for (int32_t x = 0; x < std::min(r, gw); ++x) sum += row[x];
      for (int32_t x = 0; x < gw; ++x) {
        // With r = 1 the row 1, 2, 3 starts from a sum of 1 and gives 3, 6, 5.
        if (x + r < gw) sum += row[x + r];
        if (x - r - 1 >= 0) sum -= row[x - r - 1];
        out[x] = sum;
      }
    }
  });
  Team.ForRanges(gw, [&](int64_t from, int64_t to) {
    for (int64_t x = from; x < to; ++x) {
      auto at = [&](int32_t y) { return static_cast<size_t>(y) * gw + static_cast<size_t>(x); };
      float sum = 0.0f;
      for (int32_t y = 0; y < std::min(r, gh); ++y) sum += scratch[at(y)];
      for (int32_t y = 0; y < gh; ++y) {
        if (y + r < gh) sum += scratch[at(y + r)];
        if (y - r - 1 >= 0) sum -= scratch[at(y - r - 1)];
        plane[at(y)] = sum;
      }
    }
  });
}

void Collage::BuildLevels(const std::vector<uint32_t>& reference) {
  const size_t n = reference.size();
  Levels.assign(6, {});
  for (int i = 0; i < 6; ++i) {
    const int32_t r = kLevelRadii[i];
    std::vector<float> ones(n, 1.0f);
    // Blurred ones count the cells inside each window, which makes the quotient below a true mean
    // at the border too: a corner with r = 2 has 9 cells, not 25.
    BoxBlur(ones, r);
    std::vector<uint32_t> level(n, 0xFF000000u);
    for (int shift : {0, 8, 16}) {
      std::vector<float> channel(n);
      for (size_t k = 0; k < n; ++k) channel[k] = static_cast<float>((reference[k] >> shift) & 255u);
      BoxBlur(channel, r);
      for (size_t k = 0; k < n; ++k) {
        level[k] |= static_cast<uint32_t>(RoundToInt32(static_cast<double>(channel[k] / ones[k]))) << shift;
      }
    }
    Levels[static_cast<size_t>(i)] = std::move(level);
  }
}

// The plane g serves in turn as colour gradient, mask and count, so the order of the blurs and
// thresholds matters. The outermost cells lack a neighbour and start with gradient 0.
void Collage::AnalyseStructure(const std::vector<uint32_t>& reference) {
  const int32_t gw = GridWidth, gh = GridHeight;
  const size_t n = reference.size();
  auto channel = [&](size_t k, int shift) { return static_cast<int32_t>((reference[k] >> shift) & 255u); };
  std::vector<float> lum(n);
  for (size_t k = 0; k < n; ++k) {
    lum[k] = F(channel(k, 0) * 0.114 + channel(k, 8) * 0.587 + channel(k, 16) * 0.299);
  }
  std::vector<float> mag(n, 0.0f), jxx(n, 0.0f), jyy(n, 0.0f), jxy(n, 0.0f), g(n, 0.0f);
  for (int32_t y = 1; y < gh - 1; ++y) {
    for (int32_t x = 1; x < gw - 1; ++x) {
      const size_t k = static_cast<size_t>(y) * gw + x;
      const float gx = lum[k + 1] - lum[k - 1], gy = lum[k + gw] - lum[k - gw];
      jxx[k] = gx * gx;
      jyy[k] = gy * gy;
      jxy[k] = gx * gy;
      mag[k] = F(std::sqrt(static_cast<double>(gx) * gx + static_cast<double>(gy) * gy));
      int32_t sum = 0;
      for (int shift : {0, 8, 16}) {
        const int32_t dx = channel(k + 1, shift) - channel(k - 1, shift);
        const int32_t dy = channel(k + gw, shift) - channel(k - gw, shift);
        sum += dx * dx + dy * dy;
      }
      g[k] = F(std::sqrt(static_cast<double>(sum)));
    }
  }
  for (auto* plane : {&mag, &jxx, &jyy, &jxy}) BoxBlur(*plane, 10);
  // Copied after the first blur, so the wide window smooths values already gathered over 21 x 21
  // cells.
  std::vector<float> kxx = jxx, kyy = jyy, kxy = jxy;
  for (auto* plane : {&kxx, &kyy, &kxy}) BoxBlur(*plane, 50);

  Team.ForRanges(static_cast<int64_t>(n), [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
      const size_t k = static_cast<size_t>(i);
      // c and e are the cosine and sine of twice the gradient's angle, scaled by how far one
      // direction prevails; 0.001 keeps a flat window from dividing by 0.
      const double s = static_cast<double>(jxx[k]) + jyy[k] + 0.001;
      float c = F((static_cast<double>(jxx[k]) - jyy[k]) / s);
      float e = F(static_cast<double>(jxy[k]) * 2 / s);
      Coherence[k] = F(Hypot(c, e));
      const double d = static_cast<double>(kxx[k]) - kyy[k];
      const float big = F(Hypot(d, static_cast<double>(kxy[k]) * 2));
      // Where the near window is undecided, the wide one's direction joins in with a weight of up
      // to 0.8, fading out as coherence nears 1.
      if (big > 0) {
        const double w = 1.0 - Coherence[k];
        c = F(w * 0.8 * d / big + c);
        e = F(kxy[k] * (w * 1.6) / big + e);
      }
      // Halving undoes the doubled angle, and the quarter turn leads from across an edge to along
      // it: a purely horizontal gradient has e = 0 and c above 0, so its flow is pi / 2.
      Flow[k] = F(FloatMath::Atan2(e, c) * 0.5 + kHalfPi);
      FlowStrength[k] = std::min(1.0f, F(Hypot(c, e)));
    }
  });

  // Rounded up, so even a grid of one cell yields a sample for the 40 and 60 percent points below.
  const size_t m = (n + 6) / 7;
  std::vector<float> samples(m);
  for (size_t t = 0; t < m; ++t) samples[t] = mag[7 * t];
  std::sort(samples.begin(), samples.end());
  const float lo = samples[static_cast<size_t>((m - 1) * 0.4)];
  const float hi = samples[static_cast<size_t>((m - 1) * 0.6)];

  BoxBlur(g, 1);
  std::vector<uint8_t> strong(n), flat(n);
  for (size_t k = 0; k < n; ++k) {
    // g holds sums over 3 x 3 cells, so 360 is a mean of 40. It is read here before the next line
    // turns it into a mask.
    strong[k] = g[k] > 360 && Coherence[k] >= 0.5f;
    g[k] = g[k] > 360 ? 1.0f : 0.0f;
  }
  BoxBlur(g, 4);
  for (size_t k = 0; k < n; ++k) {
    flat[k] = lo >= mag[k] && g[k] < 0.5f;
    g[k] = flat[k] ? 1.0f : 0.0f;
  }
  BoxBlur(g, 12);
  // Only a window that is flat in all its 25 x 25 cells marks its centre.
  for (size_t k = 0; k < n; ++k) g[k] = g[k] > 624.5f ? 1.0f : 0.0f;
  // Grows the marked centres back by 12 cells, so open areas consist of whole 25 x 25 flat windows
  // and thinner flat strips drop out.
  BoxBlur(g, 12);
  for (size_t k = 0; k < n; ++k) {
    const bool open = flat[k] && g[k] > 0.5f;
    Cells[k].Flags = open ? 1 : 0;
    g[k] = open ? 1.0f : 0.0f;
  }
  // Counts the open cells up to 20 away; a strong cell becomes an edge cell only with one that
  // near.
  BoxBlur(g, 20);
  EdgeRows.assign(static_cast<size_t>(gh) + 1, 0);
  for (int32_t y = 0; y < gh; ++y) {
    int16_t* row = &EdgeSums[static_cast<size_t>(gw + 2) * y];
    for (int32_t x = 0; x < gw; ++x) {
      const size_t k = static_cast<size_t>(y) * gw + x;
      // Even and odd columns are summed apart, each from a leading zero. Every second cell from a
      // to b sums to row[b + 2] - row[a]: edges at 1, 2 and 3 give row[5] - row[1] = 2.
      row[x + 2] = static_cast<int16_t>(row[x] + (strong[k] && g[k] > 0.5f ? 1 : 0));
    }
    // Both column parities' last sums: the row's edge cells.
    EdgeRows[static_cast<size_t>(y) + 1] = EdgeRows[static_cast<size_t>(y)] + row[gw] + row[gw + 1];
  }
  const size_t stride = static_cast<size_t>(gw) + 2;
  EdgeSquares.assign(stride * (static_cast<size_t>(gh) + 2), 0);
  for (int32_t y = 0; y < gh; ++y) {
    const int16_t* row = &EdgeSums[stride * y];
    int32_t* square = &EdgeSquares[stride * (static_cast<size_t>(y) + 2) + 2];
    const int32_t* above = square - 2 * stride;
    // The same sums in steps of two both ways. row[x + 2] - row[x] gives back the cell's own 0 or
    // 1, and the part counted twice is taken off. Two leading rows and columns of zeros spare the
    // border a test.
    for (int32_t x = 0; x < gw; ++x) square[x] = row[x + 2] - row[x] + above[x] + square[x - 2] - above[x - 2];
  }
  for (size_t k = 0; k < n; ++k) Calm[k] = mag[k] <= hi;
}

void Collage::DrawBackground(const PixelBuffer& background) {
  gr::Canvas canvas(Canvas.data(), GridWidth, GridHeight);
  const float bw = static_cast<float>(background.Width), bh = static_cast<float>(background.Height);
  // Scaled by the cell size, not stretched to the grid: beyond a smaller background the canvas
  // keeps its white.
  canvas.DrawImageRect(background, Rect{0.0f, 0.0f, bw, bh}, Rect{0.0f, 0.0f, bw / CellSize, bh / CellSize},
                       SamplingOptions::LinearMipmapNearest());
  canvas.Flush();
}

std::vector<uint32_t> Collage::Reference() const {
  std::vector<uint32_t> reference(static_cast<size_t>(GridWidth) * GridHeight);
  gr::Canvas canvas(reference.data(), GridWidth, GridHeight);
  // Opaque white below, so transparent parts of the source count as white.
  canvas.Clear(0xFFFFFFFFu);
  canvas.DrawImageRect(Source, Rect{0.0f, 0.0f, static_cast<float>(Source.Width), static_cast<float>(Source.Height)},
                       Rect{0.0f, 0.0f, static_cast<float>(GridWidth), static_cast<float>(GridHeight)},
                       SamplingOptions::LinearMipmapNearest());
  canvas.Flush();
  return reference;
}

void Collage::PrepareCells(const std::vector<uint32_t>& reference) {
  const bool background = Context.Background != nullptr;
  std::fill(Canvas.begin(), Canvas.end(), 0xFFFFFFFFu);
  if (background) DrawBackground(*Context.Background);
  for (size_t k = 0; k < Cells.size(); ++k) {
    Cells[k].Target = reference[k];
    Cells[k].Cover = background ? 255 : 0;
    Cells[k].Hits = 0;
    // A bare cell costs 90 extra, so a white picture still shows an error on the white canvas. The
    // most is 765 + 90 = 855, well within 16 bits.
    Errors[k] = static_cast<int16_t>(ColourDistance(Canvas[k], reference[k]) + (background ? 0 : 90));
  }
  UpdateSpotErrors(0, 0, GridWidth - 1, GridHeight - 1);
}

void Collage::Publish(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!Live) return;
  x0 = std::max(0, x0), y0 = std::max(0, y0);
  x1 = std::min(GridWidth - 1, x1), y1 = std::min(GridHeight - 1, y1);
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      const size_t k = static_cast<size_t>(y) * GridWidth + x;
      // Each pixel is stored whole, so a thread reading the view atomically meanwhile gets the old
      // or the new one; relaxed order promises nothing about which pixels it sees first.
      std::atomic_ref<uint32_t>(Live->Pixels[k]).store(Canvas[k], std::memory_order_relaxed);
    }
  }
}

}  // namespace gr::VanGogh2
