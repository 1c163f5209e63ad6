// The colour and Kubelka-Munk tables, the paint planes, the angle tables and
// the paint operations and noise functions that read them.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/Assets.h"
#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/DepositParams.h"
#include "core/Errors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::CpMath {
namespace {

constexpr int kTableSize = 4099;
constexpr int kBelowZero = 4097;
constexpr int kAboveOne = 4098;
constexpr char kPlaneFile[] = "CPPaint.bin";

// Everything is built together on first use, in this order; a failure (a
// damaged plane file) reaches that caller, and the next use tries again.
struct Tables {
  std::vector<float> LinearToSrgbBySqrt = std::vector<float>(4097);
  std::vector<float> SrgbToLinear = std::vector<float>(kTableSize);
  std::vector<float> KsTable = std::vector<float>(kTableSize);
  std::vector<float> KmB = std::vector<float>(kTableSize);
  std::vector<float> PaintPlanes;
  int PlaneCount = 0;
  std::array<float, 256> CosTable{};
  std::array<float, 256> SinTable{};

  Tables() {
    for (int i = 0; i <= 4096; ++i) {
      double root = i / 4096.0;
      float v = static_cast<float>(root * root);
      double encoded = v <= 0 ? 0.0
                       : v <= 0.0031308f
                           ? 12.92 * v
                           : 1.055 * StableMath::Pow(static_cast<double>(v), 1.0 / 2.4) - 0.055;
      LinearToSrgbBySqrt[static_cast<size_t>(i)] = static_cast<float>(encoded);
    }
    for (int i = 0; i <= 4096; ++i) {
      double u = static_cast<float>(i / 4096.0);
      double linear = u <= 0.04045 ? u / 12.92 : StableMath::Pow((u + 0.055) / 1.055, 2.4);
      SrgbToLinear[static_cast<size_t>(i)] = static_cast<float>(linear);
    }
    SrgbToLinear[kBelowZero] = 0;
    SrgbToLinear[kAboveOne] = 1;
    for (size_t i = 0; i < kTableSize; ++i) {
      double r = std::clamp(static_cast<double>(SrgbToLinear[i]), 0.002, 0.998);
      KsTable[i] = static_cast<float>((1 - r) * (1 - r) / (2 * r));
      double x = KsTable[i];
      KmB[i] = static_cast<float>(std::sqrt((x + 2) * x));
    }
    PaintPlanes = LoadPaintPlanes();
    PlaneCount = static_cast<int>(PaintPlanes.size() / PlaneSize);
    CosTable = AngleTable([](double a) { return StableMath::Cos(a); });
    SinTable = AngleTable([](double a) { return StableMath::Sin(a); });
  }
};

const Tables& State() {
  static const Tables tables;
  return tables;
}

float Smoothstep(float u) { return u <= 0 ? 0.0f : u >= 1 ? 1.0f : u * u * (3 - 2 * u); }

uint32_t LatticeHash(int i, int j, int seed) {
  return static_cast<uint32_t>(i) * 374761393u + static_cast<uint32_t>(j) * 668265263u +
         static_cast<uint32_t>(seed) * 2246822519u;
}

int32_t ReadInt32(std::span<const std::byte> file, size_t offset) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(file[offset + static_cast<size_t>(k)]) << (8 * k);
  return static_cast<int32_t>(v);
}

// The tiles of one axis that cover a coordinate: one untiled, or the tile
// and, inside the cross-fade, the one before it.
struct AxisTiles {
  int Count = 0;
  int Tile[2] = {0, 0};
  float Local[2] = {0, 0};
  float Weight[2] = {0, 0};
};

AxisTiles TilesAlong(float v, bool tiled, float size, float fade) {
  AxisTiles t;
  if (!tiled) {
    t.Count = 1;
    t.Local[0] = std::fabs(v);
    t.Weight[0] = 1;
    return t;
  }
  int tile = static_cast<int>(std::floor(v / size));
  float local = v - size * static_cast<float>(tile);
  float weight = Smoothstep(local / fade);
  t.Tile[0] = tile;
  t.Local[0] = local;
  t.Weight[0] = weight;
  t.Count = 1;
  if (weight < 1) {
    t.Tile[1] = tile - 1;
    t.Local[1] = local + size;
    t.Weight[1] = 1 - weight;
    t.Count = 2;
  }
  return t;
}

}  // namespace

std::span<const float> LinearToSrgbBySqrt() { return State().LinearToSrgbBySqrt; }
std::span<const float> SrgbToLinear() { return State().SrgbToLinear; }
std::span<const float> KsTable() { return State().KsTable; }
std::span<const float> KmB() { return State().KmB; }
std::span<const float> PaintPlanes() { return State().PaintPlanes; }
int PlaneCount() { return State().PlaneCount; }
std::span<const float> CosTable() { return State().CosTable; }
std::span<const float> SinTable() { return State().SinTable; }

const PaintTables& BuildPaintTables() {
  static const PaintTables tables = [] {
    const Tables& t = State();
    return PaintTables{t.LinearToSrgbBySqrt.data(), t.SrgbToLinear.data(), t.KsTable.data(), t.KmB.data(),
                       t.PaintPlanes.data()};
  }();
  return tables;
}

float LinearReflectanceToSrgb(float reflectance) { return LinearReflectanceToSrgb(PaintTablesRef(), reflectance); }

std::vector<float> ReadPaintPlanes(std::span<const std::byte> file) {
  if (file.size() < 16) throw DataError(kPlaneFile);
  const int32_t count = ReadInt32(file, 4);
  if (count <= 0 || ReadInt32(file, 8) != PlaneWidth || ReadInt32(file, 12) != PlaneHeight) {
    throw DataError(kPlaneFile);
  }
  // The header alone would let a short file be read past its end.
  const size_t values = static_cast<size_t>(count) * PlaneSize;
  if (file.size() - 16 < values) throw DataError(kPlaneFile);
  std::vector<float> planes(values);
  for (size_t i = 0; i < values; ++i) {
    auto sample = static_cast<int8_t>(static_cast<uint8_t>(file[16 + i]));
    planes[i] = static_cast<float>(sample * 0.6 / 127.0);
  }
  return planes;
}

std::vector<float> LoadPaintPlanes() {
  auto file = Assets::Find(kPlaneFile);
  if (!file) throw DataError(kPlaneFile);
  return ReadPaintPlanes(*file);
}

std::array<float, 256> AngleTable(const std::function<double(double)>& f) {
  std::array<float, 256> table{};
  for (int k = 0; k < 256; ++k) {
    table[static_cast<size_t>(k)] = static_cast<float>(f(k * std::numbers::pi / 256.0));
  }
  return table;
}

void KmPigment(float r, float g, float b, float& ksR, float& ksG, float& ksB, float& luminance) {
  const PaintTables& t = PaintTablesRef();
  luminance = LuminanceWeight(t, r, g, b);
  auto ks = [&](float v) {
    float reflectance = std::clamp(t.SrgbToLinear[TableIndex(v)], 0.002f, 0.998f);
    return (1 - reflectance) * (1 - reflectance) / (2 * reflectance);
  };
  ksR = ks(r);
  ksG = ks(g);
  ksB = ks(b);
}

void KmMix(float& canvasR, float& canvasG, float& canvasB, float paintR, float paintG, float paintB, float weight) {
  KmMix(PaintTablesRef(), canvasR, canvasG, canvasB, paintR, paintG, paintB, weight);
}

float KmLayer(float paint, float ground, float thickness) { return KmLayer(PaintTablesRef(), paint, ground, thickness); }

float KmThickness(float opacity) {
  if (opacity >= 0.995f) return 40;
  if (opacity <= 0.01f) return 0.005f;
  return std::min(40.0f, Atanh(1 / ((2 / opacity - 1.25f) / 0.75f)) / 0.75f);
}

float SamplePlane(int plane, float x, float y) { return SamplePlane(State().PaintPlanes.data(), plane, x, y); }

float PlaneTexture(const ClassicPainting::DepositParams& record, float x, float y) {
  const int count = PlaneCount();
  const uint32_t seed = static_cast<uint32_t>(record.Seed7919);
  const AxisTiles across = TilesAlong(x, record.FixedX, 384, 96);
  const AxisTiles down = TilesAlong(y, record.FixedY, 64, 32);
  float sum = 0;
  for (int i = 0; i < across.Count; ++i) {
    for (int j = 0; j < down.Count; ++j) {
      const float weight = across.Weight[i] * down.Weight[j];
      if (!(weight > 0)) continue;
      const uint32_t h = static_cast<uint32_t>(across.Tile[i]) * 374761393u +
                         static_cast<uint32_t>(down.Tile[j]) * 668265263u;
      auto hash = [&](uint32_t k) { return Hash24(h + (seed + k) * 2246822519u); };
      const int plane =
          (static_cast<int>(std::floor(static_cast<float>(count - 1) * hash(71))) + record.PlaneIndex + 1) % count;
      float sx = across.Local[i], sy = down.Local[j];
      if (record.FixedX) sx += 32 * hash(72);
      if (record.FixedY) sy += 32 * hash(73);
      sum += SamplePlane(plane, sx, sy) * weight;
    }
  }
  return sum;
}

namespace {

// Hash24's mixing, inline in the noise lattices.
inline float HashToUnit(uint32_t h) {
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return static_cast<float>(h & 0xFFFFFFu) * 0x1p-24f;
}

// floor(v) and ToInt32 of it. Where |v| < 2^31 the truncation is exact and
// one step down corrects it below zero, without the library's floor; the
// floor of -0 then comes out +0, which the lattice below cannot tell apart
// (its fraction only enters squared and scaled: +0 either way). NaN and the
// ends of the range take std::floor and ToInt32 themselves.
inline float FloorWhole(float v, int& whole) {
  if (!(std::fabs(v) < 0x1p31f)) {
    const float f = std::floor(v);
    whole = ToInt32(f);
    return f;
  }
  int32_t i = static_cast<int32_t>(v);
  if (static_cast<float>(i) > v) --i;
  whole = i;
  return static_cast<float>(i);
}

template <typename Lattice>
float LatticeNoise(float x, float y, Lattice lattice) {
  int xi, yi;
  const float fx = FloorWhole(x, xi), fy = FloorWhole(y, yi);
  const float u = x - fx, v = y - fy;
  const float sx = u * u * (3 - 2 * u), sy = v * v * (3 - 2 * v);
  const float v00 = lattice(xi, yi), v10 = lattice(xi + 1, yi);
  const float v01 = lattice(xi, yi + 1), v11 = lattice(xi + 1, yi + 1);
  const float top = v00 + (v10 - v00) * sx;
  const float bottom = v01 + (v11 - v01) * sx;
  return top + (bottom - top) * sy;
}

}  // namespace

float Hash24(uint32_t h) { return HashToUnit(h); }

float ValueNoise(float x, float y, int seed) {
  return LatticeNoise(x, y, [seed](int i, int j) { return HashToUnit(LatticeHash(i, j, seed)); });
}

namespace {

// HashToUnit in eight lanes.
__attribute__((target("avx2"))) inline __m256 HashToUnitEight(__m256i h) {
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 13));
  h = _mm256_mullo_epi32(h, _mm256_set1_epi32(static_cast<int32_t>(1274126177u)));
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
  const __m256 low = _mm256_cvtepi32_ps(_mm256_and_si256(h, _mm256_set1_epi32(0xFFFFFF)));
  return _mm256_mul_ps(low, _mm256_set1_ps(0x1p-24f));
}

// Eight lanes of ValueNoiseRow from x, false (and nothing written) when a
// lane is outside the truncation's range, which the scalar form handles. The
// row's lattice row, fraction and hash terms are the same in every lane.
// The integer hash wraps in the lanes as in the scalar form (the low 32 bits
// of a product do not depend on the sign), and (a + b) + c mod 2^32 is
// a + (b + c).
__attribute__((target("avx2"))) bool ValueNoiseEight(const float* x, float sy, uint32_t rowTerm, uint32_t nextRowTerm,
                                                     float* out) {
  const __m256 vx = _mm256_loadu_ps(x);
  const __m256 inRange =
      _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), vx), _mm256_set1_ps(0x1p31f), _CMP_LT_OQ);
  if (_mm256_movemask_ps(inRange) != 0xFF) return false;
  __m256i xi = _mm256_cvttps_epi32(vx);
  // One step down where the truncation went up (below zero): adding the
  // compare's all-ones lanes subtracts one.
  xi = _mm256_add_epi32(xi, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(xi), vx, _CMP_GT_OQ)));
  const __m256 fx = _mm256_cvtepi32_ps(xi);
  const __m256 u = _mm256_sub_ps(vx, fx);
  const __m256 sx =
      _mm256_mul_ps(_mm256_mul_ps(u, u), _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(_mm256_set1_ps(2.0f), u)));
  const __m256i column = _mm256_mullo_epi32(xi, _mm256_set1_epi32(374761393));
  const __m256i nextColumn =
      _mm256_mullo_epi32(_mm256_add_epi32(xi, _mm256_set1_epi32(1)), _mm256_set1_epi32(374761393));
  const __m256i row = _mm256_set1_epi32(static_cast<int32_t>(rowTerm));
  const __m256i nextRow = _mm256_set1_epi32(static_cast<int32_t>(nextRowTerm));
  const __m256 v00 = HashToUnitEight(_mm256_add_epi32(column, row));
  const __m256 v10 = HashToUnitEight(_mm256_add_epi32(nextColumn, row));
  const __m256 v01 = HashToUnitEight(_mm256_add_epi32(column, nextRow));
  const __m256 v11 = HashToUnitEight(_mm256_add_epi32(nextColumn, nextRow));
  const __m256 top = _mm256_add_ps(v00, _mm256_mul_ps(_mm256_sub_ps(v10, v00), sx));
  const __m256 bottom = _mm256_add_ps(v01, _mm256_mul_ps(_mm256_sub_ps(v11, v01), sx));
  _mm256_storeu_ps(out, _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), _mm256_set1_ps(sy))));
  return true;
}

}  // namespace

void ValueNoiseRow(const float* x, int count, float y, int seed, float* out, bool wide) {
  int u = 0;
  if (wide) {
    int yi;
    const float fy = FloorWhole(y, yi);
    const float v = y - fy;
    const float sy = v * v * (3 - 2 * v);
    const uint32_t seedTerm = static_cast<uint32_t>(seed) * 2246822519u;
    const uint32_t rowTerm = static_cast<uint32_t>(yi) * 668265263u + seedTerm;
    const uint32_t nextRowTerm = static_cast<uint32_t>(yi + 1) * 668265263u + seedTerm;
    for (; u + 7 < count; u += 8) {
      if (!ValueNoiseEight(x + u, sy, rowTerm, nextRowTerm, out + u)) {
        for (int k = u; k < u + 8; ++k) out[k] = ValueNoise(x[k], y, seed);
      }
    }
  }
  for (; u < count; ++u) out[u] = ValueNoise(x[u], y, seed);
}

float FractalNoise(float x, float y, int seed) {
  return 0.57f * ValueNoise(x, y, seed) + 0.29f * ValueNoise(2.03f * x, 2.03f * y, seed + 17) +
         0.14f * ValueNoise(4.1f * x, 4.1f * y, seed + 31);
}

float PeriodicNoise(float x, float y, int period, int seed) {
  if (period <= 0) throw ArgumentError("PeriodicNoise: the period must be positive");
  return LatticeNoise(x, y, [=](int i, int j) { return HashToUnit(LatticeHash(i % period, j % period, seed)); });
}

}  // namespace gr::CpMath
