// A window at rest draws nothing: once what it shows has settled, no
// animation, timer or binding keeps asking for frames, with or without a
// picture and after each panel has been opened and closed again.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <string>
#include <vector>

#include "app/App.h"
#include "app/Dialogs/AdvWindow.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

// How long the window must stay without a frame to count as at rest, and how
// long a state may take to get there (its own transitions last up to 2 s).
constexpr int QuietMs = 400;
constexpr int SettleMs = 4000;

class MainWindowIdleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::SetScreenshotMode(true);
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    QObject::connect(window_->Window(), &QQuickWindow::frameSwapped, [this] {
      ++frames_;
      lastFrame_.restart();
    });
    lastFrame_.start();
    window_->Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return frames_ > 0; }));
  }
  void TearDown() override {
    while (AdvWindow::Top() != nullptr) AdvWindow::Top()->Close(false);
  }

  // Waits until no frame came for QuietMs; returns the frames drawn in that
  // quiet time plus those of any time the window would not come to rest.
  bool ComesToRest() {
    QElapsedTimer waited;
    waited.start();
    while (lastFrame_.elapsed() < QuietMs && waited.elapsed() < SettleMs)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return lastFrame_.elapsed() >= QuietMs;
  }

  void Press(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window_->Window(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window_->Window(), &release);
  }

  std::unique_ptr<MainWindow> window_;
  int frames_ = 0;
  QElapsedTimer lastFrame_;
};

TEST_F(MainWindowIdleTest, DrawsNothingAtRestWithOrWithoutAPicture) {
  EXPECT_TRUE(ComesToRest()) << "the empty window keeps drawing";
  testing::OpenAsStep(*window_, testing::Solid(64, 48, 0xFF336699u));
  EXPECT_TRUE(ComesToRest()) << "the window with a picture keeps drawing";
}

TEST_F(MainWindowIdleTest, DrawsNothingAtRestAfterEachPanelWasOpenedAndClosed) {
  testing::OpenAsStep(*window_, testing::Solid(64, 48, 0xFF336699u));
  ASSERT_TRUE(ComesToRest());
  const MainWindowControls& ui = window_->Named();
  // What the close crosses and Escape hide.
  const std::vector<QQuickItem*> overlays = {
      ui.PrintWindow, ui.RotationWindow, ui.TextWindow,   ui.BrushPanel,   ui.ContourColorWindow,
      ui.ZoomWindow,  ui.CoffeeWindow,   ui.UpdateWindow, ui.MenuContainer, ui.LanguagePopup,
      ui.BatchPanel,  ui.BatchShade,     ui.CombineShade, ui.ResizeShade,  ui.TextureShade,
      ui.FrameShade,  ui.LutShade,       ui.TileShade,    ui.PickerShade,  ui.OptimizerShade};
  for (const char* panel : {"lut", "tile", "zoom", "menu", "frame", "print", "batch", "pause", "brush", "resize",
                            "combine", "effects", "gallery", "texture", "advanced", "rotation", "languages", "text",
                            "coffee"}) {
    SCOPED_TRACE(panel);
    window_->ShowPanel(panel, 0);
    testing::WaitFor([] { return false; }, 50);
    Press(Qt::Key_Escape);
    while (AdvWindow::Top() != nullptr) AdvWindow::Top()->Close(false);
    for (QQuickItem* overlay : overlays) overlay->setVisible(false);
    if (std::string(panel) == "gallery") window_->ShowPanel(panel, 0);
    EXPECT_TRUE(ComesToRest()) << "the window keeps drawing after " << panel;
  }
}

}  // namespace
}  // namespace gr
