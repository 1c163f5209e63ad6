/*
 * Checks number entry in a text field at two levels: the static conversions between numbers and
 * text, then a live QML TextField carrying the attached NumberBox properties, driven by steps,
 * keys, the wheel and the mouse. The live tests share a fixture that builds a fresh window for
 * each test, so each begins at 50 in a range of 0 to 60. Signal spies separate changes that are
 * reported from those that are not. Within a test the events build on one another, so the expected
 * values depend on their order.
 */
#include "app/Controls/NumberBox.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "Controls/ControlsTestSupport.h"

namespace gr {
namespace {

TEST(NumberBox, FormatKeepsTheRangeAndWritesTheDecimalSeparator) {
  struct Case {
    double X, Minimum, Maximum;
    int Decimals;
    const char* Separator;
    const char* Text;
  };
  for (const Case& c : {
           Case{12.345, 0, 100, 1, ".", "12.3"},
           Case{12.345, 0, 100, 1, ",", "12,3"},
           Case{12.345, 0, 100, 0, ",", "12"},
           Case{7, 0, 100, 2, ",", "7,00"},
           Case{150, 0, 100, 0, ".", "100"},
           Case{-3, 0, 100, 0, ".", "0"},
           Case{50, 10, 5, 0, ".", "10"},  // crossed bounds: the minimum wins
           Case{0.5, 0, 1, -2, ".", "0"},  // no negative decimals
       }) {
    EXPECT_EQ(NumberBox::FormatNumber(c.X, c.Minimum, c.Maximum, c.Decimals, c.Separator).toStdString(), c.Text)
        << c.X << " " << c.Decimals;
  }
}

TEST(NumberBox, ValuesAreReadWithEitherSeparator) {
  struct Case {
    const char* Text;
    double Value;
  };
  // The whole text must be one finite number, or the result is 0: a trailing letter, both
  // separators together, and the overflowing 1e999 all give 0, while surrounding spaces, a sign
  // and an exponent are accepted.
  for (const Case& c : {Case{"12,6", 12.6}, Case{"12.6", 12.6}, Case{"  -1.5e1 ", -15}, Case{"+3", 3},
                        Case{".5", 0.5}, Case{"", 0}, Case{"abc", 0}, Case{"12a", 0}, Case{"1,234.5", 0},
                        Case{"inf", 0}, Case{"nan", 0}, Case{"1e999", 0}, Case{"-", 0}}) {
    EXPECT_EQ(NumberBox::Parse(QString::fromUtf8(c.Text)), c.Value) << c.Text;
  }
}

class NumberBoxWindow : public ::testing::Test {
 protected:
  NumberBoxWindow()
      : window_(R"(
          Item {
              width: 200; height: 60
              TextField {
                  objectName: "box"; x: 20; y: 20; width: 120
                  text: "50"
                  NumberBox.minimum: 0; NumberBox.maximum: 60; NumberBox.increment: 2; NumberBox.decimals: 0
              }
          })",
                QSize(200, 60)) {
    box_ = window_.Find("box");
    // If the box is not found, number_ stays null, which is why the tests assert it before
    // anything else.
    if (box_) number_ = NumberBox::Of(box_);
  }

  QString Text() const { return box_->property("text").toString(); }

  // The point lies inside the box, which spans x 20 to 140 and starts at y 20.
  void Wheel(int delta) { testing::SendWheel(window_.Window(), QPointF(60, 30), delta); }

  testing::QmlWindow window_;
  QQuickItem* box_ = nullptr;
  NumberBox* number_ = nullptr;
};

TEST_F(NumberBoxWindow, StepsStopAtTheMaximumAndOnlyChangesAreReported) {
  ASSERT_TRUE(number_);
  QSignalSpy changed(number_, &NumberBox::ValueChanged);
  // From 50 this would pass the maximum, so it is cut to 60 and reported once; the second step
  // changes nothing and adds no signal.
  number_->Step(20);
  EXPECT_EQ(Text(), QStringLiteral("60"));
  EXPECT_EQ(changed.count(), 1);
  number_->Step(20);
  EXPECT_EQ(Text(), QStringLiteral("60"));
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(NumberBoxWindow, ArrowKeysAndTheWheelStepByTheIncrement) {
  ASSERT_TRUE(number_);
  box_->forceActiveFocus();
  QSignalSpy changed(number_, &NumberBox::ValueChanged);
  QTest::keyClick(window_.Window(), Qt::Key_Up);
  EXPECT_EQ(Text(), QStringLiteral("52"));
  QTest::keyClick(window_.Window(), Qt::Key_Down);
  QTest::keyClick(window_.Window(), Qt::Key_Down);
  EXPECT_EQ(Text(), QStringLiteral("48"));
  Wheel(120);
  EXPECT_EQ(Text(), QStringLiteral("50"));
  // A quarter of the usual 120 notch still moves a whole increment, 50 to 48.
  Wheel(-30);
  EXPECT_EQ(Text(), QStringLiteral("48"));
  // Three keys and two wheel turns, one signal each.
  EXPECT_EQ(changed.count(), 5);
}

TEST_F(NumberBoxWindow, TypingIsReadWithEitherSeparatorAndRaisesNothing) {
  ASSERT_TRUE(number_);
  number_->SetDecimals(1);
  box_->forceActiveFocus();
  QSignalSpy changed(number_, &NumberBox::ValueChanged);
  box_->setProperty("text", QString());
  for (char c : std::string("12,6")) QTest::keyClick(window_.Window(), c);
  EXPECT_EQ(Text(), QStringLiteral("12,6"));
  EXPECT_EQ(number_->Value(), 12.6);
  box_->setProperty("text", QString());
  for (char c : std::string("12.6")) QTest::keyClick(window_.Window(), c);
  EXPECT_EQ(number_->Value(), 12.6);
  // The spy also covers the two times the text was cleared through the property.
  EXPECT_EQ(changed.count(), 0);
  // The screenshot mode's separator is the point.
  EXPECT_EQ(number_->Format(12.345), QStringLiteral("12.3"));
}

TEST_F(NumberBoxWindow, DraggingOverTheBoxScrubs) {
  ASSERT_TRUE(number_);
  QQuickWindow* window = window_.Window();
  const QPoint start(60, 30);
  // Four units do not scrub.
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  // The press alone begins scrubbing; ScrubStarted turns true only once the pointer has moved far
  // enough.
  EXPECT_TRUE(number_->Scrubbing());
  QTest::mouseMove(window, start + QPoint(4, 0));
  EXPECT_EQ(Text(), QStringLiteral("50"));
  EXPECT_FALSE(number_->ScrubStarted());
  // Six units to the right: one step of the increment, then one per unit more.
  QTest::mouseMove(window, start + QPoint(6, 0));
  EXPECT_TRUE(number_->ScrubStarted());
  EXPECT_TRUE(number_->ScrubHorizontal());
  EXPECT_EQ(Text(), QStringLiteral("52"));
  QTest::mouseMove(window, start + QPoint(7, 0));  // one unit: not more than 1
  EXPECT_EQ(Text(), QStringLiteral("52"));
  // Distance counts from the last step at +6, not from the previous move: +7 was one unit away, +8
  // is two, so the value goes from 52 to 54.
  QTest::mouseMove(window, start + QPoint(8, 0));
  EXPECT_EQ(Text(), QStringLiteral("54"));
  // Six units back in a single move still take only one step, 54 to 52.
  QTest::mouseMove(window, start + QPoint(2, 0));
  EXPECT_EQ(Text(), QStringLiteral("52"));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(2, 0));
  EXPECT_FALSE(number_->Scrubbing());

  // Upwards: steps of 5 whatever the increment.
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  // This drag starts from the 52 left by the first one; the vertical distance of 6 outweighs the 1
  // sideways, so 52 becomes 57.
  QTest::mouseMove(window, start + QPoint(1, -6));
  EXPECT_FALSE(number_->ScrubHorizontal());
  EXPECT_EQ(Text(), QStringLiteral("57"));
  QTest::mouseMove(window, start + QPoint(1, 0));
  EXPECT_EQ(Text(), QStringLiteral("52"));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(1, 0));
}

}  // namespace
}  // namespace gr
