// Masks applied to the current step: the smart eraser's work on one or two
// pictures with its progress, the table of synthesis maps, and erasing the
// wand's selection in the real window, finished or interrupted.
#include <gtest/gtest.h>

#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "app/App.h"
#include "app/Controls/ImageView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SynthesisMaps.h"
#include "core/effects/CancelToken.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using Picture = HistoryStep::Picture;

// The blue byte 0x20 never occurs in the gradient, whose blue is fixed at 0x80, so counting this
// exact value finds only pixels of the square.
constexpr uint32_t kSquare = 0xFFE02020u;

// 48 x 40 of a gentle gradient with a red 6 x 6 square at (20, 16).
Picture WithSquare(int width = 48, int height = 40) {
  auto picture = std::make_shared<PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Runs from 0x60 to 0x67 and fills both red and green, so the background stays far from the
      // square's red of 0xE0.
      const uint32_t g = 0x60 + static_cast<uint32_t>((x + y) % 8);
      picture->Pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | (g << 16) | (g << 8) | 0x80u;
    }
  for (int y = 16; y < 22; ++y)
    for (int x = 20; x < 26; ++x) picture->Pixels[static_cast<size_t>(y) * width + x] = kSquare;
  return picture;
}

// The square grown by two pixels, opaque white.
PixelBuffer SquareMask(int width = 48, int height = 40) {
  PixelBuffer mask(width, height);
  // Rows 14 to 23 hold the square's rows 16 to 21 with two more on each side; the columns follow
  // the same way, 18 to 27 around 20 to 25.
  for (int y = 14; y < 24; ++y)
    for (int x = 18; x < 28; ++x) mask.Pixels[static_cast<size_t>(y) * width + x] = 0xFFFFFFFFu;
  return mask;
}
// Half-open bounds of SquareMask: X1 is 28 where the last white column is 27. Change the two
// together, since both are handed to the same calls.
constexpr MaskTools::Rectangle kBox{18, 14, 28, 24};

// Counts exact matches only, so a pixel blended from red and background is no longer counted.
int RedLeft(const PixelBuffer& picture) {
  return static_cast<int>(std::count(picture.Pixels.begin(), picture.Pixels.end(), kSquare));
}

struct Erasure {
  MainWindow::Erased Erased;
  std::vector<int> Progress;
};
// Runs the eraser synchronously and collects each reported percentage in the order it arrives. The
// mask takes its size from the result, not the source, which lets a test pass a source of other
// dimensions.
Erasure Erase(const Picture& result, const Picture& source, SynthesisMaps& maps) {
  CancelSource cancel;
  Erasure run;
  run.Erased = MainWindow::SmartErase(result, source, SquareMask(result->Width, result->Height), kBox,
                                      cancel.Token(), [&](int p) { run.Progress.push_back(p); }, maps, {});
  return run;
}

TEST(SmartEraseWork, OnePictureAsResultAndSourceIsErasedOnceWithProgressToAHundred) {
  SynthesisMaps maps;
  const Picture picture = WithSquare();
  const Erasure run = Erase(picture, picture, maps);
  ASSERT_TRUE(run.Erased.Ok);
  EXPECT_EQ(run.Erased.Result, run.Erased.Source);  // one new picture as both
  EXPECT_NE(run.Erased.Result, picture);
  EXPECT_EQ(RedLeft(*run.Erased.Result), 0);
  ASSERT_FALSE(run.Progress.empty());
  // is_sorted accepts equal neighbours, so a percentage may repeat but must not fall.
  EXPECT_TRUE(std::is_sorted(run.Progress.begin(), run.Progress.end()));
  EXPECT_GE(run.Progress.front(), 0);
  EXPECT_EQ(run.Progress.back(), 100);
  // The map comes back beside the new picture only.
  EXPECT_NE(maps.Find(run.Erased.Result), nullptr);
  EXPECT_EQ(maps.Find(picture), nullptr);
}

TEST(SmartEraseWork, ASourceOfTheSameSizeIsErasedInTheSecondHalfAnotherSizeIsKept) {
  SynthesisMaps maps;
  // Two separate objects with the same pixels. That they are different pictures, not that they
  // look different, is what asks for a second erasure.
  const Picture result = WithSquare(), source = WithSquare();
  const Erasure run = Erase(result, source, maps);
  ASSERT_TRUE(run.Erased.Ok);
  EXPECT_NE(run.Erased.Source, source);
  EXPECT_NE(run.Erased.Source, run.Erased.Result);
  EXPECT_EQ(RedLeft(*run.Erased.Source), 0);
  EXPECT_TRUE(std::is_sorted(run.Progress.begin(), run.Progress.end()));
  EXPECT_EQ(run.Progress.back(), 100);
  EXPECT_TRUE(std::any_of(run.Progress.begin(), run.Progress.end(), [](int p) { return p > 0 && p <= 50; }));
  // One map for each of the two new pictures. Entries go when their pictures do, so the count
  // holds only because run still owns both.
  EXPECT_EQ(maps.Count(), 2u);

  // The square ends at column 25 and so lies whole inside this narrower picture; only the width,
  // 40 against 48, sets it apart.
  const Picture smaller = WithSquare(40, 40);
  const Erasure other = Erase(result, smaller, maps);
  ASSERT_TRUE(other.Erased.Ok);
  EXPECT_EQ(other.Erased.Source, smaller);  // the source keeps the object
  EXPECT_LE(*std::max_element(other.Progress.begin(), other.Progress.end()), 100);
}

TEST(SmartEraseWork, NothingToEraseIsNoStep) {
  SynthesisMaps maps;
  const Picture picture = WithSquare();
  CancelSource cancel;
  // The box still names the square's area, so it is the unpainted mask alone that leaves nothing
  // to do.
  const MainWindow::Erased erased = MainWindow::SmartErase(picture, picture, PixelBuffer(48, 40), kBox,
                                                           cancel.Token(), [](int) {}, maps, {});
  EXPECT_FALSE(erased.Ok);
}

TEST(SynthesisMapTable, EntriesLeaveWithTheirPicturesAndTheTableServesManyThreads) {
  SynthesisMaps maps;
  auto map = std::make_shared<const SmartEraser::SynthesisMap>(4, 255);
  Picture kept = testing::Solid(2, 2, 0xFF000000u);
  {
    Picture gone = testing::Solid(2, 2, 0xFF000000u);
    maps.Set(gone, map);
    // Both pictures share one map, so the count of two below goes by picture and not by map.
    maps.Set(kept, map);
    EXPECT_EQ(maps.Count(), 2u);
  }
  EXPECT_EQ(maps.Count(), 1u);  // the table kept nothing alive
  EXPECT_EQ(maps.Find(kept), map);
  EXPECT_EQ(maps.Find(testing::Solid(2, 2, 0xFF000000u)), nullptr);  // same pixels, another picture

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Each picture dies at the end of its turn, so 800 entries come and go over the four
        // threads, and a later picture may be given the address of an earlier one. The entry for
        // kept must stay findable throughout.
        Picture picture = testing::Solid(1, 1, 0xFF000000u);
        maps.Set(picture, map);
        EXPECT_EQ(maps.Find(picture), map);
        EXPECT_EQ(maps.Find(kept), map);
      }
    });
  // The threads use maps, map and kept by reference, so they must end before these leave scope; a
  // std::thread destroyed unjoined would also terminate the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(maps.Count(), 1u);
}

class MainWindowBrushMaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->EraserGuess = {};  // no network here
    window_->Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
    testing::OpenAsStep(W(), WithSquare());
    // Stopped so that a pending preview cannot fire while the tests wait and count steps.
    W().PreviewTimer.stop();
    W().View().Fit();
    W().OpenBrushPanel();
    W().SetSmartEraser(true);
  }
  // Cancels whatever still runs and waits for it to end before the window is destroyed. RunCts can
  // be null, hence the check.
  void TearDown() override {
    if (W().RunCts) W().RunCts->Cancel();
    testing::WaitFor([&] { return W().RunningId == -1; });
    window_.reset();
  }
  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  void SelectSquare() {
    W().SetWandMode(true);
    const QRectF shown = W().View().ImageRect();
    const double scale = shown.width() / 48;
    // (22.5, 18.5) is the middle of pixel (22, 18), well inside the square, so a small rounding in
    // the view still hits red.
    W().WandClick(QPointF(shown.left() + 22.5 * scale, shown.top() + 18.5 * scale), Qt::NoModifier);
    ASSERT_TRUE(testing::WaitFor([&] { return W().Wand.Selection != nullptr; }));
  }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowBrushMaskTest, DeletingTheSelectionWithTheEraserPushesOnePictureAsBoth) {
  SelectSquare();
  ASSERT_TRUE(W().SmartEraserOn());
  QMetaObject::invokeMethod(Ui().WandDelete, "clicked");
  // Waits for the new step and for the end of the run, since the checks below read what both leave
  // behind.
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 2 && W().RunningId == -1; }));
  const HistoryStep& step = W().Steps[1];
  EXPECT_EQ(step.Buffer, step.Source);
  EXPECT_EQ(RedLeft(*step.Buffer), 0);
  EXPECT_NE(W().Synthesis->Find(step.Buffer), nullptr);
  EXPECT_TRUE(Ui().BrushPanel->isVisible());  // ready for the next one
  EXPECT_EQ(W().Wand.Selection, nullptr);
}

TEST_F(MainWindowBrushMaskTest, AnInterruptedEraseOrOneWithoutAStepPushesNothing) {
  auto mask = std::make_shared<const PixelBuffer>(SquareMask());
  bool ran = false;
  // The callback writes to a local, so the test must not return before it has been called.
  W().ApplyMask(mask, kBox, true, 1.0f).then([&](bool started) { ran = started; });
  EXPECT_EQ(W().RunningId, 902);
  EXPECT_FALSE(Ui().WandApply->isEnabled());
  W().RunCts->Cancel();
  ASSERT_TRUE(testing::WaitFor([&] { return W().RunningId == -1; }));
  // Keeps the event loop turning a little longer, so that a late step or message would show up in
  // the checks below.
  QTest::qWait(20);
  // The flag tells that the job was started, so it is true although the job was cancelled.
  EXPECT_TRUE(ran);
  EXPECT_EQ(W().Steps.size(), 1u);
  EXPECT_EQ(Ui().MessageShade->isVisible(), false);  // silently
}

}  // namespace
}  // namespace gr
