/*
 * Adjusts colour, sharpens, and draws edge lines over finished paintings, working on rows in
 * parallel. The colour pass and the sharpening unpremultiply each channel, compute in 0..1 and
 * premultiply again with the pixel's own alpha. The colour pass can work in place because a pixel
 * depends only on itself, whereas sharpening reads neighbours and so writes to a clone. The edge
 * lines are first summed in a shared grid of atomic counters, then turned into a picture and
 * multiplied onto the target.
 */
#include "core/brushes/Finish.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/image/Canvas.h"
#include "core/image/Numerics.h"
#include "core/image/Sampling.h"
#include "core/image/StableMath.h"

namespace gr::Finish {

namespace {

uint8_t Channel(uint32_t p, int shift) { return static_cast<uint8_t>(p >> shift); }

// The three stored colour bytes as unpremultiplied 0..1 values.
void Unpremultiply(uint32_t p, float& r, float& g, float& b) {
  int32_t a = static_cast<int32_t>(p >> 24);
  r = Unit(Channel(p, 16), a);
  g = Unit(Channel(p, 8), a);
  b = Unit(Channel(p, 0), a);
}

// Rounds and clamps first, then premultiplies with truncation, so the result never exceeds the
// alpha. For u = 0.8 and alpha 128, 204 * 128 / 255 gives 102. Alpha 0 always gives 0.
uint32_t ToByte(float u, int32_t a) {
  int32_t n = RoundToInt32(u * 255.0);
  n = Clamp(n, 0, 255);
  if (a < 255) n = n * a / 255;
  return static_cast<uint32_t>(n);
}

// Uses the stored premultiplied bytes, so white at alpha 128 counts as grey 128 and a change in
// alpha alone can register as an edge.
int32_t Grey(uint32_t p) {
  return (30 * static_cast<int32_t>(Channel(p, 16)) + 59 * static_cast<int32_t>(Channel(p, 8)) +
          11 * static_cast<int32_t>(Channel(p, 0))) /
         100;
}

}  // namespace

// The max argument must be exactly one of the three channels, since the sector is chosen by
// equality. Greys give 0. For (1, 0, 0.5) the red sector yields -30, which wraps to 330.
float Hue(float r, float g, float b, float max, float min) {
  float d = static_cast<float>(static_cast<double>(max) - min);
  if (d == 0.0f) return 0.0f;
  float h;
  if (max == r) {
    h = static_cast<float>((static_cast<double>(g) - b) / d * 60.0);
  } else if (max == g) {
    h = static_cast<float>(((static_cast<double>(b) - r) / d + 2.0) * 60.0);
  } else {
    h = static_cast<float>(((static_cast<double>(r) - g) / d + 4.0) * 60.0);
  }
  if (h < 0.0f) h = static_cast<float>(h + 360.0);
  return h;
}

void Pass(PixelBuffer& picture, int32_t vibrance, int32_t saturation, int32_t contrast, int32_t skinGuard,
          int32_t amount, const CancelToken& cancel) {
  const float A = F(vibrance / 100.0);
  const float S = F(F(saturation / 100.0) + 1.0);
  const float C = F(contrast / 100.0);
  const float K = F(skinGuard / 100.0);
  const float M = F(amount / 100.0);
  const int32_t w = picture.Width;
  uint32_t* pixels = picture.Pixels.data();
  // Checked before any row is written, so a token that is already cancelled leaves the picture
  // untouched. Cancelling later can leave some rows processed and others not.
  cancel.ThrowIfCancellationRequested();
  WorkTeam(cancel).For(picture.Height, [&](int64_t y) {
    uint32_t* row = pixels + y * w;
    for (int32_t x = 0; x < w; ++x) {
      uint32_t p = row[x];
      int32_t a = static_cast<int32_t>(p >> 24);
      float c[3];
      Unpremultiply(p, c[0], c[1], c[2]);
      float luma = F(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
      float mx = std::max({c[0], c[1], c[2]});
      float mn = std::min({c[0], c[1], c[2]});
      // The base is held at 0 because a channel byte above its alpha can push the spread past 1,
      // and a negative base has no real power of 1.5.
      double wv = std::max(0.0, 1.0 - F(static_cast<double>(mx) - mn));
      float V = F(StableMath::Pow(wv, 1.5));
      // Vibrance acts most on dull colours. With vibrance 50 and saturation 0, a spread of 0 gives
      // factor 2, a spread of 0.75 gives 1.125 and a spread of 1 gives 1.
      float sat = F(F(V * (A * 2.0) + 1.0) * static_cast<double>(S));
      // Contrast moves only the luma, around 0.5; the channel offsets are added back later. At
      // contrast 50, luma 0.75 becomes 0.85.
      float target = C != 0.0f ? F((luma - 0.5) * (C * 0.8 + 1.0) + 0.5) : luma;
      if (K > 0.0f) {
        float h = Hue(c[0], c[1], c[2], mx, mn);
        // Distance from hue 35, the shorter way round the circle. Only hues between 5 and 65 are
        // affected, and the saturation factor is pulled towards 1, not towards 0. With a full
        // guard, hue 50 has distance 15 and weight 0.25, so a factor of 2 becomes 1.825.
        float d = F(std::fabs(h - 35.0));
        if (d > 180.0f) d = F(360.0 - d);
        float yy = F(std::max(0.0, 1.0 - d / 30.0));
        sat = F((sat - 1.0) * (1.0 - F(static_cast<double>(yy) * yy) * (K * 0.7)) + 1.0);
      }
      uint32_t n[3];
      for (int i = 0; i < 3; ++i) {
        float xv = c[i];
        float v = Clamp01(F(target + static_cast<double>(F(static_cast<double>(xv) - luma)) * sat));
        // Blends with the original channel after the first clamp, so amount 0 returns the old
        // colour.
        float u = Clamp01(F(static_cast<double>(v) * M + (1.0 - M) * xv));
        n[i] = ToByte(u, a);
      }
      row[x] = static_cast<uint32_t>(a) << 24 | n[0] << 16 | n[1] << 8 | n[2];
    }
  });
}

PixelBuffer Sharpen(const PixelBuffer& picture, int32_t amount) {
  PixelBuffer result = picture.Clone();
  const float x = F(amount / 100.0);
  // Returning here keeps the bytes exact, without a round trip through unpremultiplied values.
  if (x == 0.0f) return result;
  const float centre = F(4.0 * x + 1.0);
  const int32_t w = picture.Width, h = picture.Height;
  auto at = [&](int32_t px, int32_t py) {
    px = Clamp(px, 0, w - 1);
    py = Clamp(py, 0, h - 1);
    return picture.Pixels[static_cast<size_t>(py) * w + px];
  };
  WorkTeam().For(h, [&](int64_t row) {
    const int32_t py = static_cast<int32_t>(row);
    for (int32_t px = 0; px < w; ++px) {
      uint32_t p = at(px, py);
      int32_t a = static_cast<int32_t>(p >> 24);
      // A fully transparent pixel keeps the bytes it has in the clone.
      if (a == 0) continue;
      const uint32_t around[4] = {at(px, py - 1), at(px - 1, py), at(px + 1, py), at(px, py + 1)};
      uint32_t out = static_cast<uint32_t>(a) << 24;
      for (int shift = 16; shift >= 0; shift -= 8) {
        // The weights add up to 1, so flat areas keep their level. At amount 50, a value of 0.6
        // among neighbours of 0.5 becomes 3 * 0.6 - 4 * 0.25 = 0.8. Each neighbour is
        // unpremultiplied by its own alpha.
        float sum = centre * Unit(Channel(p, shift), a);
        for (uint32_t q : around) sum -= x * Unit(Channel(q, shift), static_cast<int32_t>(q >> 24));
        out |= ToByte(Clamp01(sum), a) << shift;
      }
      result.Pixels[static_cast<size_t>(py) * w + px] = out;
    }
  });
  return result;
}

void Overlay(const PixelBuffer& source, PixelBuffer& target, int32_t threshold, int32_t boost, int32_t scale,
             int32_t opacity, const CancelToken& cancel) {
  const int32_t W = source.Width, H = source.Height;
  if (W < 3 || H < 3) return;
  std::vector<int32_t> grey(source.Pixels.size());
  for (size_t k = 0; k < grey.size(); ++k) grey[k] = Grey(source.Pixels[k]);
  std::vector<std::atomic<int32_t>> acc(grey.size());
  for (auto& cell : acc) cell.store(0, std::memory_order_relaxed);
  cancel.ThrowIfCancellationRequested();
  WorkTeam(cancel).For(H - 2, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row) + 1;
    for (int32_t x = 1; x < W - 1; ++x) {
      auto g = [&](int32_t dx, int32_t dy) { return grey[static_cast<size_t>(y + dy) * W + (x + dx)]; };
      // Left minus right, and top minus bottom on the next line. Dividing by 4 brings the weighted
      // sums back to -255..255.
      int32_t p = (g(-1, -1) + 2 * g(-1, 0) + g(-1, 1) - g(1, -1) - 2 * g(1, 0) - g(1, 1)) / 4;
      int32_t q = (g(-1, -1) + 2 * g(0, -1) + g(1, -1) - g(-1, 1) - 2 * g(0, 1) - g(1, 1)) / 4;
      p = Clamp(p, -255, 255);
      q = Clamp(q, -255, 255);
      int32_t e = std::abs(p) + std::abs(q);
      // Besides weak edges, this skips pixels whose two components differ by at most 1, so flat
      // areas and near-exact diagonals start no stroke.
      if ((e >> 1) < threshold || std::abs(std::abs(p) - std::abs(q)) <= 1) continue;
      // Stroke length grows with edge strength: e = 200 at scale 50 gives n = 25 steps to each
      // side.
      int32_t n = (e >> 3) * scale / 50;
      if (n <= 0) continue;
      // The two constants as the lines have always been drawn, not pi/2 and pi.
      double theta = p != 0 ? StableMath::Atan(static_cast<double>(q) / p) + 1.5707 : 3.14159;
      // The direction runs along the edge, at right angles to the gradient. The constants affect
      // which pixels are hit: with q = 0 the sine is just under 1, so floor(5 * sn) is 4, where an
      // exact right angle would give 5.
      double cs = StableMath::Cos(theta), sn = StableMath::Sin(theta);
      for (int32_t j = 0; j <= n; ++j) {
        // Ink fades by 1 per step, so once it reaches 0 the rest of the stroke can be dropped.
        // With e = 200, scale 50 and boost 100 it starts at 50 - 12 = 38.
        int32_t E = (e >> 2) * scale / 50 - j - (150 - boost) / 4;
        if (E <= 0) break;
        int32_t dx = static_cast<int32_t>(std::floor(j * cs));
        int32_t dy = static_cast<int32_t>(std::floor(j * sn));
        // Both directions start at j = 0, so the centre pixel receives its ink twice.
        for (int sign : {-1, 1}) {
          int32_t ax = x + sign * dx, ay = y + sign * dy;
          if (ax >= 0 && ax < W && ay >= 0 && ay < H) {
            // Strokes from different rows can hit the same cell, hence the atomic add. Relaxed
            // order is enough because the sum does not depend on the order of the additions.
            acc[static_cast<size_t>(ay) * W + ax].fetch_add(E, std::memory_order_relaxed);
          }
        }
      }
    }
  });
  const bool opaque = std::all_of(source.Pixels.begin(), source.Pixels.end(),
                                  [](uint32_t p) { return p >= 0xFF000000u; });
  const uint32_t background = opaque ? 0xFFFFFFFFu : 0u;
  PixelBuffer lines(W, H);
  for (size_t k = 0; k < acc.size(); ++k) {
    int32_t a = acc[k].load(std::memory_order_relaxed);
    // More ink means darker, down to black from 255 on: a sum of 100 gives grey 155. Cells without
    // ink take the background, and white leaves an opaque target unchanged when multiplied.
    uint32_t g = static_cast<uint32_t>(std::max(255 - a, 0));
    lines.Pixels[k] = a == 0 ? background : 0xFF000000u | g * 0x010101u;
  }
  Paint paint;
  paint.Blend = BlendMode::Multiply;
  // The opacity travels in the paint's alpha byte: 40 percent gives 102, and values outside 0..100
  // are clamped.
  paint.Colour = static_cast<uint32_t>(RoundToInt32(Clamp(opacity, 0, 100) / 100.0 * 255.0)) << 24;
  Canvas canvas(target);
  canvas.DrawImage(lines, 0.0f, 0.0f, SamplingOptions::Nearest(), &paint);
  canvas.Flush();
}

}  // namespace gr::Finish
