/*
 * Turns 8-bit BGR pixels into Lab by reading a precomputed colour cube instead of evaluating power
 * functions per pixel. Build computes the cube and a map from byte value to cube position, Shared
 * runs it once, and Convert, Table and ByteMap all use that one copy. Convert stays in integers
 * until its last step, where the weighted sums are scaled back to floats. The cell order, scales
 * and offsets written in Build must match those that Convert undoes.
 */
#include "core/effects/angularity/LabTable.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "core/effects/WorkTeam.h"
#include "core/image/BgrImage.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::LabTable {
namespace {

constexpr int kGrid = 33;

// One-step adjustments of single cells, applied after the grid is computed,
// so that the table stays exactly the one the program has always used
// (e >= 0: add one at e, else subtract one at ~e).
constexpr std::array<int32_t, 72> kCorrections{
    -4533,   5548,    -5692,   -8677,   -8705,   -9033,   -15154,  16951,  -17655, -19302, 21647,   -23539,
    24760,   26999,   27523,   31055,   -31671,  -32417,  -32452,  34468,  36814,  -40612, 41473,   45604,
    45703,   46711,   -46922,  48557,   -49465,  -49469,  -51617,  -52063, -53710, -57359, -57850,  -58076,
    -62057,  -62950,  -63836,  66724,   67075,   -68428,  -68864,  69983,  -74426, 74560,  -77167,  -77203,
    -77275,  79208,   79900,   -79939,  -80710,  -81110,  -83252,  -83535, -83940, 84697,  -86155,  -89880,
    -90529,  94510,   95068,   -95081,  -95468,  98806,   -100420, -100671, -103060, -103457, -104111, -104690};

struct Tables {
  std::vector<uint16_t> Grid;
  std::vector<int32_t> Bytes;
};

// The cast does not clamp, so the value must already round into 0..65535; a and b get 128 added
// beforehand because they can be negative.
uint16_t Fixed(double value) { return static_cast<uint16_t>(RoundToInt32(value)); }

Tables Build() {
  Tables t;
  std::array<float, kGrid> axis;
  for (int i = 0; i < kGrid; ++i) axis[i] = SrgbToLinear(static_cast<float>(i) * 0.03125f);
  t.Grid.resize(kGrid * kGrid * kGrid * 3);
  size_t index = 0;
  for (int bi = 0; bi < kGrid; ++bi) {
    for (int gi = 0; gi < kGrid; ++gi) {
      for (int ri = 0; ri < kGrid; ++ri) {
        float r = axis[ri], g = axis[gi], b = axis[bi];
        // Each row of weights sums to about 1, so a grey has nearly equal x, y and z and its a and
        // b land near the 128 offset.
        float x = r * 0.43395275f + g * 0.37621942f + b * 0.18982783f;
        float y = r * 0.212671f + g * 0.71516f + b * 0.072169f;
        float z = r * 0.017757915f + g * 0.10947652f + b * 0.87276554f;
        float fx = LabF(x), fy = LabF(y), fz = LabF(z);
        float lightness = y > 0.008856452f ? fy * 116.0f - 16.0f : y * 24389.0f / 27.0f;
        float a = (fx - fy) * 500.0f + 128.0f;
        float bb = (fy - fz) * 200.0f + 128.0f;
        // The three channels share one scale: lightness 100 is stored as 16384, and a neutral a or
        // b, 128 after the offset, as 8192.
        t.Grid[index++] = Fixed(static_cast<double>(lightness) * 16384.0 / 100.0);
        t.Grid[index++] = Fixed(static_cast<double>(a) * 16384.0 * 0.00390625);
        t.Grid[index++] = Fixed(static_cast<double>(bb) * 16384.0 * 0.00390625);
      }
    }
  }
  for (int32_t e : kCorrections) {
    if (e >= 0) {
      ++t.Grid[e];
    } else {
      // The complement can also mark index 0, which a minus sign could not; -4533 lowers entry
      // 4532.
      --t.Grid[~e];
    }
  }
  t.Bytes.resize(256);
  for (int v = 0; v < 256; ++v) {
    float position = static_cast<float>(v) / 255.0f * 16384.0f;
    t.Bytes[v] = RoundToInt32(static_cast<double>(position));
  }
  return t;
}

const Tables& Shared() {
  static std::once_flag once;
  static Tables tables;
  // Threads that arrive during the first call wait for Build to finish; if it throws, the next
  // call tries again.
  std::call_once(once, [] { tables = Build(); });
  return tables;
}

}  // namespace

float SrgbToLinear(float x) {
  double y = x;
  if (y <= 0.04045) return F(y / 12.92);
  return F(StableMath::Pow((y + 0.055) / 1.055, 2.4));
}

// The cube root and the straight line used near zero meet at about 0.2069, so the curve has no
// jump at the threshold.
float LabF(float t) {
  if (t > 0.008856452f) return F(StableMath::Pow(static_cast<double>(t), 0.3333333333333333));
  return t * 7.787037f + 0.13793103f;
}

const std::vector<uint16_t>& Table() { return Shared().Grid; }
const std::vector<int32_t>& ByteMap() { return Shared().Bytes; }

Planes Convert(const BgrImage& picture) {
  const Tables& t = Shared();
  const uint16_t* grid = t.Grid.data();
  const int32_t* map = t.Bytes.data();
  const int32_t width = picture.Width;
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(picture.Height);
  Planes out{std::vector<float>(count), std::vector<float>(count), std::vector<float>(count)};
  WorkTeam().For(picture.Height, [&](int64_t y) {
    const uint8_t* row = picture.Data.data() + y * picture.Stride;
    size_t base = static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      int32_t r = map[row[3 * x + 2]], g = map[row[3 * x + 1]], b = map[row[3 * x]];
      int32_t ri = r >> 9, gi = g >> 9, bi = b >> 9;
      int32_t fr = (r >> 5) & 15, fg = (g >> 5) & 15, fb = (b >> 5) & 15;
      uint32_t sum[3] = {0, 0, 0};
      for (int k = 0; k < 8; ++k) {
        int bit0 = k & 1, bit1 = (k >> 1) & 1, bit2 = (k >> 2) & 1;
        int32_t cell = ((std::min(32, bi + bit2) * kGrid + std::min(32, gi + bit1)) * kGrid +
                        std::min(32, ri + bit0)) * 3;
        uint32_t weight = static_cast<uint32_t>((bit0 ? fr : 16 - fr) * (bit1 ? fg : 16 - fg) *
                                                (bit2 ? fb : 16 - fb));
        for (int c = 0; c < 3; ++c) sum[c] += weight * grid[cell + c];
      }
      // The eight weights sum to 16 * 16 * 16 = 4096, so adding 2048 and shifting by 12 divides
      // with rounding; the sums stay below 2^28.
      out.L[base + x] = static_cast<float>((sum[0] + 2048u) >> 12) * 6.103515625e-05f * 100.0f;
      out.A[base + x] = static_cast<float>((sum[1] + 2048u) >> 12) * 6.103515625e-05f * 256.0f - 128.0f;
      out.B[base + x] = static_cast<float>((sum[2] + 2048u) >> 12) * 6.103515625e-05f * 256.0f - 128.0f;
    }
  });
  return out;
}

}  // namespace gr::LabTable
