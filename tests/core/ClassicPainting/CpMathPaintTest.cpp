// The colour and paint tables, Kubelka-Munk paint, the paint planes and the
// noise functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "core/Assets.h"
#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/DepositParams.h"
#include "core/Errors.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

using ClassicPainting::DepositParams;

// The 4099-entry tables hold the grid steps 0 to 4096 for values from 0 to 1, plus two end slots:
// 4097 for black and 4098 for white. Inputs outside the range must land on an entry with the
// matching end value, so -0.5 reads 0 and 1.5 reads 1.
TEST(CpMathPaint, TableSizesAndEnds) {
  EXPECT_EQ(CpMath::LinearToSrgbBySqrt().size(), 4097u);
  EXPECT_EQ(CpMath::SrgbToLinear().size(), 4099u);
  EXPECT_EQ(CpMath::KsTable().size(), 4099u);
  EXPECT_EQ(CpMath::KmB().size(), 4099u);
  EXPECT_EQ(CpMath::SrgbToLinear()[4097], 0.0f);
  EXPECT_EQ(CpMath::SrgbToLinear()[4098], 1.0f);
  EXPECT_EQ(CpMath::SrgbToLinear()[CpMath::TableIndex(-0.5f)], 0.0f);
  EXPECT_EQ(CpMath::SrgbToLinear()[CpMath::TableIndex(1.5f)], 1.0f);
  EXPECT_EQ(CpMath::SrgbToLinear()[4096], 1.0f);
  EXPECT_NEAR(CpMath::SrgbToLinear()[2048], 0.21404f, 1e-5f);  // sRGB 0.5
  // This table is indexed by the square root of the linear value, so linear 0.25 has root 0.5 and
  // index 0.5 * 4096 = 2048.
  EXPECT_NEAR(CpMath::LinearToSrgbBySqrt()[2048], 0.53709f, 1e-5f);  // linear 0.25
  EXPECT_EQ(CpMath::LinearToSrgbBySqrt()[0], 0.0f);
  // K/S of white and black are those of the 0.998 and 0.002 clamps.
  EXPECT_FLOAT_EQ(CpMath::KsTable()[4098], static_cast<float>(0.002 * 0.002 / (2 * 0.998)));
  // K/S is (1 - R)^2 / (2R). For black, R is clamped to 0.002, which gives 0.996004 / 0.004, about
  // 249; without the clamp it would divide by zero.
  EXPECT_FLOAT_EQ(CpMath::KsTable()[4097], static_cast<float>(0.998 * 0.998 / (2 * 0.002)));
  float x = CpMath::KsTable()[100];
  // With a = 1 + K/S, the Kubelka-Munk term b = sqrt(a^2 - 1) equals sqrt((x + 2) * x), which is
  // what this table stores for x = K/S.
  EXPECT_FLOAT_EQ(CpMath::KmB()[100], std::sqrt((x + 2) * x));
  EXPECT_EQ(CpMath::TableIndex(0.5f), 2048);
  EXPECT_EQ(CpMath::TableIndex(0.5f / 4096), 0);  // half to even
  EXPECT_EQ(CpMath::CosTable()[0], 1.0f);
  EXPECT_EQ(CpMath::SinTable()[0], 0.0f);
  // Entry 128 is a quarter turn and entry 64 an eighth, so the tables step by 1/512 of a turn. The
  // cosine of a rounded quarter turn need not be exactly 0, hence the tolerance.
  EXPECT_NEAR(CpMath::CosTable()[128], 0.0f, 1e-7f);
  EXPECT_FLOAT_EQ(CpMath::SinTable()[64], static_cast<float>(std::sqrt(0.5)));
}

// The rounding by addition gives exactly what std::nearbyint gives: on every
// half step of the table's range (all the ties), beside them, and at the
// ends where the library rounding takes over again.
TEST(CpMathTables, RoundingByAdditionMatchesNearbyint) {
  // The loop covers 0 to 8192 in steps of 0.5, and for each step the next float on either side.
  // Ties go to the even number: 0.5 gives 0, while 1.5 and 2.5 both give 2. ASSERT stops at the
  // first mismatch instead of printing thousands.
  for (int k = 0; k <= 2 * 8192; ++k) {
    const float v = static_cast<float>(k) * 0.5f;
    for (float x : {v, std::nextafter(v, 0.0f), std::nextafter(v, 1e9f)}) {
      ASSERT_EQ(CpMath::RoundSmall(x), std::nearbyint(x)) << x;
      ASSERT_EQ(CpMath::RoundFloatToInt32(x), RoundToInt32(static_cast<double>(x))) << x;
      ASSERT_EQ(CpMath::RoundFloatToInt32(-x), RoundToInt32(static_cast<double>(-x))) << x;
    }
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 2^22 is 4194304, and 4194303.5 is the last tie below it. 3e9 does not fit an int32 and NaN has
  // no integer value, so here the fast conversion must agree with RoundToInt32 on what comes out.
  for (float x : {0x1p22f, -0x1p22f, 3e9f, -3e9f, nan, 4194303.5f, -4194303.5f}) {
    EXPECT_EQ(CpMath::RoundFloatToInt32(x), RoundToInt32(static_cast<double>(x))) << x;
  }
  // NaN and negative zero take the black slot 4097, not grid entry 0, so an invalid colour still
  // gives an index inside the table.
  EXPECT_EQ(CpMath::TableIndex(nan), 4097);
  EXPECT_EQ(CpMath::TableIndex(-0.0f), 4097);
  // The float just below 1 scales to just under 4096 and rounds up to it. That is the last grid
  // entry, so the grid needs 4097 entries and not 4096.
  EXPECT_EQ(CpMath::TableIndex(std::nextafter(1.0f, 0.0f)), 4096);
  EXPECT_EQ(CpMath::TableIndex(1.5f / 4096), 2);  // half to even
  EXPECT_EQ(CpMath::TableIndex(2.5f / 4096), 2);
  EXPECT_EQ(CpMath::LinearReflectanceToSrgb(nan), 0.0f);
  // The lookup takes the root first: sqrt(0.25) * 4096 = 2048.
  EXPECT_EQ(CpMath::LinearReflectanceToSrgb(0.25f), CpMath::LinearToSrgbBySqrt()[2048]);
  EXPECT_EQ(CpMath::LinearReflectanceToSrgb(std::nextafter(1.0f, 0.0f)), CpMath::LinearToSrgbBySqrt()[4096]);
}

// KmMix changes its first three arguments in place. Weights of 1 and above must give the paint
// exactly, and weights of 0 and below must leave the canvas exactly as it was; a trip through the
// tables would round both.
TEST(CpMathPaint, KmMixCases) {
  struct Colour {
    float R, G, B;
  };
  const Colour canvas{0.2f, 0.5f, 0.9f}, paint{0.8f, 0.1f, 0.3f};
  for (float w : {1.0f, 1.5f}) {
    Colour c = canvas;
    CpMath::KmMix(c.R, c.G, c.B, paint.R, paint.G, paint.B, w);
    EXPECT_EQ(c.R, paint.R);
    EXPECT_EQ(c.G, paint.G);
    EXPECT_EQ(c.B, paint.B);
  }
  for (float w : {0.0f, -0.3f}) {
    Colour c = canvas;
    CpMath::KmMix(c.R, c.G, c.B, paint.R, paint.G, paint.B, w);
    EXPECT_EQ(c.R, canvas.R);
    EXPECT_EQ(c.B, canvas.B);
  }
  // Mixing a colour with itself should give it back, but the values pass through tables with 4096
  // steps. 0.2 falls on 819.2, for example, so only closeness can be asked for.
  for (float w : {0.1f, 0.5f, 0.9f}) {
    Colour c = canvas;
    CpMath::KmMix(c.R, c.G, c.B, canvas.R, canvas.G, canvas.B, w);
    EXPECT_NEAR(c.R, canvas.R, 0.003f) << w;
    EXPECT_NEAR(c.G, canvas.G, 0.003f) << w;
    EXPECT_NEAR(c.B, canvas.B, 0.003f) << w;
  }
  // Half white into black: the weight is corrected for the lightnesses,
  // then the K/S values mix (black pigment still dominates).
  const float* lin = CpMath::SrgbToLinear().data();
  const float* ks = CpMath::KsTable().data();
  // The lightness is the weighted sum of the linear channels plus 0.15, so white counts 1.15 and
  // black 0.15. The 0.15 keeps the black side of the weight above zero. The additions stand in
  // this order, in double and then cast, because the result is compared exactly below.
  float m = 0.5f * static_cast<float>(0.2126 * lin[4098] + 0.15 + 0.7152 * lin[4098] + 0.0722 * lin[4098]);
  // m is 0.575, so w = 0.575 / (0.075 + 0.575), about 0.885: the light paint gets more than its
  // nominal half.
  float w = m / (static_cast<float>(0.2126 * lin[4097] + 0.15 + 0.7152 * lin[4097] + 0.0722 * lin[4097]) * 0.5f + m);
  EXPECT_GT(w, 0.5f);
  // The black share of about 0.115 times its K/S of 249 gives k near 28.7. The reflectance is then
  // about 0.017, or roughly 0.14 in sRGB, still dark although w favours white.
  float k = (1 - w) * ks[4097] + w * ks[4098];
  float expected = CpMath::LinearReflectanceToSrgb(1 + k - std::sqrt(k * k + 2 * k));
  float r = 0, g = 0, b = 0;
  CpMath::KmMix(r, g, b, 1, 1, 1, 0.5f);
  EXPECT_EQ(r, expected);
  EXPECT_EQ(g, expected);
  EXPECT_EQ(b, expected);
}

// A layer of thickness 0 must show the ground. The expected value takes the ground through the
// same two tables, since 0.3 falls between grid steps and would not come back exactly.
TEST(CpMathPaint, KmLayerThinAndThick) {
  for (float ground : {0.0f, 0.3f, 0.75f, 1.0f}) {
    float expected = CpMath::LinearReflectanceToSrgb(CpMath::SrgbToLinear()[CpMath::TableIndex(ground)]);
    EXPECT_EQ(CpMath::KmLayer(0.6f, ground, 0), expected) << ground;
  }
  // At a huge thickness the ground no longer matters, so black and white grounds must give the
  // identical result. It is 1 + K/S - sqrt((K/S)^2 + 2 K/S), the inverse of the K/S formula:
  // reflectance 0.5 has K/S 0.25, and 1.25 - 0.75 is 0.5 again.
  for (float paint : {0.1f, 0.4f, 0.8f}) {
    float ks = CpMath::KsTable()[CpMath::TableIndex(paint)];
    float opaque = CpMath::LinearReflectanceToSrgb(1 + ks - std::sqrt(ks * ks + 2 * ks));
    EXPECT_EQ(CpMath::KmLayer(paint, 0.0f, 1e6f), opaque) << paint;
    EXPECT_EQ(CpMath::KmLayer(paint, 1.0f, 1e6f), opaque) << paint;
    // The trip from colour to K/S and back recovers the paint apart from table rounding.
    EXPECT_NEAR(opaque, paint, 0.01f);
  }
  // A middle thickness lies between the ground and the paint.
  float mid = CpMath::KmLayer(0.2f, 0.9f, 0.02f);
  EXPECT_LT(mid, 0.9f);
  EXPECT_GT(mid, 0.2f);
}

TEST(CpMathPaint, KmThicknessTable) {
  // The thickness t solves tanh(0.75 t) = 0.75 / 2.75. The inverse tangent of 0.2727 is 0.2798,
  // and divided by 0.75 that is 0.3731.
  EXPECT_NEAR(CpMath::KmThickness(0.5f), std::atanh(0.75 / 2.75) / 0.75, 1e-6);
  EXPECT_NEAR(CpMath::KmThickness(0.5f), 0.3731f, 1e-4f);
  // Near full coverage the formula's thickness grows without bound, so the result is held at 40.
  // At the thin end it is held at 0.005, so even an input of 0 gives a positive thickness.
  EXPECT_EQ(CpMath::KmThickness(0.995f), 40.0f);
  EXPECT_EQ(CpMath::KmThickness(1.0f), 40.0f);
  EXPECT_EQ(CpMath::KmThickness(0.01f), 0.005f);
  EXPECT_EQ(CpMath::KmThickness(0.0f), 0.005f);
  EXPECT_LE(CpMath::KmThickness(0.99f), 40.0f);
  EXPECT_LT(CpMath::KmThickness(0.3f), CpMath::KmThickness(0.6f));
}

// Each channel's K/S comes from its own table entry, so a grey must give equal values. The
// lightness is the same offset sum that KmMix weighs with: 0.21404 + 0.15, about 0.364.
TEST(CpMathPaint, KmPigmentOfGrey) {
  float kr, kg, kb, lum;
  CpMath::KmPigment(0.5f, 0.5f, 0.5f, kr, kg, kb, lum);
  EXPECT_EQ(kr, kg);
  EXPECT_FLOAT_EQ(kr, CpMath::KsTable()[2048]);
  float lin = CpMath::SrgbToLinear()[2048];
  EXPECT_FLOAT_EQ(lum, static_cast<float>(0.2126 * lin + 0.15 + 0.7152 * lin + 0.0722 * lin));
}

// Mean, deviation and neighbour correlations of every shipped plane.
TEST(CpMathPaint, ShippedPlanesHaveTheirStatistics) {
  auto file = Assets::Find("CPPaint.bin");
  ASSERT_TRUE(file.has_value());
  // A header of 16 bytes is followed by 16 planes of 65536 bytes: 16 + 1048576 = 1048592.
  EXPECT_EQ(file->size(), 1048592u);
  EXPECT_EQ(std::memcmp(file->data(), "CPPT", 4), 0);
  ASSERT_EQ(CpMath::PlaneCount(), 16);
  std::span<const float> planes = CpMath::PaintPlanes();
  ASSERT_EQ(planes.size(), 16u * 65536u);
  // Samples are stored as signed bytes and scaled by 0.6 / 127. Sample 5 of the first plane sits
  // right after the header, at byte 16 + 5; read as unsigned, the negative half would come out
  // wrong.
  EXPECT_EQ(planes[5], static_cast<float>(static_cast<int8_t>((*file)[16 + 5]) * 0.6 / 127));
  for (int p = 0; p < 16; ++p) {
    const float* v = planes.data() + static_cast<size_t>(p) * 65536;
    double mean = 0;
    for (int i = 0; i < 65536; ++i) mean += v[i];
    mean /= 65536;
    double variance = 0;
    for (int i = 0; i < 65536; ++i) variance += (v[i] - mean) * (v[i] - mean);
    variance /= 65536;
    // Averages the product of deviations over the pairs that lie fully inside the 512 by 128
    // plane, with no wrapping, and divides by the variance so that identical neighbours would give
    // 1. For (1, 0) that is 511 * 128 = 65408 pairs.
    auto correlation = [&](int dx, int dy) {
      double sum = 0;
      int count = 0;
      for (int y = 0; y + dy < 128; ++y) {
        for (int x = 0; x + dx < 512; ++x) {
          sum += (v[y * 512 + x] - mean) * (v[(y + dy) * 512 + x + dx] - mean);
          ++count;
        }
      }
      return sum / count / variance;
    };
    EXPECT_LE(std::fabs(mean), 0.01) << p;
    EXPECT_GE(std::sqrt(variance), 0.15) << p;
    EXPECT_LE(std::sqrt(variance), 0.19) << p;
    // Neighbours along a row must resemble each other more than neighbours in a column, which
    // gives the texture a grain running along x. Swapped axes would fail both ranges.
    double along = correlation(1, 0), across = correlation(0, 1);
    EXPECT_GE(along, 0.75) << p;
    EXPECT_LE(along, 0.85) << p;
    EXPECT_GE(across, 0.55) << p;
    EXPECT_LE(across, 0.65) << p;
  }
}

// Builds a plane file with the header fields given and zeros as samples. The byte count is a
// separate argument so that a test can make the header and the data disagree.
std::vector<std::byte> PlaneFile(int32_t count, int32_t width, int32_t height, size_t planeBytes) {
  std::vector<std::byte> file(16 + planeBytes, std::byte{0});
  std::memcpy(file.data(), "CPPT", 4);
  std::memcpy(file.data() + 4, &count, 4);
  std::memcpy(file.data() + 8, &width, 4);
  std::memcpy(file.data() + 12, &height, 4);
  return file;
}

TEST(CpMathPaint, DamagedPlaneFilesAreDataErrors) {
  struct Case {
    int32_t Count, Width, Height;
    size_t Bytes;
  };
  // The cases are a wrong width, a wrong height, no planes, a negative count, two planes announced
  // with data for one, data one byte short, and a count whose product with 65536 overflows 32
  // bits.
  for (const Case& c : {Case{1, 256, 128, 65536}, Case{1, 512, 64, 65536}, Case{0, 512, 128, 0},
                        Case{-2, 512, 128, 65536}, Case{2, 512, 128, 65536}, Case{1, 512, 128, 65535},
                        Case{0x7FFFFFFF, 512, 128, 65536}}) {
    try {
      CpMath::ReadPaintPlanes(PlaneFile(c.Count, c.Width, c.Height, c.Bytes));
      // Reached only when the damaged file was accepted. An exception of another type is not
      // caught here and fails the test as well.
      ADD_FAILURE() << c.Count << " " << c.Width << " " << c.Height << " " << c.Bytes;
    } catch (const DataError& e) {
      EXPECT_STREQ(e.what(), "CPPaint.bin");
    }
  }
  // Twelve bytes end before the height field, so the length has to be checked before the header is
  // read.
  EXPECT_THROW(CpMath::ReadPaintPlanes(std::vector<std::byte>(12)), DataError);
  std::vector<std::byte> one = PlaneFile(1, 512, 128, 65536);
  one[16] = std::byte{0x81};  // -127
  one[17] = std::byte{127};
  std::vector<float> planes = CpMath::ReadPaintPlanes(one);
  ASSERT_EQ(planes.size(), 65536u);
  // The stored extremes -127 and 127 map exactly to -0.6 and 0.6.
  EXPECT_EQ(planes[0], -0.6f);
  EXPECT_EQ(planes[1], 0.6f);
}

// Reads a stored sample directly, without mirroring or interpolation, as the reference for the
// sampling tests. The coordinates must lie inside the plane.
float PlaneAt(int plane, int x, int y) { return CpMath::PaintPlanes()[static_cast<size_t>(plane) * 65536 + y * 512 + x]; }

// Outside the plane the samples run backwards with the border sample repeated: x = 512 reads 511,
// 1023 reads 0, and the pattern starts again at 1024, or at 256 in y. At 511.5 both neighbours are
// therefore sample 511, and the blend gives it back.
TEST(CpMathPaint, SamplePlaneMirrors) {
  EXPECT_EQ(CpMath::SamplePlane(3, 10, 20), PlaneAt(3, 10, 20));
  EXPECT_FLOAT_EQ(CpMath::SamplePlane(3, 511.5f, 7), PlaneAt(3, 511, 7));
  EXPECT_FLOAT_EQ(CpMath::SamplePlane(3, 1023.5f, 7), PlaneAt(3, 0, 7));
  EXPECT_FLOAT_EQ(CpMath::SamplePlane(3, 40, 127.5f), PlaneAt(3, 40, 127));
  EXPECT_EQ(CpMath::SamplePlane(2, 512, 128), PlaneAt(2, 511, 127));
  EXPECT_EQ(CpMath::SamplePlane(2, 1024 + 5, 256 + 9), PlaneAt(2, 5, 9));
  EXPECT_FLOAT_EQ(CpMath::SamplePlane(1, 4.5f, 0), 0.5f * (PlaneAt(1, 4, 0) + PlaneAt(1, 5, 0)));
}

// The position (-33.25, 17.5) must give what some plane holds at (33.25, 17.5), so the sign of x
// is dropped. That plane must differ from the record's PlaneIndex for zero, positive and negative
// seeds alike. Several planes could hold the same value there, so at least one match is required.
TEST(CpMathPaint, PlaneTextureWithoutTilesSamplesAnotherPlane) {
  for (int seed : {0, 7919, -15838, 123456789}) {
    for (int p0 : {0, 5, 15}) {
      DepositParams record;
      record.Seed7919 = seed;
      record.PlaneIndex = p0;
      float value = CpMath::PlaneTexture(record, -33.25f, 17.5f);
      int matches = 0;
      for (int p = 0; p < 16; ++p) {
        if (CpMath::SamplePlane(p, 33.25f, 17.5f) == value) {
          ++matches;
          EXPECT_NE(p, p0) << seed;
        }
      }
      EXPECT_GE(matches, 1);
    }
  }
  // Tiled: the cross-fade keeps the texture continuous across a seam.
  DepositParams tiled;
  tiled.Seed7919 = 31;
  tiled.FixedX = true;
  // The seams tested lie at x = 384 and y = 64. The two points are 0.001 apart, so a tolerance of
  // 0.02 leaves room for the slope of the texture but not for a typical jump between unrelated
  // samples, whose deviation is about 0.17.
  float a = CpMath::PlaneTexture(tiled, 383.999f, 10), b = CpMath::PlaneTexture(tiled, 384.0f, 10);
  EXPECT_NEAR(a, b, 0.02f);
  tiled.FixedY = true;
  float c = CpMath::PlaneTexture(tiled, 200, 63.999f), d = CpMath::PlaneTexture(tiled, 200, 64.0f);
  EXPECT_NEAR(c, d, 0.02f);
}

TEST(CpMathPaint, NoiseFunctions) {
  for (float x : {0.0f, 1.25f, -3.5f, 100.75f}) {
    for (float y : {0.0f, 2.5f, -7.25f}) {
      float v = CpMath::ValueNoise(x, y, 9);
      EXPECT_GE(v, 0.0f);
      // The upper end is excluded because a lattice value is a 24-bit number divided by 2^24, at
      // most 16777215 / 16777216.
      EXPECT_LT(v, 1.0f);
      float f = CpMath::FractalNoise(x, y, 9);
      EXPECT_GE(f, 0.0f);
      EXPECT_LT(f, 1.0f);
      for (int n : {3, 8}) {
        float p = CpMath::PeriodicNoise(x, y, n, 4);
        // Repeats every n units in both directions (non-negative lattice
        // indices; the remainder of negative ones keeps their sign).
        if (x >= 0 && y >= 0) {
          EXPECT_EQ(p, CpMath::PeriodicNoise(x + n, y, n, 4));
          EXPECT_EQ(p, CpMath::PeriodicNoise(x, y + 2 * n, n, 4));
        }
      }
    }
  }
  // At lattice points the value is the hash of the point itself.
  uint32_t h = 2u * 374761393u + 3u * 668265263u + 5u * 2246822519u;
  // The hash is built here by hand for the point (2, 3) with seed 5. The unsigned products wrap
  // modulo 2^32, and the mask keeps 24 bits, which a float holds exactly.
  h ^= h >> 13;
  h *= 1274126177u;
  EXPECT_EQ(CpMath::ValueNoise(2, 3, 5), static_cast<float>((h ^ (h >> 16)) & 0xFFFFFF) / 16777216.0f);
  EXPECT_NE(CpMath::ValueNoise(2, 3, 5), CpMath::ValueNoise(2, 3, 6));
  // With a period of 100 the corners around (2, 3) are not wrapped, so the periodic noise equals
  // the plain one.
  EXPECT_EQ(CpMath::PeriodicNoise(2, 3, 100, 5), CpMath::ValueNoise(2, 3, 5));
  // Lattice indices are reduced by a remainder, which a period of 0 would leave undefined, so it
  // is refused.
  EXPECT_THROW(CpMath::PeriodicNoise(1, 1, 0, 5), ArgumentError);
}

// The lattice noise written out with the library's floor.
float FloorValueNoise(float x, float y, int seed) {
  auto lattice = [seed](int i, int j) {
    // The indices become unsigned before multiplying, so negative ones wrap in a defined way
    // instead of overflowing a signed int.
    return CpMath::Hash24(static_cast<uint32_t>(i) * 374761393u + static_cast<uint32_t>(j) * 668265263u +
                          static_cast<uint32_t>(seed) * 2246822519u);
  };
  const float fx = std::floor(x), fy = std::floor(y);
  const int xi = ToInt32(fx), yi = ToInt32(fy);
  const float u = x - fx, v = y - fy;
  // The smoothstep weight is 0 at one lattice point and 1 at the next, with a flat slope at both:
  // u = 0.25 gives 0.0625 * 2.5 = 0.15625.
  const float sx = u * u * (3 - 2 * u), sy = v * v * (3 - 2 * v);
  const float v00 = lattice(xi, yi), v10 = lattice(xi + 1, yi);
  const float v01 = lattice(xi, yi + 1), v11 = lattice(xi + 1, yi + 1);
  // Blends along x first and then along y. Another order or form of the blend could round
  // differently, and the tests compare bits.
  const float top = v00 + (v10 - v00) * sx;
  const float bottom = v01 + (v11 - v01) * sx;
  return top + (bottom - top) * sy;
}

// Comparing bit patterns tells -0 from 0 and lets a NaN equal itself, neither of which a float
// comparison does.
uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The values sit where a floor made by truncation can go wrong. -1e-45 truncates to 0 but has
// floor -1, floats from 2^23 on have no fraction, and the largest ones reach or pass the ends of
// int32.
TEST(CpMathPaint, ValueNoiseKeepsTheBitsOfTheLibraryFloor) {
  std::vector<float> values = {0.0f,
                               -0.0f,
                               1e-45f,
                               -1e-45f,
                               -0.5f,
                               -1.0f,
                               std::nextafter(-1.0f, 0.0f),
                               std::nextafter(-1.0f, -2.0f),
                               8388607.5f,
                               -8388607.5f,
                               16777217.0f,
                               -16777216.0f,
                               2147483520.0f,
                               -2147483520.0f,
                               -2147483648.0f,
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  for (int k = -600; k <= 600; ++k) values.push_back(static_cast<float>(k) * 0.37f - 0.001f);
  for (const float x : values) {
    // Each value is tried as x and again as y, since both coordinates need their own floor.
    for (const float y : {0.0f, -0.0f, -2.75f, 3.5f, -1e-45f, 12345.678f}) {
      EXPECT_EQ(Bits(CpMath::ValueNoise(x, y, 17)), Bits(FloorValueNoise(x, y, 17))) << x << " " << y;
      EXPECT_EQ(Bits(CpMath::ValueNoise(y, x, 17)), Bits(FloorValueNoise(y, x, 17))) << y << " " << x;
    }
  }
}

TEST(CpMathPaint, ValueNoiseRowKeepsTheBitsOfValueNoise) {
  std::vector<float> x;
  for (int k = -300; k <= 300; ++k) x.push_back(static_cast<float>(k) * 0.173f + 0.01f);
  // A block of eight with a value the truncation cannot take, and a tail.
  for (const float v : {-0.0f, 0.0f, -1.0f, 2147483520.0f, -2147483520.0f, 16777217.0f, -0.5f, 1e-45f,
                        std::numeric_limits<float>::quiet_NaN(), -2147483648.0f, -3e9f, 7.5f, -7.5f}) {
    x.push_back(v);
  }
  // The last argument of ValueNoiseRow asks for the eight-wide path, which may run only where the
  // processor has AVX2. Elsewhere the same checks run with it off.
  const bool eight = __builtin_cpu_supports("avx2") != 0;
  for (const float y : {0.0f, 0.7f, 4.2f, 66.5f}) {
    // The full row has 614 values, 76 blocks of eight and a tail of 6. The other counts are one
    // block with a tail of 5, one block exactly, a tail alone, and nothing.
    for (const int count : {static_cast<int>(x.size()), 13, 8, 7, 0}) {
      std::vector<float> out(x.size(), -1.0f);
      CpMath::ValueNoiseRow(x.data(), count, y, 31, out.data(), eight);
      for (int u = 0; u < count; ++u) {
        EXPECT_EQ(Bits(out[static_cast<size_t>(u)]), Bits(CpMath::ValueNoise(x[static_cast<size_t>(u)], y, 31)))
            << x[static_cast<size_t>(u)] << " " << y;
      }
      // Entries past the count must keep their -1, a value the noise does not produce, so a block
      // store running over the end would show.
      for (size_t u = static_cast<size_t>(count); u < out.size(); ++u) EXPECT_EQ(out[u], -1.0f);
    }
  }
}

}  // namespace
}  // namespace gr
