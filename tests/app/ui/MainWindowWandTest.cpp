// The magic wand in the real window: clicks through the canvas with their
// modifiers, undo and redo of clicks, inverting, deleting the selection,
// the newest recomputation winning, the drawn selection with its ants, the
// cursors, and the brush panel's switches.
#include <gtest/gtest.h>

#include <QMetaObject>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/App.h"
#include "app/Controls/ImageView.h"
#include "app/mainwindow/MainWindow.h"
#include "core/retouch/MagicWand.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using namespace std::chrono_literals;
using Picture = HistoryStep::Picture;

constexpr uint32_t kLeft = 0xFF336699u;
constexpr uint32_t kRight = 0xFF993366u;

// 40 x 30: the left half one colour, the right half another far from it.
Picture Halves() {
  auto picture = std::make_shared<PixelBuffer>(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) picture->Pixels[static_cast<size_t>(y) * 40 + x] = x < 20 ? kLeft : kRight;
  return picture;
}

MagicWand::Selection Where(bool (*selected)(int x)) {
  MagicWand::Selection selection(40 * 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) selection[static_cast<size_t>(y) * 40 + x] = selected(x) ? 1 : 0;
  return selection;
}
const MagicWand::Selection kLeftHalf = Where([](int x) { return x < 20; });
const MagicWand::Selection kRightHalf = Where([](int x) { return x >= 20; });
const MagicWand::Selection kAll = Where([](int) { return true; });

class MainWindowWandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
  }
  void TearDown() override {
    release_ = true;
    testing::WaitFor([&] { return inside_ == 0; });
    window_.reset();
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  // Opens the picture (as a second step, so that Ctrl+Z has a step to go
  // back to), the brush panel and the wand.
  void OpenWand() {
    testing::OpenAsStep(W(), testing::Solid(40, 30, 0xFF000000u));
    testing::OpenAsStep(W(), Halves());
    W().PreviewTimer.stop();
    W().View().Fit();
    W().OpenBrushPanel();
    ASSERT_TRUE(Ui().BrushPanel->isVisible());
    QTest::mouseClick(W().Window(), Qt::LeftButton, {}, CentreOf(Ui().WandSwitch));
    ASSERT_TRUE(W().WandMode);
  }
  QPoint CentreOf(QQuickItem* item) const {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  // The window point over the centre of picture pixel (x, y).
  QPoint PixelPoint(int x, int y) {
    const QRectF shown = W().View().ImageRect();
    const double scale = shown.width() / 40;
    return Ui().SkPaintBox1->mapToScene(QPointF(shown.left() + (x + 0.5) * scale, shown.top() + (y + 0.5) * scale))
        .toPoint();
  }
  void Click(int x, int y, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(W().Window(), Qt::LeftButton, modifiers, PixelPoint(x, y));
  }
  bool Shows(const MagicWand::Selection& wanted) {
    return testing::WaitFor([&] { return W().Wand.Selection != nullptr && *W().Wand.Selection == wanted; });
  }
  static void Fire(QQuickItem* button) { QMetaObject::invokeMethod(button, "clicked"); }

  std::atomic<bool> release_{false};
  std::atomic<int> inside_{0};
  std::unique_ptr<MainWindow> window_;
};

TEST(MainWindowWand, TheSliderBecomesColourUnits) {
  EXPECT_EQ(MainWindow::WandTolerance(15), 38);  // the initial value
  EXPECT_EQ(MainWindow::WandTolerance(0), 0);
  EXPECT_EQ(MainWindow::WandTolerance(100), 255);
}

TEST_F(MainWindowWandTest, ShiftClickAddsAndTheKeysUndoAndRedoClicksNotSteps) {
  OpenWand();
  EXPECT_EQ(Ui().WandTolerance->property("value").toDouble(), 15);
  Click(5, 5);
  ASSERT_TRUE(Shows(kLeftHalf));
  Click(30, 20, Qt::ShiftModifier);
  ASSERT_TRUE(Shows(kAll));
  QTest::keyClick(W().Window(), Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(Shows(kLeftHalf));
  QTest::keyClick(W().Window(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(Shows(kAll));
  EXPECT_EQ(W().StepIndex, 1);  // the history did not move
  // Alt removes; a plain click starts again.
  Click(30, 5, Qt::AltModifier);
  ASSERT_TRUE(Shows(kLeftHalf));
  Click(30, 5);
  ASSERT_TRUE(Shows(kRightHalf));
  EXPECT_EQ(W().Wand.Clicks.size(), 1u);
  // Off the picture nothing changes.
  QTest::mouseClick(W().Window(), Qt::LeftButton, {}, Ui().SkPaintBox1->mapToScene(QPointF(1, 1)).toPoint());
  EXPECT_EQ(W().Wand.Clicks.size(), 1u);
}

TEST_F(MainWindowWandTest, WithoutClicksTheKeysKeepTheirMeaningAndAltDoesNothing) {
  OpenWand();
  Click(5, 5, Qt::AltModifier);
  EXPECT_TRUE(W().Wand.Clicks.empty());
  QTest::keyClick(W().Window(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(W().StepIndex, 0);
}

TEST_F(MainWindowWandTest, InvertNeedsAClickAndThenSelectsTheRest) {
  OpenWand();
  Fire(Ui().WandInvert);
  EXPECT_TRUE(W().Wand.Clicks.empty());
  EXPECT_EQ(W().Wand.Selection, nullptr);
  Click(5, 5);
  ASSERT_TRUE(Shows(kLeftHalf));
  EXPECT_TRUE(Ui().WandInvert->isEnabled());
  Fire(Ui().WandInvert);
  ASSERT_TRUE(Shows(kRightHalf));
}

TEST_F(MainWindowWandTest, DeletingCutsTheSourceTooWhenItIsTheResultWithTheSoftEdge) {
  OpenWand();
  EXPECT_EQ(Ui().BrushSoftness->property("value").toDouble(), 50);
  const Picture before = W().Steps[1].Buffer;
  Click(5, 5);
  ASSERT_TRUE(Shows(kLeftHalf));
  Fire(Ui().WandDelete);
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 3; }));
  const HistoryStep& cut = W().Steps[2];
  EXPECT_EQ(W().StepIndex, 2);
  EXPECT_EQ(cut.Buffer, cut.Source);  // one new picture as both
  // Softness 50 feathers by 3, a blur of sigma 1.5.
  const PixelBuffer expected = MagicWand::Cut(*before, MagicWand::ToPicture(kLeftHalf, 40, 30, 3.0f));
  EXPECT_EQ(cut.Buffer->Pixels, expected.Pixels);
  EXPECT_EQ(cut.Buffer->Pixels[5], 0u);          // deep inside: gone
  EXPECT_EQ(cut.Buffer->Pixels[39], kRight);     // far outside: kept
  EXPECT_NE(cut.Buffer->Pixels[20], kRight);     // the soft edge reaches out
  EXPECT_EQ(W().Wand.Selection, nullptr);
  EXPECT_TRUE(W().Wand.Clicks.empty());
}

TEST_F(MainWindowWandTest, ACutFinishedAfterAnotherStepWasShownIsNotPushed) {
  OpenWand();
  const Picture wanded = W().Steps[1].Buffer;
  Click(5, 5);
  ASSERT_TRUE(Shows(kLeftHalf));
  Fire(Ui().WandDelete);
  W().ShowStep(0);  // before the cut comes back
  // The cut's two rounds on the pool, each finishing on a later turn.
  for (int round = 0; round < 6; ++round) {
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(W().StepIndex, 0);
  ASSERT_EQ(W().Steps.size(), 2u);
  EXPECT_EQ(W().Steps[1].Buffer, wanded);  // the redo step is still there
}

TEST_F(MainWindowWandTest, AClickOnAnotherStepDropsTheEarlierClicks) {
  OpenWand();
  Click(5, 5);
  ASSERT_TRUE(Shows(kLeftHalf));
  W().ShowStep(0);
  Click(5, 5, Qt::ShiftModifier);
  ASSERT_TRUE(testing::WaitFor([&] { return W().Wand.Selection != nullptr && *W().Wand.Selection == kAll; }));
  EXPECT_EQ(W().Wand.Clicks.size(), 1u);
  EXPECT_EQ(W().Wand.Of, W().Steps[0].Buffer);
  // Nothing of the earlier step's selection is drawn or applied on it.
  W().ShowStep(1);
  EXPECT_FALSE(W().PaintSelection(QSizeF(100, 100)));
  Fire(Ui().WandDelete);
  QTest::qWait(50);
  EXPECT_EQ(W().Steps.size(), 2u);
}

TEST_F(MainWindowWandTest, TheNewestRecomputationWins) {
  OpenWand();
  // The left half's selection is slow and never looks at its token.
  W().SelectArea = [this](const PixelBuffer&, const std::vector<MagicWand::Click>& clicks, int,
                          const CancelToken&) {
    if (clicks.back().X >= 20) return kRightHalf;
    ++inside_;
    while (!release_) std::this_thread::sleep_for(1ms);
    --inside_;
    return kLeftHalf;
  };
  Click(5, 5);
  ASSERT_TRUE(testing::WaitFor([&] { return inside_ == 1; }));
  Click(30, 5);
  ASSERT_TRUE(Shows(kRightHalf));
  release_ = true;
  ASSERT_TRUE(testing::WaitFor([&] { return inside_ == 0; }));
  QTest::qWait(50);
  EXPECT_EQ(*W().Wand.Selection, kRightHalf);
}

TEST_F(MainWindowWandTest, TheSelectionIsDrawnBlueWithMarchingAnts) {
  OpenWand();
  Click(5, 5);
  ASSERT_TRUE(Shows(kLeftHalf));
  EXPECT_TRUE(W().Wand.Ants.isActive());
  const QSizeF view = Ui().SkPaintBox1->size();
  const QRectF shown = W().View().ImageRect();
  auto render = [&](int phase) {
    W().Wand.Phase = phase;
    QImage canvas(std::ceil(view.width()), std::ceil(view.height()), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    W().PaintSelection(view)(painter);
    return canvas;
  };
  const QImage first = render(0), half = render(4);
  // Inside: white under translucent blue (alpha 85 of 255).
  const QPoint inside = (shown.topLeft() + QPointF(shown.width() / 4, shown.height() / 2)).toPoint();
  const QColor tint = first.pixelColor(inside);
  EXPECT_NEAR(tint.red(), 255 - (255 - 0x3B) * 85 / 255, 2);
  EXPECT_NEAR(tint.blue(), 255 - (255 - 0xF6) * 85 / 255, 2);
  // The right half is not touched.
  EXPECT_EQ(first.pixelColor((shown.topLeft() + QPointF(shown.width() * 3 / 4, shown.height() / 2)).toPoint()),
            QColor(Qt::white));
  // The rim down the middle is striped black and white, and half a period
  // later the stripes have turned the other way (away from their edges).
  const int middle = static_cast<int>(std::floor(shown.left() + shown.width() / 2));
  int striped = 0, rows = 0;
  for (int y = static_cast<int>(shown.top()) + 2; y < static_cast<int>(shown.bottom()) - 2; ++y) {
    ++rows;
    for (int x = middle - 3; x <= middle + 2; ++x) {
      const QColor a = first.pixelColor(x, y), b = half.pixelColor(x, y);
      const bool grey = a.red() == a.green() && a.green() == a.blue() && b.red() == b.green() && b.green() == b.blue();
      if (grey && std::abs(a.red() + b.red() - 255) < 60) {
        ++striped;
        break;
      }
    }
  }
  ASSERT_GT(rows, 10);
  EXPECT_GT(striped, rows / 4);
  // Clearing stops drawing.
  Fire(Ui().WandCancel);
  EXPECT_FALSE(W().PaintSelection(view));
}

TEST(MainWindowWand, TheCursorsShowAWandWithItsSign) {
  const QImage plain = MainWindow::WandCursorImage(0), plus = MainWindow::WandCursorImage(1),
               minus = MainWindow::WandCursorImage(-1);
  for (const QImage* cursor : {&plain, &plus, &minus}) {
    EXPECT_EQ(cursor->size(), QSize(32, 32));
    const QColor star = cursor->pixelColor(5, 5);  // yellow, rimmed in ink
    EXPECT_GT(star.red(), star.blue() + 100);
    EXPECT_GT(star.green(), star.blue() + 60);
    EXPECT_EQ(cursor->pixelColor(18, 18), QColor(0x1F, 0x29, 0x37));  // the stick
    EXPECT_EQ(cursor->pixelColor(31, 0).alpha(), 0);
  }
  EXPECT_EQ(plain.pixelColor(23, 7).alpha(), 0);
  EXPECT_EQ(minus.pixelColor(23, 7), QColor(0x1F, 0x29, 0x37));
  EXPECT_EQ(minus.pixelColor(23, 3).alpha(), 0);
  EXPECT_EQ(plus.pixelColor(23, 4), QColor(0x1F, 0x29, 0x37));
  EXPECT_EQ(MainWindow::MakeCursors(1).hotSpot(), QPoint(5, 5));
}

TEST_F(MainWindowWandTest, TheWindowShowsTheSelectionWithAntsThatMarch) {
  OpenWand();
  Click(5, 5);
  ASSERT_TRUE(Shows(kLeftHalf));
  auto grab = [&] {
    QCoreApplication::processEvents();
    return W().Window()->grabWindow().convertToFormat(QImage::Format_RGB32);
  };
  const QImage first = grab();
  // Inside the selection the picture is tinted blue; outside it is as it is.
  const QColor inside = first.pixelColor(PixelPoint(5, 15)), outside = first.pixelColor(PixelPoint(34, 15));
  EXPECT_EQ(outside.rgb() & 0xFFFFFF, kRight & 0xFFFFFF);
  EXPECT_GT(inside.blue(), 0x99);
  EXPECT_LT(inside.green(), 0x66 + 15);
  // Along the rim (the column left of the halves' border) black and white
  // ants; some of them turn the other way as the phase moves on.
  const QRectF shown = W().View().ImageRect();
  const double scale = shown.width() / 40;
  const QPointF top = Ui().SkPaintBox1->mapToScene(QPointF(shown.left() + 20 * scale - 1, shown.top()));
  auto rim = [&](const QImage& image) {
    std::vector<int> greys;
    for (int y = static_cast<int>(top.y()) + 3; y < static_cast<int>(top.y() + 30 * scale) - 3; ++y) {
      int grey = -1;
      for (int x = static_cast<int>(top.x()) - 3; x <= static_cast<int>(top.x()) + 2 && grey < 0; ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() == c.green() && c.green() == c.blue() && (c.red() < 60 || c.red() > 195)) grey = c.red();
      }
      greys.push_back(grey);
    }
    return greys;
  };
  const std::vector<int> before = rim(first);
  EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](int g) { return g >= 0 && g < 60; }));
  EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](int g) { return g > 195; }));
  const int phase = W().Wand.Phase;
  ASSERT_TRUE(testing::WaitFor([&] { return W().Wand.Phase == (phase + 4) % 8; }));
  EXPECT_NE(rim(grab()), before);
}

TEST_F(MainWindowWandTest, TheSwitchesChooseTheControlsAndTheHeight) {
  OpenWand();
  EXPECT_EQ(Ui().BrushPanel->height(), 354);
  EXPECT_FALSE(Ui().BrushSize->isEnabled());
  EXPECT_TRUE(Ui().BrushSoftness->isEnabled());
  Click(5, 5);
  ASSERT_TRUE(Shows(kLeftHalf));
  QTest::mouseClick(W().Window(), Qt::LeftButton, {}, CentreOf(Ui().WandSwitch));
  EXPECT_FALSE(W().WandMode);
  EXPECT_EQ(Ui().BrushPanel->height(), 222);
  EXPECT_EQ(W().Wand.Selection, nullptr);  // leaving the wand drops the selection
  EXPECT_TRUE(Ui().BrushSize->isEnabled());
  // The eraser has no softness or opacity.
  QTest::mouseClick(W().Window(), Qt::LeftButton, {}, CentreOf(Ui().EraserSwitch));
  EXPECT_TRUE(W().SmartEraserOn());
  EXPECT_FALSE(Ui().BrushSoftness->isEnabled());
  EXPECT_FALSE(Ui().BrushOpacity->isEnabled());
  // Without the wand a press on the canvas is the view's again.
  Click(5, 5);
  EXPECT_TRUE(W().Wand.Clicks.empty());
}

}  // namespace
}  // namespace gr
