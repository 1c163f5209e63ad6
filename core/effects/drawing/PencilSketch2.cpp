#include "core/effects/drawing/PencilSketch2.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <numbers>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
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

// The grey target; nearly transparent pixels count as paper.
std::vector<uint8_t> GreyTarget(const PixelBuffer& source) {
  std::vector<uint8_t> grey(source.Pixels.size());
  for (size_t i = 0; i < grey.size(); ++i) {
    uint32_t p = source.Pixels[i];
    grey[i] = Alpha(p) <= 10 ? 255
                             : static_cast<uint8_t>((3 * ((p >> 16) & 0xFF) + 6 * ((p >> 8) & 0xFF) + (p & 0xFF)) / 10);
  }
  return grey;
}

// Planes of one run; the drawing starts white and is shared with the live view.
struct Planes {
  explicit Planes(const PixelBuffer& source)
      : Width(source.Width),
        Height(source.Height),
        Grey(GreyTarget(source)),
        Magnitude(source.Pixels.size()),
        Angle(source.Pixels.size(), kFlatAngle),
        Drawing(std::make_shared<std::vector<uint8_t>>(source.Pixels.size(), uint8_t{255})) {}

  int32_t Width, Height;
  std::vector<uint8_t> Grey;
  std::vector<int32_t> Magnitude;
  // The stroke direction; where the magnitude is 0 it is pi - 0.5, whose
  // half cosine and sine come from that angle in double precision.
  std::vector<float> Angle;
  std::shared_ptr<std::vector<uint8_t>> Drawing;
};

// Half the cosine and sine of a pixel's direction. Computed when a stroke
// needs them rather than kept in two planes of doubles: that would double
// the memory of a run for values read once per candidate.
class HalfSteps {
 public:
  explicit HalfSteps(const Planes& planes)
      : P(planes), FlatCos(StableMath::Cos(2.641592653589793) * 0.5), FlatSin(StableMath::Sin(2.641592653589793) * 0.5) {}
  double Cos(int32_t c) const { return P.Magnitude[c] == 0 ? FlatCos : StableMath::Cos(P.Angle[c]) * 0.5; }
  double Sin(int32_t c) const { return P.Magnitude[c] == 0 ? FlatSin : StableMath::Sin(P.Angle[c]) * 0.5; }

 private:
  const Planes& P;
  const double FlatCos, FlatSin;
};

// Whether the picture has any translucent pixel; only then do the nearly
// transparent pixels come out transparent.
bool HasTransparency(const PixelBuffer& source) {
  return std::any_of(source.Pixels.begin(), source.Pixels.end(), [](uint32_t p) { return Alpha(p) < 250; });
}

// Scharr gradients of the grey picture; strokes run along the edges, and
// in flat places in a random direction near pi.
void FindDirections(Planes& planes, DelphiRandom& random, const EffectContext& context) {
  const int32_t w = planes.Width, h = planes.Height;
  const std::vector<uint8_t>& g = planes.Grey;
  for (int32_t y = 1; y < h - 1; ++y) {
    context.Checkpoint();
    for (int32_t x = 1; x < w - 1; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      int32_t ul = g[i - w - 1], u = g[i - w], ur = g[i - w + 1], l = g[i - 1], r = g[i + 1];
      int32_t dl = g[i + w - 1], d = g[i + w], dr = g[i + w + 1];
      int32_t gx = 47 * ul + 162 * l + 47 * dl - 47 * ur - 162 * r - 47 * dr;
      int32_t gy = 47 * ul + 162 * u + 47 * ur - 47 * dl - 162 * d - 47 * dr;
      int32_t magnitude = std::abs(gx) + std::abs(gy);
      float angle;
      if (magnitude > 3000) {
        angle = F(static_cast<double>(FloatMath::Atan2(static_cast<float>(gy), static_cast<float>(gx))) + 1.5707);
      } else {
        angle = F((random.Next(100) > 50 ? -0.5 : -0.4) + kPi);
      }
      if (angle < 0) angle = F(angle + 2 * kPi);
      if (angle > kPi) angle = F(angle - kPi);
      planes.Magnitude[i] = magnitude;
      planes.Angle[i] = magnitude == 0 ? kFlatAngle : angle;
    }
  }
}

// The best candidate stroke of one search and where candidates are drawn.
class StrokeSearch {
 public:
  StrokeSearch(const PixelBuffer& source, Planes& planes, const Settings& settings, DelphiRandom& random)
      : Source(source), P(planes), Half(planes), S(settings), Random(random), Candidate(kLongestLine),
        Best(kLongestLine) {}

  // Scores up to tries + 1 candidates and lays the best one when it helps.
  void Run(int64_t percent, int32_t tries) {
    int64_t best = 0;
    int32_t bestCount = 0, bestTone = 0, sinceBest = 0;
    for (int32_t attempt = 0; attempt <= tries; ++attempt) {
      int32_t tone = 0;
      int32_t count = Propose(percent, tone);
      if (count == 0) continue;
      int64_t score = Score(count, tone);
      if (score < best) {
        best = score;
        std::swap(Candidate, Best);
        bestCount = count;
        bestTone = tone;
        sinceBest = 0;
      }
      if (++sinceBest >= tries / 20 + 5) {
        if (best < 0) break;
        sinceBest = 0;
      }
    }
    if (best < 0) Lay(bestCount, bestTone);
  }

 private:
  int32_t Index(int32_t x, int32_t y) const { return y * P.Width + x; }
  uint8_t DrawingAt(int32_t p) const { return (*P.Drawing)[static_cast<size_t>(p)]; }
  bool Visible(int32_t p) const { return Alpha(Source.Pixels[static_cast<size_t>(p)]) >= 10; }

  // A pixel that still needs work (likelier as the run goes on) and a line
  // through it along its direction; returns the line's pixel count.
  int32_t Propose(int64_t percent, int32_t& tone) {
    int32_t x, y, c;
    for (;;) {
      x = Random.Next(P.Width - 2) + 1;
      y = Random.Next(P.Height - 2) + 1;
      c = Index(x, y);
      int32_t need = Visible(c) ? std::abs(P.Grey[c] - DrawingAt(c)) : 0;
      if (!(Random.Next(static_cast<int32_t>(5 * percent)) > need && percent > 4)) break;
    }
    tone = (P.Grey[c] + 2 * DrawingAt(c)) / 3;
    int32_t length = Random.Next(S.MaxLength / 2 + 100 - static_cast<int32_t>(percent)) / 3 + S.MinLength +
                     Random.Next(std::min(P.Magnitude[c] / 2500, 40)) + 3;
    length = std::min(length, S.MaxLength);
    // A stroke that would bend across a turn of the edge is shortened.
    const double halfCos = Half.Cos(c), halfSin = Half.Sin(c);
    int32_t ex = Clamp(x + RoundToInt32(length * halfCos), 0, P.Width - 1);
    int32_t ey = Clamp(y + RoundToInt32(length * halfSin), 0, P.Height - 1);
    double turn = std::abs(static_cast<double>(P.Angle[c]) - static_cast<double>(P.Angle[Index(ex, ey)]));
    if (turn > kPi) turn = 2 * kPi - turn;
    if (turn > 1.05) {
      length = length / 3;
      if (length < 2) length = 1;
    }
    int32_t dx = RoundToInt32(length * halfCos), dy = RoundToInt32(length * halfSin);
    return Line(Clamp(x - dx, 0, P.Width - 1), Clamp(y - dy, 0, P.Height - 1), Clamp(x + dx, 0, P.Width - 1),
                Clamp(y + dy, 0, P.Height - 1), P.Width, Candidate);
  }

  // How much closer the soft line would bring the drawing to the grey
  // photo (negative is better): full tone in the middle, fading outwards.
  int64_t Score(int32_t count, int32_t tone) const {
    int32_t mid = count / 2;
    int64_t sum = 0;
    for (int32_t j = 0; j < count; ++j) {
      int32_t p = Candidate[j];
      if (!Visible(p)) continue;
      int32_t fade = count > 1 ? std::min(255, std::abs(j - mid) * 384 / (count - 1)) : 0;
      int32_t drawn = DrawingAt(p);
      int32_t v = ((255 - fade) * tone + fade * drawn) / 255;
      sum += std::abs(v - P.Grey[p]) - std::abs(drawn - P.Grey[p]);
    }
    return sum;
  }

  // The laid line keeps at least a quarter of the old value even in its middle.
  void Lay(int32_t count, int32_t tone) {
    int32_t mid = count / 2;
    for (int32_t j = 0; j < count; ++j) {
      int32_t p = Best[j];
      if (!Visible(p)) continue;
      int32_t keep = count > 1 ? std::min(255, std::abs(j - mid) * 384 / (count - 1) + 64) : 64;
      int32_t value = (keep * DrawingAt(p) + (255 - keep) * tone) / 255;
      std::atomic_ref<uint8_t>((*P.Drawing)[static_cast<size_t>(p)])
          .store(static_cast<uint8_t>(value), std::memory_order_relaxed);
    }
  }

  const PixelBuffer& Source;
  Planes& P;
  const HalfSteps Half;
  const Settings& S;
  DelphiRandom& Random;
  std::vector<int32_t> Candidate, Best;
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
PixelBuffer Finish(const PixelBuffer& source, const Planes& planes, bool transparency) {
  PixelBuffer result(source.Width, source.Height);
  const std::vector<uint8_t>& drawing = *planes.Drawing;
  for (size_t i = 0; i < drawing.size(); ++i) {
    bool visible = Alpha(source.Pixels[i]) >= 10;
    int32_t g = drawing[i];
    if (visible && g < 180) g = std::max(0, g - planes.Magnitude[i] / 1800);
    result.Pixels[i] = transparency && !visible ? 0u : 0xFF000000u | static_cast<uint32_t>(g) * 0x010101u;
  }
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
  Planes planes(source);
  FindDirections(planes, random, context);
  context.SetLiveViewPixels(planes.Drawing, width, height);

  StrokeSearch search(source, planes, settings, random);
  LayStrokes(search, settings, context);
  PixelBuffer result = Finish(source, planes, transparency);
  if (settings.Colours) Colourize(result, source, settings.ColourAlpha);
  return result;
}

static const EffectRegistration registration{101, &Apply};

}  // namespace gr::PencilSketch2
