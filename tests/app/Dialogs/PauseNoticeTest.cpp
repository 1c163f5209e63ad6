// The pause dialog's three choices and the notice's layout.
#include <gtest/gtest.h>

#include "Dialogs/DialogsTestSupport.h"
#include "app/Controls/FmxText.h"
#include "app/Dialogs/NoticeWindow.h"
#include "app/Dialogs/PauseWindow.h"

namespace gr {
namespace {

using testing::DialogHost;

// Shows a pause dialog, acts on it and returns (result, choice).
std::pair<bool, int> PauseOutcome(const std::function<void(DialogHost&, PauseWindow&)>& act) {
  // Each call gets its own host window, so one choice cannot affect the next.
  DialogHost host;
  auto* dialog = host.Show(new PauseWindow());
  std::optional<std::pair<bool, int>> outcome;
  // Choice is read inside the callback, while the dialog still exists. Like the other dialogs it
  // is gone soon after closing, so reading it after act would be too late.
  dialog->Result()->Then([&outcome, dialog](bool value) { outcome = {value, dialog->Choice}; });
  act(host, *dialog);
  // A dialog still open is reported as a failure and then closed, so that it does not outlive this
  // function's locals, which the callback refers to.
  if (!outcome) {
    ADD_FAILURE() << "the dialog did not close";
    dialog->Close(false);
    return {false, -1};
  }
  return *outcome;
}

TEST(PauseWindow, EnterAtOnceInterrupts) {
  // Nothing is focused or clicked first, so Return goes to the default button, which the layout
  // test pins to PauseStop.
  EXPECT_EQ(PauseOutcome([](DialogHost& host, PauseWindow&) { host.Key(Qt::Key_Return); }),
            std::make_pair(true, PauseWindow::Interrupt));
}

TEST(PauseWindow, EachButtonGivesItsChoice) {
  const std::pair<const char*, int> cases[] = {
      {"PauseStop", PauseWindow::Interrupt}, {"PauseSave", PauseWindow::SaveCurrent}, {"PauseResume", PauseWindow::Resume}};
  for (const auto& [name, choice] : cases) {
    // The name is copied under its own name because C++17 does not let a lambda capture a
    // structured binding directly.
    auto outcome = PauseOutcome([name = name](DialogHost& host, PauseWindow& dialog) {
      host.Click(host.Centre(dialog.findChild<QQuickItem*>(QLatin1String(name))));
    });
    // Every button closes with true, so the caller has to look at Choice to tell them apart.
    EXPECT_EQ(outcome, std::make_pair(true, choice)) << name;
  }
}

TEST(PauseWindow, EscapeAndTheCloseCrossResume) {
  // Both ways of dismissing give false, and Choice still reads Resume, so a caller that looks at
  // Choice alone resumes as well.
  EXPECT_EQ(PauseOutcome([](DialogHost& host, PauseWindow&) { host.Key(Qt::Key_Escape); }),
            std::make_pair(false, PauseWindow::Resume));
  EXPECT_EQ(PauseOutcome([](DialogHost& host, PauseWindow& dialog) { host.Click(host.Centre(dialog.CloseCross())); }),
            std::make_pair(false, PauseWindow::Resume));
}

TEST(PauseWindow, Layout) {
  // The dialog is never shown: its layout must be complete once it is constructed.
  PauseWindow dialog;
  EXPECT_EQ(dialog.Frame()->width(), 300);
  // This makes 222: the 16-unit gap after the last button is dropped and a bottom margin of 24
  // added.
  EXPECT_EQ(dialog.Frame()->height(), 214 - 16 + 24);  // the running top ends at 214
  double top = 64;
  for (const char* name : {"PauseStop", "PauseSave", "PauseResume"}) {
    auto* button = dialog.findChild<QQuickItem*>(QLatin1String(name));
    ASSERT_NE(button, nullptr) << name;
    EXPECT_EQ(button->position(), QPointF(24, top)) << name;
    EXPECT_EQ(button->size(), QSizeF(252, 34)) << name;
    // The step is a button's 34 units plus a gap of 16. Three steps take the top from 64 to 214.
    top += 50;
  }
  EXPECT_EQ(dialog.DefaultButton, dialog.findChild<QQuickItem*>(QStringLiteral("PauseStop")));
}

TEST(NoticeWindow, TheOkButtonSitsTwentyUnitsBelowTheText) {
  NoticeWindow one(QStringLiteral("One line."));
  NoticeWindow three(QStringLiteral(
      "A message long enough to wrap: the script stopped at line twelve because the effect it names does not "
      "exist in this version of the program, so nothing was changed and the picture is as it was before."));
  const double h1 = AdvWindow::TextHeight(one.Message());
  const double h3 = AdvWindow::TextHeight(three.Message());
  EXPECT_GE(h3, 2.5 * h1);  // three lines
  // Only the text's height may differ between the two frames; everything else in them is fixed.
  EXPECT_EQ(three.Frame()->height() - one.Frame()->height(), h3 - h1);
  for (NoticeWindow* notice : {&one, &three}) {
    const double h = AdvWindow::TextHeight(notice->Message());
    EXPECT_EQ(notice->OkButton()->position(), QPointF(316, 60 + h + 20));
    // From the top: 60 units above the text, the text, a gap of 20, the button's 34 and a margin
    // of 24, so the text's height plus 138.
    EXPECT_EQ(notice->Frame()->height(), 60 + h + 20 + 34 + 24);
  }
}

TEST(NoticeWindow, OkGivesTrueAndEscapeFalse) {
  DialogHost host;
  auto* ok = host.Show(new NoticeWindow(QStringLiteral("Done.")));
  // The result is fetched before the key press, because the dialog may be gone once it has closed.
  auto okResult = ok->Result();
  host.Key(Qt::Key_Enter);
  ASSERT_TRUE(okResult->IsSet());
  EXPECT_TRUE(okResult->Value());
  auto* escaped = host.Show(new NoticeWindow(QStringLiteral("Done.")));
  auto escapedResult = escaped->Result();
  host.Key(Qt::Key_Escape);
  ASSERT_TRUE(escapedResult->IsSet());
  EXPECT_FALSE(escapedResult->Value());
}

}  // namespace
}  // namespace gr
