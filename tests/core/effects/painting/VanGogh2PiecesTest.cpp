/*
 * Checks picture pieces at three levels: the measures a Piece derives from its pixels, the alpha
 * curve with the sets prepared from it, and the embedded archive, read whole and damaged. Shapes
 * drawn by formula go through the local Shape and the shared test helper into the Piece
 * constructor, so the measure tests need no asset. The pack tests read MCVanGogh2.zip and rely on
 * a fixed order in the set: 75 bands, then 150 strokes, then 75 swirls.
 */
#include "core/effects/painting/VanGogh2Pieces.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Assets.h"
#include "core/Errors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "VanGogh2TestPieces.h"

namespace gr {
namespace {

using VanGogh2::Piece;

constexpr double kPi = 3.141592653589793;

// A plain (neither band nor swirl) piece of one colour with alpha(x, y).
template <typename Alpha>
Piece Shape(int32_t w, int32_t h, uint32_t colour, Alpha alpha) {
  return test::Shape(w, h, colour, false, false, alpha);
}

TEST(VanGogh2Pieces, MeasuresOfBars) {
  // A 40 x 8 bar: the main axis along x, elongation sqrt((40^2 - 1) / (8^2 - 1)), no bend.
  const Piece across = Shape(48, 16, 0x112233, [](int32_t x, int32_t y) -> uint32_t {
    // Covers x 4 to 43 and y 4 to 11. The variance of n evenly spaced pixels is (n^2 - 1) / 12,
    // and the twelfths cancel in the ratio, which leaves sqrt(1599 / 63), about 5.04.
    return x >= 4 && x < 44 && y >= 4 && y < 12 ? 255 : 0;
  });
  EXPECT_NEAR(across.Orientation, 0.0, 1e-6);
  EXPECT_NEAR(across.Elongation, std::sqrt(1599.0 / 63.0), 1e-4);
  EXPECT_NEAR(across.Bend, 0.0, 1e-6);
  EXPECT_EQ(across.MeanR, 0x11);
  EXPECT_EQ(across.MeanG, 0x22);
  EXPECT_EQ(across.MeanB, 0x33);
  // Row 5, column 10 lies inside the bar. At alpha 255 straight and premultiplied colour are the
  // same, so the value holds for either form.
  EXPECT_EQ(across.Image.Pixels[static_cast<size_t>(5) * 48 + 10], 0xFF112233u);

  const Piece down = Shape(16, 48, 0x112233, [](int32_t x, int32_t y) -> uint32_t {
    return y >= 4 && y < 44 && x >= 4 && x < 12 ? 255 : 0;
  });
  // An axis has no direction: pi/2 and -pi/2 describe the same upright line, so either sign
  // passes.
  EXPECT_NEAR(std::fabs(down.Orientation), kPi / 2, 1e-6);
  EXPECT_NEAR(down.Elongation, across.Elongation, 1e-4);

  // A bar bent along a parabola has a bend, and its mirror image the opposite one.
  auto arc = [](bool mirrored) {
    return Shape(64, 40, 0x808080, [mirrored](int32_t x, int32_t y) -> uint32_t {
      const double yy = mirrored ? 39 - y : y;
      // The spine is at about 8 in the middle and reaches about 25.4 at x = 2, so the arc with its
      // half thickness of 3 stays inside the 40 rows in both orientations.
      const double spine = 8 + 0.02 * (x - 31.5) * (x - 31.5);
      return x >= 2 && x < 62 && std::fabs(yy - spine) < 3 ? 255 : 0;
    });
  };
  const Piece bent = arc(false), mirrored = arc(true);
  EXPECT_GT(std::fabs(bent.Bend), 0.005f);
  EXPECT_NEAR(bent.Bend, -mirrored.Bend, 1e-4);
  EXPECT_GE(bent.Elongation, 1.4f);
}

TEST(VanGogh2Pieces, AnEmptyPieceAndTheMeanColour) {
  const Piece empty = Shape(5, 4, 0xFFFFFF, [](int32_t, int32_t) -> uint32_t { return 0; });
  EXPECT_EQ(empty.Elongation, 1.0f);
  EXPECT_EQ(empty.Bend, 0.0f);
  // Without any counted pixel the moments are zero. The expected angle goes through the same Atan2
  // and the same narrowing, so exact equality can be asked for.
  EXPECT_EQ(empty.Orientation, F(StableMath::Atan2(0.0, 0.0) * 0.5));
  EXPECT_EQ(empty.MeanR, 0);
  EXPECT_EQ(empty.MeanG, 0);
  EXPECT_EQ(empty.MeanB, 0);

  // Alphas of 16 and less do not count; the mean rounds ties to even.
  std::vector<uint32_t> pixels = {0xFF00000Au, 0xFF00000Bu, 0x10FFFFFFu, 0xFF0C0000u};
  const Piece mixed(pixels, 2, 2, false, false);
  // The third pixel has alpha 16 and drops out, while the fourth counts with blue 0: 21 / 3 = 7.
  // Counting the third as well would give 276 / 4 = 69.
  EXPECT_EQ(mixed.MeanB, RoundToInt32((10 + 11 + 0) / 3.0));
  pixels = {0xFF00000Au, 0xFF00000Bu};
  EXPECT_EQ(Piece(pixels, 2, 1, false, false).MeanB, 10);  // 10.5
  pixels = {0xFF00000Bu, 0xFF00000Cu};
  EXPECT_EQ(Piece(pixels, 2, 1, false, false).MeanB, 12);  // 11.5
  // Two pixels cannot fill 3 x 1; the constructor refuses a count that does not match the size.
  EXPECT_THROW(Piece(pixels, 3, 1, false, false), ArgumentError);
}

TEST(VanGogh2Pieces, TheOpacityCurve) {
  const std::vector<uint32_t> table = VanGogh2::OpacityTable(1.0f);
  for (int i = 0; i < 256; ++i) {
    // Each entry is the new alpha already shifted into the top byte, ready to be joined to a
    // colour. For i = 1: 1 - (254 / 255)^20 is about 0.0756, times 255 is 19.3, stored as 19.
    const double expected = (1.0 - StableMath::Pow(1.0 - i / 255.0, 20.0)) * 255.0;
    ASSERT_EQ(table[static_cast<size_t>(i)], static_cast<uint32_t>(RoundToInt32(expected)) << 24) << i;
  }
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[255], 0xFF000000u);
  EXPECT_EQ(table[1] >> 24, 19u);
  const std::vector<uint32_t> none = VanGogh2::OpacityTable(0.0f);
  // Strength 0 maps each alpha to itself.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(none[static_cast<size_t>(i)] >> 24, static_cast<uint32_t>(i));
}

TEST(VanGogh2Pieces, TheEmbeddedPack) {
  const auto bytes = Assets::Find("MCVanGogh2.zip");
  ASSERT_TRUE(bytes);
  EXPECT_LT(bytes->size(), 12u << 20);

  // The archive's names: "pack.ini" and the 300 pictures.
  std::vector<std::string> names;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer's ownership with bytes, which therefore has to outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr);
  // The returned names belong to the archive, so they are copied into strings before zip_discard
  // releases it.
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) names.push_back(zip_get_name(zip, i, 0));
  zip_discard(zip);
  zip_error_fini(&error);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"pack.ini"};
  char name[32];
  // The file numbers start with the swirls (0 to 74), followed by bands and strokes, whereas the
  // loaded set starts with the bands. Sorting both lists keeps the archive's own order out of the
  // comparison.
  for (int i = 75; i < 150; ++i) std::snprintf(name, sizeof name, "band%04d.webp", i), expected.push_back(name);
  for (int i = 150; i < 300; ++i) std::snprintf(name, sizeof name, "stroke%04d.webp", i), expected.push_back(name);
  for (int i = 0; i < 75; ++i) std::snprintf(name, sizeof name, "swirl%04d.webp", i), expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  const auto set = VanGogh2::Pieces();
  ASSERT_EQ(set->size(), 300u);
  EXPECT_EQ(VanGogh2::Pieces(), set);  // read once
  int elongatedStrokes = 0;
  bool straightColour = false;
  for (size_t i = 0; i < 300; ++i) {
    const Piece& p = (*set)[i];
    const bool band = i < 75, swirl = i >= 225;
    ASSERT_EQ(p.Band, band) << i;
    ASSERT_EQ(p.Swirl, swirl) << i;
    if (band) {
      EXPECT_TRUE(p.Width >= 79 && p.Width <= 1304 && p.Height >= 69 && p.Height <= 837) << i;
      EXPECT_GE(p.Elongation, 1.4f) << i;
    } else if (swirl) {
      EXPECT_TRUE(p.Width >= 83 && p.Width <= 482 && p.Height >= 87 && p.Height <= 478) << i;
      EXPECT_NE(p.Bend, 0.0f) << i;
    } else {
      EXPECT_TRUE(p.Width >= 8 && p.Width <= 133 && p.Height >= 8 && p.Height <= 145) << i;
      // Strokes may be rounder than 1.4, unlike bands, so they are counted here and the total is
      // judged after the loop.
      elongatedStrokes += p.Elongation >= 1.4f;
    }
    // Soft rims: some alpha between 0 and 255 in every piece.
    EXPECT_TRUE(std::any_of(p.Alpha.begin(), p.Alpha.end(), [](uint8_t a) { return a > 0 && a < 255; })) << i;
    for (uint32_t px : p.Pixels) {
      const uint32_t a = px >> 24;
      // A colour channel above its alpha cannot be premultiplied.
      if (a > 0 && a < 128 && (((px >> 16) & 255u) > a || ((px >> 8) & 255u) > a || (px & 255u) > a)) {
        straightColour = true;
      }
    }
  }
  EXPECT_GE(elongatedStrokes, 110);  // most of the 150
  EXPECT_TRUE(straightColour);
}

TEST(VanGogh2Pieces, PreparedSetsAndTheirCache) {
  const auto shared = VanGogh2::Pieces();
  // Strength 0 hands back the shared set itself; the comparison is of pointers, not of contents.
  EXPECT_EQ(VanGogh2::Prepare(0.0f), shared);
  const auto raised = VanGogh2::Prepare(1.0f);
  ASSERT_NE(raised, shared);
  EXPECT_EQ(VanGogh2::Prepare(1.0f), raised);  // cached
  const std::vector<uint32_t> table = VanGogh2::OpacityTable(1.0f);
  // One piece of each kind: a band, a stroke and a swirl.
  for (size_t i : {0u, 100u, 299u}) {
    const Piece& before = (*shared)[i];
    const Piece& after = (*raised)[i];
    ASSERT_EQ(after.Width, before.Width);
    ASSERT_EQ(after.Band, before.Band);
    for (size_t k = 0; k < before.Pixels.size(); ++k) {
      // The colour bytes stay as they were because the colours are straight; premultiplied ones
      // would have to be rescaled with the new alpha.
      ASSERT_EQ(after.Pixels[k], (before.Pixels[k] & 0x00FFFFFFu) | table[before.Pixels[k] >> 24]);
    }
  }
  const auto half = VanGogh2::Prepare(0.5f);
  EXPECT_NE(half, raised);
  EXPECT_EQ(VanGogh2::Prepare(0.5f), half);
}

TEST(VanGogh2Pieces, ADamagedPackFailsToRead) {
  const auto bytes = Assets::Find("MCVanGogh2.zip");
  ASSERT_TRUE(bytes);
  // A zip keeps its central directory at the end, so the front half has lost it and cannot be
  // opened.
  const std::vector<std::byte> half(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(bytes->size() / 2));
  try {
    Piece::LoadArchive(half);
    FAIL() << "a cut archive was read";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "MCVanGogh2.zip");
  }
  const std::vector<uint8_t> junk(64, 7);
  int32_t w = 0, h = 0;
  // Sixty-four bytes of 7 do not begin with the RIFF mark of a WebP picture.
  EXPECT_THROW(Piece::ReadPixels(junk, w, h), IoError);
}

}  // namespace
}  // namespace gr
