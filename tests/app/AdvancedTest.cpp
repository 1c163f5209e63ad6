/*
 * Pins down how stored setting strings become usable values: each test writes text into the
 * settings store and reads it back through the typed accessors. Tables of cases cover blank,
 * malformed and out-of-range text, which must end in a default or a clamped value. Further tests
 * check that overrides take precedence, that applying the settings reaches the worker count and
 * the add-on registry, and how numbers are formatted and parsed.
 */
#include "app/Advanced.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/AddonOverrides.h"
#include "core/addons/AddOn.h"
#include "app/Settings.h"
#include "core/effects/Parallelism.h"

namespace gr {
namespace {

// The accessors read the program's settings store; in screenshot mode it
// touches no file, so values set here live only in this process.
class AdvancedTest : public ::testing::Test {
 protected:
  // Overrides are process-wide and would otherwise leak from one test into the next, hiding the
  // stored values it sets.
  void SetUp() override {
    Settings::SetScreenshotMode(true);
    Advanced::ClearOverrides();
  }
};

TEST_F(AdvancedTest, SuffixIsCleaned) {
  struct Case {
    const char* stored;
    const char* suffix;
  } cases[] = {
      {"", "_GR"}, {"   ", "_GR"}, {"\\/:*?\"<>|", "_GR"}, {" _x \t", " _x"}, {"_a/b:c", "_abc"}, {"_ok", "_ok"},
  };
  // Forbidden characters are dropped wherever they stand and outer blanks are trimmed; if nothing
  // remains, the suffix falls back to _GR.
  for (const auto& c : cases) {
    Settings::Set("suffix", c.stored);
    EXPECT_EQ(Advanced::Suffix(), c.suffix) << c.stored;
  }
  // Control characters are removed too. The underscore also ends the \x1F escape, which would
  // swallow a following hex digit.
  EXPECT_EQ(Advanced::CleanSuffix("\x01\x1F_t"), "_t");
}

TEST_F(AdvancedTest, OutputSuffixFillsTheTemplate) {
  // Placeholders match in either letter case.
  Settings::Set("suffix", "_{Effect} {PARAMETERS}");
  EXPECT_EQ(Advanced::OutputSuffix("Pencil Sketch 1", "50-30-20-0-0"), "_Pencil Sketch 1 50-30-20-0-0");
  // Cleaning has to cover the filled-in text as well, since an effect name can itself contain a
  // slash.
  EXPECT_EQ(Advanced::OutputSuffix("Ink/Wash", "1-2"), "_InkWash 1-2");
  Settings::Set("suffix", "{effect}{effect}");
  EXPECT_EQ(Advanced::OutputSuffix("A", ""), "AA");
  // A template that expands to nothing gets the same fallback as an empty setting.
  EXPECT_EQ(Advanced::OutputSuffix("", ""), "_GR");
}

TEST_F(AdvancedTest, SvgOpenSizeIsClamped) {
  struct Case {
    const char* stored;
    int size;
  } cases[] = {
      {"10", 64}, {"9000", 8192}, {"-5", -1}, {"0", 0}, {"-1", -1}, {"auto", -1}, {"", -1},
      {"1", 64}, {"63", 64}, {"64", 64}, {"8192", 8192}, {" 300 ", 300}, {"2.5", -1},
  };
  // Zero is kept as a value of its own, while positive sizes are clamped to 64 .. 8192. Negative,
  // fractional or non-numeric text gives -1.
  for (const auto& c : cases) {
    Settings::Set("svgopensize", c.stored);
    EXPECT_EQ(Advanced::SvgOpenSize(), c.size) << c.stored;
  }
}

TEST_F(AdvancedTest, ContourWidthAcceptsBothDecimalPoints) {
  struct Case {
    const char* stored;
    float width;
  } cases[] = {
      {"2,5", 2.5f}, {" 2.5 ", 2.5f}, {"0", 0.1f}, {"100", 50.0f}, {"abc", 1.0f}, {"", 1.0f},
      {"1e50", 50.0f}, {"nan", 1.0f}, {"-3", 0.1f}, {"1,000.5", 1.0f},
  };
  // Numbers are clamped to 0.1 .. 50, even 1e50, which does not fit a float. Text that is no
  // number, nan included, gives 1.
  for (const auto& c : cases) {
    Settings::Set("contourwidth", c.stored);
    EXPECT_FLOAT_EQ(Advanced::ContourWidth(), c.width) << c.stored;
  }
}

TEST_F(AdvancedTest, BatchFormatAndFlags) {
  struct Case {
    const char* stored;
    const char* format;
  } cases[] = {{".PNG", ".png"}, {"source", ""}, {".webp", ".webp"}, {".gif", ""}, {"", ""}};
  // An unsupported extension such as .gif gives the same empty result as "source".
  for (const auto& c : cases) {
    Settings::Set("batchformat", c.stored);
    EXPECT_EQ(Advanced::BatchFormat(), c.format) << c.stored;
  }
  Settings::Set("antialiasing", "0");
  EXPECT_FALSE(Advanced::Antialiasing());
  // In these cases just "0" switches a flag off; other text and an empty value leave it on.
  Settings::Set("antialiasing", "no");
  EXPECT_TRUE(Advanced::Antialiasing());
  Settings::Set("updatecheck", "0");
  EXPECT_FALSE(Advanced::UpdateCheck());
  Settings::Set("updatecheck", "");
  EXPECT_TRUE(Advanced::UpdateCheck());
}

TEST_F(AdvancedTest, ContourColourParsesHexOrMeansTheShapesOwn) {
  Settings::Set("contourcolor", "#ff8800");
  // Six hex digits gain a full alpha byte, so even black is nonzero and 0 remains free to mean the
  // shape's own colour.
  EXPECT_EQ(Advanced::ContourColor(), 0xFFFF8800u);
  Settings::Set("contourcolor", "shape");
  EXPECT_EQ(Advanced::ContourColor(), 0u);
}

TEST_F(AdvancedTest, OverridesWinUntilCleared) {
  // Each stored value differs from its override, so the checks after clearing also show that the
  // overrides did not overwrite the settings.
  Settings::Set("antialiasing", "1");
  Settings::Set("contourcolor", "#000000");
  Settings::Set("contourwidth", "3");
  Advanced::SetAntialiasingOverride(false);
  Advanced::SetContourOverride(Advanced::Contour{0xFF00FF00u, 7.5f});
  EXPECT_FALSE(Advanced::Antialiasing());
  EXPECT_EQ(Advanced::ContourColor(), 0xFF00FF00u);
  EXPECT_FLOAT_EQ(Advanced::ContourWidth(), 7.5f);
  Advanced::ClearOverrides();
  EXPECT_TRUE(Advanced::Antialiasing());
  EXPECT_EQ(Advanced::ContourColor(), 0xFF000000u);
  EXPECT_FLOAT_EQ(Advanced::ContourWidth(), 3.0f);
}

TEST_F(AdvancedTest, ApplySetsTheWorkerCountAndAddonAddresses) {
  struct Case {
    const char* stored;
    int cores;
  } cases[] = {{"-3", 0}, {"4", 4}, {"x", 0}, {"", 0}, {" 2 ", 2}};
  for (const auto& c : cases) {
    Settings::Set("cores", c.stored);
    Advanced::Apply();
    EXPECT_EQ(Parallelism::Cores.load(), c.cores) << c.stored;
  }
  // The worker count is global and the last case leaves it at 2, so it is put back for the tests
  // that follow.
  Parallelism::Cores = 0;

  using AddonOverrides::Addon;
  Settings::Set("erasernnurl", "https://example.org/eraser.zip");
  Settings::Set("heifurl", "https://example.org/heif.zip");
  Advanced::Apply();
  Settings::Set("heifurl", "");  // an empty setting keeps the address in force
  Advanced::Apply();
  EXPECT_EQ(AddonOverrides::Url(Addon::EraserNetwork), "https://example.org/eraser.zip");
  EXPECT_EQ(AddonOverrides::Url(Addon::HeifDecoder), "https://example.org/heif.zip");
  EXPECT_FALSE(AddonOverrides::Url(Addon::UpscalerNetwork));
  // The registry downloads from there; the others keep their own address.
  EXPECT_EQ(AddOn::EraserNN.Url(), "https://example.org/eraser.zip");
  EXPECT_EQ(AddOn::Heif.Url(), "https://example.org/heif.zip");
  EXPECT_EQ(AddOn::UpscaleNN.Url(), "https://grisaillerie.studio/nn/UpscaleNN-3.zip");
}

// An exact half such as 0.125 rounds up, and -0.004 must not print as "-0". The float 2.675f lies
// slightly below 2.675, so rounding its exact binary value would give 2.67 instead of the expected
// 2.68.
TEST(AdvancedNumbers, FormatFloatShowsAtMostTwoDecimals) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1"}, {2.5f, "2.5"}, {0.1f, "0.1"}, {0.125f, "0.13"}, {2.675f, "2.68"}, {-1.5f, "-1.5"},
      {50.0f, "50"}, {0.004f, "0"}, {-0.004f, "0"}, {1234567.0f, "1234567"}, {99.999f, "100"}, {1e-30f, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Advanced::FormatFloat(c.value), c.text) << c.value;
}

TEST(AdvancedNumbers, ParseFloatTakesCommaOrPoint) {
  EXPECT_EQ(Advanced::ParseFloat(" 2,5 "), 2.5f);
  EXPECT_EQ(Advanced::ParseFloat("-1e2"), -100.0f);
  // A comma counts as the decimal sign, not as a thousands separator, so text holding both signs
  // is refused. Failure is an empty result, distinct from a parsed 0.
  EXPECT_FALSE(Advanced::ParseFloat("1,000.5"));
  EXPECT_FALSE(Advanced::ParseFloat(""));
  EXPECT_FALSE(Advanced::ParseFloat("abc"));
}

}  // namespace
}  // namespace gr
