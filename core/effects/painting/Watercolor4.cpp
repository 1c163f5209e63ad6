/*
 * Paints a picture as a watercolour and lays it on the canvas colour. Apply settles the reference
 * size, guide, seed and settings, then PaintStages either paints at full size or shrinks, paints
 * and upscales; both ways go through PaintWithMargin, which surrounds the planes with mirrored
 * cells. Colour intensity comes next and the contours last, so the colour step does not alter the
 * lines. Planes are moved from step to step and inputs released early, which limits the storage
 * held at once. When a live view is wanted, the stages publish separate copies through one shared,
 * locked holder.
 */
#include "core/effects/painting/Watercolor4.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/Errors.h"
#include "core/brushes/Finish.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/image/LargeVectors.h"
#include "core/image/Resample.h"
#include "core/image/StableMath.h"
#include "core/image/StableMathLanes.h"
#include "core/image/WcPlanes.h"
#include "core/watercolour/WcContours.h"
#include "core/watercolour/WcPaper.h"

namespace gr::Watercolor4 {
namespace {

// nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5 gives
// 4. std::round would give 3 for the first, and so change margins and working sizes in such cases.
int32_t Round(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// The live view of a run: the context's function is set once, at the first
// picture, and from then on shows whatever picture was published last. Every
// picture is a copy made for the view, so the viewer never reads planes that
// the painting or its colour and contour passes are still writing.
class LiveViews {
 public:
  void Publish(std::function<PixelBuffer()> view) {
    std::lock_guard guard(Lock);
    Current = std::move(view);
  }
  PixelBuffer Snapshot() const {
    std::function<PixelBuffer()> view;
    {
      // Only the function is copied under the lock. It runs after the lock is released, so a slow
      // rendering does not hold up Publish, and the copy keeps its captured planes alive if a
      // newer view replaces Current meanwhile.
      std::lock_guard guard(Lock);
      view = Current;
    }
    // Calling an empty std::function would throw, so an empty picture stands in for it.
    return view ? view() : PixelBuffer();
  }

 private:
  mutable std::mutex Lock;
  std::function<PixelBuffer()> Current;
};

// A named type rather than a lambda, so that Publish can recognise it inside the context's
// std::function. Copies of it share the same LiveViews.
struct LiveView {
  std::shared_ptr<LiveViews> Views;
  PixelBuffer operator()() const { return Views->Snapshot(); }
};

void Publish(EffectContext& context, std::function<PixelBuffer()> view) {
  // target gives null when the context holds nothing or another kind of function, which is then
  // replaced. Afterwards context.LiveView itself is not assigned here again, only the function
  // behind the lock, so a viewer can go on calling it while the pictures change.
  if (const LiveView* shown = context.LiveView.target<LiveView>()) {
    shown->Views->Publish(std::move(view));
    return;
  }
  auto views = std::make_shared<LiveViews>();
  views->Publish(std::move(view));
  context.LiveView = LiveView{std::move(views)};
}

// The finished planes, subsampled to about 900 cells on the long side and
// laid on the canvas colour read when the snapshot is taken. The view keeps
// a copy of only the cells it shows.
void PublishFinished(EffectContext& context, const WcKit::Planes& painted, int32_t W, int32_t H) {
  const EffectContext* owner = &context;
  // Rounded up, so the long side stays within 900 cells: 2000 gives (2000 + 899) / 900 = 3 and a
  // view of 666. The divisions for w and h round down, which keeps step * x inside the row.
  const int32_t step = std::max(1, (std::max(W, H) + 899) / 900);
  const int32_t w = W / step, h = H / step;
  auto shown = std::make_shared<WcKit::Planes>(3, std::vector<float>(static_cast<size_t>(w) * h));
  for (int32_t c = 0; c < 3; ++c)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        (*shown)[c][static_cast<size_t>(y) * w + x] = painted[c][static_cast<size_t>(step) * (x + static_cast<size_t>(y) * W)];
  std::shared_ptr<const WcKit::Planes> planes = std::move(shown);
  // The context is held by plain pointer, so the view must not be called once the context is gone.
  // The planes are shared between copies of the function and no longer written.
  Publish(context, [owner, planes, w, h] {
    // A very thin picture can reach w = 0, for instance 2 / 3. The view is then one cell wide and
    // the loops write nothing.
    PixelBuffer picture(std::max(1, w), std::max(1, h));
    const std::array<float, 3> canvas = CanvasColour(*owner);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        uint32_t pixel = 0xFF000000u;
        for (int32_t c = 0; c < 3; ++c) {
          const float v = Finish::Clamp01((*planes)[c][i] * canvas[c]) * 255.0f + 0.5f;
          pixel |= static_cast<uint32_t>(v) << (16 - 8 * c);
        }
        picture.Pixels[static_cast<size_t>(y) * picture.Width + x] = pixel;
      }
    return picture;
  });
}

}  // namespace

// The painted size grows with the square root of x and stops at 2000 cells. For x = 4 (8000 cells)
// C = 2, D = 2600 held to 2000, E = 2000 / 8000 = 0.25 and S = 4 / 2 = 2. For x = 0.5 D stays
// 1300, more than the 1000 cells there are, so E = 1 and S = 0.5.
Working WorkingSize(double x) {
  Working r{};
  r.C = x > 1 ? StableMath::Pow(x, 0.5) : 1.0;
  r.D = 1300;
  if (r.C > 1) {
    r.D = Round(1300 * r.C);
    if (r.D > 2000) r.D = 2000;
    if (r.D <= 1300) r.D = 1300;
  }
  // The 0.5 keeps a picture that is already D cells long, give or take the rounding of D, at full
  // size.
  r.E = 2000 * x > r.D + 0.5 ? r.D / (2000 * x) : 1.0;
  r.S = x / r.C;
  return r;
}

int32_t Margin(double s) { return Round(16 * s); }

// One fold is not enough when the margin is wider than the picture, hence the loop: with n = 2, -3
// becomes 3, then 4 - 3 - 2 = -1, then 1.
int32_t Mirror(int32_t a, int32_t n) {
  // A single cell mirrors onto itself (the rule below would never end).
  if (n <= 1) return 0;
  while (a < 0 || a >= n) a = a < 0 ? -a : 2 * n - a - 2;
  return a;
}

// The top byte of the paper colour is ignored: 0xFF8000 gives 1, 0.502 and 0.
std::array<float, 3> CanvasColour(const EffectContext& context) {
  if (!context.PaperColour) return {1.0f, 1.0f, 1.0f};
  const uint32_t c = *context.PaperColour;
  return {static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
          static_cast<float>(c & 0xFF) / 255.0f};
}

WcKit::Planes ToPicture(const PixelBuffer& picture) {
  WcKit kit;
  return WcPlanes::FromPixels(picture, kit).Planes;
}

namespace {

// PaintPadded that calls inputsDone once the padded planes are made, so that
// a caller can let its input planes go while the painting runs.
WcKit::Planes PaintWithMargin(const WcKit::Planes& planes, int32_t width, int32_t height, double s,
                              const WcSettings& settings, const WcPicture* guide, bool reduced, const WcKit& kit,
                              WcProgressRelay& relay, EffectContext* context, const std::function<void()>& inputsDone) {
  // A scale of 0.5 gives 8 cells on each side, so a 2000 x 1500 picture is painted at 2016 x 1516.
  // Whatever the picture's border does to the paint then falls mostly in cells that are cut off
  // afterwards.
  const int32_t pad = Margin(s);
  const int32_t PW = width + 2 * pad, PH = height + 2 * pad;
  WcKit::Planes padded;
  for (int32_t c = 0; c < 3; ++c) padded.push_back(ZeroedVector<float>(static_cast<size_t>(PW) * PH));
  kit.Team.For(PH, [&](int64_t y) {
    const size_t source = static_cast<size_t>(Mirror(static_cast<int32_t>(y) - pad, height)) * width;
    for (int32_t x = 0; x < PW; ++x) {
      const size_t from = source + Mirror(x - pad, width);
      for (int32_t c = 0; c < 3; ++c) padded[c][static_cast<size_t>(y) * PW + x] = planes[c][from];
    }
  });
  WcPainting::ShowFunc show;
  if (context) {
    show = [context, pad, PW, PH](WcKit::Planes view, int32_t w, int32_t h) {
      // A view may come at another size than PW x PH, so the margin is scaled to it: with pad = 8
      // and PW = 1016, a view 508 cells wide loses 508 * 8 / 1016 = 4 cells on each side and shows
      // 500.
      const int32_t px = Round(static_cast<double>(w) * pad / PW), py = Round(static_cast<double>(h) * pad / PH);
      const int32_t cw = std::max(1, w - 2 * px), ch = std::max(1, h - 2 * py);
      // The canvas colour is multiplied into the cells here, unlike in PublishFinished, so such a
      // view keeps the colour it was made with.
      const std::array<float, 3> canvas = CanvasColour(*context);
      std::array<std::shared_ptr<std::vector<float>>, 3> cut;
      for (int32_t c = 0; c < 3; ++c) cut[c] = std::make_shared<std::vector<float>>(static_cast<size_t>(cw) * ch);
      // Row by row on the workers: a view comes after every layer.
      WorkTeam().For(ch, [&](int64_t y) {
        const int32_t sy = std::min(h - 1, static_cast<int32_t>(y) + py);
        for (int32_t c = 0; c < 3; ++c)
          for (int32_t x = 0; x < cw; ++x) {
            const int32_t sx = std::min(w - 1, x + px);
            (*cut[c])[static_cast<size_t>(y) * cw + x] = view[c][static_cast<size_t>(sy) * w + sx] * canvas[c];
          }
      });
      // The context's own rendering of planes, on a context of its own.
      EffectContext rendering;
      rendering.SetLiveViewPlanes(cut, cw, ch);
      Publish(*context, std::move(rendering.LiveView));
    };
  }
  // The callback may release the storage that planes refers to, so nothing below may read planes;
  // padded holds all that the painting needs.
  if (inputsDone) inputsDone();
  WcPainting painting(settings, kit);
  WcKit::Planes painted =
      painting.Paint(std::move(padded), PW, PH, s, guide, reduced, relay, context ? &show : nullptr);
  // A scale of 1 / 32 or less rounds the margin to 0, and there is nothing to cut.
  if (pad == 0) return painted;
  WcKit::Planes result;
  for (int32_t c = 0; c < 3; ++c) result.push_back(ZeroedVector<float>(static_cast<size_t>(width) * height));
  kit.Team.For(height, [&](int64_t y) {
    for (int32_t c = 0; c < 3; ++c)
      std::copy_n(painted[c].begin() + (y + pad) * PW + pad, width, result[c].begin() + y * width);
  });
  return result;
}

// The unpainted planes of the picture, which the contours read at the end. A
// run on a large picture lets them go while the painting runs and makes them
// again from the picture (the same values: they are its bytes divided by 255).
class Unpainted {
 public:
  // Borrowed planes belong to the caller, so Release and Restore leave them alone. They must
  // outlive this object, as must the source picture in the other constructor.
  explicit Unpainted(const WcKit::Planes& planes) : Held(&planes) {}
  explicit Unpainted(const PixelBuffer& source) : Source(&source), Own(ToPicture(source)) {}

  // After the Release of a large picture this has nothing to show until Restore. PaintStages
  // therefore reads it before the one and after the other.
  const WcKit::Planes& Get() const { return Held ? *Held : Own; }
  void Release() {
    // A small picture's planes cost less to keep than to make again.
    if (Source && IsLarge(static_cast<int64_t>(Source->Width) * Source->Height)) ReleaseStorage(Own);
  }
  void Restore() {
    if (Source && Own.empty()) Own = ToPicture(*Source);
  }

 private:
  const WcKit::Planes* Held = nullptr;
  const PixelBuffer* Source = nullptr;
  WcKit::Planes Own;
};

WcKit::Planes PaintStages(Unpainted& unpainted, int32_t width, int32_t height, double x, const WcSettings& settings,
                          const WcPicture* guide, const WcKit& kit, WcProgressRelay& relay, EffectContext* context);

}  // namespace

WcKit::Planes PaintPadded(const WcKit::Planes& planes, int32_t width, int32_t height, double s,
                          const WcSettings& settings, const WcPicture* guide, bool reduced, const WcKit& kit,
                          WcProgressRelay& relay, EffectContext* context) {
  return PaintWithMargin(planes, width, height, s, settings, guide, reduced, kit, relay, context, {});
}

WcKit::Planes Upscale(WcKit::Planes planes, int32_t w, int32_t h, int32_t width, int32_t height, double s,
                      int32_t seed, double textureFactor, const WcKit& kit) {
  const int32_t W = width, H = height;
  // The enlargement d drives the filters. From 2000 to 8000 cells d = 4, the min and max windows
  // are k = 9 wide and the amount is at its top of 3. From 1300 to 2000 d = 1.54, k = 5 and the
  // amount is about 1.72.
  const double d = static_cast<double>(W) / w;
  const int32_t k = 2 * Round(d) + 1;
  const float amount = static_cast<float>(Finish::Clamp01(static_cast<float>((d - 1) / 1.5)) * 2.0 + 1.0);
  const int64_t n = static_cast<int64_t>(W) * H;
  auto forCells = [&](const std::function<void(int64_t)>& body) {
    kit.Team.ForRanges(n, [&](int64_t start, int64_t end) {
      for (int64_t i = start; i < end; ++i) body(i);
    });
  };
  // An unsharp mask whose overshoot is held within the local range.
  const auto sharpen = [&] {
    // The filters work in place on copies of the blurred plane, written in
    // one pass on the workers; the planes after the first reuse the first
    // one's copies rather than have fresh ones cleared on one thread.
    std::vector<float> wide, low, high;
    for (auto& plane : planes) {
      CollectIfLarge(n);
      std::vector<float> b1 = kit.Resize(plane, w, h, W, H);
      ReleaseStorage(plane);
      b1 = kit.Blur(std::move(b1), W, H, 0.8 * d, 0.8 * d);
      if (wide.empty())
        for (std::vector<float>* copy : {&wide, &low, &high}) *copy = ZeroedVector<float>(static_cast<size_t>(n));
      forCells([&](int64_t i) { wide[i] = low[i] = high[i] = b1[i]; });
      std::vector<float> b2 = kit.Blur(std::move(wide), W, H, d, d);
      std::vector<float> lo = kit.MinFilter(std::move(low), W, H, k);
      std::vector<float> hi = kit.MaxFilter(std::move(high), W, H, k);
      // With amount 3, b1 = 0.5 and b2 = 0.4 the mask asks for 0.8, and a local maximum of 0.6
      // holds it at 0.6, so edges gain contrast without halos. std::clamp needs lo <= hi, which
      // holds because both come from the same plane and window.
      forCells([&](int64_t i) { b1[i] = std::clamp(amount * (b1[i] - b2[i]) + b1[i], lo[i], hi[i]); });
      plane = std::move(b1);
      wide = std::move(b2);
      low = std::move(lo);
      high = std::move(hi);
    }
  };
  // The paper, its shading and two band-passes of its height.
  std::optional<WcPaper> paper;
  std::vector<float> shade, D1, D2;
  const auto texture = [&] {
    CollectIfLarge(n);
    paper = WcPaper::Generate(W, H, s * 2000 / 220, seed, false, true, kit);
    CollectIfLarge(n);
    shade = paper->Shading(90, 30, 0.78, 1.0, 0.95, 1.03, kit);
    // An exponent of 0 makes the shading 1 everywhere, and a larger one deepens it.
    if (textureFactor != 1)
      forCells([&](int64_t i) { shade[i] = static_cast<float>(StableMath::Pow(shade[i], textureFactor)); });
    // The blurs grow more slowly than the picture: d = 4 gives g = 1.52, so the 0.7 and 3 of D1
    // become 1.06 and 4.55. The finer blur minus the coarser one leaves the relief between the two
    // sizes.
    const double g = StableMath::Pow(d, 0.3);
    auto bandPass = [&](double a, double b) {
      std::vector<float> A = kit.Blur(CopiedVector(paper->Height), W, H, a * g, a * g);
      const std::vector<float> B = kit.Blur(CopiedVector(paper->Height), W, H, b * g, b * g);
      forCells([&](int64_t i) { A[i] = A[i] - B[i]; });
      // The small addend prevents a division by zero on a flat paper, whose deviation is 0.
      const float deviation = kit.StdDev(A) + 1e-9f;
      forCells([&](int64_t i) { A[i] = A[i] / deviation; });
      return A;
    };
    D1 = bandPass(0.7, 3);
    D2 = bandPass(0.6, 2);
  };
  // The two share nothing. A small picture has them made side by side, so
  // that what either does on one thread (drawing the paper's random numbers,
  // clearing storage) leaves the workers to the other; a large one has them
  // one after the other, which keeps fewer planes at once.
  if (!IsLarge(n))
    kit.Team.For(2, [&](int64_t part) { part == 0 ? sharpen() : texture(); });
  else {
    sharpen();
    texture();
  }

  // Texture weights: pigment gathers where the paper is low and the paint light.
  std::vector<float> G = ZeroedVector<float>(static_cast<size_t>(n));
  // Sums are kept by row and added in row order below, because a floating-point total depends on
  // the order of its terms. The mean is thus the same however the rows fall to the workers.
  std::vector<double> rowSums(static_cast<size_t>(H), 0.0);
  std::vector<int64_t> rowCounts(static_cast<size_t>(H), 0);
  const double c1 = static_cast<double>(0.0504f), c2 = static_cast<double>(0.35f), c3 = static_cast<double>(0.032f);
  kit.Team.For(H, [&](int64_t y) {
    double sum = 0;
    int64_t count = 0;
    for (int64_t i = y * W; i < (y + 1) * W; ++i) {
      double l[3];
      // The floor keeps the logarithm finite: a black cell gives ln 0.0001 = -9.21.
      const auto floored = [&](int32_t c) { return std::max(1e-4, static_cast<double>(planes[c][i])); };
      StableMathLanes::Log(floored(0), floored(1), l[0], l[1]);
      l[2] = StableMath::Log(floored(2));
      // From here until the last loop the planes hold logarithms, not colours.
      for (int32_t c = 0; c < 3; ++c) planes[c][i] = static_cast<float>(l[c]);
      const double m = -(l[0] + l[1] + l[2]) / 3;
      // cv is 1 on bare paper (m = 0) and falls to 0.37 at m = 0.3, so in the exponent the share
      // of D2 fades in dark paint while that of D1 does not. A textureFactor of 0 makes t exactly
      // 1.
      const double cv = StableMath::Exp(m / -0.3);
      const double t = StableMath::Exp(-(cv * 0.3 * D2[i] + D1[i] * c1) * (textureFactor * c2)) *
                       (1 - textureFactor * c3 * std::clamp(static_cast<double>(D2[i]), 0.0, 2.5));
      G[i] = static_cast<float>(t);
      // Nearly bare cells stay out of the mean, so large blank areas do not sway it. Without a
      // painted cell the mean becomes 1 instead of 0 / 0.
      if (m > 0.02) {
        sum += t;
        ++count;
      }
    }
    rowSums[y] = sum;
    rowCounts[y] = count;
  });
  double total = 0;
  int64_t counted = 0;
  for (int32_t y = 0; y < H; ++y) {
    total += rowSums[y];
    counted += rowCounts[y];
  }
  const double mean = counted > 0 ? total / counted : 1.0;
  const WcKit::Planes& colour = *paper->Colour;
  forCells([&](int64_t i) {
    // Scaling a logarithm raises the colour to a power: 0.5 with G / mean = 1.2 becomes 0.44.
    // Dividing by the mean moves pigment between cells while the overall depth stays about the
    // same.
    const auto exponent = [&](int32_t c) { return G[i] / mean * planes[c][i]; };
    double e[3];
    StableMathLanes::Exp(exponent(0), exponent(1), e[0], e[1]);
    e[2] = StableMath::Exp(exponent(2));
    // The product is not clamped here; Apply does that when it writes the pixels.
    for (int32_t c = 0; c < 3; ++c)
      planes[c][i] = static_cast<float>(e[c] * colour[c][i] * WcPainting::PaperTint[c] * shade[i]);
  });
  return planes;
}

void ColourIntensity(WcKit::Planes& planes, int32_t colour, const WcKit& kit) {
  // 50 gives k = 1, which changes nothing, so PaintStages skips the call; 0 gives 0.4 and 100
  // gives 1.6. With k = 1.6 a channel of 0.9 around Y = 0.5 would reach 1.14 and is clamped to 1.
  const double k = colour * 1.2 / 100 + 0.4;
  kit.Team.ForRanges(static_cast<int64_t>(planes[0].size()), [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      const float Y = static_cast<float>(0.299 * planes[0][i] + 0.587 * planes[1][i] + 0.114 * planes[2][i]);
      for (auto& plane : planes)
        plane[i] = static_cast<float>(std::clamp(static_cast<double>(plane[i] - Y) * k + Y, 0.0, 1.0));
    }
  });
}

WcKit::Planes Paint(const WcKit::Planes& planes, int32_t width, int32_t height, double x, const WcSettings& settings,
                    const WcPicture* guide, const WcKit& kit, WcProgressRelay& relay, EffectContext* context) {
  Unpainted unpainted(planes);
  return PaintStages(unpainted, width, height, x, settings, guide, kit, relay, context);
}

namespace {

WcKit::Planes PaintStages(Unpainted& unpainted, int32_t width, int32_t height, double x, const WcSettings& settings,
                          const WcPicture* guide, const WcKit& kit, WcProgressRelay& relay, EffectContext* context) {
  const int32_t W = width, H = height;
  const Working size = WorkingSize(x);
  WcKit::Planes painted;
  if (size.E >= 1) {
    painted = PaintWithMargin(unpainted.Get(), W, H, size.S, settings, guide, false, kit, relay, context,
                              [&] { unpainted.Release(); });
  } else {
    // An 8000 x 6000 picture (x = 4) is painted at 2000 x 1500 with scale 2 * 0.25 = 0.5, then
    // enlarged with scale 2. The floor of 16 keeps a thin piece from shrinking to almost nothing:
    // 40 rows would become 10.
    const int32_t w = std::max(16, Round(W * size.E)), h = std::max(16, Round(H * size.E));
    WcKit::Planes small = WcPlanes::Resize(unpainted.Get(), W, H, w, h, kit);
    // Each input goes as soon as its successor exists: the unpainted planes once small is made,
    // and small once its padded copy is.
    unpainted.Release();
    WcKit::Planes reduced = PaintWithMargin(small, w, h, size.S * size.E, settings, guide, true, kit, relay, context,
                                            [&] { ReleaseStorage(small); });
    painted = Upscale(std::move(reduced), w, h, W, H, size.S, settings.Seed, settings.TextureFactor, kit);
  }

  if (context) PublishFinished(*context, painted, W, H);
  relay.Report(97);
  if (settings.Colour != 50) {
    ColourIntensity(painted, settings.Colour, kit);
    if (context) PublishFinished(*context, painted, W, H);
  }
  if (settings.Contours > 0) {
    relay.Report(98);
    // The contours compare the painting with the unpainted planes, which Release may have emptied,
    // so this has to come before the constructor.
    unpainted.Restore();
    WcContours contours(unpainted.Get(), painted, W, H, size.S * 2000 / 220, settings.Contours / 100.0, settings.Seed, kit);
    const int64_t n = static_cast<int64_t>(W) * H;
    CollectIfLarge(n);
    contours.DrawContours();
    if (context) PublishFinished(*context, painted, W, H);
    CollectIfLarge(n);
    contours.DrawAccents();
    if (context) PublishFinished(*context, painted, W, H);
  }
  relay.Report(100);
  return painted;
}

}  // namespace

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  const int32_t W = source.Width, H = source.Height;
  if (W <= 1 || H <= 1) return source.Clone();
  const WcKit kit(context.Cancel);
  Unpainted planes(source);
  double S = std::max(W, H);
  if (context.PatchSource) S = std::max(S, static_cast<double>(std::max(context.PatchSource->Width, context.PatchSource->Height)));
  std::optional<WcPicture> guide;
  if (context.FullWidth > 0 && context.FullSource) {
    const PixelBuffer& full = *context.FullSource;
    const double F = std::max(full.Width, full.Height);
    const double wider = std::max(S, F);
    // Only a piece of a larger picture needs the guide, a copy of the full one at most 800 cells
    // long. A 4000 x 3000 picture gives f = 0.2 and a guide of 800 x 600; S becomes 4000, so the
    // piece is painted with x = 2 like the whole.
    if (std::max(W, H) < wider) {
      const double f = std::min(1.0, 800 / F);
      const int32_t gw = std::max(1, Round(full.Width * f)), gh = std::max(1, Round(full.Height * f));
      guide = WcPicture{ToPicture(Resample::Resize(full, gw, gh, SamplingOptions::LinearMipmapNearest(), false)), gw,
                        gh};
      S = wider;
    }
  }
  const int32_t seed = context.RecordSeed(0);
  const WcSettings settings =
      WcSettings::Make(seed, ComicBook::ParamOr50(p1), ComicBook::ParamOr50(p2), ComicBook::ParamOr50(p3),
                       ComicBook::ParamOr50(p4), ComicBook::ParamOr50(p5));
  WcProgressRelay relay(context);
  const WcKit::Planes painted = PaintStages(planes, W, H, S / 2000, settings, guide ? &*guide : nullptr, kit, relay,
                                            context.LiveViewWanted ? &context : nullptr);
  const std::array<float, 3> canvas = CanvasColour(context);
  PixelBuffer result = NewPicture(W, H);
  kit.Team.For(H, [&](int64_t y) {
    for (int64_t i = y * W; i < (y + 1) * W; ++i) {
      const uint32_t a = source.Pixels[i] >> 24;
      uint32_t q[3];
      for (int32_t c = 0; c < 3; ++c) {
        const float v = Finish::Clamp01(painted[c][i] * canvas[c]);
        q[c] = static_cast<uint32_t>(v * 255.0 + 0.5);
      }
      // Colours are stored multiplied by alpha: a = 128 and q = 200 give 128 * 200 / 255 = 100. As
      // q is at most 255, no channel exceeds its alpha.
      result.Pixels[i] = a << 24 | (a * q[0] / 255) << 16 | (a * q[1] / 255) << 8 | a * q[2] / 255;
    }
  });
  return result;
}

namespace {
const EffectRegistration registration{313, &Apply};
}  // namespace

}  // namespace gr::Watercolor4
