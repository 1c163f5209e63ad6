#include "core/effects/drawing/PencilSketch3.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <emmintrin.h>
#include <memory>
#include <optional>
#include <utility>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/BlackWhiteInk.h"
#include "core/effects/drawing/DrawingLoops.h"
#include "core/effects/drawing/FastRound.h"
#include "core/effects/drawing/PencilCells.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::PencilSketch3 {

Settings Settings::From(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t width,
                        int32_t height) {
  Settings s;
  s.Iterations = RoundToInt32(p1 * 2.55);
  s.Length = RoundToInt32(p2 * 2.55);
  s.Blending = RoundToInt32(p3 * 2.55);
  s.Contrast = RoundToInt32(p4 * 2.55);
  s.Colour = RoundToInt32(p5 * 2.55);
  s.Walks = RoundToInt32((100.0 * s.Iterations + 1000) * std::min(35.0, width / 200.0) *
                         std::min(35.0, height / 200.0));
  s.ProgressEvery = std::max(1, s.Walks / 20);
  // A stroke length far outside the slider range (L of 319 to 326) would
  // make the divisor 0; the nearest working divisor stands in.
  int64_t divisor = (255 - int64_t{s.Length}) / 8 + 8;
  s.ToneDivisor = divisor == 0 ? 1 : static_cast<int32_t>(divisor);
  s.Tolerance = s.Blending / 3;
  s.Fade = s.Length / 1500.0 + 0.7;
  return s;
}

namespace {

constexpr uint32_t kSeeThrough = 0x09FFFFFFu;  // above it, alpha is at least 10
constexpr int32_t kStepBudget = 5000;
// A start search that fails this often in a row means the picture offers
// (almost) no dark enough pixel; the walks end instead of spinning on.
constexpr int64_t kStartTries = int64_t{1} << 20;

int32_t Channel(uint32_t pixel, int shift) { return static_cast<int32_t>((pixel >> shift) & 0xFF); }

// The source laid on white as 0x00RRGGBB; nearly transparent pixels are white.
// Runs body(i) for every pixel index of a width x height plane, rows
// spread over the workers.
template <typename Body>
void ForPixels(int32_t width, int32_t height, const Body& body) {
  WorkTeam().For(height, [&](int64_t y) {
    const size_t end = static_cast<size_t>(y + 1) * width;
    for (size_t i = static_cast<size_t>(y) * width; i < end; ++i) body(i);
  });
}

std::vector<uint32_t> WorkPicture(const PixelBuffer& source) {
  std::vector<uint32_t> work = ZeroedVector<uint32_t>(source.Pixels.size());
  ForPixels(source.Width, source.Height, [&](size_t i) {
    uint32_t p = source.Pixels[i];
    if (p <= kSeeThrough) {
      work[i] = 0x00FFFFFFu;
      return;
    }
    double alpha = (p >> 24) / 255.0;
    work[i] = static_cast<uint32_t>(OverWhite(Channel(p, 16), alpha)) << 16 |
              static_cast<uint32_t>(OverWhite(Channel(p, 8), alpha)) << 8 |
              static_cast<uint32_t>(OverWhite(Channel(p, 0), alpha));
  });
  return work;
}

// What the walks read and write at a pixel, side by side so that a step
// touches one cache line rather than one in each of several planes.
struct Cell {
  Cell() {}  // filled by MakeCells: no zeroing of a large plane first
  Cell(int16_t sum, uint8_t drawing, uint8_t light) : Sum(sum), Drawing(drawing), Light(light) {}
  int16_t Sum;      // R + G + B of the work pixel, 0 ... 765
  uint8_t Drawing;  // the pencil drawing, white at the start
  uint8_t Light;    // the red channel lightened by a tenth, for strokes far too dark
};
using Cells = PencilCells::Plane<Cell>;

std::shared_ptr<Cells> MakeCells(const std::vector<uint32_t>& work, int32_t width, int32_t height) {
  auto cells = std::make_shared<Cells>(work.size());
  ForPixels(width, height, [&](size_t i) {
    int32_t red = Channel(work[i], 16);
    (*cells)[i] = Cell(static_cast<int16_t>(red + Channel(work[i], 8) + Channel(work[i], 0)), 255,
                       static_cast<uint8_t>(std::min(255, RoundToInt32(red * 1.1))));
  });
  return cells;
}

// The sixteen turns a step may take, from -1.2 in steps of 1.2 / 7.
struct Directions {
  std::array<double, 16> Angle, Cos, Sin;
  Directions() {
    double theta = -1.2;
    for (int k = 0; k < 16; ++k) {
      if (k > 0) theta = theta + 0.17142857142857143;
      Angle[k] = theta;
      Cos[k] = StableMath::Cos(theta);
      Sin[k] = StableMath::Sin(theta);
    }
  }
};

// Whether any pixel can start a walk: a draw of 0 ... 254 must exceed the
// pixel's sum / 3, and starts are always clamped into the interior.
bool AnyStart(const Cells& cells, int32_t width, int32_t height) {
  for (int32_t y = 1; y < height - 1; ++y) {
    for (int32_t x = 1; x < width - 1; ++x) {
      if (cells[static_cast<size_t>(y) * width + x].Sum / 3 < 254) return true;
    }
  }
  return false;
}

struct Walk {
  int32_t X = 0, Y = 0;          // the pixel being darkened
  double RealX = 0, RealY = 0;   // where the walk really is
  double Heading = 0, CosHeading = 0, SinHeading = 0;
  double Strength = 0;
  bool Flat = false;             // started where the picture has no edge
  bool Outside = false;          // stepped onto the outermost ring
};

class Walker {
 public:
  Walker(const std::vector<uint32_t>& work, Cells& cells, int32_t width, int32_t height, const Settings& settings,
         DelphiRandom& random)
      : Work(work), C(cells), Width(width), Height(height), S(settings), Random(random) {
    // (3 v - sum) / D for every value the drawing and the sums can give.
    for (int32_t d = -765; d <= 765; ++d) Quotients[d + 765] = static_cast<int16_t>(d / S.ToneDivisor);
  }

  // Picks a start, darker pixels being likelier; false when none is found.
  bool Start(Walk& walk) {
    for (int64_t tries = 0; tries < kStartTries; ++tries) {
      int32_t rx = Random.Next(Width);
      int32_t ry = Random.Next(Height);
      int32_t x = Clamp(rx, 1, Width - 2), y = Clamp(ry, 1, Height - 2);
      int32_t t = Random.Next(255);
      PrefetchTry(Random);
      if (t > C[Index(x, y)].Sum / 3) {
        walk.X = x;
        walk.Y = y;
        walk.RealX = rx;
        walk.RealY = ry;
        walk.Outside = x != rx || y != ry;
        return true;
      }
    }
    return false;
  }

  // Along the edge where there is one, else one of four fixed slants.
  void Aim(Walk& walk) {
    int64_t index = Index(walk.X, walk.Y);
    PrefetchNextStart(walk);
    int32_t gy = Gradient(Work, index, Width, 1);
    int32_t gx = Gradient(Work, index, 1, Width);
    int64_t g = std::abs(int64_t{gx}) + std::abs(int64_t{gy});
    if (g > S.Blending + 1) {
      walk.Heading = static_cast<double>(FloatMath::Atan2(static_cast<float>(gy), static_cast<float>(gx))) + 1.5707;
    } else if (Random.Next(100) < 27) {
      walk.Heading = Random.Next(100) > 50 ? 0.6707 : 3.81229;
    } else {
      walk.Heading = Random.Next(100) > 50 ? -0.4 : 2.74159;
    }
    walk.CosHeading = StableMath::Cos(walk.Heading);
    walk.SinHeading = StableMath::Sin(walk.Heading);
    Random.Next(100);  // drawn and unused; later draws depend on it
    walk.Strength = static_cast<double>((768 - C[index].Sum) / 64);
    walk.Flat = g < S.Blending + 1;
  }

  // The walks' starts and aims wait on one picture read after another; the
  // draws are known ahead, so the pixels that come next are asked for early.
  // The pixel of the try that follows the draws as the generator now stands.
  void PrefetchTry(DelphiRandom ahead) const {
    const int32_t x = Clamp(ahead.Next(Width), 1, Width - 2);
    const int32_t y = Clamp(ahead.Next(Height), 1, Height - 2);
    __builtin_prefetch(&C[Index(x, y)]);
  }
  // The first try of the next walk, for each way the aim of this one may
  // go: an edge takes one draw, no clear edge three (flat or not); the
  // start pixel already gives the walk's strength and so its steps.
  void PrefetchNextStart(const Walk& walk) const {
    Walk probe;
    probe.Strength = static_cast<double>((768 - C[Index(walk.X, walk.Y)].Sum) / 64);
    const int32_t steps = Steps(probe);
    for (const auto& [draws, flat] : {std::pair{1, false}, std::pair{3, true}, std::pair{3, false}}) {
      DelphiRandom ahead = Random;
      ahead.Skip(static_cast<uint64_t>(draws + steps * (flat ? 2 : 1)));
      PrefetchTry(ahead);
    }
  }

  // How many steps a walk takes: its strength alone decides, wherever it
  // goes. Each step draws once, twice from a flat start.
  int32_t Steps(const Walk& walk) const {
    double strength = walk.Strength;
    for (int32_t step = 0; step < kStepBudget; ++step) {
      strength = strength * S.Fade;
      if (strength < 0.01) return step + 1;
    }
    return kStepBudget;
  }

  // Passes over the draws of a walk's steps.
  void SkipSteps(const Walk& walk) {
    Random.Skip(static_cast<uint64_t>(Steps(walk)) * (walk.Flat ? 2 : 1));
  }

  // The pixels walks darken, in order, each drawing its steps from its own
  // generator; their counts. A path depends on the picture and the draws
  // only, never on the drawing, so paths can be traced apart from the
  // marking. A walk that reaches the outermost ring has run off the
  // picture and leaves no more marks; were it held inside, as the steps'
  // clamps do, every walk heading out would pile its marks up along the
  // ring inside the border. Up to kTogether walks are traced side by side,
  // a step of each in turn: each step waits on its search, and the steps of
  // different walks do not depend on each other, so the processor works on
  // several at once.
  static constexpr int32_t kTogether = 4;
  void TraceTogether(const Walk* walks, const DelphiRandom* randoms, uint32_t* const* paths, int32_t* counts,
                     int32_t n) const {
    std::optional<Tracing> tracings[kTogether];
    for (int32_t k = 0; k < n; ++k) tracings[k].emplace(walks[k], Aims(Turns, walks[k]), randoms[k], paths[k]);
    for (int32_t running = n; running > 0;) {
      running = 0;
      for (int32_t k = 0; k < n; ++k) {
        if (!tracings[k]->Done) running += Advance(*tracings[k]) ? 1 : 0;
      }
    }
    for (int32_t k = 0; k < n; ++k) counts[k] = tracings[k]->Count;
  }


  // Darkens the pixels of a traced path in order that lie in [first, end).
  // A pixel's darkening reads and writes that pixel alone, so each pixel
  // ends the same however the pixels are split, as long as every pixel
  // meets its steps in the walks' order.
  void Mark(const uint32_t* path, int32_t count, uint32_t first, uint32_t end) {
    for (int32_t j = 0; j < count; ++j) {
      const uint32_t p = path[j];
      if (p - first >= end - first) continue;
      if (j + 32 < count && path[j + 32] - first < end - first) __builtin_prefetch(&C[path[j + 32]]);
      Darken(p);
    }
  }

 private:
  int64_t Index(int32_t x, int32_t y) const { return int64_t{y} * Width + x; }

  // What a walk's fixed heading makes of the sixteen turns: the offsets to
  // the pixels the search looks at, and the steps taken, each worked out
  // the first time it is needed.
  class Aims {
   public:
    Aims(const Directions& turns, const Walk& walk) : Turns(turns), Heading(walk.Heading) {
      for (int j = 0; j < 16; ++j) {
        Dx[j] = turns.Cos[j] * walk.CosHeading - turns.Sin[j] * walk.SinHeading;
        Dy[j] = turns.Cos[j] * walk.SinHeading + turns.Sin[j] * walk.CosHeading;
      }
    }
    // The step along the heading turned by turn k (none for -1).
    void Step(int32_t k, double& cos, double& sin) {
      const int slot = k + 1;
      if (!(Known >> slot & 1u)) {
        double turn = k >= 0 ? Turns.Angle[k] : 0.0;
        StepCos[slot] = StableMath::Cos(Heading + turn);
        StepSin[slot] = StableMath::Sin(Heading + turn);
        Known |= 1u << slot;
      }
      cos = StepCos[slot];
      sin = StepSin[slot];
    }
    alignas(16) double Dx[16];
    alignas(16) double Dy[16];

   private:
    const Directions& Turns;
    double Heading;
    double StepCos[17], StepSin[17];
    uint32_t Known = 0;
  };

  // A walk being traced.
  struct Tracing {
    Walk W;
    Aims A;
    DelphiRandom R;
    uint32_t* Path;
    int32_t Count = 0, Step = 0;
    bool Done = false;
  };

  // One step of a traced walk; false once the walk has ended.
  bool Advance(Tracing& t) const {
    Walk& walk = t.W;
    t.Path[t.Count++] = static_cast<uint32_t>(Index(walk.X, walk.Y));
    if (walk.Outside || ++t.Step == kStepBudget) return End(t);
    int32_t k = t.R.Next(100) >= 25 ? DarkestTurn(t.A, walk) : -1;
    double cos, sin;
    if (walk.Flat) {
      double turn = t.R.NextDouble() * 0.3 - 0.15;
      cos = StableMath::Cos(walk.Heading + turn);
      sin = StableMath::Sin(walk.Heading + turn);
    } else {
      t.A.Step(k, cos, sin);
    }
    walk.RealX = walk.RealX + cos;
    walk.RealY = walk.RealY + sin;
    walk.X = RoundSmall(walk.RealX);
    walk.Y = RoundSmall(walk.RealY);
    walk.Strength = walk.Strength * S.Fade;
    if (walk.Strength < 0.01) return End(t);
    if (walk.X <= 0 || walk.Y <= 0 || walk.X >= Width - 1 || walk.Y >= Height - 1) return End(t);
    return true;
  }
  static bool End(Tracing& t) {
    t.Done = true;
    return false;
  }


  void Darken(int64_t p) {
    Cell& cell = C[p];
    int32_t v = cell.Drawing;
    int32_t u = Quotients[3 * v - cell.Sum + 765];
    int32_t value = u <= -5 ? cell.Light : ((255 - std::max(u, 0)) * v) / 256;
    // Only a tone divisor from a stroke length far beyond the slider can
    // push the value below 0; it must not wrap round to white.
    value = std::max(value, 0);
    // The live view reads the drawing while the walks write it.
    std::atomic_ref<uint8_t>(cell.Drawing).store(static_cast<uint8_t>(value), std::memory_order_relaxed);
  }

  // The last of the sixteen turns whose pixel is at most Tolerance - 1
  // brighter than the darkest found so far; turns onto the outermost ring
  // count like any other (the walk then leaves), -1 when none lies on the
  // picture.
  int32_t DarkestTurn(const Aims& aims, const Walk& walk) const {
    // A turn off the picture gets a sum that never passes: the tolerance
    // is below 2^30 for every slider value.
    constexpr int64_t kNever = int64_t{1} << 40;
    // Rounded two at a time, as RoundSmall rounds (the positions are far
    // below 2^31): adding and taking away 1.5 x 2^52 rounds to nearest even.
    const __m128d shift = _mm_set1_pd(6755399441055744.0);
    const __m128d x = _mm_set1_pd(walk.RealX), y = _mm_set1_pd(walk.RealY);
    alignas(16) int32_t px[16], py[16];
    for (int32_t j = 0; j < 16; j += 2) {
      __m128d fx = _mm_sub_pd(_mm_add_pd(_mm_add_pd(_mm_load_pd(&aims.Dx[j]), x), shift), shift);
      __m128d fy = _mm_sub_pd(_mm_add_pd(_mm_add_pd(_mm_load_pd(&aims.Dy[j]), y), shift), shift);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&px[j]), _mm_cvttpd_epi32(fx));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(&py[j]), _mm_cvttpd_epi32(fy));
    }
    int64_t sums[16];
    for (int32_t j = 0; j < 16; ++j) {
      bool inside = static_cast<uint32_t>(px[j]) < static_cast<uint32_t>(Width) &&
                    static_cast<uint32_t>(py[j]) < static_cast<uint32_t>(Height);
      sums[j] = inside ? C[Index(px[j], py[j])].Sum : kNever;
    }
    int64_t best = 768;
    int32_t k = -1;
    for (int32_t j = 0; j < 16; ++j) {
      bool passes = sums[j] - best < S.Tolerance;
      best = passes ? sums[j] : best;
      k = passes ? j : k;
    }
    return k;
  }

  const std::vector<uint32_t>& Work;
  Cells& C;
  const int32_t Width, Height;
  const Settings& S;
  DelphiRandom& Random;
  const Directions Turns;
  std::array<int16_t, 1531> Quotients;
};

// The walks in batches: starts and aims take the generator's draws in
// order on this thread, and each walk's steps are skipped over by their
// count; the paths of a batch are then traced on the workers, each from
// the generator as it stood after its aim, and finally the paths darken
// the drawing in the walks' order, as one walk after another would (bands
// of the picture on the workers, each pixel in that order).
void LayWalks(Walker& walker, DelphiRandom& random, const Cells& cells, int32_t width, int32_t height,
              const Settings& settings, const EffectContext& context) {
  if (!AnyStart(cells, width, height)) return;
  struct Planned {
    Walk Plan;
    DelphiRandom Steps{0};
    size_t Offset = 0;
    int32_t Count = 0;
  };
  // Enough steps per batch to keep the workers busy, few enough to keep
  // the paths small.
  constexpr int64_t kBatchSteps = int64_t{1} << 20;
  std::vector<Planned> batch;
  std::vector<uint32_t> paths;
  const WorkTeam team(context.Cancel);
  for (int64_t first = 0; first <= settings.Walks;) {
    batch.clear();
    size_t steps = 0;
    bool stopped = false;
    int64_t i = first;
    for (; i <= settings.Walks && steps < kBatchSteps; ++i) {
      context.Checkpoint();
      Planned planned;
      if (!walker.Start(planned.Plan)) {
        stopped = true;
        break;
      }
      walker.Aim(planned.Plan);
      planned.Steps = random;
      planned.Offset = steps;
      steps += static_cast<size_t>(walker.Steps(planned.Plan));
      walker.SkipSteps(planned.Plan);
      batch.push_back(planned);
    }
    paths.resize(steps);
    team.ForRanges(static_cast<int64_t>(batch.size()), [&](int64_t start, int64_t end) {
      for (int64_t k = start; k < end; k += Walker::kTogether) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(Walker::kTogether, end - k));
        Walk walks[Walker::kTogether];
        DelphiRandom randoms[Walker::kTogether] = {DelphiRandom(0), DelphiRandom(0), DelphiRandom(0), DelphiRandom(0)};
        uint32_t* starts[Walker::kTogether];
        int32_t counts[Walker::kTogether];
        for (int32_t j = 0; j < n; ++j) {
          const Planned& planned = batch[static_cast<size_t>(k + j)];
          walks[j] = planned.Plan;
          randoms[j] = planned.Steps;
          starts[j] = &paths[planned.Offset];
        }
        walker.TraceTogether(walks, randoms, starts, counts, n);
        for (int32_t j = 0; j < n; ++j) batch[static_cast<size_t>(k + j)].Count = counts[j];
      }
    });
    // Bands of rows darken on their own, each going through every path.
    const int64_t pixels = int64_t{width} * height;
    const int64_t bands = std::min<int64_t>(2 * team.Degree(), height);
    team.For(bands, [&](int64_t band) {
      const auto bandFirst = static_cast<uint32_t>(height * band / bands * int64_t{width});
      const auto bandEnd = static_cast<uint32_t>(band + 1 == bands ? pixels : height * (band + 1) / bands * int64_t{width});
      for (const Planned& planned : batch) walker.Mark(&paths[planned.Offset], planned.Count, bandFirst, bandEnd);
    });
    for (size_t k = 0; k < batch.size(); ++k) {
      int64_t walk = first + static_cast<int64_t>(k);
      if (walk % settings.ProgressEvery == 0) {
        context.ReportProgress(RoundToInt32(static_cast<double>(walk) / std::max(settings.Walks, 1) * 100));
      }
    }
    if (stopped) {
      if (i % settings.ProgressEvery == 0) {
        context.ReportProgress(RoundToInt32(static_cast<double>(i) / std::max(settings.Walks, 1) * 100));
      }
      return;
    }
    first = i;
  }
}

// The drawing's grey, tinted where it is dark enough, with the source's
// alpha; colours are premultiplied by it so the result is a valid picture.
PixelBuffer Finish(const PixelBuffer& source, const Cells& cells, const std::vector<uint32_t>& work, int32_t colour) {
  PixelBuffer result(source.Width, source.Height);
  ForPixels(source.Width, source.Height, [&](size_t i) {
    int32_t v = cells[i].Drawing;
    uint32_t rgb = colour < 1 || v > 200 ? static_cast<uint32_t>(v) * 0x010101u : Colourize(v, work[i], colour / 255.0);
    uint32_t alpha = source.Pixels[i] >> 24;
    auto premultiply = [alpha](uint32_t c) { return (c * alpha + 127) / 255; };
    result.Pixels[i] = alpha << 24 | premultiply((rgb >> 16) & 0xFF) << 16 | premultiply((rgb >> 8) & 0xFF) << 8 |
                       premultiply(rgb & 0xFF);
  });
  return result;
}

int32_t MixChannel(int32_t grey, int32_t channel, bool plain, double ratio, double saturation, double share) {
  double mixed = plain ? grey
                       : RoundEven(grey * (1 - saturation) + saturation * Clamp(RoundToInt32(channel * ratio), 0, 255));
  return RoundToInt32(grey * (1 - share) + share * mixed);
}

}  // namespace

int32_t OverWhite(int32_t channel, double alphaShare) {
  return RoundToInt32(channel * alphaShare + (1 - alphaShare) * 255);
}

void LocalContrast(std::vector<uint32_t>& work, int32_t width, int32_t height, int32_t amount,
                   const EffectContext& context) {
  const std::vector<uint32_t> copy = CopiedVector(work);
  const int64_t n = static_cast<int64_t>(width) * height;
  std::vector<uint8_t> channel = ZeroedVector<uint8_t>(copy.size());
  for (int shift : {0, 8, 16}) {
    int64_t total = 0;
    for (size_t i = 0; i < copy.size(); ++i) {
      channel[i] = static_cast<uint8_t>(copy[i] >> shift);
      total += channel[i];
    }
    const int64_t mean = total / n;
    // The clamped 9 x 9 window sums, by rows and columns.
    std::vector<int32_t> window = BlackWhiteInk::BoxSum(channel, width, height, 4, context.Cancel);
    DrawingLoops::ForRows(context.Cancel, height - 1, [&](int64_t y) {
      for (int32_t x = 0; x < width - 1; ++x) {
        size_t i = static_cast<size_t>(y * width + x);
        int64_t v = channel[i];
        int64_t local = (window[i] - v) / 80;
        int64_t reference = (mean + 2 * local) / 3;
        int64_t value = Clamp<int64_t>(v + RoundToInt32((amount * (v - reference)) / 100.0), 0, 255);
        work[i] = (work[i] & ~(0xFFu << shift)) | static_cast<uint32_t>(value) << shift;
      }
    });
  }
}

int32_t Gradient(const std::vector<uint32_t>& work, int64_t i, int64_t s1, int64_t s2) {
  int32_t largest = 0;
  for (int shift : {16, 8, 0}) {
    auto ch = [&](int64_t j) { return Channel(work[static_cast<size_t>(j)], shift); };
    int32_t d = 3 * (ch(i - s1 - s2) + ch(i - s1 + s2) - ch(i + s1 - s2) - ch(i + s1 + s2)) +
                10 * (ch(i - s1) - ch(i + s1));
    largest = shift == 16 ? d : std::max(largest, d);
  }
  return largest;
}

uint32_t Colourize(int32_t grey, uint32_t pixel, double share) {
  int32_t r = Channel(pixel, 16), g = Channel(pixel, 8), b = Channel(pixel, 0);
  int32_t luma = (30 * r + 59 * g + 11 * b) / 100;
  int32_t chroma = std::max({r, g, b}) - std::min({r, g, b});
  bool plain = chroma < 10 || luma < 5;
  double ratio = plain ? 0.0 : static_cast<double>(grey) / luma;
  if (ratio < 0.7) ratio = ratio * 0.7 + 0.21;
  double saturation = std::min(1.0, chroma / 50.0);
  auto mix = [&](int32_t c) { return static_cast<uint32_t>(MixChannel(grey, c, plain, ratio, saturation, share)); };
  return mix(r) << 16 | mix(g) << 8 | mix(b);
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  const int32_t width = source.Width, height = source.Height;
  if (width < 3 || height < 3) return source.Clone();
  DelphiRandom random = context.NewRandom();
  const Settings settings = Settings::From(p1, p2, p3, p4, p5, width, height);

  std::vector<uint32_t> work = WorkPicture(source);
  if (settings.Contrast > 0) LocalContrast(work, width, height, settings.Contrast, context);
  const std::shared_ptr<Cells> cells = MakeCells(work, width, height);
  PencilCells::PublishDrawing(cells, width, height, context);

  Walker walker(work, *cells, width, height, settings, random);
  LayWalks(walker, random, *cells, width, height, settings, context);
  PixelBuffer result = Finish(source, *cells, work, settings.Colour);
  context.ReportProgress(100);
  return result;
}

static const EffectRegistration registration{102, &Apply};

}  // namespace gr::PencilSketch3
