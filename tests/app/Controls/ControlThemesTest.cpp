/*
 * Checks that the style dictionary creates a component for each key on demand, and that the
 * resulting controls have the expected colours, sizes and opacity. Two tests drive VelmoraStyles
 * directly with the application's QML engine. The others build QML text in a testing::QmlWindow,
 * find items by objectName, and read what the control's background and contentItem show after a
 * property, mouse or key change. Changes that may need the event loop to run are polled with
 * WaitFor; the rest are read at once. The palette and theme variant belong to the whole process,
 * so the test that switches them also switches them back.
 */
#include "app/Styles/Velmora/VelmoraStyles.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QQmlComponent>
#include <QTest>

#include "Controls/ControlsTestSupport.h"
#include "app/Palette.h"

namespace gr {
namespace {

// A null item gives an invalid QColor, whose rgba() reads 0xFF000000, so a missing item fails the
// colour comparison instead of crashing the test.
QColor ColourOf(QQuickItem* item, const char* property = "color") {
  return item ? item->property(property).value<QColor>() : QColor();
}

// The control itself must not be null; the result is null when the property holds no QQuickItem.
QQuickItem* Background(QQuickItem* control) { return control->property("background").value<QQuickItem*>(); }
QQuickItem* Content(QQuickItem* control) { return control->property("contentItem").value<QQuickItem*>(); }

TEST(ControlThemes, TheDictionaryBuildsEachThemeOnItsFirstLookUp) {
  VelmoraStyles styles;
  styles.Build(App::Instance()->Engine());
  EXPECT_EQ(VelmoraStyles::Entries().front().Key, "GrButton");
  EXPECT_EQ(VelmoraStyles::Entries()[9].Key, "GrTrackBar");
  // This has to be checked before the first Find of the key, because that Find is what builds the
  // component.
  EXPECT_FALSE(styles.IsBuilt("GrPrimaryButton"));
  QQmlComponent* primary = styles.Find("GrPrimaryButton");
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(styles.IsBuilt("GrPrimaryButton"));
  // The same pointer must come back: a second look-up reuses the stored component.
  EXPECT_EQ(styles.Find("GrPrimaryButton"), primary);
  EXPECT_EQ(styles.Find("NoSuchTheme"), nullptr);
  // create() hands the new object to the caller, so the unique_ptr frees it; on failure it is null
  // and the component's errorString says why.
  std::unique_ptr<QObject> button(primary->create());
  ASSERT_TRUE(button) << primary->errorString().toStdString();
  // The check goes by class name, which needs no private Qt Quick Controls header.
  EXPECT_TRUE(button->inherits("QQuickButton"));
  EXPECT_TRUE(button->property("font").value<QFont>().bold());
}

TEST(ControlThemes, EveryEntryOfTheDictionaryBuildsItsControl) {
  VelmoraStyles styles;
  styles.Build(App::Instance()->Engine());
  // The count is fixed here, so adding or removing a dictionary entry means changing this number
  // too.
  ASSERT_EQ(VelmoraStyles::Entries().size(), 29u);
  for (const VelmoraStyles::Entry& entry : VelmoraStyles::Entries()) {
    QQmlComponent* theme = styles.Find(entry.Key);
    ASSERT_NE(theme, nullptr) << entry.Key;
    std::unique_ptr<QObject> control(theme->create());
    // A failed control does not end the loop, so one run reports every entry that fails to create;
    // a null theme does end it, since it is dereferenced next.
    EXPECT_TRUE(control) << entry.Key << ": " << theme->errorString().toStdString();
  }
}

TEST(ControlThemes, ButtonsFollowThePointerAndTheTheme) {
  testing::QmlWindow window(R"(
      Column {
          GrButton { objectName: "plain"; width: 120; height: 30; text: "OK" }
          GrPrimaryButton { objectName: "primary"; width: 120; height: 30; text: "OK"; enabled: false }
          GrGhostButton { objectName: "ghost"; width: 120; height: 30; text: "OK" }
      })");
  auto* plain = window.Find("plain");
  auto* primary = window.Find("primary");
  auto* ghost = window.Find("ghost");
  ASSERT_TRUE(plain && primary && ghost);
  EXPECT_EQ(ColourOf(Background(plain)).rgba(), 0xFF314158u);
  EXPECT_EQ(ColourOf(Content(plain)).rgba(), 0xFFD5D5D5u);
  EXPECT_EQ(Background(plain)->property("radius").toDouble(), 15);
  // A disabled primary button keeps its accent face at 0.6.
  EXPECT_EQ(primary->opacity(), 0.6);
  // Opacity is a property of the item and does not enter its colour, so the alpha here is still
  // FF.
  EXPECT_EQ(ColourOf(Background(primary)).rgba(), 0xFF61B9D2u);
  EXPECT_EQ(Content(primary)->property("fontWeight").toInt(), 700);
  // The border is a grouped property, an object of its own, so its width is read in a second step.
  EXPECT_EQ(Background(ghost)->property("border").value<QObject*>()->property("width").toDouble(), 1.5);

  plain->setProperty("hot", true);
  EXPECT_TRUE(testing::WaitFor([&] { return ColourOf(Background(plain)).rgba() == 0xFF415168u; }));
  EXPECT_EQ(ColourOf(Content(plain)).rgba(), 0xFFFFFFFFu);
  // Hot is cleared before down is set, so the white text checked next comes from down alone.
  plain->setProperty("hot", false);
  plain->setProperty("down", true);
  EXPECT_EQ(ColourOf(Content(plain)).rgba(), 0xFFFFFFFFu);
  plain->setProperty("down", false);

  // The light theme without rebuilding the button.
  Palette::Light = true;
  App::Instance()->SetRequestedThemeVariant(true);
  EXPECT_TRUE(testing::WaitFor([&] { return ColourOf(Background(plain)).rgba() == 0xFFB9C1CCu; }));
  EXPECT_EQ(ColourOf(Content(plain)).rgba(), 0xFF2A3744u);
  // Both settings outlive this window, so they are put back for the tests that follow; the last
  // wait also shows that the same button finds its way back to the dark colour.
  Palette::Light = false;
  App::Instance()->SetRequestedThemeVariant(false);
  EXPECT_TRUE(testing::WaitFor([&] { return ColourOf(Background(plain)).rgba() == 0xFF314158u; }));
}

TEST(ControlThemes, APressedSpeedButtonShowsOnlyDown) {
  testing::QmlWindow window("GrSpeedButton { objectName: \"speed\"; width: 30; height: 31; text: \"A\" }");
  auto* speed = window.Find("speed");
  ASSERT_TRUE(speed);
  auto* hot = window.Find("hot");
  auto* down = window.Find("down");
  ASSERT_TRUE(hot && down);
  EXPECT_FALSE(hot->isVisible());
  EXPECT_FALSE(down->isVisible());
  // QmlWindow parks the pointer in the far corner, which is why both layers start hidden; this
  // point lies inside the 30 by 31 button.
  QTest::mouseMove(window.Window(), QPoint(15, 15));
  EXPECT_TRUE(testing::WaitFor([&] { return hot->isVisible(); }));
  QTest::mousePress(window.Window(), Qt::LeftButton, Qt::NoModifier, QPoint(15, 15));
  EXPECT_TRUE(down->isVisible());
  EXPECT_FALSE(hot->isVisible());
  // The pointer is still over the button on release, so the hot layer returns.
  QTest::mouseRelease(window.Window(), Qt::LeftButton, Qt::NoModifier, QPoint(15, 15));
  EXPECT_FALSE(down->isVisible());
  EXPECT_TRUE(hot->isVisible());
}

TEST(ControlThemes, WindowButtonsTurnGreyOrRedUnderThePointer) {
  testing::QmlWindow window(R"(
      Row {
          GrWindowButton { objectName: "minimise"; text: "_" }
          GrWindowButton { objectName: "close"; text: "x"; styleClass: "close" }
      })");
  auto* minimise = window.Find("minimise");
  auto* close = window.Find("close");
  ASSERT_TRUE(minimise && close);
  EXPECT_EQ(minimise->width(), 39);
  // At rest the close button already has its red, with an alpha of 1 out of 255; hot raises only
  // the alpha, from 0x01 to 0xFF.
  EXPECT_EQ(ColourOf(Background(close)).rgba(), 0x01FF0303u);
  minimise->setProperty("hot", true);
  close->setProperty("hot", true);
  EXPECT_EQ(ColourOf(Background(minimise)).rgba(), 0xFF7E7D83u);
  EXPECT_EQ(ColourOf(Background(close)).rgba(), 0xFFFF0303u);
  EXPECT_EQ(ColourOf(Content(minimise)).rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(ColourOf(Content(close)).rgba(), 0xFFFFFFFFu);
}

TEST(ControlThemes, ABareButtonIsAsLargeAsItsContent) {
  testing::QmlWindow window("GrBare { objectName: \"bare\"; text: \"Show all\" }");
  auto* bare = window.Find("bare");
  ASSERT_TRUE(bare);
  // These lower bounds keep the equality below from passing on an empty button, where both widths
  // would be 0.
  EXPECT_GT(bare->width(), 40);
  EXPECT_GT(bare->height(), 15);
  EXPECT_EQ(bare->width(), Content(bare)->implicitWidth());
}

TEST(ControlThemes, TheTrackThumbLightensUnderThePointer) {
  testing::QmlWindow window("GrTrackBar { objectName: \"bar\"; width: 221; value: 0; enabled: true }");
  auto* dot = window.Find("dot");
  ASSERT_TRUE(dot);
  EXPECT_EQ(ColourOf(dot).rgba(), 0xFF61B9D2u);
  // At value 0 the middle of the thumb is 10.5 from the left, so this point is over it.
  QTest::mouseMove(window.Window(), QPoint(10, 10));
  EXPECT_TRUE(testing::WaitFor([&] { return ColourOf(dot).rgba() == 0xFF85CEE0u; }));
  window.Find("bar")->setEnabled(false);
  EXPECT_EQ(window.Find("bar")->opacity(), 0.6);
}

TEST(ControlThemes, ATextBoxShowsItsFocusFrameAndPlaceholder) {
  testing::QmlWindow window(R"(
      Column {
          TextField { objectName: "box"; width: 120; placeholderText: "Width" }
          TextField { objectName: "bare"; width: 120; styleClass: "bare" }
      })");
  auto* box = window.Find("box");
  auto* placeholder = window.Find("PART_Placeholder");
  ASSERT_TRUE(box && placeholder);
  QQuickItem* frames = Background(box);
  // Looks only among the direct children of one background, because both boxes use the names idle
  // and focus and a search of the whole window would stop at the first match.
  auto childNamed = [](QQuickItem* parent, const char* name) {
    for (QQuickItem* child : parent->childItems())
      if (child->objectName() == QLatin1String(name)) return child;
    // The cast gives both return statements the same type, which the lambda's deduced return type
    // requires.
    return static_cast<QQuickItem*>(nullptr);
  };
  EXPECT_TRUE(childNamed(frames, "idle")->isVisible());
  EXPECT_FALSE(childNamed(frames, "focus")->isVisible());
  EXPECT_TRUE(placeholder->isVisible());
  EXPECT_EQ(placeholder->opacity(), 0.5);
  box->forceActiveFocus();
  EXPECT_FALSE(childNamed(frames, "idle")->isVisible());
  EXPECT_TRUE(childNamed(frames, "focus")->isVisible());
  // The key goes to the window and from there to the item with focus, so the box must have been
  // focused first.
  QTest::keyClick(window.Window(), 'a');
  EXPECT_FALSE(placeholder->isVisible());
  QQuickItem* bareFrames = Background(window.Find("bare"));
  window.Find("bare")->forceActiveFocus();
  EXPECT_FALSE(childNamed(bareFrames, "idle")->isVisible());
  EXPECT_FALSE(childNamed(bareFrames, "focus")->isVisible());
  EXPECT_EQ(box->height(), 22);
}

}  // namespace
}  // namespace gr
