// Every blend mode of the canvas against its formula, on premultiplied pairs
// chosen so that any two modes give clearly different results somewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "core/image/Canvas.h"

namespace gr {
namespace {

using Colour = std::array<double, 4>;  // premultiplied r, g, b, a in 0..1

// Straight bytes, premultiplied and rounded as a picture holds them.
uint32_t Premultiplied(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  // Adding 127 rounds to nearest: 77 at alpha 204 is 15708 / 255 = 61.6, and (15708 + 127) / 255
  // gives 62 where plain division would give 61.
  auto m = [a](uint32_t c) { return (c * a + 127u) / 255u; };
  return a << 24 | m(r) << 16 | m(g) << 8 | m(b);
}

Colour Unpack(uint32_t p) {
  return {((p >> 16) & 255u) / 255.0, ((p >> 8) & 255u) / 255.0, (p & 255u) / 255.0, (p >> 24) / 255.0};
}

// The weights add up to 1, so adding d to all three channels raises the result by exactly d.
// SetLum relies on this.
double Lum(const Colour& c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }

// Brings a colour back into 0..1 by drawing its channels towards their luminance, which leaves the
// luminance unchanged. With l = 0.3 and a lowest channel of -0.1 the factor is 0.3 / 0.4 = 0.75,
// and that channel lands on 0.3 - 0.4 * 0.75 = 0. The limits are taken before the loop so that all
// channels share one factor.
Colour ClipColour(Colour c) {
  const double l = Lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  for (int i = 0; i < 3; ++i) {
    if (n < 0.0) c[i] = l + (c[i] - l) * l / (l - n);
    if (x > 1.0) c[i] = l + (c[i] - l) * (1.0 - l) / (x - l);
  }
  return c;
}

// Shifts the channels equally to reach luminance l, then clips, since the shift may push some of
// them out of range.
Colour SetLum(Colour c, double l) {
  const double d = l - Lum(c);
  for (int i = 0; i < 3; ++i) c[i] += d;
  return ClipColour(c);
}

double Sat(const Colour& c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

// Stretches the channels so that the lowest becomes 0, the highest s, and the middle one keeps its
// relative place. For {0.2, 0.6, 0.4} and s = 0.8 the result is {0, 0.8, 0.4}.
Colour SetSat(Colour c, double s) {
  int lo = 0, hi = 0;
  // The strict test for lo and the inclusive one for hi put ties on different channels: three
  // equal values give lo = 0 and hi = 2, so that 3 - lo - hi still names the remaining one.
  for (int i = 1; i < 3; ++i) {
    if (c[i] < c[lo]) lo = i;
    if (c[i] >= c[hi]) hi = i;
  }
  if (lo == hi) return {0, 0, 0, c[3]};
  const int mid = 3 - lo - hi;
  Colour out{0, 0, 0, c[3]};
  // A grey has no spread to divide by and stays black here; SetLum then gives it its luminance.
  if (c[hi] > c[lo]) {
    out[mid] = (c[mid] - c[lo]) * s / (c[hi] - c[lo]);
    out[hi] = s;
  }
  return out;
}

// Both halves give d at s = 0.5, and the two curves for dd meet at d = 0.25 with the value 0.5, so
// the function has no jumps.
double SoftLight(double s, double d) {
  if (s <= 0.5) return d - (1 - 2 * s) * d * (1 - d);
  const double dd = d <= 0.25 ? ((16 * d - 12) * d + 4) * d : std::sqrt(d);
  return d + (2 * s - 1) * (dd - d);
}

double HardLight(double s, double d) { return s <= 0.5 ? d * 2 * s : d + (2 * s - 1) - d * (2 * s - 1); }

// The separable blend functions on straight colours.
std::function<double(double, double)> Separable(BlendMode m) {
  switch (m) {
    case BlendMode::Multiply: return [](double s, double d) { return s * d; };
    case BlendMode::Screen: return [](double s, double d) { return s + d - s * d; };
    // Overlay is hard light with the roles swapped: the backdrop picks the half.
    case BlendMode::Overlay: return [](double s, double d) { return HardLight(d, s); };
    case BlendMode::Darken: return [](double s, double d) { return std::min(s, d); };
    case BlendMode::Lighten: return [](double s, double d) { return std::max(s, d); };
    case BlendMode::ColorDodge:
      // The backdrop is tested first, so black stays black even under a full source; the test of s
      // then avoids dividing by zero.
      return [](double s, double d) { return d == 0 ? 0.0 : s >= 1 ? 1.0 : std::min(1.0, d / (1 - s)); };
    case BlendMode::ColorBurn:
      // Here too the backdrop goes first: white stays white even under a black source, and s == 0
      // never reaches the division.
      return [](double s, double d) { return d >= 1 ? 1.0 : s == 0 ? 0.0 : 1 - std::min(1.0, (1 - d) / s); };
    case BlendMode::HardLight: return HardLight;
    case BlendMode::SoftLight: return SoftLight;
    case BlendMode::Difference: return [](double s, double d) { return std::abs(s - d); };
    case BlendMode::Exclusion: return [](double s, double d) { return s + d - 2 * s * d; };
    // An empty function tests as false, which sends Expected on to the modes that need all three
    // channels at once.
    default: return nullptr;
  }
}

// The formula's result for premultiplied src over premultiplied dst.
Colour Expected(BlendMode m, const Colour& s, const Colour& d) {
  const double sa = s[3], da = d[3];
  Colour out{};
  // These modes weigh the two premultiplied sides by fs and fd, alpha like the colours. The limit
  // of 1 matters for Plus, whose sum can exceed it.
  auto porterDuff = [&](double fs, double fd) {
    for (int i = 0; i < 4; ++i) out[i] = std::min(1.0, s[i] * fs + d[i] * fd);
    return out;
  };
  switch (m) {
    case BlendMode::Clear: return porterDuff(0, 0);
    case BlendMode::Src: return porterDuff(1, 0);
    case BlendMode::Dst: return porterDuff(0, 1);
    case BlendMode::SrcOver: return porterDuff(1, 1 - sa);
    case BlendMode::DstOver: return porterDuff(1 - da, 1);
    case BlendMode::SrcIn: return porterDuff(da, 0);
    case BlendMode::DstIn: return porterDuff(0, sa);
    case BlendMode::SrcOut: return porterDuff(1 - da, 0);
    case BlendMode::DstOut: return porterDuff(0, 1 - sa);
    case BlendMode::SrcATop: return porterDuff(da, 1 - sa);
    case BlendMode::DstATop: return porterDuff(1 - da, sa);
    case BlendMode::Xor: return porterDuff(1 - da, 1 - sa);
    case BlendMode::Plus: return porterDuff(1, 1);
    default: break;
  }
  // Straight colours, blended, then mixed by the coverage of each side.
  Colour cs{}, cd{};
  for (int i = 0; i < 3; ++i) {
    // The blend functions expect straight colours; a side with no alpha has none and counts as
    // black.
    cs[i] = sa > 0 ? s[i] / sa : 0;
    cd[i] = da > 0 ? d[i] / da : 0;
  }
  Colour b{};
  if (auto f = Separable(m)) {
    for (int i = 0; i < 3; ++i) b[i] = f(cs[i], cd[i]);
  } else if (m == BlendMode::Hue) {
    b = SetLum(SetSat(cs, Sat(cd)), Lum(cd));
  } else if (m == BlendMode::Saturation) {
    b = SetLum(SetSat(cd, Sat(cs)), Lum(cd));
  } else if (m == BlendMode::Color) {
    b = SetLum(cs, Lum(cd));
  } else {
    b = SetLum(cd, Lum(cs));
  }
  // Adds the source where it lies alone, the backdrop where it lies alone, and the blended colour
  // where both overlap. If both are opaque, only b remains.
  for (int i = 0; i < 3; ++i) out[i] = (1 - da) * s[i] + (1 - sa) * d[i] + sa * da * b[i];
  // The area covered by either side: alphas 0.8 and 0.6 give 1.4 - 0.48 = 0.92.
  out[3] = sa + da - sa * da;
  return out;
}

// Kept by hand: both tests walk this list, so a mode missing from it goes unchecked.
constexpr std::array<BlendMode, 28> AllModes{
    BlendMode::Clear,      BlendMode::Src,        BlendMode::Dst,       BlendMode::SrcOver,    BlendMode::DstOver,
    BlendMode::SrcIn,      BlendMode::DstIn,      BlendMode::SrcOut,    BlendMode::DstOut,     BlendMode::SrcATop,
    BlendMode::DstATop,    BlendMode::Xor,        BlendMode::Plus,      BlendMode::Screen,     BlendMode::Overlay,
    BlendMode::Darken,     BlendMode::Lighten,    BlendMode::ColorDodge, BlendMode::ColorBurn, BlendMode::HardLight,
    BlendMode::SoftLight,  BlendMode::Difference, BlendMode::Exclusion, BlendMode::Multiply,   BlendMode::Hue,
    BlendMode::Saturation, BlendMode::Color,      BlendMode::Luminosity};

struct Pair {
  uint32_t Src, Dst;
};

// Translucent pairs are essential: on the opaque second pair Src, SrcOver, SrcIn and SrcATop all
// return the source.
const std::array<Pair, 6> Pairs{{
    {Premultiplied(204, 230, 77, 26), Premultiplied(153, 51, 179, 128)},
    {Premultiplied(255, 51, 102, 230), Premultiplied(255, 204, 26, 77)},
    {Premultiplied(128, 179, 179, 51), Premultiplied(255, 77, 230, 153)},
    {Premultiplied(255, 242, 13, 128), Premultiplied(102, 128, 128, 26)},
    {Premultiplied(230, 20, 200, 90), Premultiplied(180, 240, 60, 200)},
    {Premultiplied(90, 250, 250, 250), Premultiplied(220, 10, 100, 40)},
}};

// Within two levels of the formula: the canvas rounds in 8 bits.
constexpr double Tolerance = 2.5 / 255.0;

TEST(CanvasBlendFormula, EveryModeMatchesItsFormula) {
  PixelBuffer source(static_cast<int>(Pairs.size()), 1);
  for (size_t i = 0; i < Pairs.size(); ++i) source.Pixels[i] = Pairs[i].Src;
  for (BlendMode mode : AllModes) {
    // Drawing overwrites the backdrop, so each mode starts from a fresh one, with one pixel for
    // each pair.
    PixelBuffer picture(static_cast<int>(Pairs.size()), 1);
    for (size_t i = 0; i < Pairs.size(); ++i) picture.Pixels[i] = Pairs[i].Dst;
    {
      Canvas canvas(picture);
      Paint paint;
      paint.Blend = mode;
      canvas.DrawImage(source, 0, 0, SamplingOptions::Nearest(), &paint);
      // Drawing must be finished before the pixels are read below.
      canvas.Flush();
    }
    for (size_t i = 0; i < Pairs.size(); ++i) {
      // The formula starts from the same rounded bytes as the canvas, so the rounding in
      // Premultiplied adds no difference.
      const Colour want = Expected(mode, Unpack(Pairs[i].Src), Unpack(Pairs[i].Dst));
      const Colour got = Unpack(picture.Pixels[i]);
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(got[c], want[c], Tolerance) << "mode " << static_cast<int>(mode) << ", pair " << i << ", channel " << c;
      }
    }
  }
}

TEST(CanvasBlendFormula, TheTableTellsEveryTwoModesApart) {
  // A canvas that used one mode's rule for another would miss by more than
  // the tolerance on some pixel of the table.
  for (BlendMode a : AllModes) {
    for (BlendMode b : AllModes) {
      if (a == b) continue;
      // One channel of one pair is enough to tell two modes apart, so the largest difference over
      // the table counts.
      double widest = 0.0;
      for (const Pair& p : Pairs) {
        const Colour x = Expected(a, Unpack(p.Src), Unpack(p.Dst)), y = Expected(b, Unpack(p.Src), Unpack(p.Dst));
        for (int c = 0; c < 4; ++c) widest = std::max(widest, std::abs(x[c] - y[c]));
      }
      // With a gap above three tolerances, a result within one tolerance of a's formula is still
      // more than two away from b's, and the test above would fail for b.
      EXPECT_GT(widest, 3 * Tolerance) << static_cast<int>(a) << " vs " << static_cast<int>(b);
    }
  }
}

}  // namespace
}  // namespace gr
