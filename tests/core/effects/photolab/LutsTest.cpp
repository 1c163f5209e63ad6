#include "core/effects/photolab/Luts.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/Errors.h"
#include "core/effects/CancelToken.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/photolab/Adjustments.h"
#include "ColourTableChecks.h"
#include "support/FilterPictures.h"
#include "support/TempDir.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

const std::vector<int32_t> kDefaults{100, 50, 50, 50, 50};

Lut Parse(const std::string& text) {
  std::istringstream in(text);
  return Luts::ParseCube("Test", in);
}

// A .cube text of an n-sided table whose entries are f(r, g, b) of the
// grid coordinates in 0..1.
template <typename F>
std::string CubeText(int n, F f, const std::string& head = "") {
  std::ostringstream out;
  out.precision(9);
  out << head << "LUT_3D_SIZE " << n << "\n";
  for (int b = 0; b < n; ++b) {
    for (int g = 0; g < n; ++g) {
      for (int r = 0; r < n; ++r) {
        const auto [x, y, z] = f(r / double(n - 1), g / double(n - 1), b / double(n - 1));
        out << x << " " << y << " " << z << "\n";
      }
    }
  }
  return out.str();
}

std::array<double, 3> Identity(double r, double g, double b) { return {r, g, b}; }

std::shared_ptr<const Lut> Shared(const std::string& text) { return std::make_shared<const Lut>(Parse(text)); }

PixelBuffer RunLut(const PixelBuffer& source, std::shared_ptr<const Lut> table,
                   const std::vector<int32_t>& p = kDefaults) {
  EffectContext context;
  context.Lut = std::move(table);
  return EffectRunner::Run(404, source, p, &context);
}

TEST(Luts, ReaderRejectsMalformedTablesWithAClearMessage) {
  const std::string eight = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n";
  struct Case {
    std::string Text, Message;
  };
  for (const Case& c : {
           Case{"", "incomplete LUT"},
           Case{"TITLE \"no size\"\n0 0 0\n", "incomplete LUT"},
           Case{"LUT_3D_SIZE 1\n", "LUT size"},
           Case{"LUT_3D_SIZE 257\n", "LUT size"},
           Case{"LUT_3D_SIZE -2\n", "LUT size"},
           Case{"LUT_3D_SIZE 99999999999999999999\n", "LUT size"},
           Case{"LUT_3D_SIZE two\n", "Line 1: the LUT size \"two\" is not a number"},
           // Seven triples of eight: the count is wrong.
           Case{"LUT_3D_SIZE 2\n" + eight, "incomplete LUT"},
           // A large size and a short file: no table of 256^3 is ever held.
           Case{"LUT_3D_SIZE 256\n" + eight, "incomplete LUT"},
           Case{"LUT_3D_SIZE 2\n" + eight + "1 x 1\n", "Line 9: \"x\" is not a number"},
           Case{"LUT_3D_SIZE 2\n" + eight + "1 1 0.5.5\n", "Line 9: \"0.5.5\" is not a number"},
           Case{"LUT_3D_SIZE 2\n" + eight + "1 1 1e39\n", "Line 9: the value 1e39 is out of range"},
           Case{"LUT_3D_SIZE 2\n" + eight + "1 1 1e999\n", "Line 9: the value 1e999 is out of range"},
           Case{"LUT_3D_SIZE 2\n" + eight + "-inf 1 1\n", "Line 9: the value -inf is out of range"},
           // NaN is no number, whatever the text reader makes of it.
           Case{"LUT_3D_SIZE 2\n" + eight + "+nan 1 1\n", "Line 9: \"+nan\" is not a number"},
           Case{"LUT_3D_SIZE 2\n" + eight + "1 NaN 1\n", "Line 9: \"NaN\" is not a number"},
           Case{"DOMAIN_MAX 1 1 one\n", "Line 1: \"one\" is not a number"},
           Case{"domain_max 1 1 inf\n", "Line 1: the value inf is out of range"},
           Case{"# " + std::string(70000, 'x') + "\n", "Line 1 is too long"},
       }) {
    try {
      Parse(c.Text);
      ADD_FAILURE() << "accepted: " << c.Text.substr(0, 60);
    } catch (const DataError& error) {
      EXPECT_EQ(std::string(error.what()), c.Message) << c.Text.substr(0, 60);
    }
  }
}

TEST(Luts, MissingTokensAreIndexErrorsAndAMissingBuiltInTableALogicError) {
  for (const auto& [text, message] : {
           std::pair<std::string, std::string>{"LUT_3D_SIZE\n", "Line 1: LUT_3D_SIZE has no size"},
           {"# x\nDOMAIN_MIN 0 0\n", "Line 2: DOMAIN_MIN needs three numbers"},
           {"DOMAIN_MAX\n", "Line 1: DOMAIN_MAX needs three numbers"},
       }) {
    try {
      Parse(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::out_of_range& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
  EXPECT_THROW(Lut::Load("Missing"), std::logic_error);
  // A user's table with a token missing is left out like any other broken one.
  const test::TempDir dir;
  std::ofstream(dir / "Short.cube") << "LUT_3D_SIZE\n";
  EXPECT_TRUE(Lut::LoadFile(dir / "Short.cube").empty());
}

TEST(Luts, LinesAreTrimmedOfUnicodeSpaces) {
  // No-break spaces (U+00A0, U+202F), an ideographic space and an em space
  // around keywords and triples are trimmed; inside a triple they join two
  // numbers into one token, so that line has too few tokens and is skipped.
  const std::string nbsp = "\xC2\xA0", narrow = "\xE2\x80\xAF", ideographic = "\xE3\x80\x80",
                    em = "\xE2\x80\x83";
  std::string text = nbsp + "LUT_3D_SIZE 2" + nbsp + "\n" + ideographic + "# comment\n" + em + "\n" + "0" + nbsp +
                     "1 1\n";
  const std::string triples = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
  std::istringstream lines(triples);
  for (std::string line; std::getline(lines, line);) text += nbsp + line + narrow + nbsp + "\n";
  const Lut table = Parse(text);
  EXPECT_EQ(table.Size, 2);
  EXPECT_EQ(table.Data, Parse("LUT_3D_SIZE 2\n" + triples).Data);

  // The same through UTF-16: U+00A0 is trimmed there too.
  std::string wide = "\xFE\xFF";
  for (char c : "\xA0" + std::string("LUT_3D_SIZE 2\n") + triples) wide += std::string{'\0', c};
  EXPECT_EQ(Parse(wide).Data, table.Data);
}

TEST(Luts, DataLinesMayBeginWithAPointOrASign) {
  const std::string text = "LUT_3D_SIZE 2\n.5 .25 .125\n+.5 -.25 .125\n" + std::string(6, '.') + "\n" +
                           "-1 0 0\n.0 0 0\n0 0 0\n0 0 0\n0 0 0\n.75 0 1\n";
  const Lut table = Parse(text);
  ASSERT_EQ(table.Data.size(), 24u);
  EXPECT_EQ((std::vector<float>(table.Data.begin(), table.Data.begin() + 9)),
            (std::vector<float>{0.5f, 0.25f, 0.125f, 0.5f, -0.25f, 0.125f, -1, 0, 0}));
  EXPECT_EQ((std::vector<float>(table.Data.end() - 3, table.Data.end())), (std::vector<float>{0.75f, 0, 1}));
}

TEST(Luts, ReaderTakesTheFormatsVariations) {
  // Lower-case keywords, a byte-order mark, CR and CRLF endings, comments,
  // other keywords, data before the size, exponents, a plus sign, digit-group
  // commas, extra tokens and lines after a full table.
  const std::string text =
      "\xEF\xBB\xBF# a look\r\ntitle \"x\"\r\n0.5 0.5 0.5\r\nLUT_1D_SIZE 4\rlut_3d_size +2\n"
      "Domain_Min 0.25 0 -1\n  domain_max 0.75 1 1  \n\n"
      "0 0 0\n1e0 0 0 extra\n0 +1 0\n1 1 0\n0 0 2.5E-1\n1 0 1\n0 1 1\n1,000 1 1\n9 9 9\n";
  const Lut table = Parse(text);
  EXPECT_EQ(table.Name, "Test");
  EXPECT_EQ(table.Size, 2);
  EXPECT_TRUE(table.File.empty());
  EXPECT_EQ(table.DomainMin, (std::array<float, 3>{0.25f, 0, -1}));
  EXPECT_EQ(table.DomainMax, (std::array<float, 3>{0.75f, 1, 1}));
  ASSERT_EQ(table.Data.size(), 24u);
  EXPECT_EQ(table.Data[3], 1.0f);
  EXPECT_EQ(table.Data[7], 1.0f);
  EXPECT_EQ(table.Data[14], 0.25f);
  EXPECT_EQ(table.Data[21], 1000.0f);

  // UTF-16 with its mark.
  std::string wide = "\xFF\xFE";
  for (char c : CubeText(2, Identity)) wide += std::string{c, '\0'};
  EXPECT_EQ(Parse(wide).Data, Parse(CubeText(2, Identity)).Data);
}

TEST(Luts, TetrahedronOrderBreaksTiesInItsFixedOrder) {
  struct Case {
    float R, G, B;
    std::array<int, 3> Order;
  };
  for (const Case& c : {
           Case{0.5f, 0.5f, 0.5f, {0, 1, 2}}, Case{0.5f, 0.5f, 0.2f, {0, 1, 2}}, Case{0.5f, 0.2f, 0.2f, {0, 1, 2}},
           Case{0.5f, 0.2f, 0.5f, {0, 2, 1}}, Case{0.5f, 0.2f, 0.4f, {0, 2, 1}}, Case{0.3f, 0.2f, 0.5f, {2, 0, 1}},
           Case{0.2f, 0.5f, 0.5f, {2, 1, 0}}, Case{0.1f, 0.2f, 0.5f, {2, 1, 0}}, Case{0.2f, 0.5f, 0.2f, {1, 2, 0}},
           Case{0.2f, 0.5f, 0.3f, {1, 2, 0}}, Case{0.3f, 0.5f, 0.2f, {1, 0, 2}},
       }) {
    EXPECT_EQ(TetrahedronOrder(c.R, c.G, c.B), c.Order) << c.R << " " << c.G << " " << c.B;
  }
}

TEST(Luts, IdentityTableGivesTheInputAndLinearTablesAreInterpolatedExactly) {
  const PixelBuffer source = test::Noise(37, 29, 3);
  for (int n : {2, 17, 33}) EXPECT_EQ(RunLut(source, Shared(CubeText(n, Identity))), source) << n;

  // Tetrahedral interpolation reproduces an affine table at every input,
  // whichever tetrahedron the fractions pick.
  const auto affine = [](double r, double g, double b) {
    return std::array<double, 3>{0.1 + 0.5 * g + 0.3 * b, 0.8 - 0.6 * r + 0.1 * b, 0.2 + 0.3 * r + 0.4 * g};
  };
  const PixelBuffer result = RunLut(source, Shared(CubeText(5, affine)));
  for (size_t i = 0; i < source.Pixels.size(); ++i) {
    const uint32_t p = source.Pixels[i];
    const std::array<double, 3> want = affine((p >> 16 & 255) / 255.0, (p >> 8 & 255) / 255.0, (p & 255) / 255.0);
    for (int j = 0; j < 3; ++j) {
      ASSERT_NEAR(static_cast<double>(result.Pixels[i] >> (16 - 8 * j) & 255), want[j] * 255, 0.5 + 1e-3);
    }
  }
}

TEST(Luts, DomainsMapInputsOntoTheGrid) {
  // The domain ends at 0.5: every value above lands on the last grid point
  // with no step past it; 0.25 * 255 = 63.75, 127.5 rounds to even, 191.25.
  const auto corner = [](double r, double g, double b) {
    return std::array<double, 3>{0.25 * r * g * b, 0.5 * r * g * b, 0.75 * r * g * b};
  };
  const auto half = Shared(CubeText(2, corner, "DOMAIN_MAX 0.5 0.5 0.5\n"));
  EXPECT_EQ(RunLut(test::Filled(3, 2, 0xFFFFFFFFu), half).Pixels[0], 0xFF4080BFu);
  EXPECT_EQ(RunLut(test::Filled(3, 2, 0xFF808080u), half).Pixels[0], 0xFF4080BFu);
  // DOMAIN_MIN = DOMAIN_MAX on red: scale 1 there, so red reads as usual.
  const auto flat = Shared(CubeText(2, Identity, "DOMAIN_MIN 0.5 0 0\nDOMAIN_MAX 0.5 1 1\n"));
  // x = (v / 255 - 0.5) * 1: 0 below the middle; above it 200 / 255 in
  // single precision (0.78431374) - 0.5 gives 72.500003 -> 73.
  EXPECT_EQ(RunLut(test::Filled(1, 1, 0xFF40C8C8u), flat).Pixels[0], 0xFF00C8C8u);
  EXPECT_EQ(RunLut(test::Filled(1, 1, 0xFFC8C8C8u), flat).Pixels[0], 0xFF49C8C8u);
}

TEST(Luts, AnInvertedDomainUsesScaleOne) {
  // DOMAIN_MIN 0.75 above DOMAIN_MAX 0.25: the scale stays 1, so on a
  // five-point identity grid x = 4 (v / 255 - 0.75): white gives x = 1, grid
  // value 0.25 -> 63.75 -> 64; 230 gives x = 0.6078 -> 38.75 -> 39; black 0.
  const auto inverted = Shared(CubeText(5, Identity, "DOMAIN_MIN 0.75 0.75 0.75\nDOMAIN_MAX 0.25 0.25 0.25\n"));
  EXPECT_EQ(RunLut(test::Filled(2, 2, 0xFFFFE600u), inverted).Pixels[3], 0xFF402700u);
}

TEST(Luts, TheToneStageTakesTheParametersAfterTheLookup) {
  // Identity table on flat grey 100: luminosity (70 - 50) / 200 = 0.1 adds
  // 25.5 to every channel.
  const auto identity = Shared(CubeText(2, Identity));
  const PixelBuffer grey = test::Filled(6, 6, 0xFF646464u);
  const uint32_t lighter = RunLut(grey, identity, {100, 70, 50, 50, 50}).Pixels[14];
  for (int shift : {0, 8, 16}) EXPECT_NEAR(static_cast<double>(lighter >> shift & 255), 125.5, 0.5) << shift;

  // Only all four at 50 or all four at 0 skip the stage; any one of them
  // away from the others runs it with luminosity (p2 - 50) / 200, contrast
  // p3 / 50, saturation p5 / 50 and blur/sharpen p4 with transparent edges.
  const auto warm = Shared(CubeText(3, [](double r, double g, double b) {
    return std::array<double, 3>{std::min(1.0, r * 1.2), g, b * 0.7};
  }));
  const PixelBuffer source = test::Noise(21, 17, 4, true);
  const PixelBuffer looked = RunLut(source, warm);
  for (const std::vector<int32_t>& p : {
           std::vector<int32_t>{100, 50, 0, 0, 0}, {100, 0, 50, 0, 0}, {100, 0, 0, 50, 0}, {100, 0, 0, 0, 50},
           {100, 0, 50, 50, 50}, {100, 50, 0, 50, 50}, {100, 50, 50, 0, 50}, {100, 50, 50, 50, 0},
           {100, 60, 40, 45, 70},
       }) {
    const PixelBuffer toned = Adjustments::Tone(looked, static_cast<float>((p[1] - 50) / 200.0),
                                                static_cast<float>(p[2] / 50.0), static_cast<float>(p[4] / 50.0),
                                                p[3], true);
    ASSERT_NE(toned, looked) << p[1] << " " << p[2] << " " << p[3] << " " << p[4];
    EXPECT_EQ(RunLut(source, warm, p), toned) << p[1] << " " << p[2] << " " << p[3] << " " << p[4];
  }
}

TEST(Luts, AlphaIntensityAndTheToneStage) {
  const auto warm = Shared(CubeText(3, [](double r, double g, double b) {
    return std::array<double, 3>{std::min(1.0, r * 1.2), g, b * 0.7};
  }));
  PixelBuffer source = test::Noise(41, 23, 5, true);
  const PixelBuffer result = RunLut(source, warm);
  test::ExpectAlphaKept(source, result);
  // A half-transparent pixel: un-premultiplied (60 * 255 / 128 = 119),
  // looked up and premultiplied again.
  const PixelBuffer one = RunLut(test::Filled(1, 1, 0x803C3C3Cu), warm);
  // Red 0.6 x 0.933 of the way to the first grid point: 142.8 -> 143 -> 143 * 128 / 255 = 71;
  // green 119 * 128 / 255 = 59; blue 83.3 -> 83 -> 41.
  EXPECT_EQ(one.Pixels[0], 0x80473B29u);

  // Intensity 0: the input colours (through the un-premultiply).
  const PixelBuffer opaque = test::Noise(19, 13, 8);
  EXPECT_EQ(RunLut(opaque, warm, {0, 50, 50, 50, 50}), opaque);
  // Both neutral sets skip the tone stage; a dark luminosity does not.
  const PixelBuffer looked = RunLut(opaque, warm);
  EXPECT_EQ(RunLut(opaque, warm, {100, 0, 0, 0, 0}), looked);
  const PixelBuffer darker = RunLut(opaque, warm, {100, 0, 50, 50, 50});
  EXPECT_NE(darker, looked);
  int64_t before = 0, after = 0;
  for (size_t i = 0; i < looked.Pixels.size(); ++i) {
    before += looked.Pixels[i] >> 8 & 255;
    after += darker.Pixels[i] >> 8 & 255;
  }
  EXPECT_LT(after, before);
}

TEST(Luts, BuiltInTablesAreListedInArchiveOrderAndLoadByExactName) {
  const std::vector<std::string> expected{"Architecture", "Blues", "Cinematic saturation", "Cinematic", "Cyan skies",
                                          "Film print", "Film tone 1", "Film tone 2", "Golden hour", "HDR natural",
                                          "HDR", "Kodachrome", "Monochrome artistic", "Monochrome balanced",
                                          "Monochrome vintage", "Portrait", "Rich colors", "Vibrant light"};
  EXPECT_EQ(Lut::EmbeddedNames(), expected);
  for (const std::string& name : expected) {
    const Lut table = Lut::Load(name);
    EXPECT_EQ(table.Name, name);
    EXPECT_TRUE(table.Size == 25 || table.Size == 32 || table.Size == 33) << name;
    EXPECT_TRUE(table.File.empty());
  }
  EXPECT_THROW(Lut::Load("architecture"), std::logic_error);
  EXPECT_THROW(Lut::Load("Missing"), std::logic_error);
  EXPECT_EQ(Luts::Default()->Data, Lut::Load("Architecture").Data);
  EXPECT_EQ(Luts::Default(), Luts::Default());
  // A run without a table uses the default one.
  const PixelBuffer source = test::Noise(16, 16, 2);
  EXPECT_EQ(EffectRunner::Run(404, source, kDefaults), RunLut(source, Luts::Default()));
  EXPECT_NE(RunLut(source, Luts::Default()), source);
}

void AddEntry(zip_t* zip, const std::string& name, const std::string& text) {
  char* copy = static_cast<char*>(malloc(text.size()));
  std::copy(text.begin(), text.end(), copy);
  zip_source_t* source = zip_source_buffer(zip, copy, text.size(), 1);
  ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
}

TEST(Luts, UserFilesYieldTheirReadableTables) {
  const test::TempDir dir;
  const std::string good = CubeText(2, Identity), broken = "LUT_3D_SIZE 2\n0 0 0\n";
  int error = 0;
  zip_t* zip = zip_open((dir / "looks.ZIP").c_str(), ZIP_CREATE, &error);
  ASSERT_NE(zip, nullptr);
  AddEntry(zip, "set/Warm.cube", good);
  AddEntry(zip, "set/Broken.cube", broken);
  AddEntry(zip, "set/._Warm.cube", good);
  AddEntry(zip, "__MACOSX/set/Hidden.cube", good);
  AddEntry(zip, "set/notes.txt", good);
  AddEntry(zip, "set/Cool.CUBE", good);
  ASSERT_EQ(zip_close(zip), 0);
  const std::vector<Lut> tables = Lut::LoadFile(dir / "looks.ZIP");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].Name, "Warm");
  EXPECT_EQ(tables[1].Name, "Cool");
  EXPECT_TRUE(tables[0].File.empty());

  std::ofstream(dir / "Fine.cube") << good;
  std::ofstream(dir / "Bad.cube") << broken;
  std::ofstream(dir / "Fake.zip") << good;
  const std::vector<Lut> single = Lut::LoadFile(dir / "Fine.cube");
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].Name, "Fine");
  EXPECT_EQ(single[0].File, dir / "Fine.cube");
  EXPECT_TRUE(Lut::LoadFile(dir / "Bad.cube").empty());
  EXPECT_THROW(Lut::LoadFile(dir / "Missing.cube"), IoError);
  EXPECT_THROW(Lut::LoadFile(dir / "Fake.zip"), IoError);
}

TEST(Luts, RunsThroughTheRunnerWithTheSameBytesForAnyWorkerCount) {
  EXPECT_TRUE(EffectRegistry::Find(404).has_value());
  const PixelBuffer source = test::Noise(70, 150, 9, true);
  const auto table = Shared(CubeText(9, [](double r, double g, double b) {
    return std::array<double, 3>{g * g, std::sqrt(b), 1 - r};
  }));
  for (const std::vector<int32_t>& p : {kDefaults, std::vector<int32_t>{60, 30, 70, 80, 20},
                                        std::vector<int32_t>{100, 50, 50, 20, 50}}) {
    const auto [one, eight] = test::WithOneAndEightWorkers([&] { return RunLut(source, table, p); });
    EXPECT_EQ(one, eight);
    EXPECT_EQ(RunLut(source, table, p), one);
  }
}

TEST(Luts, CancellationStopsTheRun) {
  CancelSource cancel;
  cancel.Cancel();
  EffectContext context;
  context.Cancel = cancel.Token();
  context.Lut = Shared(CubeText(2, Identity));
  const bool eight = test::WithOneAndEightWorkers([&] {
    try {
      EffectRunner::Run(404, test::Noise(64, 64, 1), kDefaults, &context);
    } catch (const OperationCanceled&) {
      return true;
    }
    return false;
  }).second;
  EXPECT_TRUE(eight);
}

}  // namespace
}  // namespace gr
