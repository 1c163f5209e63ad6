#include "core/effects/painting/GouachePainting.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <thread>
#include <tuple>

#include "core/brushes/BrushKit.h"
#include "core/brushes/Finish.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/Parallelism.h"
#include "core/effects/drawing/Contours.h"
#include "core/effects/painting/WatercolorSpokes.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::GouachePainting {

namespace {

constexpr double kPi = 3.141592653589793;
// Patch boxes from this many pixels are scanned by rows in parallel.
constexpr int64_t kParallelBox = 16384;

int32_t Red(uint32_t p) { return static_cast<int32_t>((p >> 16) & 255u); }
int32_t Green(uint32_t p) { return static_cast<int32_t>((p >> 8) & 255u); }
int32_t Blue(uint32_t p) { return static_cast<int32_t>(p & 255u); }
bool Transparent(uint32_t p) { return (p >> 24) == 0; }
uint32_t Opaque(int64_t r, int64_t g, int64_t b) {
  return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}
bool NearWhite(uint32_t p) { return Red(p) > 240 && Green(p) > 240 && Blue(p) > 240; }
int32_t Distance(uint32_t a, uint32_t b) { return BrushKit::ColourDifference(a, b); }

// The angle of (dx, dy) in [0, 2 pi], within about 1e-5 of the exact one: a
// polynomial arctangent of the smaller over the larger side, turned into its
// octant. Far cheaper than the exact angle, it tells between which spokes a
// pixel lies wherever that angle is further from a spoke's direction than
// the two can differ.
double RoughAngle(double dx, double dy) {
  auto atan = [](double a) {
    const double s = a * a;
    return a * (0.9998660 + s * (-0.3302995 + s * (0.1801410 + s * (-0.0851330 + s * 0.0208351))));
  };
  const double ax = std::abs(dx), ay = std::abs(dy);
  double angle = ax >= ay ? atan(ay / ax) : kPi / 2 - atan(ax / ay);
  if (dx < 0) angle = kPi - angle;
  if (dy < 0) angle = 2 * kPi - angle;
  return angle;
}
// How near, in steps between spokes, the rough angle may come to a spoke's
// direction and still tell the spokes around it: eight times the largest
// difference from the exact step position found over every direction of
// pixels up to 800 away and every spoke count.
constexpr double kRoughMargin = 1e-3;

// What the rough angle of (dx, dy) tells about the spokes around it, for
// spokes spread over perRadian = spokes / 2 pi: a code k below kThreeSpokes
// for spokes k and k + 1, kThreeSpokes + n for spokes n - 1, n and n + 1
// (the angle lies too near spoke n's direction to tell on which side), and
// kUnknown where it cannot tell (near the direction at 0, and at the seed).
constexpr uint8_t kThreeSpokes = 64, kUnknown = 255;
uint8_t SectorCode(int64_t dx, int64_t dy, int32_t spokes, double perRadian) {
  if (dx == 0 && dy == 0) return kUnknown;
  const double t = RoughAngle(static_cast<double>(dx), static_cast<double>(dy)) * perRadian;
  const auto nearest = static_cast<int32_t>(t + 0.5);
  const double off = t - nearest;
  if (off > kRoughMargin || off < -kRoughMargin) {
    const int32_t k = off > 0 ? nearest : nearest - 1;
    return k >= spokes ? kUnknown : static_cast<uint8_t>(k);
  }
  if (nearest <= 0 || nearest >= spokes) return kUnknown;
  return static_cast<uint8_t>(kThreeSpokes + nearest);
}
// The codes of the offsets up to this far from a seed are kept in a table
// (a megabyte at most), made anew when the spoke count changes: every
// candidate of a level scans its box, and the codes depend on the offset
// and the spoke count alone.
constexpr int32_t kSectorReach = 512;

}  // namespace

Painter::Painter(const PixelBuffer& source, int32_t iterations, int32_t brushSize, int32_t precision,
                 int32_t strength, int32_t rawStrength, EffectContext& context)
    : Context(context),
      Options(context.Cancel),
      Random(context.NewRandom()),
      Source(source.Pixels.data()),
      Width(source.Width),
      Height(source.Height),
      Background(context.Background != nullptr) {
  StrokeWidth.assign(kMaxStrokes, 0);
  StrokeHeight.assign(kMaxStrokes, 0);
  StrokeStart.assign(kMaxStrokes, 0);
  StrokeCount.assign(kMaxStrokes, 0);
  PointX.assign(kMaxPoints, 0);
  PointY.assign(kMaxPoints, 0);

  const size_t n = source.Pixels.size();
  Canvas = std::make_shared<PixelBuffer>();
  if (std::optional<PixelBuffer> drawn = context.BackgroundAt(Width, Height)) {
    *Canvas = std::move(*drawn);
  } else {
    *Canvas = PixelBuffer(Width, Height);
    std::fill(Canvas->Pixels.begin(), Canvas->Pixels.end(), 0xFFFFFFFFu);
  }
  Flat = Canvas->Pixels;
  Painted.assign(n, 0);
  List.resize(n);
  RegionColours.resize(n);
  if (Background) {
    for (size_t p = 0; p < n; ++p) Painted[p] = Transparent(Source[p]) ? 0 : 1;
  }
  Maps();

  // A preview crop measures the whole picture.
  const bool crop = context.FullWidth > 0;
  const double fullWidth = crop ? context.FullWidth : Width;
  const double fullHeight = crop ? context.FullHeight : Height;
  const double diagonal = std::sqrt(fullWidth * fullWidth + fullHeight * fullHeight);
  Levels = iterations * 5 / 100 + 3;
  TopRadius = std::max(6, RoundToInt32(diagonal * 0.125 * (brushSize * 0.0264 + 0.28)));
  MinRadius = std::max(6, TopRadius >> (Levels - 1));
  const int32_t m = std::min(MinRadius, 12);
  MinArea = 2 * m * m;
  HoleLimit = 8 * m * m;
  EdgeLimit = 600 - 5 * precision;
  ColourDivisor = (400 - 4 * precision) / 100 + 3;
  EdgeDivisor = ((600 - 6 * precision) / 100 + 4) * EdgeLimit;
  BrushStrength = strength * 12 / 25;
  Streak = strength / 6 + 6;
  OpacityBase = static_cast<int32_t>(Clamp<int64_t>((36 * (int64_t{rawStrength} + 60)) / 25, 0, 240));
  SizeFactor = F(1.0 + 0.02 * std::max(0, brushSize - 50));
  if (BrushStrength > 0) LoadBrush();
}

// --- Grey and edge maps -------------------------------------------------------------

void BoxMean3(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, const WorkTeam& team) {
  team.ForRanges(height, [&](int64_t from, int64_t to) {
    std::vector<int32_t> columns(static_cast<size_t>(width));
    for (int64_t y = from; y < to; ++y) {
      const uint16_t* above = in + std::max<int64_t>(y - 1, 0) * width;
      const uint16_t* row = in + y * width;
      const uint16_t* below = in + std::min<int64_t>(y + 1, height - 1) * width;
      for (int32_t x = 0; x < width; ++x) columns[x] = above[x] + row[x] + below[x];
      uint16_t* target = out + y * width;
      for (int32_t x = 0; x < width; ++x) {
        const int32_t sum = columns[std::max(x - 1, 0)] + columns[x] + columns[std::min(x + 1, width - 1)];
        target[x] = static_cast<uint16_t>(sum / 9);
      }
    }
  });
}

void Painter::Maps() {
  const size_t n = static_cast<size_t>(Width) * Height;
  Grey.resize(n);
  std::vector<uint16_t> steps(n);
  Options.ForRanges(Height, [&](int64_t from, int64_t to) {
    for (int64_t y = from; y < to; ++y) {
      const size_t row = static_cast<size_t>(y) * Width;
      for (int32_t x = 0; x < Width; ++x) {
        const uint32_t p = Source[row + x];
        Grey[row + x] = static_cast<uint8_t>((77 * Red(p) + 151 * Green(p) + 28 * Blue(p)) >> 8);
        int32_t e = 0;
        if (x + 1 < Width) e += Distance(p, Source[row + x + 1]);
        if (y + 1 < Height) e += Distance(p, Source[row + Width + x]);
        steps[row + x] = static_cast<uint16_t>(e);
      }
    }
  });
  Edges.resize(n);
  BoxMean3(steps.data(), Edges.data(), Width, Height, Options);
}

// --- Levels ---------------------------------------------------------------------------

void Painter::Paint() {
  for (int32_t level = 0; level < Levels; ++level) {
    Context.ReportProgress(5 + level * 90 / Levels);
    Level(level);
  }
  if (!Background) FillHoles();
  if (BrushStrength > 0) Relief();
}

void Painter::Level(int32_t level) {
  const int32_t r = std::max(3, TopRadius >> level);
  const int32_t spokes = Clamp(r, 16, 64);
  AngleStep = F(2.0 * kPi / spokes);
  Spokes.assign(spokes, 0);
  SpokeCos.assign(spokes, 0.0f);
  SpokeSin.assign(spokes, 0.0f);
  SpokeScratch.assign(spokes, 0.0f);
  for (int32_t i = 0; i < spokes; ++i) {
    SpokeCos[i] = F(StableMath::Cos(static_cast<double>(AngleStep) * i));
    SpokeSin[i] = F(StableMath::Sin(static_cast<double>(AngleStep) * i));
  }

  const int64_t n = static_cast<int64_t>(Width) * Height;
  int64_t uncovered = 0;
  for (int64_t p = 0; p < n; ++p) {
    if (Painted[p] == 0 && !Transparent(Source[p])) List[uncovered++] = static_cast<int32_t>(p);
  }
  int64_t seeds = std::max(1, RoundToInt32(static_cast<double>(n) * 2.5 / (r * r)));
  seeds = seeds + seeds * uncovered / n;
  seeds = std::min<int64_t>(seeds, Clamp<int64_t>(n / 300, 1000, 40000));
  const int64_t budget = static_cast<int64_t>(r * r / 2) * seeds;
  const int32_t last = std::max(Levels - 1, 1);
  const int32_t repaint = (Levels - 1 - level) * 240 / last;
  const int32_t percentage = level * 10 / last + 90;

  std::vector<int64_t> keys;
  Candidates(seeds, repaint, r / 2, level, keys, uncovered);

  // A stroke's cost grows with the square of its radius (a wide one walks
  // and fills hundreds of thousands of pixels), so the checkpoints come by
  // the pixels the strokes reach, not by their number.
  constexpr int64_t kWorkPerCheckpoint = int64_t{1} << 20;
  const int64_t reach = int64_t{r} * r * 4 + 64;
  int64_t total = 0, work = kWorkPerCheckpoint;
  int64_t j = static_cast<int64_t>(keys.size()) - 1;
  Patch patch;
  // Walks the candidates on to the next patch that passes its tests; false
  // when the level's budget or candidates run out first.
  auto seek = [&] {
    for (; j >= 0; --j) {
      if (total >= budget) return false;
      if (work >= kWorkPerCheckpoint) {
        Context.Checkpoint();
        work = 0;
      }
      const auto p = static_cast<int32_t>(keys[j] & 0xFFFFFFFF);
      const int64_t painted = Stroke(p % Width, p / Width, r, percentage, patch);
      total += painted;
      work += reach + painted;
      if (painted > 0) {
        --j;
        return true;
      }
    }
    return false;
  };
  // A patch's brush layer only changes the canvas and the thickness, which
  // no test of a later patch reads, so its bands are rendered while the
  // candidates after it are tested, and this thread takes bands too once
  // the tests are done; the next patch is painted once all are. The tests
  // always run on this thread, as the draws do, and so does the growth of
  // the patch scan's rows: grown on the helpers, the large blocks were left
  // behind in several heaps. Should the helpers take every turn of the loop,
  // the tests come after it.
  const std::thread::id painter = std::this_thread::get_id();
  bool found = seek();
  while (found) {
    if (!PaintPatch(patch, r)) {
      found = seek();
      continue;
    }
    bool tested = false;
    std::atomic<int32_t> nextBand{0};
    WorkTeam().For(1 + Layer.Bands, [&](int64_t) {
      if (std::this_thread::get_id() == painter && !tested) {
        tested = true;
        found = seek();
        return;
      }
      const int32_t band = nextBand.fetch_add(1);
      if (band < Layer.Bands) RenderBand(band);
    });
    if (!tested) found = seek();
  }
}

// Keys order the candidates by score, then row, then column: the score sits
// above the pixel index, which orders by row and column on its own and stays
// below 2^31 for any picture the program opens.
void Painter::Candidates(int64_t seeds, int32_t repaint, int32_t reach, int32_t level, std::vector<int64_t>& keys,
                         int64_t uncovered) {
  const int64_t slots = 6 * seeds + (uncovered > 0 ? 2 * seeds : 0);
  keys.clear();
  keys.reserve(static_cast<size_t>(slots));
  for (int64_t j = 0; j < slots; ++j) {
    int32_t x, y;
    if (j < 6 * seeds) {
      x = Random.Next(Width);
      y = Random.Next(Height);
    } else {
      const int32_t p = List[Random.Next(static_cast<int32_t>(uncovered))];
      x = p % Width;
      y = p / Width;
    }
    const size_t p = static_cast<size_t>(y) * Width + x;
    if (Edges[p] > EdgeLimit || Transparent(Source[p])) continue;
    int64_t score = Distance(Source[p], Flat[p]);
    if (Painted[p] != 0) {
      if (repaint < 90 && score < 90) continue;
    } else {
      score += 8000;
    }
    if (level == 0) score += 3 * Grey[p];
    if (Painted[p] != 0 && repaint > 0) {
      auto covered = [&](int32_t cx, int32_t cy) {
        cx = Clamp(cx, 0, Width - 1);
        cy = Clamp(cy, 0, Height - 1);
        return Painted[static_cast<size_t>(cy) * Width + cx] != 0 ? 1 : 0;
      };
      const int32_t k = 1 + covered(x + reach, y) + covered(x - reach, y) + covered(x, y + reach) +
                        covered(x, y - reach);
      score = std::max<int64_t>(0, score - int64_t{repaint} * k);
    }
    if (!Background && NearWhite(Flat[p]) && !NearWhite(Source[p])) score += 3000;
    keys.push_back(score << 32 | static_cast<int64_t>(p));
  }
  std::sort(keys.begin(), keys.end());
}

// --- One patch ------------------------------------------------------------------------

Painter::Structure Painter::LocalStructure(int32_t x, int32_t y, int32_t r, uint32_t centre) const {
  const int32_t step = std::max(1, r / 8);
  double sxx = 0, syy = 0, sxy = 0;
  int32_t count = 0;
  const int32_t yEnd = std::min(Height - 2, y + r), xEnd = std::min(Width - 2, x + r);
  for (int32_t yy = std::max(1, y - r); yy <= yEnd; yy += step) {
    for (int32_t xx = std::max(1, x - r); xx <= xEnd; xx += step) {
      if (Distance(Source[static_cast<size_t>(yy) * Width + xx], centre) > 180) continue;
      const int32_t gx = GreyAt(xx + 1, yy) - GreyAt(xx - 1, yy);
      const int32_t gy = GreyAt(xx, yy + 1) - GreyAt(xx, yy - 1);
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
      ++count;
    }
  }
  Structure s;
  const double total = sxx + syy;
  if (count > 16 && total > 1) {
    const double mean = total / count;
    s.Flatness = F(1.0 - Clamp((mean - 60) / 340, 0.0, 1.0));
    const double v = Clamp((mean - 200) / 500, 0.0, 1.0);
    s.Anisotropy = F(v * (std::sqrt(sxy * 4 * sxy + (sxx - syy) * (sxx - syy)) / total));
    const float theta = F(StableMath::Atan2(2 * sxy, sxx - syy) * 0.5 + kPi / 2);
    s.Cos = F(StableMath::Cos(theta));
    s.Sin = F(StableMath::Sin(theta));
  }
  return s;
}

void Painter::WalkSpokes(int32_t x, int32_t y, int32_t r, uint32_t centre, const Structure& s) {
  const double a = s.Anisotropy;
  const float hi = F(a * 0.9 + 1), lo = F(1 - a * 0.45);
  const double cx = x + 0.5, cy = y + 0.5;
  for (size_t i = 0; i < Spokes.size(); ++i) {
    const float dot = F(static_cast<double>(SpokeCos[i]) * s.Cos + static_cast<double>(SpokeSin[i]) * s.Sin);
    const float scale = F((static_cast<double>(hi) - lo) * dot * dot + lo);
    const int32_t tolerance = RoundToInt32((1 - (0.6 - dot * 0.45 * dot) * a) * 180);
    const float weight = F((0.5 - static_cast<double>(dot) * dot) * a + 1);
    const int32_t length = RoundToInt32((Random.Next(r / 4 + 1) + r) * static_cast<double>(scale));
    int32_t budget = length;
    Spokes[i] = 2;
    for (int32_t j = 1; j <= length; ++j) {
      const int32_t px = RoundToInt32(static_cast<double>(SpokeCos[i]) * j + cx);
      const int32_t py = RoundToInt32(static_cast<double>(SpokeSin[i]) * j + cy);
      if (px < 0 || py < 0 || px >= Width || py >= Height) break;
      const size_t p = static_cast<size_t>(py) * Width + px;
      const int32_t d = Distance(Source[p], centre);
      const int32_t e = Edges[p];
      if (d > tolerance) {
        budget -= d / ColourDivisor;
      } else if (e > EdgeLimit / 4) {
        const int32_t term = r * (e * e / EdgeLimit);
        budget -= RoundToInt32(term * static_cast<double>(scale) * weight) / EdgeDivisor;
      }
      budget -= 1;
      if (budget <= 0) break;
      Spokes[i] = j;
    }
  }
}

void Painter::VarySpokes(float flatness) {
  const auto count = static_cast<int32_t>(Spokes.size());
  for (int32_t i = 0; i < count;) {
    const int32_t run = Random.Next(4) + 2;
    float factor = F(Random.NextDouble() * 0.44 + 0.68);
    if (Random.Next(7) == 0) factor = F(factor + 0.5);
    factor = F((factor - 1.0) * (1.0 - flatness * 0.65) + 1.0);
    for (int32_t k = i; k < std::min(i + run, count); ++k) {
      Spokes[k] = std::max(2, RoundToInt32(Spokes[k] * static_cast<double>(factor)));
    }
    i += run;
  }
  WatercolorSpokes::SmoothCircular(Spokes, SpokeScratch, F(flatness * 0.9 + 0.55));
}

void Painter::GrowSectors(int32_t reach) {
  const auto spokes = static_cast<int32_t>(Spokes.size());
  if (spokes == SectorSpokes && reach <= SectorReach) return;
  if (spokes != SectorSpokes) SectorReach = 0;
  reach = std::min(kSectorReach, std::max({reach, 2 * SectorReach, 64}));
  const int32_t side = 2 * reach + 1;
  Sectors.resize(static_cast<size_t>(side) * side);
  const double perRadian = spokes / (2 * kPi);
  Options.ForRanges(side, [&](int64_t from, int64_t to) {
    for (int64_t row = from; row < to; ++row) {
      uint8_t* codes = Sectors.data() + row * side;
      for (int32_t column = 0; column < side; ++column) {
        codes[column] = SectorCode(column - reach, row - reach, spokes, perRadian);
      }
    }
  });
  SectorReach = reach;
  SectorSpokes = spokes;
}

int64_t Painter::Region(int32_t x, int32_t y, int32_t maxLen, int32_t minLen, int64_t& covered, int64_t sums[3]) {
  const int32_t x0 = std::max(0, x - maxLen), x1 = std::min(Width - 1, x + maxLen);
  const int32_t y0 = std::max(0, y - maxLen), y1 = std::min(Height - 1, y + maxLen);
  const int32_t boxWidth = x1 - x0 + 1, rows = y1 - y0 + 1;
  const int64_t box = static_cast<int64_t>(boxWidth) * rows;
  if (RowPixels.size() < static_cast<size_t>(box)) {
    RowPixels.resize(static_cast<size_t>(box));
    RowColours.resize(static_cast<size_t>(box));
  }
  if (RowCount.size() < static_cast<size_t>(rows)) {
    RowCount.resize(static_cast<size_t>(rows));
    RowPainted.resize(static_cast<size_t>(rows));
  }
  const auto spokes = static_cast<int32_t>(Spokes.size());
  const int64_t outer = int64_t{maxLen} * maxLen, inner = int64_t{minLen} * minLen;
  // The shortest and longest spoke around the angle of (dx, dy), from a
  // rough angle; false where that angle lies too near a spoke's direction
  // at 0 to tell. Between two spokes the length is interpolated, so it lies
  // between theirs; near a spoke's direction the spokes on both sides count.
  const double perRadian = spokes / (2 * kPi);
  std::array<int32_t, 2 * kThreeSpokes> shortestOf{}, longestOf{};
  for (int32_t k = 0; k < spokes; ++k) {
    std::tie(shortestOf[k], longestOf[k]) = std::minmax(Spokes[k], Spokes[(k + 1) % spokes]);
    if (k > 0) {
      std::tie(shortestOf[kThreeSpokes + k], longestOf[kThreeSpokes + k]) =
          std::minmax({Spokes[k - 1], Spokes[k], Spokes[(k + 1) % spokes]});
    }
  }
  const int32_t reach = std::max({x - x0, x1 - x, y - y0, y1 - y});
  const uint8_t* centre = nullptr;
  int32_t side = 0;
  if (reach <= kSectorReach) {
    GrowSectors(reach);
    side = 2 * SectorReach + 1;
    centre = Sectors.data() + static_cast<size_t>(SectorReach) * side + SectorReach;
  }
  auto around = [&](int64_t dx, int64_t dy, const uint8_t* codes, int32_t& shortest, int32_t& longest) {
    const uint8_t code = codes != nullptr ? codes[dx] : SectorCode(dx, dy, spokes, perRadian);
    if (code == kUnknown) return false;
    shortest = shortestOf[code];
    longest = longestOf[code];
    return true;
  };
  auto scanRow = [&](int64_t row) {
    const int32_t py = y0 + static_cast<int32_t>(row);
    const int64_t dy = py - y;
    int32_t* pixels = RowPixels.data() + row * boxWidth;
    uint32_t* colours = RowColours.data() + row * boxWidth;
    const uint8_t* codes = centre != nullptr ? centre + dy * side : nullptr;
    int32_t count = 0, painted = 0;
    for (int32_t px = x0; px <= x1; ++px) {
      const size_t p = static_cast<size_t>(py) * Width + px;
      const uint32_t colour = Source[p];
      if (Transparent(colour)) continue;
      const int64_t dx = px - x;
      const int64_t d2 = dx * dx + dy * dy;
      if (d2 > outer) continue;
      if (d2 > inner) {
        // The spoke length at the pixel's angle lies between the lengths of
        // the spokes around it, so the exact angle is needed only where the
        // pixel falls between those bounds, or where the rough angle cannot
        // tell which spokes are around it.
        int32_t shortest = 0, longest = 0;
        bool exact = true;
        if (around(dx, dy, codes, shortest, longest)) {
          const double low = shortest + 0.5, high = longest + 0.5;
          if (static_cast<double>(d2) > high * high) continue;
          exact = static_cast<double>(d2) > low * low;
        }
        if (exact) {
          float phi = FloatMath::Atan2(static_cast<float>(dy), static_cast<float>(dx));
          if (phi < 0) phi = F(phi + 2 * kPi);
          const float t = F(phi / static_cast<double>(AngleStep));
          int32_t k = ToInt32(t);
          if (k >= spokes) k = 0;
          const float reach = F((t - k) * static_cast<double>(Spokes[(k + 1) % spokes] - Spokes[k]) + Spokes[k]);
          const double limit = static_cast<double>(reach) + 0.5;
          if (static_cast<double>(d2) > limit * limit) continue;
        }
      }
      pixels[count] = static_cast<int32_t>(p);
      colours[count] = colour;
      ++count;
      painted += Painted[p] != 0;
    }
    RowCount[row] = count;
    RowPainted[row] = painted;
  };
  if (box >= kParallelBox) {
    ++Done.LargeBoxes;
    WorkTeam().For(rows, scanRow);
  } else {
    for (int32_t row = 0; row < rows; ++row) scanRow(row);
  }
  int64_t area = 0;
  for (int32_t row = 0; row < rows; ++row) {
    const int32_t* pixels = RowPixels.data() + static_cast<int64_t>(row) * boxWidth;
    const uint32_t* colours = RowColours.data() + static_cast<int64_t>(row) * boxWidth;
    for (int32_t i = 0; i < RowCount[row]; ++i) {
      List[area] = pixels[i];
      RegionColours[area] = colours[i];
      sums[0] += Red(colours[i]);
      sums[1] += Green(colours[i]);
      sums[2] += Blue(colours[i]);
      ++area;
    }
    covered += RowPainted[row];
  }
  return area;
}

int64_t Painter::Stroke(int32_t x, int32_t y, int32_t r, int32_t q, Patch& patch) {
  const size_t at = static_cast<size_t>(y) * Width + x;
  const uint32_t s = Source[at];
  if (Painted[at] != 0 && Distance(s, Flat[at]) < 90 && !(NearWhite(Flat[at]) && !NearWhite(s))) return 0;

  const Structure structure = LocalStructure(x, y, r, s);
  WalkSpokes(x, y, r, s, structure);
  VarySpokes(structure.Flatness);
  const auto [shortest, longest] = std::minmax_element(Spokes.begin(), Spokes.end());
  const int32_t maxLen = std::max(1, *longest), minLen = *shortest;
  int64_t covered = 0, sums[3] = {0, 0, 0};
  const int64_t area = Region(x, y, maxLen, minLen, covered, sums);

  const float f = structure.Flatness;
  const int64_t v = std::min(MinRadius, 24);
  if (area == 0 || 6 * area < v * v) return 0;
  if (area < MinArea + RoundToInt32(MinArea * static_cast<double>(f))) return 0;
  if (4 * v * v > area && int64_t{maxLen} * maxLen > 4 * area) return 0;

  const int32_t red = static_cast<int32_t>(sums[0] / area), green = static_cast<int32_t>(sums[1] / area),
                blue = static_cast<int32_t>(sums[2] / area);
  const float g = F(1 - f * 0.75);
  Tint tint;
  tint.Contrast = F((Random.NextDouble() * 0.2 - 0.08) * g + 1);
  tint.Brightness = F((Random.NextDouble() * 0.08 - 0.03) * g + 1);
  tint.Shift = F(g * (Random.NextDouble() * 0.12 - 0.06));
  tint.Mean = (red + green + blue) / 3;
  auto tone = [&](int32_t c) {
    return Clamp(RoundToInt32((tint.Mean + (c - tint.Mean) * static_cast<double>(tint.Contrast)) *
                              static_cast<double>(tint.Brightness)),
                 0, 255);
  };
  const double shift = tint.Shift;
  auto turn = [&](int32_t a, int32_t b, int32_t c) {
    return Clamp(RoundToInt32(shift >= 0 ? shift * (b - a) + a : a - shift * (c - a)), 0, 255);
  };
  const int32_t tr = tone(red), tg = tone(green), tb = tone(blue);
  const uint32_t colour = Opaque(turn(tr, tg, tb), turn(tg, tb, tr), turn(tb, tr, tg));

  if (2 * covered > area) {
    int64_t before = 0, after = 0;
    for (int64_t i = 0; i < area; ++i) {
      before += Distance(Flat[List[i]], RegionColours[i]);
      after += Distance(colour, RegionColours[i]);
    }
    if (q * before <= 100 * after && !(Background && after <= 18 * area)) return 0;
  }
  patch = {area, maxLen, colour};
  return area;
}

bool Painter::PaintPatch(const Patch& patch, int32_t r) {
  for (int64_t i = 0; i < patch.Area; ++i) {
    const auto p = static_cast<size_t>(List[i]);
    Flat[p] = patch.Colour;
    Put(p, patch.Colour);
    Painted[p] = 1;
  }
  ++Done.Patches;
  return BrushStrength > 0 && patch.MaxLen >= 8 && r >= 6 && Brush(patch.Area, patch.MaxLen, patch.Colour);
}

// --- Holes ----------------------------------------------------------------------------

void Painter::FillHoles() {
  const int64_t n = static_cast<int64_t>(Width) * Height;
  Small.assign(static_cast<size_t>(HoleLimit), 0);
  for (int64_t start = 0; start < n; ++start) {
    if (Painted[start] != 0 || Transparent(Source[start])) continue;
    int64_t count = 0, sums[3] = {0, 0, 0};
    List[count++] = static_cast<int32_t>(start);
    Painted[start] = 3;
    for (int64_t head = 0; head < count; ++head) {
      const int32_t p = List[head];
      const uint32_t c = Source[p];
      sums[0] += Red(c);
      sums[1] += Green(c);
      sums[2] += Blue(c);
      const int32_t x = p % Width, y = p / Width;
      auto visit = [&](int32_t q) {
        if (Painted[q] == 0 && !Transparent(Source[q])) {
          Painted[q] = 3;
          List[count++] = q;
        }
      };
      if (x > 0) visit(p - 1);
      if (x + 1 < Width) visit(p + 1);
      if (y > 0) visit(p - Width);
      if (y + 1 < Height) visit(p + Width);
    }
    ++Done.Holes;
    if (count <= HoleLimit && FillFromBorder(count)) {
      ++Done.BorderFills;
      continue;
    }
    const uint32_t mean = Opaque(sums[0] / count, sums[1] / count, sums[2] / count);
    for (int64_t i = 0; i < count; ++i) {
      const auto p = static_cast<size_t>(List[i]);
      Put(p, mean);
      Flat[p] = mean;
      Painted[p] = 1;
    }
  }
}

bool Painter::FillFromBorder(int64_t count) {
  // Gives q the mean canvas colour, flat colour and thickness of its
  // neighbours marked 1 (and 2 when asked); false when none counts.
  auto average = [&](int32_t q, bool filled) {
    const int32_t x = q % Width, y = q / Width;
    int64_t canvas[3] = {0, 0, 0}, flat[3] = {0, 0, 0}, thickness = 0, n = 0;
    auto take = [&](int32_t o) {
      if (Painted[o] != 1 && !(filled && Painted[o] == 2)) return;
      const uint32_t c = Canvas->Pixels[o], f = Flat[o];
      canvas[0] += Red(c), canvas[1] += Green(c), canvas[2] += Blue(c);
      flat[0] += Red(f), flat[1] += Green(f), flat[2] += Blue(f);
      if (!Thickness.empty()) thickness += Thickness[o];
      ++n;
    };
    if (x > 0) take(q - 1);
    if (x + 1 < Width) take(q + 1);
    if (y > 0) take(q - Width);
    if (y + 1 < Height) take(q + Width);
    if (n == 0) return false;
    Put(static_cast<size_t>(q), Opaque(canvas[0] / n, canvas[1] / n, canvas[2] / n));
    Flat[q] = Opaque(flat[0] / n, flat[1] / n, flat[2] / n);
    if (!Thickness.empty()) Thickness[q] = static_cast<uint16_t>(thickness / n);
    Painted[q] = 2;
    return true;
  };
  int64_t queued = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (average(List[i], false)) Small[queued++] = List[i];
  }
  for (int64_t head = 0; head < queued; ++head) {
    const int32_t p = Small[head];
    const int32_t x = p % Width, y = p / Width;
    auto spread = [&](int32_t q) {
      if (Painted[q] == 3 && average(q, true)) Small[queued++] = q;
    };
    if (x > 0) spread(p - 1);
    if (x + 1 < Width) spread(p + 1);
    if (y > 0) spread(p - Width);
    if (y + 1 < Height) spread(p + Width);
  }
  if (count > 0 && queued == count) {
    for (int64_t i = 0; i < count; ++i) Painted[List[i]] = 1;
    return true;
  }
  if (queued > 0) {
    for (int64_t i = 0; i < count; ++i) {
      Painted[List[i]] = 3;
      if (!Thickness.empty()) Thickness[List[i]] = 0;
    }
  }
  return false;
}

// --- Entry ----------------------------------------------------------------------------

PixelBuffer Apply(const PixelBuffer& source, int32_t iterations, int32_t brushSize, int32_t precision,
                  int32_t strength, int32_t contours, EffectContext& context) {
  if (source.Width < 4 || source.Height < 4) return source.Clone();
  const int32_t rawStrength = strength;
  iterations = Clamp(iterations, 0, 100);
  brushSize = Clamp(brushSize, 0, 100);
  precision = Clamp(precision, 0, 100);
  strength = Clamp(strength, 0, 100);

  std::shared_ptr<PixelBuffer> canvas;
  {
    Painter painter(source, iterations, brushSize, precision, strength, rawStrength, context);
    canvas = painter.Canvas;
    context.SetLiveView(canvas);
    painter.Paint();
  }
  // The live view keeps showing the painting; the finishing works on a copy.
  PixelBuffer result = canvas->Clone();
  const WorkTeam team(context.Cancel);
  const int32_t w = result.Width;
  if (contours > 0) {
    const std::vector<uint8_t> lines = Contours::Detect(source, std::min(contours, 100), 20, context);
    team.ForRanges(result.Height, [&](int64_t from, int64_t to) {
      for (size_t p = static_cast<size_t>(from) * w; p < static_cast<size_t>(to) * w; ++p) {
        const uint32_t v = lines[p];
        if (v == 0) continue;
        uint32_t out = result.Pixels[p] & 0xFF000000u;
        for (int shift : {16, 8, 0}) {
          const uint32_t c = (result.Pixels[p] >> shift) & 255u;
          out |= (c * (255 - v) + 18 * v) / 255 << shift;
        }
        result.Pixels[p] = out;
      }
    });
  }
  Finish::Pass(result, 12, 0, 0, 40, 100, context.Cancel);
  const bool translucent =
      std::any_of(source.Pixels.begin(), source.Pixels.end(), [](uint32_t p) { return p < 0xFF000000u; });
  if (translucent) {
    // The patches carry the source's premultiplied colours: only its alpha
    // goes back on.
    team.ForRanges(result.Height, [&](int64_t from, int64_t to) {
      for (size_t p = static_cast<size_t>(from) * w; p < static_cast<size_t>(to) * w; ++p)
        result.Pixels[p] = Finish::TakeAlpha(result.Pixels[p], source.Pixels[p] >> 24);
    });
  }
  context.ReportProgress(100);
  return result;
}

namespace {
const EffectRegistration registration{308, &Apply};
}  // namespace

}  // namespace gr::GouachePainting
