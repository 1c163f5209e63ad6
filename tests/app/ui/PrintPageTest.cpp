// The printed page's geometry, the flattening over white paper and the
// print panel's number boxes, all without a printer.
#include <gtest/gtest.h>

#include <cmath>

#include "app/mainwindow/PrintPage.h"
#include "app/mainwindow/ToolNumbers.h"
#include "core/effects/Parallelism.h"

namespace gr {
namespace {

// At 600 dpi, 4800 by 6600 pixels are 8 by 11 inches, the 203.2 by 279.4 mm expected below.
const PrinterSetup Letter600{"Office", std::nullopt, 600, 4800, 6600};

TEST(PrintPageTest, PreviewPageHasThePrintersSizeOrA4InTheAskedOrientation) {
  struct Case {
    const PrinterSetup* printer;
    bool landscape;
    double widthMm, heightMm;
  } cases[] = {
      {&Letter600, false, 203.2, 279.4},
      {&Letter600, true, 203.2, 279.4},  // a printer's page is what the printer reports
      {nullptr, false, 210, 297},
      {nullptr, true, 297, 210},
  };
  for (const Case& c : cases) {
    const PrintPreviewPage page = PrintPreviewLayout(500, 400, c.printer, c.landscape, 100, 100, {});
    EXPECT_NEAR(page.PageWidthMm, c.widthMm, 1e-9);
    EXPECT_NEAR(page.PageHeightMm, c.heightMm, 1e-9);
    // The page takes the largest scale that leaves 20 free on every side of the 500 by 400
    // preview. Upright A4 is bound by its height: min(460 / 210, 360 / 297) = 1.212, so it is
    // 254.5 wide and starts at 122.7. In landscape the width binds, at 460 / 297 = 1.549, and the
    // page starts at 20.
    const double k = std::min(460 / c.widthMm, 360 / c.heightMm);
    EXPECT_NEAR(page.Page.Width(), c.widthMm * k, 1e-3);
    EXPECT_NEAR(page.Page.Height(), c.heightMm * k, 1e-3);
    EXPECT_NEAR(page.Page.Left, (500 - c.widthMm * k) / 2, 1e-3);  // centred with a border of 20 at least
    EXPECT_NEAR(page.Page.Top, (400 - c.heightMm * k) / 2, 1e-3);
  }
}

TEST(PrintPageTest, PreviewPictureFollowsTheScalingMode) {
  const PrintChoice fit{PrintScaling::BestFit, 300, 10};
  const PrintPreviewPage best = PrintPreviewLayout(300, 400, nullptr, false, 200, 100, fit);
  const double k = best.Scale;
  // Scale is preview units per millimetre, and the margin of 10 mm comes off both sides: 210 - 2 *
  // 10 = 190.
  EXPECT_NEAR(best.Printable.Width(), 190 * k, 1e-3);
  EXPECT_NEAR(best.Picture.Width(), best.Printable.Width(), 1e-3);  // a wide picture fills the width
  EXPECT_NEAR(best.Picture.Height(), best.Printable.Width() / 2, 1e-3);
  // Equal sums of top and bottom mean equal centres, so the picture sits halfway down the
  // printable area.
  EXPECT_NEAR(best.Picture.Top + best.Picture.Bottom, best.Printable.Top + best.Printable.Bottom, 1e-3);

  // Stretching fills the printable area, so a square turns tall on a portrait page.
  const PrintPreviewPage stretch = PrintPreviewLayout(300, 400, nullptr, false, 100, 100,
                                                      {PrintScaling::StretchToFill, 300, 10});
  EXPECT_EQ(stretch.Picture, stretch.Printable);
  // The printable area is 190 by 277 mm, a ratio of about 1.46; a picture that kept its square
  // shape would give 1.
  EXPECT_GT(stretch.Picture.Height() / stretch.Picture.Width(), 1.3);

  // At its original size a 3000-pixel picture at 300 dpi is 254 mm wide, beyond A4's margins.
  const PrintPreviewPage original = PrintPreviewLayout(300, 400, nullptr, false, 3000, 300,
                                                       {PrintScaling::OriginalSize, 300, 10});
  EXPECT_NEAR(original.Picture.Width(), 254 * original.Scale, 1e-3);
  // The picture is neither shrunk nor moved to fit: 254 mm centred on 210 mm stick out by 22 mm on
  // each side.
  EXPECT_LT(original.Picture.Left, original.Page.Left);
  EXPECT_NEAR(original.Picture.Left + original.Picture.Right, original.Page.Left + original.Page.Right, 1e-3);

  // A margin of 100 mm leaves 10 mm of an A4 page's width.
  const PrintPreviewPage wide = PrintPreviewLayout(300, 400, nullptr, false, 100, 100,
                                                   {PrintScaling::BestFit, 300, 100});
  EXPECT_NEAR(wide.Printable.Width(), 10 * wide.Scale, 1e-3);
}

TEST(PrintPageTest, RectangleOnThePrinterInDevicePixels) {
  struct Case {
    PrintChoice choice;
    int32_t width, height;
    PrintBox expected;
  } cases[] = {
      // Margin 10 mm at 600 dpi is 236.22 pixels; the square fits the printable width.
      {{PrintScaling::BestFit, 300, 10}, 100, 100, {236.2205f, 1136.2205f, 4563.7795f, 5463.7795f}},
      {{PrintScaling::StretchToFill, 300, 10}, 100, 100, {236.2205f, 236.2205f, 4563.7795f, 6363.7793f}},
      // 3000 pixels at 300 dpi are 10 inches, 6000 device pixels, centred past the margins.
      {{PrintScaling::OriginalSize, 300, 10}, 3000, 600, {-600, 2700, 5400, 3900}},
      {{PrintScaling::OriginalSize, 600, 0}, 10, 20, {2395, 3290, 2405, 3310}},
  };
  for (const Case& c : cases) {
    // In the first case the margins leave 4800 - 2 * 236.22 = 4327.56 pixels of width, which
    // becomes the side of the square, and centring puts its top at (6600 - 4327.56) / 2 = 1136.22.
    // In the last case picture and printer both have 600 dpi, so 10 by 20 pixels stay 10 by 20 and
    // start at (4800 - 10) / 2 = 2395.
    const PrintBox box = PrintRectOn(Letter600, c.width, c.height, c.choice);
    EXPECT_NEAR(box.Left, c.expected.Left, 0.01);
    EXPECT_NEAR(box.Top, c.expected.Top, 0.01);
    EXPECT_NEAR(box.Right, c.expected.Right, 0.01);
    EXPECT_NEAR(box.Bottom, c.expected.Bottom, 0.01);
  }
}

TEST(PrintPageTest, FlatteningPutsThePictureOverWhite) {
  PixelBuffer picture(3, 2);
  picture.Pixels = {0x00000000, 0x80000000, 0xFF123456, 0x80402010, 0x01010101, 0xFFFFFFFF};
  const std::vector<uint32_t> flat = FlattenOverWhite(picture);
  // The colours are premultiplied, so white adds 255 - alpha to each channel while the alpha byte
  // stays as it was. For 0x80402010 that is 0x7F: 0x40, 0x20 and 0x10 become 0xBF, 0x9F and 0x8F.
  // Opaque pixels do not change.
  const std::vector<uint32_t> expected = {0x00FFFFFF, 0x807F7F7F, 0xFF123456,
                                          0x80BF9F8F, 0x01FFFFFF, 0xFFFFFFFF};
  EXPECT_EQ(flat, expected);
}

TEST(PrintPageTest, FlatteningGivesTheSameBytesOnOneAndEightWorkers) {
  // Neither side divides by eight, so eight workers cannot get equal shares of rows or columns.
  PixelBuffer picture(257, 129);
  // A fixed seed gives the same picture on every run, so a difference can be repeated.
  uint32_t seed = 7;
  for (uint32_t& pixel : picture.Pixels) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t a = seed >> 24;
    // Scaling each channel by a / 255 keeps it at or below its alpha, as premultiplied pixels
    // require; adding 255 - a for the white then cannot pass 255.
    pixel = a << 24 | ((seed >> 16 & 0xFF) * a / 255) << 16 | ((seed >> 8 & 0xFF) * a / 255) << 8 | (seed & 0xFF) * a / 255;
  }
  // Cores is shared by the whole process. It is put back before the comparison, so later tests
  // find the old value whatever the outcome.
  const int saved = Parallelism::Cores.load();
  Parallelism::Cores = 1;
  const std::vector<uint32_t> one = FlattenOverWhite(picture);
  Parallelism::Cores = 8;
  const std::vector<uint32_t> eight = FlattenOverWhite(picture);
  Parallelism::Cores = saved;
  EXPECT_EQ(one, eight);
}

TEST(PrintPageTest, NumberBoxesClampReplaceAndStep) {
  struct Case {
    const char* text;
    double min, max, fallback, read;
    const char* written;
  } cases[] = {
      {"5000", 10, 2400, 300, 2400, "2400"}, {"", 10, 2400, 300, 300, "300"},
      {"abc", 10, 2400, 300, 300, "300"},    {"0", 0, 100, 10, 0, "0"},
      {"12,5", 0, 100, 10, 12.5, "12.5"}, {"2.126", 0, 100, 10, 2.126, "2.13"}, {"7.50", 0, 100, 10, 7.5, "7.5"},
      {"-3", 0, 100, 10, 0, "0"},
  };
  for (const Case& c : cases) {
    // Text that is empty or no number gives the fallback, while a number out of range goes to the
    // nearer limit: 5000 becomes 2400 and -3 becomes 0. A comma counts as a decimal point.
    const double value = ReadNumber(QString::fromUtf8(c.text), c.min, c.max, c.fallback);
    EXPECT_DOUBLE_EQ(value, c.read) << c.text;
    // Writing rounds to two decimals and drops trailing zeros, but reading keeps the full value:
    // 2.126 stays 2.126 and is only shown as 2.13.
    EXPECT_EQ(WriteNumber(value), QString::fromUtf8(c.written)) << c.text;
  }
  // A delta of 120 steps up by one and -120 down by one, and the result is clamped again, so the
  // box stays at 2400 and at 0.
  EXPECT_EQ(WheelNumber(QStringLiteral("2400"), 10, 2400, 300, 120), 2400);
  EXPECT_EQ(WheelNumber(QStringLiteral("2400"), 10, 2400, 300, -120), 2399);
  EXPECT_EQ(WheelNumber(QStringLiteral("0"), 0, 100, 10, -120), 0);
}

TEST(PrintPageTest, DeviceSettingsSurviveTheirTextForm) {
  PrinterDeviceSettings settings;
  settings.Landscape = true;
  settings.PageSize = "Letter";
  settings.Resolution = 600;
  settings.MarginLeft = 6.35;
  settings.MarginBottom = 0;
  EXPECT_EQ(PrinterDeviceSettings::Deserialise(settings.Serialise()), settings);
  // Entries that cannot be read are passed over without spoiling the rest: junk has no value and x
  // is no number, so the resolution stays unset, yet the orientation after them still counts.
  EXPECT_EQ(PrinterDeviceSettings::Deserialise("junk;dpi=x;orientation=landscape"),
            (PrinterDeviceSettings{true, "", std::nullopt, {}, {}, {}, {}}));
}

}  // namespace
}  // namespace gr
