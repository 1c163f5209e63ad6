/*
 * Checks the width of a track bar's highlight, its wheel steps and its drag signals. The static
 * HighlightWidth is tested with plain numbers; the fixture then shows a bar 221 wide at value 50,
 * changes it by property, wheel or mouse, and reads back its value and highlight. FmxTrackBar::Of
 * gives the behaviour object that belongs to a bar.
 */
#include "app/Controls/FmxTrackBar.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "Controls/ControlsTestSupport.h"

namespace gr {
namespace {

TEST(FmxTrackBar, TheHighlightEndsUnderTheMiddleOfTheThumb) {
  // The thumb's middle travels the width less 21 and starts at 10.5, so 200 × 0.5 + 10.5 = 110.5.
  EXPECT_EQ(FmxTrackBar::HighlightWidth(221, 50, 0, 100), 110.5);
  EXPECT_EQ(FmxTrackBar::HighlightWidth(221, 0, 0, 100), 10.5);
  EXPECT_EQ(FmxTrackBar::HighlightWidth(221, 100, 0, 100), 210.5);
  EXPECT_NEAR(*FmxTrackBar::HighlightWidth(50, 221, 0, 500), 29 * 221 / 500.0 + 10.5, 1e-12);
  // Here (10 − 21) × 1 + 10.5 would be −0.5.
  EXPECT_EQ(FmxTrackBar::HighlightWidth(10, 100, 0, 100), 0);  // never negative
  EXPECT_FALSE(FmxTrackBar::HighlightWidth(221, 5, 5, 5));
}

class TrackBarWindow : public ::testing::Test {
 protected:
  TrackBarWindow()
      : window_("Item { width: 260; height: 40\n GrTrackBar { objectName: \"bar\"; width: 221; value: 50 } }",
                QSize(260, 40)) {
    // Find records a failure and returns null, and a constructor cannot use ASSERT, so the tests
    // check these pointers before using them.
    bar_ = window_.Find("bar");
    highlight_ = window_.Find("highlight");
  }

  void Wheel(int delta) { testing::SendWheel(window_.Window(), QPointF(100, 10), delta); }

  double Value() const { return bar_->property("value").toDouble(); }

  testing::QmlWindow window_;
  QQuickItem* bar_ = nullptr;
  QQuickItem* highlight_ = nullptr;
};

TEST_F(TrackBarWindow, TheThemeSizesItsHighlight) {
  ASSERT_TRUE(bar_ && highlight_);
  EXPECT_EQ(FmxTrackBar::Of(bar_)->Highlight(), highlight_);
  EXPECT_EQ(highlight_->width(), 110.5);
  bar_->setProperty("value", 0);
  EXPECT_EQ(highlight_->width(), 10.5);
  bar_->setProperty("value", 30);
  const double kept = highlight_->width();
  bar_->setProperty("to", 0);  // an empty range keeps the last width
  bar_->setProperty("from", 0);
  EXPECT_EQ(highlight_->width(), kept);
  EXPECT_EQ(bar_->height(), 21);
}

TEST_F(TrackBarWindow, AWheelNotchOfAnySizeStepsByOne) {
  ASSERT_TRUE(bar_);
  Wheel(120);
  EXPECT_EQ(Value(), 51);
  // Only the sign counts: 15 and −480 each move the value by one.
  Wheel(15);
  EXPECT_EQ(Value(), 52);
  Wheel(-480);
  EXPECT_EQ(Value(), 51);
  bar_->setProperty("value", 100);
  Wheel(120);
  EXPECT_EQ(Value(), 100);
  // The value has room to fall from 100, so an unchanged value shows that the disabled bar ignored
  // the wheel.
  bar_->setEnabled(false);
  Wheel(-120);
  EXPECT_EQ(Value(), 100);
}

TEST_F(TrackBarWindow, DraggingTheThumbIsReported) {
  ASSERT_TRUE(bar_);
  FmxTrackBar* behaviour = FmxTrackBar::Of(bar_);
  QSignalSpy started(behaviour, &FmxTrackBar::DragStarted), completed(behaviour, &FmxTrackBar::DragCompleted);
  EXPECT_FALSE(behaviour->IsDragging());
  // The thumb's middle is at 10.5 + 200 * 0.5.
  QTest::mousePress(window_.Window(), Qt::LeftButton, Qt::NoModifier, QPoint(110, 10));
  EXPECT_TRUE(behaviour->IsDragging());
  EXPECT_EQ(started.count(), 1);
  QTest::mouseMove(window_.Window(), QPoint(160, 10));
  EXPECT_GT(Value(), 50);
  QTest::mouseRelease(window_.Window(), Qt::LeftButton, Qt::NoModifier, QPoint(160, 10));
  EXPECT_FALSE(behaviour->IsDragging());
  EXPECT_EQ(completed.count(), 1);
  EXPECT_NEAR(highlight_->width(), *FmxTrackBar::HighlightWidth(221, Value(), 0, 100), 1e-9);
}

}  // namespace
}  // namespace gr
