// The looks that the main window's elements take from their style classes.
#include <gtest/gtest.h>

#include <QColor>
#include <QQuickItem>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Palette.h"
#include "app/ThemeResources.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

// The imports are put in front so that a body holds only the element. The caller owns the object
// and has to keep it while using pointers cast from it.
std::unique_ptr<QObject> Make(const std::string& body) {
  return testing::MakeQml("import QtQuick\nimport Grisaillerie\n" + body);
}

// Expected colours are read from the current theme, so the tests check which key an element uses
// and not the colour behind it.
QColor ThemeColour(const char* key) { return ThemeResources::Current()->value(key).value<QColor>(); }

TEST(ClassStylesTest, MainBarButtons) {
  auto plain = Make("TbButton { iconName: \"SkSvg1\" }");
  auto* button = qobject_cast<QQuickItem*>(plain.get());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->size(), QSizeF(40, 40));
  EXPECT_EQ(button->y(), 7);
  EXPECT_EQ(button->property("foreground").value<QColor>(), ThemeColour("GrText"));
  // The property is set directly, so no pointer has to be moved over the button.
  button->setProperty("hot", true);
  EXPECT_EQ(button->property("foreground").value<QColor>(), ThemeColour("GrHover"));
  button->setEnabled(false);
  EXPECT_DOUBLE_EQ(button->opacity(), 0.6);

  auto quit = Make("TbButton { quit: true; hot: true }");
  EXPECT_EQ(quit->property("foreground").value<QColor>(), QColor::fromRgba(0xFFFF0000));
  // Hot as well, yet it keeps the normal text colour.
  auto cup = Make("TbButton { keepsColour: true; hot: true }");
  EXPECT_EQ(cup->property("foreground").value<QColor>(), ThemeColour("GrText"));
  // A size of its own wins over the class size.
  auto zoom = Make("TbButton { width: 20; height: 20; y: 17 }");
  EXPECT_EQ(qobject_cast<QQuickItem*>(zoom.get())->size(), QSizeF(20, 20));
}

TEST(ClassStylesTest, SeparatorCrossAndSwitches) {
  auto separator = Make("BarSeparator {}");
  auto* line = qobject_cast<QQuickItem*>(separator.get());
  EXPECT_EQ(line->size(), QSizeF(1, 29));
  // Half the height added to this offset gives the middle line: 12.5 + 14.5 = 27, the same as 7 +
  // 20 for a button and 17 + 10 for the small one with its own size.
  EXPECT_EQ(line->y(), 12.5);

  auto cross = Make("CloseCross {}");
  EXPECT_EQ(qobject_cast<QQuickItem*>(cross.get())->size(), QSizeF(26, 26));
  EXPECT_EQ(cross->property("radius").toDouble(), 6);
  // Alpha is 0, so the cross has no visible background while it is not hot.
  EXPECT_EQ(cross->property("color").value<QColor>(), QColor::fromRgba(0x00FFFFFF));

  struct Switch {
    const char* qml;
    QSizeF size;
    double radius, knob;
  };
  // The knob is 2 smaller than the track is high, 16 in 18 and 18 in 20. With its offset of 1 this
  // leaves an equal gap above and below.
  for (const Switch& s : {Switch{"OnOffSwitch {}", {38, 18}, 8, 16}, Switch{"OnOffSwitch { big: true }", {40, 20}, 9, 18}}) {
    auto made = Make(s.qml);
    auto* track = qobject_cast<QQuickItem*>(made.get());
    EXPECT_EQ(track->size(), s.size) << s.qml;
    EXPECT_EQ(track->property("radius").toDouble(), s.radius) << s.qml;
    // The knob is reached through a property of the track, not by searching its children.
    auto* knob = track->property("knob").value<QQuickItem*>();
    EXPECT_EQ(knob->size(), QSizeF(s.knob, s.knob)) << s.qml;
    EXPECT_EQ(knob->y(), 1) << s.qml;
  }
}

TEST(ClassStylesTest, LabelClasses) {
  // A width and height of -1 mean that the class sets no size to check, as for h16.
  struct Case {
    const char* styleClass;
    double fontSize;
    int weight;
    double width, height;
    FmxText::Alignment alignment;
  };
  for (const Case& c : {Case{"h16", 16, 700, -1, -1, FmxText::AlignLeft}, Case{"p14", 14, 400, 156, 17, FmxText::AlignLeft},
                        Case{"v14", 14, 400, 45, 17, FmxText::AlignRight}, Case{"s13", 13, 400, 135, 17, FmxText::AlignLeft}}) {
    auto made = Make(std::string("ClassLabel { text: \"Detail\"; styleClass: \"") + c.styleClass + "\" }");
    auto* label = qobject_cast<FmxLabel*>(made.get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->FontSize(), c.fontSize) << c.styleClass;
    EXPECT_EQ(label->FontWeight(), c.weight) << c.styleClass;
    EXPECT_EQ(label->HorizontalAlignment(), c.alignment) << c.styleClass;
    if (c.width > 0) {
      EXPECT_EQ(label->size(), QSizeF(c.width, c.height)) << c.styleClass;
    }
  }
  auto dim = Make("ClassLabel { styleClass: \"dim\" }");
  EXPECT_EQ(qobject_cast<FmxLabel*>(dim.get())->Color(), ThemeColour("GrRowDim"));
  // The row's hot state lifts a dim label to the normal text colour.
  dim->setProperty("rowHot", true);
  EXPECT_EQ(qobject_cast<FmxLabel*>(dim.get())->Color(), ThemeColour("GrText"));
  // A value on the label itself wins over its class.
  auto own = Make("ClassLabel { styleClass: \"h16\"; fontSize: 20 }");
  EXPECT_EQ(qobject_cast<FmxLabel*>(own.get())->FontSize(), 20);
}

TEST(ClassStylesTest, StarsAndPulse) {
  auto star = Make("StarBorder {}");
  auto* item = qobject_cast<QQuickItem*>(star.get());
  // Hidden until its row is hot or it is pinned.
  EXPECT_FALSE(item->isVisible());
  star->setProperty("rowHot", true);
  EXPECT_TRUE(item->isVisible());
  // Taken back so that pinned alone has to keep the star visible.
  star->setProperty("rowHot", false);
  star->setProperty("pinned", true);
  EXPECT_TRUE(item->isVisible());

  // The border takes its size from the parent through the anchors, so the parent needs one of its
  // own. It also owns the border found below.
  auto pulse = Make("Item { width: 50; height: 50; PulseBorder { objectName: \"p\"; anchors.fill: parent } }");
  auto* border = pulse->findChild<QQuickItem*>(QStringLiteral("p"));
  ASSERT_NE(border, nullptr);
  // The opacity rises from 0 towards 1 over 2.5 s.
  EXPECT_TRUE(testing::WaitFor([&] { return border->opacity() > 0.05 && border->opacity() < 0.5; }, 2000));
  // Stopping must set full opacity at once and not leave the border at the faint value where the
  // animation happened to be.
  border->setProperty("pulse", false);
  EXPECT_DOUBLE_EQ(border->opacity(), 1);
}

}  // namespace
}  // namespace gr
