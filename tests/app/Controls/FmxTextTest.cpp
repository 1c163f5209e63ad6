/*
 * Checks how a text item translates its English source, shrinks its font when the translation is
 * too wide, and places its line. Loading a language through Lang changes items that already exist,
 * so the tests build a label, load German and read the text and font size back. The loaded
 * language is shared by the whole process, so the fixture returns to English after each test.
 */
#include "app/Controls/FmxText.h"

#include <gtest/gtest.h>

#include <QTextLayout>

#include "Controls/ControlsTestSupport.h"
#include "app/Controls/FmxLabel.h"
#include "app/Lang.h"

namespace gr {
namespace {

class FmxTextTest : public ::testing::Test {
 protected:
  // TearDown also runs when an ASSERT leaves the test early, so German cannot leak into the next
  // test.
  void TearDown() override { Lang::Load("en"); }

  // A label of the given font size in a window, narrow enough for the given
  // English text but not for its German translation.
  testing::QmlWindow MakeLabel(double fontSize, double width) {
    // QmlWindow can be neither copied nor moved, as it declares a destructor and holds
    // unique_ptrs, so it has to be returned as a temporary that is built in place.
    return testing::QmlWindow("Item { width: 300; height: 40\n FmxLabel { objectName: \"label\"; width: " +
                              std::to_string(width) + "; height: 20; fontSize: " + std::to_string(fontSize) +
                              "; text: \"Switch to light mode\" } }");
  }
};

// The width the label's text takes at a font size.
double NaturalWidth(const FmxText& text) {
  double width = 0;
  // Returns the last limit that did not fit, so the result is up to 0.25 too small: a text needing
  // 100.1 fails at 100, fits at 100.25 and gives 100. A text that fits at 1 gives 0.
  for (double limit = 1; limit < 1000 && !text.Fits(false, limit, std::nullopt); limit += 0.25) width = limit;
  return width;
}

TEST_F(FmxTextTest, ShowsTheTranslationOfItsEnglishText) {
  testing::QmlWindow window("FmxText { objectName: \"text\"; text: \"Open image\" }");
  auto* text = window.Find<FmxText>("text");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->Text(), QStringLiteral("Open image"));
  Lang::Load("de");
  EXPECT_EQ(text->Text(), QStringLiteral("Bild öffnen"));
  EXPECT_EQ(*text->SourceText(), QStringLiteral("Open image"));
  // The new source is English even while German is loaded, and it is translated at once.
  text->SetText(QStringLiteral("Undo"));
  EXPECT_EQ(text->Text(), QStringLiteral("Rückgängig"));
  Lang::Load("en");
  EXPECT_EQ(text->Text(), QStringLiteral("Undo"));
}

TEST_F(FmxTextTest, ATooLongTranslationShrinksByAtMostTwo) {
  // Wide enough for the English text only: German shrinks a little.
  testing::QmlWindow probe = MakeLabel(12, 300);
  auto* measured = probe.Find<FmxLabel>("label");
  ASSERT_TRUE(measured);
  const double english = NaturalWidth(*measured);
  Lang::Load("de");
  const double german = NaturalWidth(*measured);
  Lang::Load("en");
  // With this margin, 0.93 of the German width is still over 1.023 times the English width (0.93 ×
  // 1.1), so the next label holds the English text unshrunk.
  ASSERT_GT(german, english * 1.1);

  // 0.93 of the German width: one or two half steps are enough.
  testing::QmlWindow some = MakeLabel(12, german * 0.93 + 2);
  auto* label = some.Find<FmxLabel>("label");
  EXPECT_EQ(label->FontSize(), 12);
  Lang::Load("de");
  EXPECT_EQ(label->BaseFontSize(), 12);
  EXPECT_LT(label->FontSize(), 12);
  EXPECT_GT(label->FontSize(), 10);
  // Sizes move in half units, so only 10.5, 11 and 11.5 pass all three checks.
  EXPECT_EQ(std::fmod(label->FontSize() * 2, 1.0), 0);
  EXPECT_TRUE(label->Fits(false, german * 0.93, std::nullopt));
  // Back in English the base size comes back.
  Lang::Load("en");
  EXPECT_EQ(label->FontSize(), 12);
}

TEST_F(FmxTextTest, TheFloorIsTwoBelowTheBaseAndNeverUnderNine) {
  struct Case {
    double Base, Floor;
  };
  // 12 may drop by the full two; 10 would reach 8 and is held at 9; 9 and 8 are already at or
  // under nine and do not shrink.
  for (const Case& c : {Case{12, 10}, Case{10, 9}, Case{9, 9}, Case{8, 8}}) {
    testing::QmlWindow window = MakeLabel(c.Base, 20);  // far too narrow
    auto* label = window.Find<FmxLabel>("label");
    ASSERT_TRUE(label);
    Lang::Load("de");
    EXPECT_EQ(label->FontSize(), c.Floor) << c.Base;
  }
}

TEST_F(FmxTextTest, InEnglishNothingShrinks) {
  testing::QmlWindow window = MakeLabel(12, 20);
  auto* label = window.Find<FmxLabel>("label");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->FontSize(), 12);
  // A label that has only been shown in English reports 0 here, not its font size; the shrinking
  // test reads 12 once German is loaded.
  EXPECT_EQ(label->BaseFontSize(), 0);
}

TEST_F(FmxTextTest, AButtonLabelMayWrapOntoASecondLine) {
  testing::QmlWindow window(R"(
      GrButton { objectName: "button"; width: 90; height: 44; text: "Switch to light mode" })");
  auto* button = window.Find("button");
  ASSERT_TRUE(button);
  auto* label = qobject_cast<FmxText*>(button->property("contentItem").value<QQuickItem*>());
  ASSERT_TRUE(label);
  Lang::Load("de");
  EXPECT_EQ(label->Text(), QStringLiteral("Zum hellen Modus wechseln"));
  EXPECT_EQ(label->Wrap(), FmxText::WordWrap);
  EXPECT_LE(label->FontSize(), 16);
  EXPECT_GE(label->FontSize(), 14);
}

TEST_F(FmxTextTest, ALabelSitsOnAWholeUnitBaselineInTheMiddle) {
  testing::QmlWindow window(R"(
      Item {
          width: 200; height: 100
          FmxLabel { objectName: "left"; width: 120; height: 23; fontSize: 12.5; text: "Redo" }
          FmxLabel { objectName: "right"; y: 30; width: 120; height: 23; fontSize: 12.5; text: "Redo"
                     horizontalAlignment: FmxText.AlignRight }
          FmxLabel { objectName: "bold"; y: 60; width: 120; height: 23; fontSize: 12.5; text: "Redo"
                     horizontalAlignment: FmxText.AlignHCenter; fontWeight: 700 }
      })");
  for (const char* name : {"left", "right", "bold"}) {
    auto* label = window.Find<FmxLabel>(name);
    ASSERT_TRUE(label);
    QTextLayout layout(label->Text(), label->LayoutFont(label->FontWeight()));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLeadingIncluded(true);
    layout.endLayout();
    const QPointF origin = label->TextOrigin(layout, QPointF(0, 0));
    const double baseline = line.ascent(), height = line.height();
    // The first term moves the baseline to a whole unit, the second centres the rounded line
    // height in the label's 23. An ascent of 11.6 and a height of 14.5 give 0.4 + (23 − 15) / 2 =
    // 4.4, a baseline at 16. A rounded height of 14 adds 4.5 instead, which is why the next check
    // allows half units.
    const double expected = (std::floor(baseline + 0.5) - baseline) + (23 - std::floor(height + 0.5)) / 2;
    EXPECT_DOUBLE_EQ(origin.y(), expected) << name;
    EXPECT_EQ(std::fmod(origin.y() + baseline, 0.5), 0) << name;
    if (std::string(name) == "left") {
      EXPECT_EQ(origin.x(), 0);
    }
    if (std::string(name) == "right") {
      EXPECT_EQ(origin.x(), 1);
    }
    if (std::string(name) == "bold") {
      // The bold text is expected to start half of its extra width to the right: advances of 30
      // bold and 28 regular would give 1.
      QTextLayout regular(label->Text(), label->LayoutFont(400));
      regular.beginLayout();
      QTextLine regularLine = regular.createLine();
      regular.endLayout();
      EXPECT_NEAR(origin.x(), (line.horizontalAdvance() - regularLine.horizontalAdvance()) / 2, 1e-9);
    }
  }
}

}  // namespace
}  // namespace gr
