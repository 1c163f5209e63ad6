// Looking at the picture: the full-screen viewer that a double click opens
// over the main window's screen and that any key or click closes, a large
// picture opened whole, the canvas during a long apply, and the wait cursor
// while a picture is read.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "app/App.h"
#include "app/Controls/FullScreenWindow.h"
#include "app/Controls/ImageView.h"
#include "app/mainwindow/MainWindow.h"
#include "core/effects/EffectContext.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using Picture = HistoryStep::Picture;

FullScreenWindow* Viewer() {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (auto* viewer = qobject_cast<FullScreenWindow*>(window); viewer && viewer->isVisible()) return viewer;
  return nullptr;
}

// The cursor the user sees over the window.
Qt::CursorShape ShownCursor(QWindow* window) {
  if (const QCursor* override = QGuiApplication::overrideCursor()) return override->shape();
  return window->cursor().shape();
}

class MainWindowViewingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
  }
  void TearDown() override {
    if (FullScreenWindow* viewer = Viewer()) viewer->close();
    window_.reset();
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  QPoint CentreOf(QQuickItem* item) const {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  // Opens the full-screen viewer as the user does: a double click on the picture.
  FullScreenWindow* OpenViewer() {
    const QPoint centre = CentreOf(Ui().SkPaintBox1);
    QTest::mouseDClick(W().Window(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(testing::WaitFor([] { return Viewer() != nullptr && Viewer()->isExposed(); }));
    return Viewer();
  }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowViewingTest, TheViewerFillsTheMainWindowsScreenUntilAKeyOrAClick) {
  testing::OpenAsStep(W(), testing::Solid(64, 48, 0xFF204080u));
  W().PreviewTimer.stop();
  struct Case {
    const char* Name;
    std::function<void(QWindow*)> Close;
  } cases[] = {
      {"escape", [](QWindow* w) { QTest::keyClick(w, Qt::Key_Escape); }},
      {"a letter", [](QWindow* w) { QTest::keyClick(w, Qt::Key_A); }},
      {"a click", [](QWindow* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(30, 30)); }},
      {"a right click", [](QWindow* w) { QTest::mouseClick(w, Qt::RightButton, {}, QPoint(500, 400)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FullScreenWindow* viewer = OpenViewer();
    ASSERT_NE(viewer, nullptr);
    const QRect screen = W().Window()->screen()->geometry();
    EXPECT_EQ(viewer->screen(), W().Window()->screen());
    EXPECT_EQ(viewer->geometry(), screen);
    EXPECT_TRUE(viewer->windowStates() & Qt::WindowFullScreen);
    EXPECT_EQ(viewer->Page().size(), QSizeF(screen.size()));
    // The fitted picture is there, on white.
    const QImage shown = viewer->grabWindow();
    EXPECT_EQ(shown.size(), screen.size() * viewer->devicePixelRatio());
    EXPECT_EQ(shown.pixelColor(5, 5), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(0x20, 0x40, 0x80));
    // Modifiers leave it open.
    QTest::keyClick(viewer, Qt::Key_Shift);
    QTest::keyClick(viewer, Qt::Key_Control);
    EXPECT_TRUE(viewer->isVisible());
    c.Close(viewer);
    EXPECT_TRUE(testing::WaitFor([] { return Viewer() == nullptr; }));
  }
}

TEST_F(MainWindowViewingTest, APictureLargerThanTheWorkspaceOpensWhole) {
  struct Case {
    int Width, Height;
    bool Fitted;
  } cases[] = {{4000, 3000, true}, {600, 5000, true}, {40, 30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Width);
    const Picture picture = testing::Solid(c.Width, c.Height, 0xFF808080u);
    W().OpenPicture = [picture](const std::string&, int) { return PictureFile::Opened{picture, nullptr, {}}; };
    QFuture<bool> opened = W().LoadImageAsync("/pictures/photo.png");
    ASSERT_TRUE(testing::WaitFor([&] { return opened.isFinished(); }));
    ASSERT_TRUE(opened.result());
    const ImageView& view = W().View();
    const double fit = std::min(view.width() / c.Width, view.height() / c.Height);
    EXPECT_DOUBLE_EQ(view.Zoom, c.Fitted ? fit : 1.0);
    EXPECT_LE(c.Width * view.Zoom, view.width() + 1e-9);
    EXPECT_LE(c.Height * view.Zoom, view.height() + 1e-9);
  }
}

// The canvas during an apply shows the effect's pictures, but a bare paper
// of one colour never replaces a picture that shows something.
TEST_F(MainWindowViewingTest, ABlankLivePictureKeepsTheLastOneThatShowsSomething) {
  testing::OpenAsStep(W(), testing::Solid(16, 16, 0xFF000000u));
  W().PreviewTimer.stop();
  int64_t now = 10000;
  W().TickCount = [&] { return now; };
  auto live = std::make_shared<PixelBuffer>(16, 16);
  auto context = std::make_shared<EffectContext>();
  context->LiveView = [&live] { return *live; };
  W().RunContext = context;
  W().CanvasLiveAt = 0;
  auto tick = [&] {
    now += 1500;
    W().ShowLive();
    ASSERT_TRUE(testing::WaitFor([&] { return !W().LiveBusy; }));
  };

  std::fill(live->Pixels.begin(), live->Pixels.end(), 0xFFF8F4EAu);  // the paper alone
  tick();
  EXPECT_EQ(W().View().Live, nullptr);
  live->Pixels[40] = 0xFF102030u;  // the first stroke
  tick();
  ASSERT_NE(W().View().Live, nullptr);
  EXPECT_EQ(W().View().Live->Pixels, live->Pixels);
  const auto shown = W().View().Live;
  std::fill(live->Pixels.begin(), live->Pixels.end(), 0xFFFFFFFFu);  // a fresh sheet for the next pass
  tick();
  EXPECT_EQ(W().View().Live, shown);
  W().RunContext = nullptr;
}

// While a picture is read the wait cursor shows over the whole window, also
// where the pointer passes over a control with a cursor of its own.
TEST_F(MainWindowViewingTest, TheWaitCursorStaysWhileAPictureIsRead) {
  std::atomic<bool> release = false;
  const Picture picture = testing::Solid(8, 8, 0xFF808080u);
  W().OpenPicture = [&release, picture](const std::string&, int) {
    while (!release) std::this_thread::yield();
    return PictureFile::Opened{picture, nullptr, {}};
  };
  QFuture<bool> opened = W().LoadImageAsync("/pictures/huge.png");
  ASSERT_TRUE(W().Busy);
  QTest::mouseMove(W().Window(), CentreOf(Ui().SpeedButton1));
  QTest::mouseMove(W().Window(), CentreOf(Ui().SkPaintBox1));
  QTest::mouseMove(W().Window(), CentreOf(Ui().SpeedButton1));
  QCoreApplication::processEvents();
  EXPECT_EQ(ShownCursor(W().Window()), Qt::WaitCursor);
  release = true;
  ASSERT_TRUE(testing::WaitFor([&] { return opened.isFinished(); }));
  EXPECT_FALSE(W().Busy);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  QTest::mouseMove(W().Window(), CentreOf(Ui().SkPaintBox1));
  EXPECT_NE(ShownCursor(W().Window()), Qt::WaitCursor);
}

}  // namespace
}  // namespace gr
