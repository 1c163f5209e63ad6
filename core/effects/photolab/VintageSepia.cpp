/*
 * Ages a picture with integer colour arithmetic and supplies the noise, vignette, pixel store and
 * row loop that RetroFilm also calls. Run blurs or clones the source, has Setup turn the sliders
 * into fixed settings, and lets EachRow apply ProcessRow in place, each changed pixel ending in
 * StorePixel. Setup must come before the rows, because it loads the film texture and places the
 * vignette that they read. During the rows these stay constant, and in a parallel run the count of
 * finished rows is the one value the workers update together.
 */
#include "core/effects/photolab/VintageSepia.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "core/Assets.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/files/PictureReader.h"
#include "core/files/WicDecoder.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"

namespace gr::VintageSepia {
namespace {

int32_t Clamp(int32_t v) { return std::clamp(v, 0, 255); }

Texture LoadTexture() {
  constexpr const char* kName = "OldFilmTexture.jpg";
  auto bytes = Assets::Find(kName);
  // Stays null when the asset is not found, and the picture then stays unset, so a missing asset
  // and a failed decode both end in the same IoError.
  std::unique_ptr<PictureReader> reader;
  if (bytes) reader = OpenJpegBytes({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
  std::optional<PixelBuffer> picture;
  if (reader) picture = WicDecoder::DecodeReader(*reader, 0);
  if (!picture || picture->Width < 1 || picture->Height < 1) throw IoError(std::string("cannot decode ") + kName);
  Texture texture;
  texture.Width = picture->Width;
  texture.Height = picture->Height;
  texture.Grey.resize(picture->Pixels.size());
  int64_t sum = 0;
  for (size_t i = 0; i < texture.Grey.size(); ++i) {
    const uint32_t p = picture->Pixels[i];
    // The weights add up to 256, so the shift by 8 keeps white at exactly 255.
    const uint32_t grey = (77 * ((p >> 16) & 0xFFu) + 150 * ((p >> 8) & 0xFFu) + 29 * (p & 0xFFu)) >> 8;
    texture.Grey[i] = static_cast<uint8_t>(grey);
    sum += grey;
  }
  texture.Mean = static_cast<int32_t>(sum / static_cast<int64_t>(texture.Grey.size()));
  return texture;
}

PixelBuffer Run(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                EffectContext& context, bool parallel) {
  const int32_t blur = std::clamp(p5, 0, 100);
  // Each slider step adds 0.0375 to the blur, up to 3.75 at 100; at 0 or below the blur is
  // skipped.
  auto working = std::make_shared<PixelBuffer>(p5 > 0 ? Resample::Blur(source, static_cast<float>(blur * 0.0375))
                                                      : source.Clone());
  if (working->Width == 0 || working->Height == 0) return *working;
  const Settings settings = Setup(p1, p2, p3, p4, context, working->Width, working->Height);
  if (context.LiveViewWanted) context.SetLiveView(working);
  EachRow(*working, context, parallel,
          [&](uint32_t* row, int32_t y) { ProcessRow(row, working->Width, y, settings); });
  // A live view keeps reading its picture, so it gets to keep it.
  return context.LiveViewWanted ? *working : std::move(*working);
}

}  // namespace

const Texture& FilmTexture() {
  // Initialised once, even with several threads. If loading throws, nothing is kept and a later
  // call tries again.
  static const Texture texture = LoadTexture();
  return texture;
}

int32_t Noise(int32_t x, int32_t y) {
  // Unsigned arithmetic wraps by definition, so the hash is the same on every run and in any row
  // order. The last mask leaves 0 .. 511, which the subtraction centres on zero.
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
  h ^= h >> 13;
  h *= 0xC2B2AE3Du;
  return static_cast<int32_t>((h ^ (h >> 16)) & 0x1FFu) - 256;
}

Vignette Vignette::For(int32_t amount, const EffectContext& context, int32_t width, int32_t height) {
  auto [fullWidth, fullHeight] = context.FullWidth > 0 || context.PatchSource ? context.FullSize()
                                                                                : std::pair{width, height};
  const auto [ox, oy] = context.CropOffset();
  Vignette v;
  v.Amount = std::clamp(amount, 0, 100);
  const float hw = static_cast<float>(fullWidth) / 2.0f, hh = static_cast<float>(fullHeight) / 2.0f;
  // Moves the centre into the crop's own coordinates: for a full width of 1000 and a crop starting
  // at column 200, Cx is 300. The centre may therefore lie outside the crop.
  v.Cx = hw - static_cast<float>(ox);
  v.Cy = hh - static_cast<float>(oy);
  const float r = std::sqrt(hw * hw + hh * hh);
  const float share = static_cast<float>(v.Amount) / 100.0f;
  // The untouched radius shrinks from the full half-diagonal r at amount 0 to 0.4 r at 100.
  v.Inner = (1.0f - share * 0.6f) * r;
  v.Inner2 = v.Inner * v.Inner;
  // At amount 0 the inner radius equals r, and the lower bound keeps Factor from dividing by zero.
  v.Span = std::max(r - v.Inner, 0.001f);
  v.Depth = share * 0.85f;
  return v;
}

float Vignette::Factor(int32_t x, int32_t y) const {
  const float dx = static_cast<float>(x) - Cx, dy = static_cast<float>(y) - Cy;
  const float d2 = dx * dx + dy * dy;
  if (!(d2 > Inner2)) return 1.0f;
  // With amount 100 and r = 500, Inner is 200 and Span 300. At distance 350, t is 0.5 and the
  // factor 1 - 0.25 * 0.85 = 0.7875. Capping t at 1 keeps the factor from falling below 0.15.
  const float t = std::min(1.0f, (std::sqrt(d2) - Inner) / Span);
  return 1.0f - t * t * Depth;
}

Settings Setup(int32_t p1, int32_t p2, int32_t p3, int32_t p4, const EffectContext& context, int32_t width,
               int32_t height) {
  Settings s;
  // Slider percentages become parts of 256: 50 gives 128, and 100 gives exactly 256, so the full
  // setting loses nothing.
  s.Colour = std::clamp(p1, 0, 100) * 256 / 100;
  s.Sepia = std::clamp(p2, 0, 100) * 256 / 100;
  s.Grain = std::clamp(p4, 0, 100);
  s.Amplitude = RoundToInt32(s.Grain * 0.306);
  s.Shade = Vignette::For(p3, context, width, height);
  // Loading here keeps the decode, and a possible IoError, ahead of the first row; a run without
  // grain never needs the asset. The pointer stays valid because the texture is a static.
  if (s.Grain > 0) s.Film = &FilmTexture();
  return s;
}

void ProcessRow(uint32_t* row, int32_t width, int32_t y, const Settings& s) {
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t p = row[x];
    const int32_t a = static_cast<int32_t>(p >> 24);
    if (a < 5) continue;
    int32_t r = static_cast<int32_t>((p >> 16) & 0xFFu), g = static_cast<int32_t>((p >> 8) & 0xFFu),
            b = static_cast<int32_t>(p & 0xFFu);
    if (a != 255) {
      r = r * 255 / a;
      g = g * 255 / a;
      b = b * 255 / a;
    }
    const int32_t l = (77 * r + 150 * g + 29 * b) >> 8;
    // Moves each channel from the grey level l towards its own value: Colour 0 leaves grey, 256
    // the original.
    const int32_t r1 = l + (r - l) * s.Colour / 256, g1 = l + (g - l) * s.Colour / 256,
                  b1 = l + (b - l) * s.Colour / 256;
    // The red and green weights add up to 357 and 298, so bright pixels pass 255 and need the cap.
    // Blue's add up to 199 and reach 198 at most. White thus tones to 255, 255, 198.
    const int32_t sr = std::min(255, (112 * r1 + 195 * g1 + 50 * b1) >> 8);
    const int32_t sg = std::min(255, (86 * r1 + 170 * g1 + 42 * b1) >> 8);
    const int32_t sb = (56 * r1 + 117 * g1 + 26 * b1) >> 8;
    int32_t c[3] = {r1 + (sr - r1) * s.Sepia / 256, g1 + (sg - g1) * s.Sepia / 256, b1 + (sb - b1) * s.Sepia / 256};
    if (s.Grain > 0) {
      int32_t f = Noise(x, y) * s.Amplitude / 256;
      if (s.Film != nullptr) {
        const Texture& t = *s.Film;
        // The film texture repeats across the picture at its own pixel size. Only the distance
        // from its mean counts, so it adds relief without a general shift: grain 50, texel 140 and
        // mean 120 add 10.
        f += s.Grain * (t.Grey[static_cast<size_t>(y % t.Height) * t.Width + x % t.Width] - t.Mean) / 100;
      }
      for (int32_t& v : c) v = Clamp(v + f);
    }
    StorePixel(row, x, y, a, c, s.Shade);
  }
}

// Works on the caller's array in place. The vignette comes before premultiplication, so it acts on
// straight channels; 200 at alpha 128 is then stored as 100.
void StorePixel(uint32_t* row, int32_t x, int32_t y, int32_t alpha, int32_t (&c)[3], const Vignette& shade) {
  if (shade.Amount > 0) {
    const float factor = shade.Factor(x, y);
    if (factor != 1.0f) {
      for (int32_t& v : c) v = RoundToInt32(static_cast<float>(v) * factor);
    }
  }
  if (alpha != 255) {
    for (int32_t& v : c) v = alpha * v / 255;
  }
  const uint32_t out = static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(Clamp(c[0])) << 16 |
                       static_cast<uint32_t>(Clamp(c[1])) << 8 | static_cast<uint32_t>(Clamp(c[2]));
  std::atomic_ref<uint32_t>(row[x]).store(out, std::memory_order_relaxed);
}

void EachRow(PixelBuffer& picture, const EffectContext& context, bool parallel,
             const std::function<void(uint32_t* row, int32_t y)>& transform) {
  const int32_t w = picture.Width, h = picture.Height;
  auto row = [&](int64_t y) { return picture.Pixels.data() + static_cast<size_t>(y) * w; };
  if (!parallel) {
    for (int32_t y = 0; y < h; ++y) {
      context.RowCheckpoint(y, h);
      transform(row(y), y);
    }
    return;
  }
  std::atomic<int64_t> finished{0};
  WorkTeam(context.Cancel).For(h, [&](int64_t y) {
    transform(row(y), static_cast<int32_t>(y));
    // fetch_add returns the count before the addition, hence the + 1. Every worker gets a
    // different count, so each multiple of 64 is reported by one worker, whatever order the rows
    // finish in.
    const int64_t count = finished.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count % 64 == 0) context.ReportProgress(static_cast<int32_t>(count * 100 / h));
  });
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  return Run(source, p1, p2, p3, p4, p5, context, false);
}

PixelBuffer ApplyParallel(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                          EffectContext& context) {
  return Run(source, p1, p2, p3, p4, p5, context, true);
}

}  // namespace gr::VintageSepia

namespace {
const gr::EffectRegistration registration{402, &gr::VintageSepia::Apply, &gr::VintageSepia::ApplyParallel};
}  // namespace
