// The window's version check against a loopback server, the help pages and
// the donation reminder.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>

#include <filesystem>
#include <cstring>
#include <fstream>

#include <zip.h>

#include "app/Controls/FmxText.h"
#include "app/Controls/SvgIcon.h"
#include "app/Dialogs/AdvancedWindow.h"
#include "app/Dialogs/EffectGalleryWindow.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "core/Assets.h"
#include "core/Errors.h"
#include "support/TempFolder.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

// The rows pin a running version of 4.80 and a comparison by whole numbers, not by decimals or
// text: "4.9" is older because 9 < 80, and " 4.100" is newer because 100 > 80. Text before the
// number is refused except for leading v's and white space, while text after the minor number is
// ignored.
TEST(ParseVersion, TableOfAnswers) {
  struct Case {
    const char* text;
    bool ok;
    int major, minor;
    bool newer;
  };
  const Case cases[] = {
      {"4.80", true, 4, 80, false},      {"v4.80", true, 4, 80, false},   {"4.80_beta", true, 4, 80, false},
      {"4.81", true, 4, 81, true},       {"5.0", true, 5, 0, true},       {"V4.81 rc1", true, 4, 81, true},
      {"4.9", true, 4, 9, false},        {"480", false, 0, 0, false},     {"4", false, 0, 0, false},
      {" 4.100\r\n", true, 4, 100, true}, {"4.", false, 0, 0, false},    {"", false, 0, 0, false},
      {"vv4.81.2", true, 4, 81, true},   {"x4.81", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    const MainWindow::ParsedVersion parsed = MainWindow::ParseVersion(c.text);
    EXPECT_EQ(parsed.Ok, c.ok) << c.text;
    // Rows that must not parse carry zeros for major and minor; these are fillers and are never
    // compared.
    if (c.ok) {
      EXPECT_EQ(parsed, (MainWindow::ParsedVersion{true, c.major, c.minor})) << c.text;
    }
    // Runs for the failing rows as well, so unreadable text must come back as not newer instead of
    // raising an update notice.
    EXPECT_EQ(MainWindow::IsNewer(c.text), c.newer) << c.text;
  }
}

// A loopback HTTP server that answers every request with one text, or
// never answers at all.
class VersionServer {
 public:
  // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
  // server has no thread of its own: it accepts and answers only while the test's event loop
  // turns. The handler captures this, so the object must stay where it was built.
  explicit VersionServer(std::optional<std::string> answer) : answer_(std::move(answer)) {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // One newConnection signal may stand for several waiting connections, so the queue is
      // drained each time.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Counted when the connection is taken, before a byte is read, so a request that is never
        // answered counts too.
        ++requests;
        sockets_.push_back(socket);
        // The silent server keeps the socket open. Closing it would give the client an immediate
        // error instead of a timeout.
        if (!answer_) continue;
        // The text is copied into the handler, and the socket is also the context object, so the
        // connection ends with the socket.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, text = *answer_] {
          // The blank line ends the request's headers; until it is seen nothing is sent.
          if (!socket->readAll().contains("\r\n\r\n")) return;
          // "Connection: close" makes each later request open a connection of its own, which keeps
          // the count of connections equal to the count of requests. The length is in bytes, as
          // HTTP requires.
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(static_cast<int>(text.size())) + "\r\n\r\n" + QByteArray::fromStdString(text));
          // Qt sends what is still buffered before it closes the socket, so the answer is not cut
          // off.
          socket->disconnectFromHost();
        });
      }
    });
  }
  std::string Address() const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/studio_version.txt";
  }
  int requests = 0;

 private:
  std::optional<std::string> answer_;
  QTcpServer server_;
  // Plain pointers without ownership: Qt makes each accepted socket a child of the server, which
  // deletes it.
  std::vector<QTcpSocket*> sockets_;
};

// Gives each test a fresh window, a clock moved by hand and a list in place of a browser. The time
// and answer of the last check are static members of MainWindow and outlive a window, so they are
// reset along with it.
class MainWindowAboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Left over from an earlier test, these two would answer the next check from memory and its
    // server would see no request.
    MainWindow::LastUpdateCheck = 0;
    MainWindow::LastVersionText.reset();
    // Milliseconds. The start lies far more than 60000 past the last check time of 0, so a test's
    // first check is not held back.
    clock_ = 1000000;
    savedClock_ = MainWindow::UpdateClock;
    // The function captures the fixture, so TearDown has to put the saved clock back before the
    // fixture goes.
    MainWindow::UpdateClock = [this] { return clock_; };
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    // Records each address, so no browser or viewer starts during the tests.
    window_->Launch = [this](const QUrl& address) { launched.push_back(address); };
  }
  void TearDown() override {
    MainWindow::UpdateClock = savedClock_;
    // Settings are shared by the tests. A save count left behind would shift the tenth and
    // twentieth save for the next test.
    Settings::Set("saves", "");
    Settings::Set("coffeeasked", "");
  }

  // Runs a check to its end.
  void Check(bool manual) {
    // The wait turns the event loop, which both the window's request and the loopback server need
    // to get anywhere. A failed ASSERT leaves only this helper; the test itself goes on.
    QFuture<void> done = window_->CheckForUpdate(manual);
    ASSERT_TRUE(testing::WaitFor([&] { return done.isFinished(); }, 15000));
  }
  // Reads the label's last text, whether or not it was highlighted.
  std::string Toast() const { return window_->Named().DebugLabel->Text().toStdString(); }
  std::string Notice() const { return window_->Named().UpdateText->property("text").toString().toStdString(); }

  int64_t clock_ = 0;
  std::function<int64_t()> savedClock_;
  std::unique_ptr<MainWindow> window_;
  std::vector<QUrl> launched;
};

// The answer carries markup and an address after the number. Only the parsed numbers may reach the
// notice, so the server cannot put text of its own into the window.
TEST_F(MainWindowAboutTest, ANewerVersionShowsOnlyItsNumberAndChecksOnceAMinute) {
  VersionServer server("4.81 <b>rc1</b> see http://elsewhere");
  window_->UpdateAddress = server.Address();
  Check(true);
  EXPECT_EQ(server.requests, 1);
  ASSERT_TRUE(window_->Named().UpdateWindow->isVisible());
  EXPECT_NE(Notice().find("Version 4.81 is available."), std::string::npos) << Notice();
  EXPECT_NE(Notice().find("You are currently using 4.80."), std::string::npos);
  EXPECT_EQ(Notice().find("rc1"), std::string::npos);
  EXPECT_EQ(Notice().find("elsewhere"), std::string::npos);

  // Within 60 s: the same outcome at once, without a request.
  window_->Named().UpdateWindow->setVisible(false);
  // The minute's edge from both sides: 59999 ms after the first check the remembered answer
  // serves, and 1 ms more, at exactly 60000, a new request goes out.
  clock_ += 59999;
  Check(true);
  EXPECT_EQ(server.requests, 1);
  EXPECT_TRUE(window_->Named().UpdateWindow->isVisible());
  clock_ += 1;
  Check(true);
  EXPECT_EQ(server.requests, 2);
}

// The clock stands still between the two checks, so the second falls within the minute. The
// highlight must therefore follow the manual flag of the current call, not how the answer was
// obtained.
TEST_F(MainWindowAboutTest, UpToDateIsHighlightedOnlyWhenAskedFor) {
  VersionServer server("4.80\n");
  window_->UpdateAddress = server.Address();
  Check(false);
  EXPECT_EQ(Toast(), "Grisaillerie Studio is up to date");
  EXPECT_FALSE(window_->Named().DebugLabel->property("highlight").toBool());
  Check(true);
  EXPECT_TRUE(window_->Named().DebugLabel->property("highlight").toBool());
  EXPECT_FALSE(window_->Named().UpdateWindow->isVisible());
}

TEST_F(MainWindowAboutTest, AnAnswerThatDoesNotParseShowsNothing) {
  VersionServer server("480");
  window_->UpdateAddress = server.Address();
  // Comparing the count shows that no message was issued at all; the label's text alone could not
  // tell silence from a repeated message.
  const int toasts = window_->StatusCount;
  Check(true);
  EXPECT_EQ(window_->StatusCount, toasts);
  EXPECT_FALSE(window_->Named().UpdateWindow->isVisible());
}

TEST_F(MainWindowAboutTest, AServerThatNeverAnswersTimesOutAndIsNotAskedAgainForAMinute) {
  VersionServer server(std::nullopt);
  window_->UpdateAddress = server.Address();
  // Shortened so that the test does not sit through the window's normal timeout.
  window_->UpdateTimeoutMs = 300;
  Check(false);
  // The server takes the connection on this thread's event loop, which a
  // loaded machine may bring round only after the 300 ms have run out.
  EXPECT_TRUE(testing::WaitFor([&] { return server.requests == 1; }, 10000));
  EXPECT_EQ(window_->StatusCount, 0);  // an automatic check says nothing
  // Half a minute later the failure still stands in for a request. The manual check reports it
  // with a highlight, where the automatic one stayed silent.
  clock_ += 30000;
  Check(true);
  EXPECT_EQ(server.requests, 1);  // the failure is remembered
  EXPECT_EQ(Toast(), "Could not check for updates. Check the Internet connection.");
  EXPECT_TRUE(window_->Named().DebugLabel->property("highlight").toBool());
}

TEST_F(MainWindowAboutTest, NoServerAtAllIsAFailureToo) {
  // Counts on nothing listening on port 1 of the loopback address, so the connection fails without
  // any server object.
  window_->UpdateAddress = "http://127.0.0.1:1/studio_version.txt";
  Check(true);
  EXPECT_EQ(Toast(), "Could not check for updates. Check the Internet connection.");
}

TEST_F(MainWindowAboutTest, TheTitleCarriesTheVersion) {
  EXPECT_EQ(window_->Window()->title(), QStringLiteral("  Grisaillerie 4.80"));
}

// A zip archive in memory with the given entries.
std::vector<std::byte> Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The archive takes a detour through a file: libzip writes it there and the bytes are read back.
  // Entry names are stored as given, which lets the tests build names such as "../outside.html".
  testing::TempFolder folder;
  const std::string path = (folder / "a.zip").string();
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
  for (const auto& [name, text] : entries) {
    // The final 0 tells libzip not to free the buffer. It reads the data only in zip_close, so the
    // texts must live until then; they belong to the caller's entries, which outlast this call.
    zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
    // Once the entry is added, the archive owns the source, so it is not freed here.
    zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  }
  // libzip writes the file at this point, so the reading below has to come after it.
  zip_close(zip);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(bytes.size());
  // std::byte takes no implicit conversion from char, hence the copy through a vector of char.
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST(HelpArchive, TheEmbeddedPagesUnpackInEnglishAndGerman) {
  const auto archive = Assets::Find("Grisaillerie_Help.zip");
  ASSERT_TRUE(archive.has_value());
  testing::TempFolder folder;
  MainWindow::ExtractHelp(*archive, folder / "Help");
  // Each page is expected twice, in English at the top and in German under "de", so a page added
  // to this list needs both.
  for (const char* page : {"index.html", "sketch.html", "penink.html", "painting.html", "photolab.html",
                           "stylize.html", "painters.html", "tools.html", "headless.html", "shortcuts.html"}) {
    EXPECT_TRUE(std::filesystem::exists(folder / "Help" / page)) << page;
    EXPECT_TRUE(std::filesystem::exists(folder / "Help" / "de" / page)) << page;
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "Help" / "images" / "logo.png"));
  // Opening help again overwrites the pages.
  { std::ofstream(folder / "Help" / "index.html") << "changed"; }
  MainWindow::ExtractHelp(*archive, folder / "Help");
  // "changed" is 7 bytes long, so a size above 100 shows that the real page was written back.
  EXPECT_GT(std::filesystem::file_size(folder / "Help" / "index.html"), 100u);
}

TEST(HelpArchive, NamesLeavingTheFolderAreRefusedAndNothingIsWritten) {
  // A parent step, an absolute path, a step hidden in the middle, the same with backslashes, and a
  // drive prefix. The Windows forms must be refused on systems where they would be ordinary file
  // names, too.
  for (const char* bad : {"../outside.html", "/tmp/absolute.html", "a/../../x.html", "a\\..\\x.html", "C:x.html"}) {
    testing::TempFolder folder;
    // The harmless page comes first on purpose. If names were checked one by one while writing,
    // index.html would already be on disk when the bad name is met, and the check below would find
    // it.
    const auto archive = Archive({{"index.html", "fine"}, {bad, "bad"}});
    EXPECT_THROW(MainWindow::ExtractHelp(archive, folder / "Help"), IoError) << bad;
    EXPECT_FALSE(std::filesystem::exists(folder / "Help" / "index.html")) << bad;
    EXPECT_FALSE(std::filesystem::exists(folder / "outside.html"));
  }
  testing::TempFolder folder;
  // One byte over the limit. A run of a single letter packs into very little, so the limit has to
  // apply to the unpacked size.
  EXPECT_THROW(MainWindow::ExtractHelp(Archive({{"big.html", std::string(MainWindow::MaxHelpBytes + 1, 'x')}}),
                                       folder / "Help"),
               IoError);
  const std::string junk = "not a zip archive";
  EXPECT_THROW(MainWindow::ExtractHelp(std::as_bytes(std::span(junk)), folder / "Help"), IoError);
}

TEST(HelpArchive, ALinkInTheHelpFolderIsReplacedNotFollowed) {
  testing::TempFolder folder;
  std::filesystem::create_directories(folder / "Help");
  { std::ofstream(folder / "victim.txt") << "keep"; }
  std::filesystem::create_symlink(folder / "victim.txt", folder / "Help" / "index.html");
  // Writing through the link would replace the contents of victim.txt, a file outside the help
  // folder. The page has to take the link's place, which the two checks below test from both ends.
  MainWindow::ExtractHelp(Archive({{"index.html", "page"}}), folder / "Help");
  std::ifstream victim(folder / "victim.txt");
  std::string text((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "Help" / "index.html"));
}

TEST_F(MainWindowAboutTest, HelpOpensTheUnpackedIndexElseTheOnlinePage) {
  testing::TempFolder folder;
  window_->HelpFolder = [&] { return folder / "Help"; };
  window_->ShowHelp();
  EXPECT_TRUE(std::filesystem::exists(folder / "Help" / "de" / "index.html"));
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_TRUE(launched[0].isLocalFile());
  EXPECT_TRUE(launched[0].toLocalFile().endsWith(QStringLiteral("Help/index.html")));
  // The address is recorded before the throw, so failed attempts appear in the list as well.
  window_->Launch = [this](const QUrl& address) {
    launched.push_back(address);
    if (address.isLocalFile()) throw IoError("no viewer");
  };
  window_->ShowHelp();
  // One address from the first call, then two from the second: the local page that failed and the
  // online page tried in its place.
  ASSERT_EQ(launched.size(), 3u);
  EXPECT_EQ(launched[2].toString(), QStringLiteral("https://grisaillerie.studio/grisaillerie-help/"));
}

TEST_F(MainWindowAboutTest, HelpWithNothingToShowItSaysWhereItsPagesAre) {
  testing::TempFolder folder;
  window_->HelpFolder = [&] { return folder / "Help"; };
  window_->Launch = [this](const QUrl& address) {
    launched.push_back(address);
    throw IoError("no browser");
  };
  window_->ShowHelp();
  EXPECT_EQ(launched.size(), 2u);  // the unpacked pages, then the online ones
  ASSERT_TRUE(window_->Named().MessageShade->isVisible());
  EXPECT_EQ(window_->Named().MessageText->Text().toStdString(),
            "The help could not be opened. Its pages are in this folder:\n" + (folder / "Help").string());
  // The message names this folder, so the pages must stay there although nothing could show them.
  EXPECT_TRUE(std::filesystem::exists(folder / "Help" / "index.html"));
}

TEST_F(MainWindowAboutTest, TheTenthSaveOffersTheCardOnceAndTheTwentiethSteams) {
  const MainWindowControls& ui = window_->Named();
  for (int k = 1; k <= 9; ++k) window_->OnImageSaved();
  // The card appears on a later turn of the event loop. Without this call a card that came too
  // early would go unnoticed.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ui.CoffeeWindow->isVisible());
  window_->OnImageSaved();
  ASSERT_TRUE(testing::WaitFor([&] { return ui.CoffeeWindow->isVisible(); }, 2000));
  // This stored mark, not the count alone, keeps the card from offering itself again.
  EXPECT_EQ(Settings::Get("coffeeasked", ""), "1");
  EXPECT_TRUE(ui.CoffeeSaves->isVisible());
  EXPECT_EQ(ui.CoffeeSaves->Text(), QStringLiteral("You have saved 10 images with Grisaillerie."));
  ui.CoffeeWindow->setVisible(false);
  for (int k = 11; k <= 19; ++k) window_->OnImageSaved();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ui.CoffeeWindow->isVisible());  // never again by itself
  EXPECT_EQ(window_->SteamTicks, 0);
  window_->OnImageSaved();
  EXPECT_EQ(Settings::Get("saves", ""), "20");
  // The test runs no event loop between the save and this read, so the timer has not yet counted
  // any tick down.
  EXPECT_EQ(window_->SteamTicks, 300);
  EXPECT_TRUE(window_->SteamTimer.isActive());
  EXPECT_TRUE(ui.SteamBox->isVisible());
  EXPECT_EQ(ui.SkSvg9->Icon(), QStringLiteral("CupNoSteam"));
  window_->SteamCup(10000);  // a shorter request never shortens it
  EXPECT_EQ(window_->SteamTicks, 300);
}

TEST_F(MainWindowAboutTest, TheCardFromTheMenuShowsTheCountOnlyFromTenSaves) {
  Settings::Set("saves", "garbage");
  window_->ShowCoffee();
  EXPECT_TRUE(window_->Named().CoffeeWindow->isVisible());
  EXPECT_FALSE(window_->Named().CoffeeSaves->isVisible());
  // Opening the card from the menu does not use up the one automatic offer.
  EXPECT_EQ(Settings::Get("coffeeasked", ""), "");
  window_->OnImageSaved();  // an unparsable count counts as 0
  EXPECT_EQ(Settings::Get("saves", ""), "1");
}

TEST_F(MainWindowAboutTest, AdvancedSettingsRestartThePreviewOnlyForTheEffectInputs) {
  Settings::Set("jpegquality", "");
  window_->FixedSeed = std::nullopt;
  // A stopped timer makes the later checks clear: if it is active, the dialog's OK button started
  // it.
  window_->PreviewTimer.stop();
  window_->ShowAdvanced();
  // Each ShowAdvanced puts up a new dialog, so the pointer is fetched again every time. The cast
  // gives null if some other window is on top.
  auto* dialog = qobject_cast<AdvancedWindow*>(AdvWindow::Top());
  ASSERT_NE(dialog, nullptr);
  dialog->Quality()->setProperty("text", QStringLiteral("50"));
  AdvWindow::Click(dialog->OkButton());
  EXPECT_EQ(Settings::Get("jpegquality", ""), "50");
  EXPECT_FALSE(window_->PreviewTimer.isActive());  // the quality is no effect input

  window_->ShowAdvanced();
  dialog = qobject_cast<AdvancedWindow*>(AdvWindow::Top());
  ASSERT_NE(dialog, nullptr);
  dialog->SeedBox()->setProperty("text", QStringLiteral("77"));
  AdvWindow::Click(dialog->CancelButton());
  EXPECT_EQ(window_->FixedSeed, std::nullopt);  // cancelled: nothing changes
  EXPECT_FALSE(window_->PreviewTimer.isActive());

  window_->ShowAdvanced();
  dialog = qobject_cast<AdvancedWindow*>(AdvWindow::Top());
  ASSERT_NE(dialog, nullptr);
  dialog->SeedBox()->setProperty("text", QStringLiteral(" 77 "));
  AdvWindow::Click(dialog->OkButton());
  // The blanks around the typed number are dropped: " 77 " becomes 77.
  EXPECT_EQ(window_->FixedSeed, 77);
  EXPECT_TRUE(window_->PreviewTimer.isActive());
  // TearDown clears only the save settings, so what this dialog stored is emptied here.
  Settings::Set("jpegquality", "");
  Settings::Set("seed", "");
}

TEST_F(MainWindowAboutTest, PickingInTheGallerySelectsTheEffect) {
  window_->ShowEffectGallery();
  auto* gallery = qobject_cast<EffectGalleryWindow*>(AdvWindow::Top());
  ASSERT_NE(gallery, nullptr);
  gallery->Select(203);
  EXPECT_EQ(window_->EffectId, 203);
  // A choice also closes the gallery, leaving no dialog on top.
  EXPECT_EQ(AdvWindow::Top(), nullptr);
}

}  // namespace
}  // namespace gr
