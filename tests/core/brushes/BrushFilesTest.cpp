/*
 * Checks how brush tips are read from sampled-brush files, brush archives, pictures and zip
 * archives. The fixtures build small valid files in memory, and many tests then patch or cut their
 * bytes to see that damage costs only the tips it touches. Tests of Scan write the files to a
 * temporary directory first, since it takes paths. Where a declared size could drive memory use,
 * the largest allocation is reset just before the call and checked just after it, and nothing else
 * may run between the two.
 */
#include "core/brushes/BrushFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "Allocations.h"
#include "BrushFixtures.h"
#include "core/Errors.h"
#include "core/effects/Parallelism.h"
#include "support/TempDir.h"

namespace gr {
namespace {

using test::Bytes;

// The grey coverage of a tip, row-major.
std::vector<uint8_t> CoverageOf(const PixelBuffer& tip) {
  std::vector<uint8_t> cov;
  for (uint32_t p : tip.Pixels) {
    // Multiplying a byte by 0x01010101 copies it into all four channels: 0x80 gives 0x80808080,
    // which is premultiplied white at that alpha. EXPECT is used because ASSERT needs a function
    // that returns void.
    EXPECT_EQ(p, (p >> 24) * 0x01010101u);
    cov.push_back(static_cast<uint8_t>(p >> 24));
  }
  return cov;
}

std::vector<PixelBuffer> ReadAbrTips(const Bytes& file) {
  std::vector<PixelBuffer> tips;
  // The callback gets an empty optional for a brush that could not be read. Dropping those here
  // means the returned size counts usable tips only; tests that care about the failed ones call
  // ReadAbr themselves.
  BrushFiles::ReadAbr(file, [&](std::optional<PixelBuffer> t) { if (t) tips.push_back(std::move(*t)); },
                      [] { return false; });
  return tips;
}

std::vector<PixelBuffer> ReadAfTips(const Bytes& file) {
  std::vector<PixelBuffer> tips;
  // The reader returns one optional per brush it counted, so an empty result here may still stand
  // for brushes that failed.
  for (auto& t : BrushFiles::ReadAfBrushes(file))
    if (t) tips.push_back(std::move(*t));
  return tips;
}

Bytes Ramp8(int32_t w, int32_t h, int depth = 8, bool packBits = false) {
  return test::SampledBrush(w, h, depth, packBits, [&](int32_t x, int32_t y) {
    // Values run from 1 to 250, so no sample is blank. At (4, 3) the sum is 28 + 9 = 37 and the
    // value 38.
    uint32_t v = static_cast<uint32_t>(1 + (x * 7 + y * 3) % 250);
    // The reader's coverage is the sample divided by 128: 38 becomes 38 x 128 + 127 = 4991, which
    // gives 38 again. The low bits are filled to show that they are dropped rather than rounded
    // up.
    return depth == 16 ? v << 7 | 0x7F : v;  // the same coverage in 16 bits
  });
}

test::AfBrush Stroke(int32_t w, int32_t h, bool wide) {
  // The ink leaves two blank columns on each side and one blank row above and below, so a crop to
  // the ink gives (w - 4) x (h - 2). The blank border also keeps the record from being taken for a
  // light ground. Ink values lie between 40 and 239, never 0.
  test::AfBrush b{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h), wide};
  for (int32_t y = 1; y < h - 1; ++y)
    for (int32_t x = 2; x < w - 2; ++x) b.Coverage[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(40 + (x + y) % 200);
  return b;
}

TEST(BrushFiles, SampledBrushFilesGiveGreyTips) {
  struct Case {
    const char* name;
    Bytes file;
    size_t tips;
    // The size of the first tip only. A longer side above 256 is brought down to 256 and the other
    // follows in proportion: 300 x 40 gives 40 x 256 / 300 = 34.1, so 34.
    int32_t w, h;
  } cases[] = {
      {"three 300 x 40 v2 brushes", test::AbrV12(2, {Ramp8(300, 40), Ramp8(300, 40, 8, true), Ramp8(300, 40, 16, true)}), 3, 256, 34},
      {"v1 raw", test::AbrV12(1, {Ramp8(20, 10)}), 1, 20, 10},
      {"v6 sub-version 1 skips 47", test::AbrV6(1, {Ramp8(9, 5), Ramp8(7, 3, 16)}), 2, 9, 5},
      {"v6 sub-version 2 skips 301", test::AbrV6(2, {Ramp8(9, 5, 8, true), Ramp8(6, 6)}), 2, 9, 5},
  };
  for (auto& c : cases) {
    std::vector<PixelBuffer> tips = ReadAbrTips(c.file);
    ASSERT_EQ(tips.size(), c.tips) << c.name;
    EXPECT_EQ(tips[0].Width, c.w) << c.name;
    EXPECT_EQ(tips[0].Height, c.h) << c.name;
    // Called for the grey check inside it; the returned coverage is not needed.
    for (auto& t : tips) CoverageOf(t);
  }
  // Raw, PackBits and 16-bit samples of the same ramp give the same tip.
  std::vector<PixelBuffer> same = ReadAbrTips(cases[0].file);
  EXPECT_EQ(same[0], same[1]);
  EXPECT_EQ(same[0], same[2]);
  // Small brushes keep their samples.
  EXPECT_EQ(CoverageOf(ReadAbrTips(cases[1].file)[0])[3 * 20 + 4], 1 + (4 * 7 + 3 * 3) % 250);
}

// Both files stay well formed apart from one version byte, so only the version check can leave
// them without tips. Numbers are big-endian: byte 1 is the low byte of the version and byte 3 that
// of the sub-version.
TEST(BrushFiles, UnknownVersionsGiveNoTips) {
  Bytes v6s3 = test::AbrV6(2, {Ramp8(9, 5)});
  v6s3[3] = 3;
  Bytes v3 = test::AbrV12(1, {Ramp8(4, 4)});
  v3[1] = 3;
  EXPECT_TRUE(ReadAbrTips(v6s3).empty());
  EXPECT_TRUE(ReadAbrTips(v3).empty());
}

TEST(BrushFiles, SixteenBitSamplesKeepTheirHighBits) {
  // One step of coverage is 128 sample units: 0x0080 gives 1, 0x007F gives 0 and 0x7FFF gives
  // 32767 / 128 = 255. 0xFFFF must end at 255 as well.
  const uint32_t samples[] = {0xFFFF, 0x0080, 0x007F, 0x7FFF};
  Bytes file = test::AbrV12(1, {test::SampledBrush(4, 1, 16, false, [&](int32_t x, int32_t) { return samples[x]; })});
  EXPECT_EQ(CoverageOf(ReadAbrTips(file).at(0)), (std::vector<uint8_t>{255, 1, 0, 255}));
}

TEST(BrushFiles, BadBrushesAreSkippedOneByOne) {
  Bytes depth = Ramp8(4, 4);
  // The bounds take bytes 0 to 15 and the depth bytes 16 and 17, so this changes the low byte of
  // the depth from 8 to 12.
  depth[17] = 12;  // depth 12
  // A height of 0 leaves a valid header with no samples behind it.
  Bytes flat = test::SampledBrush(4, 0, 8, false, [](int32_t, int32_t) { return 0u; });
  std::vector<std::optional<PixelBuffer>> got;
  BrushFiles::ReadAbr(test::AbrV12(1, {depth, flat, Ramp8(3, 2)}), [&](auto t) { got.push_back(std::move(t)); },
                      [] { return false; });
  // A bad brush still reports an empty optional in its place, so the results keep the order of the
  // file, and the good brush after two bad ones is reached.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0]);
  EXPECT_FALSE(got[1]);
  EXPECT_TRUE(got[2]);
}

// A control byte of 0 to 127 copies the next n + 1 bytes, and one of 129 to 255 repeats the next
// byte 257 - n times: 0xFE repeats 3 times and 0xF9 8 times. Runs that would pass the end of the
// row or of the buffer are cut without an error.
TEST(BrushFiles, UnpackBitsRuns) {
  struct Case {
    Bytes row;
    Bytes expected;
  } cases[] = {
      {{0xFE, 0x07}, {7, 7, 7, 0, 0}},
      {{0x02, 0x01, 0x02, 0x03}, {1, 2, 3, 0, 0}},
      {{0x80}, {0, 0, 0, 0, 0}},
      {{0x80, 0x00, 0x09}, {9, 0, 0, 0, 0}},          // -128 is skipped
      {{0x04, 0x01, 0x02}, {1, 2, 0, 0, 0}},          // a literal cut by the row's end
      {{0x00, 0x05, 0xFF}, {5, 0, 0, 0, 0}},          // a repeat at the last byte
      {{0xF9, 0x04}, {4, 4, 4, 4, 4}},                // 8 repeats, 3 dropped
  };
  for (auto& c : cases) {
    // The buffer starts zeroed, so the zeros expected at the end are bytes that no run reached.
    Bytes buffer(5);
    BrushFiles::UnpackBits(buffer, {c.row});
    EXPECT_EQ(buffer, c.expected);
  }
  // Rows follow each other without padding.
  Bytes buffer(4);
  // The first row gives one literal 1 and the second three repeats of 2, which together fill the
  // four bytes exactly.
  Bytes a = {0x00, 0x01}, b = {0xFE, 0x02};
  BrushFiles::UnpackBits(buffer, {a, b});
  EXPECT_EQ(buffer, (Bytes{1, 2, 2, 2}));
}

TEST(BrushFiles, FitTo256AveragesBoxes) {
  BrushFiles::Coverage cov{std::vector<uint8_t>(512 * 2), 512, 2};
  // The upper row alternates 0 and 101 and the lower row is all 255, so each 2 x 2 box holds the
  // same four values. Their sum 611 divided by 4 is 152 in whole numbers, the remainder being
  // dropped.
  for (int32_t x = 0; x < 512; ++x) cov.Values[x] = static_cast<uint8_t>(x % 2 ? 101 : 0), cov.Values[512 + x] = 255;
  BrushFiles::Coverage out = BrushFiles::FitTo256(cov);
  EXPECT_EQ(out.Width, 256);
  EXPECT_EQ(out.Height, 1);
  EXPECT_EQ(out.Values[0], (0 + 101 + 255 + 255) / 4);
  // No side exceeds 256, so the values must come back untouched.
  BrushFiles::Coverage small{std::vector<uint8_t>{1, 2, 3}, 3, 1};
  EXPECT_EQ(BrushFiles::FitTo256(small).Values, small.Values);
}

TEST(BrushFiles, ArchivesDecodeTheirTiles) {
  test::AfBrush wide = Stroke(300, 20, true);
  // Column 290 lies in tile 290 / 128 = 2, counted from 0.
  wide.Coverage[5 * 300 + 290] = 200;  // in the third 128-sample tile
  test::AfBrush miscounted = Stroke(300, 20, true);
  // A width of 300 needs three 128-sample tiles, so a declared count of 2 contradicts the size and
  // the brush must give no tip.
  miscounted.TileCount = 2;
  test::AfBrush tall = Stroke(20, 300, false);
  struct Case {
    const char* name;
    test::AfBrush brush;
    bool zstd;
    // The size after the crop to the ink and then the fit to 256. The 300 x 20 stroke has 296 x 18
    // of ink, and 18 x 256 / 296 = 15.6 rounds to 16; the 20 x 512 one has 16 x 510, which gives 8
    // x 256.
    int32_t w, h;  // 0 x 0: no tip
  } cases[] = {
      {"8-bit zlib", Stroke(30, 12, false), false, 26, 10},
      {"8-bit zstd", Stroke(30, 12, false), true, 26, 10},
      {"16-bit format 7, width 300: tileW 128, tilesX 3", wide, true, 256, 16},
      {"tile count 2 for 3 tiles", miscounted, false, 0, 0},
      {"two tile rows", tall, false, 14, 256},
      // Sides that are whole multiples of a tile take no extra tile.
      {"height 256: one tile row", Stroke(20, 256, false), false, 16, 254},
      {"height 512: two tile rows", Stroke(20, 512, false), true, 8, 256},
      {"8-bit width 256: one tile column", Stroke(256, 20, false), false, 252, 18},
      {"16-bit width 256: two tile columns", Stroke(256, 20, true), false, 252, 18},
  };
  for (auto& c : cases) {
    std::vector<std::optional<PixelBuffer>> tips = BrushFiles::ReadAfBrushes(test::AfBrushes({c.brush}, c.zstd).File);
    ASSERT_EQ(tips.size(), 1u) << c.name;
    // The expected width decides whether a tip must exist, so the skip on the next line is reached
    // only by brushes that were meant to fail.
    ASSERT_EQ(tips[0].has_value(), c.w > 0) << c.name;
    if (!tips[0]) continue;
    EXPECT_EQ(tips[0]->Width, c.w) << c.name;
    EXPECT_EQ(tips[0]->Height, c.h) << c.name;
  }
  // The small brush keeps its coverage, cropped to its ink.
  PixelBuffer tip = *BrushFiles::ReadAfBrushes(test::AfBrushes({Stroke(30, 12, false)}, false, true).File).at(0);
  // The crop starts at the first ink, source position (2, 1), whose coverage is 40 + 3 = 43. This
  // archive is written with the #FT4 table, so that layout is covered here too.
  EXPECT_EQ(tip.Pixels[0] >> 24, 40u + (2 + 1) % 200);
  // zlib and zstd, 8 and 16 bits: the same tip.
  test::AfBrush wide8 = Stroke(30, 12, false), wide16 = Stroke(30, 12, true);
  EXPECT_EQ(*BrushFiles::ReadAfBrushes(test::AfBrushes({wide8}, true).File).at(0),
            *BrushFiles::ReadAfBrushes(test::AfBrushes({wide16}, false).File).at(0));
}

TEST(BrushFiles, LightGroundIsInverted) {
  // The border is 250 all round, so its sum is 250 x 2 x (40 + 30) = 35,000, well above the limit
  // of 256 x 70 = 17,920, and the record is inverted.
  test::AfBrush paper{40, 30, std::vector<uint8_t>(40 * 30, 250), false};
  for (int32_t y = 10; y < 20; ++y)
    for (int32_t x = 5; x < 25; ++x) paper.Coverage[static_cast<size_t>(y) * 40 + x] = 0;
  PixelBuffer tip = *BrushFiles::ReadAfBrushes(test::AfBrushes({paper}, false).File).at(0);
  // 255 - 250 = 5 stays everywhere, so the crop keeps the whole record.
  EXPECT_EQ(tip.Width, 40);
  // Row 15, column 10 lies inside the block of zeros, which turns into full coverage.
  EXPECT_EQ(tip.Pixels[15 * 40 + 10] >> 24, 255u);
  EXPECT_EQ(tip.Pixels[0] >> 24, 5u);
}

// For 20 x 12 the all-128 border sums to 128 x 2 x 32 = 8,192, equal to 256 x 32. A single 129
// makes 8,193 and inverts; a corner at 127 takes off 2, which a 130 beside it puts back.
TEST(BrushFiles, LightGroundNeedsABorderAboveHalfCoverage) {
  // The border sum (corners twice) against 256 x (w + h): an all-128 border
  // is exactly that and stays; one more unit on any side inverts the record.
  struct Change {
    int32_t X, Y;
    uint8_t Value;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    bool inverted;
  } cases[] = {
      {"exactly half", {}, false},
      {"one above on the top", {{7, 0, 129}}, true},
      {"one above on the right", {{19, 5, 129}}, true},
      {"one below at a corner", {{0, 0, 127}}, false},
      // A corner counts twice: 127 there and 130 beside it sum to the limit.
      {"corner twice", {{19, 11, 127}, {18, 11, 130}}, false},
      {"corner twice, one above", {{19, 11, 127}, {18, 11, 131}}, true},
  };
  for (const Case& c : cases) {
    test::AfBrush paper{20, 12, std::vector<uint8_t>(20 * 12, 128), false};
    // Only the inside is set to 40, so the border under test stays at 128 until the changes are
    // applied.
    for (int32_t y = 1; y < 11; ++y)
      for (int32_t x = 1; x < 19; ++x) paper.Coverage[static_cast<size_t>(y) * 20 + x] = 40;
    for (const Change& change : c.changes) paper.Coverage[static_cast<size_t>(change.Y) * 20 + change.X] = change.Value;
    const PixelBuffer tip = *BrushFiles::ReadAfBrushes(test::AfBrushes({paper}, false).File).at(0);
    ASSERT_EQ(tip.Width, 20) << c.name;
    // An inside pixel tells the two outcomes apart: 40 as stored, or 255 - 40 = 215 once inverted.
    // The border is above 0 in both, so the crop keeps all 20 columns and the index holds.
    EXPECT_EQ(tip.Pixels[5 * 20 + 5] >> 24, c.inverted ? 215u : 40u) << c.name;
  }
}

TEST(BrushFiles, EntriesUnpackOnlyToTheirDeclaredSize) {
  test::AfArchive archive = test::AfBrushes({Stroke(30, 12, false)}, false);
  std::map<std::string, BrushFiles::Entry> table = BrushFiles::ReadTable(archive.File);
  // One entry for the single inked tile and one for Brushes.dat.
  ASSERT_EQ(table.size(), 2u);
  BrushFiles::Entry tile = table.at("tile0");
  EXPECT_EQ(tile.Size, 65536);
  struct Case {
    // The data really unpacks to 65,536 bytes, so a declared size one below or one above is
    // refused even when the limit allows it. The true size is refused in turn when the limit is
    // 65,535.
    int64_t size, max;
    bool usable;
  } cases[] = {
      {65536, 65536, true},  {65535, 65536, false},      {65537, 1 << 20, false},
      {0, 65536, false},     {1LL << 31, 1LL << 40, false}, {65536, 65535, false},
  };
  for (auto c : cases) {
    // Works on a copy, so that each case changes the size of the intact entry.
    BrushFiles::Entry e = tile;
    e.Size = c.size;
    test::ResetLargestAllocation();
    EXPECT_EQ(BrushFiles::ReadEntry(archive.File, e, c.max).has_value(), c.usable) << c.size;
    // A size of 2^31 must be turned down before a buffer is made for it; the real 64 KiB tile
    // stays far below this bound.
    EXPECT_LE(test::LargestAllocation(), 1u << 20) << c.size;
  }
  EXPECT_EQ(tile.ToString(), "Entry { Offset = " + std::to_string(tile.Offset) + ", Size = 65536, Packed = " +
                                 std::to_string(tile.Packed) + " }");
}

TEST(BrushFiles, HostileLengthsEndTheFileQuietly) {
  Bytes negativeName = test::AbrV12(2, {Ramp8(4, 4)});
  negativeName[12] = 0xFF;  // name length -1 (bytes 12..15)
  Bytes negativeRecord = test::AbrV12(1, {Ramp8(4, 4)});
  // The record size is big-endian at bytes 6 to 9, so setting its top bit makes it negative as a
  // signed number.
  negativeRecord[6] = 0x80;  // record size below 0
  Bytes negativeSection = test::AbrV6(1, {Ramp8(4, 4)});
  // Bytes 12 to 15 hold the length of the first section, right after the 4-byte header and the
  // 8-byte section tag.
  negativeSection[12] = 0xFF;
  Bytes negativeBrush = test::AbrV6(1, {Ramp8(4, 4), Ramp8(4, 4)});
  negativeBrush[28] = 0xFF;  // the first brush's length
  Bytes hugeBounds = test::AbrV12(1, {Ramp8(4, 4)});
  hugeBounds[6 + 9 + 8] = 0x7F;  // bottom = 0x7F000004: over the sample limit
  Bytes hugePack = test::AbrV12(1, {test::SampledBrush(4, 4, 16, true, [](int32_t, int32_t) { return 1u; })});
  hugePack[6 + 9 + 12 + 1] = 0x20;  // right = 0x200004 columns of 16-bit samples for 4 rows
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {{"negative name length", negativeName},   {"negative record size", negativeRecord},
               {"negative section length", negativeSection}, {"negative brush length", negativeBrush},
               {"huge bounds", hugeBounds},                {"large PackBits brush", hugePack}};
  for (auto& c : cases) {
    test::ResetLargestAllocation();
    // A damaged file may end in a DataError or just yield fewer tips. Any other exception leaves
    // the test body and fails it.
    try {
      std::vector<PixelBuffer> tips = ReadAbrTips(c.file);
      EXPECT_LE(tips.size(), 1u) << c.name;
    } catch (const DataError&) {
    }
    EXPECT_LE(test::LargestAllocation(), 9u << 20) << c.name;  // the coverage, not the samples
  }
  // A 2-GB "Brushes.dat" and a negative entry offset give no tips and take no memory.
  test::AfArchive archive = test::AfBrushes({Stroke(30, 12, false)}, false);
  Bytes twoGb = archive.File;
  // The fixture adds Brushes.dat last, so the last size field is its own. The loop writes 2^31 in
  // little-endian order over all eight bytes.
  for (int i = 0; i < 8; ++i) twoGb[archive.SizeFields.back() + i] = static_cast<uint8_t>((1ULL << 31) >> (8 * i));
  Bytes negativeOffset = archive.File;
  // The 8-byte offset comes right before the size, so this byte is its highest and 0x80 makes the
  // offset negative.
  negativeOffset[archive.SizeFields.front() - 1] = 0x80;
  for (const Bytes* file : {&twoGb, &negativeOffset}) {
    test::ResetLargestAllocation();
    EXPECT_TRUE(ReadAfTips(*file).empty());
    EXPECT_LE(test::LargestAllocation(), 1u << 20);
  }
}

TEST(BrushFiles, EveryCutFixtureEndsQuietly) {
  // 140 columns need two 128-sample tiles, so some of the cuts fall between the tiles of one
  // brush.
  test::AfBrush wide = Stroke(140, 8, true);
  struct Case {
    const char* name;
    Bytes file;
    bool archive;
  } cases[] = {
      {"v1", test::AbrV12(1, {Ramp8(6, 4), Ramp8(5, 3, 16)}), false},
      {"v2 PackBits", test::AbrV12(2, {Ramp8(6, 4, 8, true), Ramp8(5, 3, 16, true)}), false},
      {"v6.1", test::AbrV6(1, {Ramp8(6, 4), Ramp8(5, 3, 16, true)}), false},
      {"v6.2", test::AbrV6(2, {Ramp8(6, 4, 8, true)}), false},
      {"archive zlib 8-bit", test::AfBrushes({Stroke(20, 6, false), Stroke(10, 9, false)}, false).File, true},
      {"archive zstd 16-bit", test::AfBrushes({wide}, true, true).File, true},
  };
  for (auto& c : cases) {
    // The uncut file sets the upper bound: a shorter one may lose tips but must not gain any.
    const size_t whole = c.archive ? ReadAfTips(c.file).size() : ReadAbrTips(c.file).size();
    EXPECT_GT(whole, 0u) << c.name;
    // Tries each length from 0 up to one byte short of the whole, so a cut falls inside every
    // field once.
    for (size_t n = 0; n < c.file.size(); ++n) {
      Bytes cut(c.file.begin(), c.file.begin() + static_cast<ptrdiff_t>(n));
      test::ResetLargestAllocation();
      size_t tips = 0;
      try {
        tips = c.archive ? ReadAfTips(cut).size() : ReadAbrTips(cut).size();
      } catch (const DataError&) {
      }
      // ASSERT ends the test at the first bad length, where EXPECT would repeat the message for
      // each later one.
      ASSERT_LE(tips, whole) << c.name << " cut at " << n;
      ASSERT_LE(test::LargestAllocation(), 1u << 20) << c.name << " cut at " << n;
    }
  }
}

TEST(BrushFiles, ScanReadsFilesAndArchivesByTheirRules) {
  test::TempDir dir;
  Bytes abr = test::AbrV12(1, {Ramp8(6, 4)});
  // Red at alpha 0x80, not premultiplied. Premultiplying takes red to 255 x 128 / 255 = 128, hence
  // the 0x80800000 expected below.
  std::vector<uint32_t> straight(3 * 2, 0x80FF0000u);
  Bytes png = test::Png(3, 2, straight);
  // Both metadata copies hold a valid picture, so a missed filter would show up as extra tips. A
  // zip with pictures yields those alone, which is why the valid set.abr adds nothing to the
  // count.
  test::WriteZip(dir / "mixed.zip", {{"brushes/set.abr", abr}, {"brushes/pic.png", png}, {"__MACOSX/brushes/._pic.png", png},
                                      {"__macosx/pic2.png", png}});
  // The upper-case extension must still match, and the two junk bytes under the "._" name must not
  // be read as a brush file.
  test::WriteZip(dir / "abr.zip", {{"a.ABR", abr}, {"._b.abr", Bytes{1, 2}}, {"c.txt", Bytes{1}}});
  test::WriteZip(dir / "empty.zip", {{"c.txt", Bytes{1}}});
  test::WriteFile(dir / "bad.zip", Bytes{1, 2, 3});
  test::WriteFile(dir / "one.abr", abr);
  test::WriteFile(dir / "pic.PNG", png);

  struct Case {
    const char* file;
    bool source;
    size_t tips;
    bool pictures;
  } cases[] = {{"mixed.zip", false, 1, true}, {"abr.zip", true, 1, false},  {"empty.zip", false, 0, false},
               {"bad.zip", false, 0, false},  {"one.abr", true, 1, false},  {"pic.PNG", false, 1, false},
               {"x.AfBrushes", true, 0, false}};
  for (auto& c : cases) {
    // x.AfBrushes is never written, so a true result shows that this kind is told by its name
    // alone, in any case.
    EXPECT_EQ(BrushFiles::IsBrushSource(dir / c.file), c.source) << c.file;
    EXPECT_EQ(BrushFiles::IsPictureArchive(dir / c.file), c.pictures) << c.file;
    EXPECT_EQ(BrushFiles::Scan({dir / c.file}).Tips.size(), c.tips) << c.file;
  }
  // The picture comes as it is, premultiplied.
  BrushFiles::ScanResult mixed = BrushFiles::Scan({dir / "mixed.zip"});
  EXPECT_EQ(mixed.Tips.at(0).Width, 3);
  EXPECT_EQ(mixed.Tips.at(0).Pixels[0], 0x80800000u);
  EXPECT_TRUE(mixed.Problems.empty());
  // What could not be read is reported by name, and the scan goes on.
  BrushFiles::ScanResult all = BrushFiles::Scan({dir / "bad.zip", dir / "x.afbrushes", dir / "one.abr"});
  EXPECT_EQ(all.Tips.size(), 1u);
  ASSERT_EQ(all.Problems.size(), 2u);
  // Problems name the file without its directory and keep the order of the given paths.
  EXPECT_EQ(all.Problems[0].Source, "bad.zip");
  EXPECT_EQ(all.Problems[1].Source, "x.afbrushes");
  // A cut archive keeps no table: said so.
  Bytes archive = test::AfBrushes({Stroke(20, 6, false)}, false).File;
  // The table is the last part of the file and ends with the name Brushes.dat, so losing three
  // bytes breaks the record of the very entry that lists the brushes.
  test::WriteFile(dir / "cut.afbrushes", Bytes(archive.begin(), archive.end() - 3));
  BrushFiles::ScanResult cut = BrushFiles::Scan({dir / "cut.afbrushes"});
  EXPECT_TRUE(cut.Tips.empty());
  ASSERT_EQ(cut.Problems.size(), 1u);
  EXPECT_EQ(cut.Problems[0].Reason, "the brush archive has no readable brush table");
}

TEST(BrushFiles, EntryNamesFollowTheirSystemsSeparator) {
  EXPECT_EQ(BrushFiles::EntryFileName("a\\b\\c.png", true), "c.png");
  // Without the flag a backslash is an ordinary character of the name, so only a forward slash
  // separates folders.
  EXPECT_EQ(BrushFiles::EntryFileName("a\\b\\c.png", false), "a\\b\\c.png");
  EXPECT_EQ(BrushFiles::EntryFileName("a/b/c.png", false), "c.png");
  EXPECT_TRUE(BrushFiles::IsMetadataEntry("__MacOsX/x.png", "x.png"));
  EXPECT_TRUE(BrushFiles::IsMetadataEntry("d/._x.png", "._x.png"));
  EXPECT_FALSE(BrushFiles::IsMetadataEntry("d/x._png", "x._png"));
  // A start below 0 counts as 0. The end is exclusive, so an end of 3 on the next line leaves no
  // room for a four-byte tag.
  EXPECT_EQ(BrushFiles::FindTag(Bytes{'a', 'b', 'c', 'd'}, "abcd", -5, 4), 0);
  EXPECT_EQ(BrushFiles::FindTag(Bytes{'a', 'b', 'c', 'd'}, "abcd", 0, 3), -1);
}

TEST(BrushFiles, CutPicturesAndOversizedEntriesAreReported) {
  test::TempDir dir;
  std::vector<uint32_t> straight(8 * 8, 0xFF336699u);
  Bytes png = test::Png(8, 8, straight);
  // Starts with an empty file and moves on in steps of 7 bytes, which keeps the number of disk
  // writes low.
  for (size_t n = 0; n < png.size(); n += 7) {
    test::WriteFile(dir / "cut.png", Bytes(png.begin(), png.begin() + static_cast<ptrdiff_t>(n)));
    BrushFiles::ScanResult r = BrushFiles::Scan({dir / "cut.png"});
    // Each file ends as exactly one of the two, so a picture is never dropped without a word.
    EXPECT_EQ(r.Tips.size() + r.Problems.size(), 1u) << n;
  }
  // A picture whose header claims 60,000 x 10,000 pixels is refused before decoding.
  Bytes huge = png;
  // A PNG has an 8-byte signature, then the length and type of its header chunk, so the width lies
  // at bytes 16 to 19 and the height at 20 to 23, both big-endian: 0xEA60 is 60,000 and 0x2710 is
  // 10,000.
  huge[16] = 0, huge[17] = 0, huge[18] = 0xEA, huge[19] = 0x60;  // width 60,000
  huge[20] = 0, huge[21] = 0, huge[22] = 0x27, huge[23] = 0x10;  // height 10,000
  // The checksum covers the 4 type bytes and the 13 data bytes and is stored big-endian at byte
  // 29. Left stale, it could get the file refused for a bad checksum instead of its size.
  const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), huge.data() + 12, 17));
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  test::WriteFile(dir / "huge.png", huge);
  test::ResetLargestAllocation();
  BrushFiles::ScanResult r = BrushFiles::Scan({dir / "huge.png"});
  EXPECT_TRUE(r.Tips.empty());
  ASSERT_EQ(r.Problems.size(), 1u);
  EXPECT_EQ(r.Problems[0].Reason, "the picture is too large");
  EXPECT_LE(test::LargestAllocation(), 1u << 20);

  // A zip entry that declares 300 MiB is skipped before it is read.
  Bytes abr = test::AbrV12(1, {Ramp8(6, 4)});
  test::WriteZip(dir / "big.zip", {{"big.abr", abr}, {"small.abr", abr}});
  std::ifstream in(dir / "big.zip", std::ios::binary);
  Bytes zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t i = 0; i + 4 <= zip.size(); ++i) {
    // The central directory lists the entries in the order they were added, so the first match is
    // big.abr. Its uncompressed size lies 24 bytes into the record, little-endian.
    if (std::memcmp(zip.data() + i, "PK\x01\x02", 4) == 0) {  // the first central record
      const uint32_t size = 300u << 20;
      for (int k = 0; k < 4; ++k) zip[i + 24 + k] = static_cast<uint8_t>(size >> (8 * k));
      break;
    }
  }
  test::WriteFile(dir / "big.zip", zip);
  test::ResetLargestAllocation();
  r = BrushFiles::Scan({dir / "big.zip"});
  // small.abr holds the same brush with its size left alone, so its tip shows that the scan goes
  // on past the refused entry.
  EXPECT_EQ(r.Tips.size(), 1u);
  ASSERT_EQ(r.Problems.size(), 1u);
  EXPECT_EQ(r.Problems[0].Source, "big.zip: big.abr");
  EXPECT_EQ(r.Problems[0].Reason, "larger than 256 MiB");
  EXPECT_LE(test::LargestAllocation(), 1u << 20);
}

TEST(BrushFiles, ScanStopsAtTheLimitOrTheCallback) {
  test::TempDir dir;
  // 160 brushes exceed the limit of 150 within a single file, so the scan has to stop in the
  // middle of it and leave more.abr unread.
  std::vector<Bytes> many(160, Ramp8(3, 3));
  test::WriteFile(dir / "many.abr", test::AbrV12(1, many));
  test::WriteFile(dir / "more.abr", test::AbrV12(1, {Ramp8(3, 3)}));
  EXPECT_EQ(BrushFiles::Scan({dir / "many.abr", dir / "more.abr"}).Tips.size(), 150u);
  int calls = 0;
  BrushFiles::ScanResult r = BrushFiles::Scan({dir / "many.abr", dir / "more.abr"}, [&](const PixelBuffer&) {
    // The third call returns false. The tip it was given is still kept, so the result holds three
    // tips and not two.
    return ++calls < 3;
  });
  EXPECT_EQ(r.Tips.size(), 3u);
  EXPECT_EQ(calls, 3);
}

TEST(BrushFiles, TipsAreTheSameWithOneAndEightWorkers) {
  test::TempDir dir;
  // Both brushes have a side above 256, so they go through the scaling as well as the reading.
  test::WriteFile(dir / "big.abr", test::AbrV12(2, {Ramp8(700, 300, 16, true), Ramp8(260, 900)}));
  std::vector<test::AfBrush> set;
  // Sizes grow from 100 x 40 to 400 x 190 and alternate between 8 and 16 bits, giving brushes of
  // one tile and of several.
  for (int i = 0; i < 6; ++i) set.push_back(Stroke(100 + 60 * i, 40 + 30 * i, i % 2 == 1));
  test::WriteFile(dir / "set.afbrushes", test::AfBrushes(set, true).File);
  std::vector<PixelBuffer> results[2];
  int cores[2] = {1, 8};
  for (int i = 0; i < 2; ++i) {
    // exchange sets the new count and returns the old one, which is put back after the scan so
    // that other tests keep their setting.
    int previous = Parallelism::Cores.exchange(cores[i]);
    results[i] = BrushFiles::Scan({dir / "big.abr", dir / "set.afbrushes"}).Tips;
    Parallelism::Cores.store(previous);
  }
  // Two tips from the first file and six from the second. Without this check two empty results
  // would also compare equal.
  ASSERT_EQ(results[0].size(), 8u);
  EXPECT_EQ(results[0], results[1]);
}

// A brush archive of `records` brushes of 8192 x 8192 samples whose 1,024
// tiles all name one 64 KiB entry: a few kilobytes that would unpack to 128
// MiB a brush. Without the entry (a name nothing answers to) the brushes
// are counted all the same but fail at once, which keeps the test quick.
Bytes SharedTileArchive(int records, const std::string& tile = "t") {
  test::Writer out;
  // The table offset is written as 0 at byte 16 and filled in once the entries are done, as their
  // packed sizes are not known before.
  out.U8(0x00).U8(0xFF).U8(0x4B).U8(0x41).Zeros(12).Le64(0).Zeros(8);
  struct Named {
    std::string Name;
    uint64_t Offset, Size, Packed;
  };
  std::vector<Named> entries;
  auto addEntry = [&](const std::string& name, const Bytes& data) {
    const Bytes packed = test::Deflate(data);
    // The offset is taken before the tag is appended, so it points at "#Fil" and not at the packed
    // data.
    entries.push_back({name, out.b.size(), data.size(), packed.size()});
    out.Tag("#Fil").Put(packed);
  };
  addEntry("t", Bytes(BrushFiles::TileBytes, 0));
  test::Writer dat;
  dat.Tag("head");
  for (int r = 0; r < records; ++r) {
    dat.Tag("mByD").Tag("tmrF").Le32(6).Tag("WpmB").Le32(8192).Tag("HpmB").Le32(8192).Tag("1xdI");
    // 8,192 / 256 is 32 tiles each way, so 1,024 names, all the same. The flags after the count
    // are all 1, one for each name.
    for (int t = 0; t < 1024; ++t) dat.Tag("ItaD").Le32(static_cast<uint32_t>(tile.size())).Tag(tile);
    dat.Tag("1atS").Le32(1024);
    for (int t = 0; t < 1024; ++t) dat.U8(1);
  }
  addEntry("Brushes.dat", dat.b);
  const size_t table = out.b.size();
  out.SetLe64(16, table);
  out.Tag("#FT2").Zeros(55);
  for (const Named& e : entries) {
    out.Zeros(5).Le64(e.Offset).Le64(e.Size).Le64(e.Packed).Zeros(9).Le16(static_cast<uint32_t>(e.Name.size())).Tag(e.Name);
  }
  return out.b;
}

TEST(BrushFiles, ArchivesAreReadOnlyUpToWhatTheyMayUnpack) {
  // No entry is called x, so each brush fails when its first tile is looked up, yet it still takes
  // part in the total.
  const Bytes two = SharedTileArchive(2, "x"), three = SharedTileArchive(3, "x");
  EXPECT_LT(SharedTileArchive(3).size(), 20000u);
  // Two such brushes are 256 MiB: read.
  std::string problem;
  // The size counts the empty optionals as well, so 2 means that both brushes were admitted, not
  // that they gave tips.
  EXPECT_EQ(BrushFiles::ReadAfBrushes(two, &problem).size(), 2u);
  EXPECT_EQ(problem, "");
  // The third would take the total past the cap: it is left out, and said so.
  EXPECT_EQ(BrushFiles::ReadAfBrushes(three, &problem).size(), 2u);
  EXPECT_EQ(problem, "the brushes would unpack to more than 256 MiB");
  test::TempDir dir;
  test::WriteFile(dir / "shared.afbrushes", three);
  const BrushFiles::ScanResult r = BrushFiles::Scan({dir / "shared.afbrushes"});
  ASSERT_EQ(r.Problems.size(), 1u);
  EXPECT_EQ(r.Problems[0].Reason, "the brushes would unpack to more than 256 MiB");
}

// Sides of 2^32 - 1 overflow even a 64-bit product: each side is checked first.
TEST(BrushFiles, HugeBoundsAreRefusedBeforeTheirProduct) {
  test::Writer brush;
  // Top and left are -2^31 and bottom and right 2^31 - 1 when read as signed numbers, so each side
  // is 4,294,967,295.
  brush.Be32(0x80000000u).Be32(0x80000000u).Be32(0x7FFFFFFFu).Be32(0x7FFFFFFFu).Be16(8).U8(0).Zeros(16);
  std::vector<std::optional<PixelBuffer>> got;
  BrushFiles::ReadAbr(test::AbrV12(1, {brush.b, Ramp8(3, 2)}), [&](auto t) { got.push_back(std::move(t)); },
                      [] { return false; });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0]);
  // The next brush is found through the record length, which is right, so impossible bounds cost
  // only their own brush.
  EXPECT_TRUE(got[1]);
}

}  // namespace
}  // namespace gr
