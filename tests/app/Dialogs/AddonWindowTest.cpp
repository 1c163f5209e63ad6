// The add-on dialog's states with a download function of the test's own:
// offer, downloading with progress, installed, failed and cancelled.
#include <gtest/gtest.h>

#include <thread>

#include "Dialogs/DialogsTestSupport.h"
#include "app/Controls/FmxText.h"
#include "app/Dialogs/AddonWindow.h"

namespace gr {
namespace {

using testing::DialogHost;
using testing::WaitFor;

// Drives an AddonWindow through its states with keys, direct calls and a fake fetch, which keeps
// the dialog's callbacks and replays them from a short-lived thread. The fixture shows the dialog
// in a DialogHost and holds a shared result, so the answer can still be read after the dialog has
// closed. What a callback changes may show only after the call has returned, so the tests wait
// with WaitFor before they check it. A download must have started before Report or Finish is
// called, because both callbacks are empty until then.
const char* const HeicOffer =
    "To open HEIC photos, Grisaillerie needs a free add-on (%d MB). You can download or remove it later in the "
    "Advanced settings.";

// A download that the test drives: it keeps the callbacks it was given and
// calls them from a thread of its own, as the registry's download does.
struct FakeFetch {
  // Tells an ignored key press, which leaves the count as it was, from a second attempt, which
  // raises it.
  int calls = 0;
  std::function<void(int)> progress;
  std::function<void(bool)> done;
  // Kept so that a test can see whether the dialog has asked for cancellation.
  CancelToken token;

  // The returned function captures this, so the FakeFetch must be alive whenever the dialog starts
  // a download. It returns without calling back, which leaves the dialog in its downloading state
  // until the test ends it.
  AddonWindow::Fetch Function() {
    return [this](std::function<void(int)> report, CancelToken cancel, std::function<void(bool)> finished) {
      ++calls;
      progress = std::move(report);
      done = std::move(finished);
      token = cancel;
    };
  }
  // The join means that the callback has returned before the test goes on, though not that the
  // dialog has shown the new value. An empty callback would throw on that thread and end the
  // process.
  void Report(int percent) { std::thread([this, percent] { progress(percent); }).join(); }
  // False stands for a failed and for a cancelled download alike. The callbacks are not cleared
  // afterwards, so a test can still send a late report.
  void Finish(bool installed) { std::thread([this, installed] { done(installed); }).join(); }
};

class AddonWindowTest : public ::testing::Test {
 protected:
  // Replaces both dialog and result, so a test that opens several dialogs has to close one before
  // it opens the next: TearDown sees just the latest.
  AddonWindow* Open(int sizeMB = 29) {
    dialog = host.Show(new AddonWindow(QStringLiteral("HEIC photos add-on"), HeicOffer, sizeMB, fetch.Function()));
    result = dialog->Result();
    return dialog;
  }
  void TearDown() override {
    // The result is null in a test that opened no dialog. A running download is ended before the
    // dialog is closed, and since that alone may set the result, as it does after a cancel, the
    // result is checked again after settling.
    if (result && !result->IsSet()) {
      if (dialog->Downloading()) fetch.Finish(false);
      testing::Settle(10);
      if (!result->IsSet()) dialog->Close(false);
    }
  }
  QString Status() const { return dialog->Status()->Text(); }
  QString TextOf(QQuickItem* button) const { return button->property("text").toString(); }

  DialogHost host;
  FakeFetch fetch;
  AddonWindow* dialog = nullptr;
  std::shared_ptr<DialogResult> result;
};

TEST_F(AddonWindowTest, TheMessageKeepsAddOnOnOneLine) {
  const QString text = AddonWindow::MessageText(HeicOffer, 1);
  // U+2011 is the non-breaking hyphen, which keeps a line from ending inside the word. It replaces
  // the plain hyphen after a small and after a capital A.
  EXPECT_TRUE(text.contains(QStringLiteral("a free add\u2011on (1 MB)"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("add-on")));
  EXPECT_EQ(AddonWindow::MessageText("Add-on: %d MB", 5), QStringLiteral("Add\u2011on: 5 MB"));
}

TEST_F(AddonWindowTest, TheOfferLayout) {
  Open();
  EXPECT_EQ(dialog->Frame()->width(), 460);
  // The track's top is read from the dialog and not fixed here; the positions below are checked
  // relative to it.
  const double y1 = dialog->Track()->y();
  EXPECT_EQ(dialog->Track()->position().x(), 24);
  // 412 is the frame's 460 less 24 on both sides.
  EXPECT_EQ(dialog->Track()->size(), QSizeF(412, 8));
  EXPECT_FALSE(dialog->Track()->isVisible());
  EXPECT_EQ(dialog->Status()->position(), QPointF(24, y1 + 16));
  EXPECT_EQ(dialog->NotNowButton()->position(), QPointF(120, y1 + 64));
  EXPECT_EQ(dialog->DownloadButton()->position(), QPointF(286, y1 + 64));
  EXPECT_EQ(dialog->Frame()->height(), y1 + 64 + 34 + 24);
  EXPECT_EQ(dialog->DefaultButton, dialog->DownloadButton());
  EXPECT_EQ(TextOf(dialog->NotNowButton()), QStringLiteral("Not now"));
}

TEST_F(AddonWindowTest, ProgressShowsMegabytesRoundedHalfToEven) {
  Open(29);
  host.Key(Qt::Key_Return);  // the default button: Download
  ASSERT_TRUE(dialog->Downloading());
  EXPECT_EQ(fetch.calls, 1);
  EXPECT_FALSE(dialog->DownloadButton()->isVisible());
  // Cancel moves from 120 to 286, the place of the Download button that is now hidden.
  EXPECT_EQ(dialog->NotNowButton()->x(), 286);
  EXPECT_EQ(TextOf(dialog->NotNowButton()), QStringLiteral("Cancel"));
  EXPECT_TRUE(dialog->Track()->isVisible());
  EXPECT_EQ(Status(), QStringLiteral("Downloading: 0 of 29 MB"));

  // Half of 29 MB is 14.5, which goes to the even 14; 51 percent is 14.79 and gives 15. The bar
  // follows the percentage and not the rounded megabytes: 412 * 0.51 = 210.12.
  const std::tuple<int, const char*, double> steps[] = {
      {50, "Downloading: 14 of 29 MB", 206}, {51, "Downloading: 15 of 29 MB", 210.12}, {100, "Downloading: 29 of 29 MB", 412}};
  for (const auto& [percent, text, fill] : steps) {
    fetch.Report(percent);
    // The init capture is there because C++17 does not let a lambda capture a structured binding
    // by its name.
    EXPECT_TRUE(WaitFor([&, text = text] { return Status() == QString::fromLatin1(text); }, 2000)) << percent;
    EXPECT_NEAR(dialog->Fill()->width(), fill, 1e-9) << percent;
  }
  // Enter does nothing while downloading.
  dialog->forceActiveFocus();
  // The focus is on the dialog itself, so the key cannot be taken as a click on Cancel.
  host.Key(Qt::Key_Return);
  EXPECT_EQ(fetch.calls, 1);
}

TEST_F(AddonWindowTest, EscapeWhileDownloadingCancelsAndClosesWhenTheDownloadEnds) {
  Open();
  dialog->Download();
  host.Key(Qt::Key_Escape);
  EXPECT_TRUE(fetch.token.IsCancellationRequested());
  EXPECT_FALSE(dialog->NotNowButton()->isEnabled());
  // Escape only asks the download to stop. The dialog stays open, with its button disabled, until
  // the fetch reports its end.
  EXPECT_FALSE(result->IsSet());
  fetch.Finish(false);
  ASSERT_TRUE(WaitFor([this] { return result->IsSet(); }, 2000));
  EXPECT_FALSE(result->Value());
}

TEST_F(AddonWindowTest, AFailureOffersToTryAgain) {
  Open();
  dialog->Download();
  fetch.Finish(false);
  ASSERT_TRUE(WaitFor([this] { return !dialog->Downloading(); }, 2000));
  EXPECT_EQ(Status(), QString::fromLatin1(AddonWindow::FailureText));
  EXPECT_EQ(TextOf(dialog->NotNowButton()), QStringLiteral("Not now"));
  EXPECT_EQ(dialog->NotNowButton()->x(), 120);
  EXPECT_TRUE(dialog->DownloadButton()->isVisible());
  EXPECT_FALSE(dialog->Track()->isVisible());
  EXPECT_FALSE(result->IsSet());
  // A report that arrives after the end changes nothing.
  fetch.Report(70);
  // Waiting for a condition cannot show that nothing happens, so the late report gets a fixed time
  // to take effect.
  testing::Settle(30);
  EXPECT_EQ(Status(), QString::fromLatin1(AddonWindow::FailureText));
  // Enter starts again unless a button has the focus.
  dialog->forceActiveFocus();
  host.Key(Qt::Key_Return);
  EXPECT_EQ(fetch.calls, 2);
  EXPECT_TRUE(dialog->Downloading());
}

TEST_F(AddonWindowTest, AfterSuccessEveryWayOutAnswersFalse) {
  // After an install the NotNowButton is the OK button, so the third way clicks the same item that
  // was Cancel during the download.
  const std::pair<const char*, std::function<void(DialogHost&, AddonWindow&)>> ways[] = {
      {"Escape", [](DialogHost& h, AddonWindow&) { h.Key(Qt::Key_Escape); }},
      {"the close cross", [](DialogHost& h, AddonWindow& d) { h.Click(h.Centre(d.CloseCross())); }},
      {"OK", [](DialogHost& h, AddonWindow& d) { h.Click(h.Centre(d.NotNowButton())); }},
  };
  for (const auto& [what, leave] : ways) {
    Open();
    dialog->Download();
    fetch.Finish(true);
    ASSERT_TRUE(WaitFor([this] { return !dialog->Downloading(); }, 2000)) << what;
    EXPECT_EQ(Status(), QStringLiteral("Installed")) << what;
    EXPECT_EQ(TextOf(dialog->NotNowButton()), QStringLiteral("OK")) << what;
    EXPECT_TRUE(dialog->NotNowButton()->isEnabled()) << what;
    leave(host, *dialog);
    ASSERT_TRUE(result->IsSet()) << what;
    // False although the add-on was installed, so a caller cannot learn of the install from the
    // answer.
    EXPECT_FALSE(result->Value()) << what;
  }
}

TEST_F(AddonWindowTest, ADownloadThatThrowsCountsAsFailed) {
  dialog = host.Show(new AddonWindow(QStringLiteral("Add-on"), "Size %d MB", 3,
                                     [](std::function<void(int)>, CancelToken, std::function<void(bool)>) {
                                       // Thrown before either callback is used, so the dialog has
                                       // to leave the downloading state without a call to its
                                       // finished callback.
                                       throw std::runtime_error("broken");
                                     }));
  result = dialog->Result();
  dialog->Download();
  ASSERT_TRUE(WaitFor([this] { return !dialog->Downloading(); }, 2000));
  EXPECT_EQ(Status(), QString::fromLatin1(AddonWindow::FailureText));
  host.Key(Qt::Key_Escape);
  ASSERT_TRUE(result->IsSet());
  EXPECT_FALSE(result->Value());
}

}  // namespace
}  // namespace gr
