/*
 * Checks that translating a tree of QML controls swaps their English texts for the loaded language
 * and back again. Each test loads a language, runs the tree pass and reads the properties back by
 * object name. Loading alone is not expected to change the controls, so a tree pass follows each
 * later load before anything is read. The loaded language is shared between tests, so the fixture
 * sets it to English on both sides.
 */
#include "app/LangControls.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

#include "app/Lang.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

const QString Undo = QStringLiteral("Undo");
const QString UndoDe = QString::fromUtf8("R\u00fcckg\u00e4ngig");
const QString RedoDe = QStringLiteral("Wiederholen");

class LangControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Lang::Load("en");
    tree_ = testing::MakeQml(R"(
        import QtQuick
        import QtQuick.Controls
        Item {
            property string text: "Undo"
            Button { objectName: "button"; text: "Undo"; property string toolTip: "Redo" }
            TextField { objectName: "field"; text: "Undo"; placeholderText: "Open image" }
            Text { objectName: "label"; text: "Undo" }
            Item {
                CheckBox { objectName: "nested"; text: "Split view on" }
            }
        })");
    // A fatal failure here skips the test body, which uses the tree without checking it.
    ASSERT_TRUE(tree_);
  }
  void TearDown() override { Lang::Load("en"); }

  // An unknown object name gives "<missing>", so it fails a comparison instead of crashing; an
  // unknown property gives an empty string.
  QString Text(const char* name, const char* property = "text") {
    QObject* object = tree_->findChild<QObject*>(QString::fromLatin1(name));
    return object ? object->property(property).toString() : QStringLiteral("<missing>");
  }
  // Gives null for an unknown name, and the tests use the result unchecked.
  QObject* Find(const char* name) { return tree_->findChild<QObject*>(QString::fromLatin1(name)); }

  std::unique_ptr<QObject> tree_;
};

TEST_F(LangControlsTest, TreeTranslatesControlsAndBack) {
  Lang::Load("de");
  Lang::TranslateTree(tree_.get());
  EXPECT_EQ(Text("button"), UndoDe);
  EXPECT_EQ(Text("button", "toolTip"), RedoDe);
  EXPECT_EQ(Text("field", "placeholderText"), QString::fromUtf8("Bild \u00f6ffnen"));
  EXPECT_EQ(Text("field"), Undo);  // what the user typed stays
  EXPECT_EQ(Text("label"), Undo);  // plain text items translate themselves
  EXPECT_EQ(Text("nested"), QStringLiteral("Geteilte Ansicht ein"));
  EXPECT_EQ(tree_->property("text").toString(), Undo);  // the root is not translated

  // The properties hold German by now, so the pass has to recover the English source behind them.
  Lang::Load("en");
  Lang::TranslateTree(tree_.get());
  EXPECT_EQ(Text("button"), Undo);
  EXPECT_EQ(Text("button", "toolTip"), QStringLiteral("Redo"));
  EXPECT_EQ(Text("nested"), QStringLiteral("Split view on"));
}

TEST_F(LangControlsTest, TextSetByCodeIsANewSource) {
  Lang::Load("de");
  Lang::TranslateTree(tree_.get());
  // Replaces the German for "Undo"; the next pass must translate "Redo" to "Wiederholen", not
  // bring the old source back.
  Find("button")->setProperty("text", QStringLiteral("Redo"));
  Lang::TranslateTree(tree_.get());
  EXPECT_EQ(Text("button"), RedoDe);
  Lang::Load("en");
  Lang::TranslateTree(tree_.get());
  EXPECT_EQ(Text("button"), QStringLiteral("Redo"));
}

TEST_F(LangControlsTest, CodeMaySetATextThatLangShowsElsewhere) {
  Lang::TranslateTree(tree_.get());  // English: the tooltip shows "Redo", put there by Lang
  // The same word as the tooltip's, but on another property: it must still count as a new source.
  Find("button")->setProperty("text", QStringLiteral("Redo"));
  Lang::Load("de");
  Lang::TranslateTree(tree_.get());
  EXPECT_EQ(Text("button"), RedoDe);
}

TEST_F(LangControlsTest, TooltipSetInOneLanguageFollowsTheNext) {
  Lang::Load("de");
  // The tip appears in German at once, without a tree pass.
  Lang::SetTip(Find("button"), "Undo");
  EXPECT_EQ(Text("button", "toolTip"), UndoDe);
  Lang::Load("en");
  Lang::TranslateTree(tree_.get());
  EXPECT_EQ(Text("button", "toolTip"), Undo);
  Lang::Load("de");
  Lang::TranslateTree(tree_.get());
  EXPECT_EQ(Text("button", "toolTip"), UndoDe);
  // No tip clears the property to an empty string.
  Lang::SetTip(Find("button"), std::nullopt);
  EXPECT_EQ(Text("button", "toolTip"), QString());
}

}  // namespace
}  // namespace gr
