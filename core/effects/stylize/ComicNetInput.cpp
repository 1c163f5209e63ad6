// What the comic book hands the ink network and what it takes back: the
// input with its textured areas partly smoothed, the padding to multiples of
// 8, and the painting scale of a picture or of a crop of a larger one.
#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/effects/stylize/ComicNet.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/WcPlanes.h"

namespace gr::ComicBook {
namespace {

// Only the first three planes are measured; further ones are accepted unchecked. Callers index the
// planes by w x h without bounds checks, so this has to run before any pixel is read.
void CheckPlanes(const WcKit::Planes& planes, int32_t w, int32_t h) {
  if (w < 1 || h < 1 || planes.size() < 3) throw ArgumentError("the ink network needs three colour planes");
  for (size_t p = 0; p < 3; ++p) {
    if (planes[p].size() != static_cast<size_t>(w) * static_cast<size_t>(h)) {
      throw ArgumentError("the plane does not match its width and height");
    }
  }
}

// Index i of a plane of n samples padded past its end by mirroring.
int32_t PadIndex(int32_t i, int32_t n) { return i < n ? i : std::max(0, 2 * n - i - 2); }

}  // namespace

// Builds a blend weight per pixel from the lightness structure tensor, blurs it, and uses it to
// mix the sRGB colours with a bilateral-smoothed L*a*b* copy. Both plane sets must have the same w
// x h, because one index addresses them all.
WcKit::Planes InkInput(const WcKit::Planes& rgb, const WcKit::Planes& lab, int32_t w, int32_t h, double unit,
                       const WcKit& kit) {
  CheckPlanes(rgb, w, h);
  CheckPlanes(lab, w, h);
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  const Tensor j = StructureTensor({lab[0]}, w, h, 1.0, 8 * unit, kit);
  std::vector<float> texture = ZeroedVector<float>(n);
  kit.Team.ForRanges(h, [&](int64_t start, int64_t end) {
    for (size_t i = static_cast<size_t>(start) * w; i < static_cast<size_t>(end) * w; ++i) {
      const double jxx = j.Jxx[i], jyy = j.Jyy[i], jxy = j.Jxy[i];
      const double trace = std::max(0.0, jxx + jyy);
      // Gradient strength counts from 1.2 and saturates at 2.4: a trace of 3.24 has the root 1.8
      // and gives 0.5.
      const double energy = std::clamp((std::sqrt(trace) - 1.2) / 1.2, 0.0, 1.0);
      // The difference of the tensor's eigenvalues over their sum: 0 without a preferred
      // direction, 1 for a single straight edge. The floor of 1e-6 avoids 0 / 0 in flat areas.
      const double anisotropy = std::sqrt((jxx - jyy) * (jxx - jyy) + 4 * jxy * jxy) / std::max(1e-6, trace);
      // Full weight up to an anisotropy of 0.25, none from 0.5 on; 0.4 gives 0.4. Clear outlines
      // therefore keep their own colours.
      const double isotropy = std::clamp(4 * (0.5 - anisotropy), 0.0, 1.0);
      texture[i] = F(isotropy * energy);
    }
  });
  // Blurring the weight lets the smoothing fade in gradually instead of starting at a hard border.
  texture = kit.Blur<float>(std::move(texture), w, h, 4 * unit, 4 * unit);
  kit.Team.ForRanges(static_cast<int64_t>(n), [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) texture[i] *= 0.6f;
  });

  // The smoothing runs at half size, where a radius of 4 x unit spans about 8 x unit of the full
  // planes. Sides stay at least 8, so a width of 5 is enlarged to 8 here.
  const int32_t sw = std::max(8, (w + 1) / 2), sh = std::max(8, (h + 1) / 2);
  const WcKit::Planes small = WcPlanes::Resize({lab[0], lab[1], lab[2]}, w, h, sw, sh, kit);
  const WcKit::Planes smoothed =
      WcPlanes::Resize(kit.Bilateral(small, sw, sh, 14, 4 * unit), sw, sh, w, h, kit);

  WcKit::Planes out(3);
  for (std::vector<float>& plane : out) plane = ZeroedVector<float>(n);
  kit.Team.For(h, [&](int64_t row) {
    for (size_t i = static_cast<size_t>(row) * w; i < static_cast<size_t>(row + 1) * w; ++i) {
      const float t = texture[i];
      // Such a weight would move a colour by under 0.4 % of its distance to the target, so the
      // pixel is copied exactly and the colour conversion is skipped.
      if (t < 0.004f) {
        for (int c = 0; c < 3; ++c) out[c][i] = rgb[c][i];
        continue;
      }
      const auto s = WcPlanes::LabToRgb(smoothed[0][i], smoothed[1][i], smoothed[2][i]);
      for (int c = 0; c < 3; ++c) {
        // Smoothed L*a*b* values can fall outside the sRGB range, so they are clamped before
        // mixing.
        const double target = std::clamp(s[c], 0.0, 1.0);
        out[c][i] = F(rgb[c][i] + (target - rgb[c][i]) * t);
      }
    }
  });
  return out;
}

// Accepts any number of planes and pads each by the same rule. A width of 13 becomes 16, and
// columns 13, 14 and 15 read 11, 10 and 9; with a width of 1 each added column reads column 0.
WcKit::Planes PadToEight(const WcKit::Planes& planes, int32_t w, int32_t h) {
  const int32_t w8 = (w + 7) / 8 * 8, h8 = (h + 7) / 8 * 8;
  WcKit::Planes out;
  for (const auto& plane : planes) {
    if (plane.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) {
      throw ArgumentError("the plane does not match its width and height");
    }
    std::vector<float> padded(static_cast<size_t>(w8) * h8);
    for (int32_t y = 0; y < h8; ++y) {
      const float* source = plane.data() + static_cast<size_t>(PadIndex(y, h)) * w;
      float* target = padded.data() + static_cast<size_t>(y) * w8;
      for (int32_t x = 0; x < w8; ++x) target[x] = source[PadIndex(x, w)];
    }
    out.push_back(std::move(padded));
  }
  return out;
}

InkSize InkSizeFor(int32_t width, int32_t height, int32_t fw, int32_t fh) {
  if (fw <= 0 || fh <= 0) {
    fw = width;
    fh = height;
  }
  // A long side of 6000 gives 0.256, one of 500 gives 2 and so a painting about 1000 long.
  const double f = std::min(2.0, 1536.0 / std::max(fw, fh));
  InkSize size{ScaledSize(width, f), ScaledSize(height, f), 0};
  const bool whole = width == fw && height == fh;
  // A crop takes its unit from the whole picture, so strokes have the same scale in both: 800 x
  // 600 cut from 4000 x 3000 gets 1.536, though the crop itself is only about 307 wide.
  size.Unit = whole ? std::max(size.Width, size.Height) / 1000.0 : std::max(fw, fh) * f / 1000.0;
  return size;
}

std::vector<float> RunNetwork(const WcKit::Planes& rgb, const WcKit::Planes& lab, int32_t w, int32_t h,
                              double unit, const WcKit& kit, const std::function<void(double)>& progress) {
  // Must round exactly as PadToEight does, since these sides tell the network how to read the
  // padded planes.
  const int32_t w8 = (w + 7) / 8 * 8, h8 = (h + 7) / 8 * 8;
  const WcKit::Planes input = PadToEight(InkInput(rgb, lab, w, h, unit, kit), w, h);
  ComicNet net(kit);
  const std::vector<float> paper = net.Run(input, w8, h8, progress);
  std::vector<float> ink = ZeroedVector<float>(static_cast<size_t>(w) * h);
  kit.Team.ForRanges(h, [&](int64_t start, int64_t end) {
    for (int64_t y = start; y < end; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        // The output is read with the padded row length w8 and written with w, which drops the
        // added columns; the added rows are never visited.
        ink[static_cast<size_t>(y) * w + x] = 1 - paper[static_cast<size_t>(y) * w8 + x];
      }
    }
  });
  return ink;
}

InkPlane InkFor(const PixelBuffer& picture, int32_t fw, int32_t fh, CancelToken cancel,
                const std::function<void(double)>& progress) {
  if (picture.Width < 1 || picture.Height < 1) throw ArgumentError("the ink network needs a picture");
  // The token travels inside the kit's team, so each stage given this kit can be cancelled.
  const WcKit kit{WorkTeam(std::move(cancel)), true};
  const InkSize size = InkSizeFor(picture.Width, picture.Height, fw, fh);
  const WcKit::Planes rgb = ResizeClamped(WcPlanes::FromPixels(picture, kit).Planes, picture.Width,
                                          picture.Height, size.Width, size.Height, kit);
  // Converted from the resized colours, so that both plane sets match pixel for pixel.
  const WcKit::Planes lab = WcPlanes::ToLabPlanes(rgb, size.Width, size.Height, kit);
  return {RunNetwork(rgb, lab, size.Width, size.Height, size.Unit, kit, progress), size.Width, size.Height};
}

}  // namespace gr::ComicBook
