// Effect runs from the window (with a fake effect registered only here), the
// preview window and its margins, saving, and auto-enhance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/PreviewBox.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/files/PictureFile.h"
#include "core/vector/VectorPicture.h"
#include "support/TempFolder.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using Picture = HistoryStep::Picture;
using namespace std::chrono_literals;

// A fake effect that publishes a half-size live picture, reports 10 %, then
// passes checkpoints until it is released (or cancelled), and returns the
// source with its red channel set, or fails when asked to.
struct FakeEffect {
  // The test thread sets it while a worker reads it in the effect's loop, hence the atomics. Until
  // it is true, the loop can be left only by an exception out of Checkpoint().
  std::atomic<bool> Release{false};
  // Read after the waiting loop, so a run fails only once Release is also true. A test that wants
  // an immediate failure sets both.
  std::atomic<bool> Fail{false};
  std::atomic<int> Calls{0};
  // The effect sets it but does not clear it. A test that waits for a second run must reset it
  // first, or the wait passes at once on the first run's value.
  std::atomic<bool> Started{false};

  // The lambda captures this, so the FakeEffect has to outlive both the registration and a run
  // still in progress.
  EffectEntry Entry() {
    EffectFunc run = [this](const PixelBuffer& source, int32_t, int32_t, int32_t, int32_t, int32_t,
                            EffectContext& context) {
      ++Calls;
      // Halving rounds down: a 40 x 30 source gives 20 x 15 and a 225-pixel side gives 112. The
      // lower bound of 1 keeps a one-pixel side from becoming an empty buffer.
      auto live = std::make_shared<PixelBuffer>(std::max(1, source.Width / 2), std::max(1, source.Height / 2));
      std::fill(live->Pixels.begin(), live->Pixels.end(), 0xFF00FF00u);
      live->Pixels.back() = 0xFF0000FFu;  // a picture that shows something, not one bare colour
      if (context.LiveViewWanted) context.SetLiveView(live);
      context.ReportProgress(10);
      // Set after the live picture and the 10 % report, so a test that has seen Started knows both
      // have already been handed to the context.
      Started = true;
      while (!Release) {
        // Cancelling takes effect here. Without this call a cancelled run would go on sleeping
        // until some test set Release.
        context.Checkpoint();
        std::this_thread::sleep_for(1ms);
      }
      if (Fail) throw IoError("the disk is gone");
      PixelBuffer result = source.Clone();
      // OR sets red to 255 and leaves alpha, green and blue as they were. A result can thus be
      // told from its source by the red bits alone.
      for (uint32_t& p : result.Pixels) p |= 0x00FF0000u;
      return result;
    };
    // The same function fills both slots of the entry, so applies and previews share Release,
    // Fail, Started and the call count.
    return {run, run};
  }
};

// Builds an opaque gradient with x in green and y in blue, both wrapping at 256: pixel (3, 2) is
// 0xFF000302, and column 299 has green 43. Red is zero everywhere, so a set red channel can only
// come from the fake effect.
Picture Photo(int width, int height) {
  auto picture = std::make_shared<PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture->Pixels[static_cast<size_t>(y) * width + x] =
          0xFF000000u | static_cast<uint32_t>(x % 256) << 8 | static_cast<uint32_t>(y % 256);
  return picture;
}

// Each test gets its own window on the shared engine. Members are destroyed in reverse order, so
// the window goes first, then the registry replacement, and last the fake effect that the
// replacement's lambda points to.
class MainWindowRunsTest : public ::testing::Test {
 protected:
  // Settings outlive a single test, so the three that the saving tests change are emptied before
  // the window is built and again in TearDown.
  void SetUp() override {
    Settings::Set("jpegquality", "");
    Settings::Set("dpi", "");
    Settings::Set("suffix", "");
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    // These runs check the effects' own pixels: no texture over them.
    W().AddTextureOn = false;
  }
  // Ends all background work before the window is destroyed. Release lets a held effect return,
  // the cancels stop what is left, and the wait gives runs, previews and saves time to report back
  // to a window that still exists. RunCts may be null, but PreviewCts is used unchecked, so a test
  // that swaps it must leave a valid one behind.
  void TearDown() override {
    fake_.Release = true;
    if (W().RunCts) W().RunCts->Cancel();
    W().PreviewCts->Cancel();
    testing::WaitFor([&] { return W().RunningId == -1 && !W().PreviewContext && W().PendingSaves == 0; });
    window_.reset();
    Settings::Set("jpegquality", "");
    Settings::Set("dpi", "");
    Settings::Set("suffix", "");
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  // Opens a generated picture as a history step and returns it for later comparison. The preview
  // timer is stopped so that no automatic preview calls the effect or changes the preview image in
  // the middle of a test.
  Picture Load(int width = 40, int height = 30) {
    Picture picture = Photo(width, height);
    testing::OpenAsStep(W(), picture);
    W().PreviewTimer.stop();
    return picture;
  }
  // The fake effect in place of Black & White, selected.
  void UseFake() {
    // The replacement lasts as long as this pointer. It is made before the effect is selected, and
    // the timer is stopped again afterwards because selecting an effect can ask for a new preview.
    replacement_ = std::make_unique<EffectRegistry::ScopedReplacement>(200, fake_.Entry());
    W().SelectEffect(200);
    W().PreviewTimer.stop();
  }
  std::string Message() const { return Ui().MessageText->Text().toStdString(); }

  FakeEffect fake_;
  std::unique_ptr<EffectRegistry::ScopedReplacement> replacement_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowRunsTest, TheContextOfEachCallerCarriesTheWindowsState) {
  const Picture source = Load(300, 200);
  W().FixedSeed = 77;
  // The pair is the angularity value and its switch. It belongs to effect 200 alone, which is why
  // the context for 401 further down reports 0.
  W().Angular[200] = {35, true};
  W().ShapeContours = true;
  W().ShapeContourColour = 0xFF123456u;
  W().ContoursOnly = true;
  W().SvgFormat = true;
  W().EraseBackground = false;
  int reported = -1;
  auto progress = [&](int p) { reported = p; };

  // The apply: the whole picture, its background the current result, whole.
  auto apply = W().MakeEffectContext(200, CancelToken(), progress, nullptr, 0, 0, nullptr, false);
  EXPECT_EQ(apply->FixedSeed, 77);
  EXPECT_TRUE(apply->LiveViewWanted);
  EXPECT_EQ(apply->FullSource, nullptr);
  EXPECT_EQ(apply->FullWidth, 0);
  EXPECT_EQ(apply->Angularity, 35);
  EXPECT_EQ(apply->ShapeContour, 0xFF123456u);
  EXPECT_TRUE(apply->ContourOn);
  EXPECT_TRUE(apply->VectorOutput);
  EXPECT_FALSE(apply->SmoothEdges.has_value());
  EXPECT_FALSE(apply->PaperColour.has_value());
  EXPECT_EQ(apply->Background, W().Steps[0].Buffer);
  apply->Progress(42);
  EXPECT_EQ(reported, 42);

  // A preview: the whole source beside the crop's corner; the background is
  // the result cut to the preview region.
  W().PreviewX = 30, W().PreviewY = 10;
  auto preview = W().MakeEffectContext(401, CancelToken(), nullptr, source, 30, 10, nullptr, false);
  EXPECT_EQ(preview->FullSource, source);
  EXPECT_EQ(preview->FullWidth, 300);
  EXPECT_EQ(preview->FullHeight, 200);
  EXPECT_EQ(preview->CropX, 30);
  EXPECT_EQ(preview->CropY, 10);
  EXPECT_EQ(preview->SmoothEdges, false);  // 401 starts with its switch off
  EXPECT_EQ(preview->Angularity, 0);       // not switched on for 401
  ASSERT_NE(preview->Background, nullptr);
  // The region starts at (30, 10) in a 300 x 200 picture. The full 225 columns fit, since 30 + 225
  // = 255, but only 200 - 10 = 190 rows are left.
  EXPECT_EQ(preview->Background->Width, 225);
  EXPECT_EQ(preview->Background->Height, 190);

  // A brush patch: no live view, its own background, the patch corner.
  auto canvas = std::make_shared<const PixelBuffer>(5, 5);
  // With the last argument true, the source and corner go into the Patch fields and not into
  // FullSource and Crop, and the given canvas takes the place of the current result as background.
  auto patch = W().MakeEffectContext(200, CancelToken(), nullptr, source, 7, 9, canvas, true);
  EXPECT_FALSE(patch->LiveViewWanted);
  EXPECT_EQ(patch->PatchSource, source);
  EXPECT_EQ(patch->PatchX, 7);
  EXPECT_EQ(patch->PatchY, 9);
  EXPECT_EQ(patch->FullSource, nullptr);
  EXPECT_EQ(patch->CropX, 0);
  EXPECT_EQ(patch->Background, canvas);

  // With the erase-background switch on there is no background.
  W().EraseBackground = true;
  EXPECT_EQ(W().MakeEffectContext(200, CancelToken(), nullptr, nullptr, 0, 0, nullptr, false)->Background, nullptr);
}

TEST_F(MainWindowRunsTest, ADoublePressStartsOneRunAndTheResultBecomesAStep) {
  const Picture source = Load();
  UseFake();
  int completed = 0;
  W().Button1Click([&] { ++completed; });
  W().Button1Click([&] { ++completed; });  // ignored: a run is going
  // The refused press calls its callback immediately, while the accepted one calls it when the run
  // ends. One completion here therefore belongs to the second press, and the count reaches 2 only
  // after Release.
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(W().RunningId, 200);
  EXPECT_TRUE(Ui().PauseRect->isVisible());
  ASSERT_TRUE(testing::WaitFor([&] { return fake_.Started.load(); }));
  fake_.Release = true;
  ASSERT_TRUE(testing::WaitFor([&] { return completed == 2; }));
  EXPECT_EQ(fake_.Calls, 1);
  EXPECT_EQ(W().RunningId, -1);
  ASSERT_EQ(W().Steps.size(), 2u);
  // The step keeps the picture that was loaded as its source, while the effect's output goes into
  // its buffer.
  EXPECT_EQ(W().Steps[1].Source, source);
  EXPECT_EQ(W().Steps[1].Buffer->Pixels[0] & 0x00FF0000u, 0x00FF0000u);
  EXPECT_EQ(W().LastApplied.second, 200);
  EXPECT_EQ(W().Recent.front(), 200);
  EXPECT_FALSE(Ui().ProgressBarRect->isVisible());
  EXPECT_EQ(W().RunContext, nullptr);
  EXPECT_TRUE(W().PreviewTimer.isActive());  // the preview follows the new step
  EXPECT_EQ(W().TwoForms, nullptr);
}

TEST_F(MainWindowRunsTest, WithoutAPictureTheButtonDoesNothing) {
  UseFake();
  int completed = 0;
  W().Button1Click([&] { ++completed; });
  // The callback is called even though nothing starts, so a caller that waits for completion is
  // not left hanging.
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(W().RunningId, -1);
  EXPECT_EQ(fake_.Calls, 0);
  EXPECT_FALSE(Ui().MessageShade->isVisible());
}

TEST_F(MainWindowRunsTest, InterruptionPushesTheLivePictureAtTheSourcesSize) {
  Load(40, 30);
  UseFake();
  bool done = false;
  W().Button1Click([&] { done = true; });
  ASSERT_TRUE(testing::WaitFor([&] { return fake_.Started.load(); }));
  // Release stays false, so the run can end only through the cancelled checkpoint. The 20 x 15
  // live picture published before it is then all there is to show.
  W().RunCts->Cancel();
  ASSERT_TRUE(testing::WaitFor([&] { return done; }));
  ASSERT_EQ(W().Steps.size(), 2u);
  const PixelBuffer& shown = *W().Steps[1].Buffer;
  EXPECT_EQ(shown.Width, 40);
  EXPECT_EQ(shown.Height, 30);
  // Row 15, column 20 is the middle of the 40 x 30 picture, well away from the bottom right
  // corner, where the one differently coloured live pixel ends up after enlarging.
  EXPECT_EQ(shown.Pixels[40 * 15 + 20], 0xFF00FF00u);  // the live picture, enlarged
  EXPECT_EQ(W().Steps[1].Vector, nullptr);
  EXPECT_EQ(W().LastApplied.second, 200);
  EXPECT_EQ(W().View().Live, nullptr);
  EXPECT_FALSE(Ui().PauseRect->isVisible());
}

TEST_F(MainWindowRunsTest, AFailingEffectSaysWhyAndChangesNothing) {
  Load();
  UseFake();
  // A recognisable earlier value, unlike anything this run would record, so the comparison below
  // shows that a failed run leaves LastApplied alone.
  W().LastApplied = {{1, 2, 3, 4, 5}, 100};
  fake_.Fail = true;
  // Set before the start so that the effect skips its waiting loop and throws straight away.
  fake_.Release = true;
  bool done = false;
  W().Button1Click([&] { done = true; });
  ASSERT_TRUE(testing::WaitFor([&] { return done; }));
  EXPECT_EQ(Message(), "The effect could not be completed.\n\nIoError: the disk is gone");
  EXPECT_EQ(W().Steps.size(), 1u);
  EXPECT_EQ(W().LastApplied, (std::pair<std::vector<int>, int>{{1, 2, 3, 4, 5}, 100}));
  EXPECT_EQ(W().RunningId, -1);

  // During batch processing no message is shown.
  W().EndMessage(true);
  W().BatchRunning = true;
  done = false;
  W().Button1Click([&] { done = true; });
  ASSERT_TRUE(testing::WaitFor([&] { return done; }));
  EXPECT_FALSE(Ui().MessageShade->isVisible());
  W().BatchRunning = false;
}

TEST_F(MainWindowRunsTest, TheLiveViewShowsIntermediatePictures) {
  int64_t now = 1000;
  // Replaces the clock, so the 1.5 s limit depends on the test's own variable. Extra ticks of the
  // real live timer on a slow machine cannot pass the limit early.
  W().TickCount = [&] { return now; };
  Load(300, 240);
  UseFake();
  // A preview first: its intermediate picture, cut back to the window.
  W().UpdatePreview();
  ASSERT_TRUE(testing::WaitFor([&] { return fake_.Started.load(); }));
  EXPECT_TRUE(W().LiveTimer.isActive());
  W().ShowLive();
  ASSERT_TRUE(testing::WaitFor([&] { return !W().LiveBusy; }));
  ASSERT_NE(Ui().Image1->Image, nullptr);
  // The effect gets the 225 x 225 window and publishes a 112 x 112 picture, which has to be
  // enlarged back to the window's size before it is shown.
  EXPECT_EQ(Ui().Image1->Image->Width, 225);
  EXPECT_EQ(Ui().Image1->Image->Pixels[0], 0xFF00FF00u);
  EXPECT_EQ(W().View().Live, nullptr);

  // An apply: the canvas gets its first picture 1.5 s after the start.
  fake_.Started = false;
  bool done = false;
  W().Button1Click([&] { done = true; });
  // The apply's effect is held, so the preview context can only have gone because the apply
  // cancelled the preview. ShowLive then has just the apply to show.
  ASSERT_TRUE(testing::WaitFor([&] { return fake_.Started.load() && W().PreviewContext == nullptr; }));
  // The apply started at 1000. At 2499 the canvas must still be empty, and one millisecond later,
  // at 2500, it gets its picture.
  now += 1499;
  W().ShowLive();
  ASSERT_TRUE(testing::WaitFor([&] { return !W().LiveBusy; }));
  EXPECT_EQ(W().View().Live, nullptr);
  now += 1;
  W().ShowLive();
  ASSERT_TRUE(testing::WaitFor([&] { return !W().LiveBusy; }));
  ASSERT_NE(W().View().Live, nullptr);
  EXPECT_EQ(W().View().Live->Width, 150);  // the effect's own picture, half size
  EXPECT_EQ(W().CanvasLiveAt, now);
  fake_.Release = true;
  ASSERT_TRUE(testing::WaitFor([&] { return done; }));
  EXPECT_EQ(W().View().Live, nullptr);
  // With nothing running the next tick stops the timer.
  W().PreviewTimer.stop();
  W().ShowLive();
  EXPECT_FALSE(W().LiveTimer.isActive());
  ASSERT_TRUE(testing::WaitFor([&] { return !W().LiveBusy; }));
}

TEST_F(MainWindowRunsTest, ProgressOfAnEndedRunIsDropped) {
  Load();
  UseFake();
  bool done = false;
  W().Button1Click([&] { done = true; });
  ASSERT_TRUE(testing::WaitFor([&] { return fake_.Started.load(); }));
  // A copy of the pointer keeps the context alive after the window has dropped its own, so the
  // late report below has something to call.
  const std::shared_ptr<EffectContext> context = W().RunContext;
  ASSERT_TRUE(testing::WaitFor([&] { return Ui().ProgressLabel->Text() == QStringLiteral("10%"); }));
  fake_.Release = true;
  ASSERT_TRUE(testing::WaitFor([&] { return done; }));
  // A report from a worker that arrives after the end.
  std::thread late([&] { context->Progress(60); });
  late.join();
  // A report from another thread would reach the labels through the event loop. Events are
  // processed here so that the checks do not pass merely because it was still queued.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(Ui().ProgressBarRect->isVisible());
  EXPECT_FALSE(Ui().PauseRect->isVisible());
  EXPECT_NE(Ui().ProgressLabel->Text(), QStringLiteral("60%"));
}

TEST_F(MainWindowRunsTest, TheProgressNameNeedsRoomOnTheBar) {
  W().MarkSelectedEffectApplying();
  W().ShowProgress(0);
  const double available = Ui().PauseRect->x() - 20;
  // Just wide enough for the percentage, not for "Watercolor 1".
  const int narrow = static_cast<int>(std::ceil(52 * 100 / available));
  // Rounding the percentage up makes the filled part at least 52 pixels wide. With 400 available
  // pixels, 5200 / 400 gives 13 %, which is exactly 52.
  W().ShowProgress(narrow);
  EXPECT_TRUE(Ui().ProgressLabel->isVisible());
  EXPECT_FALSE(Ui().ProgressNameLabel->isVisible());
  EXPECT_GT(Ui().ProgressNameLabel->width() + 66, available * narrow / 100);
  W().ShowProgress(60);
  EXPECT_TRUE(Ui().ProgressNameLabel->isVisible());
  // The name ends 42 pixels before the end of the filled part. With 400 available pixels, 60 %
  // fills 240, so the name's right edge is at 198.
  EXPECT_DOUBLE_EQ(Ui().ProgressNameLabel->x(), available * 60 / 100 - 48 + 6 - Ui().ProgressNameLabel->width());
  W().ShowProgress(101);
  // No run is going that would reset this, and TearDown waits for -1.
  W().RunningId = -1;
}

TEST_F(MainWindowRunsTest, BackgroundResultRestartsOnlyTheCurrentPreview) {
  // Put back at the end, because TearDown cancels whatever PreviewCts holds by then and should
  // reach the window's own source.
  const std::shared_ptr<CancelSource> saved = W().PreviewCts;
  struct Case {
    const char* Name;
    bool Superseded, Cancelled, Restarts;
  };
  for (const Case& c : {Case{"current", false, false, true}, Case{"superseded", true, false, false},
                        Case{"cancelled", false, true, false}}) {
    SCOPED_TRACE(c.Name);
    // This local pointer keeps the source alive in the superseded case as well. That case
    // therefore tests the comparison with the current PreviewCts, not a source that has expired.
    const auto asked = std::make_shared<CancelSource>();
    W().PreviewCts = asked;
    const std::function<void()> notify = W().PreviewNotifier(asked);
    if (c.Superseded) W().PreviewCts = std::make_shared<CancelSource>();
    if (c.Cancelled) asked->Cancel();
    W().PreviewTimer.stop();
    // Effects call it from their own background threads.
    std::thread(notify).join();
    // The worker has finished but the timer is still off: the notifier only queues its request,
    // and the timer is started on the window's thread once events are processed.
    EXPECT_FALSE(W().PreviewTimer.isActive());
    QCoreApplication::processEvents();
    EXPECT_EQ(W().PreviewTimer.isActive(), c.Restarts);
  }
  // A preview source that no longer exists asks for nothing.
  std::function<void()> orphan = W().PreviewNotifier(std::make_shared<CancelSource>());
  W().PreviewTimer.stop();
  orphan();
  QCoreApplication::processEvents();
  EXPECT_FALSE(W().PreviewTimer.isActive());
  W().PreviewCts = saved;
}

TEST_F(MainWindowRunsTest, PreviewWindowAndMargins) {
  struct Case {
    int Width, Height, Effect;
    bool Prepared;
    MainWindow::Area Region;
  };
  // Stands in for the check whether the comic book effect has already prepared this picture. Its
  // answer decides whether effect 510 needs a margin.
  W().ComicPrepared = [](const PixelBuffer&) { return false; };
  const PixelBuffer large(3000, 2000), small(500, 400);
  W().PreviewX = 1000, W().PreviewY = 800;
  const MainWindow::Area window = W().PreviewWindow(large);
  EXPECT_EQ(window, (MainWindow::Area{1000, 800, 1225, 1025}));
  // The unprepared comic book: a margin of 298 clamped to the window's 225.
  EXPECT_EQ(W().PreviewMargin(large, window, 510), (MainWindow::Area{775, 575, 1450, 1250}));
  // Effect 505 gets a margin of 96 on each side: 1000 - 96 = 904 and 1225 + 96 = 1321. At the
  // corner of the small picture the same 96 gives 225 + 96 = 321 on the right, while the left
  // stays at 0.
  EXPECT_EQ(W().PreviewMargin(large, window, 505), (MainWindow::Area{904, 704, 1321, 1121}));
  EXPECT_EQ(W().PreviewMargin(large, window, 200), window);
  W().ComicPrepared = [](const PixelBuffer&) { return true; };
  EXPECT_EQ(W().PreviewMargin(large, window, 510), window);
  W().ComicPrepared = [](const PixelBuffer&) { return false; };
  // 500 x 400: a margin of round(-7.5) = -8, so none.
  W().PreviewX = 0, W().PreviewY = 0;
  const MainWindow::Area corner = W().PreviewWindow(small);
  EXPECT_EQ(W().PreviewMargin(small, corner, 510), corner);
  // Vectorize at the picture's corner is cut by its edges.
  EXPECT_EQ(W().PreviewMargin(small, corner, 505), (MainWindow::Area{0, 0, 321, 321}));
  // A corner beyond the picture is clamped back and kept.
  W().PreviewX = 9999;
  EXPECT_EQ(W().PreviewWindow(small).Left, 275);
  // PreviewWindow also writes the clamped corner back, so calling it changes state. The furthest
  // left edge is 500 - 225 = 275.
  EXPECT_EQ(W().PreviewX, 275);
  // A picture narrower than the window: the window covers its width.
  EXPECT_EQ(W().PreviewWindow(PixelBuffer(100, 300)), (MainWindow::Area{0, 0, 100, 225}));
}

TEST_F(MainWindowRunsTest, PreviewZoomLimitsGiveTheWindowSides) {
  // The picture must be larger than 900 pixels a side, or the window at 25 % would be cut by its
  // edges and not by the zoom.
  Load(1000, 1000);
  const std::tuple<double, int, const char*> cases[] = {
      {0.25, 900, "25%"}, {5, 45, "500%"}, {0.1, 900, "25%"}, {9, 45, "500%"}, {1.2, 188, "120%"}};
  for (auto [zoom, side, text] : cases) {
    W().SetPreviewZoom(zoom);
    const MainWindow::Area window = W().PreviewWindow(*W().Source);
    // The side is 225 divided by the zoom, after the zoom is limited to 0.25 to 5: 225 / 0.25 =
    // 900, 225 / 5 = 45, and 225 / 1.2 = 187.5, which rounds to 188.
    EXPECT_EQ(window.Width(), side) << zoom;
    EXPECT_EQ(window.Height(), side) << zoom;
    EXPECT_EQ(Ui().PreviewZoomText->property("text").toString().toStdString(), text);
    EXPECT_EQ(Ui().Image1->Image->Width, side);  // the unprocessed window, at once
  }
  EXPECT_TRUE(W().ZoomSettleTimer.isActive());
}

TEST_F(MainWindowRunsTest, ThePreviewWaitsWhileASliderIsDraggedAndShowsOnlyTheWindow) {
  Load(300, 240);
  UseFake();
  Ui().TrackBar1->setProperty("pressed", true);
  W().PreviewTick();
  EXPECT_EQ(W().PreviewContext, nullptr);  // held while the thumb is down
  // The held tick leaves the timer running, so the preview is tried again and not lost when the
  // thumb is let go.
  EXPECT_TRUE(W().PreviewTimer.isActive());
  Ui().TrackBar1->setProperty("pressed", false);
  W().PreviewTick();
  ASSERT_NE(W().PreviewContext, nullptr);
  const std::shared_ptr<EffectContext> context = W().PreviewContext;
  EXPECT_EQ(context->FullWidth, 300);
  EXPECT_EQ(context->CropX, W().PreviewX);
  fake_.Release = true;
  ASSERT_TRUE(testing::WaitFor([&] { return W().PreviewContext == nullptr; }));
  ASSERT_NE(Ui().Image1->Image, nullptr);
  EXPECT_EQ(Ui().Image1->Image->Width, 225);
  EXPECT_EQ(Ui().Image1->Image->Height, 225);
  EXPECT_EQ(Ui().Image1->Image->Pixels[0] & 0x00FF0000u, 0x00FF0000u);  // the effect's result
  EXPECT_EQ(Ui().Image1->Percent, 0);
}

TEST_F(MainWindowRunsTest, AnApplyCancelsTheRunningPreviewAndAFailingPreviewSaysSo) {
  Load(300, 240);
  UseFake();
  W().UpdatePreview();
  ASSERT_TRUE(testing::WaitFor([&] { return fake_.Started.load(); }));
  const Picture before = Ui().Image1->Image;
  bool done = false;
  W().Button1Click([&] { done = true; });
  // Release is still false, so the preview did not finish by itself; the apply cancelled it. The
  // apply stays held at its own checkpoints meanwhile.
  ASSERT_TRUE(testing::WaitFor([&] { return W().PreviewContext == nullptr; }));
  EXPECT_EQ(Ui().Image1->Image, before);  // the cancelled preview shows nothing
  fake_.Release = true;
  ASSERT_TRUE(testing::WaitFor([&] { return done; }));
  // The apply's end asks for a new preview in 500 ms; on a loaded machine
  // that one could fail too and add its own toast.
  W().PreviewTimer.stop();

  fake_.Fail = true;
  // Puts the unprocessed window on show first, so the pointer comparison below can tell that the
  // failed preview did not replace it. Release is still true from above, so the effect fails
  // without waiting.
  W().ShowPreviewSource();
  const Picture unprocessed = Ui().Image1->Image;
  const int toasts = W().StatusCount;
  W().UpdatePreview();
  ASSERT_TRUE(testing::WaitFor([&] { return W().PreviewContext == nullptr; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(W().StatusCount, toasts + 1);
  EXPECT_EQ(Ui().DebugLabel->Text().toStdString(), "The preview could not be made. IoError: the disk is gone");
  EXPECT_EQ(Ui().Image1->Image, unprocessed);    // not shown as if it were the result
  EXPECT_FALSE(Ui().MessageShade->isVisible());  // not a message box
}

TEST_F(MainWindowRunsTest, SuggestedNamesFollowTheSourceAndTheLastEffect) {
  struct Case {
    std::optional<std::string> Source;
    std::string Suffix;
    std::pair<std::vector<int>, int> Applied;
    bool Vector;
    std::string Expected;
  };
  // An effect number of -1 means nothing has been applied. The cases show that an empty suffix
  // becomes _GR, JPEG is shortened to jpg, tif falls back to png while webp stays, a vector result
  // gets svg, and placeholders match in either case.
  const Case cases[] = {
      {"/photos/holiday.JPEG", "_{effect}_{parameters}", {{20, 50, 65, 5, 80}, 100}, false,
       "holiday_Pencil Sketch 1_20, 50, 65, 5, 80.jpg"},
      {"/photos/photo.png", "", {{}, -1}, false, "photo_GR.png"},
      {std::nullopt, "", {{}, -1}, false, "Grisaillerie_image.png"},
      {std::nullopt, "", {{}, -1}, true, "Grisaillerie_image.svg"},
      {"/scans/scan.tif", "", {{}, -1}, false, "scan_GR.png"},
      {"/a.webp", "", {{}, -1}, false, "a_GR.webp"},
      {"/a.webp", "", {{}, -1}, true, "a_GR.svg"},
      // Only the named sliders of Black & White count.
      {"/x.jpg", "-{Parameters}", {{10, 20, 30, 40, 50}, 200}, false, "x-10, 20, 30.jpg"},
  };
  for (const Case& c : cases) {
    Settings::Set("suffix", c.Suffix);
    W().SourcePath = c.Source;
    W().LastApplied = c.Applied;
    EXPECT_EQ(W().SuggestName(c.Vector), c.Expected);
  }
}

TEST_F(MainWindowRunsTest, QualityAndResolutionAreKeptInTheirRanges) {
  // Each row gives the stored text, the quality and the resolution. Text that is not a number
  // gives the defaults 90 and 300, while a number out of range moves to the nearest limit, 1 to
  // 100 or 10 to 4800: "5" is a valid quality but becomes 10 dpi.
  const std::tuple<const char*, int, int> cases[] = {{"0", 1, 10},    {"250", 100, 250}, {"x", 90, 300},
                                                      {"", 90, 300},   {" +75 ", 75, 75},  {"5", 5, 10},
                                                      {"99999", 100, 4800}};
  for (auto [text, quality, dpi] : cases) {
    Settings::Set("jpegquality", text);
    Settings::Set("dpi", text);
    EXPECT_EQ(MainWindow::JpegQuality(), quality) << text;
    EXPECT_EQ(MainWindow::Resolution(), dpi) << text;
  }
}

TEST_F(MainWindowRunsTest, SvgIsRefusedForAPixelResult) {
  testing::TempFolder folder;
  const Picture picture = Load();
  int saved = 0;
  W().add_ImageSaved([&] { ++saved; });
  W().Modified = true;
  // The null last argument means there is no vector form. The upper-case extension checks that SVG
  // is recognised whatever its case, and the refusal comes before a save is counted or a file is
  // created.
  W().SaveTo((folder / "out.SVG").string(), picture, nullptr);
  EXPECT_EQ(Message(), "To save as SVG, apply the Vectorize effect (Stylize category) to this image first.");
  EXPECT_EQ(W().PendingSaves, 0);
  EXPECT_TRUE(W().Modified);
  EXPECT_EQ(saved, 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "out.SVG"));
}

TEST_F(MainWindowRunsTest, SavesAreWrittenOneAfterTheOtherWhileTheDotShows) {
  testing::TempFolder folder;
  const Picture picture = Load(64, 48);
  int saved = 0;
  W().add_ImageSaved([&] { ++saved; });
  Settings::Set("dpi", "5");
  W().SaveTo((folder / "a.png").string(), picture, nullptr);
  W().SaveTo((folder / "b.jpg").string(), picture, nullptr);
  EXPECT_EQ(W().PendingSaves, 2);
  // There is one slot: the first save holds it and the second waits for it, though both already
  // count as pending.
  EXPECT_EQ(W().SaveLockSlots, 0);
  EXPECT_TRUE(Ui().SaveDot->isVisible());
  EXPECT_TRUE(W().SaveDotTimer.isActive());
  EXPECT_TRUE(W().Modified);  // not saved until written
  ASSERT_TRUE(testing::WaitFor([&] { return W().PendingSaves == 1; }));
  EXPECT_TRUE(W().SaveDotTimer.isActive());  // still blinking for the second
  ASSERT_TRUE(testing::WaitFor([&] { return W().PendingSaves == 0; }));
  EXPECT_FALSE(Ui().SaveDot->isVisible());
  EXPECT_FALSE(W().SaveDotTimer.isActive());
  EXPECT_EQ(W().SaveLockSlots, 1);
  EXPECT_FALSE(W().Modified);
  EXPECT_EQ(saved, 2);
  const QImage png(QString::fromStdString((folder / "a.png").string()));
  EXPECT_EQ(png.size(), QSize(64, 48));
  // PNG stores whole dots per metre: 10 / 0.0254 = 393.7, rounded to 394. The setting of 5 was
  // first raised to 10.
  EXPECT_EQ(png.dotsPerMeterX(), 394);  // 10 dpi, the smallest
  EXPECT_EQ(QImage(QString::fromStdString((folder / "b.jpg").string())).size(), QSize(64, 48));
}

TEST_F(MainWindowRunsTest, AFailedSaveKeepsTheOldFileAndTheWorkUnsaved) {
  testing::TempFolder folder;
  const Picture picture = Load(16, 12);
  int saved = 0;
  W().add_ImageSaved([&] { ++saved; });
  W().Modified = true;
  // A folder that cannot hold files (a plain file stands in its place).
  testing::WriteBytes(folder / "blocked", "x");
  W().SaveTo((folder / "blocked" / "out.png").string(), picture, nullptr);
  ASSERT_TRUE(testing::WaitFor([&] { return W().PendingSaves == 0; }));
  EXPECT_TRUE(W().Modified);
  EXPECT_EQ(saved, 0);
  EXPECT_FALSE(Ui().SaveDot->isVisible());
  EXPECT_EQ(Message().rfind("Error saving image: ", 0), 0u) << Message();
  // Closes the message so that the check in the next part reads a new one and not this one.
  W().EndMessage(true);

  if (::geteuid() != 0) {  // the superuser writes into read-only folders
    const auto old = folder / "locked" / "old.png";
    testing::WriteBytes(old, "old bytes");
    // The folder can be read and entered but takes no new entries, while the old file's own
    // permissions are unchanged. The save is expected to fail here, so it may not simply write
    // over the existing file in place.
    std::filesystem::permissions(folder / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    W().SaveTo(old.string(), picture, nullptr);
    ASSERT_TRUE(testing::WaitFor([&] { return W().PendingSaves == 0; }));
    EXPECT_TRUE(W().Modified);
    EXPECT_EQ(testing::ReadBytes(old), "old bytes");
    EXPECT_EQ(Message().rfind("Error saving image: ", 0), 0u) << Message();
    // Write access is given back so that the temporary folder can be emptied and removed.
    std::filesystem::permissions(folder / "locked", std::filesystem::perms::owner_all);
  }
}

TEST_F(MainWindowRunsTest, TheSaveCommandAsksBeforeReplacingAFile) {
  testing::TempFolder folder;
  const auto target = folder / "photo_GR.png";
  testing::WriteBytes(target, "old");
  Load(8, 8);
  W().SourcePath = (folder / "photo.png").string();
  MainWindow::SaveRequest asked;
  // Answers the file dialog at once with a fixed path and records what was asked, so the test
  // needs no real dialog.
  W().PickSaveFile = [&](const MainWindow::SaveRequest& request) {
    asked = request;
    return QtFuture::makeReadyFuture(std::optional<std::string>(target.string()));
  };
  W().SaveImage();
  ASSERT_TRUE(testing::WaitFor([&] { return Ui().MessageShade->isVisible(); }));
  EXPECT_EQ(asked.Name, "photo_GR.png");
  EXPECT_EQ(asked.Extension, "png");
  EXPECT_EQ(asked.Selected, 1);
  EXPECT_EQ(asked.Folder, folder.Path().string());
  ASSERT_EQ(asked.Filters.size(), 4u);  // no SVG filter for a pixel result
  EXPECT_EQ(Message(), "The file \"photo_GR.png\" already exists. Replace it?");
  W().EndMessage(false);
  // The rest of the save command runs from the event loop after the answer. Without these rounds,
  // the checks could pass before a wrongly started save had begun.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(W().PendingSaves, 0);
  EXPECT_EQ(testing::ReadBytes(target), "old");

  W().SaveImage();
  ASSERT_TRUE(testing::WaitFor([&] { return Ui().MessageShade->isVisible(); }));
  W().EndMessage(true);
  // PendingSaves is also 0 before the save has started, so Modified turning false is what proves
  // that the file was written.
  ASSERT_TRUE(testing::WaitFor([&] { return W().PendingSaves == 0 && !W().Modified; }));
  EXPECT_NE(testing::ReadBytes(target), "old");
}

TEST_F(MainWindowRunsTest, EnhanceAddsAStepAndRefusesWhileBusy) {
  W().Enhance();
  EXPECT_EQ(Message(), "no image loaded");
  W().EndMessage(true);
  const Picture source = Load(64, 48);
  QFuture<void> first = W().Enhance();
  // Called while the first is still working, so it is refused with a message. Its future still
  // finishes, and the step count below shows that it added nothing.
  QFuture<void> second = W().Enhance();
  EXPECT_EQ(Message(), "effect running");
  W().EndMessage(true);
  ASSERT_TRUE(testing::WaitFor([&] { return first.isFinished(); }));
  EXPECT_TRUE(second.isFinished());
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(W().Steps.size(), 2u);
  EXPECT_EQ(W().Steps[1].Source, source);
  EXPECT_NE(W().Steps[1].Buffer->Pixels, source->Pixels);
  EXPECT_FALSE(W().Busy);
}

// Abstract (507) gives both forms: the switch turns the last result into the
// shapes and back without running the effect again.
TEST_F(MainWindowRunsTest, TheSvgSwitchTurnsARealResultIntoShapesAndBack) {
  const Picture source = Load(64, 48);
  W().SelectEffect(507);
  W().PreviewTimer.stop();
  ASSERT_FALSE(W().SvgFormat);
  bool applied = false;
  W().Button1Click([&] { applied = true; });
  ASSERT_TRUE(testing::WaitFor([&] { return applied && W().RunningId == -1; }));
  ASSERT_EQ(W().Steps.size(), 2u);
  // Keeps the pixel result for the last check, where switching back must give the same pixels
  // again.
  const Picture pixels = W().Steps[1].Buffer;
  EXPECT_EQ(W().Steps[1].Vector, nullptr);
  // Holds the result in both forms, which is what lets the switch change between them without
  // another run.
  ASSERT_NE(W().TwoForms, nullptr);

  W().ToggleExtraSwitch();
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 3u && !W().Busy; }));
  EXPECT_TRUE(W().SvgFormat);
  // This reference into the history is used only up to the next toggle, which adds another step.
  const HistoryStep& shapes = W().Steps[2];
  ASSERT_NE(shapes.Vector, nullptr);
  EXPECT_EQ(shapes.Source, source);
  // The step's pixels must match its shapes drawn at full size, so the picture on show and the
  // vector form agree.
  EXPECT_EQ(shapes.Buffer->Pixels, shapes.Vector->RenderFull().Pixels);
  EXPECT_EQ(W().PendingSaves, 0);

  W().ToggleExtraSwitch();
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 4u && !W().Busy; }));
  EXPECT_EQ(W().Steps[3].Vector, nullptr);
  EXPECT_EQ(W().Steps[3].Buffer->Pixels, pixels->Pixels);
}

}  // namespace
}  // namespace gr
