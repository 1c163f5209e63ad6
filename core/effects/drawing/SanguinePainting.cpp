// The pipeline of the chalk drawing: simplify the lightness, derive the
// masks of white chalk, charcoal, red chalk and contours, build the paper
// and hatching textures, and compose the media at the picture's own size.
#include <algorithm>
#include <cmath>
#include <optional>

#include "core/effects/EffectContext.h"
#include "core/effects/drawing/Sanguine.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/WcPlanes.h"

namespace gr::Sanguine {

// The working planes of one run, all of the working size.
struct Painting::Masks {
  Planes Colour;                 // red, green, blue of the working picture
  Plane L, A, B;                 // L* 0..100, a*, b*
  std::shared_ptr<Plane> Light;  // the simplified lightness 0..1
  Plane White, Dark, Red, Line;  // white chalk, charcoal, red chalk, contours
  Plane Paper1, TextureA, TextureB;
};

namespace {

// body(i) for every index, on the workers: for loops whose steps touch only
// their own index.
template <typename Body>
void Each(const WcKit& kit, size_t count, const Body& body) {
  kit.Team.ForRanges(static_cast<int64_t>(count), [&](int64_t first, int64_t last) {
    for (auto i = static_cast<size_t>(first); i < static_cast<size_t>(last); ++i) body(i);
  });
}

uint16_t ToLevel(float lightness) {
  const double v = Clamp(static_cast<double>(lightness) / 100, 0.0, 1.0);
  return static_cast<uint16_t>(RoundEven(v * 65535));
}

float FromLevel(uint16_t level) { return static_cast<float>(level / 65535.0); }

std::shared_ptr<Plane> Shared(Plane plane) { return std::make_shared<Plane>(std::move(plane)); }

// A working plane read at an output pixel through four bilinear taps.
struct Sampler {
  size_t I00, I10, I01, I11;
  float W00, W10, W01, W11;
  float operator()(const Plane& p) const { return ((W00 * p[I00] + W10 * p[I10]) + W01 * p[I01]) + W11 * p[I11]; }
};

}  // namespace

Painting::Painting(const WcKit& kit, EffectContext& context, int32_t width, int32_t height, int32_t referenceWidth,
                   int32_t referenceHeight, int32_t cropX, int32_t cropY)
    : Kit(kit),
      Context(context),
      PictureWidth(width),
      PictureHeight(height),
      Work(SizesFor(width, height, referenceWidth, referenceHeight, cropX, cropY)) {}

PixelBuffer Painting::Run(const PixelBuffer& source, const Parameters& parameters, double lo, double hi) {
  const int32_t w = Work.Width, h = Work.Height;
  const size_t n = static_cast<size_t>(w) * h;
  Masks masks;
  masks.Colour = ShrinkPicture(source, w, h, Kit);
  std::array<std::shared_ptr<Plane>, 3> working;
  for (int p = 0; p < 3; ++p) working[p] = Shared(masks.Colour[p]);
  Context.SetLiveViewPlanes(working, w, h);

  masks.L = ZeroedVector<float>(n);
  masks.A = ZeroedVector<float>(n);
  masks.B = ZeroedVector<float>(n);
  Kit.Team.ForRanges(static_cast<int64_t>(n), [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      const auto lab = LabAt(masks.Colour, static_cast<size_t>(i));
      masks.L[i] = static_cast<float>(lab[0]);
      masks.A[i] = static_cast<float>(lab[1]);
      masks.B[i] = static_cast<float>(lab[2]);
    }
  });
  ReleaseStorage(masks.Colour);
  Context.ReportProgress(8);

  Simplify(masks, parameters);
  Context.ReportProgress(35);

  ChalkAndCharcoal(masks, parameters, lo, hi);
  ContourMask(masks, parameters);
  SplitRedChalk(masks, parameters);
  ReleaseStorage(masks.L);
  ReleaseStorage(masks.A);
  ReleaseStorage(masks.B);
  Context.ReportProgress(45);

  Textures(masks);
  Context.ReportProgress(85);
  return Compose(masks, source);
}

// Lightness levels simplified by the area filters: details smaller than K
// working pixels of the whole picture disappear.
void Painting::Simplify(Masks& masks, const Parameters& parameters) {
  const int32_t w = Work.Width, h = Work.Height;
  std::vector<uint16_t> levels(masks.L.size());
  Each(Kit, levels.size(), [&](size_t i) { levels[i] = ToLevel(masks.L[i]); });
  AreaFilterRounds(levels, w, h, LargestArea(parameters.Detail, Work.FullWidth, Work.FullHeight), Context.Cancel);
  Plane light = ZeroedVector<float>(levels.size());
  Each(Kit, levels.size(), [&](size_t i) { light[i] = FromLevel(levels[i]); });
  masks.Light = Shared(std::move(light));
  Context.SetLiveViewPlanes({masks.Light, masks.Light, masks.Light}, w, h);
}

// White chalk on the light side and charcoal on the dark side of the tonal
// range, both pushed by the local detail.
void Painting::ChalkAndCharcoal(Masks& masks, const Parameters& parameters, double lo, double hi) const {
  const Plane& light = *masks.Light;
  const int32_t w = Work.Width, h = Work.Height;
  const Plane broad = Kit.Blur(light, w, h, std::max(Work.FullWidth, Work.FullHeight) / 25.0,
                               std::max(Work.FullWidth, Work.FullHeight) / 25.0);
  if (lo >= hi) {
    lo = WcKit::Percentile(std::span<const float>(light), 0.02);
    hi = WcKit::Percentile(std::span<const float>(light), 0.98);
  } else {
    lo = lo / 100;
    hi = hi / 100;
  }
  if (lo >= hi) hi = lo + 0.001;

  Plane detail = ZeroedVector<float>(light.size());
  Plane magnitude = ZeroedVector<float>(light.size());
  Each(Kit, light.size(), [&](size_t i) {
    detail[i] = light[i] - broad[i];
    magnitude[i] = std::fabs(detail[i]);
  });
  const double a95 = WcKit::Percentile(std::span<const float>(magnitude), 0.95) + 1e-6;
  const float chalkF = static_cast<float>(parameters.Chalk / 50.0);
  const float charcoalF = static_cast<float>(parameters.Charcoal / 50.0);
  masks.White = ZeroedVector<float>(light.size());
  masks.Dark = ZeroedVector<float>(light.size());
  Each(Kit, light.size(), [&](size_t i) {
    const double t = Clamp((light[i] - lo) / (hi - lo), 0.0, 1.0);
    const float x = static_cast<float>(Clamp(t * 0.3 + (detail[i] / a95 * 0.5 + 0.5) * 0.7, 0.0, 1.0));
    masks.White[i] = std::min(1.0f, SmoothShape((x - 0.6f) / 0.39999998f) * chalkF);
    masks.Dark[i] = std::min(1.0f, SmoothShape(((1.0f - x) - 0.58f) / 0.42000002f) * charcoalF);
  });
}

// Contour lines where the simplified lightness changes fastest.
void Painting::ContourMask(Masks& masks, const Parameters& parameters) const {
  auto [gx, gy] = Sobel(*masks.Light, Work.Width, Work.Height, Kit);
  Plane& line = gx;
  Each(Kit, line.size(), [&](size_t i) { line[i] = static_cast<float>(std::sqrt(gx[i] * gx[i] + gy[i] * gy[i])); });
  const double m99 = WcKit::Percentile(std::span<const float>(line), 0.99) + 1e-6;
  const double f = parameters.Contours * parameters.Contours / 2500.0;
  const float strength = std::min(1.0f, static_cast<float>(parameters.Charcoal / 50.0));
  Each(Kit, line.size(), [&](size_t i) {
    line[i] = SmoothShape((static_cast<float>(line[i] / m99 * f) - 0.35f) / 0.54999995f) * strength;
  });
  masks.Line = std::move(line);
}

// In warm areas and in the lighter charcoal strokes charcoal turns into red
// chalk in the proportion of the sanguine setting.
void Painting::SplitRedChalk(Masks& masks, const Parameters& parameters) const {
  const float sg = static_cast<float>(parameters.Sanguine / 100.0);
  masks.Red = ZeroedVector<float>(masks.Dark.size());
  if (!(sg > 0.0f)) return;
  Plane warm = ZeroedVector<float>(masks.Dark.size());
  Each(Kit, warm.size(), [&](size_t i) {
    warm[i] = SmoothShape((masks.A[i] - 4.0f) / 12.0f) * SmoothShape(masks.B[i] / 14.0f);
  });
  warm = Kit.Blur(std::move(warm), Work.Width, Work.Height, 3.0, 3.0);
  Each(Kit, warm.size(), [&](size_t i) {
    const float c = masks.Dark[i];
    const float q = SmoothShape((c - 0.55f) / 0.39999998f);
    const float e = (1.0f - warm[i]) * q;
    masks.Red[i] = (c * (1.0f - e)) * sg;
    masks.Dark[i] = ((1.0f - sg) * (1.0f - e) + e) * c;
  });
}

// Paper grain at two scales and hatching along the stroke directions,
// mixed into the two textures the media are laid through.
void Painting::Textures(Masks& masks) {
  const int32_t w = Work.Width, h = Work.Height;
  masks.Paper1 = PaperLayer(1.0, w, h, Work.CropX, Work.CropY, Kit);
  const Plane paper17 = PaperLayer(1.7, w, h, Work.CropX, Work.CropY, Kit);
  const Plane angles =
      StrokeAngles(*masks.Light, w, h, std::max(Work.FullWidth, Work.FullHeight) / 90.0, Kit);
  const int32_t seed = Context.RecordSeed(7);
  const Plane hatch = HatchTexture(angles, w, h, Work.CropX, Work.CropY, seed, Kit);
  Context.ReportProgress(75);

  masks.TextureA = ZeroedVector<float>(hatch.size());
  masks.TextureB = ZeroedVector<float>(hatch.size());
  Each(Kit, hatch.size(), [&](size_t i) {
    masks.TextureA[i] = static_cast<float>(masks.Paper1[i] * 0.35 + paper17[i] * 0.2 + hatch[i] * 0.45);
    masks.TextureB[i] = static_cast<float>(masks.Paper1[i] * 0.5 + hatch[i] * 0.5);
  });
  Equalise(masks.TextureA, Kit);
  Equalise(masks.TextureB, Kit);
}

// Every output pixel: red chalk and the paper, then charcoal and contours,
// then white chalk, each through its coverage; written with the source's
// alpha, premultiplied as the 24-bit pictures do it (c a / 255, truncated).
PixelBuffer Painting::Compose(const Masks& masks, const PixelBuffer& source) const {
  const int32_t width = PictureWidth, height = PictureHeight, w = Work.Width, h = Work.Height;
  PixelBuffer result = NewPicture(width, height);
  std::optional<Planes> background;
  if (auto canvas = Context.BackgroundOnColour(width, height, PaperWord)) {
    background = WcPlanes::FromPixels(*canvas, Kit).Planes;
  }
  std::vector<Tap> columns(width);
  for (int32_t x = 0; x < width; ++x) columns[x] = BilinearTap(x, w, width);

  Kit.Team.For(height, [&](int64_t y) {
    const Tap row = BilinearTap(static_cast<int32_t>(y), h, height);
    const float wy = row.W;
    for (int32_t x = 0; x < width; ++x) {
      const Tap& c = columns[x];
      const float wx = c.W;
      const size_t top = static_cast<size_t>(row.I0) * w, bottom = static_cast<size_t>(row.I1) * w;
      const Sampler sample{top + c.I0,
                           top + c.I1,
                           bottom + c.I0,
                           bottom + c.I1,
                           (1.0f - wx) * (1.0f - wy),
                           wx * (1.0f - wy),
                           (1.0f - wx) * wy,
                           wx * wy};
      const float a = sample(masks.TextureA);
      const float red = Coverage(sample(masks.Red), a, 0.12f, 0.85f);
      const float dark = Coverage(sample(masks.Dark), a, 0.12f, 0.85f);
      const float line = Coverage(sample(masks.Line), sample(masks.TextureB), 0.1f, 0.95f);
      const float white = Coverage(static_cast<float>(sample(masks.White) * 0.9), a, 0.12f, 0.85f);
      const float grain = static_cast<float>(sample(masks.Paper1) * 0.05 + 0.95);
      const float u = red * 0.85f, k = std::max(dark, line) * 0.85f, v = white * 0.85f;
      const size_t i = static_cast<size_t>(y) * width + x;
      const uint32_t alpha = source.Pixels[i] >> 24;
      uint32_t pixel = alpha << 24;
      for (int j = 0; j < 3; ++j) {
        const float paper = background ? (*background)[j][i] : PaperColour[j];
        const float value =
            ((u * RedChalk[j] + (paper * grain) * (1.0f - u)) * (1.0f - k) + k * Charcoal[j]) * (1.0f - v) +
            v * WhiteChalk[j];
        pixel |= ToByte(value) * alpha / 255 << (16 - 8 * j);
      }
      result.Pixels[i] = pixel;
    }
  });
  return result;
}

}  // namespace gr::Sanguine
