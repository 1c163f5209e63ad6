// The window's links to the outside: the title with the version, the check
// for a newer version on the web site with its notice, the help pages and
// opening web pages in the user's browser.
#include <zip.h>

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

#include "app/Advanced.h"
#include "app/Lang.h"
#include "app/NumberText.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/Assets.h"
#include "core/Errors.h"
#include "core/files/ZipArchive.h"

namespace gr {

namespace fs = std::filesystem;

// The steady clock ignores changes of the system time, so the one minute spacing in CheckForUpdate
// holds when the user sets the clock. Being a replaceable function, it lets a caller supply its
// own milliseconds.
std::function<int64_t()> MainWindow::UpdateClock = [] {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
};

namespace {

// The version file is a short text: anything longer is no answer.
constexpr qint64 MaxVersionBytes = 64 * 1024;

// Serves both a fresh answer and one repeated within the minute. No text means the request failed,
// which is told only after a manual check; an automatic one stays quiet.
void ReportVersion(MainWindow& window, const std::optional<std::string>& text, bool manual) {
  if (!text) {
    if (manual) window.ShowStatus("Could not check for updates. Check the Internet connection.", true);
    return;
  }
  // This has to come before IsNewer, which also returns false for text it cannot read: such text
  // would otherwise be reported as "up to date".
  if (!MainWindow::ParseVersion(*text).Ok) return;
  if (MainWindow::IsNewer(*text)) window.ShowUpdateAvailable(*text);
  else window.ShowStatus("Grisaillerie Studio is up to date", manual);
}

// A name that stays below the folder it is unpacked into: relative, with
// "/" between plain parts, none of them empty, "." or "..".
bool IsPlainRelativeName(std::string_view name) {
  // The test for an empty name comes first because front() needs a character. Backslash and colon
  // are refused since some platforms read them as a separator or a drive.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return false;
  // One closing slash marks a folder entry and is no part of its own: "img/" is checked as "img",
  // while "img//" becomes "img/" and is refused below for its empty last part.
  if (name.back() == '/') name.remove_suffix(1);
  size_t start = 0;
  // The "<=" lets the loop see an empty part after a final slash. For "a/" the size is 2: the
  // first round takes "a" and sets start to 2, the second finds an empty part and refuses the
  // name. For "a/b" start goes 0, 2, 4 and the loop ends.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Lets a unique_ptr close an opened entry when ExtractHelp throws in the middle of a file.
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

void MainWindow::WireTitleAndUpdate() {
  window_->setTitle(QStringLiteral("  Grisaillerie ") + QString::fromUtf8(Version.data(), static_cast<int>(Version.size())));
  // The false of openUrl becomes an exception, and that is how ShowHelp learns that it must go on
  // from the unpacked pages to the web site.
  Launch = [](const QUrl& address) {
    if (!QDesktopServices::openUrl(address)) throw IoError("cannot open " + address.toString().toStdString());
  };
  HelpFolder = [] { return Settings::Folder() / "Help"; };
  SignalRelay::Connect(ui_.UpdateCancel, "clicked", [this] { ui_.UpdateWindow->setVisible(false); });
  SignalRelay::Connect(ui_.UpdateGo, "clicked", [this] {
    ui_.UpdateWindow->setVisible(false);
    OpenWebPage(std::string(WebSite) + "/");
  });
  // The draw gives 0 to 99 and only 90 to 99 pass, so ten values in a hundred start a check. It
  // runs as not manual, so a failure shows no message.
  connect(this, &MainWindow::Opened, this, [this] {
    if (Settings::ScreenshotMode()) return;
    // One start in ten looks for a newer version, when the user allows it.
    if (QRandomGenerator::global()->bounded(100) >= 90 && Advanced::UpdateCheck()) CheckForUpdate(false);
  });
}

// Reads the first two numbers and ignores the rest: " v2.7.1 beta" is trimmed, loses its "v", is
// cut at the space to "2.7.1" and gives 2 and 7. Callers must test Ok before they use the numbers.
MainWindow::ParsedVersion MainWindow::ParseVersion(std::string_view text) {
  std::string_view token = TextTools::Trim(text);
  while (!token.empty() && (token.front() == 'v' || token.front() == 'V')) token.remove_prefix(1);
  // A missing character gives npos, the largest value, so min picks whichever cut comes first, and
  // with neither present the whole token stays.
  token = token.substr(0, std::min(token.find(' '), token.find('_')));
  const size_t dot = token.find('.');
  // A number without a dot, such as "7", is no version.
  if (dot == std::string_view::npos) return {};
  std::string_view rest = token.substr(dot + 1);
  const auto major = NumberText::ParseInt32(token.substr(0, dot));
  const auto minor = NumberText::ParseInt32(rest.substr(0, rest.find('.')));
  if (!major || !minor) return {};
  return {true, *major, *minor};
}

// The numbers are compared as integers, so 2.10 is newer than 2.9. The minor number counts only
// when the major ones are equal: 2.9 is not newer than 3.1. A third number makes no difference,
// and an unreadable version on either side gives false.
bool MainWindow::IsNewer(std::string_view text) {
  const ParsedVersion newest = ParseVersion(text), ours = ParseVersion(Version);
  if (!newest.Ok || !ours.Ok) return false;
  return newest.Major > ours.Major || (newest.Major == ours.Major && newest.Minor > ours.Minor);
}

// The returned future carries no result: it finishes after a failed check just as after a good
// one, and the outcome reaches the user through ReportVersion.
QFuture<void> MainWindow::CheckForUpdate(bool manual) {
  // Shared with the finished handler, because the promise has to outlive this call until the reply
  // has ended.
  auto promise = std::make_shared<QPromise<void>>();
  QFuture<void> outcome = promise->future();
  promise->start();
  const int64_t now = UpdateClock();
  // Zero stands for no check so far. After a check at 100000, a call at 130000 is only 30000 later
  // and repeats the stored answer without a request; from 160000 on the site is asked again.
  if (LastUpdateCheck != 0 && now - LastUpdateCheck < 60000) {
    ReportVersion(*this, LastVersionText, manual);
    promise->finish();
    return outcome;
  }
  // Set before the request is sent, so a check that fails also holds off the next request for a
  // minute.
  LastUpdateCheck = now;

  // A client of its own for this request, gone with it.
  auto* client = new QNetworkAccessManager(this);
  QNetworkRequest request{QUrl(QString::fromStdString(UpdateAddress))};
  // Redirects are followed, but not from https down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = client->get(request);
  // Aborting makes the reply emit finished with an error, so a timeout ends in the same handler as
  // an answer. With the reply as context, the timer does nothing once the reply is gone.
  QTimer::singleShot(UpdateTimeoutMs, reply, [reply] { reply->abort(); });
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > MaxVersionBytes) reply->abort();
  });
  // Success, network error, timeout and an overlong answer all arrive here, so this is the one
  // place that finishes the promise of a request.
  connect(reply, &QNetworkReply::finished, this, [this, client, reply, manual, promise] {
    std::optional<std::string> text;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP answer the attribute is empty and status becomes 0, which lies outside the
    // accepted range.
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
      text = reply->read(MaxVersionBytes).toStdString();
    // The reply is a child of the client and goes with it. Deletion waits for the event loop
    // because this code still runs inside a signal of the reply.
    client->deleteLater();
    // A failure is stored too, replacing an older good answer, so a repeat within the minute
    // reports what the last request gave.
    LastVersionText = text;
    ReportVersion(*this, text, manual);
    promise->finish();
  });
  return outcome;
}

void MainWindow::ShowUpdateAvailable(const std::string& text) {
  // Only the version number is shown, never the server's own words.
  const ParsedVersion newest = ParseVersion(text);
  // Rebuilt from the parsed numbers: "v3.1.4 beta" is shown as "3.1".
  const std::string version = std::to_string(newest.Major) + "." + std::to_string(newest.Minor);
  const std::string message = Lang::Format("Version %s is available.", {version}) + "\n" +
                              Lang::Format("You are currently using %s.", {std::string(Version)}) + "\n\n" +
                              Lang::T("Would you like to visit grisaillerie.studio to download it?");
  ui_.UpdateText->setProperty("text", QString::fromStdString(message));
  ui_.UpdateWindow->setVisible(true);
}

// Works in two passes, first checking names and declared sizes, then writing. Existing files of
// the same name are overwritten and others are left alone. A failure in the second pass leaves the
// files written so far in place.
void MainWindow::ExtractHelp(std::span<const std::byte> archive, const fs::path& folder) {
  const ZipArchive::Handle zip = ZipArchive::OpenBytes(archive, ZIP_CHECKCONS);
  if (!zip) throw IoError("the help archive is damaged");
  // Every name is checked before anything is written.
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  // The entry's index is kept with its name, so the second pass opens exactly the entry that was
  // checked, even if a name occurs twice.
  std::vector<std::pair<zip_uint64_t, std::string>> files;
  int64_t total = 0;
  for (zip_int64_t k = 0; k < count; ++k) {
    zip_stat_t stat;
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(k), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
      throw IoError("the help archive is damaged");
    const std::string name = stat.name;
    if (!IsPlainRelativeName(name)) throw IoError("the help archive holds the name " + name);
    // Folder entries are not recorded; the second pass makes the folders its files need.
    if (name.back() == '/') continue;
    // An entry that declares no size counts as 0 here, so this total only allows an early refusal.
    // The bytes really unpacked are counted again while writing.
    total += (stat.valid & ZIP_STAT_SIZE) ? static_cast<int64_t>(stat.size) : 0;
    if (total > MaxHelpBytes) throw IoError("the help archive is too large");
    files.emplace_back(static_cast<zip_uint64_t>(k), name);
  }
  fs::create_directories(folder);
  int64_t written = 0;
  std::vector<char> chunk(1 << 16);
  for (const auto& [index, name] : files) {
    const fs::path target = folder / fs::path(name);
    fs::create_directories(target.parent_path());
    // A link below the folder could lead out of it: links are refused, and
    // a file that is a link is replaced, never written through.
    for (fs::path part = target.parent_path(); part != folder && part.has_relative_path(); part = part.parent_path()) {
      // For img/a/x.png the walk tests img/a and then img, and stops at the help folder, which is
      // not tested itself.
      if (fs::is_symlink(part)) throw IoError("the help folder holds a link: " + part.string());
    }
    if (fs::is_symlink(target)) fs::remove(target);
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(zip.get(), index, 0));
    if (!entry) throw IoError("the help archive is damaged");
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw IoError("cannot write " + target.string());
    for (;;) {
      const zip_int64_t read = zip_fread(entry.get(), chunk.data(), chunk.size());
      if (read < 0) throw IoError("the help archive is damaged");
      if (read == 0) break;
      written += read;
      // Tested before the chunk is written and counted over all files together, so no more than
      // MaxHelpBytes reach the disk.
      if (written > MaxHelpBytes) throw IoError("the help archive is too large");
      out.write(chunk.data(), static_cast<std::streamsize>(read));
    }
    // Flushing here brings out a late write error, such as a full disk, which the stream's
    // destructor would swallow. It also reports writes that failed earlier in the loop.
    if (!out.flush()) throw IoError("cannot write " + target.string());
  }
}

// Tries the unpacked pages first, then the web site, then a message.
void MainWindow::ShowHelp() {
  const fs::path folder = HelpFolder();
  // Tells a failed launch from a failed unpacking, so the last message names the folder only when
  // the pages are complete in it.
  bool unpacked = false;
  try {
    const auto archive = Assets::Find("Grisaillerie_Help.zip");
    // Caught a few lines below, so missing pages lead to the web site like any other unpacking
    // failure.
    if (!archive) throw IoError("the help pages are not in the program");
    ExtractHelp(*archive, folder);
    unpacked = true;
    // fromLocalFile escapes characters such as "#" and "%" in the folder's name, which a plain
    // address would misread.
    Launch(QUrl::fromLocalFile(QString::fromStdString((folder / "index.html").string())));
    return;
  } catch (const IoError&) {
  } catch (const fs::filesystem_error&) {
  }
  try {
    Launch(QUrl(QString::fromStdString(std::string(WebSite) + "/grisaillerie-help/")));
  } catch (const std::exception&) {
    // Nothing shows web pages here: the user can still open the unpacked
    // pages by hand.
    if (unpacked)
      Alert(Lang::T("The help could not be opened. Its pages are in this folder:") + "\n" + folder.string());
    else
      Alert("The help could not be opened.");
  }
}

void MainWindow::OpenAboutPage() { OpenWebPage(std::string(WebSite) + "/about-grisaillerie/"); }

void MainWindow::OpenWebPage(const std::string& address) {
  // Never reported: a platform without a browser simply opens nothing.
  try {
    Launch(QUrl(QString::fromStdString(address)));
  } catch (const std::exception&) {
  }
}

}  // namespace gr
