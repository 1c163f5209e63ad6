// The quick-start tour over the main window, on a clock the test moves: the
// walk through the steps, their actions, the tour's own apply, its keys,
// its repaints and how it ends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/App.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/PreviewBox.h"
#include "app/Controls/QuickStart.h"
#include "app/Dialogs/AdvWindow.h"
#include "app/Dialogs/EffectGalleryWindow.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

// Runs the quick-start tour over a real main window and checks its steps, actions, keys, highlight
// and ending. The fixture builds a new window for each test, which then shows either a tour of
// hand-made cards through ShowTour or the window's own tour through StartWindowTour. Both stop the
// tour's timer and make now_ its clock, so its time passes in Run, which moves now_ and calls
// Tick. In a ShowTour tour applying_ and applies_ stand in for the window's effect run; the
// window's own tour really applies, and Walk waits for that. QuickStart::Current tells whether a
// tour is still up.
class QuickStartTest : public ::testing::Test {
 protected:
  // The seen mark is cleared before the window is built, so a "1" read later in a test was written
  // by a tour of that test.
  void SetUp() override {
    Settings::SetScreenshotMode(true);
    Settings::Set("QuickStartSeen", "0");
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->Window()->show();
    // show() can return before the platform has put the window on screen, so the test waits for
    // the exposure.
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
  }
  // The order matters. The callbacks of a ShowTour tour capture this fixture and call into
  // window_, so a tour still up is finished while both exist. Ending a tour stores "1" as the seen
  // mark, so the setting goes back to "0" last.
  void TearDown() override {
    if (QuickStart* tour = QuickStart::Current()) tour->Finish();
    window_.reset();
    Settings::Set("QuickStartSeen", "0");
  }

  const MainWindowControls& Ui() const { return window_->Named(); }

  // A tour over the window with these steps, shown, on the test's clock.
  QuickStart* ShowTour(std::vector<QuickStart::Step> steps) {
    QuickStart::Host host;
    host.Root = Ui().Root;
    host.MenuContainer = Ui().MenuContainer;
    host.ToggleMenu = [this] { window_->ToggleMenu(); };
    // Applying reads a flag of the fixture and Apply just counts, so a test decides when the
    // window seems busy and no effect is computed.
    host.Applying = [this] { return applying_; };
    host.Apply = [this] { ++applies_; };
    host.DragSource = [] { return nullptr; };
    host.DropTarget = [this] { return Ui().WorskpaceRect; };
    auto* tour = new QuickStart(std::move(host), std::move(steps));
    // The clock is replaced before Show, so whatever Show times is already measured from now_.
    UseClock(tour);
    tour->Show();
    return tour;
  }
  // The window's own tour, on the test's clock.
  QuickStart* StartWindowTour(int stepsOn = 0) {
    window_->StartTour(0);
    QuickStart* tour = QuickStart::Current();
    if (tour == nullptr) return nullptr;
    UseClock(tour);
    // stepsOn counts presses of the Right key, not steps: a step that acts and stays where it is
    // takes more than one press.
    for (int i = 0; i < stepsOn; ++i) tour->HandleKey(Qt::Key_Right);
    return tour;
  }
  void UseClock(QuickStart* tour) {
    // A running timer would add ticks in real time between those of Run, and counts such as
    // Repaints would differ from run to run.
    tour->Timer.stop();
    tour->Clock = [this] { return now_; };
  }
  // Moves the clock in ticks of the tour's timer.
  void Run(QuickStart* tour, double seconds, double step = 0.008) {
    const double end = now_ + seconds;
    // The small margin keeps rounding in the summed steps from adding a tick: 1.0 s makes 125
    // ticks of 0.008 s. A length that is no multiple rounds up, so 0.05 s makes 7 ticks, or 0.056
    // s. The loop also stops once the tour has ended, before the pointer is used again.
    while (now_ < end - 1e-9 && QuickStart::Current() == tour) {
      now_ += step;
      tour->Tick();
    }
  }
  // Presses Next until the step of that title is shown; on the apply step
  // the tour's own run is awaited.
  void Walk(QuickStart* tour, const std::string& title) {
    // A step may need several presses, to act, to act again and to leave, so the guard of 40 is
    // well above the number of steps. It ends the walk when the title is never reached, which is
    // why callers check the title afterwards. Current is compared first, so that an ended tour is
    // not asked for its steps.
    for (int guard = 0; guard < 40 && QuickStart::Current() == tour && tour->Steps()[tour->Index].Title != title;
         ++guard) {
      tour->Next();
      if (!tour->Waiting) continue;
      // The wait before the tour applies runs on the test's clock, here for 2000 ticks or 16 s at
      // most.
      for (int i = 0; i < 2000 && tour->Waiting; ++i) Run(tour, 0.008);
      // The effect itself runs in real time, so it is awaited with the real clock, up to 30 s. The
      // short Run after it lets the tour notice the end and release Next.
      testing::WaitFor([&] { return !window_->Applying(); }, 30000);
      Run(tour, 0.02);
    }
  }
  void LoadSmallPicture() {
    PictureFile::Opened opened;
    opened.Buffer = testing::Solid(64, 48, 0xFF808080);
    window_->ShowOpenedPicture(opened, std::nullopt, false);
  }
  static std::string CounterText(QuickStart* tour) { return tour->Counter->property("text").toString().toStdString(); }
  static std::string BodyText(QuickStart* tour) { return tour->BodyText->property("text").toString().toStdString(); }

  std::unique_ptr<MainWindow> window_;
  double now_ = 100;
  bool applying_ = false;
  int applies_ = 0;
};

// An empty target function makes a card without a highlight, which is always shown. A function
// that returns null means a control that does not exist, and that step is passed over.
QuickStart::Step Card(std::function<QQuickItem*()> target, const char* title) {
  QuickStart::Step step;
  step.Target = std::move(target);
  step.Title = title;
  step.Text = "Some text.";
  step.Icon = "help";
  return step;
}

// Five cards, two of which cannot be shown. The hidden control at index 1 and the missing one at
// index 3 are both skipped, in either direction, but just the missing one is left out of the
// total, which makes 4.
TEST_F(QuickStartTest, HiddenAndMissingTargetsAreSkippedAndNotAllCounted) {
  auto* hidden = new QQuickItem(Ui().Root);
  hidden->setSize(QSizeF(50, 50));
  hidden->setVisible(false);
  QQuickItem* shown = Ui().SpeedButton1;
  QuickStart* tour = ShowTour({Card(nullptr, "first"), Card([hidden] { return hidden; }, "hidden"),
                               Card([shown] { return shown; }, "shown"), Card([] { return nullptr; }, "missing"),
                               Card(nullptr, "last")});
  EXPECT_EQ(tour->Index, 0);
  EXPECT_FALSE(tour->BackButton->isVisible());
  // The missing control's step is not counted; the hidden one's is.
  EXPECT_EQ(CounterText(tour), "1 / 4");
  tour->Next();
  // Index 1 is jumped over, yet it keeps its number, so index 2 reads 3 of 4. The last card at
  // index 4 then reads 4 of 4, as index 3 has no number.
  EXPECT_EQ(tour->Index, 2);
  EXPECT_EQ(CounterText(tour), "3 / 4");
  EXPECT_TRUE(tour->HasTarget);
  EXPECT_TRUE(tour->BackButton->isVisible());
  tour->Back();
  EXPECT_EQ(tour->Index, 0);
  tour->Next();
  tour->Next();
  EXPECT_EQ(tour->Index, 4);
  EXPECT_EQ(CounterText(tour), "4 / 4");
  QPointer<QuickStart> watched(tour);
  int closed = 0;
  tour->add_Closed([&] { ++closed; });
  tour->Next();  // past the last step
  // Next on the last step ends the tour in the same way as closing it: no tour is current, Closed
  // is raised once and the seen mark is stored.
  EXPECT_EQ(QuickStart::Current(), nullptr);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(Settings::Get("QuickStartSeen", "0"), "1");
}

// The counters follow one press at a time. The card "twice" takes three presses: Act, ActAgain,
// then Leave and on. "advancing" takes one, as it acts and moves on together. "once" takes two on
// the way forward, but a single one when it was reached by Back.
TEST_F(QuickStartTest, StepsActThenActAgainThenMoveOn) {
  int acts = 0, again = 0, left = 0;
  QuickStart::Step twice = Card([this] { return Ui().SpeedButton1; }, "twice");
  twice.Act = [&] { ++acts; };
  twice.ActAgain = [&] { ++again; };
  twice.Leave = [&] { ++left; };
  twice.Hint = "Line one\nLine two";
  twice.TargetAfterAct = [this] { return Ui().WorskpaceRect; };
  QuickStart::Step advancing = Card([this] { return Ui().SpeedButton2; }, "advancing");
  advancing.Act = [&] { ++acts; };
  advancing.AdvanceAfterAct = true;
  QuickStart::Step once = Card([this] { return Ui().SpeedButton8; }, "once");
  once.Act = [&] { ++acts; };
  once.NoActBackwards = true;
  QuickStart* tour = ShowTour({Card(nullptr, "first"), twice, advancing, once, Card(nullptr, "last")});
  tour->Next();
  ASSERT_EQ(tour->Index, 1);
  // The rectangle is copied before the action, because TargetRect itself changes when
  // TargetAfterAct takes over.
  const QRectF button = tour->TargetRect;
  tour->Next();
  EXPECT_EQ(tour->Index, 1);
  EXPECT_EQ(acts, 1);
  EXPECT_EQ(BodyText(tour), "Line one\nLine two");
  EXPECT_NE(tour->TargetRect, button) << "the highlight goes to the workspace after the action";
  tour->Next();
  EXPECT_EQ(again, 1);
  EXPECT_EQ(tour->Index, 1);
  tour->Next();
  EXPECT_EQ(tour->Index, 2);
  EXPECT_EQ(left, 1);
  // Arriving at "advancing" runs nothing yet; its action waits for the next press.
  EXPECT_EQ(acts, 1);
  tour->Next();  // acts and moves on at once
  EXPECT_EQ(acts, 2);
  EXPECT_EQ(tour->Index, 3);
  tour->Next();  // acts
  EXPECT_EQ(acts, 3);
  EXPECT_EQ(tour->Index, 3);
  tour->Next();
  EXPECT_EQ(tour->Index, 4);
  tour->Back();  // reached backwards: no action, Next goes straight on
  EXPECT_EQ(tour->Index, 3);
  tour->Next();
  EXPECT_EQ(acts, 3);
  EXPECT_EQ(tour->Index, 4);
}

// The first walk has the window busy when the wait ends, the second has it idle. Only the second
// may call Apply, so the count is 0 after the first and 1 at the end.
TEST_F(QuickStartTest, TheTourAppliesOnceArrivedAndHoldsNextWhileApplying) {
  QuickStart::Step apply = Card([this] { return Ui().Button1; }, "apply");
  // The action does nothing but has to be set: a step without Act would be left by the second Next
  // instead of waiting there.
  apply.Act = [] {};
  apply.TargetAfterAct = [this] { return Ui().WorskpaceRect; };
  apply.ClickTarget = true;
  apply.HoldWhileApplying = true;
  QuickStart* tour = ShowTour({Card(nullptr, "first"), apply, Card(nullptr, "last")});
  tour->Next();
  // A second on the clock gives the highlight time to reach the button before the action sends it
  // on to the workspace.
  Run(tour, 1.0);
  tour->Next();
  EXPECT_TRUE(tour->Waiting);
  EXPECT_TRUE(tour->NextBlocked);
  tour->Next();
  EXPECT_EQ(tour->Index, 1) << "Next is inert while the tour waits to apply";
  // The highlight eases to the workspace; 0.15 s after it arrives the tour
  // applies, once.
  for (int i = 0; i < 1000 && !tour->Arrived; ++i) Run(tour, 0.008);
  ASSERT_TRUE(tour->Arrived);
  const double arrived = tour->ArrivedAt;
  // 0.12 s is 15 ticks and still short of 0.15 s. The 0.05 s that follow round up to 7 ticks, so
  // the wait ends about 0.176 s after the arrival, with applying_ already set.
  Run(tour, 0.12);
  EXPECT_EQ(applies_, 0);
  applying_ = true;  // the run starts as the window applies
  Run(tour, 0.05);
  EXPECT_EQ(applies_, 0) << "nothing is applied while the window applies already";
  applying_ = false;
  EXPECT_GT(now_ - arrived, 0.15);
  // The wait is over although nothing was applied: a busy window makes the tour drop its own
  // apply, not put it off.
  EXPECT_FALSE(tour->Waiting);
  // A second walk: the window idle when the wait ends.
  tour->Back();
  // The first press enters the step again and the second acts again, which starts a new wait.
  tour->Next();
  tour->Next();
  for (int i = 0; i < 1000 && !tour->Arrived; ++i) Run(tour, 0.008);
  Run(tour, 0.2);
  EXPECT_EQ(applies_, 1);
  applying_ = true;
  Run(tour, 0.1);
  EXPECT_TRUE(tour->NextBlocked);
  // While it is held, the button is both dimmed and disabled, and a direct call of Next is ignored
  // as well.
  EXPECT_DOUBLE_EQ(tour->NextButton->opacity(), 0.35);
  EXPECT_FALSE(tour->NextButton->isEnabled());
  tour->Next();
  EXPECT_EQ(tour->Index, 1);
  applying_ = false;
  // Three ticks are enough for the tour to see that the window is idle and to give the button
  // back.
  Run(tour, 0.02);
  EXPECT_FALSE(tour->NextBlocked);
  EXPECT_DOUBLE_EQ(tour->NextButton->opacity(), 1);
  tour->Next();
  EXPECT_EQ(tour->Index, 2);
  EXPECT_EQ(applies_, 1);
}

// Arriving at the last card throws 140 pieces. 2.15 s rounds up to 269 ticks, or 2.152 s, when all
// must still live; 1.3 s more brings the clock to 3.456 s, when none may. With no living piece the
// moving bounds are empty, so nothing is left to repaint.
TEST_F(QuickStartTest, ConfettiIsGoneWithin3Point4Seconds) {
  QuickStart* tour = ShowTour({Card(nullptr, "first"), Card(nullptr, "last")});
  tour->Next();
  ASSERT_EQ(tour->Particles.size(), 140u);
  Run(tour, 2.15);
  int alive = 0;
  for (const auto& particle : tour->Particles) alive += particle.Life > 0;
  EXPECT_EQ(alive, 140) << "every confetto lives at least 2.2 s";
  Run(tour, 1.3);
  for (const auto& particle : tour->Particles) EXPECT_LE(particle.Life, 0);
  EXPECT_TRUE(QuickStart::MovingBounds(tour->PaintState()).isEmpty());
}

// The key is sent to the window and not to the tour, so this also covers the forwarding. The mark
// is cleared in each round, otherwise the "1" of the round before would hide a failure.
TEST_F(QuickStartTest, EscapeEndsTheTourFromAnyStepAndStoresThatItWasSeen) {
  LoadSmallPicture();
  for (int steps : {0, 4, 6}) {
    Settings::Set("QuickStartSeen", "0");
    QuickStart* tour = StartWindowTour(steps);
    ASSERT_NE(tour, nullptr);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window_->Window(), &escape);
    EXPECT_EQ(QuickStart::Current(), nullptr) << steps;
    EXPECT_EQ(Settings::Get("QuickStartSeen", "0"), "1") << steps;
    EXPECT_FALSE(Ui().MenuContainer->isVisible()) << steps;
  }
}

TEST_F(QuickStartTest, StartingAgainWhileShownDoesNothing) {
  QuickStart* tour = StartWindowTour(1);
  ASSERT_NE(tour, nullptr);
  window_->StartTour(0);
  EXPECT_EQ(QuickStart::Current(), tour);
  EXPECT_EQ(tour->Index, 1);
}

// A dialog the window opens itself lies above the tour and takes the keys, so neither Right nor
// Escape reaches the tour. A dialog opened by a tour step lies below it and leaves them to the
// tour.
TEST_F(QuickStartTest, TheWindowForwardsKeysUnlessADialogLiesAboveTheTour) {
  QuickStart* tour = StartWindowTour();
  ASSERT_NE(tour, nullptr);
  auto press = [&](Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window_->Window(), &event);
  };
  press(Qt::Key_Space);
  EXPECT_EQ(tour->Index, 1);
  press(Qt::Key_Backspace);
  EXPECT_EQ(tour->Index, 0);
  press(Qt::Key_Right);
  press(Qt::Key_A);  // nothing, and no shortcut of the window either
  EXPECT_EQ(tour->Index, 1);
  window_->ShowEffectGallery();  // above the tour
  press(Qt::Key_Right);
  EXPECT_EQ(tour->Index, 1);
  press(Qt::Key_Escape);  // the dialog's
  EXPECT_NE(QuickStart::Current(), nullptr);
}

// One press opens the default picture and moves on, the next selects effect 200 and moves on. The
// preview is centred near (460, 500), a chosen spot and not the middle of the 960 x 1440 picture,
// which is (480, 720).
TEST_F(QuickStartTest, WithoutAPictureStep2OpensTheDefaultPictureAndStep3SelectsBlackAndWhite) {
  ASSERT_FALSE(window_->Source);
  QuickStart* tour = StartWindowTour(1);
  ASSERT_NE(tour, nullptr);
  EXPECT_EQ(tour->Steps()[tour->Index].Title, "Open image");
  tour->Next();
  ASSERT_TRUE(window_->Source);
  EXPECT_EQ(window_->Source->Width, 960);
  EXPECT_EQ(window_->Source->Height, 1440);
  EXPECT_EQ(tour->Index, 2);
  tour->Next();
  EXPECT_EQ(tour->Index, 3);
  EXPECT_EQ(window_->EffectId, 200);
  const MainWindow::Area area = window_->PreviewWindow(*window_->Source);
  EXPECT_NEAR((area.Left + area.Right) / 2.0, 460, 1);
  EXPECT_NEAR((area.Top + area.Bottom) / 2.0, 500, 1);
}

// Source must still be the same object, so the tour replaced nothing. The picture is only 200
// wide, so the preview spans its whole width from 0 to 200.
TEST_F(QuickStartTest, WithAPictureStep2OpensNothingAndStep3CentresOnIt) {
  PictureFile::Opened opened;
  opened.Buffer = testing::Solid(200, 120, 0xFF336699);
  window_->ShowOpenedPicture(opened, std::nullopt, false);
  const auto picture = window_->Source;
  QuickStart* tour = StartWindowTour(3);
  ASSERT_NE(tour, nullptr);
  EXPECT_EQ(window_->Source, picture);
  EXPECT_EQ(tour->Index, 3);
  const MainWindow::Area area = window_->PreviewWindow(*picture);
  EXPECT_EQ(area.Left, 0);
  EXPECT_EQ(area.Right, 200);
  EXPECT_EQ(window_->EffectId, 200);
}

// Panel names are matched with their case, so "Tour" opens nothing. Index counts from 0 and the
// card from 1: index 3 reads 4 of 17.
TEST_F(QuickStartTest, PanelNameTourWithAngleTwoPointFiveStandsAtStep4) {
  window_->ShowPanel("Tour", 2.5);
  EXPECT_EQ(QuickStart::Current(), nullptr);
  window_->ShowPanel("tour", 2.5);
  ASSERT_NE(QuickStart::Current(), nullptr);
  EXPECT_EQ(QuickStart::Current()->Index, 3);
  EXPECT_EQ(QuickStart::Current()->Steps()[3].Title, "Preview");
  EXPECT_EQ(CounterText(QuickStart::Current()), "4 / 17");
}

TEST_F(QuickStartTest, TheSeventeenStepsInOrder) {
  const std::vector<QuickStart::Step> steps = window_->TourSteps();
  const char* titles[] = {"Welcome to Grisaillerie", "Open image", "Pick an effect", "Preview", "Adjust",
                          "Apply effect", "Compare", "Show gallery", "Combine source/result", "Save",
                          "Effect gallery", "Favourites", "Script Editor", "Batch mode", "Quick start", "Help",
                          "Have fun!"};
  ASSERT_EQ(steps.size(), 17u);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].Title, titles[i]);
    // at() throws for an unknown name, so a step with a misspelt icon fails here.
    EXPECT_NO_THROW(QuickStart::Icons().at(steps[i].Icon)) << steps[i].Icon;
    // Index 8 and indexes 12 to 14 are the four rows that live in the menu, the same four whose
    // captions are looked up below.
    EXPECT_EQ(steps[i].NeedsMenu, i == 8 || (i >= 12 && i <= 14)) << i;
  }
  EXPECT_FALSE(steps[0].Target);
  EXPECT_FALSE(steps[16].Target);
  // The menu rows are found by their English captions.
  for (const char* caption : {"Combine source/result", "Script Editor", "Batch mode", "Quick start"})
    EXPECT_NE(window_->MenuItem(caption), nullptr) << caption;
  EXPECT_EQ(window_->MenuItem("Quick Start"), nullptr);
  EXPECT_EQ(QuickStart::Icons().size(), 20u);
}

// The tour may undo only what it did itself. Both the split view and the gallery are tried twice:
// once switched on by the tour, which must switch it off, and once by the user, which must stay.
TEST_F(QuickStartTest, TheTourTurnsOffOnlyTheSplitViewItTurnedOnAndFoldsOnlyItsGallery) {
  LoadSmallPicture();
  QuickStart* tour = StartWindowTour();
  ASSERT_NE(tour, nullptr);
  Walk(tour, "Compare");
  ASSERT_EQ(tour->Steps()[tour->Index].Title, "Compare");
  EXPECT_EQ(window_->StepIndex, 1) << "the tour applied the effect";
  tour->Next();
  EXPECT_TRUE(window_->View().Split);
  tour->Next();  // leaving turns it off again
  EXPECT_FALSE(window_->View().Split);
  tour->Back();
  window_->ToggleSplitView();  // the user's own split view
  // The first press runs the action while the split view is already on, and the second leaves the
  // step; neither may turn the user's view off.
  tour->Next();
  tour->Next();
  EXPECT_TRUE(window_->View().Split);
  window_->ToggleSplitView();

  ASSERT_EQ(tour->Steps()[tour->Index].Title, "Show gallery");
  tour->Next();
  EXPECT_TRUE(window_->GalleryShown);
  EXPECT_EQ(BodyText(tour), "Right-click: set as source or result\nDrag & drop: blend with current");
  EXPECT_TRUE(tour->HasTarget);
  tour->Finish();
  EXPECT_FALSE(window_->GalleryShown) << "the gallery the tour unfolded is folded again";

  window_->ToggleGallery();  // unfolded by the user
  tour = StartWindowTour();
  // This second tour starts with the gallery unfolded, so neither its action nor Finish may fold
  // it.
  Walk(tour, "Show gallery");
  ASSERT_EQ(tour->Steps()[tour->Index].Title, "Show gallery");
  tour->Next();
  tour->Finish();
  EXPECT_TRUE(window_->GalleryShown);
}

TEST_F(QuickStartTest, AThumbnailLessGalleryShowsNoDragDemonstration) {
  QuickStart* tour = StartWindowTour();
  ASSERT_NE(tour, nullptr);
  Walk(tour, "Show gallery");
  ASSERT_EQ(tour->Steps()[tour->Index].Title, "Show gallery");
  // The thumbnails are removed just before the step acts, so it finds an open gallery with nothing
  // to drag.
  window_->ClearGallery();
  window_->ToggleGallery();
  tour->Next();
  Run(tour, 1.0);
  EXPECT_FALSE(tour->PaintState().Demo);
  EXPECT_TRUE(tour->HasTarget) << "the gallery strip instead of a thumbnail";
}

// The dialog has to be closed with the result false, so that whoever waits for its result goes on
// as after a cancel.
TEST_F(QuickStartTest, GoingBackFromTheEffectGalleryStepClosesTheDialogItOpened) {
  LoadSmallPicture();
  QuickStart* tour = StartWindowTour();
  ASSERT_NE(tour, nullptr);
  Walk(tour, "Effect gallery");
  ASSERT_EQ(tour->Steps()[tour->Index].Title, "Effect gallery");
  tour->Next();
  auto* dialog = qobject_cast<EffectGalleryWindow*>(AdvWindow::Top());
  ASSERT_NE(dialog, nullptr);
  EXPECT_LT(dialog->z(), tour->z());
  // Below the tour, the dialog leaves the keys to it.
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QCoreApplication::sendEvent(window_->Window(), &left);
  EXPECT_EQ(tour->Steps()[tour->Index].Title, "Save");
  EXPECT_TRUE(dialog->Result()->IsSet());
  EXPECT_FALSE(dialog->Result()->Value());
}

TEST_F(QuickStartTest, TheMenuStepsOpenTheMenuAndTheOthersCloseIt) {
  LoadSmallPicture();
  QuickStart* tour = StartWindowTour();
  ASSERT_NE(tour, nullptr);
  Walk(tour, "Script Editor");
  ASSERT_EQ(tour->Steps()[tour->Index].Title, "Script Editor");
  EXPECT_TRUE(Ui().MenuContainer->isVisible());
  EXPECT_TRUE(tour->HasTarget);
  // Three presses lead from "Script Editor" over "Batch mode" and "Quick start" to "Help", the
  // first step after them that needs no menu.
  tour->Next();
  tour->Next();
  tour->Next();
  ASSERT_EQ(tour->Steps()[tour->Index].Title, "Help");
  EXPECT_FALSE(Ui().MenuContainer->isVisible());
  tour->Back();
  EXPECT_TRUE(Ui().MenuContainer->isVisible());
  tour->Finish();
  EXPECT_FALSE(Ui().MenuContainer->isVisible()) << "the menu the tour opened is closed";
}

// A press and release of the pointer on the window's open button.
void ClickOn(QQuickWindow* window, QQuickItem* item) {
  // The item only gives the point; the event goes to the window, which delivers it to whatever
  // lies on top there. That is how a click meant for a covered button can end at the tour. The
  // centre is taken when called, so an item that moves must have settled.
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QMouseEvent press(QEvent::MouseButtonPress, centre, centre, centre, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, centre, centre, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(window, &release);
}

TEST_F(QuickStartTest, TheWindowBelowCannotBeClickedButTheCardsButtonsCan) {
  int asked = 0;
  // The replaced picker counts its calls and answers with no file, as if cancelled, so no picture
  // is opened.
  window_->PickOpenFile = [&](const std::string&, const std::vector<MainWindow::FileType>&) {
    ++asked;
    return MainWindow::Ready(std::optional<std::string>());
  };
  // The click without a tour shows that ClickOn reaches the button. Without this, an unchanged
  // count later would prove nothing.
  ClickOn(window_->Window(), Ui().SpeedButton1);
  testing::WaitFor([&] { return asked > 0; }, 500);
  ASSERT_EQ(asked, 1) << "the open button works without a tour";
  QuickStart* tour = StartWindowTour();
  ASSERT_NE(tour, nullptr);
  Run(tour, 1.0);
  ClickOn(window_->Window(), Ui().SpeedButton1);
  // This wait is expected to run out; it gives a click that got through the time to show itself.
  testing::WaitFor([&] { return asked > 1; }, 300);
  EXPECT_EQ(asked, 1);
  ClickOn(window_->Window(), tour->NextButton);
  EXPECT_EQ(tour->Index, 1);
  Run(tour, 1.0);
  ClickOn(window_->Window(), tour->BackButton);
  EXPECT_EQ(tour->Index, 0);
  ClickOn(window_->Window(), tour->CloseButton);
  EXPECT_EQ(QuickStart::Current(), nullptr);
  EXPECT_EQ(Settings::Get("QuickStartSeen", "0"), "1");
}

// Run makes 125 ticks a second here, so at most 60 repaints means that the tour drops ticks by its
// clock. The lower bound of 30 keeps the highlight from passing by standing still.
TEST_F(QuickStartTest, ThePainterRepaintsAtMost60TimesASecondAndOnlyWhatMoves) {
  QuickStart* tour = ShowTour({Card(nullptr, "first"), Card([this]() -> QQuickItem* { return Ui().Image1; }, "target"),
                               Card(nullptr, "last")});
  Run(tour, 0.5);
  // Without a highlight nothing on the painter moves once it is drawn.
  const int still = tour->Repaints;
  Run(tour, 1.0);
  EXPECT_EQ(tour->Repaints, still);

  tour->Next();
  Run(tour, 2.0);  // the highlight settles
  const int before = tour->Repaints;
  Run(tour, 1.0);
  const int repaints = tour->Repaints - before;
  EXPECT_GT(repaints, 30);
  EXPECT_LE(repaints, 60);
  // Only the highlight's surroundings and the arrow, far from all of the panel.
  const QRectF region = tour->LastRepaint;
  ASSERT_FALSE(region.isEmpty());
  const QRectF panel(QPointF(0, 0), tour->size());
  EXPECT_LT(region.width() * region.height(), 0.25 * panel.width() * panel.height());
  EXPECT_TRUE(region.contains(tour->Highlight));
  // Ticks every millisecond still repaint no more often.
  const int fast = tour->Repaints;
  // 1000 ticks in the same second must keep to the same limit.
  Run(tour, 1.0, 0.001);
  EXPECT_LE(tour->Repaints - fast, 60);
}

}  // namespace
}  // namespace gr
