// The palette table: the paintable entries of a palette, the best entry of
// every grid colour after tone matching, the cache of the last table, tone
// matching and the trilinear grid read.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/PainterStyle.h"
#include "core/ClassicPainting/PaletteLut.h"
#include "core/Errors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::CpMath {
namespace {

using ClassicPainting::Mix;
using ClassicPainting::PainterStyle;
using ClassicPainting::PaletteLut;

// FillGrid writes this size out as the literals 20, 21 and 441, which assume 21 points per axis,
// so the size cannot change without them.
constexpr int kGrid = PaletteLut::GridSize;

// Works on linear values. The weights add up to 1, so white has luminance 1, which the lightening
// step in ToneMatchLinear relies on.
float Luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// The colour lightened toward white (brighter target) or scaled toward black,
// still linear.
void ToneMatchLinear(const float colour[3], float y, float out[3]) {
  // Luminance is linear in the channels, so either branch lands on y. From 0.2 to 0.6, t is 0.4 /
  // 0.8 = 0.5, each channel goes half way to 1, and the luminance becomes 0.2 + 0.8 * 0.5 = 0.6.
  float own = Luminance(colour[0], colour[1], colour[2]);
  if (y > own) {
    float t = (y - own) / std::max(1e-6f, 1.0f - own);
    for (int c = 0; c < 3; ++c) out[c] = colour[c] + (1.0f - colour[c]) * t;
  } else {
    // The floor avoids a division by zero for black.
    float s = y / std::max(1e-6f, own);
    for (int c = 0; c < 3; ++c) out[c] = colour[c] * s;
  }
}

// Lists each pure colour followed by its mixes with the later colours: three colours at 4 steps
// give 3 + 3 * 3 = 12 entries. The order matters, because FillGrid stores positions in this list
// and settles ties by it.
std::vector<Mix> PaletteEntries(const std::vector<std::array<float, 3>>& base, int steps, bool linearMix) {
  const int n = static_cast<int>(base.size());
  std::vector<Mix> entries;
  auto add = [&](float r, float g, float b, int first, int second, float weight) {
    entries.push_back(Mix{r, g, b, Luminance(r, g, b), first, second, weight});
  };
  for (int a = 0; a < n; ++a) {
    add(base[a][0], base[a][1], base[a][2], a, a, 1.0f);
    for (int b = a + 1; b < n; ++b) {
      for (int l = 1; l < steps; ++l) {
        // The share of the first colour: 4 steps give 0.75, 0.5 and 0.25. With 1 step the loop
        // does not run and only pure colours remain.
        float w = 1.0f - static_cast<float>(l) / static_cast<float>(steps);
        float mixed[3];
        // The two mixes differ clearly: 0.04 and 0.64 in equal parts give 0.34 linearly, but 0.16
        // as the geometric mean.
        for (int c = 0; c < 3; ++c) {
          float ca = base[a][c], cb = base[b][c];
          // The 0.004 floor of the base colours keeps the logarithms finite.
          mixed[c] = linearMix ? w * ca + (1.0f - w) * cb
                               : static_cast<float>(StableMath::Exp(w * StableMath::Log(ca) +
                                                                    (1.0f - w) * StableMath::Log(cb)));
        }
        add(mixed[0], mixed[1], mixed[2], a, b, w);
      }
    }
  }
  return entries;
}

// The best entry of every grid point of red layers firstRed .. lastRed.
void FillGrid(PaletteLut& lut, int firstRed, int lastRed) {
  // Both bounds are inclusive. A call writes only the points of its own red layers and just reads
  // Entries, so bands can share one table without a lock.
  for (int i = firstRed; i <= lastRed; ++i) {
    for (int j = 0; j < kGrid; ++j) {
      for (int k = 0; k < kGrid; ++k) {
        float target[3] = {Linearize(static_cast<float>(i) / 20.0f), Linearize(static_cast<float>(j) / 20.0f),
                           Linearize(static_cast<float>(k) / 20.0f)};
        float y = Luminance(target[0], target[1], target[2]);
        float tl, ta, tb;
        LinearToLab(target[0], target[1], target[2], tl, ta, tb);
        float best = 3.4028235e38f;
        int bestEntry = 0;
        float bestColour[3] = {0, 0, 0};
        for (size_t e = 0; e < lut.Entries.size(); ++e) {
          const Mix& entry = lut.Entries[e];
          const float colour[3] = {entry.R, entry.G, entry.B};
          float matched[3];
          // Each entry is brought to the target's luminance before it is compared, so the distance
          // mainly judges hue and chroma.
          ToneMatchLinear(colour, y, matched);
          float l, a, b;
          LinearToLab(matched[0], matched[1], matched[2], l, a, b);
          float dl = l - tl, da = a - ta, db = b - tb;
          float distance = dl * dl + da * da + db * db;
          // The strict comparison keeps the earliest entry on a tie.
          if (distance < best) {
            best = distance;
            bestEntry = static_cast<int>(e);
            std::copy(matched, matched + 3, bestColour);
          }
        }
        // Red varies slowest and blue fastest: i = 1, j = 2, k = 3 is point 441 + 42 + 3 = 486.
        const size_t point = static_cast<size_t>(441 * i + 21 * j + k);
        lut.Entry[point] = bestEntry;
        for (int c = 0; c < 3; ++c) lut.Colours[3 * point + c] = EncodeSrgb(bestColour[c]);
      }
    }
  }
}

// Holds one table. Key and Table describe each other, so both are read and replaced under Lock.
struct LutCache {
  std::mutex Lock;
  std::string Key;
  std::shared_ptr<const PaletteLut> Table;  // null until the first build
};

LutCache& Cache() {
  static LutCache cache;
  return cache;
}

}  // namespace

// An empty palette returns before anything is filled in. Otherwise the entries and the array sizes
// must be final before the bands start.
PaletteLut BuildPaletteLut(const PainterStyle& style, const WorkTeam* team) {
  PaletteLut lut;
  if (style.Palette.empty()) return lut;
  for (uint32_t colour : style.Palette) {
    std::array<float, 3> linear{};
    for (int c = 0; c < 3; ++c) {
      // Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7: 0x336699 gives 0x33, 0x66,
      // 0x99. Higher bits are ignored.
      uint32_t channel = (colour >> (16 - 8 * c)) & 0xFFu;
      linear[static_cast<size_t>(c)] = std::max(0.004f, Linearize(static_cast<float>(channel) / 255.0f));
    }
    lut.Base.push_back(linear);
  }
  lut.Entries = PaletteEntries(lut.Base, std::max(1, style.PaletteMixSteps), style.PaletteStrength > 0);
  lut.Entry.assign(PaletteLut::GridPoints, 0);
  lut.Colours.assign(3 * static_cast<size_t>(PaletteLut::GridPoints), 0.0f);
  ParallelBands(team, kGrid, [&](int from, int to) { FillGrid(lut, from, to); });
  return lut;
}

// Must cover whatever BuildPaletteLut reads from the style, or the cache would return a wrong
// table. Only the sign of PaletteStrength counts there, so 0.3 and 0.7 share a key such as
// "4/True/255,65280".
std::string PaletteLutKey(const PainterStyle& style) {
  std::string key = std::to_string(style.PaletteMixSteps) + (style.PaletteStrength > 0 ? "/True/" : "/False/");
  for (size_t i = 0; i < style.Palette.size(); ++i) {
    if (i > 0) key += ',';
    key += std::to_string(style.Palette[i]);
  }
  return key;
}

// The shared pointer keeps a caller's table alive after another style has replaced it in the
// cache.
std::shared_ptr<const PaletteLut> PaletteLutFor(const PainterStyle& style, const WorkTeam* team) {
  std::string key = PaletteLutKey(style);
  LutCache& cache = Cache();
  {
    std::lock_guard lock(cache.Lock);
    if (cache.Table && cache.Key == key) return cache.Table;
  }
  // Built outside the lock: two callers that miss together may both build,
  // and each gets the table of its own key.
  auto table = std::make_shared<const PaletteLut>(BuildPaletteLut(style, team));
  std::lock_guard lock(cache.Lock);
  cache.Key = std::move(key);
  cache.Table = table;
  return table;
}

// Takes a linear colour and a linear luminance, but returns encoded sRGB.
void ToneMatch(const float colour[3], float y, float& r, float& g, float& b) {
  float matched[3];
  ToneMatchLinear(colour, y, matched);
  r = EncodeSrgb(matched[0]);
  g = EncodeSrgb(matched[1]);
  b = EncodeSrgb(matched[2]);
}

void LutLookup(std::span<const float> grid, int n, float r, float g, float b, float& outR, float& outG,
               float& outB) {
  // Dividing step by step avoids overflow in 3 * n * n * n. For n = 21, 27783 floats reduce to
  // 9261, 441 and 21, which just passes. An axis needs two points to interpolate between.
  if (n < 2 || grid.size() / 3 / static_cast<size_t>(n) / static_cast<size_t>(n) < static_cast<size_t>(n)) {
    throw ArgumentError("The colour grid is smaller than its stated size.");
  }
  const float values[3] = {r, g, b};
  int cell[3];
  float fraction[3];
  for (int axis = 0; axis < 3; ++axis) {
    float p = std::clamp(values[axis], 0.0f, 1.0f) * static_cast<float>(n - 1);
    // With n = 21, 0.52 gives p = 10.4, cell 10 and fraction 0.4. An input of 1 gives p = 20, and
    // the limit makes it cell 19 with fraction 1, so the upper neighbour stays inside the grid.
    cell[axis] = std::min(ToInt32(p), n - 2);
    fraction[axis] = p - static_cast<float>(cell[axis]);
  }
  float sum[3] = {0, 0, 0};
  for (int dr = 0; dr < 2; ++dr) {
    float wr = dr ? fraction[0] : 1.0f - fraction[0];
    for (int dg = 0; dg < 2; ++dg) {
      float wg = dg ? fraction[1] : 1.0f - fraction[1];
      for (int db = 0; db < 2; ++db) {
        // The eight corner weights add up to 1.
        float w = wr * wg * (db ? fraction[2] : 1.0f - fraction[2]);
        size_t at = 3 * ((static_cast<size_t>(cell[0] + dr) * n + static_cast<size_t>(cell[1] + dg)) * n +
                         static_cast<size_t>(cell[2] + db));
        for (int c = 0; c < 3; ++c) sum[c] += w * grid[at + c];
      }
    }
  }
  outR = sum[0];
  outG = sum[1];
  outB = sum[2];
}

}  // namespace gr::CpMath
