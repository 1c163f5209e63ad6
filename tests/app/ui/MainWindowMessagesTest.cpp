// The main window's messages in screenshot mode (the test program's mode):
// the in-window panel for alerts and questions, its keys, and the toast on a
// clock the test moves.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/mainwindow/MainWindow.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

class MainWindowMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
  }

  void Press(Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window_->Window(), &press);
  }

  const MainWindowControls& Ui() const { return window_->Named(); }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowMessagesTest, AlertUsesThePanelWithOnlyOk) {
  window_->Alert("Failed to load image: x.png");
  EXPECT_TRUE(Ui().MessageShade->isVisible());
  EXPECT_EQ(Ui().MessageText->Text(), QStringLiteral("Failed to load image: x.png"));
  EXPECT_EQ(Ui().MessageOkLabel->Text(), QStringLiteral("OK"));
  EXPECT_FALSE(Ui().MessageCancel->isVisible());
  EXPECT_FALSE(Ui().MessageInput->isVisible());
  EXPECT_TRUE(Ui().MessageOk->hasActiveFocus());
  Press(Qt::Key_Return);
  EXPECT_FALSE(Ui().MessageShade->isVisible());
}

TEST_F(MainWindowMessagesTest, CardIsAsHighAsItsVisibleRows) {
  window_->Alert("One line.");
  QQuickItem* card = Ui().MessageText->parentItem()->parentItem();
  EXPECT_DOUBLE_EQ(card->height(), Ui().MessageText->height() + 16 + 36 + 2 * 20 + 2 * 1);
}

TEST_F(MainWindowMessagesTest, ConfirmingRunsTheContinuationWithTheInput) {
  std::vector<std::string> answers;
  window_->ShowMessage("Seed:", std::string("17"), [&](const std::string& text) { answers.push_back(text); });
  EXPECT_TRUE(Ui().MessageCancel->isVisible());
  EXPECT_TRUE(Ui().MessageInput->isVisible());
  EXPECT_TRUE(Ui().MessageInput->hasActiveFocus());
  Ui().MessageInput->setProperty("text", QStringLiteral("42"));
  QMetaObject::invokeMethod(Ui().MessageOk, "clicked");
  EXPECT_EQ(answers, std::vector<std::string>{"42"});

  // Without an input box the continuation gets the empty text.
  window_->ShowMessage("Done.", std::nullopt, [&](const std::string& text) { answers.push_back(text); });
  window_->EndMessage(true);
  EXPECT_EQ(answers, (std::vector<std::string>{"42", ""}));
}

TEST_F(MainWindowMessagesTest, CancelEscapeAndANewerMessageNeverRunTheContinuation) {
  int runs = 0;
  window_->ShowMessage("A", std::string(""), [&](const std::string&) { ++runs; });
  QMetaObject::invokeMethod(Ui().MessageCancel, "clicked");
  window_->ShowMessage("B", std::nullopt, [&](const std::string&) { ++runs; });
  Press(Qt::Key_Escape);
  EXPECT_FALSE(Ui().MessageShade->isVisible());
  // Replaced by a newer message: the first continuation is dropped.
  window_->ShowMessage("C", std::nullopt, [&](const std::string&) { ++runs; });
  window_->ShowMessage("D", std::nullopt, nullptr);
  window_->EndMessage(true);
  EXPECT_EQ(runs, 0);
}

TEST_F(MainWindowMessagesTest, EnterOnAFocusedCancelAnswersCancel) {
  int yes = 0;
  window_->AskYesNo("Overwrite?", [&] { ++yes; });
  EXPECT_EQ(Ui().MessageOkLabel->Text(), QStringLiteral("Yes"));
  EXPECT_EQ(Ui().MessageCancelLabel->Text(), QStringLiteral("No"));
  EXPECT_TRUE(Ui().MessageCancel->isVisible());
  Ui().MessageCancel->forceActiveFocus();
  ASSERT_TRUE(Ui().MessageCancel->hasActiveFocus());
  Press(Qt::Key_Enter);
  EXPECT_FALSE(Ui().MessageShade->isVisible());
  EXPECT_EQ(yes, 0);

  window_->AskYesNo("Overwrite?", [&] { ++yes; });
  Press(Qt::Key_Return);
  EXPECT_EQ(yes, 1);
}

TEST_F(MainWindowMessagesTest, KeysGoToTheChoiceListWhileItIsOpen) {
  window_->Alert("Pick one");
  Ui().MessageChoice->setVisible(true);
  Ui().MessageChoice->setProperty("model", QStringList{"a", "b"});
  QMetaObject::invokeMethod(Ui().MessageChoice->property("popup").value<QObject*>(), "open");
  ASSERT_TRUE(testing::WaitFor(
      [&] { return Ui().MessageChoice->property("popup").value<QObject*>()->property("visible").toBool(); }));
  Press(Qt::Key_Escape);
  EXPECT_TRUE(Ui().MessageShade->isVisible());
}

TEST_F(MainWindowMessagesTest, AwaitedQuestionsAreAnswered) {
  QFuture<bool> first = window_->AskYesNoAsync("Close without saving?");
  EXPECT_EQ(Ui().MessageOkLabel->Text(), QStringLiteral("Yes"));
  EXPECT_FALSE(first.isFinished());
  // A newer question answers the open one with no.
  QFuture<bool> second = window_->AskYesNoAsync("Overwrite?");
  ASSERT_TRUE(first.isFinished());
  EXPECT_FALSE(first.result());
  window_->EndMessage(true);
  ASSERT_TRUE(second.isFinished());
  EXPECT_TRUE(second.result());

  QFuture<bool> third = window_->AskYesNoAsync("Overwrite?");
  Press(Qt::Key_Escape);
  ASSERT_TRUE(third.isFinished());
  EXPECT_FALSE(third.result());
}

TEST_F(MainWindowMessagesTest, PanelNamesAreComparedExactly) {
  for (const char* name : {"Tour", "tour ", "", "brushes", "unknown"}) {
    window_->ShowPanel(name, 0);
    EXPECT_FALSE(Ui().MessageShade->isVisible()) << name;
  }
}

// The toast on a clock the test moves; the toast's steps run on its timer.
class StatusToastTest : public MainWindowMessagesTest {
 protected:
  void SetUp() override {
    MainWindowMessagesTest::SetUp();
    window_->StatusClock = [this] {
      read_ = true;
      return now_;
    };
  }
  // Moves the clock and waits until the toast has taken a step at the new
  // time (each step reads the clock), however slowly its timer comes round.
  void At(int64_t milliseconds) {
    now_ = milliseconds;
    read_ = false;
    ASSERT_TRUE(testing::WaitFor([this] { return read_; }, 10000));
    testing::WaitFor([] { return false; }, 40);  // and lets a fade it began show
  }
  double Opacity() const { return Ui().DebugLabel->property("opacity").toDouble(); }
  // The fade's animation takes its first step on the animation timer, which
  // a loaded machine may bring round late.
  bool FadesOut() const {
    return testing::WaitFor([this] { return Opacity() < 1.0; }, 10000);
  }

  int64_t now_ = 0;
  bool read_ = false;
};

TEST_F(StatusToastTest, HighlightedToastPopsAndSettlesAt1Point2) {
  window_->ShowStatus("Version 4.81 is available", true);
  FmxText& label = *Ui().DebugLabel;
  EXPECT_EQ(label.FontWeight(), 700);
  EXPECT_EQ(label.Color(), QColor::fromRgba(0xFF61B9D2));
  EXPECT_DOUBLE_EQ(label.scale(), 2.6);
  EXPECT_EQ(label.transformOrigin(), QQuickItem::Top);
  EXPECT_NEAR(label.x(), (label.parentItem()->width() - label.implicitWidth()) / 2, 1e-9);
  At(600);
  const double p = 0.5;
  const double e = std::sin(-13 * M_PI / 2 * (p + 1)) * std::pow(2.0, -10 * p) + 1;
  EXPECT_NEAR(label.scale(), 2.6 - 1.4 * e, 1e-9);
  At(1200);
  EXPECT_DOUBLE_EQ(label.scale(), 1.2);
  At(4999);
  EXPECT_EQ(Opacity(), 1.0);
  At(5000);
  EXPECT_TRUE(FadesOut());
}

TEST_F(StatusToastTest, NewerToastTakesOverAndDecidesTheFade) {
  window_->ShowStatus("first", true);
  At(500);
  window_->ShowStatus("second", false);
  FmxText& label = *Ui().DebugLabel;
  EXPECT_EQ(window_->StatusCount, 2);
  EXPECT_EQ(label.Text(), QStringLiteral("second"));
  EXPECT_EQ(label.FontWeight(), 400);
  EXPECT_DOUBLE_EQ(label.scale(), 1);
  At(3000);  // the first toast's time is past, the second one's not
  EXPECT_EQ(Opacity(), 1.0);
  EXPECT_DOUBLE_EQ(label.scale(), 1);
  At(3500);
  EXPECT_TRUE(FadesOut());
}

}  // namespace
}  // namespace gr
