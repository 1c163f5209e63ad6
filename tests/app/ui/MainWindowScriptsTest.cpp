// Scripts run from the window on its current picture (a fake effect stands in
// for Black & White): one undo step per run, the state exchange, the ready
// lines for the current choices, cancelling and the refusals.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QQuickWindow>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/Advanced.h"
#include "app/App.h"
#include "app/Controls/ImageView.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ScriptWindow.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/photolab/Frame.h"
#include "core/effects/photolab/Luts.h"
#include "core/script/Script.h"
#include "core/script/ScriptState.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using Picture = HistoryStep::Picture;
using namespace std::chrono_literals;

// Sets the red channel of every pixel; with Hold set it waits at its
// checkpoints until released or cancelled.
struct RedEffect {
  std::atomic<bool> Hold{false};
  std::atomic<bool> Started{false};
  std::atomic<int> Calls{0};

  EffectEntry Entry() {
    EffectFunc run = [this](const PixelBuffer& source, int32_t, int32_t, int32_t, int32_t, int32_t,
                            EffectContext& context) {
      ++Calls;
      Started = true;
      while (Hold) {
        context.Checkpoint();
        std::this_thread::sleep_for(1ms);
      }
      PixelBuffer result = source.Clone();
      for (uint32_t& p : result.Pixels) p |= 0x00FF0000u;
      return result;
    };
    return {run, run};
  }
};

Script Parsed(const std::string& text) {
  auto [script, errors] = Script::Parse(text);
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
  return script;
}

class MainWindowScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Advanced::ClearOverrides();
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    replacement_ = std::make_unique<EffectRegistry::ScopedReplacement>(200, effect_.Entry());
  }
  void TearDown() override {
    effect_.Hold = false;
    if (W().RunCts) W().RunCts->Cancel();
    testing::WaitFor([&] { return W().RunningId == -1; });
    window_.reset();
    Advanced::ClearOverrides();
  }
  MainWindow& W() { return *window_; }
  Picture Load() {
    Picture picture = testing::Solid(24, 16, 0xFF102030u);
    testing::OpenAsStep(W(), picture);
    W().PreviewTimer.stop();
    return picture;
  }
  // Runs the script to its end.
  void RunToEnd(const std::string& text) {
    bool ended = false;
    W().RunScript(Parsed(text)).then([&] { ended = true; });
    ASSERT_TRUE(testing::WaitFor([&] { return ended; }));
  }

  RedEffect effect_;
  std::unique_ptr<EffectRegistry::ScopedReplacement> replacement_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowScriptsTest, ARunMakesOneUndoStepAndUndoGoesBackToTheStart) {
  const Picture start = Load();
  RunToEnd("EFFECT 200 11 22 33 44 55\nEFFECT 200 1 2 3 4 5");
  EXPECT_EQ(effect_.Calls, 2);
  ASSERT_EQ(W().Steps.size(), 2u);
  EXPECT_EQ(W().StepIndex, 1);
  EXPECT_EQ(W().Steps[1].Buffer->Pixels[0] & 0x00FF0000u, 0x00FF0000u);
  EXPECT_EQ(W().Steps[1].Source, start);  // no SWAP: the old source stays
  EXPECT_EQ(W().RunningId, -1);
  EXPECT_EQ(W().LastApplied.second, 200);
  EXPECT_EQ(W().LastApplied.first, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(W().View().Image, HistoryStep::ImageOf(W().Steps[1].Buffer));
  W().Undo();
  EXPECT_EQ(W().StepIndex, 0);
  EXPECT_EQ(W().Steps[0].Buffer, start);
  EXPECT_EQ(W().View().Pixels, start);
}

TEST_F(MainWindowScriptsTest, AFailingCommandLeavesTheHistoryAndShowsThePreviousStepAgain) {
  Load();
  W().OpenScriptWindow();
  W().Scripts()->SetRunning(true);
  const Picture shown = W().View().Image;
  RunToEnd("EFFECT 200 50 50 50 50 50\nLOAD nowhere");
  EXPECT_EQ(W().Steps.size(), 1u);
  EXPECT_EQ(W().StepIndex, 0);
  // The effect's canvas was put on the view during the run; the step is back.
  EXPECT_EQ(W().View().Image, shown);
  EXPECT_FALSE(W().Scripts()->Running);
  EXPECT_EQ(W().Scripts()->StatusColour, ScriptWindow::Red);
  EXPECT_NE(W().Scripts()->Status().find("nowhere"), std::string::npos) << W().Scripts()->Status();
}

TEST_F(MainWindowScriptsTest, ASwappedSourceBecomesTheStepsSourceWithItsOwnImage) {
  const Picture start = Load();
  RunToEnd("EFFECT 200 50 50 50 50 50\nSWAP");
  ASSERT_EQ(W().Steps.size(), 2u);
  const HistoryStep& step = W().Steps[1];
  EXPECT_NE(step.Source, start);
  EXPECT_EQ(step.Source->Pixels[0] & 0x00FF0000u, 0x00FF0000u);  // the effect's result went to "src"
  EXPECT_EQ(step.Buffer, step.Source);  // the working picture stays the result
  const Picture sourceImage = HistoryStep::ImageOf(step.Source);
  ASSERT_NE(sourceImage, nullptr);
  EXPECT_EQ(sourceImage->Pixels[0] & 0x00FF0000u, 0x00FF0000u);
  EXPECT_EQ(W().Source, step.Source);
}

TEST_F(MainWindowScriptsTest, TheStateGoesToTheRunAndItsChangesComeBack) {
  Load();
  W().EraseBackground = true;
  W().FixedSeed.reset();
  W().ShapeContours = false;
  W().ShapeContourColour = 0xFF000000u;
  W().ContoursOnly = false;
  W().SvgFormat = true;
  W().TextureIndex = 3;
  W().TextureStrength = 42.5;
  W().TextureScale = 1.5;
  W().FrameColour = 0xFF336699u;

  const ScriptState state = W().MakeScriptState();
  EXPECT_TRUE(state.Clear);
  EXPECT_TRUE(state.VectorOutput);
  EXPECT_EQ(state.TextureStrength, 42);  // halves go to even
  EXPECT_EQ(state.TextureScale, 1.5f);
  EXPECT_EQ(state.Texture, state.Textures[3]);
  EXPECT_EQ(state.Frame, Frame::Builtins()[1]);  // none applied yet: the second built-in
  EXPECT_EQ(state.FrameMargin, 20);               // the frame panel was never opened
  EXPECT_EQ(state.FrameColour, 0xFF336699u);
  EXPECT_EQ(state.Antialiasing, Advanced::Antialiasing());

  const std::string stored = Settings::Get("antialiasing", "unset");
  const bool smooth = Advanced::Antialiasing();
  RunToEnd(std::string("ANTIALIASING ") + (smooth ? "off" : "on") +
           "\nCONTOUR on #FF112233\nSVG paths #FF445566 3\nSEED 1234\nNOCLEAR\nEFFECT 200 50 50 50 50 50");
  // Taken back: the shape contours, the SVG paths switch, and as temporary
  // values antialiasing and the contour colour and width.
  EXPECT_TRUE(W().ShapeContours);
  EXPECT_EQ(W().ShapeContourColour, 0xFF112233u);
  EXPECT_TRUE(W().ContoursOnly);
  EXPECT_EQ(Advanced::Antialiasing(), !smooth);
  EXPECT_EQ(Advanced::ContourColor(), 0xFF445566u);
  EXPECT_EQ(Advanced::ContourWidth(), 3.0f);
  EXPECT_EQ(Settings::Get("antialiasing", "unset"), stored);  // nothing written
  // Not taken back: the seed and the erase-background switch.
  EXPECT_FALSE(W().FixedSeed.has_value());
  EXPECT_TRUE(W().EraseBackground);
  // The texture and frame choices stay.
  EXPECT_EQ(W().TextureIndex, 3);
  EXPECT_EQ(W().FrameColour, 0xFF336699u);
}

TEST_F(MainWindowScriptsTest, TheEffectLinesNameTheTablesOfTheSelectedEffect) {
  Load();
  W().SelectEffect(404);
  std::vector<std::string> lines = W().ScriptEffectLines();
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_FALSE(Lut::EmbeddedNames().empty());
  EXPECT_EQ(lines[0], "LUT_EMBEDDED " + Lut::EmbeddedNames().front());
  EXPECT_EQ(lines[1].rfind("EFFECT ", 0), 0u) << lines[1];

  W().SelectEffect(406);
  lines = W().ScriptEffectLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "PALETTE_EMBEDDED");

  W().SelectEffect(200);
  W().SetParameters({1, 2, 3, 4, 5});
  W().Angular[200] = {35, true};
  lines = W().ScriptEffectLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::array<int32_t, 5> p{1, 2, 3, 4, 5};
  EXPECT_EQ(lines[0], Script::WriteEffect(200, p, 35, false));
}

TEST_F(MainWindowScriptsTest, TheFrameLinesUseMargin20UntilTheFramePanelWasOpened) {
  EXPECT_EQ(W().FrameMargin(), 20);
  EXPECT_EQ(W().FrameLine(true), "FRAME brushstrokes 20 #FFFFFFFF");
  EXPECT_EQ(W().FrameLine(false), Script::WriteFrame(-1, 20, 0xFFFFFFFFu, 25));
  // The panel's first opening fills its list; its margin counts from then on.
  W().FrameList = Frame::Builtins();
  EXPECT_EQ(W().FrameLine(true), "FRAME brushstrokes 150 #FFFFFFFF");
  EXPECT_EQ(W().TextureLine(), Script::WriteTexture(-1, 50, 1.0));
}

TEST_F(MainWindowScriptsTest, CancelStopsARunInsideItsEffect) {
  Load();
  W().OpenScriptWindow();
  ScriptWindow& scripts = *W().Scripts();
  scripts.SetText("EFFECT 200 50 50 50 50 50", 0);
  effect_.Hold = true;
  scripts.Run();
  EXPECT_TRUE(scripts.Running);
  EXPECT_TRUE(scripts.Minimized);
  EXPECT_EQ(W().RunningId, 901);
  ASSERT_TRUE(testing::WaitFor([&] { return effect_.Started.load(); }));
  W().CancelScript();
  ASSERT_TRUE(testing::WaitFor([&] { return W().RunningId == -1 && !scripts.Running; }));
  EXPECT_EQ(scripts.Status(), "Cancelled by user");
  EXPECT_EQ(W().Steps.size(), 1u);
  EXPECT_FALSE(scripts.Minimized);
  // Without a run Cancel does nothing.
  const auto source = W().RunCts;
  W().CancelScript();
  EXPECT_EQ(W().RunCts, source);
}

TEST_F(MainWindowScriptsTest, TheCompactPanelShowsTheRunningCommandAndItsProgress) {
  Load();
  W().OpenScriptWindow();
  ScriptWindow& scripts = *W().Scripts();
  scripts.SetText("RESET\nEFFECT 200 50 50 50 50 50", 0);
  effect_.Hold = true;
  scripts.Run();
  ASSERT_TRUE(testing::WaitFor([&] { return effect_.Started.load() && scripts.CommandIndex == 2; }));
  scripts.ProgressPercent(100);  // the second of two commands done: the whole bar
  EXPECT_EQ(scripts.Status().rfind("2/2: ", 0), 0u) << scripts.Status();
  const QImage shot = scripts.Window()->grabWindow().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(shot.size() / shot.devicePixelRatio(), QSize(344, 136));
  const double r = shot.devicePixelRatio();
  // The filled bar, the empty track beside the filled part of a half bar,
  // and the panel around it differ.
  const QRgb fill = shot.pixel(static_cast<int>(150 * r), static_cast<int>(46 * r));
  const QRgb panel = shot.pixel(static_cast<int>(150 * r), static_cast<int>(60 * r));
  EXPECT_NE(fill, panel);
  EXPECT_EQ(qAlpha(panel), 255);
  scripts.SetRunning(true);  // back to an empty bar
  scripts.ProgressStep(1, 2, "RESET");
  const QImage half = scripts.Window()->grabWindow().convertToFormat(QImage::Format_ARGB32);
  EXPECT_NE(half.pixel(static_cast<int>(250 * r), static_cast<int>(46 * r)), fill);
  effect_.Hold = false;
  ASSERT_TRUE(testing::WaitFor([&] { return !scripts.Running; }));
  EXPECT_EQ(scripts.Status(), "Script completed successfully");
}

TEST_F(MainWindowScriptsTest, RunsAreRefusedWithoutAPictureWhileAJobRunsOrWhileBusy) {
  W().OpenScriptWindow();
  EXPECT_EQ(W().Scripts(), nullptr);  // no picture: only the menu closes
  EXPECT_TRUE(W().RunScript(Parsed("EFFECT 200 50 50 50 50 50")).isFinished());
  EXPECT_EQ(W().RunningId, -1);

  Load();
  for (auto block : {+[](MainWindow& w) { w.RunningId = 200; }, +[](MainWindow& w) { w.Busy = true; }}) {
    block(W());
    QFuture<void> run = W().RunScript(Parsed("EFFECT 200 50 50 50 50 50"));
    EXPECT_TRUE(run.isFinished());
    EXPECT_EQ(W().RunCts, nullptr);
    W().RunningId = -1;
    W().Busy = false;
  }
  EXPECT_EQ(effect_.Calls, 0);
  EXPECT_EQ(W().Steps.size(), 1u);
}

}  // namespace
}  // namespace gr
