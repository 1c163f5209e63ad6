// The effect list, the option rows, favourites and recent effects, the
// parameters with their trail and in-place editing, and the seed.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectRegistry.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using Picture = HistoryStep::Picture;

// These tests follow an effect from the grouped lists through its option rows and sliders to the
// stored values, the undo trail and the recent list. Favourites, recent effects and the seed live
// in the application's settings, which a window reads when it is built. SetUp therefore clears
// them before making the window, and TearDown clears them again afterwards for the next test.
// CategoryLists ties the groups together: an entry holds the expander, the list and the category,
// with the favourites group first.
class MainWindowEffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::Set("favourites", "");
    Settings::Set("recenteffects", "");
    Settings::Set("seed", "");
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
  }
  void TearDown() override {
    // The window goes first, so that anything it might store while closing is wiped by the lines
    // below.
    window_.reset();
    Settings::Set("favourites", "");
    Settings::Set("recenteffects", "");
    Settings::Set("seed", "");
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  QQuickItem* Slider(int i) const {
    QQuickItem* sliders[] = {Ui().TrackBar1, Ui().TrackBar2, Ui().TrackBar3, Ui().TrackBar4, Ui().TrackBar5};
    // The index must be 0 to 4; it is not checked.
    return sliders[i];
  }
  // A user's move of a slider (the change handler stores it).
  void Move(int slider, int value) { Slider(slider)->setProperty("value", value); }
  void LoadPicture() {
    auto picture = std::make_shared<PixelBuffer>(8, 6);
    testing::OpenAsStep(W(), picture);
  }
  // The preview timer's pause after an edit.
  void Pause() { W().PreviewTick(); }
  // Gives the selected row of a group's list, or -1 when nothing in it is selected.
  int ListIndex(size_t group) { return std::get<1>(W().CategoryLists[group])->property("currentIndex").toInt(); }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowEffectsTest, GroupsFollowTheCatalogueBelowTheFavourites) {
  ASSERT_EQ(W().CategoryLists.size(), 7u);
  // The favourites group has no category, so code that walks CategoryLists must expect a null
  // pointer in its first entry.
  EXPECT_EQ(std::get<2>(W().CategoryLists[0]), nullptr);
  EXPECT_EQ(std::get<1>(W().CategoryLists[0]), W().FavList);
  EXPECT_EQ(std::get<2>(W().CategoryLists[3])->Name, "Painting");
  // Painting, the group of effect 300, starts open and shows it selected.
  EXPECT_TRUE(std::get<0>(W().CategoryLists[3])->property("expanded").toBool());
  EXPECT_FALSE(std::get<0>(W().CategoryLists[1])->property("expanded").toBool());
  EXPECT_EQ(ListIndex(3), 0);
  EXPECT_EQ(ListIndex(1), -1);

  // Opening another group closes the open one.
  std::get<0>(W().CategoryLists[2])->setProperty("expanded", true);
  EXPECT_FALSE(std::get<0>(W().CategoryLists[3])->property("expanded").toBool());
}

TEST_F(MainWindowEffectsTest, ARowClickedSelectsItsEffectAndAStarPinsIt) {
  const EffectCategory& penAndInk = *std::get<2>(W().CategoryLists[2]);
  std::get<1>(W().CategoryLists[2])->setProperty("currentIndex", 1);  // what a click on the row does
  EXPECT_EQ(W().EffectId, penAndInk.Effects[1].Id);
  EXPECT_EQ(ListIndex(3), -1);

  // The signal belongs to the group item, three parents above its list, so this line depends on
  // how the QML nests them.
  QQuickItem* group = std::get<1>(W().CategoryLists[2])->parentItem()->parentItem()->parentItem();
  ASSERT_TRUE(QMetaObject::invokeMethod(group, "starPressed", Q_ARG(QVariant, QVariant(200))));
  EXPECT_EQ(W().Favourites, std::vector<int>{200});
  EXPECT_EQ(Settings::Get("favourites", ""), "200");
  // The favourites group is rebuilt after the press, with the pinned row.
  ASSERT_TRUE(testing::WaitFor([&] { return W().FavouriteRows().front().Id == 200 && W().Stars.contains(200); }));
  EXPECT_TRUE(W().Stars.at(200).first->property("pinned").toBool());
}

TEST_F(MainWindowEffectsTest, SelectingShowsTheEffectsSlidersAndRevealsItsGroup) {
  // Selecting sets the effect and its sliders; the test then asks separately for the group to be
  // opened.
  W().SelectEffect(200);
  W().RevealEffect(200);
  EXPECT_EQ(W().EffectId, 200);
  EXPECT_TRUE(std::get<0>(W().CategoryLists[2])->property("expanded").toBool());
  EXPECT_EQ(ListIndex(2), 0);
  EXPECT_EQ(ListIndex(3), -1);
  EXPECT_EQ(Ui().Param1Label->Text().toStdString(), "level of details");
  // Sliders without a name stay visible but disabled.
  EXPECT_TRUE(Slider(2)->isEnabled());
  EXPECT_FALSE(Slider(3)->isEnabled());
  EXPECT_TRUE(Slider(3)->isVisible());

  // An id the catalogue does not hold changes nothing; 612 is in no group.
  W().SelectEffect(999);
  EXPECT_EQ(W().EffectId, 200);
  // Unlike 999, effect 612 exists and can be selected. As no group lists it, the selection
  // disappears from every list.
  W().SelectEffect(612);
  EXPECT_EQ(W().EffectId, 612);
  for (size_t group = 0; group < W().CategoryLists.size(); ++group) EXPECT_EQ(ListIndex(group), -1) << group;
}

// A click on a group's header opens or closes it under the pointer: the
// list does not move it away, so the next click lands on the row shown there.
TEST_F(MainWindowEffectsTest, AClickedGroupHeaderStaysUnderThePointer) {
  W().Window()->show();
  ASSERT_TRUE(testing::WaitFor([&] { return W().Window()->isExposed(); }));
  QQuickItem* sketch = std::get<0>(W().CategoryLists[1]);  // above the open Painting group
  QQuickItem* header = sketch->findChild<QQuickItem*>(QStringLiteral("PART_toggle"));
  ASSERT_NE(header, nullptr);
  auto click = [&] {
    // The position is taken afresh for each click, so a header that had moved would still be hit
    // and the movement would show up in the comparison.
    const QPointF at = header->mapToScene(QPointF(60, 12));
    QMouseEvent press(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(W().Window(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(W().Window(), &release);
    // The condition is never true, so this only lets events run for a while, until the opening or
    // closing has settled.
    testing::WaitFor([] { return false; }, 100);
    return at.y();
  };
  // The first click also closes the open Painting group, so the list changes in two places at once
  // while the header has to stay where it is.
  for (bool opens : {true, false}) {
    const double before = click();
    EXPECT_EQ(sketch->property("expanded").toBool(), opens);
    EXPECT_NEAR(header->mapToScene(QPointF(60, 12)).y(), before, 0.5) << (opens ? "opening" : "closing");
  }
}

TEST_F(MainWindowEffectsTest, OptionRowsMoveTheRowsBelowThem) {
  struct Case {
    int id;
    bool angular;
    // A value of -1 means the row is hidden and its position is not checked.
    double angularTop, sliderTop, cardHeight, applyTop;
  };
  // A visible option row adds 34 units. Effect 105 has none and a card of 435; 300 shows one, 469;
  // 309 shows two, 503, and three with its angular slider, 537. The apply button moves by the same
  // amount and stays 71 units above the card's lower edge.
  for (const Case& c : {Case{309, true, 385, 412, 537, 466}, Case{309, false, 385, -1, 503, 432},
                        Case{105, false, -1, -1, 435, 364}, Case{300, false, 351, -1, 469, 398}}) {
    // Set before selecting, because SelectEffect lays out the rows from this state.
    W().Angular[c.id] = {50, c.angular};
    W().SelectEffect(c.id);
    EXPECT_EQ(Ui().ParamsRect->height(), c.cardHeight) << c.id;
    EXPECT_EQ(Ui().Button1->y(), c.applyTop) << c.id;
    EXPECT_EQ(Ui().AngularSwitch->isVisible(), c.angularTop > 0) << c.id;
    if (c.angularTop > 0) {
      EXPECT_EQ(Ui().AngularSwitch->y(), c.angularTop) << c.id;
    }
    EXPECT_EQ(Ui().AngularTrackBar->isVisible(), c.sliderTop > 0) << c.id;
    if (c.sliderTop > 0) {
      EXPECT_EQ(Ui().AngularTrackBar->y(), c.sliderTop) << c.id;
    }
  }
  EXPECT_EQ(Ui().LabelExtra->isVisible(), false);  // 300 has no option switch
  W().SelectEffect(309);
  EXPECT_EQ(Ui().LabelExtra->Text().toStdString(), "SVG format");
}

TEST_F(MainWindowEffectsTest, OptionSwitchesKeepTheirOwnOrSharedState) {
  W().SelectEffect(502);
  W().ToggleExtraSwitch();
  EXPECT_TRUE(W().ShapeContours);
  EXPECT_TRUE(Ui().ContourColorWindow->isVisible());
  // The switch shows a flag common to these effects, so it is still on after changing from 502 to
  // 500.
  W().SelectEffect(500);  // the three shape effects share the flag
  EXPECT_TRUE(Ui().ExtraSwitch->property("on").toBool());
  EXPECT_TRUE(Ui().ContourColorWindow->isVisible());
  W().SelectEffect(105);
  EXPECT_FALSE(Ui().ContourColorWindow->isVisible());

  // Effects 401 and 510 keep separate states with different defaults: off for the first, on for
  // the second.
  W().SelectEffect(401);
  EXPECT_FALSE(Ui().ExtraSwitch->property("on").toBool());
  W().SelectEffect(510);
  EXPECT_TRUE(Ui().ExtraSwitch->property("on").toBool());

  // While the window waits on a task the SVG switch does nothing at all.
  W().SelectEffect(506);
  // Busy is set by hand to stand for a running task. Neither the flag nor the drawn switch may
  // change, or the two would disagree afterwards.
  W().Busy = true;
  W().ToggleExtraSwitch();
  EXPECT_FALSE(W().SvgFormat);
  EXPECT_FALSE(Ui().ExtraSwitch->property("on").toBool());
  W().Busy = false;
  W().ToggleExtraSwitch();
  EXPECT_TRUE(W().SvgFormat);
  // The SVG flag is shared as well: turned on at 506, it shows as on at 309.
  W().SelectEffect(309);
  EXPECT_TRUE(Ui().ExtraSwitch->property("on").toBool());
  auto* knob = Ui().ExtraSwitch->property("knob").value<QQuickItem*>();
  ASSERT_NE(knob, nullptr);
  EXPECT_EQ(knob->x(), 20);
}

TEST_F(MainWindowEffectsTest, SettingsListsDropWhatIsNoEffectOfACategory) {
  // Spaces are trimmed, the text x is skipped, the second 305 is a repeat, and 612 and 999 belong
  // to no category. What remains keeps its order: 305, 100.
  EXPECT_EQ(MainWindow::ReadEffectIds("305 , x, 305, 612, 999, 100"), (std::vector<int>{305, 100}));
  EXPECT_EQ(MainWindow::ReadEffectIds(""), std::vector<int>{});
  EXPECT_EQ(MainWindow::ReadEffectIds("+100,,-5,200"), (std::vector<int>{100, 200}));

  Settings::Set("favourites", "305 , x, 305, 612, 999, 100");
  // Fifteen valid ids are stored but only the first twelve are kept, so 300, 301 and 302 fall
  // away.
  Settings::Set("recenteffects", "100,101,102,103,104,105,106,200,201,202,203,204,300,301,302");
  // A second window is needed because the fixture's own one was built before these settings were
  // written.
  MainWindow window(App::Instance()->Engine());
  EXPECT_EQ(window.Favourites, (std::vector<int>{305, 100}));
  EXPECT_EQ(window.Recent, (std::vector<int>{100, 101, 102, 103, 104, 105, 106, 200, 201, 202, 203, 204}));
}

TEST(MainWindowSaveName, TheEffectPartOfTheSaveNameTurnsSlashesIntoOneSpace) {
  // "Vintage / Sepia" gives "Vintage Sepia": the " / " becomes one space,
  // not the two that dropping the slash alone would leave.
  struct Case {
    std::string Suffix;
    int Effect;
    std::vector<int> Parameters;
    std::string Expected;
  };
  // The placeholders are matched without regard to case, parameters are joined with a comma and a
  // space, and effect -1 leaves the placeholder empty.
  for (const Case& c : {
           Case{"_{effect}", 402, {10, 20, 30, 40, 50}, "_Vintage Sepia"},
           Case{"_{Effect}_{parameters}", 402, {1, 2, 3, 4, 5}, "_Vintage Sepia_1, 2, 3, 4, 5"},
           Case{"-{effect}", 100, {}, "-Pencil Sketch 1"},
           Case{"_{effect}", -1, {}, "_"},
       }) {
    Settings::Set("suffix", c.Suffix);
    EXPECT_EQ(MainWindow::ResultSuffix(c.Effect, c.Parameters), c.Expected) << c.Suffix << " " << c.Effect;
  }
  // This test has no fixture to tidy up after it, so it clears the setting itself.
  Settings::Set("suffix", "");
}

TEST_F(MainWindowEffectsTest, TheEffectAlreadyFirstInTheRecentListWritesNoSettings) {
  W().NoteRecent(100);
  W().NoteRecent(200);
  ASSERT_EQ(Settings::Get("recenteffects", ""), "200,100");
  // Stored values changed behind the window's back show whether it writes.
  Settings::Set("recenteffects", "marker");
  Settings::Set("favourites", "marker");
  W().NoteRecent(200);
  EXPECT_EQ(Settings::Get("recenteffects", ""), "marker");
  EXPECT_EQ(Settings::Get("favourites", ""), "marker");
  EXPECT_EQ(W().Recent, (std::vector<int>{200, 100}));
  W().NoteRecent(100);  // second: moved to the front and written
  EXPECT_EQ(Settings::Get("recenteffects", ""), "100,200");
}

TEST_F(MainWindowEffectsTest, RecentEffectsHoldTwelveAndSurviveARestart) {
  W().NoteRecent(100);
  const std::string before = Settings::Get("recenteffects", "");
  W().NoteRecent(100);  // already first: nothing written
  EXPECT_EQ(Settings::Get("recenteffects", ""), before);
  // With 100 already there, twelve more make thirteen, one above the limit. The newest stands
  // first, so 100 is the one dropped from the end.
  for (int id : {101, 102, 103, 104, 105, 106, 200, 201, 202, 203, 204, 300}) W().NoteRecent(id);
  EXPECT_EQ(W().Recent.size(), 12u);
  EXPECT_EQ(W().Recent.front(), 300);
  EXPECT_EQ(W().Recent.back(), 101);  // the thirteenth drops 100
  W().NoteRecent(203);                // the second moves to the front
  EXPECT_EQ(W().Recent[0], 203);
  // An effect without a category is not noted, which agrees with the reading side, where such ids
  // are dropped too.
  W().NoteRecent(612);  // in no category
  EXPECT_EQ(W().Recent[0], 203);
  EXPECT_EQ(Settings::Get("recenteffects", ""), "203,300,204,202,201,200,106,105,104,103,102,101");
  const std::vector<int> recent = W().Recent;

  // The first window is destroyed before the next is built, so the list can only come back through
  // the settings.
  window_.reset();
  MainWindow again(App::Instance()->Engine());
  EXPECT_EQ(again.Recent, recent);
}

TEST_F(MainWindowEffectsTest, FavouritesGroupShowsTheHintAndThreeRecentEffects) {
  // Four effects are given but at most three are shown, so 200 is left out until a place becomes
  // free.
  W().Recent = {600, 313, 100, 200};
  using Row = MainWindow::EffectRow;
  std::vector<Row> rows = W().FavouriteRows();
  ASSERT_EQ(rows.size(), 4u);
  // The hint takes the place of favourites while there are none, with id 0, which belongs to no
  // effect. The line is drawn on the first recent row only.
  EXPECT_EQ(rows[0], (Row{0, "☆ Click the star next to an effect to keep it here", true, false}));
  EXPECT_EQ(rows[1].Id, 600);
  EXPECT_TRUE(rows[1].Line);
  EXPECT_TRUE(rows[1].Dim);
  EXPECT_EQ(rows[3], (Row{100, "Pencil Sketch 1", true, false}));
  EXPECT_EQ(rows[3].ToString(), "EffectRow { Id = 100, Text = Pencil Sketch 1, Dim = True, Line = False }");

  // Pinning a recent effect moves it up; the next recent one takes its place.
  W().ToggleFavourite(313);
  // The rows are now 313, 600, 100 and 200: the hint is gone, and a pinned effect is not repeated
  // among the recent ones.
  EXPECT_EQ(Settings::Get("favourites", ""), "313");
  rows = W().FavouriteRows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (Row{313, "Watercolor 4", false, false}));
  EXPECT_EQ(rows[3].Id, 200);
  W().ToggleFavourite(612);  // no category lists it
  EXPECT_EQ(W().Favourites, std::vector<int>{313});
}

TEST_F(MainWindowEffectsTest, FavouritesOptionPinsValidIdsAndOpensTheMenu) {
  // The second argument names the effect whose menu is opened, and 0 opens none. Effect 612 is
  // dropped because no category holds it.
  W().UseFavourites({612, 100}, 0);
  EXPECT_EQ(W().Favourites, std::vector<int>{100});
  // The recent list was empty after SetUp, so these three entries come from the call itself.
  EXPECT_EQ(W().Recent, (std::vector<int>{600, 313, 100}));
  EXPECT_TRUE(W().FavExpander->property("expanded").toBool());
  EXPECT_FALSE(Ui().FavMenuZone->isVisible());
  EXPECT_EQ(Settings::Get("favourites", ""), "");  // written nowhere

  W().UseFavourites({100, 200}, 100);
  EXPECT_TRUE(Ui().FavMenuZone->isVisible());
  EXPECT_EQ(W().MenuEffectId, 100);
  // Effect 100 is among the ids just pinned, so its menu offers removal.
  EXPECT_EQ(Ui().FavMenuLabel->Text().toStdString(), "Remove from favourites");
  EXPECT_GE(Ui().FavMenu->width(), 160);
  EXPECT_EQ(Ui().FavMenuZone->x(), 150 - 10 - 6);
  EXPECT_EQ(Ui().FavMenuZone->y(), 560 - 16 - 6);
  // The stars of pinned rows are drawn filled.
  ASSERT_TRUE(testing::WaitFor([&] { return W().Stars.contains(100); }));
}

TEST_F(MainWindowEffectsTest, ValuesArePerEffect) {
  W().SelectEffect(300);
  Move(0, 77);
  EXPECT_EQ(W().Parameters[300][0], 77);
  EXPECT_EQ(Ui().P1labelpc->Text().toStdString(), "77");
  W().SelectEffect(301);
  EXPECT_EQ(W().CurrentParameters(), W().Parameters[301]);
  EXPECT_EQ(Slider(0)->property("value").toInt(), W().Parameters[301][0]);
  // Going to 301 and back must bring 77 again: the sliders are loaded from the stored values of
  // the chosen effect and do not carry over.
  W().SelectEffect(300);
  EXPECT_EQ(Slider(0)->property("value").toInt(), 77);
  // Halves go to the even neighbour, so 2.5 becomes 2 while 3.5 becomes 4.
  EXPECT_EQ(MainWindow::SliderValue(2.5), 2);
  EXPECT_EQ(MainWindow::SliderValue(3.5), 4);
}

TEST_F(MainWindowEffectsTest, TrailKeepsOneSetPerPauseAndAtMost200) {
  Pause();  // no picture: no trail
  EXPECT_FALSE(W().Trails.contains(300));
  LoadPicture();
  W().SelectEffect(300);
  // This first pause records the starting values. With the three edits below the trail holds four
  // sets, and the index points at the last, 3.
  Pause();
  for (int value : {10, 20, 30}) {
    Move(0, value);
    Pause();
  }
  // The reference is used to the end of the test, so undo, redo and new edits must change this
  // trail in place and not replace it.
  const MainWindowState::ParamTrail& trail = *W().Trails.at(300);
  EXPECT_EQ(trail.Values.size(), 4u);
  EXPECT_EQ(trail.Index, 3);
  W().UndoParameters();
  EXPECT_EQ(W().Parameters[300][0], 20);
  Pause();  // the set shown is the one at the index: nothing added
  EXPECT_EQ(trail.Values.size(), 4u);
  W().RedoParameters();
  EXPECT_EQ(W().Parameters[300][0], 30);
  W().RedoParameters();  // at the end: nothing
  EXPECT_EQ(trail.Index, 3);
  // The index goes from 3 back to 2. The next edit drops the set at 3 and adds its own, so the
  // count stays at four.
  W().UndoParameters();
  Move(1, 5);  // a new edit after an undo drops the redo part
  Pause();
  EXPECT_EQ(trail.Values.size(), 4u);
  EXPECT_EQ(trail.Values.back()[1], 5);

  // The two sliders together give a new pair on every pass, (99, 0) then (0, 1) for example, so no
  // pause is skipped as unchanged. The oldest sets are dropped once 200 are held.
  for (int i = 0; i < 250; ++i) {
    Move(2, i % 100);
    Move(3, i / 100);
    Pause();
  }
  EXPECT_EQ(trail.Values.size(), 200u);
  EXPECT_EQ(trail.Index, 199);
}

TEST_F(MainWindowEffectsTest, ResetGoesBackToTheDefaults) {
  W().SelectEffect(401);
  // Each option is set to the opposite of its default first, off for 401 and on for 510, so the
  // reset has something to undo.
  W().Options[401] = true;
  Move(0, 3);
  W().ResetParameters();
  EXPECT_FALSE(W().Options[401]);
  EXPECT_EQ(W().Parameters[401][0], EffectCatalog::Find(401)->Defaults[0]);
  W().SelectEffect(510);
  W().Options[510] = false;
  W().ResetParameters();
  EXPECT_TRUE(W().Options[510]);
  W().SelectEffect(309);
  W().SvgFormat = true;
  W().Angular[309] = {70, true};
  W().ResetParameters();
  EXPECT_FALSE(W().AngularOf(309).On);
  EXPECT_EQ(W().AngularOf(309).Strength, 50);
  // The reset leaves the SVG flag alone, although it turns the angular option off and puts its
  // strength back to 50.
  EXPECT_TRUE(W().SvgFormat);
}

TEST_F(MainWindowEffectsTest, TypedValuesAreRoundedAndKeptInRange) {
  struct Case {
    const char* text;
    std::optional<int> value;
  };
  // A comma works as the decimal point, and values are rounded to whole numbers, then held between
  // 0 and 100. Halves go to the even neighbour: 7.5 gives 8 but 6.5 gives 6. A text that is no
  // number gives no value, not 0.
  for (const Case& c : {Case{"12,6", 13}, Case{"-4", 0}, Case{"250", 100}, Case{" 7.5 ", 8}, Case{"6.5", 6},
                        Case{"abc", std::nullopt}, Case{"", std::nullopt}})
    EXPECT_EQ(MainWindow::ParseValueText(c.text, 0, 100), c.value) << c.text;

  // In place: the box replaces the label and commits into the slider.
  W().SelectEffect(300);
  W().EditValueInPlace(Ui().P2labelpc, Slider(1));
  ASSERT_NE(W().ValueEditor(), nullptr);
  EXPECT_EQ(Ui().P2labelpc->opacity(), 0);
  W().ValueEditor()->setProperty("text", "12,6");
  // True commits the text: 12,6 is rounded to 13 and reaches the effect's parameters through the
  // slider. False closes the box and discards it.
  W().CloseValueEditor(true);
  EXPECT_EQ(W().ValueEditor(), nullptr);
  EXPECT_EQ(Ui().P2labelpc->opacity(), 1);
  EXPECT_EQ(W().Parameters[300][1], 13);
  W().EditValueInPlace(Ui().P2labelpc, Slider(1));
  W().ValueEditor()->setProperty("text", "90");
  W().CloseValueEditor(false);  // Escape keeps the old value
  EXPECT_EQ(W().Parameters[300][1], 13);
}

TEST_F(MainWindowEffectsTest, SeedTextsAndTheSetting) {
  EXPECT_TRUE(W().SetSeed(" 42 "));
  EXPECT_EQ(W().FixedSeed, 42);
  EXPECT_EQ(Settings::Get("seed", ""), "42");
  // A text that cannot be read is refused as a whole and leaves both the seed and the stored
  // setting at 42.
  EXPECT_FALSE(W().SetSeed("4x"));
  EXPECT_EQ(W().FixedSeed, 42);
  EXPECT_EQ(Settings::Get("seed", ""), "42");
  EXPECT_TRUE(W().SetSeed("-7"));
  EXPECT_EQ(W().FixedSeed, -7);
  // An empty text is accepted and removes the fixed seed. The setting then reads auto, not an
  // empty string.
  EXPECT_TRUE(W().SetSeed(""));
  EXPECT_FALSE(W().FixedSeed.has_value());
  EXPECT_EQ(Settings::Get("seed", ""), "auto");

  // A stored seed is read when the window is built; "auto" means none.
  Settings::Set("seed", " 9 ");
  // The window here is a temporary that lives until the end of the statement, long enough to
  // compare its seed.
  EXPECT_EQ(MainWindow(App::Instance()->Engine()).FixedSeed, 9);
  Settings::Set("seed", "auto");
  EXPECT_FALSE(MainWindow(App::Instance()->Engine()).FixedSeed.has_value());
}

TEST_F(MainWindowEffectsTest, UnreadableSeedIsReportedOnTheStatusLine) {
  W().AskSeed();
  ASSERT_TRUE(Ui().MessageShade->isVisible());
  Ui().MessageInput->setProperty("text", "4x");
  const int before = W().StatusCount;
  // True confirms the box, as its OK button would. The unreadable text goes to the status line and
  // no seed is set, since SetUp cleared the stored one.
  W().EndMessage(true);
  EXPECT_EQ(W().StatusCount, before + 1);
  EXPECT_NE(Ui().DebugLabel->Text().toStdString().find("4x"), std::string::npos);
  EXPECT_FALSE(W().FixedSeed.has_value());
}

TEST_F(MainWindowEffectsTest, ApplyingAnEffectThatIsNotBuiltSaysSo) {
  int missing = 0;
  // Picks the last catalogue effect that has no implementation in the registry. When there is
  // none, the case cannot arise and the test is skipped.
  for (const EffectInfo& effect : EffectCatalog::AllEffects())
    if (!EffectRegistry::Find(effect.Id)) missing = effect.Id;
  if (missing == 0) GTEST_SKIP() << "every effect of the catalogue is built";
  W().SelectEffect(missing);
  const int before = W().StatusCount;
  bool completed = false;
  // The callback must run even though no effect was started, or a caller waiting for the end would
  // wait forever. It is checked straight away, so it has to run before the call returns.
  W().Button1Click([&] { completed = true; });
  EXPECT_TRUE(completed);
  EXPECT_EQ(W().StatusCount, before + 1);
}

}  // namespace
}  // namespace gr

