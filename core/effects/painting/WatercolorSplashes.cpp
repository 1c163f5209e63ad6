#include "core/effects/painting/WatercolorSplashes.h"

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/brushes/BrushSheet.h"
#include "core/brushes/Scratch.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/image/DelphiRandom.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"

namespace gr::WatercolorSplashes {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr int32_t kScratchSide = 778;

int32_t R(double v) { return RoundToInt32(v); }

// The comparison grid's pixels in a window.
int64_t GridPoints(const ScratchWindow& window, int32_t step) {
  if (window.Empty()) return 0;
  return static_cast<int64_t>((window.x1 - window.x0) / step + 1) * ((window.y1 - window.y0) / step + 1);
}

// The tries of a splash go to the workers when their grids hold this many
// pixels together.
constexpr int64_t kPointsForWorkers = 8192;

// Splashes of this size or more are embossed and laid row by row on the
// workers.
constexpr int32_t kRowsOnWorkers = 160;

float SplashAngle(const PixelBuffer& tile) { return BrushKit::DominantAngle(tile, 20, 1000); }

const std::vector<Brush>& DefaultBrushes() {
  static const std::vector<Brush> brushes = BrushKit::LoadBrushes("WatercolorBrushes.webp", &SplashAngle);
  return brushes;
}

class Painter {
 public:
  Painter(const PixelBuffer& source, const std::vector<Brush>& brushes, const Settings& settings, int32_t quality,
          bool background, DelphiRandom& random, Counts* counts, const CancelToken& cancel)
      : Source(source),
        W(source.Width),
        H(source.Height),
        Brushes(brushes),
        S(settings),
        Quality(quality),
        HasBackground(background),
        Random(random),
        Tally(counts),
        Brush(BrushKit::MakePaint(settings.Opacity)),
        Trial(kScratchSide),
        Team(cancel) {
    GW = std::min(W, 256);
    GH = std::max(1, R(H * (static_cast<double>(GW) / W)));
    BrushKit::GradientMaps maps = BrushKit::Gradients(
        Resample::Resize(source, GW, GH, SamplingOptions::LinearMipmapNearest(), false), false);
    Magnitude = std::move(maps.Magnitude);
    Angle = std::move(maps.Angle);
  }

  std::shared_ptr<PixelBuffer> Canvas;
  Iteration It;

  void Splash(int32_t x, int32_t y) {
    if (Tally) ++Tally->Splashes;
    const int64_t row = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(y) * GH / H, 0), GH - 1);
    const int64_t column = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(x) * GW / W, 0), GW - 1);
    const size_t cell = static_cast<size_t>(row * GW + column);
    const float theta = Magnitude[cell] > 15 ? F(Angle[cell] + kPi / 2) : F(Random.Next(360) * kPi / 180);
    Brush.ColourFilter = StampTint(Source.Pixels[static_cast<size_t>(y) * W + x]);
    const int32_t ox = x - Trial.Half, oy = y - Trial.Half;
    const ScratchWindow window = Scratch::Window(It.Lo, It.Hi, ox, oy, W, H);
    const SamplingOptions linear = SamplingOptions::LinearMipmapNearest();
    int64_t best = -2147483647;
    const gr::Brush* bestBrush = nullptr;
    float bestAngle = 0.0f;
    Scratch* kept = &Trial;
    const auto count = static_cast<int32_t>(Brushes.size());
    auto scoreOf = [&](const TrialScore& r) {
      if (HasBackground && r.Count > 0 && r.After <= 18LL * r.Count) return std::max<int64_t>(r.Gain, It.MinGain + 1);
      int64_t score = r.Gain;
      if (r.Count > 0 && r.Before / r.Count < It.MinDiff) score -= 100000;
      return score;
    };
    // A try's brush and angle, drawn in this order.
    auto draw = [&](DelphiRandom& random) {
      const gr::Brush* brush = &Brushes[static_cast<size_t>(random.Next(count))];
      const float a = F(static_cast<double>(F(static_cast<double>(theta) - brush->Angle)) +
                        (random.Next(40) - 20) * kPi / 180);
      return std::pair{brush, a};
    };
    if (!It.Free && It.Tries > 1 && Team.Degree() > 1 && GridPoints(window, It.Step) * It.Tries >= kPointsForWorkers) {
      // The tries side by side, each on a scratch of its own: their draws
      // are taken in order first, and the generator is then left where the
      // tries up to the one that ends the search leave it.
      DelphiRandom ahead = Random;
      Tries.resize(static_cast<size_t>(It.Tries));
      for (TryDraw& t : Tries) {
        std::tie(t.Brush, t.Angle) = draw(ahead);
        t.SeedAfter = ahead.Seed;
      }
      while (Pool.size() < Tries.size()) Pool.push_back(std::make_unique<Scratch>(kScratchSide));
      Team.For(It.Tries, [&](int64_t t) {
        TryDraw& d = Tries[static_cast<size_t>(t)];
        Scratch& on = *Pool[static_cast<size_t>(t)];
        on.StampGrid(*d.Brush, d.Angle, It.Size, It.Clear, linear, Brush, window, It.Step, 0);
        d.Score = scoreOf(on.Compare(Source, *Canvas, ox, oy, window, It.Step, 0, 0));
      });
      for (size_t t = 0; t < Tries.size(); ++t) {
        if (Tally) ++Tally->Scored;
        const TryDraw& d = Tries[t];
        if (d.Score > best) {
          best = d.Score;
          bestBrush = d.Brush;
          bestAngle = d.Angle;
          kept = Pool[t].get();
        }
        Random.Seed = d.SeedAfter;
        if (Quality < 75 && d.Score > 2 * It.MinGain) break;
      }
    } else {
      for (int32_t t = 0; t < It.Tries; ++t) {
        const auto [brush, a] = draw(Random);
        int64_t score;
        if (It.Free) {
          if (Tally) ++Tally->Unscored;
          score = 100000;
        } else {
          if (Tally) ++Tally->Scored;
          Trial.StampGrid(*brush, a, It.Size, It.Clear, linear, Brush, window, It.Step, 0);
          score = scoreOf(Trial.Compare(Source, *Canvas, ox, oy, window, It.Step, 0, 0));
        }
        if (score > best) {
          best = score;
          bestBrush = brush;
          bestAngle = a;
        }
        if (Quality < 75 && score > 2 * It.MinGain) break;
      }
    }
    if (bestBrush != nullptr && best > It.MinGain) {
      if (Tally) ++Tally->Committed;
      if (It.Free && Team.Degree() > 1) {
        // What an unscored splash lays does not depend on the canvas: it
        // waits to be stamped beside others and laid in its turn.
        Waiting.push_back({bestBrush, bestAngle, ox, oy, window, Brush});
        if (static_cast<int>(Waiting.size()) >= Team.Degree()) LayWaiting();
      } else {
        // A scored try was stamped on the comparison grid alone: the kept
        // one is stamped whole before it is embossed and laid.
        kept->Stamp(*bestBrush, bestAngle, It.Size, It.Clear, linear, Brush);
        Lay(*kept, ox, oy, window, It.Size >= kRowsOnWorkers);
      }
    }
    Brush.ColourFilter.reset();
  }

  // Lays the splashes that wait, in their order, after stamping and
  // embossing them side by side, each on a scratch of the pool.
  void LayWaiting() {
    if (Waiting.empty()) return;
    while (Pool.size() < Waiting.size()) Pool.push_back(std::make_unique<Scratch>(kScratchSide));
    Team.For(static_cast<int64_t>(Waiting.size()), [&](int64_t j) {
      const Splashed& w = Waiting[static_cast<size_t>(j)];
      Scratch& on = *Pool[static_cast<size_t>(j)];
      on.Stamp(*w.Brush, w.Angle, It.Size, It.Clear, SamplingOptions::LinearMipmapNearest(), w.Paint);
      if (It.Size >= 15) on.ReliefCentre(It.Size, 20);
    });
    for (size_t j = 0; j < Waiting.size(); ++j) {
      const Splashed& w = Waiting[j];
      Pool[j]->Commit(*Canvas, w.Ox, w.Oy, w.Window, It.Size >= kRowsOnWorkers);
    }
    Waiting.clear();
  }

  // Embosses a stamped splash and blends it onto the canvas; a large one
  // row by row on the workers (rows are independent in both).
  void Lay(Scratch& stamped, int32_t ox, int32_t oy, const ScratchWindow& window, bool rows) {
    if (It.Size >= 15) {
      if (rows) {
        stamped.Relief(It.Size, 20, std::max(stamped.Half - It.Size / 2 - 2, 1),
                       std::min(stamped.Half + It.Size / 2 + 2, stamped.Size - 2), true);
      } else {
        stamped.ReliefCentre(It.Size, 20);
      }
    }
    stamped.Commit(*Canvas, ox, oy, window, rows);
  }

  // The d of a pixel: how far the canvas still is from the source there.
  int32_t Difference(int32_t x, int32_t y) const {
    const size_t k = static_cast<size_t>(y) * W + x;
    return BrushKit::ColourDistance(Source.Pixels[k], Canvas->Pixels[k]);
  }

  const PixelBuffer& Source;
  const int32_t W, H;

 private:
  const std::vector<gr::Brush>& Brushes;
  const Settings S;
  const int32_t Quality;
  const bool HasBackground;
  DelphiRandom& Random;
  Counts* Tally;
  gr::Paint Brush;
  // The tries one after another are stamped here on the comparison grid
  // alone, and the kept one then whole. Only a stamp's window, inside its
  // cleared square, is ever read.
  Scratch Trial;
  // With workers, the scored tries of a large splash run side by side, each
  // on a scratch of the pool, from draws taken beforehand; a small one's
  // grid is too few pixels to be worth waking the workers for.
  const WorkTeam Team;
  struct TryDraw {
    const gr::Brush* Brush = nullptr;
    float Angle = 0.0f;
    int32_t SeedAfter = 0;
    int64_t Score = 0;
  };
  std::vector<TryDraw> Tries;
  // Unscored splashes waiting to be laid, with their tinted paints.
  struct Splashed {
    const gr::Brush* Brush = nullptr;
    float Angle = 0.0f;
    int32_t Ox = 0, Oy = 0;
    ScratchWindow Window;
    gr::Paint Paint;
  };
  std::vector<Splashed> Waiting;
  std::vector<std::unique_ptr<Scratch>> Pool;
  int32_t GW = 1, GH = 1;
  std::vector<uint8_t> Magnitude;
  std::vector<float> Angle;
};

}  // namespace

Settings SettingsFor(int32_t minSize, int32_t maxSize, int32_t iterations, int32_t quality, int32_t opacity,
                     bool background) {
  minSize = Clamp(minSize, 0, 100), maxSize = Clamp(maxSize, 0, 100), iterations = Clamp(iterations, 0, 100);
  quality = Clamp(quality, 0, 100), opacity = Clamp(opacity, 0, 100);
  Settings s;
  s.MaxSize = std::min(R(std::max(minSize, maxSize) * 5.12), 512);
  s.MinSize = std::min(Clamp(R(minSize * 5.12), 3, 512), s.MaxSize);
  if (background) {
    s.MaxSize = 2 * s.MaxSize / 3;
    s.MinSize = std::min(s.MinSize, s.MaxSize);
  }
  s.Iterations = std::max(1, iterations);
  s.Opacity = F(std::max(0.1, opacity / 100.0));
  s.BaseTries = quality < 20 ? 1 : quality < 50 ? 2 : quality < 70 ? 3 : quality < 90 ? 5 : 8;
  s.Samples = quality > 80 ? 30 : quality > 50 ? 20 : 10;
  s.F = R(quality / 100.0 * 4) + 10;
  s.Divisor = static_cast<double>(F(s.Iterations / 15.0 + 0.8));
  return s;
}

Iteration IterationFor(const Settings& s, int32_t i, int32_t quality, bool background) {
  quality = Clamp(quality, 0, 100);
  Iteration it;
  const float G = F(static_cast<double>(s.F - i) / s.F);
  it.Size = s.MinSize + R((static_cast<double>(s.MaxSize - s.MinSize) * G) * (static_cast<double>(G) * G));
  it.Grid = std::max(1, R(it.Size / s.Divisor));
  const int32_t half = kScratchSide / 2;
  const int32_t r = R(it.Size * 0.7) + 2;
  it.Lo = std::max(half - r, 0);
  it.Hi = std::min(kScratchSide - 1, half + r);
  it.Clear = std::min(half, std::max(r, it.Size / 2 + 3) + 2);
  it.Step = it.Size > 50 ? 4 : it.Size > 30 ? 3 : 2;
  it.MinGain = R(static_cast<double>(it.Size) * it.Size * 0.1);
  if (background) it.MinGain /= 4;
  it.Tries = s.BaseTries + (it.Size > 40 ? 2 : 0);
  it.Free = i == 0 && !background;
  int32_t minDiff =
      R(static_cast<double>(s.MaxSize - it.Size) / std::max(1, s.MaxSize - s.MinSize) * 50.0) + 3;
  if (quality > 70) minDiff -= 10;
  minDiff = std::max(minDiff, 2);
  if (background) minDiff /= 2;
  it.MinDiff = minDiff;
  it.GridPass = G > 0.87f;
  return it;
}

PixelBuffer Paint(const PixelBuffer& source, int32_t minSize, int32_t maxSize, int32_t iterations, int32_t quality,
                  int32_t opacity, EffectContext& context, Counts* counts) {
  const int32_t W = source.Width, H = source.Height;
  if (W < 10 || H < 10) return source.Clone();
  DelphiRandom random = context.NewRandom();
  const std::vector<Brush>* brushes = nullptr;
  if (context.CustomBrushes && !context.CustomBrushes->OrientedBrushes().empty()) {
    brushes = &context.CustomBrushes->OrientedBrushes();
  } else {
    brushes = &DefaultBrushes();
    if (counts) counts->DefaultSet = true;
  }
  const bool background = context.Background != nullptr;
  const Settings settings = SettingsFor(minSize, maxSize, iterations, quality, opacity, background);
  quality = Clamp(quality, 0, 100);
  auto canvas = std::make_shared<PixelBuffer>(BrushKit::BlankCanvas(source, context));
  context.SetLiveView(canvas);
  Painter painter(source, *brushes, settings, quality, background, random, counts, context.Cancel);
  painter.Canvas = canvas;

  for (int32_t i = 0; i <= settings.F; ++i) {
    context.Checkpoint();
    painter.It = IterationFor(settings, i, quality, background);
    const Iteration& it = painter.It;
    if (it.GridPass) {
      for (int32_t row = random.Next(it.Grid); row < H; row += it.Grid) {
        context.Checkpoint();
        for (int32_t column = random.Next(it.Grid); column < W; column += it.Grid) painter.Splash(column, row);
        painter.LayWaiting();
      }
    } else {
      const int32_t splashes =
          Clamp(R(static_cast<double>(W) * H * 3.0 / (static_cast<double>(it.Size) * it.Size)), 200, 30000);
      for (int32_t n = 0; n < splashes; ++n) {
        context.Checkpoint();
        int32_t best = -1, bx = 0, by = 0;
        for (int32_t k = 0; k < settings.Samples; ++k) {
          const int32_t x = random.Next(W);
          const int32_t y = random.Next(H);
          const int32_t d = painter.Difference(x, y);
          if (d > best) best = d, bx = x, by = y;
        }
        if (background || best >= it.MinDiff) painter.Splash(bx, by);
      }
    }
    context.ReportProgress(std::min(100, R(static_cast<double>(i + 1) / (settings.F + 1) * 100) + 1));
  }
  return canvas->Clone();
}

PixelBuffer Apply(const PixelBuffer& source, int32_t minSize, int32_t maxSize, int32_t iterations, int32_t quality,
                  int32_t opacity, EffectContext& context) {
  return Paint(source, minSize, maxSize, iterations, quality, opacity, context, nullptr);
}

namespace {
const EffectRegistration registration{303, &Apply};
}  // namespace

}  // namespace gr::WatercolorSplashes
