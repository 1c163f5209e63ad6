// The advanced settings dialog: what Save writes for each row, the rows it
// builds and the add-on buttons.
#include <gtest/gtest.h>

#include "Dialogs/DialogsTestSupport.h"
#include "app/Advanced.h"
#include "app/ColourText.h"
#include "app/Dialogs/AdvancedWindow.h"
#include "app/Dialogs/ColorPanel.h"
#include "app/Settings.h"

namespace gr {
namespace {

using testing::DialogHost;

// Stores settings, opens an AdvancedWindow, edits its rows by setting properties on their controls
// and compares what Save writes with what is expected. Settings outlive a single test, so the
// fixture empties the keys it lists before the dialog is built from them. Save and Close are
// separate steps: Save writes the rows and returns the seed, and Close sets the result. The add-on
// rows are driven by functions passed in through Open, so their tests need no download.
void SetText(QQuickItem* box, const char* text) { box->setProperty("text", QString::fromUtf8(text)); }

class AdvancedWindowTest : public ::testing::Test {
 protected:
  // The cases rely on an empty value acting as nothing stored, where the dialog falls back to its
  // defaults.
  void SetUp() override {
    for (const char* key : {"jpegquality", "dpi", "svgopensize", "contourcolor", "contourwidth", "suffix", "cores"})
      Settings::Set(key, "");
  }
  // Stored values have to be set before this call, since the rows take them over when the dialog
  // is built.
  AdvancedWindow* Open(std::optional<int> seed = std::nullopt, std::vector<AddonEntry> addons = {}) {
    dialog = host.Show(new AdvancedWindow(seed, std::move(addons)));
    result = dialog->Result();
    return dialog;
  }
  void TearDown() override {
    // Closes a dialog that a failed check left open; after a normal end the result is already set.
    if (result && !result->IsSet()) dialog->Close(false);
    // The key is emptied before Apply runs, so that a number of cores saved by a test is not what
    // gets applied.
    Settings::Set("cores", "");
    Advanced::Apply();
  }

  DialogHost host{QSize(900, 900)};
  AdvancedWindow* dialog = nullptr;
  std::shared_ptr<DialogResult> result;
};

TEST_F(AdvancedWindowTest, SaveClampsFallsBackAndKeepsWhatDoesNotParse) {
  // One round trip: stored goes into Settings under key, edit changes the open dialog, and saved
  // is what Settings must hold after Save.
  struct Case {
    const char* key;
    const char* stored;
    std::function<void(AdvancedWindow&)> edit;
    const char* saved;
  };
  // Two rules are mixed here. A number out of range moves to the nearest limit, as 150 becomes
  // 100. Text that is no number falls back to the stored value, or to the default if there is
  // none: "x" over 75 keeps 75, while "abc" over nothing gives 90.
  const Case cases[] = {
      {"jpegquality", "", [](AdvancedWindow& d) { SetText(d.Quality(), "150"); }, "100"},
      {"jpegquality", "", [](AdvancedWindow& d) { SetText(d.Quality(), "abc"); }, "90"},
      {"jpegquality", "75", [](AdvancedWindow& d) { SetText(d.Quality(), "x"); }, "75"},
      {"dpi", "", [](AdvancedWindow& d) { SetText(d.ResolutionBox(), "5"); }, "10"},
      {"dpi", "", [](AdvancedWindow& d) { SetText(d.ResolutionBox(), " 600 "); }, "600"},
      // "Other" with an empty box: 1024 after "Automatic" or "Original size", else the stored size.
      {"svgopensize", "auto", [](AdvancedWindow& d) { d.SvgList()->setProperty("currentIndex", 5); }, "1024"},
      {"svgopensize", "0", [](AdvancedWindow& d) { d.SvgList()->setProperty("currentIndex", 5); }, "1024"},
      {"svgopensize", "300", [](AdvancedWindow& d) { SetText(d.SvgSizeBox(), ""); }, "300"},
      {"svgopensize", "", [](AdvancedWindow& d) {
         // Index 5 is "Other", the entry that makes the size box count, so it is chosen before the
         // text is set. 20 is below the smallest size and is raised to 64.
         d.SvgList()->setProperty("currentIndex", 5);
         SetText(d.SvgSizeBox(), "20");
       }, "64"},
      {"svgopensize", "", [](AdvancedWindow& d) { d.SvgList()->setProperty("currentIndex", 0); }, "auto"},
      {"svgopensize", "", [](AdvancedWindow& d) { d.SvgList()->setProperty("currentIndex", 4); }, "0"},
      {"contourcolor", "#112233", [](AdvancedWindow& d) { SetText(d.ColourBox(), "  "); }, "shape"},
      {"contourcolor", "#112233", [](AdvancedWindow& d) { SetText(d.ColourBox(), "#12345"); }, "#112233"},
      {"contourcolor", "", [](AdvancedWindow& d) { SetText(d.ColourBox(), "#a0b0c0"); }, "#A0B0C0"},
      {"contourwidth", "", [](AdvancedWindow& d) { SetText(d.WidthBox(), "0"); }, "0.1"},
      {"contourwidth", "", [](AdvancedWindow& d) { SetText(d.WidthBox(), "2,25"); }, "2.25"},
      {"contourwidth", "3", [](AdvancedWindow& d) { SetText(d.WidthBox(), "wide"); }, "3"},
      {"batchformat", "", [](AdvancedWindow& d) { d.BatchList()->setProperty("currentIndex", 3); }, ".webp"},
      {"batchformat", ".png", [](AdvancedWindow& d) { d.BatchList()->setProperty("currentIndex", 0); }, "source"},
  };
  for (const Case& c : cases) {
    Settings::Set(c.key, c.stored);
    Open();
    c.edit(*dialog);
    dialog->Save();
    // The "?" would show up in the failure message if the key had no value at all.
    EXPECT_EQ(Settings::Get(c.key, "?"), c.saved) << c.key << " stored " << c.stored;
    // Save leaves the dialog open, so it is closed here and given a moment to go before the next
    // case opens its own.
    dialog->Close(true);
    testing::Settle(5);
    // Keeps this case's value from reaching the cases and tests that follow.
    Settings::Set(c.key, "");
  }
}

TEST_F(AdvancedWindowTest, RowsShowTheStoredValues) {
  Settings::Set("jpegquality", "300");
  Settings::Set("svgopensize", "300");
  Settings::Set("contourcolor", "#FF8800");
  Open(42);
  // The limit of 100 holds for loading as well as for saving: the stored 300 is already shown
  // clamped.
  EXPECT_EQ(dialog->Quality()->property("text").toString(), QStringLiteral("100"));
  // No dpi is stored, so this 300 is the default and has nothing to do with the two stored above.
  EXPECT_EQ(dialog->ResolutionBox()->property("text").toString(), QStringLiteral("300"));
  EXPECT_EQ(dialog->SeedBox()->property("text").toString(), QStringLiteral("42"));
  // A size outside the list selects "Other" and shows the box beside a narrower list.
  EXPECT_EQ(dialog->SvgList()->property("currentIndex").toInt(), 5);
  EXPECT_TRUE(dialog->SvgSizeBox()->isVisible());
  // The list gives up 70 of its width to the size box, and takes it back when another entry is
  // chosen.
  EXPECT_DOUBLE_EQ(dialog->SvgList()->width(), dialog->ColumnWidth() - 70);
  dialog->SvgList()->setProperty("currentIndex", 1);
  EXPECT_FALSE(dialog->SvgSizeBox()->isVisible());
  EXPECT_DOUBLE_EQ(dialog->SvgList()->width(), dialog->ColumnWidth());
  // QColor::rgba() has alpha in the top byte, so the opaque #FF8800 reads 0xFFFF8800.
  EXPECT_EQ(dialog->Swatch()->property("color").value<QColor>().rgba(), 0xFFFF8800u);
  SetText(dialog->ColourBox(), "nope");
  // Text that is no colour makes the swatch fully transparent instead of leaving the last colour
  // there.
  EXPECT_EQ(dialog->Swatch()->property("color").value<QColor>().alpha(), 0);
  // The seed comes back as the return value of Save, in text form.
  EXPECT_EQ(dialog->Save(), "42");
  // The column takes its own width and the rest of the dialog is a fixed 348 + 24 = 372.
  EXPECT_DOUBLE_EQ(dialog->DialogWidth(), dialog->ColumnWidth() + 348 + 24);
  EXPECT_GE(dialog->ColumnWidth(), 168);
}

TEST_F(AdvancedWindowTest, TheSwatchOpensThePanelAndThePanelWritesTheBox) {
  Open();
  SetText(dialog->ColourBox(), "#336699");
  dialog->ToggleColourPopup();
  EXPECT_TRUE(dialog->ColourPopup()->isVisible());
  EXPECT_EQ(dialog->ColourBox()->property("text").toString(), QStringLiteral("#336699"));  // not written back
  // A pick at the bottom of the square is black.
  ColorPanel* panel = dialog->Panel();
  // A third of the way across and 2 above the lower edge, a point that belongs to the square.
  const QPointF bottom(panel->width() / 3, panel->height() - 2);
  // PickAt works on the target set here, as a press would set it; 0 is the square and -1 ends the
  // drag.
  panel->DragTarget = panel->TargetAt(bottom);
  ASSERT_EQ(panel->DragTarget, 0);
  panel->PickAt(bottom);
  panel->DragTarget = -1;
  EXPECT_EQ(dialog->ColourBox()->property("text").toString(),
            QString::fromStdString(ColourText::ColourToHex(panel->Color())));
  // Without this the check above would also pass if the pick had changed neither the panel nor the
  // box.
  EXPECT_NE(dialog->ColourBox()->property("text").toString(), QStringLiteral("#336699"));
  dialog->ToggleColourPopup();
  EXPECT_FALSE(dialog->ColourPopup()->isVisible());
}

TEST_F(AdvancedWindowTest, AddonButtonsFollowWhereTheAddonIs) {
  // Stands for the state on disk. The functions below share it by reference, so an offer or a
  // removal changes what the dialog finds when it asks again.
  AddonPlace place = AddonPlace::None;
  int offers = 0, removals = 0;
  // An entry holds a name, a function that tells where the add-on is, one that offers it and one
  // that removes it. The first entry has neither of the last two, so its button has to stay
  // disabled.
  std::vector<AddonEntry> addons{
      {"Beside the program", [] { return AddonPlace::Program; }, nullptr, nullptr},
      {"Downloadable", [&] { return place; },
       [&] {
         ++offers;
         place = AddonPlace::User;  // the download installed it
         auto done = std::make_shared<DialogResult>();
         // Answers false although the add-on is now there, as AddonWindow does after an install.
         // The button therefore has to go by the place and not by the answer. The result is
         // already set when it is returned, so the dialog need not wait for it.
         done->TrySet(false);
         return done;
       },
       [&] {
         ++removals;
         place = AddonPlace::None;
       }}};
  Open(std::nullopt, std::move(addons));
  EXPECT_FALSE(dialog->AddonButton(0)->isEnabled());
  EXPECT_EQ(dialog->AddonButton(0)->property("text").toString(), QStringLiteral("Installed"));
  EXPECT_EQ(dialog->AddonButton(1)->property("text").toString(), QStringLiteral("Download"));
  dialog->Press(1);
  EXPECT_EQ(offers, 1);
  EXPECT_EQ(dialog->AddonButton(1)->property("text").toString(), QStringLiteral("Remove"));
  // The same button now removes, because the place has become User.
  dialog->Press(1);
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(dialog->AddonButton(1)->property("text").toString(), QStringLiteral("Download"));
}

TEST_F(AdvancedWindowTest, CancelWritesNothing) {
  Settings::Set("jpegquality", "70");
  Open();
  SetText(dialog->Quality(), "20");
  host.Click(host.Centre(dialog->CancelButton()));
  // The host keeps the answer of the dialog it showed; an empty optional would mean that the click
  // did not close it.
  ASSERT_TRUE(host.result.has_value());
  EXPECT_FALSE(*host.result);
  EXPECT_EQ(Settings::Get("jpegquality", ""), "70");
}

}  // namespace
}  // namespace gr
