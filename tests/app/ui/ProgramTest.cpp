// The program itself, started as a child process with its own home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <zip.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

#include "app/Lang.h"
#include "app/mainwindow/Printing.h"
#include "core/addons/AddOn.h"
#include "support/SystemLibheif.h"
#include "support/TempFolder.h"

namespace gr {
namespace {

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class ProgramTest : public ::testing::Test {
 protected:
  Outcome Start(const QStringList& args, const QString& platform = QStringLiteral("offscreen")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString home = QString::fromStdString(home_.Path().string());
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    std::filesystem::create_directories(home_ / "runtime");
    ::chmod((home_ / "runtime").c_str(), 0700);
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    env.insert("QT_QPA_PLATFORM", platform);
    env.insert("QT_QUICK_BACKEND", "software");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home);
    process.start(QStringLiteral(GR_PROGRAM), args);
    Outcome run;
    if (!process.waitForFinished(60000)) {
      process.kill();
      process.waitForFinished();
      ADD_FAILURE() << "the program did not end";
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
  }

  QString Shot(const char* name) const { return QString::fromStdString((home_ / name).string()); }

  // Each state's screenshot of the whole window, against its golden picture.
  struct State {
    const char* golden;
    QStringList args;
  };
  void ExpectStatesMatchTheirGoldens(std::span<const State> states);

  // No settings file anywhere below the home folder.
  void ExpectNoSettingsWritten() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.Path()))
      EXPECT_NE(entry.path().filename(), "settingsGR.txt") << entry.path();
    EXPECT_FALSE(std::filesystem::exists(home_ / "Documents/Grisaillerie"));
  }

  testing::TempFolder home_;
};

// The window surface's colour halfway down the screenshot, in the margin
// left of the workspace and its shadow (the first column).
QRgb Middle(const QImage& image) { return image.pixel(0, image.height() / 2); }

void ExpectNear(QRgb actual, QRgb expected) {
  EXPECT_EQ(qAlpha(actual), qAlpha(expected));
  EXPECT_NEAR(qRed(actual), qRed(expected), 1);
  EXPECT_NEAR(qGreen(actual), qGreen(expected), 1);
  EXPECT_NEAR(qBlue(actual), qBlue(expected), 1);
}

// A screenshot of the given size and resolution whose margin shows surface.
void ExpectScreenshot(const QString& path, QSize size, int dotsPerMeter, QRgb surface) {
  QImage image(path);
  ASSERT_FALSE(image.isNull()) << path.toStdString();
  EXPECT_EQ(image.size(), size);
  EXPECT_EQ(image.dotsPerMeterX(), dotsPerMeter);
  EXPECT_EQ(image.dotsPerMeterY(), dotsPerMeter);
  ExpectNear(Middle(image), surface);
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);  // outside the rounded corner
}

TEST_F(ProgramTest, ScreenshotOfTheEmptyWindowAtDesignSize) {
  Outcome run = Start({"--screenshot", Shot("out.png")});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  ExpectScreenshot(Shot("out.png"), QSize(1419, 1033), 3780, 0xF0314158);  // 96 dpi, the dark surface
  ExpectNoSettingsWritten();
}

TEST_F(ProgramTest, ScaleTwoDoublesThePixelsAndTheResolution) {
  Outcome run = Start({"--screenshot", Shot("big.png"), "--scale", "2", "--delay", "0", "--light"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  ExpectScreenshot(Shot("big.png"), QSize(2838, 2066), 7559, 0xF0D1D4DA);  // 192 dpi, the light surface
  ExpectNoSettingsWritten();  // the theme switch is not stored
}

TEST_F(ProgramTest, WindowSizeOptions) {
  Outcome run = Start({"--screenshot", Shot("small.png"), "--width", "1200", "--height", "800", "--delay", "0",
                   "--scale", "0.5"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(QImage(Shot("small.png")).size(), QSize(600, 400));
}

// A small photo-like picture: a gradient with a dark disc.
QImage Fixture() {
  QImage image(160, 100, QImage::Format_RGB32);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 160; ++x) {
      const int dx = x - 110, dy = y - 50;
      const bool disc = dx * dx + dy * dy < 900;
      image.setPixel(x, y, disc ? qRgb(30, 40, 60) : qRgb(x + 60, 120 + y, 200 - y));
    }
  return image;
}

// The picture is the golden one of that name but for small differences of
// antialiasing (GR_UPDATE_GOLDEN=1 writes it anew).
void ExpectNearGolden(const QImage& image, const char* name) {
  const QString golden = QStringLiteral(GR_GOLDEN_FOLDER) + "/" + QLatin1String(name);
  if (std::getenv("GR_UPDATE_GOLDEN") != nullptr) { ASSERT_TRUE(image.save(golden)); }
  const QImage expected = QImage(golden).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(expected.size(), image.size()) << "no golden picture " << golden.toStdString();
  long long sum = 0, above = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y), q = expected.pixel(x, y);
      const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
      sum += d;
      above += d > 24;
    }
  const double pixels = static_cast<double>(image.width()) * image.height();
  EXPECT_LT(sum / pixels, 1.0) << name;
  EXPECT_LT(above / pixels, 0.002) << name;
}

TEST_F(ProgramTest, ScreenshotOfAPictureInTheSplitView) {
  const QString picture = Shot("photo.png");
  const QString shot = Shot("split.png");
  ASSERT_TRUE(Fixture().save(picture));
  // The window's smallest size, with the side panels beside the workspace.
  Outcome run = Start({"--screenshot", shot, "--image", picture, "--split", "--width", "1080", "--height", "768",
                       "--delay", "0"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const QImage image = QImage(shot).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(image.size(), QSize(1080, 768));
  // The handle runs down the middle of the fitted picture (the middle of
  // the workspace), white.
  EXPECT_EQ(image.pixel(540, 429), qRgb(255, 255, 255));
  EXPECT_NE(image.pixel(530, 429), qRgb(255, 255, 255));

  ExpectNearGolden(image, "SplitView.png");
}

TEST_F(ProgramTest, ScreenshotOfTheCanvasColourDialog) {
  const QString shot = Shot("canvas.png");
  Outcome run = Start({"--screenshot", shot, "--canvas", "--width", "600", "--height", "460", "--delay", "0"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const QImage image = QImage(shot).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(image.size(), QSize(600, 460));
  // The swatch of the current colour shows white.
  EXPECT_EQ(image.pixel(100 + 233 + 16, 50 + 106 + 22), qRgb(255, 255, 255));
  ExpectNearGolden(image, "CanvasColour.png");
}

// The screenshot mode in each language: the window renders, and in every
// language but English its texts differ from the English ones.
TEST_F(ProgramTest, ScreenshotModeRendersEveryLanguage) {
  const QString english = Shot("en.png");
  ASSERT_EQ(Start({"--screenshot", english, "--delay", "0", "--effect", "300"}).exitCode, 0);
  const QImage englishImage = QImage(english).convertToFormat(QImage::Format_ARGB32);
  for (const Lang::Language& language : Lang::Languages()) {
    const QString code = QString::fromUtf8(language.Code.data(), static_cast<qsizetype>(language.Code.size()));
    const QString shot = Shot("language.png");
    Outcome run = Start({"--screenshot", shot, "--delay", "0", "--effect", "300", "--language", code});
    ASSERT_EQ(run.exitCode, 0) << code.toStdString() << run.out << run.err;
    const QImage image = QImage(shot).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(1419, 1033)) << code.toStdString();
    EXPECT_EQ(image == englishImage, code == QLatin1String("en")) << code.toStdString();
  }
}

// The frame, both bars and the workspace in each state that matters.
void ProgramTest::ExpectStatesMatchTheirGoldens(std::span<const State> states) {
  for (const State& state : states) {
    const QString shot = Shot("state.png");
    Outcome run = Start(QStringList{"--screenshot", shot, "--delay", "0"} + state.args);
    ASSERT_EQ(run.exitCode, 0) << state.golden << run.out << run.err;
    const QImage image = QImage(shot).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(1419, 1033)) << state.golden;
    ExpectNearGolden(image, state.golden);
  }
}

TEST_F(ProgramTest, MainWindowStatesMatchTheirGoldenPictures) {
  const QString picture = Shot("photo.png");
  ASSERT_TRUE(Fixture().save(picture));
  // The batch card with three listed pictures, the first of them opened.
  QString batchList = QStringLiteral("batch:");
  for (const char* name : {"Harbour at dawn.png", "market.jpg", "Old town.png"}) {
    ASSERT_TRUE(Fixture().save(Shot(name)));
    batchList += Shot(name) + QLatin1Char(';');
  }
  const State states[] = {
      {"MainWindowImage.png", {"--image", picture}},
      {"MainWindowDark.png", {}},
      {"MainWindowLight.png", {"--light"}},
      {"MainWindowProgress.png", {"--progress", "40"}},
      {"MainWindowGerman.png", {"--language", "de", "--progress", "40"}},
      // Black & White selected: its group opened and scrolled into view,
      // its sliders and option rows on the right.
      {"MainWindowEffect200.png", {"--effect", "200"}},
      {"MainWindowFavourites.png", {"--favourites", "100,200", "--favmenu", "1"}},
      // The SVG switch of Palette knife flipped on, below it the angularity row.
      {"MainWindowExtra.png", {"--effect", "309", "--extra"}},
      // Each tool window as its screenshot state shows it, over the picture.
      {"ToolRotation.png", {"--image", picture, "--tool", "rotation", "--angle", "12"}},
      // The brush panel with a diagonal stroke in magenta, not applied; the
      // stroke painted with the selected effect; the stroke erased; the
      // eraser add-on's offer.
      {"ToolBrush.png", {"--image", picture, "--tool", "brush"}},
      {"ToolBrushed.png", {"--image", picture, "--tool", "brushed"}},
      {"ToolErased.png", {"--image", picture, "--tool", "erased"}},
      {"ToolAddon.png", {"--image", picture, "--tool", "addon"}},
      {"ToolResize.png", {"--image", picture, "--tool", "resize"}},
      // The source blended with itself, Normal at 50 %.
      {"ToolCrop.png", {"--image", picture, "--tool", "crop"}},
      {"ToolCombine.png", {"--image", picture, "--tool", "combine"}},
      // The texture and frame panels with their first choices: Paper, and
      // frame 1 around the picture.
      {"ToolTexture.png", {"--image", picture, "--tool", "texture"}},
      {"ToolFrame.png", {"--image", picture, "--tool", "frame"}},
      {"ToolBatch.png", {"--image", picture, "--tool", "batch"}},
      {"ToolBatchFilled.png", {"--image", picture, "--tool", batchList}},
      // The script editor over the window, and with its help panel open.
      {"ToolScripts.png", {"--image", picture, "--tool", "scripts"}},
      {"ToolScriptsLight.png", {"--image", picture, "--tool", "scripts", "--light"}},
      {"ToolScriptHelp.png", {"--image", picture, "--tool", "scripthelp"}},
      {"ToolScriptHelpLight.png", {"--image", picture, "--tool", "scripthelp", "--light"}},
      // Black & White applied: the result on the canvas, its preview, undo on.
      {"MainWindowApplied.png", {"--image", picture, "--effect", "200", "--apply"}},
      // The same with the split view: the source left of the handle, the result right.
      {"MainWindowAppliedSplit.png", {"--image", picture, "--effect", "200", "--apply", "--split"}},
      // The history gallery unfolded after the apply: the result's thumbnail
      // left of the source's, which carries the blue dot.
      {"MainWindowGallery.png", {"--image", picture, "--effect", "200", "--apply", "--tool", "gallery"}},
      // The pause prompt over a run at 40 %.
      {"ToolPause.png", {"--image", picture, "--tool", "pause", "--progress", "40"}},
      // The canvas colour dialog over the picture, on white.
      {"ToolCanvas.png", {"--image", picture, "--canvas"}},
      // Palette transfer applied: the choice box with the built-in reference
      // and the palette strip of the run.
      {"ToolPaletteReference.png", {"--image", picture, "--effect", "406", "--apply"}},
  };
  ExpectStatesMatchTheirGoldens(states);
}

// The panels that choose an effect's extra input: the lookup tables with
// the preview of the picture, the tile sets, and the brush picker over a
// zip of tips the test writes (ellipses turned and stretched).
TEST_F(ProgramTest, InputPanelsMatchTheirGoldenPictures) {
  const QString picture = Shot("photo.png");
  ASSERT_TRUE(Fixture().save(picture));
  const std::string tips = (home_ / "tips.zip").string();
  std::vector<QByteArray> pngs;
  for (int i = 0; i < 5; ++i) {
    QImage tip(64, 64, QImage::Format_ARGB32_Premultiplied);
    tip.fill(Qt::transparent);
    QPainter painter(&tip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(32, 32);
    painter.rotate(i * 30);
    painter.setBrush(Qt::black);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(-28, -6 - 4 * i, 56, 12 + 8 * i));
    painter.end();
    QBuffer bytes(&pngs.emplace_back());
    bytes.open(QIODevice::WriteOnly);
    ASSERT_TRUE(tip.save(&bytes, "PNG"));
  }
  int code = 0;
  zip_t* zip = zip_open(tips.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_TRUE(zip);
  for (size_t i = 0; i < pngs.size(); ++i) {
    zip_source_t* source = zip_source_buffer(zip, pngs[i].constData(), static_cast<zip_uint64_t>(pngs[i].size()), 0);
    ASSERT_GE(zip_file_add(zip, ("tip" + std::to_string(i) + ".png").c_str(), source, 0), 0);
  }
  ASSERT_EQ(zip_close(zip), 0);
  const State states[] = {
      {"ToolLut.png", {"--image", picture, "--tool", "lut"}},
      {"ToolTile.png", {"--image", picture, "--effect", "504", "--tool", "tile"}},
      {"ToolBrushes.png",
       {"--image", picture, "--effect", "302", "--tool", QString::fromStdString("brushes:" + tips)}},
  };
  ExpectStatesMatchTheirGoldens(states);
}

// The text window with its font list and marks: the program sees only its own font,
// installed as a system font too, so the picture does not depend on the
// machine's fonts, and the family is listed once.
TEST_F(ProgramTest, TextWindowMatchesItsGoldenPicture) {
  const std::filesystem::path fonts = home_ / "fonts";
  std::filesystem::create_directories(fonts);
  const std::filesystem::path assets = std::filesystem::path(GR_GOLDEN_FOLDER) / ".." / ".." / ".." / "Assets" / "Fonts";
  for (const char* font : {"Inter-Regular.otf", "Inter-Italic.otf"})
    std::filesystem::copy_file(assets / font, fonts / font);
  const std::filesystem::path config = home_ / "fonts.conf";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << fonts.string() << "</dir><cachedir>"
                        << (home_ / "fontcache").string() << "</cachedir></fontconfig>\n";
  qputenv("FONTCONFIG_FILE", QByteArray::fromStdString(config.string()));
  struct Unset {
    ~Unset() { qunsetenv("FONTCONFIG_FILE"); }
  } unset;  // also when an assertion ends the test early
  const QString picture = Shot("photo.png");
  ASSERT_TRUE(Fixture().save(picture));
  // The sample text and the red logo 300 units above it, with every handle;
  // turned, the text's frame and handles turn with it.
  const std::pair<const char*, QStringList> states[] = {
      {"ToolText.png", {}},
      {"ToolTextTurned.png", {"--angle", "15"}},
      {"ToolTextTurnedLight.png", {"--angle", "15", "--light"}},
  };
  for (const auto& [golden, extra] : states) {
    const QString shot = Shot("text.png");
    Outcome run = Start(QStringList{"--screenshot", shot, "--delay", "0", "--image", picture, "--tool", "text"} + extra);
    ASSERT_EQ(run.exitCode, 0) << golden << run.out << run.err;
    const QImage image = QImage(shot).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(1419, 1033));
    ExpectNearGolden(image, golden);
  }
}

// A long run shortly after its start: the pause button and the empty bar on
// the program bar, the picture still on the canvas (its first intermediate
// picture comes 1.5 s after the start).
TEST_F(ProgramTest, ScreenshotDuringARun) {
  QImage large(3000, 2000, QImage::Format_RGB32);
  for (int y = 0; y < large.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(large.scanLine(y));
    for (int x = 0; x < large.width(); ++x) {
      const int dx = x - 2000, dy = y - 1000;
      row[x] = dx * dx + dy * dy < 360000 ? qRgb(30, 40, 60) : qRgb(x * 255 / 3000, 120 + y / 20, 200 - y / 20);
    }
  }
  const QString picture = Shot("large.png");
  ASSERT_TRUE(large.save(picture));
  const QString shot = Shot("during.png");
  Outcome run = Start({"--screenshot", shot, "--delay", "0", "--image", picture, "--effect", "102", "--during", "300"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const QImage image = QImage(shot).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(image.size(), QSize(1419, 1033));
  ExpectNearGolden(image, "MainWindowDuring.png");
}

// The shell's pop-ups: the main menu, the language list beside it and the
// interface-size window over the window.
TEST_F(ProgramTest, ShellPopupsMatchTheirGoldenPictures) {
  for (const auto& [tool, golden] : {std::pair{"menu", "MainWindowMenu.png"}, {"languages", "MainWindowLanguages.png"},
                                     {"zoom", "MainWindowZoom.png"}}) {
    const QString shot = Shot("shell.png");
    Outcome run = Start({"--screenshot", shot, "--delay", "0", "--tool", tool});
    ASSERT_EQ(run.exitCode, 0) << golden << run.out << run.err;
    const QImage image = QImage(shot).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(1419, 1033)) << golden;
    ExpectNearGolden(image, golden);
  }
}

// The print window over the picture without a printer: the A4 page with the
// picture fitted inside its margins, upright and, with an angle of 90, in
// landscape.
TEST_F(ProgramTest, PrintWindowMatchesItsGoldenPictures) {
  if (!Printing::Printers().empty()) GTEST_SKIP() << "this machine has printers; the window would list them";
  const QString picture = Shot("photo.png");
  ASSERT_TRUE(Fixture().save(picture));
  for (const auto& [angle, golden] : {std::pair{"0", "ToolPrint.png"}, {"90", "ToolPrintLandscape.png"}}) {
    const QString shot = Shot("print.png");
    Outcome run = Start({"--screenshot", shot, "--delay", "0", "--image", picture, "--tool", "print", "--angle", angle});
    ASSERT_EQ(run.exitCode, 0) << golden << run.out << run.err;
    const QImage image = QImage(shot).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(1419, 1033)) << golden;
    ExpectNearGolden(image, golden);
  }
}

// The quick-start tour three steps on: the built-in picture opened, Black &
// White selected, the card beside the framed preview with its arrow. The
// same command line draws the same picture.
TEST_F(ProgramTest, TourMatchesItsGoldenPicture) {
  const QString shot = Shot("tour.png");
  Outcome run = Start({"--screenshot", shot, "--delay", "0", "--tool", "tour", "--angle", "3"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const QImage image = QImage(shot).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(image.size(), QSize(1419, 1033));
  ExpectNearGolden(image, "MainWindowTour.png");
  const QString again = Shot("again.png");
  ASSERT_EQ(Start({"--screenshot", again, "--delay", "0", "--tool", "tour", "--angle", "3"}).exitCode, 0);
  EXPECT_EQ(QImage(again).convertToFormat(QImage::Format_ARGB32), image);
  ExpectNoSettingsWritten();
}

TEST_F(ProgramTest, SilentRunStartsNoUserInterface) {
  // A display server that does not exist would stop any start of the toolkit.
  Outcome run = Start({"in.jpg", "--silent", "out.jpg"}, QStringLiteral("no-such-platform"));
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(testing::ReadBytes(home_ / "silent_status.txt"), "ERROR IoError: input not found: out.jpg");
  EXPECT_EQ(run.err.find("platform"), std::string::npos) << run.err;
  ExpectNoSettingsWritten();
}

TEST_F(ProgramTest, MalformedCommandLineIsReported) {
  Outcome run = Start({"--screenshot", Shot("never.png"), "--width", "wide"});
  EXPECT_EQ(run.exitCode, 2);
  // On the offscreen platform nobody could see a message box: standard error.
  EXPECT_NE(run.err.find("--width needs a whole number"), std::string::npos) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(home_ / "never.png"));
}

TEST_F(ProgramTest, UnwritableScreenshotFails) {
  Outcome run = Start({"--screenshot", Shot("no/such/folder/x.png"), "--delay", "0"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("Cannot write the screenshot"), std::string::npos) << run.out;
}

// The dialogs and the card the window opens over itself: the advanced
// settings, the effect gallery and the donation card.
TEST_F(ProgramTest, DialogsOverTheWindowMatchTheirGoldenPictures) {
  struct State {
    const char* golden;
    const char* tool;
  };
  const State states[] = {
      {"MainWindowAdvanced.png", "advanced"},
      {"MainWindowEffectGallery.png", "effects"},
      {"MainWindowCoffee.png", "coffee"},
  };
  for (const State& state : states) {
    const QString shot = Shot("dialog.png");
    Outcome run = Start({"--screenshot", shot, "--delay", "0", "--tool", state.tool});
    ASSERT_EQ(run.exitCode, 0) << state.golden << run.out << run.err;
    const QImage image = QImage(shot).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(1419, 1033)) << state.golden;
    ExpectNearGolden(image, state.golden);
  }
}

// Where the add-on rows of the advanced settings lie in the screenshot.
const QRect AddonRows(445, 698, 530, 104);

// The add-on rows of the advanced settings with the HEIC decoder installed
// in the user's add-on folder: its row offers the removal, the networks'
// rows the download.
TEST_F(ProgramTest, AdvancedSettingsShowAnInstalledAddOn) {
  const auto library = test::SystemLibheif();
  if (!library) GTEST_SKIP() << "libheif.so.1 (Debian package libheif1) is not installed";
  const std::filesystem::path installed = home_ / ".local" / "share" / "Grisaillerie" / "Heif" / "libheif.so.1";
  std::filesystem::create_directories(installed.parent_path());
  std::filesystem::copy_file(*library, installed);
  if (!AddOn::Heif.Trusted(installed)) {
    GTEST_SKIP() << "this build of libheif.so.1 is not the one the add-on table accepts";
  }
  const QString shot = Shot("addons.png");
  Outcome run = Start({"--screenshot", shot, "--delay", "0", "--tool", "advanced"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const QImage image = QImage(shot).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(image.size(), QSize(1419, 1033));
  ExpectNearGolden(image.copy(AddonRows), "AdvancedAddonRows.png");
}

}  // namespace
}  // namespace gr
