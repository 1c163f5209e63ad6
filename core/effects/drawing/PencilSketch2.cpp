#include "core/effects/drawing/PencilSketch2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/DrawingLoops.h"
#include "core/effects/drawing/PencilCells.h"
#include "core/image/Canvas.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::PencilSketch2 {

Settings Settings::From(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int64_t pixels,
                        bool wholePicture) {
  Settings s;
  s.MaxLength = p2 + 5;
  s.MinLength = std::min(p1, s.MaxLength);
  s.Quality = RoundToInt32(p5 * 2.5);
  s.Strokes = 20 * int64_t{p3} + 100;
  if (wholePicture) s.Strokes = int64_t{RoundToInt32(pixels / 40000.0 * s.Strokes)} + 1;
  s.Colours = p4 >= 1;
  s.ColourAlpha = static_cast<uint8_t>(RoundToInt32(p4 / 100.0 * 255));
  return s;
}

int32_t Tries(int64_t percent, int32_t quality) {
  int64_t all = quality < 128 ? (110 - percent) / ((128 - quality) / 25 + 1)
                              : ((quality - 127) / 15 + 1) * (110 - percent);
  return static_cast<int32_t>(percent < 5 ? all / 4 : all);
}

int64_t Searches(int64_t stroke, int64_t strokes) {
  int64_t percent = stroke * 100 / strokes;
  return percent > 5 ? stroke * 4 / strokes : 25;
}

int32_t Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width, std::vector<int32_t>& table) {
  int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  if (dx > 2000 || dy > 2000) return 0;
  int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int32_t err = dx - dy, x = x0, y = y0, count = 0;
  for (;;) {
    table[count++] = x + width * y;
    if (x == x1 && y == y1) return count;
    int32_t e = err;
    if (-dy < 2 * err) {
      x += sx;
      e = err - dy;
    }
    if (2 * err < dx) {
      y += sy;
      err = e + dx;
    } else {
      err = e;
    }
  }
}

namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kFlatAngle = 2.6415927f;  // pi - 0.5
constexpr int32_t kLongestLine = 2001;

uint32_t Alpha(uint32_t pixel) { return pixel >> 24; }

// What a stroke search reads at a pixel, side by side so that a random
// pixel costs one cache miss rather than one in each of several planes.
struct Cell {
  Cell() {}  // filled by MakeCells: no zeroing of a large plane first
  Cell(float angle, uint8_t grey, uint8_t drawing, uint8_t kind, uint8_t reach)
      : Angle(angle), Grey(grey), Drawing(drawing), Kind(kind), Reach(reach) {}
  // The stroke direction; where the magnitude is 0 it is pi - 0.5, whose
  // half cosine and sine come from that angle in double precision.
  float Angle;
  uint8_t Grey;     // the target; nearly transparent pixels count as paper
  uint8_t Drawing;  // the pencil drawing, white at the start
  uint8_t Kind;     // kVisible and kFlat
  uint8_t Reach;    // min(magnitude / 2500, 40): how much longer a stroke may grow
};
constexpr uint8_t kVisible = 1;  // alpha at least 10
constexpr uint8_t kFlat = 2;     // magnitude 0
constexpr uint8_t kRandomDirection = 4;  // magnitude 3000 or less: a direction is drawn
using Cells = PencilCells::Plane<Cell>;

uint8_t GreyOf(uint32_t p) {
  return Alpha(p) <= 10 ? 255 : static_cast<uint8_t>((3 * ((p >> 16) & 0xFF) + 6 * ((p >> 8) & 0xFF) + (p & 0xFF)) / 10);
}

// The Scharr gradients of the grey target at an interior pixel: left column
// minus right column, top row minus bottom row.
struct Gradient {
  int32_t X, Y;
  int32_t Magnitude() const { return std::abs(X) + std::abs(Y); }
  // The direction along the edge.
  float Along() const {
    return F(static_cast<double>(FloatMath::Atan2(static_cast<float>(Y), static_cast<float>(X))) + 1.5707);
  }
};

Gradient Scharr(int32_t ul, int32_t u, int32_t ur, int32_t l, int32_t r, int32_t dl, int32_t d, int32_t dr) {
  return {47 * ul + 162 * l + 47 * dl - 47 * ur - 162 * r - 47 * dr, 47 * ul + 162 * u + 47 * ur - 47 * dl - 162 * d - 47 * dr};
}

Gradient GradientAt(const Cells& cells, size_t i, size_t w) {
  return Scharr(cells[i - w - 1].Grey, cells[i - w].Grey, cells[i - w + 1].Grey, cells[i - 1].Grey, cells[i + 1].Grey,
                cells[i + w - 1].Grey, cells[i + w].Grey, cells[i + w + 1].Grey);
}

// The grey target of the source rows above, at and below an interior row,
// for its gradients.
class GreyRows {
 public:
  GreyRows(const PixelBuffer& source, int32_t y) : W(static_cast<size_t>(source.Width)), Grey(3 * W) {
    for (size_t k = 0; k < 3 * W; ++k) Grey[k] = GreyOf(source.Pixels[(static_cast<size_t>(y) - 1) * W + k]);
  }
  Gradient At(int32_t x) const {
    const uint8_t *up = &Grey[static_cast<size_t>(x)], *mid = up + W, *down = mid + W;
    return Scharr(up[-1], up[0], up[1], mid[-1], mid[1], down[-1], down[0], down[1]);
  }

 private:
  const size_t W;
  std::vector<uint8_t> Grey;
};

// Half the cosine and sine of a pixel's direction. Computed when a stroke
// needs them rather than kept in two planes of doubles: that would double
// the memory of a run for values read once per candidate. Most pixels hold
// one of the three directions of flat places, whose values are kept.
class HalfSteps {
 public:
  HalfSteps()
      : FlatCos(StableMath::Cos(2.641592653589793) * 0.5), FlatSin(StableMath::Sin(2.641592653589793) * 0.5),
        NearCos{StableMath::Cos(kNearPi[0]) * 0.5, StableMath::Cos(kNearPi[1]) * 0.5},
        NearSin{StableMath::Sin(kNearPi[0]) * 0.5, StableMath::Sin(kNearPi[1]) * 0.5} {}
  void Of(const Cell& cell, double& cos, double& sin) const {
    if (cell.Kind & kFlat) {
      cos = FlatCos, sin = FlatSin;
    } else if (cell.Angle == kNearPi[0] || cell.Angle == kNearPi[1]) {
      int k = cell.Angle == kNearPi[1];
      cos = NearCos[k], sin = NearSin[k];
    } else {
      cos = StableMath::Cos(cell.Angle) * 0.5, sin = StableMath::Sin(cell.Angle) * 0.5;
    }
  }

 private:
  // The random directions of flat places: pi - 0.5 and pi - 0.4 as floats.
  static constexpr float kNearPi[2] = {static_cast<float>(-0.5 + kPi), static_cast<float>(-0.4 + kPi)};
  const double FlatCos, FlatSin;
  const double NearCos[2], NearSin[2];
};

// Whether the picture has any translucent pixel; only then do the nearly
// transparent pixels come out transparent.
bool HasTransparency(const PixelBuffer& source) {
  return std::any_of(source.Pixels.begin(), source.Pixels.end(), [](uint32_t p) { return Alpha(p) < 250; });
}

// Writes a finished row of cells past the caches. The stroke search that
// follows reads the plane at random from one thread; lines left dirty in the
// workers' caches would make many of its reads fetch them from there, which
// made the search slower with workers than without.
void StoreRow(Cell* to, const Cell* from, size_t count) {
  static_assert(sizeof(Cell) == 8);
#if defined(__SSE2__) && defined(__x86_64__)
  for (size_t i = 0; i < count; ++i) {
    long long bits;
    std::memcpy(&bits, &from[i], sizeof bits);
    _mm_stream_si64(reinterpret_cast<long long*>(to + i), bits);
  }
  _mm_sfence();
#else
  std::copy(from, from + count, to);
#endif
}

// Whether an interior pixel's gradient is too weak to give the stroke its
// direction, so that a random one is drawn.
bool DrawsDirection(int32_t magnitude) { return magnitude <= 3000; }

// The cells of the picture: the grey target, a white drawing, and the
// stroke directions from the Scharr gradients of the grey picture; strokes
// run along the edges, and in flat places in a random direction near pi.
// The random directions take their draws in row order: the rows are counted
// first, so that each row starts its draws where the rows above leave the
// generator and the rows can be made on the workers.
std::shared_ptr<Cells> MakeCells(const PixelBuffer& source, DelphiRandom& random, const EffectContext& context) {
  const int32_t w = source.Width, h = source.Height;
  auto cells = std::make_shared<Cells>(source.Pixels.size());
  std::vector<uint64_t> drawsBefore(static_cast<size_t>(h) + 1, 0);
  DrawingLoops::ForRows(context.Cancel, h - 2, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row) + 1;
    const GreyRows grey(source, y);
    uint64_t draws = 0;
    for (int32_t x = 1; x < w - 1; ++x) draws += DrawsDirection(grey.At(x).Magnitude());
    drawsBefore[static_cast<size_t>(y) + 1] = draws;
  });
  for (size_t y = 1; y <= static_cast<size_t>(h); ++y) drawsBefore[y] += drawsBefore[y - 1];

  const int32_t seed = random.Seed;
  DrawingLoops::ForRows(context.Cancel, h, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    const size_t first = static_cast<size_t>(y) * w;
    std::vector<Cell> line(static_cast<size_t>(w));
    for (int32_t x = 0; x < w; ++x) {
      uint32_t p = source.Pixels[first + x];
      line[x] = Cell(kFlatAngle, GreyOf(p), 255, static_cast<uint8_t>((Alpha(p) >= 10 ? kVisible : 0) | kFlat), 0);
    }
    if (y > 0 && y < h - 1) {
      const GreyRows grey(source, y);
      DelphiRandom rowRandom(seed);
      rowRandom.Skip(drawsBefore[static_cast<size_t>(y)]);
      for (int32_t x = 1; x < w - 1; ++x) {
        const Gradient gradient = grey.At(x);
        int32_t magnitude = gradient.Magnitude();
        Cell& cell = line[x];
        uint8_t kind = cell.Kind & kVisible;
        if (!DrawsDirection(magnitude)) {
          float angle = gradient.Along();
          if (angle < 0) angle = F(angle + 2 * kPi);
          if (angle > kPi) angle = F(angle - kPi);
          cell.Angle = angle;
        } else {
          kind |= kRandomDirection;
          float angle = F((rowRandom.Next(100) > 50 ? -0.5 : -0.4) + kPi);
          if (magnitude != 0) cell.Angle = angle;
        }
        if (magnitude == 0) kind |= kFlat;
        cell.Kind = kind;
        cell.Reach = static_cast<uint8_t>(std::min(magnitude / 2500, 40));
      }
    }
    StoreRow(&(*cells)[first], line.data(), line.size());
  });
  random.Skip(drawsBefore[static_cast<size_t>(h)]);
  return cells;
}

// The generator of the stroke searches. Each draw also fetches the pixel
// that a pick would land on a few draws later, so that the pick seldom
// waits for memory: the picks take draws in the generator's own order, only
// where a pick starts depends on the pixels.
class Draws {
 public:
  Draws(DelphiRandom& random, const Cells& cells, int32_t width, int32_t height)
      : Random(random), C(cells), Width(width), Height(height) {}
  int32_t Next(int32_t n) {
    Ahead = Ahead * 134775813u + 1u;
    uint32_t after = Ahead * 134775813u + 1u;
    uint32_t x = static_cast<uint32_t>((uint64_t{Ahead} * static_cast<uint32_t>(Width - 2)) >> 32) + 1;
    uint32_t y = static_cast<uint32_t>((uint64_t{after} * static_cast<uint32_t>(Height - 2)) >> 32) + 1;
    __builtin_prefetch(&C[static_cast<size_t>(y) * Width + x]);
    return Random.Next(n);
  }
  int32_t Seed() const { return Random.Seed; }
  // Puts the generator back to an earlier state.
  void Rewind(int32_t seed) {
    Random.Seed = seed;
    Resume();
  }
  // Follows the generator again after draws taken elsewhere.
  void Resume() {
    Ahead = static_cast<uint32_t>(Random.Seed);
    for (int k = 0; k < kDistance; ++k) Ahead = Ahead * 134775813u + 1u;
  }

 private:
  static constexpr int kDistance = 12;
  DelphiRandom& Random;
  const Cells& C;
  const int32_t Width, Height;
  uint32_t Ahead = 0;
};

// The best candidate stroke of one search and where candidates are drawn.
class StrokeSearch {
 public:
  StrokeSearch(Cells& cells, int32_t width, int32_t height, const Settings& settings, DelphiRandom& random)
      : C(cells), Width(width), Height(height), S(settings), Random(random, cells, width, height),
        Candidate(kLongestLine), Best(kLongestLine) {
    Random.Resume();
  }

  // Scores up to tries + 1 candidates and lays the best one when it helps.
  // Candidates are picked a batch at a time, taking the draws in order, and
  // their pixels fetched while the next are picked; they are then scored
  // in order. A search that ends inside a batch gives back the draws of
  // the candidates it did not reach.
  void Run(int64_t percent, int32_t tries) {
    int64_t best = 0;
    int32_t bestCount = 0, bestTone = 0, sinceBest = 0;
    for (int32_t first = 0; first <= tries;) {
      const int32_t batch = std::min(kBatch, tries + 1 - first);
      for (int32_t b = 0; b < batch; ++b) Pick(percent, Batch[b]);
      for (int32_t b = 0; b < batch; ++b) {
        const Picked& pick = Batch[b];
        int32_t count = Draw(pick);
        if (count == 0) continue;
        int64_t score = Score(count, pick.Tone);
        if (score < best) {
          best = score;
          std::swap(Candidate, Best);
          bestCount = count;
          bestTone = pick.Tone;
          sinceBest = 0;
        }
        if (++sinceBest >= tries / 20 + 5) {
          if (best < 0) {
            Random.Rewind(pick.SeedAfter);
            Lay(bestCount, bestTone);
            return;
          }
          sinceBest = 0;
        }
      }
      first += batch;
    }
    if (best < 0) Lay(bestCount, bestTone);
  }

 private:
  static constexpr int32_t kBatch = 8;

  // A candidate's draws and what follows from its pixel alone.
  struct Picked {
    int32_t X, Y, C, Tone, Length;
    double HalfCos, HalfSin;
    int32_t SeedAfter;
  };

  int32_t Index(int32_t x, int32_t y) const { return y * Width + x; }

  // A pixel that still needs work (likelier as the run goes on) and the
  // stroke's length through it; fetches the pixels the stroke may cover.
  void Pick(int64_t percent, Picked& pick) {
    int32_t x, y, c;
    for (;;) {
      x = Random.Next(Width - 2) + 1;
      y = Random.Next(Height - 2) + 1;
      c = Index(x, y);
      const Cell& cell = C[static_cast<size_t>(c)];
      int32_t need = cell.Kind & kVisible ? std::abs(cell.Grey - cell.Drawing) : 0;
      if (!(Random.Next(static_cast<int32_t>(5 * percent)) > need && percent > 4)) break;
    }
    const Cell& cell = C[static_cast<size_t>(c)];
    pick.X = x, pick.Y = y, pick.C = c;
    pick.Tone = (cell.Grey + 2 * cell.Drawing) / 3;
    int32_t length = Random.Next(S.MaxLength / 2 + 100 - static_cast<int32_t>(percent)) / 3 + S.MinLength +
                     Random.Next(cell.Reach) + 3;
    pick.Length = std::min(length, S.MaxLength);
    pick.SeedAfter = Random.Seed();
    Half.Of(cell, pick.HalfCos, pick.HalfSin);
    // The far end, and the rows and runs of the longest line it may be.
    int32_t dx = RoundToInt32(pick.Length * pick.HalfCos), dy = RoundToInt32(pick.Length * pick.HalfSin);
    int32_t points = std::max({std::abs(dy) * 2, std::abs(dx) / 4, 1});
    double stepX = 2.0 * dx / points, stepY = 2.0 * dy / points, px = x - dx, py = y - dy;
    for (int32_t k = 0; k <= points; ++k, px += stepX, py += stepY) {
      int32_t cx = Clamp(static_cast<int32_t>(px), 0, Width - 1), cy = Clamp(static_cast<int32_t>(py), 0, Height - 1);
      __builtin_prefetch(&C[static_cast<size_t>(Index(cx, cy))]);
    }
  }

  // The candidate's line along its pixel's direction; returns the line's
  // pixel count. A stroke that would bend across a turn of the edge is
  // shortened.
  int32_t Draw(const Picked& pick) {
    const Cell& cell = C[static_cast<size_t>(pick.C)];
    int32_t length = pick.Length;
    int32_t ex = Clamp(pick.X + RoundToInt32(length * pick.HalfCos), 0, Width - 1);
    int32_t ey = Clamp(pick.Y + RoundToInt32(length * pick.HalfSin), 0, Height - 1);
    double turn = std::abs(static_cast<double>(cell.Angle) - static_cast<double>(C[Index(ex, ey)].Angle));
    if (turn > kPi) turn = 2 * kPi - turn;
    if (turn > 1.05) {
      length = length / 3;
      if (length < 2) length = 1;
    }
    int32_t dx = RoundToInt32(length * pick.HalfCos), dy = RoundToInt32(length * pick.HalfSin);
    return Line(Clamp(pick.X - dx, 0, Width - 1), Clamp(pick.Y - dy, 0, Height - 1), Clamp(pick.X + dx, 0, Width - 1),
                Clamp(pick.Y + dy, 0, Height - 1), Width, Candidate);
  }

  // How much closer the soft line would bring the drawing to the grey
  // photo (negative is better): full tone in the middle, fading outwards.
  int64_t Score(int32_t count, int32_t tone) const {
    int32_t mid = count / 2;
    int64_t sum = 0;
    for (int32_t j = 0; j < count; ++j) {
      const Cell& cell = C[static_cast<size_t>(Candidate[j])];
      if (!(cell.Kind & kVisible)) continue;
      int32_t fade = count > 1 ? std::min(255, std::abs(j - mid) * 384 / (count - 1)) : 0;
      int32_t drawn = cell.Drawing;
      int32_t v = ((255 - fade) * tone + fade * drawn) / 255;
      sum += std::abs(v - cell.Grey) - std::abs(drawn - cell.Grey);
    }
    return sum;
  }

  // The laid line keeps at least a quarter of the old value even in its middle.
  void Lay(int32_t count, int32_t tone) {
    int32_t mid = count / 2;
    for (int32_t j = 0; j < count; ++j) {
      Cell& cell = C[static_cast<size_t>(Best[j])];
      if (!(cell.Kind & kVisible)) continue;
      int32_t keep = count > 1 ? std::min(255, std::abs(j - mid) * 384 / (count - 1) + 64) : 64;
      int32_t value = (keep * cell.Drawing + (255 - keep) * tone) / 255;
      std::atomic_ref<uint8_t>(cell.Drawing).store(static_cast<uint8_t>(value), std::memory_order_relaxed);
    }
  }

  Cells& C;
  const int32_t Width, Height;
  const HalfSteps Half;
  const Settings& S;
  Draws Random;
  std::vector<int32_t> Candidate, Best;
  Picked Batch[kBatch];
};

void LayStrokes(StrokeSearch& search, const Settings& settings, const EffectContext& context) {
  const int64_t strokes = settings.Strokes;
  if (strokes < 1) return;  // a stroke count of 0 or below lays nothing
  int64_t lastPercent = -1;
  for (int64_t i = 0; i <= strokes; ++i) {
    context.Checkpoint();
    int64_t percent = i * 100 / strokes;
    int64_t searches = Searches(i, strokes);
    if (percent != lastPercent) {
      lastPercent = percent;
      context.ReportProgress(static_cast<int32_t>(percent));
    }
    int32_t tries = Tries(percent, settings.Quality);
    for (int64_t s = 0; s <= searches; ++s) search.Run(percent, tries);
  }
}

// Strong edges a little darker; transparent where the source is, when it has
// any transparency at all.
PixelBuffer Finish(const PixelBuffer& source, const Cells& cells, bool transparency) {
  const int32_t w = source.Width, h = source.Height;
  PixelBuffer result(w, h);
  WorkTeam().For(h, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    for (int32_t x = 0; x < w; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      bool visible = cells[i].Kind & kVisible;
      int32_t g = cells[i].Drawing;
      bool interior = x > 0 && y > 0 && x < w - 1 && y < h - 1;
      if (visible && g < 180 && interior) g = std::max(0, g - GradientAt(cells, i, w).Magnitude() / 1800);
      result.Pixels[i] = transparency && !visible ? 0u : 0xFF000000u | static_cast<uint32_t>(g) * 0x010101u;
    }
  });
  return result;
}

}  // namespace

PixelBuffer& Colourize(PixelBuffer& result, const PixelBuffer& source, uint8_t alpha) {
  Canvas canvas(result);
  Paint paint;
  paint.Blend = BlendMode::Color;
  paint.Colour = static_cast<uint32_t>(alpha) << 24;
  canvas.DrawImage(source, 0.0f, 0.0f, SamplingOptions::Mitchell(), &paint);
  canvas.Flush();
  return result;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  const int32_t width = source.Width, height = source.Height;
  if (width < 3 || height < 3) return source.Clone();
  DelphiRandom random = context.NewRandom();
  const Settings settings = Settings::From(p1, p2, p3, p4, p5, static_cast<int64_t>(source.Pixels.size()),
                                           context.FullWidth <= 0);

  const bool transparency = HasTransparency(source);
  const std::shared_ptr<Cells> cells = MakeCells(source, random, context);
  PencilCells::PublishDrawing(cells, width, height, context);

  StrokeSearch search(*cells, width, height, settings, random);
  LayStrokes(search, settings, context);
  PixelBuffer result = Finish(source, *cells, transparency);
  if (settings.Colours) Colourize(result, source, settings.ColourAlpha);
  return result;
}

static const EffectRegistration registration{101, &Apply};

}  // namespace gr::PencilSketch2
