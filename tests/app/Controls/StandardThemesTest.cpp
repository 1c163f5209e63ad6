// The themes of scrolling, lists, expanders and the standard controls.
#include <gtest/gtest.h>

#include <QColor>
#include <QTest>

#include "Controls/ControlsTestSupport.h"
#include "app/Palette.h"

namespace gr {
namespace {

// A missing item gives an invalid colour, so the comparison fails instead of the test crashing.
QColor ColourOf(QQuickItem* item) { return item ? item->property("color").value<QColor>() : QColor(); }
QQuickItem* Content(QQuickItem* control) { return control->property("contentItem").value<QQuickItem*>(); }

// Searches below one control, which matters where two controls in a window have parts of the same
// name. A null root gives null, so a missing control shows up in the caller's assertion on the
// part.
QQuickItem* Named(QQuickItem* root, const char* name) {
  return root ? root->findChild<QQuickItem*>(QLatin1String(name)) : nullptr;
}

TEST(StandardThemes, AVerticalScrollBarIsSlimWithArrowsAtBothEnds) {
  testing::QmlWindow window(R"(
      ScrollBar { objectName: "bar"; height: 120; orientation: Qt.Vertical; size: 0.05; position: 0.5
                  policy: ScrollBar.AlwaysOn })");
  auto* bar = window.Find("bar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->width(), 8);
  QQuickItem* up = Named(bar, "PART_LineUpButton");
  QQuickItem* down = Named(bar, "PART_LineDownButton");
  ASSERT_TRUE(up && down);
  EXPECT_EQ(up->height(), 16);
  // The lower arrow ends flush with the bar's height of 120.
  EXPECT_EQ(down->y() + down->height(), 120);
  // The thumb is never shorter than 16 units.
  EXPECT_GE(Content(bar)->height(), 16);
  // A click on the track above the thumb pages up.
  const double before = bar->property("position").toDouble();
  // y 24 is below the upper arrow, which ends at 16, and above the thumb of a bar that stands at
  // 0.5, so the click lands on the bare track.
  QTest::mouseClick(window.Window(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 24));
  EXPECT_LT(bar->property("position").toDouble(), before);
}

TEST(StandardThemes, AScrollBoxShowsItsBarOnlyWhenTheContentIsTaller) {
  testing::QmlWindow window(R"(
      Row {
          GrScrollBox { objectName: "fits"; width: 100; height: 80; Rectangle { implicitWidth: 90; implicitHeight: 40 } }
          GrScrollBox { objectName: "tall"; width: 100; height: 80; Rectangle { implicitWidth: 90; implicitHeight: 400 } }
      })");
  // The two boxes contain a bar of the same name, so each is looked up within its own box.
  QQuickItem* fitsBar = Named(window.Find("fits"), "PART_VerticalScrollBar");
  QQuickItem* tallBar = Named(window.Find("tall"), "PART_VerticalScrollBar");
  ASSERT_TRUE(fitsBar && tallBar);
  EXPECT_FALSE(fitsBar->isVisible());
  EXPECT_TRUE(tallBar->isVisible());
}

TEST(StandardThemes, ASelectedEffectRowUnderThePointerKeepsTheSelectionColour) {
  testing::QmlWindow window("GrEffectItem { objectName: \"row\"; width: 200; text: \"Pencil\" }");
  auto* row = window.Find("row");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->height(), 25);
  // Setting the property stands in for a real pointer, which keeps the test independent of where
  // the mouse is.
  row->setProperty("hot", true);
  EXPECT_EQ(ColourOf(Content(row)).rgba(), 0xFFFFFFFFu);  // GrHover
  // The row is still hot at this point, so both states hold at once and the selection colour has
  // to win over the hover colour.
  row->setProperty("selected", true);
  EXPECT_EQ(ColourOf(Content(row)).rgba(), 0xFF9FD7E6u);  // GrRowSelected
  EXPECT_TRUE(window.Find("sel")->isVisible());
  EXPECT_TRUE(window.Find("accent")->isVisible());
}

TEST(StandardThemes, TheExpanderAndItsHeaderFollowEachOther) {
  testing::QmlWindow window(R"(
      GrExpander { objectName: "expander"; width: 200; header: "Sketch"
                   Rectangle { width: 200; height: 60 } })");
  auto* expander = window.Find("expander");
  QQuickItem* toggle = Named(expander, "PART_toggle");
  ASSERT_TRUE(expander && toggle);
  EXPECT_EQ(expander->height(), 25);
  // From here the state travels in both directions: setting the expander must check the toggle,
  // and clicking the toggle must change the expander. Open, the height is the header's 25 plus the
  // content's 60, which makes 85.
  expander->setProperty("expanded", true);
  EXPECT_TRUE(toggle->property("checked").toBool());
  EXPECT_EQ(expander->height(), 85);
  EXPECT_TRUE(Named(toggle, "expanded")->isVisible());
  QTest::mouseClick(window.Window(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 12));
  EXPECT_FALSE(expander->property("expanded").toBool());
  EXPECT_EQ(expander->height(), 25);
  // The second click checks that the two are still linked after each side has been changed once; a
  // QML binding that an assignment had replaced would fail here.
  QTest::mouseClick(window.Window(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 12));
  EXPECT_TRUE(expander->property("expanded").toBool());
}

TEST(StandardThemes, ACheckedCheckBoxShowsTheGlyphOfItsTheme) {
  testing::QmlWindow window("CheckBox { objectName: \"box\"; text: \"Keep\"; checked: true }");
  auto* box = window.Find("box");
  ASSERT_TRUE(box);
  QQuickItem* on = Named(box, "on");
  QQuickItem* tick = Named(box, "tick");
  ASSERT_TRUE(on && tick);
  // The two themes use separate glyph items, and exactly one of the pair is visible in each theme.
  EXPECT_TRUE(on->isVisible());
  EXPECT_FALSE(tick->isVisible());
  Palette::Light = true;
  App::Instance()->SetRequestedThemeVariant(true);
  EXPECT_FALSE(on->isVisible());
  EXPECT_TRUE(tick->isVisible());
  EXPECT_EQ(tick->parentItem()->property("color").value<QColor>().rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(tick->parentItem()->width(), 16);
  // The palette flag and the theme variant are shared by the whole process, so both go back to
  // dark for the tests that follow.
  Palette::Light = false;
  App::Instance()->SetRequestedThemeVariant(false);
}

TEST(StandardThemes, AComboBoxItemUnderThePointerLooksSelected) {
  testing::QmlWindow window("ComboBoxItem { objectName: \"item\"; width: 120; text: \"Bicubic\" }");
  auto* item = window.Find("item");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->height(), 24);
  EXPECT_FALSE(window.Find("sel")->isVisible());
  item->setProperty("hot", true);
  EXPECT_TRUE(window.Find("sel")->isVisible());
  // This is the same colour that a selected effect row has.
  EXPECT_EQ(ColourOf(Content(item)).rgba(), 0xFF9FD7E6u);
}

TEST(StandardThemes, TheDropDownIsAtLeastAsWideAsTheBoxAndAtMost244High) {
  testing::QmlWindow window(R"(
      ComboBox { objectName: "combo"; width: 150
                 model: ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n"] })",
                            QSize(400, 400));
  auto* combo = window.Find("combo");
  ASSERT_TRUE(combo);
  QObject* popup = combo->property("popup").value<QObject*>();
  ASSERT_TRUE(popup);
  QMetaObject::invokeMethod(popup, "open");
  // The popup needs the event loop to lay out its list before its size can be read.
  testing::Settle(100);
  EXPECT_TRUE(popup->property("visible").toBool());
  EXPECT_GE(popup->property("width").toDouble(), 150);
  EXPECT_LE(popup->property("height").toDouble(), 244);
  // Fourteen rows of 24 units, the height of the item tested above, would need 336, so the limit
  // of 244 takes effect. The lower bound rules out a list that has collapsed or shows just a few
  // rows.
  EXPECT_GT(popup->property("height").toDouble(), 200);
  EXPECT_TRUE(Named(combo, "arrowHot")->isVisible());
  QMetaObject::invokeMethod(popup, "close");
}

TEST(StandardThemes, ABareListBoxHasNoFrame) {
  testing::QmlWindow window(R"(
      Row {
          ListBox { objectName: "framed"; width: 100; height: 60; model: ["a"] }
          ListBox { objectName: "bare"; width: 100; height: 60; model: ["a"]; styleClass: "bare" }
      })");
  EXPECT_TRUE(Named(window.Find("framed"), "back")->isVisible());
  EXPECT_FALSE(Named(window.Find("bare"), "back")->isVisible());
  // The bare style drops the frame but keeps the scrolling part, so a long list can still be
  // scrolled.
  EXPECT_TRUE(Named(window.Find("bare"), "PART_ScrollViewer"));
}

TEST(StandardThemes, ToolTipsLookTheSameInBothThemes) {
  auto picture = [](bool light) {
    // The theme is set before the window is built, so the tooltip is created under it and not
    // switched afterwards.
    Palette::Light = light;
    App::Instance()->SetRequestedThemeVariant(light);
    testing::QmlWindow window("Item { width: 200; height: 60\n ToolTip { visible: true; x: 10; y: 10; text: \"Undo\" } }",
                              QSize(200, 60));
    QImage image = window.Grab();
    // The picture is already taken, so going back to dark cannot change it. As each call sets and
    // restores the whole state, the order in which the two calls below are evaluated does not
    // matter.
    Palette::Light = false;
    App::Instance()->SetRequestedThemeVariant(false);
    return image;
  };
  EXPECT_EQ(picture(false), picture(true));
}

}  // namespace
}  // namespace gr
