// The resize window: how its four boxes follow each other, which methods it
// offers, and a resize run from OK to the new step (one pass or two, with
// progress, cancelled, refused for memory).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Settings.h"
#include "app/Dialogs/AddonWindow.h"
#include "app/mainwindow/MainWindow.h"
#include "core/Errors.h"
#include "core/addons/AddOn.h"
#include "core/image/Geometry.h"
#include "core/upscale/Upscaler.h"
#include "core/vector/VectorPicture.h"
#include "support/TempFolder.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

// Drives the resize window of a real MainWindow through its boxes, method list and keys, then
// checks the box texts, the window's state and the history steps that result. A test usually
// pushes a solid picture and opens the resize window with OpenOn, types with Enter, and waits on
// the future of ApplyResize while the event loop keeps turning. Tests that replace W().Upscale do
// so before the run starts, to count, report or hold up the enlargement. AddOn::UserRoot is shared
// by the whole process, so the tests that change it save the old value first and put it back at
// the end.
class MainWindowResizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->Window()->show();
    // A fatal failure in SetUp makes gtest skip the test body, so no test types into a window that
    // never appeared.
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  static QString Text(QQuickItem* box) { return box->property("text").toString(); }
  // Opens the window on a picture of that size.
  void OpenOn(int width, int height) {
    testing::OpenAsStep(W(), testing::Solid(width, height, 0xFF336699));
    W().OpenResize();
    ASSERT_TRUE(Ui().ResizeShade->isVisible());
  }
  // Types text into a box as the user would: focused, its text replaced.
  void Enter(QQuickItem* box, const QString& text) {
    // Focus goes first and is waited for, so the text change reaches a box that already has it.
    // The property replaces the whole text at once: typing "30000" never passes through "3" or
    // "30".
    box->forceActiveFocus();
    ASSERT_TRUE(testing::WaitFor([&] { return box->hasActiveFocus(); }));
    box->setProperty("text", text);
  }
  // sendEvent delivers the press before it returns, so whatever the handler does directly can be
  // checked on the next line. What it leaves to the event loop needs WaitFor.
  void Key(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QGuiApplication::sendEvent(W().Window(), &press);
  }
  // The order is width, height, width percent, height percent, and Case::Expected has to list its
  // texts the same way.
  std::vector<QString> Boxes() const {
    return {Text(Ui().ResizeW), Text(Ui().ResizeH), Text(Ui().ResizePW), Text(Ui().ResizePH)};
  }
  // Waits for a run on the event loop (its end comes back on the UI thread).
  static void Finish(const QFuture<void>& run) { ASSERT_TRUE(testing::WaitFor([&] { return run.isFinished(); })); }
  int MethodCount() const { return Ui().ResizeMethod->property("count").toInt(); }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowResizeTest, TheBoxesFollowTheOneTyped) {
  struct Case {
    int Width, Height;
    bool Locked;
    // The object name findChild looks for, so it must match the name of the item in the window.
    const char* Box;
    const char* Typed;
    std::vector<QString> Expected;  // W, H, %W, %H
  };
  // In the second row 100 x 50 stops at 20000 x 10000. That is 200 times the size, or 20000 %, yet
  // the percent boxes show 1000 because they have a limit of their own. In the fourth, 50 % of a
  // height of 100 gives 50, and the locked width follows from 50 to 25.
  const Case cases[] = {
      // The typed box is not rewritten; both percent boxes show the width's ratio.
      {4000, 3000, true, "ResizePW", "50", {"2000", "1500", "50", "50"}},
      // Clamped to 20000 pixels wide: every box is rewritten, the percent at its limit.
      {100, 50, true, "ResizeW", "30000", {"20000", "10000", "1000", "1000"}},
      // Half as wide as high: the width stops at 10000 so the height stays at 20000.
      {50, 100, true, "ResizeH", "30000", {"10000", "20000", "1000", "1000"}},
      {50, 100, true, "ResizePH", "50", {"25", "50", "50", "50"}},
      // Unlocked: only the partner of the typed box changes.
      {4000, 3000, false, "ResizeW", "1000", {"1000", "3000", "25", "100"}},
      {4000, 3000, false, "ResizePH", "10", {"4000", "300", "100", "10"}},
      // Text that is no whole number changes nothing.
      {4000, 3000, true, "ResizeW", "", {"", "3000", "100", "100"}},
  };
  for (const Case& c : cases) {
    OpenOn(c.Width, c.Height);
    // Set before the typing, since the lock decides which boxes follow the change, and set in each
    // round so that no case inherits the lock of the one before.
    Ui().ResizeLock->setProperty("checked", c.Locked);
    QQuickItem* box = Ui().Root->findChild<QQuickItem*>(QString::fromLatin1(c.Box));
    ASSERT_NE(box, nullptr);
    Enter(box, QString::fromLatin1(c.Typed));
    EXPECT_EQ(Boxes(), c.Expected) << c.Width << "x" << c.Height << " " << c.Box << " " << c.Typed;
    W().CloseResize();
  }
}

TEST_F(MainWindowResizeTest, LockingAgainLinksTheHeightToTheWidth) {
  OpenOn(4000, 3000);
  Ui().ResizeLock->setProperty("checked", false);
  // Unlocked, 2000 of 4000 moves just the width's percent to 50; the height stays at 3000 and 100
  // %.
  Enter(Ui().ResizeW, QStringLiteral("2000"));
  EXPECT_EQ(Boxes(), (std::vector<QString>{"2000", "3000", "50", "100"}));
  // Locking recalculates at once, without further typing, and the width wins: 3000 * 2000 / 4000 =
  // 1500.
  Ui().ResizeLock->setProperty("checked", true);
  EXPECT_EQ(Boxes(), (std::vector<QString>{"2000", "1500", "50", "50"}));
}

TEST_F(MainWindowResizeTest, DecimalTextsReadCommasAsPoints) {
  // A text has to be a number as a whole. "1,5," has a second comma left over after 1.5, so it
  // reads as 0 and not as 1.5.
  const std::pair<const char*, double> cases[] = {{"12,5", 12.5}, {" -3.25 ", -3.25}, {"1e2", 100},
                                                  {"abc", 0},     {"", 0},             {"1,5,", 0}};
  // Exact comparison works here because 12.5, -3.25 and 100 have exact binary forms.
  for (auto [text, expected] : cases) EXPECT_EQ(MainWindow::ReadDecimal(std::string_view(text)), expected) << text;
}

TEST_F(MainWindowResizeTest, BestIsOfferedOnlyWhereTheAddOnCanBeInstalled) {
  const std::string root = AddOn::UserRoot;
  AddOn::UserRoot.clear();
  // The cleared root leaves two methods in the list, with entry 1 current.
  W().FillResizeMethods(1);
  EXPECT_EQ(MethodCount(), 2);
  EXPECT_EQ(Ui().ResizeMethod->property("currentIndex").toInt(), 1);
  testing::TempFolder folder;
  AddOn::UserRoot = folder.Path().string();
  // The list is filled again after the root has changed, and now has a third entry at index 2.
  W().FillResizeMethods(1);
  EXPECT_EQ(MethodCount(), 3);
  // Chosen while missing: the offer shows, and once it is declined "Sharp" is chosen again.
  Ui().ResizeMethod->setProperty("currentIndex", 2);
  // The offer must already be on top when the index change returns, as nothing waits here. The
  // cast gives null both for no window and for one of another type.
  auto* offer = dynamic_cast<AddonWindow*>(AdvWindow::Top());
  ASSERT_NE(offer, nullptr);
  offer->Close(false);
  // The choice goes back through the event loop after the offer closes, hence the wait.
  EXPECT_TRUE(testing::WaitFor([&] { return Ui().ResizeMethod->property("currentIndex").toInt() == 1; }));
  AddOn::UserRoot = root;
}

TEST_F(MainWindowResizeTest, BothAddOnOffersOpenTheAddOnWindow) {
  const std::string root = AddOn::UserRoot;
  testing::TempFolder folder;
  AddOn::UserRoot = folder.Path().string();
  int shown = 0;
  for (const MainWindow::Addon& row : W().Addons()) {
    if (row.Title != "Best upscaling add-on" && row.Title != "HEIC photos add-on") continue;
    row.Show();
    auto* window = dynamic_cast<AddonWindow*>(AdvWindow::Top());
    ASSERT_NE(window, nullptr) << row.Title;
    // Showing the offer must not start a download by itself.
    EXPECT_FALSE(window->Downloading());
    window->Close(false);
    // Waits until the window has left the top, or the next row could find this one there and pass
    // without opening its own.
    EXPECT_TRUE(testing::WaitFor([&] { return AdvWindow::Top() == nullptr; }));
    ++shown;
  }
  // Rows are picked by title, so a renamed or dropped title would merely skip the checks above;
  // the count turns that into a failure.
  EXPECT_EQ(shown, 2);
  AddOn::UserRoot = root;
}

// What the resize asked of the enlargement.
struct ResizeRecorder {
  // One entry for each call in call order, so the length also tells the number of passes.
  std::vector<std::pair<int, int>> Sizes;
  std::vector<int> Methods;
};

TEST_F(MainWindowResizeTest, AFreshPictureIsResizedOnceAndPushedAsBothPictures) {
  // Shared, because the function stored in the window outlives this test's locals: the fixture
  // destroys the window after the body has ended.
  auto recorder = std::make_shared<ResizeRecorder>();
  W().Upscale = [recorder](const PixelBuffer& picture, int32_t width, int32_t height, int32_t method,
                           const std::function<void(int32_t)>& progress, const CancelToken&) {
    recorder->Sizes.emplace_back(width, height);
    recorder->Methods.push_back(method);
    progress(100);
    return Geometry::Resize(picture, width, height);
  };
  OpenOn(40, 30);
  Ui().ResizeMethod->setProperty("currentIndex", 0);
  // 50 % of 40 x 30 is 20 x 15, the one size the recorder may hold.
  Enter(Ui().ResizePW, QStringLiteral("50"));
  Finish(W().ApplyResize());
  ASSERT_TRUE(testing::WaitFor([&] { return !Ui().ResizeShade->isVisible(); }));
  ASSERT_EQ(W().Steps.size(), 2u);
  const HistoryStep& step = W().Steps[1];
  // Compares the pointers: a fresh picture is its own source, so a single pass serves both and the
  // new step keeps them one object.
  EXPECT_EQ(step.Buffer, step.Source);
  EXPECT_EQ(step.Buffer->Width, 20);
  EXPECT_EQ(step.Buffer->Height, 15);
  EXPECT_EQ(recorder->Sizes, (std::vector<std::pair<int, int>>{{20, 15}}));
  EXPECT_EQ(Settings::Get("upscalemethod", ""), "smooth");
}

TEST_F(MainWindowResizeTest, AnEffectResultIsResizedTwiceWithProgressInTwoHalves) {
  W().Upscale = [](const PixelBuffer& picture, int32_t width, int32_t height, int32_t,
                           const std::function<void(int32_t)>& progress, const CancelToken&) {
    for (int percent : {0, 50, 100}) progress(percent);
    return Geometry::Resize(picture, width, height);
  };
  // Two separate pictures make two passes necessary, and their different colours show afterwards
  // which one ended up in Buffer and which in Source.
  auto source = testing::Solid(40, 30, 0xFF336699);
  auto result = testing::Solid(40, 30, 0xFF996633);
  W().PushStep(result, HistoryStep::ToImage(*result), source, HistoryStep::ToImage(*source), nullptr);
  W().OpenResize();
  std::vector<QString> texts;
  // The label is read whenever the fill changes its width, which records the texts in the order
  // they were shown.
  auto connection = QObject::connect(Ui().ResizeFill, &QQuickItem::widthChanged, [&] {
    texts.push_back(Ui().ResizeProgress->Text());
  });
  Enter(Ui().ResizeW, QStringLiteral("80"));
  auto done = W().ApplyResize();
  // These checks come before the event loop turns again. The end of the run is delivered through
  // that loop, so the window must still be in its running state.
  EXPECT_FALSE(Ui().ResizeOk->isVisible());
  EXPECT_TRUE(Ui().ResizeTrack->isVisible());
  EXPECT_FALSE(Ui().ResizeW->isEnabled());
  EXPECT_EQ(Ui().ResizeCancel->x(), 111);
  ASSERT_TRUE(testing::WaitFor([&] { return done.isFinished(); }));
  // The lambda refers to texts, a local that is gone before the fixture destroys the window and
  // its items.
  QObject::disconnect(connection);
  const HistoryStep& step = W().Steps.back();
  EXPECT_NE(step.Buffer, step.Source);
  EXPECT_EQ(step.Buffer->Width, 80);
  EXPECT_EQ(step.Source->Height, 60);
  // Resizing a solid picture keeps its colour, so one pixel is enough to identify it.
  EXPECT_EQ(step.Buffer->Pixels[0], 0xFF996633u);
  EXPECT_EQ(step.Source->Pixels[0], 0xFF336699u);
  // The last text shown is the end of the second pass; the window is idle again.
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Resizing: 100%");
  EXPECT_EQ(Ui().ResizeCancel->x(), 63);
}

TEST_F(MainWindowResizeTest, AVectorResultIsRenderedAtTheNewSize) {
  // Counts the enlargements. One is expected, for the source; the result is rendered anew from the
  // vector picture.
  int passes = 0;
  W().Upscale = [&passes](const PixelBuffer& picture, int32_t width, int32_t height, int32_t,
                          const std::function<void(int32_t)>&, const CancelToken&) {
    ++passes;
    return Geometry::Resize(picture, width, height);
  };
  auto vector = std::make_shared<VectorPicture>();
  vector->Width = 40;
  vector->Height = 30;
  vector->Backdrop = 0xFF112233;
  auto source = testing::Solid(40, 30, 0xFF336699);
  auto result = std::make_shared<PixelBuffer>(vector->Render(40, 30, true));
  W().PushStep(result, HistoryStep::ToImage(*result), source, HistoryStep::ToImage(*source), vector);
  W().OpenResize();
  Enter(Ui().ResizePW, QStringLiteral("200"));
  Finish(W().ApplyResize());
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 2; }));
  const HistoryStep& step = W().Steps.back();
  EXPECT_EQ(passes, 1);
  ASSERT_NE(step.Vector, nullptr);
  EXPECT_EQ(step.Vector->Width, 80);
  EXPECT_EQ(step.Buffer->Width, 80);
  // Row 30, column 40 is the middle of the 80 x 60 result, where the backdrop has to show.
  EXPECT_EQ(step.Buffer->Pixels[80 * 30 + 40], 0xFF112233u);
  EXPECT_EQ(step.Source->Width, 80);
}

TEST_F(MainWindowResizeTest, EmptyBoxesCloseTheWindowWithoutAStep) {
  OpenOn(40, 30);
  // Unlocked, so that emptying the width leaves the height's text in place; one unreadable box is
  // enough to make the run add nothing.
  Ui().ResizeLock->setProperty("checked", false);
  Enter(Ui().ResizeW, QString());
  Finish(W().ApplyResize());
  EXPECT_FALSE(Ui().ResizeShade->isVisible());
  EXPECT_EQ(W().Steps.size(), 1u);
}

TEST_F(MainWindowResizeTest, CancellingLeavesNoStepAndClosesOnceTheRunEnds) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  W().Upscale = [started](const PixelBuffer& picture, int32_t width, int32_t height, int32_t,
                          const std::function<void(int32_t)>&, const CancelToken& token) {
    // Set before the loop, so the test presses its keys only once the enlargement is really under
    // way.
    started->store(true);
    // Bounded, so a failing test cannot leave the worker running.
    for (int i = 0; i < 20000 && !token.IsCancellationRequested(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Throws after a cancel, so no picture is returned. Should the loop run out with no cancel,
    // the resize goes through and the step count below fails the test.
    token.ThrowIfCancellationRequested();
    return Geometry::Resize(picture, width, height);
  };
  OpenOn(40, 30);
  auto done = W().ApplyResize();
  ASSERT_TRUE(testing::WaitFor([&] { return started->load(); }));
  // Keys but Escape are ignored while running; Escape asks the run to stop.
  Key(Qt::Key_Return);
  EXPECT_TRUE(Ui().ResizeShade->isVisible());
  Key(Qt::Key_Escape);
  // Escape only asks: the button is disabled at once against a second request, while the window
  // stays up until the worker has stopped.
  EXPECT_FALSE(Ui().ResizeCancel->isEnabled());
  EXPECT_TRUE(Ui().ResizeShade->isVisible());
  ASSERT_TRUE(testing::WaitFor([&] { return done.isFinished(); }));
  EXPECT_FALSE(Ui().ResizeShade->isVisible());
  EXPECT_EQ(W().Steps.size(), 1u);
  // A cancelled run must also clear the busy mark and enable the button again, or the next resize
  // would start blocked.
  EXPECT_FALSE(W().Busy);
  EXPECT_TRUE(Ui().ResizeCancel->isEnabled());
}

TEST_F(MainWindowResizeTest, EscapeWithTheMethodListOpenIsLeftToTheList) {
  OpenOn(40, 30);
  // A popup in Qt Quick Controls is a QObject and no QQuickItem, so it is reached through the
  // property and opened by name.
  auto* popup = Ui().ResizeMethod->property("popup").value<QObject*>();
  ASSERT_NE(popup, nullptr);
  QMetaObject::invokeMethod(popup, "open");
  ASSERT_TRUE(testing::WaitFor([&] { return popup->property("visible").toBool(); }));
  Key(Qt::Key_Escape);
  EXPECT_TRUE(Ui().ResizeShade->isVisible());
  // Closed explicitly, since the test does not depend on whether the list took that Escape as its
  // own close.
  QMetaObject::invokeMethod(popup, "close");
  ASSERT_TRUE(testing::WaitFor([&] { return !popup->property("visible").toBool(); }));
  Key(Qt::Key_Escape);  // the list is closed now
  EXPECT_TRUE(testing::WaitFor([&] { return !Ui().ResizeShade->isVisible(); }));
}

TEST_F(MainWindowResizeTest, ASizeTheMachineCannotHoldIsSaid) {
  OpenOn(40, 30);
  Ui().ResizeMethod->setProperty("currentIndex", 1);
  Enter(Ui().ResizePW, QStringLiteral("1000"));
  // Has to outlive the run, as the limit holds for the lifetime of this object. 1000 % of 40 x 30
  // asks for 400 x 300, the size the message names.
  Upscaler::ScopedAvailableMemory scarce(1000);
  Finish(W().ApplyResize());
  ASSERT_TRUE(testing::WaitFor([&] { return Ui().MessageShade->isVisible(); }));
  EXPECT_EQ(Ui().MessageText->Text().toStdString(), "Not enough memory to enlarge to 400 × 300");
  EXPECT_EQ(W().Steps.size(), 1u);
  EXPECT_FALSE(Ui().ResizeShade->isVisible());
}

}  // namespace
}  // namespace gr
