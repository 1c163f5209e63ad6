/*
 * Does the pixel work that the older painting effects have in common, on 24-bit pictures whose
 * rows follow each other without gaps. RunOnBgr splits the source into colours and alpha, lets a
 * painter work on the colours and joins the result with the kept alpha. EdgeStrokes takes line
 * directions from the table of Directions and draws through Darken, while LocalContrast reads a
 * padded copy so that it can write in place. The brush tips pass from LoadResource through Read to
 * Tips. Tips and direction table are built on first use and then shared, read only.
 */
#include "core/effects/painting/OldPaintings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Assets.h"
#include "core/Errors.h"
#include "core/effects/PauseGate.h"
#include "core/effects/WorkTeam.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr {

namespace {

constexpr const char* kTipsName = "Grisaillerie_OldBrushes.bin";
constexpr int32_t kTipSizes[5][2] = {{94, 95}, {255, 180}, {354, 114}, {300, 126}, {223, 115}};

// Assembles four bytes, lowest first, so 5E 00 00 00 gives 94. The caller has to make sure that at
// + 3 lies inside the span.
int32_t ReadInt32(std::span<const uint8_t> bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return static_cast<int32_t>(v);
}

size_t At(const BgrImage& picture, int64_t x, int64_t y) {
  return static_cast<size_t>((y * picture.Width + x) * 3);
}

}  // namespace

// Expects five records one after another, each a width, a height and then width * height * 4
// bytes; bytes after the fifth record are ignored.
std::array<OldBrush, 5> OldBrush::Read(std::span<const uint8_t> bytes) {
  std::array<OldBrush, 5> tips;
  size_t at = 0;
  for (OldBrush& tip : tips) {
    // at never passes the end, because each advance follows a check, so the unsigned difference
    // cannot wrap.
    if (bytes.size() - at < 8) throw DataError("the brush tips end inside a record header");
    tip.Width = ReadInt32(bytes, at);
    tip.Height = ReadInt32(bytes, at + 4);
    at += 8;
    // These bounds come before the size is computed: the largest tip is 4096 * 4096 * 4 = 67108864
    // bytes, so the product below can neither overflow nor come from a negative side.
    if (tip.Width <= 0 || tip.Height <= 0 || tip.Width > 4096 || tip.Height > 4096) {
      throw DataError("a brush tip of " + std::to_string(tip.Width) + " x " + std::to_string(tip.Height) +
                      " pixels");
    }
    const size_t size = static_cast<size_t>(tip.Width) * static_cast<size_t>(tip.Height) * 4;
    if (bytes.size() - at < size) throw DataError("the brush tips end inside a tip's pixels");
    tip.Data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return tips;
}

// The static is filled once, even with several threads calling. If loading or the size check
// throws, the next call tries again.
const std::array<OldBrush, 5>& OldBrush::Tips() {
  static const std::array<OldBrush, 5> tips = [] {
    std::vector<uint8_t> bytes = OldPaintings::LoadResource(kTipsName);
    std::array<OldBrush, 5> read = Read(bytes);
    for (size_t i = 0; i < read.size(); ++i) {
      if (read[i].Width != kTipSizes[i][0] || read[i].Height != kTipSizes[i][1]) {
        throw DataError(std::string(kTipsName) + " holds tips of other sizes");
      }
    }
    return read;
  }();
  return tips;
}

namespace OldPaintings {

PixelBuffer RunOnBgr(const PixelBuffer& source, const Painter& painter) {
  BgrImage::Converted converted = BgrImage::FromPixelBuffer(source);
  BgrImage painted = painter(converted.Image);
  // ToPixelBuffer is asked for the source's size, so the painted data has to cover it; a larger
  // picture passes.
  if (painted.Width < source.Width || painted.Height < source.Height ||
      painted.Data.size() < static_cast<size_t>(painted.Stride) * static_cast<size_t>(painted.Height)) {
    throw std::logic_error("a painter returned a picture smaller than its source");
  }
  return painted.ToPixelBuffer(source.Width, source.Height, converted.Alpha);
}

int32_t Contrast(int32_t x, int32_t b, int32_t c) {
  x = Clamp(x, 0, 100);
  // With b = 90 and c = 35, x = 35 gives 6335 / 70 = 90 and x = 50 gives 90 + 5015 / 130 = 128.
  // The max keeps c = 0 from dividing by zero.
  if (x <= c) return (2 * x * b + c) / std::max(1, 2 * c);
  return b + (2 * (x - c) * (255 - b) + 100 - c) / (200 - 2 * c);
}

std::array<int32_t, 3> MeanColour(const BgrImage& picture) {
  int64_t sums[3] = {69, 149, 116};
  const size_t n = static_cast<size_t>(picture.Width) * static_cast<size_t>(picture.Height);
  const uint8_t* p = picture.Data.data();
  for (size_t i = 0; i < n; ++i) {
    sums[0] += p[3 * i];
    sums[1] += p[3 * i + 1];
    sums[2] += p[3 * i + 2];
  }
  // An empty picture divides by 1 and so returns the starting sums themselves.
  const int64_t count = std::max<int64_t>(1, static_cast<int64_t>(n));
  return {static_cast<int32_t>(sums[0] / count), static_cast<int32_t>(sums[1] / count),
          static_cast<int32_t>(sums[2] / count)};
}

std::vector<uint8_t> LoadResource(std::string_view name) {
  auto bytes = Assets::Find(name);
  if (!bytes) throw ArgumentError("the program carries no resource \"" + std::string(name) + "\"");
  std::vector<uint8_t> copy(bytes->size());
  if (!copy.empty()) std::memcpy(copy.data(), bytes->data(), copy.size());
  return copy;
}

void ResizeBilinear(const BgrImage& src, BgrImage& dst) {
  if (src.Width <= 0 || src.Height <= 0 || dst.Width <= 0 || dst.Height <= 0) return;
  // Steps are in source pixels times 32768, rounded down. From 250 to 10 columns the step is
  // 815923, so the last column reads at about 224.1: sampling starts on the first pixel and stops
  // short of the last.
  const int64_t xs = (static_cast<int64_t>(src.Width - 1) * 32768) / dst.Width;
  const int64_t ys = (static_cast<int64_t>(src.Height - 1) * 32768) / dst.Height;
  for (int32_t i = 0; i < dst.Height; ++i) {
    const int64_t y = i * ys;
    const int32_t r0 = static_cast<int32_t>(y >> 15);
    const int32_t r1 = r0 + 1 < src.Height ? r0 + 1 : r0;
    const int64_t fy = y & 32767;
    for (int32_t j = 0; j < dst.Width; ++j) {
      const int64_t x = j * xs;
      const int32_t c0 = static_cast<int32_t>(x >> 15);
      // A one-pixel-wide source has no right neighbour; its weight is 0.
      const int32_t c1 = std::min(c0 + 1, src.Width - 1);
      const int64_t fx = x & 32767;
      // The left weights are remainders, so the four add up to exactly 32768 and an even area
      // keeps its value through the final shift.
      const int64_t wTR = (fx * (32768 - fy)) >> 15;
      const int64_t wTL = (32768 - fy) - wTR;
      const int64_t wBR = (fx * fy) >> 15;
      const int64_t wBL = fy - wBR;
      const uint8_t* tl = &src.Data[At(src, c0, r0)];
      const uint8_t* tr = &src.Data[At(src, c1, r0)];
      const uint8_t* bl = &src.Data[At(src, c0, r1)];
      const uint8_t* br = &src.Data[At(src, c1, r1)];
      uint8_t* out = &dst.Data[At(dst, j, i)];
      for (int ch = 0; ch < 3; ++ch) {
        out[ch] = static_cast<uint8_t>((tl[ch] * wTL + tr[ch] * wTR + bl[ch] * wBL + br[ch] * wBR) >> 15);
      }
    }
  }
}

void ResizeNearest(const BgrImage& src, BgrImage& dst) {
  if (src.Width <= 0 || src.Height <= 0) return;
  // When dst is one larger, min repeats the last source row or column. Otherwise the centre of
  // each target pixel is mapped: from 4 to 2 rows, rows 1 and 3 are read, and the index stays
  // below the source size.
  const bool close = std::abs(src.Width - dst.Width) < 2 && std::abs(src.Height - dst.Height) < 2;
  for (int32_t j = 0; j < dst.Height; ++j) {
    const int64_t sy = close ? std::min(j, src.Height - 1)
                             : (2 * static_cast<int64_t>(j) + 1) * src.Height / (2 * static_cast<int64_t>(dst.Height));
    for (int32_t k = 0; k < dst.Width; ++k) {
      const int64_t sx = close ? std::min(k, src.Width - 1)
                               : (2 * static_cast<int64_t>(k) + 1) * src.Width / (2 * static_cast<int64_t>(dst.Width));
      std::memcpy(&dst.Data[At(dst, k, j)], &src.Data[At(src, sx, sy)], 3);
    }
  }
}

void CopyRect(const BgrImage& src, BgrImage& dst, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int32_t left = std::max(x0, 0), right = std::min({dst.Width, src.Width, x1});
  const int32_t top = std::max(y0, 0), bottom = std::min({dst.Height, src.Height, y1});
  // A negative width would turn into a huge size_t in the copy below; an empty range of rows just
  // skips the loop.
  if (right <= left) return;
  for (int32_t y = top; y < bottom; ++y) {
    std::memcpy(&dst.Data[At(dst, left, y)], &src.Data[At(src, left, y)], static_cast<size_t>(right - left) * 3);
  }
}

const std::vector<std::pair<double, double>>& Directions() {
  static const std::vector<std::pair<double, double>> table = [] {
    std::vector<std::pair<double, double>> t(511 * 511);
    // For i = 0 the direction is about (-1, 0), along a level edge; for j = 0 it is about (0, 1),
    // along an upright one. EdgeStrokes draws both ways from the pixel, so the sign does not
    // matter there.
    for (int32_t i = -255; i <= 255; ++i) {
      for (int32_t j = -255; j <= 255; ++j) {
        // These exact decimals, not pi and pi / 2: the strokes' look depends on them.
        const double angle = i == 0 ? 3.14159 : StableMath::Atan(static_cast<double>(j) / i) + 1.5707;
        t[static_cast<size_t>((i + 255) * 511 + (j + 255))] = {StableMath::Cos(angle), StableMath::Sin(angle)};
      }
    }
    return t;
  }();
  return table;
}

// The amount must not be negative, as only the lower end is limited. Repeated calls add up, so
// crossing strokes get darker, whatever their order.
void Darken(int32_t x, int32_t y, int32_t amount, BgrImage& target) {
  if (x < 0 || y < 0 || y >= target.Height - 1 || x >= target.Width - 1) return;
  uint8_t* p = &target.Data[At(target, x, y)];
  for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<uint8_t>(std::max(p[ch] - amount, 0));
}

BgrImage EdgeStrokes(const BgrImage& src, int32_t threshold, int32_t darkness, int32_t strength,
                     const CancelToken& cancel) {
  const int32_t w = src.Width, h = src.Height;
  BgrImage result(w, h);
  std::fill(result.Data.begin(), result.Data.end(), uint8_t{255});
  std::vector<int32_t> grey(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t* p = &src.Data[3 * i];
    grey[i] = (30 * p[2] + 59 * p[1] + 11 * p[0]) / 100;
  }
  const int32_t off = (150 - darkness) / 4;
  const auto& directions = Directions();
  for (int32_t y = 1; y < h - 1; ++y) {
    PauseGate::Wait();
    cancel.ThrowIfCancellationRequested();
    const int32_t* up = &grey[static_cast<size_t>(y - 1) * w];
    const int32_t* row = up + w;
    const int32_t* down = row + w;
    for (int32_t x = 1; x < w - 1; ++x) {
      const int32_t TL = up[x - 1], T = up[x], TR = up[x + 1];
      const int32_t L = row[x - 1], R = row[x + 1];
      const int32_t BL = down[x - 1], B = down[x], BR = down[x + 1];
      const int32_t gx = Clamp((TL + 2 * L + BL - TR - 2 * R - BR) / 4, -255, 255);
      const int32_t gy = Clamp((TL + 2 * T + TR - BL - 2 * B - BR) / 4, -255, 255);
      const int32_t mag = (std::abs(gx) + std::abs(gy)) >> 1;
      // Gradients whose two parts differ by 1 or less in size draw nothing, which covers flat
      // areas and near-diagonal edges such as (40, 39).
      if (mag < threshold || std::abs(std::abs(gx) - std::abs(gy)) <= 1) continue;
      const auto [cs, sn] = directions[static_cast<size_t>((gx + 255) * 511 + (gy + 255))];
      // With darkness 185 and strength 20, off is -8. A gradient of (100, 20) then has mag 60, J =
      // 6 and K = 12, so the amounts run from 20 at k = 0 down to 14 at k = 6. At k = 0 both calls
      // hit the same pixel, which is darkened twice.
      const int32_t J = ((mag >> 2) * strength) / 50;
      const int32_t K = ((mag >> 1) * strength) / 50;
      for (int32_t k = 0; k <= J; ++k) {
        const int32_t amount = K - k - off;
        if (amount < 1) break;
        const int32_t dx = ToInt32(std::floor(k * cs)), dy = ToInt32(std::floor(k * sn));
        Darken(x - dx, y - dy, amount, result);
        Darken(x + dx, y + dy, amount, result);
      }
    }
  }
  return result;
}

void LocalContrast(BgrImage& picture, int32_t amount, const std::array<int32_t, 3>& mean) {
  const int32_t w = picture.Width, h = picture.Height;
  if (w < 2 || h < 2) return;
  const size_t pw = static_cast<size_t>(w) + 18, ph = static_cast<size_t>(h) + 18;
  const size_t rowBytes = pw * 3;
  std::vector<uint8_t> padded(rowBytes * ph, uint8_t{255});
  // Four copies, the last at (9, 9): the bands above and left of the picture
  // repeat its first rows and columns, the right and bottom bands stay white.
  for (const auto& [ox, oy] : {std::pair<size_t, size_t>{0, 0}, {9, 0}, {0, 9}, {9, 9}}) {
    for (int32_t y = 0; y < h; ++y) {
      std::memcpy(&padded[(y + oy) * rowBytes + ox * 3], &picture.Data[At(picture, 0, y)], static_cast<size_t>(w) * 3);
    }
  }
  // Each range reads the padded copy, keeps its own sums and writes only its own rows, so the
  // ranges need no locking.
  WorkTeam team;
  team.ForRanges(h - 1, [&](int64_t first, int64_t end) {
    // Column sums of the nine picture rows a - 4 .. a + 4 (padded rows
    // a + 5 .. a + 13), moved down one row at a time.
    std::vector<int32_t> sums(rowBytes, 0);
    for (int64_t r = first + 5; r <= first + 13; ++r) {
      const uint8_t* p = &padded[static_cast<size_t>(r) * rowBytes];
      for (size_t i = 0; i < rowBytes; ++i) sums[i] += p[i];
    }
    for (int64_t a = first; a < end; ++a) {
      if (a > first) {
        const uint8_t* in = &padded[static_cast<size_t>(a + 13) * rowBytes];
        const uint8_t* out = &padded[static_cast<size_t>(a + 4) * rowBytes];
        for (size_t i = 0; i < rowBytes; ++i) sums[i] += in[i] - out[i];
      }
      const uint8_t* centre = &padded[static_cast<size_t>(a + 9) * rowBytes];
      uint8_t* target = &picture.Data[At(picture, 0, a)];
      for (int ch = 0; ch < 3; ++ch) {
        int32_t S = 0;
        for (size_t col = 5; col <= 13; ++col) S += sums[col * 3 + ch];
        for (int32_t j = 0; j < w - 1; ++j) {
          if (j > 0) S += sums[(static_cast<size_t>(j) + 13) * 3 + ch] - sums[(static_cast<size_t>(j) + 4) * 3 + ch];
          const int32_t c = centre[(static_cast<size_t>(j) + 9) * 3 + ch];
          // S - c is the sum of the other 80 pixels of the window. For c = 100, t = 130, a mean of
          // 100 and amount 35, u is 120 and the result is 100 - 7 = 93.
          const int32_t t = (S - c) / 80;
          const int32_t u = (mean[ch] + 2 * t) / 3;
          target[static_cast<size_t>(j) * 3 + ch] = static_cast<uint8_t>(Clamp(c + (c - u) * amount / 100, 0, 255));
        }
      }
    }
  });
}

}  // namespace OldPaintings
}  // namespace gr
