/*
 * Paints a picture as flat, grainy patches of colour. Paint smooths the source, then calls
 * Regions::Grow once per iteration: it picks a random unpainted seed, marks similar pixels ring by
 * ring and fills those joined to the seed with one shifted mean colour. The painted flags and
 * count carry over between iterations and decide where seeds may fall and when the loop ends. A
 * last pass over the rows handles unpainted pixels, brightness, edges and saturation. The region
 * loop is serial because its random draws and marks depend on their order; the smoothing, edge and
 * last passes run on workers.
 */
#include "core/effects/painting/WatercolorRegions.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/image/DelphiRandom.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"

namespace gr::WatercolorRegions {
namespace {

constexpr int32_t kTextureWidth = 1024;
constexpr int32_t kTextureHeight = 768;

// This tests the top bit, so alpha 128 and above counts as solid, 127 and below does not.
bool IsSolid(uint32_t word) { return static_cast<int32_t>(word) < 0; }
int32_t Red(uint32_t p) { return static_cast<int32_t>((p >> 16) & 0xFFu); }
int32_t Green(uint32_t p) { return static_cast<int32_t>((p >> 8) & 0xFFu); }
int32_t Blue(uint32_t p) { return static_cast<int32_t>(p & 0xFFu); }

// The canvas is shared with the live view while it is painted.
void Store(std::vector<uint32_t>& pixels, size_t i, uint32_t value) {
  // Relaxed order is enough: a viewer may see some pixels new and others old, but no half-written
  // pixel.
  std::atomic_ref<uint32_t>(pixels[i]).store(value, std::memory_order_relaxed);
}

int32_t GrainAt(int64_t row, int64_t column) {
  // The remainders reach 766 and 1022, so the table's last row and column are not read. Row and
  // column must not be negative, since the cast would turn a negative remainder into a huge index.
  return Texture()[static_cast<size_t>(row % 767) * kTextureWidth + static_cast<size_t>(column % 1023)];
}

// Holds the state of the region loop. Marks is 0 for untouched, 1 for matched by the current ring
// scan and 2 for joined to the seed, and is all 0 again between calls of Grow, while Painted and
// PaintedCount last for the whole run. The canvas is held by reference and must outlive the
// object.
class Regions {
 public:
  Regions(const PixelBuffer& source, std::vector<uint32_t> smoothed, PixelBuffer& canvas, int32_t threshold,
          bool wholePicture, Counts* counts)
      : W(source.Width),
        H(source.Height),
        N(static_cast<size_t>(W) * H),
        Smoothed(std::move(smoothed)),
        Solid(ZeroedVector<uint8_t>(N)),
        Painted(ZeroedVector<uint8_t>(N)),
        Marks(ZeroedVector<uint8_t>(N)),
        Queue(ZeroedVector<int32_t>(N)),
        Canvas(canvas),
        Threshold(threshold),
        Divisor(wholePicture ? 512 : 32),
        Tally(counts) {
    for (size_t i = 0; i < N; ++i) Solid[i] = IsSolid(Smoothed[i]) ? 1 : 0;
    Collected.reserve(1024);
  }

  // One iteration of the region loop; false when no seed was found.
  bool Grow(int64_t it, DelphiRandom& random) {
    int32_t x = 0, y = 0;
    size_t s = 0;
    bool found = false;
    // Each try draws x before y, and that order is part of what a random seed reproduces. Pixels
    // with all three channels at 250 or more are refused as nearly white. After 501 misses the
    // caller stops painting.
    for (int32_t t = 0; t < 501 && !found; ++t) {
      x = random.Next(W);
      y = random.Next(H);
      s = static_cast<size_t>(x) + static_cast<size_t>(y) * W;
      const uint32_t c = Smoothed[s];
      found = Solid[s] && !Painted[s] && (Red(c) < 250 || Green(c) < 250 || Blue(c) < 250);
    }
    if (!found) return false;
    SeedColour = Smoothed[s];
    SeedX = x, SeedY = y;
    Marks[s] = 1;
    Collected.push_back(static_cast<int32_t>(s));

    const int32_t rmax = std::max({x, W - 1 - x, y, H - 1 - y});
    int32_t kEnd = 0;
    for (int32_t k = 1; k <= rmax; ++k) {
      // The tolerance tightens away from the seed and loosens as iterations go by. With Threshold
      // = 40, k = 10 and it = 0 it is 30 + 1 = 31; at k = 38 the floor of 40 >> 3 = 5 gives 6. At
      // it = 64 a Divisor of 32 adds 41 * 64 / 32 = 82, one of 512 only 5.
      Tolerance = static_cast<int32_t>(std::max(Threshold - k, Threshold >> 3) + 1 +
                                       static_cast<int64_t>(Threshold + 1) * it / Divisor);
      const int32_t x0 = std::max(0, x - k), x1 = std::min(W - 1, x + k);
      const int32_t y0 = std::max(0, y - k), y1 = std::min(H - 1, y + k);
      int32_t e = 0;
      // A corner lies on two sides of the ring and can count in both runs; the test of Marks in
      // ScanLine keeps it from being collected twice.
      if (y - k >= 0) e += ScanLine(static_cast<size_t>(y - k) * W + x0, 1, x1 - x0 + 1);
      if (y + k < H) e += ScanLine(static_cast<size_t>(y + k) * W + x0, 1, x1 - x0 + 1);
      if (x - k >= 0) e += ScanLine(static_cast<size_t>(y0) * W + (x - k), W, y1 - y0 + 1);
      if (x + k < W) e += ScanLine(static_cast<size_t>(y0) * W + (x + k), W, y1 - y0 + 1);
      // Set before the test, so kEnd includes the ring that failed. A value above 7 therefore
      // means that at least rings 1 to 7 held enough matching pixels.
      kEnd = k;
      if (!(k < 20 ? e > 3 : e > 10)) break;
    }
    if (kEnd > 7) {
      Fill(s, random);
    } else if (Tally) {
      // A region given up here stays unpainted, so its pixels can be drawn as seeds again once the
      // tolerance has grown.
      ++Tally->Unpainted;
    }
    // Fill only raises marks that are already in Collected, so this list clears them all without a
    // pass over N cells. A mark left behind would let a later Fill spread into the old region.
    for (int32_t p : Collected) Marks[static_cast<size_t>(p)] = 0;
    Collected.clear();
    return true;
  }

  int64_t PaintedCount = 0;
  // Members are initialised in the order of their declaration, so W, H and N have to stay ahead of
  // the vectors sized by N.
  const int32_t W, H;
  const size_t N;
  std::vector<uint32_t> Smoothed;
  std::vector<uint8_t> Solid;
  std::vector<uint8_t> Painted;

 private:
  // Returns the longest run of matching pixels on one side of the ring, and marks every match
  // whether or not it is in that run. Painted pixels neither lengthen nor break a run: match,
  // painted, match counts as 2.
  int32_t ScanLine(size_t start, size_t step, int32_t count) {
    int32_t run = 0, best = 0;
    for (int32_t n = 0; n < count; ++n, start += step) {
      if (!Solid[start]) {
        run = 0;
      } else if (Painted[start]) {
        continue;
      } else if (BrushKit::ColourDifference(Smoothed[start], SeedColour) < Tolerance) {
        best = std::max(best, ++run);
        if (Marks[start] == 0) {
          Marks[start] = 1;
          Collected.push_back(static_cast<int32_t>(start));
        }
      } else {
        run = 0;
      }
    }
    return best;
  }

  // Flood fill through the four direct neighbours. Matches that are not connected to the seed keep
  // mark 1 and stay out of the region. A pixel turns to 2 when it is queued, so it enters once and
  // the queue cannot outgrow its N cells; afterwards the first tail entries list the region for
  // painting.
  void Fill(size_t s, DelphiRandom& random) {
    Marks[s] = 2;
    size_t head = 0, tail = 0;
    Queue[tail++] = static_cast<int32_t>(s);
    int64_t sumR = 0, sumG = 0, sumB = 0;
    int32_t minX = W, maxX = -1, minY = H, maxY = -1;
    auto visit = [&](size_t q) {
      if (Marks[q] == 1) {
        Marks[q] = 2;
        Queue[tail++] = static_cast<int32_t>(q);
      }
    };
    while (head < tail) {
      const auto p = static_cast<size_t>(Queue[head++]);
      const int32_t px = static_cast<int32_t>(p % W), py = static_cast<int32_t>(p / W);
      const uint32_t c = Smoothed[p];
      sumR += Red(c), sumG += Green(c), sumB += Blue(c);
      minX = std::min(minX, px), maxX = std::max(maxX, px), minY = std::min(minY, py), maxY = std::max(maxY, py);
      if (py > 0) visit(p - W);
      if (py < H - 1) visit(p + W);
      if (px > 0) visit(p - 1);
      if (px < W - 1) visit(p + 1);
    }
    const auto count = static_cast<int64_t>(tail);
    // This returns before the draw below, so a tiny region uses up no random number beyond those
    // of its seed.
    if (count <= 3) return;
    // One shift from -8 to 15 serves all three channels, which changes the lightness and leaves
    // the hue nearly alone.
    const int32_t j = random.Next(24) - 8;
    const int32_t r = Clamp(static_cast<int32_t>(sumR / count) + j, 0, 254);
    const int32_t g = Clamp(static_cast<int32_t>(sumG / count) + j, 0, 254);
    const int32_t b = Clamp(static_cast<int32_t>(sumB / count) + j, 0, 254);
    for (size_t q = 0; q < tail; ++q) {
      const auto p = static_cast<size_t>(Queue[q]);
      PaintPixel(p, static_cast<int32_t>(p % W), static_cast<int32_t>(p / W), r, g, b);
    }
    // Holes: solid pixels left out but mostly surrounded by the region.
    for (int32_t hy = minY + 2; hy <= maxY - 2; ++hy) {
      for (int32_t hx = minX + 2; hx <= maxX - 2; ++hx) {
        const size_t p = static_cast<size_t>(hy) * W + hx;
        if (!Solid[p] || Painted[p]) continue;
        int32_t inside = 0;
        for (int32_t dy = -2; dy <= 2 && inside <= 7; ++dy) {
          // For a negative dy the unsigned sum wraps round to the right index.
          const size_t row = p + static_cast<size_t>(static_cast<int64_t>(dy) * W);
          for (int32_t dx = -2; dx <= 2; ++dx) inside += Marks[row + dx] == 2 ? 1 : 0;
        }
        if (inside > 7) PaintPixel(p, hx, hy, r, g, b);
      }
    }
    if (Tally) ++Tally->Regions;
  }

  void PaintPixel(size_t i, int32_t x, int32_t y, int32_t r, int32_t g, int32_t b) {
    // Colour and seed position shift the place read in the table, so the grain does not run on
    // evenly from one region to the next.
    const int32_t grain = GrainAt(static_cast<int64_t>(y) + r + SeedY, static_cast<int64_t>(x) + r + SeedX);
    Store(Canvas.Pixels, i, AddGrain(Smoothed[i] >> 24, r, g, b, grain));
    Painted[i] = 1;
    ++PaintedCount;
  }

  std::vector<uint8_t> Marks;
  std::vector<int32_t> Collected;
  std::vector<int32_t> Queue;
  PixelBuffer& Canvas;
  const int32_t Threshold;
  const int32_t Divisor;
  Counts* Tally;
  uint32_t SeedColour = 0;
  int32_t SeedX = 0, SeedY = 0;
  int32_t Tolerance = 0;
};

int32_t ClampTo(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

}  // namespace

const std::vector<int32_t>& Texture() {
  static const std::vector<int32_t> table = [] {
    const PixelBuffer picture = BrushKit::LoadImage("VCLwatercolortexture.jpg");
    std::vector<int32_t> t(static_cast<size_t>(kTextureWidth) * kTextureHeight, 128);
    const int32_t rows = std::min(picture.Height, kTextureHeight);
    const int32_t columns = std::min(picture.Width, kTextureWidth);
    int64_t sum = 0;
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t x = 0; x < columns; ++x) {
        const int32_t red = Red(picture.Pixels[static_cast<size_t>(y) * picture.Width + x]);
        t[static_cast<size_t>(y) * kTextureWidth + x] = red;
        sum += red;
      }
    }
    const int64_t area = static_cast<int64_t>(rows) * columns;
    const auto mean = static_cast<int32_t>(area > 0 ? sum / area : 0);
    // Values darker than the mean give a positive grain: with mean 128, 28 becomes 100 * 75 / 255
    // = 29 and 200 becomes -21. Cells beyond the picture still hold 128 and are converted alike;
    // an empty picture leaves the mean at 0.
    for (int32_t& v : t) v = (mean - v) * 75 / 255;
    return t;
  }();
  return table;
}

// Runs from -127 at 0 to 128 at 100; 20 gives 51 - 127 = -76.
int32_t BrightnessOffset(int32_t brightness) { return RoundToInt32(brightness * 2.55) - 127; }

uint32_t AddGrain(uint32_t alpha, int32_t r, int32_t g, int32_t b, int32_t grain) {
  // Channels are held to alpha and to 254: with alpha 200, 190 + 20 becomes 200 and not 210.
  const int32_t top = std::min<int32_t>(254, static_cast<int32_t>(alpha));
  auto c = [top](int32_t v) { return static_cast<uint32_t>(ClampTo(v, top)); };
  return alpha << 24 | c(r + grain) << 16 | c(g + grain) << 8 | c(b + grain);
}

// Averages a solid pixel with those of its 5 x 5 window that are solid and close in colour, so
// borders between colours stay sharp. It reads source and writes out, so no row depends on
// another's result.
std::vector<uint32_t> Smooth(const PixelBuffer& source, const WorkTeam& team) {
  const int32_t W = source.Width, H = source.Height;
  std::vector<uint32_t> out = ZeroedVector<uint32_t>(static_cast<size_t>(W) * H);
  team.For(H, [&](int64_t row) {
    const auto y = static_cast<int32_t>(row);
    for (int32_t x = 0; x < W; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      const uint32_t p = source.Pixels[i];
      if (!IsSolid(p)) {
        out[i] = p;
        continue;
      }
      int32_t sr = 0, sg = 0, sb = 0, n = 0;
      for (int32_t yy = std::max(0, y - 2); yy <= std::min(H - 1, y + 2); ++yy) {
        for (int32_t xx = std::max(0, x - 2); xx <= std::min(W - 1, x + 2); ++xx) {
          const uint32_t q = source.Pixels[static_cast<size_t>(yy) * W + xx];
          if (!IsSolid(q) || BrushKit::ColourDifference(p, q) > 35) continue;
          sr += Red(q), sg += Green(q), sb += Blue(q), ++n;
        }
      }
      // The division needs n > 0, which rests on the centre pixel passing its own test: its
      // difference from itself must stay within 35.
      out[i] = (p & 0xFF000000u) | static_cast<uint32_t>(sr / n) << 16 | static_cast<uint32_t>(sg / n) << 8 |
               static_cast<uint32_t>(sb / n);
    }
  });
  return out;
}

std::vector<uint8_t> EdgeMap(const std::vector<uint32_t>& p, const std::vector<uint8_t>& solid, int32_t W, int32_t H,
                             int32_t limit, const WorkTeam& team) {
  std::vector<uint8_t> edges = ZeroedVector<uint8_t>(static_cast<size_t>(W) * H);
  if (W < 3 || H < 3) return edges;
  team.For(H - 2, [&](int64_t row) {
    const int64_t y = row + 1;
    for (int32_t x = 1; x < W - 1; ++x) {
      const size_t i = static_cast<size_t>(y * W + x);
      // A pixel beside a non-solid one keeps 0, so the outline of a transparent area is not taken
      // for an edge.
      if (!solid[i] || !solid[i - 1] || !solid[i + 1] || !solid[i - W] || !solid[i + W]) continue;
      int32_t t = 0, s = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        auto c = [&](size_t k) { return static_cast<int32_t>((p[k] >> shift) & 0xFFu); };
        const int32_t gx = 2 * (c(i + 1) - c(i - 1)) + c(i - W + 1) + c(i + W + 1) - c(i - W - 1) - c(i + W - 1);
        const int32_t gy = 2 * (c(i + W) - c(i - W)) + c(i + W + 1) + c(i + W - 1) - c(i - W - 1) - c(i - W + 1);
        t += std::abs(gx) + std::abs(gy);
        s += c(i);
      }
      // Dark pixels get stronger edges. With t = 300 and a mean channel of 100 the result is 50 *
      // 256 / 256 = 50; at a mean of 255 it is 50 * 101 / 256 = 19. The limit has to fit a byte;
      // Paint passes 130 at most.
      edges[i] = static_cast<uint8_t>(std::min(limit, (t / 6) * (356 - s / 3) / 256));
    }
  });
  return edges;
}

PixelBuffer Paint(const PixelBuffer& source, int32_t density, int32_t threshold, int32_t brightness,
                  int32_t edgeIntensity, int32_t saturation, EffectContext& context, Counts* counts) {
  const int32_t W = source.Width, H = source.Height;
  if (W < 4 || H < 4) return source.Clone();
  density = Clamp(density, 0, 100), threshold = Clamp(threshold, 0, 100), brightness = Clamp(brightness, 0, 100);
  edgeIntensity = Clamp(edgeIntensity, 0, 100), saturation = Clamp(saturation, 0, 100);
  const WorkTeam team;
  DelphiRandom random = context.NewRandom();
  // Builds the table up front, so that loading it does not fall in the middle of painting or on a
  // worker.
  Texture();

  const bool hasBackground = context.Background != nullptr;
  std::shared_ptr<PixelBuffer> canvas;
  if (std::optional<PixelBuffer> background = context.BackgroundAt(W, H)) {
    canvas = std::make_shared<PixelBuffer>(std::move(*background));
  } else {
    const bool opaque = std::all_of(source.Pixels.begin(), source.Pixels.end(),
                                    [](uint32_t p) { return p >= 0xFF000000u; });
    canvas = std::make_shared<PixelBuffer>(opaque ? FilledPicture(W, H, 0xFFFFFFFFu) : NewPicture(W, H));
  }
  Regions regions(source, Smooth(source, team), *canvas, threshold, context.FullWidth < 1, counts);
  // From here on the viewer shares this canvas, which is why pixels are written through Store and
  // the result is a clone.
  context.SetLiveView(canvas);

  const int64_t n = static_cast<int64_t>(W) * H;
  // Painting stops at a share of the picture set by density. For 1000 x 700 cells u = 5000 and a
  // density of 50 gives a quota of 70, so the loop ends once 71 * 5000 = 355000 pixels are
  // painted, about half. At 100 that would take 705000, so there only a missing seed or the
  // iteration limit ends it.
  const int64_t u = std::max<int64_t>(1, n / 140);
  const int64_t quota = RoundToInt32(1.4 * density);
  const int64_t limit = (static_cast<int64_t>(W) + H) * 100;
  for (int64_t it = 0; it <= limit; ++it) {
    context.Checkpoint();
    if (it % 256 == 0) context.ReportProgress(static_cast<int32_t>(std::min<int64_t>(84, regions.PaintedCount * 85 / n)));
    if (regions.PaintedCount / u > quota) break;
    if (!regions.Grow(it, random)) break;
  }
  if (counts) counts->PaintedPixels = regions.PaintedCount;
  context.ReportProgress(85);

  const int32_t offset = BrightnessOffset(brightness);
  // This comes to saturation / 50: 0 gives grey, 50 changes nothing and 100 doubles the distance
  // from the luma, so 120 around 100 becomes 140.
  const float factor = F((2.0 * saturation - 100.0) / 100.0 + 1.0);
  const float e = F(edgeIntensity / 50.0);
  std::vector<uint8_t> edges;
  if (e > 0.01f) edges = EdgeMap(regions.Smoothed, regions.Solid, W, H, RoundToInt32(e * 65.0), team);
  const bool hasEdges = !edges.empty();
  std::vector<uint32_t>& out = canvas->Pixels;
  // Rows can run side by side because a worker writes only its own pixels, and neighbours are
  // looked up in edges, not in out.
  team.For(H, [&](int64_t row) {
    const auto y = static_cast<int32_t>(row);
    for (int32_t x = 0; x < W; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      // Over a background, unpainted pixels let it show through untouched. Without one, the solid
      // ones get their smoothed colour with grain below.
      if (hasBackground && !regions.Painted[i]) continue;
      uint32_t w = out[i];
      if (regions.Solid[i] && !regions.Painted[i]) {
        const uint32_t c = regions.Smoothed[i];
        w = AddGrain(c >> 24, Red(c), Green(c), Blue(c), GrainAt(y, x));
      }
      const auto alpha = static_cast<int32_t>(w >> 24);
      int32_t r = Red(w), g = Green(w), b = Blue(w);
      if (offset != 0 && alpha >= 10) {
        r = ClampTo(r + offset, alpha), g = ClampTo(g + offset, alpha), b = ClampTo(b + offset, alpha);
      }
      if (hasEdges && x > 0 && x < W - 1 && y > 0 && y < H - 1 && edges[i] > 7) {
        int32_t strong = 0;
        for (int32_t dy = -1; dy <= 1; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) {
            if ((dx != 0 || dy != 0) && edges[static_cast<size_t>(static_cast<int64_t>(i) + dy * W + dx)] > 7) ++strong;
          }
        }
        // At least three of the eight neighbours must be edges too, so isolated specks are not
        // darkened.
        if (strong > 2) {
          const int32_t d = edges[i];
          r = std::max(0, r - d), g = std::max(0, g - d), b = std::max(0, b - d);
        }
      }
      if (saturation != 50 && alpha >= 10) {
        const double L = F(r * 0.299 + g * 0.587 + b * 0.114);
        auto s = [&](int32_t v) { return ClampTo(RoundToInt32(L + (v - L) * static_cast<double>(factor)), alpha); };
        r = s(r), g = s(g), b = s(b);
      }
      Store(out, i, static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(r) << 16 |
                        static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b));
    }
  });
  context.ReportProgress(100);
  return canvas->Clone();
}

PixelBuffer Apply(const PixelBuffer& source, int32_t density, int32_t threshold, int32_t brightness,
                  int32_t edgeIntensity, int32_t saturation, EffectContext& context) {
  return Paint(source, density, threshold, brightness, edgeIntensity, saturation, context, nullptr);
}

namespace {
const EffectRegistration registration{301, &Apply};
}  // namespace

}  // namespace gr::WatercolorRegions
