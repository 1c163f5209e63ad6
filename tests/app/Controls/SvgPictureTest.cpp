/*
 * Tests the reading and drawing of SVG icons, from the text of the file to the pixels of a
 * control. The first part parses short documents and paints them on a transparent image, so that a
 * pixel's alpha tells whether there is ink. It pins down which input falls back to a default and
 * which is refused with a DataError. The next part goes through the embedded icons and the names
 * the program uses. The last part covers the control that keeps a rendered, possibly tinted image
 * of an icon and renders it again when its size or colouring changes.
 */
#include "app/Controls/SvgPicture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include "Controls/ControlsTestSupport.h"
#include "app/Controls/SampledDraw.h"
#include "app/Controls/SvgIcon.h"
#include "core/Errors.h"
#include "core/effects/EffectCatalog.h"

namespace gr {
namespace {

// Parses and draws in one step. The default size equals the default view box of 24 by 24, so in
// most tests one SVG unit is one pixel and coordinates can be compared directly.
QImage Render(const std::string& svg, QSize size = QSize(24, 24)) {
  const SvgPicture picture = SvgPicture::Parse(QByteArray::fromStdString(svg));
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  picture.Draw(painter, QRectF(QPointF(0, 0), size));
  return image;
}

// The columns holding any ink.
std::pair<int, int> InkColumns(const QImage& image) {
  // An image without ink leaves these start values, so the result is (width, -1); the tests
  // recognise an empty drawing by a second value of -1.
  int first = image.width(), last = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 0) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
  return {first, last};
}

TEST(SvgPicture, TheViewBox) {
  struct Case {
    const char* Root;
    QRectF Box;
  };
  // A view box needs four numbers, which may be separated by spaces or commas. With three it is
  // ignored and width and height count instead; a side that is missing or unreadable becomes 24.
  for (const Case& c : {Case{"<svg/>", {0, 0, 24, 24}}, Case{"<svg width='32' height='16px'/>", {0, 0, 32, 16}},
                        Case{"<svg viewBox='1 2 30,40'/>", {1, 2, 30, 40}},
                        Case{"<svg viewBox='1 2 3' width='10'/>", {0, 0, 10, 24}},
                        Case{"<svg width='abc'/>", {0, 0, 24, 24}}}) {
    EXPECT_EQ(SvgPicture::Parse(c.Root).ViewBox, c.Box) << c.Root;
  }
}

TEST(SvgPicture, Colours) {
  struct Case {
    const char* Text;
    bool On;
    uint32_t Colour;
  };
  // Hex colours put alpha first, and short forms double each digit: #8F00 is 88 FF 00 00.
  // Surrounding spaces and repeated hash signs are dropped. What is not understood, such as blue,
  // rgb(...) or five digits, becomes opaque black and still paints, while none turns painting off.
  for (const Case& c : {Case{"#80FF0000", true, 0x80FF0000}, Case{"#F00", true, 0xFFFF0000},
                        Case{"#8F00", true, 0x88FF0000}, Case{" #123456 ", true, 0xFF123456},
                        Case{"##abc", true, 0xFFAABBCC}, Case{"rgb(255,0,0)", true, 0xFF000000},
                        Case{"blue", true, 0xFF000000}, Case{"", true, 0xFF000000}, Case{"white", true, 0xFFFFFFFF},
                        Case{"red", true, 0xFFFF0000}, Case{"currentColor", true, 0xFF000000},
                        Case{"none", false, 0}, Case{"#12345", true, 0xFF000000}}) {
    const auto [on, colour] = SvgPicture::ParseColor(c.Text);
    EXPECT_EQ(on, c.On) << c.Text;
    EXPECT_EQ(colour, c.Colour) << c.Text;
  }
}

TEST(SvgPicture, LengthsAndNumbers) {
  EXPECT_EQ(SvgPicture::ParseLength("", 7, 0), 7);
  EXPECT_EQ(SvgPicture::ParseLength(" 12px ", 7, 0), 12);
  // A unit that is not known gives the fallback of 7, but a broken percentage throws, so the two
  // kinds of bad input are treated differently.
  EXPECT_EQ(SvgPicture::ParseLength("3em", 7, 0), 7);
  // The last argument is the length that a percentage refers to: 0.6 * 768 = 460.8.
  EXPECT_DOUBLE_EQ(SvgPicture::ParseLength("60%", 0, 768), 460.8);
  EXPECT_THROW(SvgPicture::ParseLength("x%", 0, 768), DataError);
  EXPECT_EQ(SvgPicture::Numbers(" 1,2\t-3e1\n.5 "), (std::vector<double>{1, 2, -30, 0.5}));
  EXPECT_THROW(SvgPicture::Numbers("1 two"), DataError);
}

TEST(SvgPicture, TranslationsAndScalingsApplyInOrderAndOthersAreIgnored) {
  QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  SvgPicture::ApplyTransform(painter, "translate(9.6 9.6) scale(.6) rotate(45)");
  EXPECT_EQ(painter.transform().map(QPointF(0, 0)), QPointF(9.6, 9.6));
  // The scaling acts inside the translation: 9.6 + 0.6 * 10 = 15.6. Had the rotation been applied,
  // y would have left 9.6.
  EXPECT_NEAR(painter.transform().map(QPointF(10, 0)).x(), 15.6, 1e-12);
  EXPECT_NEAR(painter.transform().map(QPointF(10, 0)).y(), 9.6, 1e-12);
  painter.resetTransform();
  SvgPicture::ApplyTransform(painter, "scale(2),translate(5)");  // the comma spoils the second name
  // With the translation in effect x would be 2 * (1 + 5) = 12; the result of 2 shows that just
  // the scaling was used.
  EXPECT_EQ(painter.transform().map(QPointF(1, 1)), QPointF(2, 2));
}

TEST(SvgPicture, FillsStrokesAndClassRules) {
  // A class rule colours its elements; a rule named after an element only
  // applies to that class.
  const QImage styled = Render(R"(<svg viewBox="0 0 24 24">
      <style>.a{fill:#111918;} path{fill:#FF0000}</style>
      <rect class="a" x="0" y="0" width="12" height="24"/>
      <path d="M12 0H24V24H12Z"/>
      </svg>)");
  EXPECT_EQ(styled.pixel(4, 12), 0xFF111918u);
  // The rule for path is stored as a class of that name, which this element does not have, so it
  // keeps the default fill of opaque black.
  EXPECT_EQ(styled.pixel(20, 12), 0xFF000000u);

  // A translucent fill keeps its alpha; "none" leaves only the stroke.
  const QImage translucent = Render("<svg><rect width='24' height='24' fill='#80FF0000'/></svg>");
  EXPECT_EQ(qAlpha(translucent.pixel(12, 12)), 0x80);
  const QImage outlined = Render("<svg><rect x='4' y='4' width='16' height='16' fill='none' stroke='#FFFFFF' stroke-width='2'/></svg>");
  EXPECT_EQ(qAlpha(outlined.pixel(12, 12)), 0);
  // A stroke 2 wide lies half on each side of the edge at x = 4 and covers 3 to 5, so pixel 4 is
  // fully white.
  EXPECT_EQ(outlined.pixel(4, 12), 0xFFFFFFFFu);

  // A line with a fill and no stroke draws nothing; a stroke width of 0 draws
  // no stroke; a stroke without a width is 1 wide.
  EXPECT_EQ(InkColumns(Render("<svg><line x1='0' y1='12' x2='24' y2='12' fill='#FFFFFF'/></svg>")).second, -1);
  EXPECT_EQ(InkColumns(Render("<svg><line x1='0' y1='12' x2='24' y2='12' stroke='red' stroke-width='0'/></svg>")).second, -1);
  const QImage thin = Render("<svg><line x1='12' y1='0' x2='12' y2='24' stroke='red'/></svg>");
  EXPECT_EQ(InkColumns(thin), std::make_pair(11, 12));
}

TEST(SvgPicture, UnknownElementsAreSkippedWithTheirContent) {
  const QImage image = Render("<svg><foo><rect width='24' height='24'/></foo><polyline points='0,0 24,24'/></svg>");
  // The rectangle inside the unknown element would fill all 24 columns if it were read.
  EXPECT_EQ(InkColumns(image).second, -1);
  const QImage grouped = Render("<svg><g transform='translate(12)'><rect width='12' height='24'/></g></svg>");
  // The group moves the rectangle from 0 to 12 over to 12 to 24, which is columns 12 to 23.
  EXPECT_EQ(InkColumns(grouped), std::make_pair(12, 23));
}

TEST(SvgPicture, TextStartsAtItsPercentageAndCentresOnTheMiddleAnchor) {
  const std::string start = R"(<svg viewBox="0 0 768 200"><text x="60%" y="120" font-size="80">Abc</text></svg>)";
  const std::string middle = R"(<svg viewBox="0 0 768 200"><text x="60%" y="120" font-size="80" text-anchor="middle">Abc</text></svg>)";
  const auto [first, last] = InkColumns(Render(start, QSize(768, 200)));
  // The text starts at 60% of 768, which is 460.8. The range leaves room for the blank margin of
  // the first letter, which depends on the font.
  EXPECT_GE(first, 458);
  EXPECT_LE(first, 470);
  const auto [centredFirst, centredLast] = InkColumns(Render(middle, QSize(768, 200)));
  EXPECT_NEAR((centredFirst + centredLast) / 2.0, 460.8, 6);
  // Centring moves the text left by about half its width, so it must end before the text that
  // starts at the same x.
  EXPECT_LT(centredLast, last);
}

TEST(SvgPicture, ABrokenDocumentIsRefused) {
  EXPECT_THROW(SvgPicture::Parse("<svg><rect></svg>"), DataError);
  EXPECT_THROW(SvgPicture::Parse(""), DataError);
  // Four entries with one that is not a number are an error, unlike a view box with too few
  // numbers, which is ignored.
  EXPECT_THROW(SvgPicture::Parse("<svg viewBox='0 0 a 4'/>"), DataError);
  // An external entity is never fetched: its reference reads as nothing.
  EXPECT_EQ(InkColumns(Render("<!DOCTYPE svg [<!ENTITY x SYSTEM 'file:///etc/hostname'>]><svg><text y='20'>&x;</text></svg>")).second,
            -1);
  EXPECT_THROW(SvgPicture::Icon(QStringLiteral("NoSuchIcon")), DataError);
}

TEST(SvgPicture, EveryEmbeddedIconReadsAndDrawsSomething) {
  const QStringList files = QDir(QStringLiteral(":/Assets/Icons")).entryList({QStringLiteral("*.svg")});
  // An empty listing would let the loop below pass without checking anything, so a minimum number
  // of files is required first.
  ASSERT_GE(files.size(), 20);
  for (const QString& file : files) {
    // Drops the four characters of the .svg ending, since Icon takes the bare name.
    const QString name = file.chopped(4);
    std::shared_ptr<const SvgPicture> picture;
    ASSERT_NO_THROW(picture = SvgPicture::Icon(name)) << name.toStdString();
    EXPECT_EQ(picture->ViewBox, QRectF(0, 0, 24, 24)) << name.toStdString();
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      picture->Draw(painter, QRectF(0, 0, 24, 24));
    }
    EXPECT_GE(InkColumns(image).second, 0) << name.toStdString();
  }
}

TEST(SvgPicture, EveryIconTheWindowsNameIsEmbedded) {
  // The icons of the main window, its panels and dialogs, and the effect
  // categories.
  const char* const names[] = {
      "Bold", "Cancel1", "Check1", "CloseButton", "CupNoSteam", "EffectGalleryIcon", "FavStar", "FavStarFilled",
      "FineRotateLeftSvg", "FineRotateRightSvg", "FontColor", "Info", "Italic", "MaximizeButton", "MinButton",
      "PauseSvg", "Pipette", "SkSvg1", "SkSvg2", "SkSvg3", "SkSvg4", "SkSvg5", "SkSvg6", "SkSvg7", "SkSvg8",
      "SkSvg9", "SkSvg10", "SkSvg11", "SkSvg12", "SkSvg13", "SkSvg14", "SkSvg17", "SkSvg18", "SkSvg19", "SkSvg20",
      "SkSvg21", "SkSvg22", "SkSvg23", "SkSvg24", "SkSvg25", "SkSvg26", "SkSvg27", "SkSvg42", "SkSvg43", "SkSvg44",
      "SkSvg45", "SkSvg46", "SkSvg52", "SkSvg53", "SkSvg54", "SkSvgClearCanvas", "SkSvgParamRedo",
      "SkSvgParamUndo", "SkSvgText", "Sunsvg", "ScriptHelp", "ScriptClose", "cross", "left", "moonsvg", "right",
      "zoominskvg", "zoomoutskvg"};
  for (const char* name : names) EXPECT_NO_THROW(SvgPicture::Icon(QString::fromLatin1(name))) << name;
  // The categories come from the catalogue itself, so a new category with an icon that is not
  // embedded fails without a change to this test.
  for (const EffectCategory& category : EffectCatalog::Categories())
    EXPECT_NO_THROW(SvgPicture::Icon(QString::fromStdString(category.Icon))) << category.Icon;
}

TEST(SvgPicture, EmbeddedIconsAreReadOnce) {
  auto sun = SvgPicture::Icon(QStringLiteral("Sunsvg"));
  // This compares pointers, so the second call must hand back the same object and not an equal
  // copy.
  EXPECT_EQ(sun, SvgPicture::Icon(QStringLiteral("Sunsvg")));
  EXPECT_EQ(sun->ViewBox, QRectF(0, 0, 24, 24));
  EXPECT_TRUE(SvgPicture::Icon(QStringLiteral("moonsvg")));
}

TEST(SvgIcon, AWideIconIsCentredUnlessItFillsTheBounds) {
  const SvgPicture wide = SvgPicture::Parse("<svg viewBox='0 0 32 16'><rect width='32' height='16' fill='red'/></svg>");
  // Rows with ink.
  auto rows = [](const QImage& image) {
    int first = image.height(), last = -1;
    for (int y = 0; y < image.height(); ++y)
      if (qAlpha(image.pixel(10, y)) == 255) {
        first = std::min(first, y);
        last = std::max(last, y);
      }
    return std::make_pair(first, last);
  };
  const QImage fitted = SvgIcon::Render(wide, QSizeF(20, 20), 1, 20, 20, false, std::nullopt);
  // The scale is 20 / 32 = 0.625, which makes the icon 10 high. Centring leaves 5 rows free above
  // and below, so the ink is in rows 5 to 14.
  EXPECT_EQ(rows(fitted), std::make_pair(5, 14));
  EXPECT_EQ(InkColumns(fitted), std::make_pair(0, 19));
  const QImage stretched = SvgIcon::Render(wide, QSizeF(20, 20), 1, 20, 20, true, std::nullopt);
  EXPECT_EQ(rows(stretched), std::make_pair(0, 19));
}

TEST(SvgIcon, RendersOncePerPixelSizeAndTint) {
  SvgIcon icon;
  icon.setSize(QSizeF(20, 20));
  icon.SetIcon(QStringLiteral("Sunsvg"));
  icon.SetForeground(QColor::fromRgba(0xFFD5D5D5));
  QImage drawn = testing::PaintRecorded(icon, 1.5);
  // The cached image is measured in device pixels: 20 units at a density of 1.5 make 30, and at 2
  // they make 40.
  EXPECT_EQ(icon.Cached().Width, 30);
  EXPECT_EQ(icon.Cached().Renders, 1);
  // Every visible pixel takes the foreground's colour.
  int visible = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) {
      const QColor c = icon.Cached().Image.pixelColor(x, y);
      // Reading a colour from premultiplied pixels divides by alpha, which is too coarse for faint
      // ones, so these are left out.
      if (c.alpha() < 128) continue;
      ++visible;
      EXPECT_NEAR(c.red(), 0xD5, 2);
      EXPECT_NEAR(c.green(), 0xD5, 2);
      EXPECT_NEAR(c.blue(), 0xD5, 2);
    }
  // Makes sure the loop above has compared a fair number of pixels and did not pass on an empty
  // image.
  EXPECT_GT(visible, 40);
  testing::PaintRecorded(icon, 1.5);
  // The same size and tint again must reuse the image. After that a new tint and a new density
  // each add one rendering.
  EXPECT_EQ(icon.Cached().Renders, 1);
  icon.SetTint(QColor(Qt::red));
  testing::PaintRecorded(icon, 1.5);
  EXPECT_EQ(icon.Cached().Renders, 2);
  testing::PaintRecorded(icon, 2);
  EXPECT_EQ(icon.Cached().Width, 40);
  EXPECT_EQ(icon.Cached().Renders, 3);
  icon.SetKeepColors(true);
  testing::PaintRecorded(icon, 2);
  EXPECT_FALSE(icon.Cached().Tinted);
}

TEST(SvgIcon, ACopyOnWholePixelsIsExactAndAShiftedOneIsResampledWithMitchell) {
  SvgIcon icon;
  icon.setSize(QSizeF(20, 20));
  icon.SetIcon(QStringLiteral("Sunsvg"));
  icon.SetKeepColors(true);
  const QImage drawn = testing::PaintRecorded(icon, 1);
  ASSERT_EQ(icon.Cached().Width, 20);
  // At density 1 and without an offset, image and device pixels coincide, so the copy must match
  // bit for bit.
  EXPECT_EQ(drawn, icon.Cached().Image);

  // Half a device pixel to the right: every pixel is the cubic resampling of
  // the cached image, not the painter's bilinear blend.
  SkiaControl::Op op = icon.Record();
  // The image is wider than the icon, because a shift of half a pixel spreads the 20 columns over
  // 21.
  QImage shifted(24, 20, QImage::Format_ARGB32_Premultiplied);
  shifted.fill(Qt::transparent);
  {
    QPainter painter(&shifted);
    painter.translate(0.5, 0);
    op.Render(painter, 1);
  }
  AffineMap map;
  // The map leads from the device back to the source: after a shift of 0.5 to the right, a device
  // pixel at x reads the source at x - 0.5.
  map.X0 = -0.5;
  // Decal treats everything outside the image as transparent, so the ink fades out at the left and
  // right edges instead of repeating the border pixels.
  const ImageSampler sampler(icon.Cached().Pixels, SamplingOptions::Mitchell(), TileMode::Decal, map, 0, 0, 21, 20);
  std::vector<uint32_t> row(21);
  int differing = 0;
  for (int y = 0; y < 20; ++y) {
    sampler.RenderRow(y, row.data());
    for (int x = 0; x < 21; ++x) {
      const uint32_t got = reinterpret_cast<const uint32_t*>(shifted.constScanLine(y))[x];
      EXPECT_EQ(got, row[x]) << x << "," << y;
      // The unshifted picture has 20 columns, so column 20 of the shifted one is compared with its
      // last column, 19, to stay inside the row.
      differing += got != reinterpret_cast<const uint32_t*>(drawn.constScanLine(y))[std::min(x, 19)];
    }
  }
  // Without this check a painter that ignored the shift could go unnoticed if the expected rows
  // were unshifted too.
  EXPECT_GT(differing, 10);
}

}  // namespace
}  // namespace gr
