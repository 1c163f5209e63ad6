// The panels that choose the extra inputs of effects, on the real window:
// lookup tables with their delayed preview, tile sets edited and filed, and
// brush tips picked, exported, fitted for the palette knife and reset.
#include <gtest/gtest.h>
#include <zip.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QQuickItem>
#include <QQuickWindow>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/PaintBox.h"
#include "app/mainwindow/MainWindow.h"
#include "core/brushes/BrushSheet.h"
#include "core/effects/EffectContext.h"
#include "core/effects/photolab/Luts.h"
#include "core/effects/stylize/TileSet.h"
#include "core/script/ScriptState.h"
#include "support/TempFolder.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

// A 2-sided table that sends every colour to one colour.
std::string FlatCube(double r, double g, double b) {
  // LUT_3D_SIZE 2 asks for 2 x 2 x 2 = 8 entries, hence the 8 equal lines. With equal corners,
  // interpolation gives the same colour everywhere, so FlatCube(1, 0, 0) turns a picture of any
  // colour pure red.
  std::string text = "LUT_3D_SIZE 2\n";
  for (int i = 0; i < 8; ++i) text += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n";
  return text;
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before a test passes its path on. Binary mode keeps the line ends as written.
  std::ofstream(path, std::ios::binary) << text;
}

// Builds an archive from pairs of entry name and content. The ASSERT macros return from this
// function only, so a failure here marks the test as failed while the calling test runs on.
void WriteZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_TRUE(zip);
  for (const auto& [name, bytes] : entries) {
    // The last argument 0 leaves the bytes owned by the caller. libzip reads them as late as
    // zip_close, so the entries must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  // The archive is written here; before this call the entries are only registered.
  ASSERT_EQ(zip_close(zip), 0);
}

// A brush tip: an inked ellipse on transparency (or nothing when blank).
PixelBuffer Tip(int width, int height, bool blank = false) {
  PixelBuffer tip(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Pixel centres are mapped to -0.5..0.5 on both axes, so the shape follows the tip's
      // proportions. At width 20, x = 0 gives u = 0.5 / 20 - 0.5 = -0.475.
      const double u = (x + 0.5) / width - 0.5, v = (y + 0.5) / height - 0.5;
      // The limit 0.2 is a squared radius of about 0.447 of the box, which inks roughly 63% of it
      // (pi * 0.2) and leaves the corners transparent.
      tip.Pixels[static_cast<size_t>(y * width + x)] = !blank && u * u + v * v < 0.2 ? 0xFF000000u : 0;
    }
  return tip;
}

std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The default-made second iterator marks the end of the stream, so the whole file is read. A
  // file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test its own window with time under the test's control: Delay returns futures that
// stay open until Fire ends them, and TickCount reads now_. Results that arrive later are awaited
// with WaitFor or Await, which suits work on other threads as well.
class MainWindowPanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    // The fake clock: a delay ends when the test says so.
    W().Delay = [this](int) {
      // The list has to keep the promise alive: a QPromise destroyed before it is finished cancels
      // its future, and the delay would end as cancelled instead of when Fire says so.
      auto promise = std::make_shared<QPromise<void>>();
      promise->start();
      delays_.push_back(promise);
      return promise->future();
    };
    W().TickCount = [this] { return now_; };
  }
  // The order matters. ImageMade may hold a reference to a local of the test body, which is gone
  // by now, so it is cleared before anything can compute a picture. Fire then ends the open delays
  // so that work waiting on them can run out, and the window goes last.
  void TearDown() override {
    HistoryStep::ImageMade = nullptr;
    Fire();
    testing::WaitFor([&] { return !W().Busy; });
    window_.reset();
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  // A hidden panel counts as no message, whatever text it still holds, so comparing with "" checks
  // that nothing is being shown.
  std::string Message() const { return Ui().MessageShade->isVisible() ? Ui().MessageText->Text().toStdString() : ""; }
  void CloseMessage() { Ui().MessageShade->setVisible(false); }
  // Stopping the preview timer after opening the picture lets a test check later with isActive()
  // that its own steps started it again.
  void Load(uint32_t colour = 0xFF2040C0u) {
    testing::OpenAsStep(W(), testing::Solid(40, 30, colour));
    W().PreviewTimer.stop();
  }
  // Ends every delay asked for so far.
  void Fire() {
    // The list is emptied before any promise is finished, because a continuation may ask for a new
    // delay and append to delays_ during the loop. Such a new delay stays open until the next
    // Fire, so a chain of delays needs one call for each link.
    auto pending = std::exchange(delays_, {});
    for (auto& promise : pending) promise->finish();
    // Lets continuations that were queued on the event loop run before the test looks at the
    // result.
    QCoreApplication::processEvents();
  }
  void Press(int key) {
    // sendEvent delivers at once, so the direct effect of the key can be checked on the next line.
    // No release follows the press.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(W().Window(), &press);
  }
  // Emits the button's signal by name, without a mouse event. This works on a disabled or hidden
  // button too, so tests check isEnabled() and isVisible() separately.
  static void Click(QQuickItem* button) { QMetaObject::invokeMethod(button, "clicked"); }
  std::string Text(FmxLabel* label) const { return label->property("text").toString().toStdString(); }
  // The colour at the centre of what a painter draws on w x h.
  static QRgb Centre(const std::function<void(QPainter&)>& paint, int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // Starting from transparent makes an empty painter function show up as a wrong colour in the
    // comparison; calling it would throw.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (paint) paint(painter);
    painter.end();
    return image.pixel(w / 2, h / 2);
  }
  // Waits until the LUT preview shows a finished picture.
  bool AwaitLutPreview() {
    // The preview waits for its delay, which ends only through Fire, so waiting without this call
    // would run into the timeout.
    Fire();
    return testing::WaitFor([&] { return W().LutPreviewImage != nullptr; });
  }
  template <class T>
  static bool Await(const QFuture<T>& future) {
    return testing::WaitFor([&] { return future.isFinished(); });
  }

  testing::TempFolder folder_;
  std::vector<std::shared_ptr<QPromise<void>>> delays_;
  int64_t now_ = 1000;
  // Declared last and so destroyed first: the hooks set on the window use delays_ and now_ through
  // the fixture.
  std::unique_ptr<MainWindow> window_;
};

// --- Lookup tables ----------------------------------------------------------

TEST_F(MainWindowPanelsTest, AFirstOpeningSelectsTheFirstBuiltInTable) {
  W().OpenLutPanel();
  EXPECT_FALSE(Ui().LutShade->isVisible());  // no picture: refused
  Load();
  W().OpenLutPanel();
  ASSERT_TRUE(Ui().LutShade->isVisible());
  EXPECT_EQ(Text(Ui().LutName), "Architecture");
  EXPECT_EQ(Ui().LutList->property("currentIndex").toInt(), 0);
  ASSERT_TRUE(W().LutPreviewTable);
  EXPECT_EQ(W().LutPreviewTable->Name, "Architecture");
  EXPECT_EQ(W().LutEntries.size(), Lut::EmbeddedNames().size());
  EXPECT_TRUE(Ui().LutApply->hasActiveFocus());
  // The preview works on the picture itself when it is small.
  EXPECT_EQ(W().LutPreviewSource, W().Source);
}

TEST_F(MainWindowPanelsTest, AZipOfThreeTablesAddsThreeAndSelectsTheLast) {
  Load();
  W().OpenLutPanel();
  const auto zip = folder_ / "three.zip";
  // Entries are named after the file alone: "looks/Warm one.cube" is expected as "Warm one",
  // without folder and extension.
  WriteZip(zip, {{"looks/Warm one.cube", FlatCube(1, 0.5, 0)},
                 {"Warm two.cube", FlatCube(1, 0.6, 0)},
                 {"Warm three.cube", FlatCube(1, 0.7, 0)}});
  const size_t before = W().LutEntries.size();
  W().AddLutFiles({zip.string()});
  ASSERT_EQ(W().LutEntries.size(), before + 3);
  EXPECT_EQ(W().LutEntries[before].first, "Warm one");
  EXPECT_EQ(W().LutEntries.back().first, "Warm three");
  EXPECT_EQ(Text(Ui().LutName), "Warm three");
  // The three new tables take the indices before, before + 1 and before + 2, so the last one is at
  // before + 2.
  EXPECT_EQ(Ui().LutList->property("currentIndex").toInt(), static_cast<int>(before + 2));
  EXPECT_EQ(W().LutPreviewTable, W().LutEntries.back().second);
  EXPECT_EQ(Message(), "");
}

TEST_F(MainWindowPanelsTest, AUserTableNamedLikeABuiltInOneReplacesItAndIsUsed) {
  Load();
  W().OpenLutPanel();
  const auto blues = folder_ / "Blues.cube";
  WriteText(blues, FlatCube(1, 0, 0));
  const size_t before = W().LutEntries.size();
  W().AddLutFiles({blues.string()});
  EXPECT_EQ(W().LutEntries.size(), before);  // replaced, not added
  const auto entry = std::find_if(W().LutEntries.begin(), W().LutEntries.end(),
                                  [](const auto& e) { return e.first == "Blues"; });
  ASSERT_NE(entry, W().LutEntries.end());
  ASSERT_TRUE(entry->second);
  // The name is the same for both tables, so the file path is what tells the user's table from the
  // built-in one.
  EXPECT_EQ(entry->second->File, blues);
  // Chosen again later, the user's table is the one selected and used.
  W().SelectLut("Architecture");
  W().SelectLut("Blues");
  EXPECT_EQ(W().LutPreviewTable, entry->second);
  Click(Ui().LutApply);
  EXPECT_FALSE(Ui().LutShade->isVisible());
  EXPECT_EQ(W().ChosenLut, entry->second);
  // Load stopped this timer, so finding it active means that a step since then asked for a new
  // effect preview.
  EXPECT_TRUE(W().PreviewTimer.isActive());
  auto context = W().MakeEffectContext(404, CancelToken(), nullptr, nullptr, 0, 0, nullptr, false);
  EXPECT_EQ(context->Lut, entry->second);
  // Opened again, the panel shows the chosen table.
  W().OpenLutPanel();
  EXPECT_EQ(Text(Ui().LutName), "Blues");
}

TEST_F(MainWindowPanelsTest, CancelKeepsTheChosenTableAndSelectUnchangedConfirmsIt) {
  Load();
  // The ways of leaving the panel, each with whether it confirms the selection. The actions are
  // stored as functions so that one loop can apply the same checks to all of them.
  struct Case {
    const char* name;
    std::function<void()> close;
    bool confirms;
  } cases[] = {
      {"Cancel", [this] { Click(Ui().LutCancel); }, false},
      {"cross", [this] { Click(Ui().LutClose); }, false},
      {"Escape", [this] { Press(Qt::Key_Escape); }, false},
      {"Select", [this] { Click(Ui().LutApply); }, true},
      {"Enter",
       [this] {
         Ui().LutList->forceActiveFocus();  // not on a button: Enter confirms the panel
         Press(Qt::Key_Return);
       },
       true},
  };
  for (const Case& c : cases) {
    // Without the reset, a table confirmed in one round would still be chosen in the next, and the
    // panel would open on it instead of on the first table.
    W().ChosenLut.reset();
    W().OpenLutPanel();
    ASSERT_TRUE(Ui().LutShade->isVisible()) << c.name;
    // Selecting another table gives the cancelling cases something to discard. The confirming
    // cases leave the opening selection alone, which is why "Architecture" is expected from them.
    if (!c.confirms) W().SelectLut("Blues");  // browsing, then leaving
    c.close();
    EXPECT_FALSE(Ui().LutShade->isVisible()) << c.name;
    if (c.confirms) {
      ASSERT_TRUE(W().ChosenLut) << c.name;
      EXPECT_EQ(W().ChosenLut->Name, "Architecture") << c.name;
    } else {
      EXPECT_FALSE(W().ChosenLut) << c.name;
    }
  }
}

TEST_F(MainWindowPanelsTest, WalkingTheListComputesOnlyTheLastPreview) {
  Load();
  W().OpenLutPanel();
  // Atomic, so that the hook can count from a worker thread while the test reads the value.
  std::atomic<int> runs{0};
  HistoryStep::ImageMade = [&runs](const MainWindow::Picture& image) {
    // Only pictures of the loaded size, 40 x 30, are counted. The preview of so small a picture is
    // computed at full size, so it is among them.
    if (image && image->Width == 40 && image->Height == 30) ++runs;
  };
  // Starts at 1 because opening the panel has already selected index 0, and setting a property to
  // the value it has signals no change.
  for (int i = 1; i <= 4; ++i) Ui().LutList->setProperty("currentIndex", i);
  EXPECT_EQ(delays_.size(), 5u);  // one request per selection, the opening's too
  EXPECT_EQ(W().LutPreviewGeneration, 5);
  // Fire ends all five delays together, yet only one picture is made, the one for index 4: the
  // four earlier requests have been overtaken by the time their delays end.
  ASSERT_TRUE(AwaitLutPreview());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(Text(Ui().LutName), W().LutEntries[4].first);
  // Nothing is computed before the delay is over.
  Ui().LutList->setProperty("currentIndex", 2);
  // Gives work that wrongly skipped the delay a chance to run and be counted. The open delay
  // itself is ended in TearDown, after the counting hook has been removed.
  QCoreApplication::processEvents();
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(MainWindowPanelsTest, TheLeftButtonOnThePreviewShowsTheOriginal) {
  Load(0xFF2040C0u);
  W().OpenLutPanel();
  const auto red = folder_ / "Red.cube";
  WriteText(red, FlatCube(1, 0, 0));
  W().AddLutFiles({red.string()});
  ASSERT_TRUE(AwaitLutPreview());
  const QSizeF size = Ui().LutPreview->size();
  const int w = static_cast<int>(size.width()), h = static_cast<int>(size.height());
  EXPECT_EQ(Centre(W().LutPreviewPainter(size), w, h), qRgb(255, 0, 0));
  const QPointF centre(w / 2.0, h / 2.0);
  // The first LeftButton is the button that caused the event, the second the buttons held
  // afterwards. The release below therefore passes NoButton for the held ones.
  QMouseEvent press(QEvent::MouseButtonPress, centre, Ui().LutPreview->mapToScene(centre), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Ui().LutPreview, &press);
  EXPECT_TRUE(W().LutShowOriginal);
  EXPECT_EQ(Centre(W().LutPreviewPainter(size), w, h), qRgb(0x20, 0x40, 0xC0));
  QMouseEvent release(QEvent::MouseButtonRelease, centre, Ui().LutPreview->mapToScene(centre), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Ui().LutPreview, &release);
  EXPECT_FALSE(W().LutShowOriginal);
  EXPECT_EQ(Centre(W().LutPreviewPainter(size), w, h), qRgb(255, 0, 0));
}

TEST_F(MainWindowPanelsTest, UnreadableLutFilesAreReportedAndTheOthersStillLoad) {
  Load();
  // This file can be opened but holds no table, while missing.cube fails on opening. The two cases
  // lead to different messages.
  WriteText(folder_ / "empty.cube", "TITLE \"nothing\"\n");
  WriteText(folder_ / "Good.cube", FlatCube(0, 1, 0));
  struct Case {
    std::string first;
    std::string message;  // the start of the message
  } cases[] = {
      {"empty.cube", "No 3D LUT could be read from empty.cube"},
      {"missing.cube", "Error: "},
  };
  for (const Case& c : cases) {
    W().OpenLutPanel();
    // The bad file comes first, so finding "Good" selected shows that loading went on after the
    // failure.
    W().AddLutFiles({(folder_ / c.first).string(), (folder_ / "Good.cube").string()});
    EXPECT_EQ(Message().substr(0, c.message.size()), c.message) << c.first;
    EXPECT_EQ(Text(Ui().LutName), "Good") << c.first;
    EXPECT_EQ(W().LutEntries.back().first, "Good") << c.first;
    // The message and the panel are both closed, so the next round starts from a fresh opening and
    // cannot pass on the message of this one.
    CloseMessage();
    W().CloseLutPanel();
  }
  EXPECT_EQ(W().LutEntries.size(), Lut::EmbeddedNames().size() + 1);  // loaded twice, listed once
}

// --- Tile sets --------------------------------------------------------------

TEST_F(MainWindowPanelsTest, ATriangleSetDisablesShapesPerTileYetShowsItsValue) {
  W().OpenTilePanel();  // no picture needed
  ASSERT_TRUE(Ui().TileShade->isVisible());
  EXPECT_EQ(W().SelectedTile, 0);
  EXPECT_EQ(W().TileSets.size(), TileSet::Presets().size());
  TileSet triangle = TileSet::Presets()[0];
  triangle.Kind = TileKind::Triangle;
  triangle.Bands = 5;
  triangle.Weight = 0.125f;  // 12.5 shows as 12 (halves to even)
  W().ShowTileSet(std::make_shared<const TileSet>(triangle));
  // The slider for bands is disabled and dimmed for a triangle set, but its value and label must
  // still follow the set, here 5.
  EXPECT_FALSE(Ui().TileBands->isEnabled());
  EXPECT_DOUBLE_EQ(Ui().TileBands->opacity(), 0.6);
  EXPECT_EQ(Ui().TileBands->property("value").toDouble(), 5);
  EXPECT_EQ(Text(Ui().TileBandsValue), "5");
  EXPECT_EQ(Ui().TileWeight->property("value").toDouble(), 12);
  EXPECT_EQ(Text(Ui().TileWeightValue), "12");
  // Had the slider's rounded 12 been written back, the weight would now be 0.12 instead of 0.125
  // and the sets would differ.
  EXPECT_EQ(*W().EditedTileSet, triangle);  // showing moved the sliders, not the set
}

TEST_F(MainWindowPanelsTest, SlidersChangeNeitherTheGridNorTheSelection) {
  W().OpenTilePanel();
  W().SelectTile(2);
  // A copy by value, so the later comparison is with the set as it was before the sliders moved,
  // not with the same object.
  const TileSet stored = *W().TileSets[2];
  Ui().TileWeight->setProperty("value", 33);
  Ui().TileJitter->setProperty("value", 7);
  EXPECT_EQ(W().SelectedTile, 2);
  EXPECT_EQ(*W().TileSets[2], stored);
  // Sliders count in hundredths: 33 becomes 0.33 and 7 becomes 0.07. Only the edited set takes
  // these values; the grid's own set is compared with the copy above.
  EXPECT_FLOAT_EQ(W().EditedTileSet->Weight, 0.33f);
  EXPECT_FLOAT_EQ(W().EditedTileSet->Jitter, 0.07f);
  EXPECT_EQ(W().EditedTileSet->Name, stored.Name);
  EXPECT_EQ(Text(Ui().TileWeightValue), "33");
  // Used, the edited set becomes the effect's; the grid still holds the preset.
  Click(Ui().TileApply);
  EXPECT_FALSE(Ui().TileShade->isVisible());
  ASSERT_TRUE(W().ChosenTileSet);
  EXPECT_FLOAT_EQ(W().ChosenTileSet->Weight, 0.33f);
  auto context = W().MakeEffectContext(504, CancelToken(), nullptr, nullptr, 0, 0, nullptr, false);
  EXPECT_EQ(context->TileSet, W().ChosenTileSet);
  // Cancelled after more edits, the effect's set stays.
  W().OpenTilePanel();
  EXPECT_EQ(W().SelectedTile, 2);  // the grid set of the same kind and name
  EXPECT_FLOAT_EQ(W().EditedTileSet->Weight, 0.33f);  // the chosen set itself
  Ui().TileWeight->setProperty("value", 10);
  Press(Qt::Key_Escape);
  EXPECT_FALSE(Ui().TileShade->isVisible());
  EXPECT_FLOAT_EQ(W().ChosenTileSet->Weight, 0.33f);
}

TEST_F(MainWindowPanelsTest, TwoCreatesOnAnArcSetGiveArcs1AndArcs2) {
  W().OpenTilePanel();
  TileSet arc = TileSet::Presets()[0];
  arc.Kind = TileKind::Arc;
  // A name that must not carry over: created sets are named after their kind with a running
  // number, "Arcs 1" and then "Arcs 2".
  arc.Name = "My own name";
  W().ShowTileSet(std::make_shared<const TileSet>(arc));
  Click(Ui().TileCreate);
  Click(Ui().TileCreate);
  const size_t presets = TileSet::Presets().size();
  ASSERT_EQ(W().TileSets.size(), presets + 2);
  EXPECT_EQ(W().TileSets[presets]->Name, "Arcs 1");
  EXPECT_EQ(W().TileSets[presets + 1]->Name, "Arcs 2");
  EXPECT_EQ(W().TileSets[presets + 1]->Kind, TileKind::Arc);
  EXPECT_EQ(W().SelectedTile, static_cast<int>(presets + 1));
  // The grid must hold one thumbnail item per set, the new ones included.
  EXPECT_EQ(Ui().TileThumbs->childItems().size(), static_cast<qsizetype>(presets + 2));
}

TEST_F(MainWindowPanelsTest, RandomSetsAreNeverWeaveAndStayInTheirRanges) {
  std::set<TileKind> kinds;
  // If the kinds are about equally likely, each of the 16 comes up some 3000 / 16 = 187 times, so
  // the check below that all were seen does not depend on luck.
  for (int i = 0; i < 3000; ++i) {
    const TileSet s = MainWindow::BuildTileSet();
    kinds.insert(s.Kind);
    ASSERT_NE(s.Kind, TileKind::Weave);
    if (s.Kind == TileKind::Petal || s.Kind == TileKind::Triangle || s.Kind == TileKind::Beads) ASSERT_EQ(s.Fill, 1.0f);
    // One band only, in keeping with the bands slider being disabled for this kind.
    if (s.Kind == TileKind::Triangle) ASSERT_EQ(s.Bands, 1);
    ASSERT_GE(s.Bands, 1);
    ASSERT_LE(s.Bands, 8);
    ASSERT_GE(s.Weight, 0.0f);
    ASSERT_LE(s.Weight, 0.40f);
    ASSERT_GE(s.Fill, 0.0f);
    ASSERT_LE(s.Fill, 1.0f);
    ASSERT_GE(s.Jitter, 0.0f);
    ASSERT_LE(s.Jitter, 1.0f);
    ASSERT_GE(s.Curvature, 0.0f);
    ASSERT_LE(s.Curvature, 1.0f);
    ASSERT_GE(s.Seed, 0);
    ASSERT_EQ(s.EdgeWeight, 0.0f);
    ASSERT_EQ(s.Name, TileSet::FamilyName(s.Kind));
    // A set that would draw nothing gets lines.
    ASSERT_FALSE(s.Weight < 0.02f && s.Fill < 0.05f) << s.ToString();
  }
  EXPECT_EQ(kinds.size(), 16u);  // every other kind comes up
  // The button shows a random set with no cell highlighted.
  W().OpenTilePanel();
  Click(Ui().TileRandom);
  // -1 stands for no selection, since a random set is edited without being part of the grid.
  EXPECT_EQ(W().SelectedTile, -1);
  EXPECT_NE(W().EditedTileSet->Kind, TileKind::Weave);
}

TEST_F(MainWindowPanelsTest, TileFilesAreSavedWholeAndLoadedAfterThePresets) {
  W().OpenTilePanel();
  Click(Ui().TileCreate);  // a user set
  const auto file = folder_ / "tiles.grt";
  // Takes the place of the save dialog. Ready returns a future that already holds the answer, so
  // saving goes on without a user, and the request shows what the dialog would have proposed.
  W().PickSaveFile = [&](const MainWindow::SaveRequest& request) {
    EXPECT_EQ(request.Name, "tiles.grt");
    EXPECT_EQ(request.Extension, "grt");
    return MainWindow::Ready<std::optional<std::string>>(file.string());
  };
  ASSERT_TRUE(Await(W().SaveTileSets()));
  // The presets are written along with the one user set, hence the + 1.
  EXPECT_EQ(TileSet::Load(file).size(), TileSet::Presets().size() + 1);
  // A file of the presets only: none added, the user's sets gone, the first selected.
  const auto presetsOnly = folder_ / "presets.grt";
  TileSet::Save(presetsOnly, TileSet::Presets());
  W().LoadTileSet(presetsOnly.string());
  EXPECT_EQ(W().TileSets.size(), TileSet::Presets().size());
  EXPECT_EQ(W().SelectedTile, 0);
  EXPECT_EQ(Message(), "");
  // The saved file brings its user set back, selected.
  W().LoadTileSet(file.string());
  EXPECT_EQ(W().TileSets.size(), TileSet::Presets().size() + 1);
  // Indices start at 0, so the first set after the presets has the number of presets as its index.
  EXPECT_EQ(W().SelectedTile, static_cast<int>(TileSet::Presets().size()));
  // No set in the file: a message, and the grid stays.
  WriteText(folder_ / "none.grt", "nothing here\n");
  W().LoadTileSet((folder_ / "none.grt").string());
  EXPECT_EQ(Message(), "No tile set found in that file.");
  EXPECT_EQ(W().TileSets.size(), TileSet::Presets().size() + 1);
  CloseMessage();
  // A folder that does not exist: the save failure message.
  W().PickSaveFile = [&](const MainWindow::SaveRequest&) {
    // Neither "no" nor "such" has been created, so the path is accepted as an answer but writing
    // to it fails. The returned future must still finish, with the failure shown as a message.
    return MainWindow::Ready<std::optional<std::string>>((folder_ / "no" / "such" / "tiles.grt").string());
  };
  ASSERT_TRUE(Await(W().SaveTileSets()));
  EXPECT_EQ(Message(), "Could not save the tile set.");
}

// --- Custom brushes ---------------------------------------------------------

TEST_F(MainWindowPanelsTest, PictureFilesSkipThePickerAndResetBringsTheBuiltInBrushesBack) {
  Load();
  W().SelectEffect(302);
  Tip(20, 10).Save(folder_ / "a.png", 90);
  Tip(12, 12).Save(folder_ / "b.png", 90);
  bool pickerShown = false;
  // A flag set by the signal also catches a picker that opens and closes again before the check.
  QObject::connect(Ui().PickerShade, &QQuickItem::visibleChanged, [&] { pickerShown = true; });
  ASSERT_TRUE(Await(W().UseBrushes({(folder_ / "a.png").string(), (folder_ / "b.png").string()})));
  EXPECT_FALSE(pickerShown);
  ASSERT_TRUE(W().CustomBrushes.count(302));
  EXPECT_EQ(W().CustomBrushes[302]->Tips().size(), 2u);
  EXPECT_TRUE(W().PreviewTimer.isActive());
  auto context = W().MakeEffectContext(302, CancelToken(), nullptr, nullptr, 0, 0, nullptr, false);
  EXPECT_EQ(context->CustomBrushes, W().CustomBrushes[302]);
  // Brushes are kept per effect: those given to 302 must not reach 303.
  EXPECT_FALSE(W().MakeEffectContext(303, CancelToken(), nullptr, nullptr, 0, 0, nullptr, false)->CustomBrushes);
  EXPECT_EQ(W().MakeScriptState().CustomBrushes.at(302), W().CustomBrushes[302]);  // scripts paint with them too
  ASSERT_TRUE(Ui().ResetBrushes->isVisible());
  Click(Ui().ResetBrushes);
  EXPECT_FALSE(W().CustomBrushes.count(302));
  EXPECT_FALSE(Ui().ResetBrushes->isVisible());
  // An effect that paints with its own brushes only takes none.
  W().SelectEffect(100);
  ASSERT_TRUE(Await(W().UseBrushes({(folder_ / "a.png").string()})));
  // Empty altogether: the reset removed the entry of 302, and effect 100 must not have added one.
  EXPECT_TRUE(W().CustomBrushes.empty());
}

TEST_F(MainWindowPanelsTest, EscapeWhileReadingStopsAndKeepsThePickerASecondOneCancels) {
  Load();
  W().SelectEffect(304);
  // The content does not matter, because ScanTips is replaced below and does not open the file.
  WriteText(folder_ / "large.abr", "");
  std::atomic<bool> release{false};
  std::atomic<int> answer{-1};
  // Stands in for the file reader and hands over three tips, then spins until the test sets
  // release. It has to run off the main thread, since the test carries on meanwhile; that is why
  // release and answer are atomic.
  W().ScanTips = [&](const std::vector<std::string>&, const std::function<bool(const PixelBuffer&)>& onTip) {
    std::vector<PixelBuffer> tips;
    for (int i = 0; i < 3; ++i) onTip(Tip(16, 16));
    while (!release) std::this_thread::yield();
    answer = onTip(Tip(16, 16)) ? 1 : 0;  // a late stop reads one more
    // The list returned is empty, so the entries counted below can only have come through onTip.
    return tips;
  };
  QFuture<void> use = W().UseBrushes({(folder_ / "large.abr").string()});
  ASSERT_TRUE(testing::WaitFor([&] { return W().PickerEntries.size() == 3; }));
  EXPECT_TRUE(Ui().PickerShade->isVisible());
  EXPECT_FALSE(Ui().PickerButtons->isVisible());
  EXPECT_EQ(Text(Ui().PickerCount), "Loading brushes... 3 (Esc to stop)");
  // While tips are being read, Escape only sets the stop flag; the picker stays open with what it
  // has.
  Press(Qt::Key_Escape);
  EXPECT_TRUE(W().PickerStop->load());
  EXPECT_TRUE(Ui().PickerShade->isVisible());
  // Released only after Escape, so the fourth tip is certain to arrive after the stop. It is still
  // listed, 3 + 1 = 4, but onTip answers false to end the reading.
  release = true;
  ASSERT_TRUE(testing::WaitFor([&] { return !W().PickerLoading; }));
  EXPECT_EQ(answer.load(), 0);
  EXPECT_EQ(W().PickerEntries.size(), 4u);
  EXPECT_TRUE(Ui().PickerShade->isVisible());
  EXPECT_TRUE(Ui().PickerButtons->isVisible());
  EXPECT_EQ(Text(Ui().PickerCount), "4 of 4 brushes selected");
  // Reading is over, so this Escape cancels the picker itself, and only now does the future of
  // UseBrushes finish.
  Press(Qt::Key_Escape);
  ASSERT_TRUE(Await(use));
  EXPECT_FALSE(Ui().PickerShade->isVisible());
  EXPECT_TRUE(W().CustomBrushes.empty());
  EXPECT_EQ(Message(), "");  // cancelled silently
}

TEST_F(MainWindowPanelsTest, NothingCheckedDisablesOkEnterAndSavingAndExportWritesTheChecked) {
  Load();
  W().SelectEffect(312);
  const auto zip = folder_ / "tips.zip";
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 3; ++i) {
    const auto png = folder_ / ("t" + std::to_string(i) + ".png");
    // The widths are 10, 14 and 18, so that a tip can be recognised by its width after export.
    Tip(10 + 4 * i, 12).Save(png, 90);
    entries.emplace_back("tips/t" + std::to_string(i) + ".png", Bytes(png));
  }
  WriteZip(zip, entries);
  QFuture<void> use = W().UseBrushes({zip.string()});
  ASSERT_TRUE(testing::WaitFor([&] { return Ui().PickerButtons->isVisible(); }));
  ASSERT_EQ(W().PickerEntries.size(), 3u);
  EXPECT_TRUE(Ui().PickerOk->hasActiveFocus());

  Click(Ui().PickerNone);
  EXPECT_EQ(Text(Ui().PickerCount), "0 of 3 brushes selected");
  EXPECT_FALSE(Ui().PickerOk->isEnabled());
  EXPECT_FALSE(Ui().PickerSave->isEnabled());
  // Moves the focus off the buttons, so that Enter is handled by the picker and not by a focused
  // button.
  Ui().PickerShade->forceActiveFocus();
  Press(Qt::Key_Return);
  EXPECT_TRUE(Ui().PickerShade->isVisible());  // Enter confirms nothing
  // Called directly, past the disabled button: the method itself has to refuse when nothing is
  // checked.
  W().ClosePicker(true);
  EXPECT_TRUE(Ui().PickerShade->isVisible());

  Click(Ui().PickerAll);
  EXPECT_EQ(Text(Ui().PickerCount), "3 of 3 brushes selected");
  EXPECT_TRUE(Ui().PickerOk->isEnabled());
  const auto out = folder_ / "out";
  std::filesystem::create_directories(out);
  W().PickFolder = [&](const std::string&, const std::optional<std::string>&) { return MainWindow::Ready<std::optional<std::string>>(out.string()); };
  Click(Ui().PickerSave);
  ASSERT_TRUE(testing::WaitFor([&] { return !Message().empty(); }));
  EXPECT_EQ(Message(), "3 brushes saved");
  for (const char* name : {"brush_001.png", "brush_002.png", "brush_003.png"})
    EXPECT_TRUE(std::filesystem::exists(out / name)) << name;
  // Width 18 = 10 + 4 * 2 is the third tip, so the file numbers follow the order of the list.
  EXPECT_EQ(PixelBuffer::Load((out / "brush_003.png").string()).Width, 18);
  CloseMessage();

  // The second unchecked: OK takes the other two, in order.
  W().PickerEntries[1].Check->setProperty("checked", false);
  EXPECT_EQ(Text(Ui().PickerCount), "2 of 3 brushes selected");
  Click(Ui().PickerOk);
  ASSERT_TRUE(Await(use));
  EXPECT_FALSE(Ui().PickerShade->isVisible());
  ASSERT_TRUE(W().CustomBrushes.count(312));
  EXPECT_EQ(W().CustomBrushes[312]->Tips().size(), 2u);
}

TEST_F(MainWindowPanelsTest, SkippingTheKnifeFitStillAssignsThePaletteKnifesBrushes) {
  Load();
  W().SelectEffect(309);
  Tip(30, 10).Save(folder_ / "a.png", 90);
  Tip(10, 30).Save(folder_ / "b.png", 90);
  QFuture<void> use = W().UseBrushes({(folder_ / "a.png").string(), (folder_ / "b.png").string()});
  ASSERT_TRUE(testing::WaitFor([&] { return Ui().OptimizerShade->isVisible(); }));
  EXPECT_TRUE(Ui().OptimizerSkip->hasActiveFocus());
  EXPECT_EQ(Text(Ui().OptimizerInfo).substr(0, 13), "Brush 1 of 2:");
  ASSERT_TRUE(W().OptimizerImage);
  EXPECT_EQ(W().OptimizerImage->Width, 496);
  EXPECT_EQ(W().OptimizerImage->Height, 240);
  // The turned tip is stretched over the box in white; the text gives the
  // share of its box that is inked, which the stretched picture keeps.
  auto inkShare = [&] {
    double sum = 0;
    for (uint32_t pixel : W().OptimizerImage->Pixels) {
      // White premultiplied by its alpha has the same value in all four bytes: alpha 0x80 gives
      // 0x80 * 0x01010101 = 0x80808080.
      EXPECT_EQ(pixel, (pixel >> 24) * 0x01010101u);
      sum += pixel >> 24;
    }
    // A fully opaque box would sum to 496 * 240 * 255, so this is the inked share in percent, with
    // partly covered pixels counted in proportion.
    return sum * 100 / (496.0 * 240 * 255);
  };
  auto shownShare = [&] {
    const std::string info = Text(Ui().OptimizerInfo);
    const size_t colon = info.find(": ");
    // Skips the colon and the space after "Brush 1 of 2"; stoi then reads the digits and stops at
    // the first other character.
    return std::stoi(info.substr(colon + 2));
  };
  EXPECT_NEAR(inkShare(), shownShare(), 2.0);
  EXPECT_GT(shownShare(), 30);  // an ellipse fills most of its box
  // The clock moves on: the tip turns, then rests at its best angle.
  now_ += 100;
  Fire();
  // Progress is read from the clock, so time must move before each Fire. After 100 + 200 = 300 ms
  // the turn is complete, and only the rest is left to wait for.
  now_ += 200;
  Fire();
  Fire();  // the 80 ms rest: the second tip
  EXPECT_EQ(Text(Ui().OptimizerInfo).substr(0, 13), "Brush 2 of 2:");
  EXPECT_NEAR(inkShare(), shownShare(), 2.0);
  Press(Qt::Key_Escape);
  EXPECT_TRUE(W().OptimizerCancelled);
  // Escape sets the cancel flag, but the sequence is still waiting on an open delay. Ending that
  // delay lets it see the flag and finish.
  Fire();
  ASSERT_TRUE(Await(use));
  EXPECT_FALSE(Ui().OptimizerShade->isVisible());
  ASSERT_TRUE(W().CustomBrushes.count(309));
  // Both tips are assigned, although the fitting of the second was cut short.
  EXPECT_EQ(W().CustomBrushes[309]->Tips().size(), 2u);
  EXPECT_EQ(Message(), "");
}

TEST_F(MainWindowPanelsTest, BlankTipsForThePaletteKnifeAreAnError) {
  Load();
  W().SelectEffect(309);
  // With no inked pixel there is nothing to fit, so the fitting panel must stay closed and the
  // future must finish with a message and no brushes assigned.
  Tip(20, 20, true).Save(folder_ / "blank.png", 90);
  ASSERT_TRUE(Await(W().UseBrushes({(folder_ / "blank.png").string()})));
  EXPECT_FALSE(Ui().OptimizerShade->isVisible());
  EXPECT_EQ(Message(), "Error loading custom brushes");
  EXPECT_TRUE(W().CustomBrushes.empty());
}

}  // namespace
}  // namespace gr
