/*
 * Pins down the tile set text format, the presets and the rules that turn a tone or a hash into
 * tile values. The file tests follow one path both ways: FileText and Save write a byte order
 * mark, a header and nine fields split by bars, and Parse and Load read them back, clamping or
 * dropping what does not fit. Later tests cover equality, tone scaling and the seeded hash, and
 * the last one draws a cell whose turn follows from that hash. Many expected values are preset
 * values, so changing a preset breaks tests here.
 */
#include "core/effects/stylize/TileSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/image/PixelBuffer.h"
#include "support/TempDir.h"

namespace gr {
namespace {

const TileSet& PresetNamed(std::string_view name) {
  for (const TileSet& t : TileSet::Presets()) {
    if (t.Name == name) return t;
  }
  throw std::logic_error("no preset");
}

TileSet LineOf(const std::string& line) {
  const std::vector<TileSet> tiles = TileSet::Parse(line);
  // A wrong count is reported but does not stop the helper, so an empty result must fall back to a
  // default tile instead of reading tiles[0].
  EXPECT_EQ(tiles.size(), 1u) << line;
  return tiles.empty() ? TileSet{} : tiles[0];
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(TileSetFile, ArcsAndPetalsAreWrittenByteForByte) {
  const TileSet tiles[] = {PresetNamed("Arcs"), PresetNamed("Petals")};
  // A hex escape swallows every hex digit after it; "\xBF" ends here because G is not one.
  const std::string expected =
      "\xEF\xBB\xBFGrisaillerie Truchet tile set 1\r\n"
      "Arcs|2|1|0.1800|0.4600|0.0000|1.0000|1|0.0000\r\n"
      "Petals|5|1|0.0300|0.4600|0.8500|1.0000|1|0.0000\r\n";
  EXPECT_EQ(TileSet::FileText(tiles), expected);
  test::TempDir dir;
  TileSet::Save(dir / "a.grt", tiles);
  std::ifstream in(dir / "a.grt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
}

TEST(TileSetFile, SaveThenLoadGivesEqualTiles) {
  std::vector<TileSet> tiles(TileSet::Presets().begin(), TileSet::Presets().end());
  TileSet odd = tiles[3];
  odd.Name = "odd one";
  odd.Seed = -12345;
  odd.EdgeWeight = 0.0125f;
  odd.Kind = TileKind::Fan;
  tiles.push_back(odd);
  test::TempDir dir;
  TileSet::Save(dir / "all.grt", tiles);
  EXPECT_EQ(TileSet::Load(dir / "all.grt"), tiles);
  // Replacing a set keeps only the new tiles.
  TileSet::Save(dir / "all.grt", std::span<const TileSet>(tiles).first(2));
  EXPECT_EQ(TileSet::Load(dir / "all.grt").size(), 2u);
}

TEST(TileSetFile, NamesOnWritingFollowTheFamily) {
  TileSet t = PresetNamed("Kites");
  t.Name = "";
  // Skips the 3 bytes of the byte order mark and the 33 of the header line (31 characters and CR
  // LF) to reach the first tile's name.
  EXPECT_EQ(TileSet::FileText(std::span(&t, 1)).substr(3 + 33, 9), "Chevrons|");
  // A bar inside a name would shift the fields after it, so it is written as a space.
  t.Name = "a|b";
  EXPECT_NE(TileSet::FileText(std::span(&t, 1)).find("\r\na b|8|"), std::string::npos);
}

TEST(TileSetFile, LinesAreReadLeniently) {
  EXPECT_TRUE(TileSet::Parse("").empty());
  EXPECT_TRUE(TileSet::Parse("\xEF\xBB\xBFGrisaillerie Truchet tile set 1\r\n").empty());
  // Eight fields and no header line: the missing edge weight reads as 0, which is what the preset
  // holds.
  const TileSet eight = LineOf("Arcs|2|1|0.1800|0.4600|0.0000|1.0000|1");
  EXPECT_EQ(eight, PresetNamed("Arcs"));
  EXPECT_EQ(LineOf("Arcs|2|1|0.1800|0.4600|0.0000|1.0000|1|0.5|x|y").EdgeWeight, 0.5f);
  for (const char* kind : {"17", "-1", "x", ""}) {
    EXPECT_TRUE(TileSet::Parse(std::string("A|") + kind + "|1|0|0|0|0|1|0").empty()) << kind;
  }
  struct IntCase {
    const char* Field;
    int32_t Bands;
  };
  // Numbers are clamped to 1 to 8 and may have spaces around them, while a word gives 1.
  for (const IntCase& c : {IntCase{"0", 1}, {"12", 8}, {"two", 1}, {" 3 ", 3}, {"-4", 1}}) {
    EXPECT_EQ(LineOf(std::string("A|2|") + c.Field + "|0|0|0|0|1|0").Bands, c.Bands) << c.Field;
  }
  struct FloatCase {
    const char* Field;
    float Weight;
  };
  // Readable numbers are clamped to 0 to 1. The rest, including exponents and a decimal comma,
  // give the default 0.1 and not 0.
  for (const FloatCase& c : {FloatCase{"1.5", 1.0f}, {"-2", 0.0f}, {"0,5", 0.1f}, {"nan", 0.1f}, {"inf", 0.1f},
                             {"1e-1", 0.1f}, {" 0.25 ", 0.25f}, {"1e999", 0.1f}}) {
    EXPECT_EQ(LineOf(std::string("A|2|1|") + c.Field + "|x|x|x|y").Weight, c.Weight) << c.Field;
  }
  const TileSet defaults = LineOf("|4|1|x|x|x|x|y");
  EXPECT_EQ(defaults.Name, "Waves");
  EXPECT_EQ(defaults.Curvature, 0.46f);
  EXPECT_EQ(defaults.Fill, 0.0f);
  EXPECT_EQ(defaults.Jitter, 1.0f);
  EXPECT_EQ(defaults.Seed, 0);
  EXPECT_EQ(LineOf(" padded |4|1|x|x|x|x|-7").Name, " padded ");
  EXPECT_EQ(LineOf(" padded |4|1|x|x|x|x|-7").Seed, -7);
  // Line endings of every kind, a missing final one, blank lines between.
  EXPECT_EQ(TileSet::Parse("A|1|1|0|0|0|0|1\rB|1|1|0|0|0|0|1\n\nC|1|1|0|0|0|0|1").size(), 3u);
}

TEST(TileSetFile, BadFilesGiveClearErrors) {
  test::TempDir dir;
  EXPECT_THROW(TileSet::Load(dir / "missing.grt"), IoError);
  EXPECT_THROW(TileSet::Load(dir.Path()), IoError);
  WriteBytes(dir / "big.grt", std::string(TileSet::MaxFileBytes + 1, 'a'));
  EXPECT_THROW(TileSet::Load(dir / "big.grt"), DataError);
  // The explicit length keeps the leading zero byte, where a plain C string would end.
  WriteBytes(dir / "junk.grt", std::string("\0\xFF|||\xC3(|\n", 10));
  EXPECT_TRUE(TileSet::Load(dir / "junk.grt").empty());
}

TEST(TileSet, FamilyNamesAndKindNames) {
  EXPECT_EQ(TileSet::FamilyName(TileKind::Diamond), "Rings");
  EXPECT_EQ(TileSet::FamilyName(TileKind::Triangle), "Triangles");
  EXPECT_EQ(TileSet::FamilyName(TileKind::Scale), "Scales");
  for (int32_t v : {16, 17, -1, 1000}) EXPECT_EQ(TileSet::FamilyName(static_cast<TileKind>(v)), "Fans") << v;
  EXPECT_EQ(TileSet::Presets()[0].ToString(),
            "TileSet { Name = Triangles, Kind = Triangle, Bands = 1, Weight = 0, Curvature = 0.5, Fill = 1, "
            "Jitter = 1, Seed = 1, EdgeWeight = 0 }");
}

TEST(TileSet, EqualityCountsNaNAsEqual) {
  TileSet a = TileSet::Presets()[2], b = a;
  // NaN differs from itself under ==, so a plain float comparison would fail here; the hash has to
  // agree with the equality.
  a.Fill = b.Fill = std::nanf("");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.HashCode(), b.HashCode());
  b.Seed = 2;
  EXPECT_NE(a, b);
}

TEST(TileSet, ForToneChangesWidthsAndTheKindsShape) {
  const TileSet& beads = PresetNamed("Pebbles");
  const TileSet dark = beads.ForTone(1.0, 1.0);
  TileSet expected = beads;
  // The expected factors fit 0.3 + 1.45 × tone: 1.75 at tone 1 and 1.025 at tone 0.5 below. The
  // edge weight takes the fixed factor 0.3, and the second argument multiplies both.
  expected.Weight = static_cast<float>(std::min(1.0, 0.2f * 1.0 * 1.75));
  expected.EdgeWeight = static_cast<float>(0.2f * 0.3);
  EXPECT_EQ(dark, expected);
  const TileSet& diagonals = PresetNamed("Diagonals");
  TileSet d = diagonals.ForTone(0.5, 2.0);
  EXPECT_FLOAT_EQ(d.Weight, static_cast<float>(0.12f * 2.0 * 1.025));
  EXPECT_FLOAT_EQ(d.EdgeWeight, static_cast<float>(0.12f * 2.0 * 0.3));
  // With both widths put back, the comparison proves that nothing else changed for this kind.
  d.Weight = diagonals.Weight;
  d.EdgeWeight = diagonals.EdgeWeight;
  EXPECT_EQ(d, diagonals);
  EXPECT_FLOAT_EQ(TileSet::Presets()[0].ForTone(0.8, 1).Curvature, 0.8f);
  EXPECT_FLOAT_EQ(PresetNamed("Petals").ForTone(1.0, 1).Curvature, 0.46f * 1.75f);
  EXPECT_FLOAT_EQ(PresetNamed("Kites").ForTone(0.5, 1).Fill, 0.92f);
  EXPECT_EQ(TileSet::Presets()[0].ForTone(7.0, 1).Curvature, 1.0f);
}

TEST(TileSet, HashAndChance) {
  // The last three decimal digits are compared with the chance in thousandths: 657 is below 700
  // but not below 600. Bits 8 and 9 give the turn, here 2. The preview test below relies on both
  // numbers.
  const uint32_t h = TileSet::Hash(1, 0, 0);
  EXPECT_EQ(h % 1000, 657u);
  EXPECT_EQ(h >> 8 & 3, 2u);
  EXPECT_TRUE(TileSet::Chance(h, 0.7));
  EXPECT_FALSE(TileSet::Chance(h, 0.6));
  EXPECT_FALSE(TileSet::Chance(0, 0.0));
  EXPECT_TRUE(TileSet::Chance(999, 1.0));
  EXPECT_FALSE(TileSet::Chance(0, std::nan("")));
}

TEST(TileSet, PreviewTurnsTheFirstCellByTheHash) {
  // A lone triangle cell: turn 2 puts the filled corner at the bottom right.
  TileSet t = TileSet::Presets()[0];
  // The first preset has seed 1, so cell (0, 0) gets the hash checked above: jitter 0.7 lets it
  // turn by 2, and 0.6 leaves it unturned with the top-left corner dark.
  for (const auto& [jitter, darkCorner] : {std::pair{0.7f, true}, std::pair{0.6f, false}}) {
    t.Jitter = jitter;
    PixelBuffer p(32, 32);
    Canvas canvas(p);
    t.Draw(canvas, 32, 32, 1, 1, 0xFF000000u, 0xFFFFFFFFu);
    canvas.Flush();
    const bool bottomRightDark = (p.Pixels[30 * 32 + 30] & 0xFF) < 128;
    const bool topLeftDark = (p.Pixels[1 * 32 + 1] & 0xFF) < 128;
    EXPECT_EQ(bottomRightDark, darkCorner) << jitter;
    EXPECT_EQ(topLeftDark, !darkCorner) << jitter;
  }
}

}  // namespace
}  // namespace gr
