// The canvas colour, Watercolor 4's paper, the choice box under the sliders
// and the palette transfer's reference picture with its swatch.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QQuickItem>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/PaintBox.h"
#include "app/Dialogs/CanvasColourWindow.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "core/brushes/BrushSheet.h"
#include "core/effects/EffectContext.h"
#include "core/effects/photolab/PaletteTransfer.h"
#include "support/TempFolder.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using Picture = HistoryStep::Picture;

// Red grows by 5 per column and blue by 7 per row, so pixel (3, 2) is 0xFF0F000E. Neighbouring
// pixels differ, so the picture is not taken for a canvas of one colour.
Picture Photo(int width, int height) {
  auto picture = std::make_shared<PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture->Pixels[static_cast<size_t>(y) * width + x] =
          0xFF000000u | static_cast<uint32_t>(x * 5 % 256) << 16 | static_cast<uint32_t>(y * 7 % 256);
  return picture;
}

// Gives each test a new window on the application's engine. The stored canvas colour lives in
// Settings, outside the window, so it is blanked before and after each test to keep one test's
// colour out of the next.
class MainWindowChoicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::Set("canvascolor", "");
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
  }
  // Dialogs are closed first, then running work is waited for, and only then is the window
  // destroyed, because the wait itself reads the window. The result of the wait is dropped, so
  // teardown goes on even when it gives up.
  void TearDown() override {
    while (AdvWindow::Top() != nullptr) AdvWindow::Top()->Close(false);
    testing::WaitFor([&] { return !W().Busy; });
    window_.reset();
    Settings::Set("canvascolor", "");
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  std::string Message() const { return Ui().MessageText->Text().toStdString(); }
  // Hands back the pointer it was given, so that a test can check that a later step refers to this
  // very picture and not to an equal copy.
  Picture Load(Picture picture) {
    testing::OpenAsStep(W(), picture);
    // With the timer stopped no preview starts by itself, and a timer found active later must have
    // been started by the action under test.
    W().PreviewTimer.stop();
    return picture;
  }
  // Builds the context that a run of effect 313 would get, without starting a run, and reads the
  // paper from it. An empty result means that no paper is known.
  std::optional<uint32_t> Paper() {
    return W().MakeEffectContext(313, CancelToken(), nullptr, nullptr, 0, 0, nullptr, false)->PaperColour;
  }
  // Opens the canvas dialog and clears the canvas to the colour.
  void ClearTo(uint32_t colour) {
    W().AskCanvasColour();
    auto* dialog = qobject_cast<CanvasColourWindow*>(AdvWindow::Top());
    // A failed assertion leaves only this helper; the calling test goes on after it.
    ASSERT_NE(dialog, nullptr);
    dialog->SetColour(colour);
    // Counted before the dialog closes, since accepting it is what adds the step.
    const size_t steps = W().Steps.size();
    dialog->Close(true);
    ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == steps + 1 && !W().Busy; }));
  }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowChoicesTest, TheDialogStartsOnTheStoredColourAndClearsTheCanvas) {
  const Picture photo = Load(Photo(40, 30));
  // The first value is a readable hex colour. A colour name and an empty setting both fall back to
  // opaque white.
  const std::pair<const char*, uint32_t> cases[] = {
      {"#00ff00", 0xFF00FF00u}, {"green", 0xFFFFFFFFu}, {"", 0xFFFFFFFFu}};
  for (const auto& [stored, initial] : cases) {
    Settings::Set("canvascolor", stored);
    W().AskCanvasColour();
    auto* dialog = qobject_cast<CanvasColourWindow*>(AdvWindow::Top());
    ASSERT_NE(dialog, nullptr) << stored;
    EXPECT_EQ(dialog->Colour, initial) << stored;
    dialog->Close(false);  // cancelled: nothing changes
  }
  EXPECT_EQ(W().Steps.size(), 1u);
  // The last case stored an empty text, so a cancelled dialog that saved its white would show up
  // here.
  EXPECT_EQ(Settings::Get("canvascolor", ""), "");

  ClearTo(0xFF102030u);
  const HistoryStep& step = W().Steps.back();
  // The cleared canvas keeps the loaded photo as its source, by the same pointer, and takes over
  // its size of 40 by 30.
  EXPECT_EQ(step.Source, photo);
  EXPECT_EQ(step.Buffer->Width, 40);
  EXPECT_EQ(step.Buffer->Height, 30);
  EXPECT_EQ(step.Buffer->UniformColour(), 0xFF102030u);
  // The alpha byte is dropped when the colour is stored: 0xFF102030 becomes #102030.
  EXPECT_EQ(Settings::Get("canvascolor", ""), "#102030");
  EXPECT_TRUE(W().PreviewTimer.isActive());
}

TEST_F(MainWindowChoicesTest, ACanvasThatAppearsWhileTheDialogIsOpenIsNotMadeWhenAJobStarted) {
  Load(Photo(40, 30));
  W().AskCanvasColour();
  auto* dialog = qobject_cast<CanvasColourWindow*>(AdvWindow::Top());
  ASSERT_NE(dialog, nullptr);
  // Only the id is set and no work runs, so the accepted dialog meets a window that looks
  // occupied.
  W().RunningId = 200;  // a job started meanwhile
  dialog->Close(true);
  // Nothing is expected to happen, so there is no condition to wait for. A few rounds of events
  // give a clear that was queued by mistake the chance to show itself.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(W().Steps.size(), 1u);
  EXPECT_EQ(Settings::Get("canvascolor", ""), "");
  // No real job will end and put the id back, so the idle value is restored by hand.
  W().RunningId = -1;
}

TEST_F(MainWindowChoicesTest, WatercolourPaperIsRememberedUntilAnotherPictureIsLoaded) {
  // A plain picture as loaded is no canvas.
  Load(testing::Solid(40, 30, 0xFF808080u));
  // Every pixel is the same grey here, yet only a canvas cleared through the dialog counts as
  // paper.
  EXPECT_EQ(Paper(), std::nullopt);
  const Picture photo = Load(Photo(40, 30));
  EXPECT_EQ(Paper(), std::nullopt);
  ClearTo(0xFFF5EEDCu);
  EXPECT_EQ(Paper(), 0xFFF5EEDCu);
  // The watercolour result is no plain canvas, but the paper stays for the
  // next apply.
  const Picture painted = Photo(40, 30);
  W().PushStep(painted, HistoryStep::ToImage(*painted), photo, W().SourceImage, nullptr);
  EXPECT_EQ(Paper(), 0xFFF5EEDCu);
  // Asked a second time because building a context must not use the remembered colour up.
  EXPECT_EQ(Paper(), 0xFFF5EEDCu);
  // Another picture: forgotten.
  Load(Photo(30, 20));
  EXPECT_EQ(Paper(), std::nullopt);
}

TEST_F(MainWindowChoicesTest, TheChoiceBoxFollowsTheEffect) {
  // One row per effect and brush state. Label and Height are not looked at when Shown is false, as
  // the loop moves on before those checks.
  struct Case {
    int Effect;
    bool Brushes;
    bool Shown;
    const char* Label;
    double Height;
    bool Reset, Swatch, Card;
  } cases[] = {
      {404, false, true, "Select LUT...", 64, false, false, false},
      {406, false, true, "Reference image...", 116, false, true, false},
      {504, false, true, "Select tiles...", 64, false, false, false},
      {302, false, true, "Load custom brushes", 64, false, false, true},
      {302, true, true, "Load custom brushes", 120, true, false, true},
      {312, false, true, "Load custom brushes", 64, false, false, true},
      {300, false, false, "", 0, false, false, false},
      {200, false, false, "", 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Effect);
    // The window is shared by all rows, so the brushes of an earlier row must not reach the next
    // one.
    W().CustomBrushes.clear();
    // The sheets are kept per effect id, and one 4 by 4 sheet is enough to make the reset button
    // appear. They are set before the effect is selected so that the selection already sees them.
    if (c.Brushes) W().CustomBrushes[c.Effect] = std::make_shared<const BrushSheet>(std::vector<PixelBuffer>{PixelBuffer(4, 4)});
    W().SelectEffect(c.Effect);
    EXPECT_EQ(Ui().ChoiceWindow->isVisible(), c.Shown);
    if (!c.Shown) continue;
    EXPECT_EQ(Ui().ChoiceLabel->Text().toStdString(), c.Label);
    EXPECT_EQ(Ui().ChoiceWindow->height(), c.Height);
    // The box hangs 8 below the sliders, whatever height the chosen effect gives them.
    EXPECT_EQ(Ui().ChoiceWindow->y(), Ui().ParamsRect->y() + Ui().ParamsRect->height() + 8);
    EXPECT_EQ(Ui().ResetBrushes->isVisible(), c.Reset);
    EXPECT_EQ(Ui().ResetShadow->isVisible(), c.Reset);
    EXPECT_EQ(Ui().PaletteBox->isVisible(), c.Swatch);
    EXPECT_EQ(Ui().ChoiceWindow->property("cardLook").toBool(), c.Card);
    // The right column has to grow with the box, or its lower edge would lie outside the content.
    EXPECT_GE(Ui().RightContent->height(), Ui().ChoiceWindow->y() + c.Height);
  }
  EXPECT_TRUE(MainWindow::UsesCustomBrushes(303));
  EXPECT_TRUE(MainWindow::UsesCustomBrushes(304));
  EXPECT_TRUE(MainWindow::UsesCustomBrushes(309));
  EXPECT_FALSE(MainWindow::UsesCustomBrushes(313));
}

// The swatch drawn at the paint box's size into a picture of its own.
QImage Swatch(const Picture& image, const std::optional<std::vector<uint32_t>>& colours) {
  QImage drawn(198, 42, QImage::Format_ARGB32_Premultiplied);
  // Pixels the swatch leaves alone keep alpha 0, which is how the test recognises corners, gaps
  // and a strip that is absent.
  drawn.fill(Qt::transparent);
  QPainter painter(&drawn);
  MainWindow::PaintReferenceSwatch(painter, image, colours, 198, 42);
  // The painter has to finish with the image before the image is handed out.
  painter.end();
  return drawn;
}

TEST_F(MainWindowChoicesTest, TheSwatchShowsTheCentredSquareAndThePaletteStrip) {
  // Wide: the middle third is blue, the sides red, so only blue shows.
  auto wide = std::make_shared<PixelBuffer>(90, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 90; ++x)
      wide->Pixels[static_cast<size_t>(y) * 90 + x] = x >= 30 && x < 60 ? 0xFF0000FFu : 0xFFFF0000u;
  const QImage bare = Swatch(wide, std::nullopt);
  EXPECT_EQ(bare.pixel(21, 21), qRgb(0, 0, 255));
  // Close to the left edge on purpose: if the whole picture were squeezed into the square, x = 3
  // of 42 would fall near column 6 of 90, which is red.
  EXPECT_EQ(bare.pixel(3, 21), qRgb(0, 0, 255));
  EXPECT_EQ(qAlpha(bare.pixel(0, 0)), 0);      // the rounded corner
  EXPECT_EQ(qAlpha(bare.pixel(120, 21)), 0);   // no strip without a palette
  // The square takes 42 and the gap 8, so the strip runs from 50 to 198. Two colours share its
  // 148, 74 each, and change at 124; hence the samples at 123 and 125.
  const QImage strip = Swatch(wide, std::vector<uint32_t>{0xFF00FF00u, 0xFFFFFF00u});
  EXPECT_EQ(qAlpha(strip.pixel(46, 21)), 0);   // the gap of 8 after the square
  EXPECT_EQ(strip.pixel(60, 21), qRgb(0, 255, 0));
  EXPECT_EQ(strip.pixel(123, 21), qRgb(0, 255, 0));
  EXPECT_EQ(strip.pixel(125, 21), qRgb(255, 255, 0));
  EXPECT_EQ(strip.pixel(190, 21), qRgb(255, 255, 0));
  EXPECT_EQ(qAlpha(strip.pixel(197, 0)), 0);   // the strip's rounded corner
  // An empty palette draws the same as no palette at all.
  EXPECT_EQ(Swatch(wide, std::vector<uint32_t>{}), bare);
}

TEST_F(MainWindowChoicesTest, OnlyThePaletteOfTheCurrentReferenceIsKept) {
  // Built from the same pixels as the reference chosen below, so only the pointers tell the two
  // apart. A comparison by content would wrongly accept the older run.
  auto older = std::make_shared<const PaletteReference>(PaletteReference::FromPicture(*Photo(20, 20)));
  EffectContext run;
  run.PaletteColours = std::vector<uint32_t>{0xFF112233u};
  // No reference chosen, and a run with the built-in one: kept.
  W().KeepPalette(run);
  EXPECT_EQ(W().PaletteColours, run.PaletteColours);
  // A run with an older reference than the one chosen now: ignored.
  W().PaletteReference = std::make_shared<const PaletteReference>(PaletteReference::FromPicture(*Photo(20, 20)));
  run.PaletteReference = older;
  run.PaletteColours = std::vector<uint32_t>{0xFF445566u};
  W().KeepPalette(run);
  EXPECT_EQ(W().PaletteColours, (std::vector<uint32_t>{0xFF112233u}));
  // A run that reported no palette leaves it too.
  run.PaletteReference = W().PaletteReference;
  // The reference matches now, so the missing palette alone must keep the stored colours in place.
  run.PaletteColours.reset();
  W().KeepPalette(run);
  EXPECT_EQ(W().PaletteColours, (std::vector<uint32_t>{0xFF112233u}));
  // The runs carry the chosen reference.
  EXPECT_EQ(W().MakeEffectContext(406, CancelToken(), nullptr, nullptr, 0, 0, nullptr, false)->PaletteReference,
            W().PaletteReference);
}

TEST_F(MainWindowChoicesTest, AReferenceIsReadOnAWorkerAndAnUnreadableOneChangesNothing) {
  testing::TempFolder folder;
  const std::string good = (folder / "reference.png").string();
  const std::string bad = (folder / "broken.png").string();
  ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(QString::fromStdString(good)));
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the file is read.
  std::ofstream(bad) << "not a picture";
  W().SelectEffect(406);
  // The palette, the two forms and the stopped timer are leftovers that a new reference has to
  // replace. Each is checked again after the read.
  W().PaletteColours = std::vector<uint32_t>{0xFF112233u};
  W().TwoForms = std::make_shared<MainWindowState::ResultForms>();
  W().PreviewTimer.stop();

  // The picture is read on another thread while the window waits; the UI
  // thread goes on meanwhile.
  std::atomic<bool> release{false};
  std::atomic<bool> elsewhere{false};
  const std::thread::id ui = std::this_thread::get_id();
  // Wraps the real reader so that it reports its thread and then waits for release. The locals are
  // captured by reference, so the read must end before the test does.
  W().ReadReference = [&](const std::string& path) {
    elsewhere = std::this_thread::get_id() != ui;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return MainWindow::ReadReferenceFile(path);
  };
  bool finished = false;
  W().SetReference(good).then([&] { finished = true; });
  // The window counts as busy as soon as the call returns, before any event is handled.
  EXPECT_TRUE(W().Busy);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // Events were handled while the reader was held back, and the reference must not appear before
  // the read is done.
  EXPECT_EQ(W().PaletteReference, nullptr);
  // It stays set, so the second read below passes through the same wrapper without stopping.
  release = true;
  ASSERT_TRUE(testing::WaitFor([&] { return finished; }));
  EXPECT_TRUE(elsewhere);
  EXPECT_FALSE(W().Busy);
  ASSERT_NE(W().PaletteReference, nullptr);
  EXPECT_EQ(W().PaletteReference->File, good);
  EXPECT_EQ(W().PaletteReference->Picture.Width, 64);
  EXPECT_FALSE(W().PaletteColours.has_value());
  EXPECT_EQ(W().TwoForms, nullptr);
  EXPECT_TRUE(W().PreviewTimer.isActive());

  const std::shared_ptr<const PaletteReference> kept = W().PaletteReference;
  W().PaletteColours = std::vector<uint32_t>{0xFF445566u};
  finished = false;
  W().SetReference(bad).then([&] { finished = true; });
  ASSERT_TRUE(testing::WaitFor([&] { return finished; }));
  EXPECT_EQ(Message(), "Failed to load image: cannot decode " + bad);
  // The earlier reference stays by pointer and its colours stay with it, so a failed read does not
  // leave the two out of step.
  EXPECT_EQ(W().PaletteReference, kept);
  EXPECT_EQ(W().PaletteColours, (std::vector<uint32_t>{0xFF445566u}));
}

TEST_F(MainWindowChoicesTest, TheChoiceButtonOfThePaletteTransferAsksForAPicture) {
  testing::TempFolder folder;
  const std::string good = (folder / "reference.png").string();
  ASSERT_TRUE(QImage(30, 30, QImage::Format_RGB32).save(QString::fromStdString(good)));
  std::string title;
  size_t types = 0;
  // Answers with a finished future in place of a file dialog, and notes what the window asked for.
  W().PickOpenFile = [&](const std::string& asked, const std::vector<MainWindow::FileType>& offered) {
    title = asked;
    types = offered.size();
    return MainWindow::Ready<std::optional<std::string>>(good);
  };
  W().SelectEffect(406);
  W().ChoiceAction();
  EXPECT_EQ(title, "Select image file");
  EXPECT_EQ(types, 2u);  // the pictures and all files
  // The reference arrives through the asynchronous read, so both its presence and the end of the
  // work are awaited.
  ASSERT_TRUE(testing::WaitFor([&] { return W().PaletteReference != nullptr && !W().Busy; }));
  EXPECT_EQ(W().PaletteReference->File, good);
}

}  // namespace
}  // namespace gr
