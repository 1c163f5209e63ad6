// The main window as it stands after construction: its state, the settings
// it reads, the progress display, the logos and the named elements of its
// layout tables.
#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextStream>

#include <cmath>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/SvgIcon.h"
#include "app/Lang.h"
#include "app/Palette.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

// The tests build their windows themselves, some of them two in a row, so the fixture only
// restores what outlives a window.
class MainWindowStateTest : public ::testing::Test {
 protected:
  // Clearing the stored theme does not undo a theme already applied, so the requested variant and
  // the static palette flag are reset as well. Otherwise a test that ends in light mode would
  // change the start state of the next.
  void TearDown() override {
    Settings::Set("theme", "");
    Settings::Set("seed", "");
    App::Instance()->SetRequestedThemeVariant(false);
    Palette::Light = false;
    Lang::Load("en");
  }
};

TEST_F(MainWindowStateTest, StartsWithNoPictureAndEffect300Selected) {
  MainWindow window(App::Instance()->Engine());
  EXPECT_TRUE(window.Constructed);
  EXPECT_EQ(window.StepIndex, -1);
  EXPECT_TRUE(window.Steps.empty());
  EXPECT_EQ(window.Source, nullptr);
  EXPECT_EQ(window.EffectId, 300);
  EXPECT_EQ(window.RunningId, -1);
  EXPECT_FALSE(window.FixedSeed.has_value());
  EXPECT_TRUE(window.EraseBackground);
  EXPECT_EQ(window.ShapeContourColour, 0xFF000000u);
  // Compares the whole map, so an additional option fails the test just as a wrong value does.
  EXPECT_EQ(window.Options, (std::map<int, bool>{{401, false}, {510, true}}));
  EXPECT_EQ(window.BlendAmount, 0.5f);
  EXPECT_EQ(window.BlendMode, 0);
  EXPECT_EQ(window.TextMark.FontFamily, "Arial");
  EXPECT_EQ(window.TextMark.Size, 24);
  EXPECT_EQ(window.FrameMarginValue, 150);
  EXPECT_EQ(window.FrameShadowValue, 25);
  EXPECT_EQ(window.FrameColourValue, 0xFFFFFFFFu);
  EXPECT_NE(window.PreviewCts, nullptr);
  EXPECT_TRUE(window.Parameters.contains(300));

  // Every timer waits with its interval; only the preview debounce runs, as
  // selecting the effect restarts it.
  struct Timer {
    // Held by reference because a QTimer cannot be copied.
    const QTimer& timer;
    int interval;
  };
  for (const Timer& t : {Timer{window.LiveTimer, 500}, Timer{window.SteamTimer, 100}, Timer{window.CombineTimer, 250},
                         Timer{window.SaveDotTimer, 400}, Timer{window.CloseTimer, 100},
                         Timer{window.GalleryTipTimer, 4000}, Timer{window.FadeTimer, 2000},
                         Timer{window.ZoomSettleTimer, 1000}, Timer{window.WandTimer, 120}}) {
    EXPECT_EQ(t.timer.interval(), t.interval);
    EXPECT_FALSE(t.timer.isActive()) << t.interval;
  }
  EXPECT_EQ(window.PreviewTimer.interval(), 500);
  EXPECT_TRUE(window.PreviewTimer.isActive());

  // The overlays and indicators are hidden.
  const MainWindowControls& ui = window.Named();
  // The element type is spelled out because the members are pointers to different item classes and
  // have to convert to a common one. isVisible is also false when a parent is hidden, so this
  // checks what can be seen, not each item's own flag.
  for (QQuickItem* hidden : std::initializer_list<QQuickItem*>{ui.MessageShade, ui.PickerShade, ui.OptimizerShade, ui.SaveDot, ui.SplitRectangle,
                             ui.SteamBox, ui.PauseRect, ui.ProgressBarRect, ui.ProgressLabel, ui.MessageInput,
                             ui.MessageChoice, ui.MessageCancel, ui.ZoomWindow, ui.FocusRing,
                             ui.MenuContainer, ui.LanguagePopup})
    EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
  EXPECT_EQ(ui.MessageShade->z(), 100);
}

TEST_F(MainWindowStateTest, SeedSettingGivesAFixedSeedOnlyForWholeNumbers) {
  struct Case {
    const char* setting;
    std::optional<int> seed;
  };
  MainWindow window(App::Instance()->Engine());
  // One window serves all the cases, in this order for a reason: after -7 has set a seed, "auto"
  // must clear it again. Spaces around a number are ignored, and "4.5" is refused instead of being
  // cut to 4.
  for (const Case& c : {Case{" 42 ", 42}, Case{"-7", -7}, Case{"auto", std::nullopt}, Case{"", std::nullopt},
                        Case{"4.5", std::nullopt}}) {
    Settings::Set("seed", c.setting);
    window.LoadSeed();
    EXPECT_EQ(window.FixedSeed, c.seed) << c.setting;
  }
}

TEST_F(MainWindowStateTest, ThemeSettingAndTheThemeSwitch) {
  // The setting has to match as a whole word: "lighter" starts with "light" and still leaves the
  // window dark. Further down, " LIGHT " counts, as spaces and case are ignored.
  Settings::Set("theme", "lighter");
  {
    MainWindow window(App::Instance()->Engine());
    EXPECT_FALSE(Palette::Light);
    // The icon and the tooltip show the mode a press would lead to, not the current one: a sun
    // while dark, a moon while light.
    EXPECT_EQ(window.Named().Sunsvg->Icon(), QStringLiteral("Sunsvg"));
    EXPECT_EQ(window.Named().Sunsvg->property("toolTip").toString(), QStringLiteral("Switch to light mode"));
  }
  Settings::Set("theme", " LIGHT ");
  MainWindow window(App::Instance()->Engine());
  EXPECT_TRUE(Palette::Light);
  EXPECT_EQ(window.Named().Sunsvg->Icon(), QStringLiteral("moonsvg"));
  EXPECT_EQ(window.Named().Sunsvg->property("toolTip").toString(), QStringLiteral("Switch to dark mode"));
  // A press on the switch toggles and stores the theme.
  QMetaObject::invokeMethod(window.Named().Sunsvg, "pressed");
  // The signal is raised on the same thread, so its handlers have finished by now and the result
  // can be read without waiting.
  EXPECT_FALSE(Palette::Light);
  EXPECT_EQ(Settings::Get("theme", ""), "dark");
}

TEST_F(MainWindowStateTest, LanguageChangeRetranslatesTooltipsAndLabels) {
  MainWindow window(App::Instance()->Engine());
  const MainWindowControls& ui = window.Named();
  // Nothing is called on the window itself; loading a language must reach its tooltips and labels
  // on its own. Loading English again shows that the source texts are still known after a
  // translation.
  Lang::Load("de");
  EXPECT_EQ(ui.SpeedButton1->property("toolTip").toString(), QStringLiteral("Bild öffnen"));
  EXPECT_EQ(ui.MessageCancelLabel->Text(), QStringLiteral("Abbrechen"));
  Lang::Load("en");
  EXPECT_EQ(ui.SpeedButton1->property("toolTip").toString(), QStringLiteral("Open image"));
  EXPECT_EQ(ui.MessageCancelLabel->Text(), QStringLiteral("Cancel"));
}

TEST_F(MainWindowStateTest, LogoChoiceFollowsTheDisplayScale) {
  struct Case {
    double scale;
    const char* logo;
    const char* studio;
    // The pixel sizes are those of the picture file, while the four values below are in layout
    // units, before the display scale is applied.
    int pixelWidth, pixelHeight;
    double left, top, width, height;
  };
  // The rows agree with a picture fitted into a box of 166 × 24 at 70, 12, centred, with its
  // offset rounded down to whole device pixels. At 1.25 the width is 244 × 24 / 36 = 162.67, which
  // leaves 1.67 units on the left, or 2.08 device pixels; 2 of them are 1.6 units, hence 71.6. At
  // 1.5 the same gap is 2.5 pixels, again cut to 2, hence 70 + 2 / 1.5.
  const Case cases[] = {
      {1.0, "GRLogo", "StudioImage", 166, 24, 70, 12, 166, 24},
      // The fitted height lands a hair above 24, so the top snaps one device
      // pixel up.
      {1.25, "GRLogo@1.5x", "StudioImage@2x", 244, 36, 71.6, 12 - 1 / 1.25, 244 * 24 / 36.0, 24},
      {1.5, "GRLogo@1.5x", "StudioImage@2x", 244, 36, 70 + 2 / 1.5, 12, 244 * 24 / 36.0, 24},
      {2.0, "GRLogo@2x", "StudioImage@2x", 325, 47, 70, 12, 325 * 24 / 47.0, 24},
  };
  for (const Case& c : cases) {
    const MainWindow::LogoPlacement place = MainWindow::PlaceLogo(c.scale, c.pixelWidth, c.pixelHeight);
    EXPECT_EQ(place.Logo, c.logo) << c.scale;
    EXPECT_EQ(place.Studio, c.studio) << c.scale;
    // The tolerance absorbs floating point noise only; a snap to the wrong device pixel would be
    // off by half a unit or more.
    EXPECT_NEAR(place.Left, c.left, 1e-9) << c.scale;
    EXPECT_NEAR(place.Top, c.top, 1e-9) << c.scale;
    EXPECT_NEAR(place.Width, c.width, 1e-9) << c.scale;
    EXPECT_NEAR(place.Height, c.height, 1e-9) << c.scale;
    // The embedded pictures have the sizes the placement was computed for.
    EXPECT_EQ(MainWindow::LoadImageAsset(c.logo).size(), QSize(c.pixelWidth, c.pixelHeight));
  }
  EXPECT_EQ(MainWindow::StudioAsset(2.5), "StudioImage@4x");
  EXPECT_EQ(MainWindow::LoadImageAsset("StudioImage@4x").size(), QSize(180, 52));
  // An unknown name throws instead of giving an empty picture, so a misspelt asset cannot pass as
  // a blank logo.
  EXPECT_THROW(MainWindow::LoadImageAsset("NoSuchPicture"), std::runtime_error);

  MainWindow window(App::Instance()->Engine());
  // The scale is passed in, so the result is the same on displays of any density.
  window.LoadLogos(1.5);
  QQuickItem* logo = window.Named().GRLogo;
  EXPECT_NEAR(logo->x(), 70 + 2 / 1.5, 1e-9);
  EXPECT_NEAR(logo->width(), 244 * 24 / 36.0, 1e-9);
  EXPECT_EQ(logo->property("source").toUrl().toString(), QStringLiteral("qrc:/Assets/Images/GRLogo@1.5x.png"));
  EXPECT_EQ(window.Named().StudioImage->property("source").toUrl().toString(),
            QStringLiteral("qrc:/Assets/Images/StudioImage@2x.png"));
}

TEST_F(MainWindowStateTest, ProgressDisplayShowsAndHides) {
  MainWindow window(App::Instance()->Engine());
  const MainWindowControls& ui = window.Named();
  // Has to come before the progress is shown: it ties the display to the selected effect, whose
  // name is checked below. The window starts with effect 300 selected.
  window.MarkSelectedEffectApplying();
  window.ShowProgress(40);
  const double barWidth = ui.ProgramBarRect->width();
  EXPECT_TRUE(ui.PauseRect->isVisible());
  const double pauseWidth = ui.PauseRect->width();
  EXPECT_GE(pauseWidth, 98);
  // The pause box keeps its right edge 162 units from the end of the bar and grows to the left, so
  // its x depends on its own width.
  EXPECT_DOUBLE_EQ(ui.PauseRect->x(), barWidth - 162 - pauseWidth);
  // The fill runs from 20 units to the pause box, and the percentage applies to that stretch. If
  // the box stood at 520, 40 percent would be 500 × 40 / 100 = 200 units.
  const double fill = (ui.PauseRect->x() - 20) * 40 / 100;
  // The bar grows towards its width over time, so the test waits for the final value.
  EXPECT_TRUE(testing::WaitFor([&] { return ui.ProgressBarRect->width() == fill; }));
  EXPECT_TRUE(ui.ProgressLabel->isVisible());
  EXPECT_EQ(ui.ProgressLabel->Text(), QStringLiteral("40%"));
  EXPECT_EQ(ui.ProgressNameLabel->Text(), QStringLiteral("Watercolor 1"));
  EXPECT_TRUE(ui.ProgressNameLabel->isVisible());

  // Hiding resets the bar at once, so that the next run grows from 0.
  window.ShowProgress(101);
  for (QQuickItem* item : std::initializer_list<QQuickItem*>{ui.PauseRect, ui.ProgressNameLabel, ui.ProgressLabel, ui.ProgressBarRect})
    EXPECT_FALSE(item->isVisible()) << item->objectName().toStdString();
  // Read without waiting, unlike the growth above: a width that shrank slowly would still be above
  // 0 here, and the next run would start from it.
  EXPECT_EQ(ui.ProgressBarRect->width(), 0);
  // A bar too short for the percentage shows no label.
  window.ShowProgress(2);
  // At 2 percent the fill is a fiftieth of its stretch, so the bar itself is visible but leaves no
  // room for the text.
  EXPECT_TRUE(ui.ProgressBarRect->isVisible());
  EXPECT_FALSE(ui.ProgressLabel->isVisible());
  EXPECT_FALSE(ui.ProgressNameLabel->isVisible());
}

TEST_F(MainWindowStateTest, ZoomGroupFollowsTheRightEdgeAndTheZoomScalesEverything) {
  MainWindow window(App::Instance()->Engine());
  const MainWindowControls& ui = window.Named();
  window.Window()->resize(1600, 1033);
  // This gives 1580, so the zoom label is expected at 1580 - 169 - 63 = 1348. Items tied to the
  // right edge move with the window's width, while SpeedButton1 stays at 275 from the left.
  const double canvas = 1600 - 10 - 10;  // the dock's and the bar's margins
  EXPECT_DOUBLE_EQ(ui.ZoomLabel->x(), canvas - 169 - 63);
  EXPECT_DOUBLE_EQ(ui.SpeedButton12->x(), canvas - 30 - 20);
  EXPECT_DOUBLE_EQ(ui.Sunsvg->x(), 1600 - 10 - 123 - 18);
  EXPECT_DOUBLE_EQ(ui.SpeedButton1->x(), 275);

  // The UI zoom: the tree is laid out at 1 / zoom and scaled up to fill.
  ui.Zoomer->setProperty("zoom", 1.25);
  // At a zoom of 1.25 the tree is laid out 1280 units wide, and scaling brings it back to 1600.
  // Without the smaller layout the scaled tree would run past the window's edge.
  EXPECT_DOUBLE_EQ(ui.Root->width(), 1600 / 1.25);
  EXPECT_DOUBLE_EQ(ui.Zoomer->scale(), 1.25);
  // Mapping to the content item includes the scale, so this is where the button's top right corner
  // really ends up. It must touch the window's edge, which leaves no dead strip beside the close
  // button.
  const QPointF corner = ui.CloseSpeedButton->mapToItem(window.Window()->contentItem(),
                                                         QPointF(ui.CloseSpeedButton->width(), 0));
  EXPECT_NEAR(corner.x(), 1600, 1e-9);
}

TEST_F(MainWindowStateTest, MissingElementIsNamed) {
  // Zoomer is present and Root is not, so the message proves that the search got past the first
  // element and names the one it could not find.
  auto object = testing::MakeQml("import QtQuick\nItem { Item { objectName: \"Zoomer\" } }");
  MainWindowControls controls;
  try {
    controls.Find(*object);
    // FAIL returns from the test at once; it is reached only if Find did not throw.
    FAIL() << "a missing element went unnoticed";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "The main window has no element Root.");
  }
}

// The layout tables' names, read as data: each element is in the window, and
// where a row gives a place and size, the element has them at UI zoom 1.
TEST_F(MainWindowStateTest, NamedElementsOfTheLayoutTables) {
  MainWindow window(App::Instance()->Engine());
  window.Window()->show();
  // Positions are read only after the window is exposed, so that the layout has settled.
  ASSERT_TRUE(testing::WaitFor([&] { return window.Window()->isExposed(); }));
  QFile file(QStringLiteral(GR_LAYOUT_TABLE));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
  QTextStream in(&file);
  std::vector<std::string> names;
  int measured = 0;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    // A row is either a name alone or a name with x, y, width and height. The split drops empty
    // parts, so columns may be padded with several spaces.
    const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
    const std::string name = fields[0].toStdString();
    names.push_back(name);
    auto* item = window.Window()->findChild<QQuickItem*>(fields[0]);
    // Recorded as a failure without stopping, so that one run reports each missing element. The
    // name is already in the list by then, which keeps the comparison at the end meaningful.
    if (item == nullptr) {
      ADD_FAILURE() << "no element " << name;
      continue;
    }
    if (fields.size() == 1) continue;
    // Must stop the test when it fails, because the loop below reads fields 1 to 4 by index.
    ASSERT_EQ(fields.size(), 5) << line.toStdString();
    const double parentWidth = item->parentItem() ? item->parentItem()->width() : 0;
    const double values[4] = {item->x(), item->y(), item->width(), item->height()};
    for (int i = 0; i < 4; ++i) {
      QString field = fields[i + 1];
      // A dash leaves this value unchecked while the others in the row still count.
      if (field == "-") continue;
      double expected;
      if (field.startsWith("right:")) {
        // The number after "right:" is the distance from the parent's right edge to the item's. In
        // a parent 1590 wide, "right:123" for an item 18 wide means x = 1590 - 123 - 18 = 1449.
        expected = parentWidth - field.mid(6).toDouble() - item->width();
      } else {
        expected = field.toDouble();
      }
      EXPECT_NEAR(values[i], expected, 1e-6) << name << " value " << i;
    }
    ++measured;
  }
  // Guards against a table that has lost its measurements, with which the loop would pass without
  // comparing anything.
  EXPECT_GE(measured, 20);
  // The table and the window code name the same elements.
  std::vector<std::string> known(MainWindowControls::Names().begin(), MainWindowControls::Names().end());
  // Compares the order as well as the names, so a new element has to go to the same place in the
  // table and in the code.
  EXPECT_EQ(names, known);
}

}  // namespace
}  // namespace gr
