/*
 * Builds picture filters that can be chained and shared. The functions at the end check some of
 * their arguments and return an object whose settings stay fixed after construction. Applying a
 * filter first runs its input filter, if it has one, and then passes that result to the class's
 * own Run, which writes a new picture of the same size. Pixels are premultiplied, with the alpha
 * in the top byte, and the blends and the convolution keep to that form.
 */
#include "core/image/ImageFilters.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Errors.h"
#include "core/effects/WorkTeam.h"
#include "core/image/BlurImageFilter.h"
#include "core/image/Shader.h"

namespace gr::ImageFilters {
namespace {

// Rows of a large picture go to the workers; each row is written by one.
void ForRows(int height, int width, const std::function<void(int64_t)>& row) {
  // The product is taken in 64 bits so that large sides cannot overflow. A 256 x 256 picture is
  // exactly at the limit and goes to the workers, while 255 x 256 stays on the calling thread.
  // Since rows may run at once and in any order, a row function may write only its own row.
  if (static_cast<int64_t>(width) * height < 65536) {
    for (int y = 0; y < height; ++y) row(y);
  } else {
    WorkTeam team;
    team.For(height, row);
  }
}

// Rounds halves away from zero, 2.5 to 3 and -2.5 to -3. NaN and infinities give no shift, and the
// clamp keeps the result well within int, so the sums in Shifted have room.
int WholePixels(float v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::lround(std::clamp(v, -1e8f, 1e8f)));
}

// Keeps the order of a chain in one place: Apply is final, and derived classes supply only Run.
class Filter : public ImageFilter {
 public:
  explicit Filter(FilterPtr input) : Input(std::move(input)) {}
  PixelBuffer Apply(const PixelBuffer& source) const final {
    // Without an input filter the source goes straight in.
    if (!Input) return Run(source);
    return Run(Input->Apply(source));
  }

 protected:
  // Receives the input filter's result, which need not be the picture given to Apply. One filter
  // may be used by several threads, so an implementation should keep its working data local.
  virtual PixelBuffer Run(const PixelBuffer& source) const = 0;

 private:
  FilterPtr Input;
};

// Copies the part of each row that stays inside the frame; the rest keeps the new buffer's initial
// pixels. For a width of 10, dx = 3 copies 7 pixels from source column 0 to column 3, and dx = -3
// copies 7 from column 3 to column 0.
PixelBuffer Shifted(const PixelBuffer& source, int dx, int dy) {
  PixelBuffer out(source.Width, source.Height);
  const int w = source.Width;
  for (int y = 0; y < source.Height; ++y) {
    const int sy = y - dy;
    if (sy < 0 || sy >= source.Height) continue;
    const int x0 = std::max(0, dx), x1 = std::min(w, w + dx);
    // A shift by the whole width or more leaves nothing to copy. Without this test dx = 12 at
    // width 10 would give a negative count and a start beyond the row.
    if (x0 >= x1) continue;
    std::copy_n(&source.Pixels[static_cast<size_t>(sy) * w + (x0 - dx)], x1 - x0, &out.Pixels[static_cast<size_t>(y) * w + x0]);
  }
  return out;
}

class TiledBlur : public Filter {
 public:
  TiledBlur(float sx, float sy, TileMode tile, FilterPtr input) : Filter(std::move(input)), SX(sx), SY(sy), Tile(tile) {}

 protected:
  PixelBuffer Run(const PixelBuffer& source) const override {
    // Clamp and decal go to the plain blur. Empty pictures do too, which keeps a size of 0 away
    // from TileIndex.
    if (Tile == TileMode::Clamp || Tile == TileMode::Decal || source.Width <= 0 || source.Height <= 0) {
      return BlurImageFilter::Blur(source, SX, SY, Tile);
    }
    // Repeat and mirror: the blur of a picture padded with its own tiles by
    // the kernel's reach is the tiled blur inside the padding.
    const int rx = static_cast<int>(BlurImageFilter::HalfKernel(std::min(SX, BlurImageFilter::MaxSigma)).size());
    const int ry = static_cast<int>(BlurImageFilter::HalfKernel(std::min(SY, BlurImageFilter::MaxSigma)).size());
    const int64_t pw = static_cast<int64_t>(source.Width) + 2 * rx, ph = static_cast<int64_t>(source.Height) + 2 * ry;
    PixelBuffer padded(static_cast<int>(pw), static_cast<int>(ph));
    for (int y = 0; y < padded.Height; ++y) {
      // With repeat, a width of 4 and rx = 2, the padded columns -2 .. 5 read source columns 2 3 0
      // 1 2 3 0 1.
      const int sy = TileIndex(Tile, y - ry, source.Height);
      for (int x = 0; x < padded.Width; ++x) {
        padded.Pixels[static_cast<size_t>(y) * padded.Width + x] =
            source.Pixels[static_cast<size_t>(sy) * source.Width + TileIndex(Tile, x - rx, source.Width)];
      }
    }
    // Clamp matters only at the outer edge of the padding. What it adds there does not reach past
    // the padding, which is cut away below.
    PixelBuffer blurred = BlurImageFilter::Blur(padded, SX, SY, TileMode::Clamp);
    PixelBuffer out(source.Width, source.Height);
    for (int y = 0; y < source.Height; ++y) {
      std::copy_n(&blurred.Pixels[static_cast<size_t>(y + ry) * padded.Width + rx], source.Width,
                  &out.Pixels[static_cast<size_t>(y) * source.Width]);
    }
    return out;
  }

 private:
  float SX, SY;
  TileMode Tile;
};

class DropShadowFilter : public Filter {
 public:
  DropShadowFilter(float dx, float dy, float sx, float sy, uint32_t colour, bool only, FilterPtr input)
      : Filter(std::move(input)), DX(WholePixels(dx)), DY(WholePixels(dy)), SX(sx), SY(sy), Colour(colour),
        ShadowOnly(only) {}

 protected:
  PixelBuffer Run(const PixelBuffer& source) const override {
    PixelBuffer shadow(source.Width, source.Height);
    const uint32_t ca = Colour >> 24;
    // The last entry is 255 so that the loop yields the shadow's alpha itself in the top byte,
    // while the other three are premultiplied by it.
    const uint32_t channels[4] = {Colour & 255u, (Colour >> 8) & 255u, (Colour >> 16) & 255u, 255u};
    for (size_t i = 0; i < source.Pixels.size(); ++i) {
      // For a source alpha of 128 and the colour 0x80FF0000, a is (128 * 128 + 127) / 255 = 64,
      // and the pixel becomes 0x40400000.
      const uint32_t a = ((source.Pixels[i] >> 24) * ca + 127u) / 255u;
      uint32_t p = 0;
      for (int k = 0; k < 4; ++k) p |= ((channels[k] * a + 127u) / 255u) << (8 * k);
      shadow.Pixels[i] = p;
    }
    // Decal counts everything outside the picture as transparent, so the shadow also fades towards
    // the picture's borders.
    shadow = Shifted(BlurImageFilter::Blur(shadow, SX, SY, TileMode::Decal), DX, DY);
    if (ShadowOnly) return shadow;
    for (size_t i = 0; i < shadow.Pixels.size(); ++i) {
      // Lays the picture over its shadow, reading each shadow pixel before it is overwritten. With
      // a source channel of 100, a source alpha of 128 and a shadow channel of 64, inv is 127 and
      // the result is 100 + 32 = 132. The cap at 255 keeps a sum from spilling into the next
      // channel.
      const uint32_t s = source.Pixels[i], d = shadow.Pixels[i], inv = 255u - (s >> 24);
      uint32_t p = 0;
      for (int k = 0; k < 32; k += 8) {
        p |= std::min(255u, ((s >> k) & 255u) + (((d >> k) & 255u) * inv + 127u) / 255u) << k;
      }
      shadow.Pixels[i] = p;
    }
    return shadow;
  }

 private:
  int DX, DY;
  float SX, SY;
  uint32_t Colour;
  bool ShadowOnly;
};

class ColourImageFilter : public Filter {
 public:
  ColourImageFilter(std::shared_ptr<const ColourFilter> f, FilterPtr input)
      : Filter(std::move(input)), Colours(std::move(f)) {}

 protected:
  PixelBuffer Run(const PixelBuffer& source) const override {
    // FilterRow changes its row in place, so it works on a copy; the source may be the caller's
    // own picture.
    PixelBuffer out = source.Clone();
    const int w = out.Width;
    // Rows of a large picture call the one colour filter from several threads at once.
    ForRows(out.Height, w, [&](int64_t y) { Colours->FilterRow(&out.Pixels[static_cast<size_t>(y) * w], w); });
    return out;
  }

 private:
  std::shared_ptr<const ColourFilter> Colours;
};

class ConvolutionFilter : public Filter {
 public:
  ConvolutionFilter(const std::array<float, 9>& k, float gain, float bias, TileMode tile, bool alpha, FilterPtr input)
      : Filter(std::move(input)), Kernel(k), Gain(gain), Bias(bias), Tile(tile), ConvolveAlpha(alpha) {}

 protected:
  PixelBuffer Run(const PixelBuffer& source) const override {
    PixelBuffer out(source.Width, source.Height);
    const int w = source.Width, h = source.Height;
    // One source row as four floats a pixel (straight colours when alpha is
    // left alone), over the tiled columns -1 .. w; a row outside a decal
    // picture is all zeros.
    auto convert = [&](int y, float* line) {
      const int v = TileIndex(Tile, y, h);
      for (int x = -1; x <= w; ++x) {
        // Column -1 lands in slot 0, so column x sits in slot x + 1.
        float* c = line + 4 * (x + 1);
        const int u = x >= 0 && x < w ? x : TileIndex(Tile, x, w);
        // A negative index marks a place outside a decal picture.
        if (u < 0 || v < 0) {
          c[0] = c[1] = c[2] = c[3] = 0.0f;
          continue;
        }
        const uint32_t p = source.Pixels[static_cast<size_t>(v) * w + u];
        const float a = static_cast<float>(p >> 24);
        for (int k = 0; k < 3; ++k) {
          float ch = static_cast<float>((p >> (8 * k)) & 255u);
          // Undoes the premultiplication: 64 under an alpha of 128 becomes 127.5. A fully
          // transparent pixel has no colour to recover and counts as black, which also avoids
          // dividing by zero.
          c[k] = ConvolveAlpha ? ch : (a > 0.0f ? std::min(255.0f, ch * 255.0f / a) : 0.0f);
        }
        c[3] = a;
      }
    };
    // Rounds a level in 0 .. 255 half away from zero, as lround does.
    auto whole = [](float v) { return static_cast<uint32_t>(static_cast<double>(v) + 0.5); };
    ForRows(h, w, [&](int64_t row) {
      const int y = static_cast<int>(row);
      const size_t stride = 4 * (static_cast<size_t>(w) + 2);
      std::vector<float> lines(3 * stride);
      // Each row converts its three source rows afresh. That repeats some work, but it leaves rows
      // independent of each other and of how they are shared out.
      for (int j = 0; j < 3; ++j) convert(y + j - 1, lines.data() + j * stride);
      for (int x = 0; x < w; ++x) {
        float sum[4] = {0, 0, 0, 0};
        for (int j = 0; j < 3; ++j) {
          // Slot x holds column x - 1, so the three steps of i cover x - 1 to x + 1.
          const float* line = lines.data() + j * stride + 4 * static_cast<size_t>(x);
          for (int i = 0; i < 3; ++i) {
            const float* c = line + 4 * i;
            // The kernel is not flipped: its first number weighs the pixel above and to the left.
            const float k = Kernel[static_cast<size_t>(j) * 3 + i];
            for (int n = 0; n < 4; ++n) sum[n] += k * c[n];
          }
        }
        // The bias is a fraction of full scale: a sum of 100 with gain 2 and bias 0.1 gives 225.5.
        // The clamp also keeps the value in the range whole expects.
        auto level = [&](float v) { return std::clamp(v * Gain + Bias * 255.0f, 0.0f, 255.0f); };
        const uint32_t own = source.Pixels[static_cast<size_t>(y) * w + x];
        float a = ConvolveAlpha ? level(sum[3]) : static_cast<float>(own >> 24);
        uint32_t p = whole(a) << 24;
        for (int k = 0; k < 3; ++k) {
          float v = level(sum[k]);
          // Both branches return to premultiplied form. A convolved colour is capped at the new
          // alpha; a straight one is multiplied by the pixel's own alpha, so 200 under 128 becomes
          // about 100.4 and is stored as 100.
          v = ConvolveAlpha ? std::min(v, a) : v * a / 255.0f;
          p |= whole(v) << (8 * k);
        }
        out.Pixels[static_cast<size_t>(y) * w + x] = p;
      }
    });
    return out;
  }

 private:
  std::array<float, 9> Kernel;
  float Gain, Bias;
  TileMode Tile;
  bool ConvolveAlpha;
};

class OffsetFilter : public Filter {
 public:
  OffsetFilter(float dx, float dy, FilterPtr input) : Filter(std::move(input)), DX(WholePixels(dx)), DY(WholePixels(dy)) {}

 protected:
  PixelBuffer Run(const PixelBuffer& source) const override { return Shifted(source, DX, DY); }

 private:
  int DX, DY;
};

// Has no input of its own, so it stands beside Filter rather than under it. Both parts must be
// present, which Compose sees to.
class ComposeFilter : public ImageFilter {
 public:
  ComposeFilter(FilterPtr outer, FilterPtr inner) : Outer(std::move(outer)), Inner(std::move(inner)) {}
  PixelBuffer Apply(const PixelBuffer& source) const override { return Outer->Apply(Inner->Apply(source)); }

 private:
  FilterPtr Outer, Inner;
};

// A NaN would pass through the clamp in the convolution, and turning it into an integer is
// undefined, so such numbers are refused when the filter is made.
void CheckFinite(std::initializer_list<float> values) {
  for (float v : values) {
    if (!std::isfinite(v)) throw ArgumentError("an image filter needs finite numbers");
  }
}

}  // namespace

FilterPtr Blur(float sigmaX, float sigmaY, TileMode tile, FilterPtr input) {
  return std::make_shared<TiledBlur>(sigmaX, sigmaY, tile, std::move(input));
}

FilterPtr DropShadow(float dx, float dy, float sigmaX, float sigmaY, uint32_t colour, bool shadowOnly,
                     FilterPtr input) {
  return std::make_shared<DropShadowFilter>(dx, dy, sigmaX, sigmaY, colour, shadowOnly, std::move(input));
}

FilterPtr ColourFilterImage(std::shared_ptr<const ColourFilter> filter, FilterPtr input) {
  // Refused here because Run uses the filter without a test.
  if (!filter) throw ArgumentError("a colour filter image filter needs a colour filter");
  return std::make_shared<ColourImageFilter>(std::move(filter), std::move(input));
}

FilterPtr Convolution3x3(const std::array<float, 9>& kernel, float gain, float bias, TileMode tile, bool convolveAlpha,
                         FilterPtr input) {
  for (float k : kernel) CheckFinite({k});
  CheckFinite({gain, bias});
  return std::make_shared<ConvolutionFilter>(kernel, gain, bias, tile, convolveAlpha, std::move(input));
}

FilterPtr Offset(float dx, float dy, FilterPtr input) { return std::make_shared<OffsetFilter>(dx, dy, std::move(input)); }

// With one filter missing, the other is returned itself, without a wrapper. With both missing the
// result is null, which the other functions here accept as "no input".
FilterPtr Compose(FilterPtr outer, FilterPtr inner) {
  if (!outer) return inner;
  if (!inner) return outer;
  return std::make_shared<ComposeFilter>(std::move(outer), std::move(inner));
}

}  // namespace gr::ImageFilters
