// The batch card and its progress shade: the list of the batch's pictures,
// the card's texts and buttons, the destination and script choices, and the
// write test of the folders a batch writes into. Collecting the pictures
// and the run itself are in MainWindowBatch.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <QJSValue>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/Lang.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/script/Script.h"

namespace gr {

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// Trimmed, so a field holding only spaces counts as empty. RunBatch trims the destination the same
// way, so the folder tested is the folder written into.
std::string TextOf(QQuickItem* field) {
  return std::string(TextTools::Trim(field->property("text").toString().toStdString()));
}

bool Checked(QQuickItem* button) { return button->property("checked").toBool(); }

// The dropped items: the drop area keeps them as a list of addresses.
QList<QUrl> DroppedUrls(QQuickItem* drop) {
  // A list made in QML script can arrive wrapped in a QJSValue, so it is unwrapped before its type
  // is tested. A ready list of addresses is returned as it is, anything else is converted item by
  // item, and a value that is no list gives an empty result.
  QVariant value = drop->property("droppedUrls");
  if (value.userType() == qMetaTypeId<QJSValue>()) value = value.value<QJSValue>().toVariant();
  if (value.userType() == qMetaTypeId<QList<QUrl>>()) return value.value<QList<QUrl>>();
  QList<QUrl> urls;
  for (const QVariant& item : value.toList()) urls.append(item.toUrl());
  return urls;
}

// The card's drop target, which carries no name of the layout's tables.
QQuickItem* BatchDropArea(QQuickItem* card) {
  // Looked up by object name while the card is wired, so a layout without it fails there and not
  // at the first drop.
  auto* drop = card->findChild<QQuickItem*>(QStringLiteral("BatchDrop"));
  if (drop == nullptr) throw std::runtime_error("BatchDrop is missing");
  return drop;
}

}  // namespace

// Cuts after the last separator of either kind: "/home/a/b.png" and "a\b.png" both give "b.png". A
// path without a separator is returned whole, and one that ends in a separator gives an empty
// name.
std::string MainWindow::BatchEntryName(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Has to run after each change of BatchFiles. Row n of the list stands for BatchFiles[n], and
// RemoveBatchSelection relies on that when it turns selected rows into indexes.
void MainWindow::ShowBatchFiles() {
  QVariantList entries;
  for (const std::string& path : BatchFiles) {
    entries.append(QVariantMap{{"name", Qs(BatchEntryName(path))}, {"path", Qs(path)}});
  }
  ui_.BatchList->setProperty("model", entries);
  ShowBatchCount();
}

void MainWindow::ShowBatchCount() {
  const size_t count = BatchFiles.size();
  ui_.BatchCount->SetText(Qs(count == 0   ? Lang::T("No images selected yet")
                             : count == 1 ? Lang::T("1 image selected")
                                          : Lang::Format("%d images selected", {static_cast<long long>(count)})));
  ui_.BatchStart->setEnabled(count > 0);
}

void MainWindow::RemoveBatchSelection() {
  std::vector<int> rows;
  for (const QVariant& row : ui_.BatchList->property("selectedRows").toList()) rows.push_back(row.toInt());
  // Highest row first, so that an erase does not move the rows still to come. With rows 1, 3 and 3
  // selected, this leaves 3, 1. Going upwards, erasing 1 would shift the old row 3 to 2, and the
  // next erase would hit the old row 4. The doubled 3 has to go for the same reason: erasing it
  // twice would take a neighbour as well.
  std::sort(rows.begin(), rows.end(), std::greater<>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (int row : rows)
    if (row >= 0 && row < static_cast<int>(BatchFiles.size())) BatchFiles.erase(BatchFiles.begin() + row);
  ShowBatchFiles();
}

// Closing gives up the collected pictures. RunBatch hides the card itself instead of calling this,
// because it still needs the list.
void MainWindow::CloseBatchPanel() {
  ui_.BatchPanel->setVisible(false);
  BatchFiles.clear();
  ShowBatchFiles();
}

std::vector<std::string> MainWindow::BatchOutputFolders(const std::vector<std::string>& files,
                                                        const std::optional<std::string>& destination) {
  if (destination) return {*destination};
  std::vector<std::string> folders;
  for (const std::string& file : files) {
    std::string folder = std::filesystem::path(file).parent_path().string();
    // A bare file name has no parent path; its folder is the current one.
    if (folder.empty()) folder = ".";
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  return folders;
}

// Creates a real file and removes it again, since permission bits alone do not show a read-only
// mount or other limits. A folder that does not exist counts as not writable.
bool MainWindow::CanWriteFolder(const std::string& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return false;
  // A name of our own, made exclusively: a file or link planted under it is
  // never opened, followed or truncated.
  std::random_device seed;
  // Each draw of the device gives 32 bits; the first is shifted into the upper half, so both
  // together fill the 64-bit seed.
  std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
  const std::string stem = ".grisaillerie" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string probe = (std::filesystem::path(folder) / (stem + std::to_string(random()))).string();
    const int file = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file >= 0) {
      ::close(file);
      ::unlink(probe.c_str());
      return true;
    }
    // Only a name already taken is worth another try; other errors would come back each time.
    // errno is read straight after open, before another call can change it.
    if (errno != EEXIST) return false;
  }
  return false;
}

// Stops at the first folder that fails, so the user gets one message and not one per folder.
// RunBatch calls this after it has created the destination, because a folder not made yet would
// fail the test.
bool MainWindow::CheckBatchFolders() {
  std::optional<std::string> destination;
  if (Checked(ui_.BatchToFolder)) destination = TextOf(ui_.BatchDest);
  // A FolderWritable that is set takes the place of the real write test.
  const auto writable = FolderWritable ? FolderWritable : CanWriteFolder;
  for (const std::string& folder : BatchOutputFolders(BatchFiles, destination)) {
    if (writable(folder)) continue;
    Alert(Lang::T("Grisaillerie may not write in this folder:") + "\n" + folder + "\n\n" +
          Lang::T("Choose the folder for the results."));
    return false;
  }
  return true;
}

// The title is translated here, so callers pass the plain English text. A start that is not an
// existing folder is dropped and the picker opens without one.
QFuture<std::optional<std::string>> MainWindow::AskFolder(const std::string& title,
                                                          const std::optional<std::string>& start) {
  std::optional<std::string> folder;
  std::error_code error;
  if (start && std::filesystem::is_directory(*start, error)) folder = start;
  return PickFolder(Lang::T(title), folder);
}

// The picker starts in the typed folder if that exists, otherwise in the folder of the first
// listed picture, otherwise without a start.
QFuture<void> MainWindow::ChooseBatchFolder() {
  std::optional<std::string> start;
  const std::string typed = TextOf(ui_.BatchDest);
  std::error_code error;
  if (!typed.empty() && std::filesystem::is_directory(typed, error)) {
    start = typed;
  } else if (!BatchFiles.empty()) {
    start = std::filesystem::path(BatchFiles.front()).parent_path().string();
  }
  return AskFolder("Select the folder for the results", start).then(this, [this](std::optional<std::string> folder) {
    if (folder) {
      // The text is set before the choice. The other way round, the checkedChanged handler would
      // find the destination still empty and open a second picker.
      ui_.BatchDest->setProperty("text", Qs(*folder));
      ui_.BatchToFolder->setProperty("checked", true);
    } else if (TextOf(ui_.BatchDest).empty()) {
      // Cancelled with no folder typed: the choice goes back to saving beside the sources, since
      // RunBatch refuses an empty destination. With a folder typed, the choice stays as it was.
      ui_.BatchBeside->setProperty("checked", true);
    }
  });
}

void MainWindow::CheckBatchScript(const std::string& name, const std::string& text) {
  auto [script, errors] = Script::Parse(text);
  if (!errors.empty()) {
    // A script with errors also drops the one chosen before it, so a batch started now applies the
    // selected effect. Only the first error is shown.
    BatchScript = nullptr;
    Alert(Lang::T("Script has errors:") + "\n" + errors.front());
    return;
  }
  // Shared and constant: a run keeps its own reference, so choosing another script later does not
  // touch it.
  BatchScript = std::make_shared<const Script>(std::move(script));
  ui_.BatchMessage->SetText(Qs(Lang::Format("Batch will run script: %s", {name})));
}

void MainWindow::WireBatch() {
  ShowBatchFiles();
  SignalRelay::Connect(ui_.BatchClose, "clicked", [this] { CloseBatchPanel(); });
  SignalRelay::Connect(ui_.BatchCancelPre, "clicked", [this] { CloseBatchPanel(); });
  SignalRelay::Connect(ui_.BatchList, "deletePressed", [this] { RemoveBatchSelection(); });
  SignalRelay::Connect(ui_.BatchRemove, "clicked", [this] { RemoveBatchSelection(); });
  SignalRelay::Connect(ui_.BatchClear, "clicked", [this] {
    BatchFiles.clear();
    ShowBatchFiles();
  });
  SignalRelay::Connect(ui_.BatchAddFiles, "clicked", [this] {
    const FileType images{Lang::T("Image files"), PatternsOf(PictureExtensions)};
    // The continuation returns a future itself. Unwrapping joins the two, so what Report receives
    // ends when the pictures are added, not when the picker closes.
    Report(PickOpenFiles(Lang::T("Select images for batch processing"), {images, AllFilesType()})
               .then(this, [this](std::vector<std::string> paths) { return AddBatchFiles(paths); })
               .unwrap());
  });
  SignalRelay::Connect(ui_.BatchAddFolder, "clicked", [this] {
    std::optional<std::string> start;
    if (!BatchFiles.empty()) start = std::filesystem::path(BatchFiles.back()).parent_path().string();
    Report(AskFolder("Select a folder of images", start)
               .then(this,
                     [this](std::optional<std::string> folder) {
                       // A cancelled picker gives an already finished future, so both outcomes
                       // have the same type and can be unwrapped.
                       return folder ? AddBatchFiles({*folder}) : Done();
                     })
               .unwrap());
  });
  QQuickItem* drop = BatchDropArea(ui_.BatchPanel);
  SignalRelay::Connect(drop, "filesDropped", [this, drop] {
    // The addresses are read while the drop is still going on and captured by value, so the later
    // turn does not depend on the drop area.
    const std::vector<std::string> paths = LocalPaths(DroppedUrls(drop));
    // The drop ends first; the pictures are added on a later turn.
    QTimer::singleShot(0, this, [this, paths] { Report(AddBatchFiles(paths)); });
  });
  SignalRelay::Connect(ui_.BatchDestButton, "clicked", [this] { Report(ChooseBatchFolder()); });
  SignalRelay::Connect(ui_.BatchToFolder, "checkedChanged", [this] {
    // While OpenBatchPanel fills the card, a change of this button is not the user's and must not
    // open a folder picker.
    if (BatchFilling) return;
    if (Checked(ui_.BatchToFolder) && TextOf(ui_.BatchDest).empty()) Report(ChooseBatchFolder());
  });
  SignalRelay::Connect(ui_.BatchDest, "textChanged", [this] {
    // Naming a folder also selects it as the destination. Emptying the field leaves the choice
    // alone.
    if (!TextOf(ui_.BatchDest).empty()) ui_.BatchToFolder->setProperty("checked", true);
  });
  SignalRelay::Connect(ui_.BatchStart, "clicked", [this] { Report(RunBatch()); });
  // Only sets a flag, which the run reads between pictures: the current one is still finished and
  // saved, and then the completion message gives the counts.
  SignalRelay::Connect(ui_.BatchCancel, "clicked", [this] { BatchCancelled = true; });
  SignalRelay::Connect(ui_.BatchLoadScript, "clicked", [this] {
    const FileType scripts{Lang::T("Grisaillerie scripts"), {"*.grs"}};
    Report(PickOpenFile(Lang::T("Select script for batch processing"), {scripts, AllFilesType()})
               .then(this, [this](std::optional<std::string> path) {
                 if (path) CheckBatchScript(std::filesystem::path(*path).filename().string(), Script::ReadFile(*path));
               }));
  });
  SignalRelay::Connect(ui_.BatchScripts, "currentIndexChanged", [this] {
    if (BatchFilling) return;
    const int index = ui_.BatchScripts->property("currentIndex").toInt();
    const auto& examples = Script::Examples();
    // The index is -1 when nothing is selected. The names in the list were taken from
    // Script::Examples() in the same order, so the row is the index of the example.
    if (index >= 0 && index < static_cast<int>(examples.size()))
      CheckBatchScript(examples[index].first, examples[index].second);
  });
}

// Each opening starts with no pictures and no script; only the destination comes back from the
// settings. It is refused while an effect runs, and does nothing beyond closing the menu while a
// batch runs.
void MainWindow::OpenBatchPanel() {
  CloseMenu();
  if (BatchRunning) return;
  if (RunningId != -1) {
    Alert(Lang::T("Please wait for the current effect to finish."));
    return;
  }
  // Keeps the handlers for the script list and the destination choice quiet until the fields are
  // filled. No return may come between here and the reset below, or they would stay quiet.
  BatchFilling = true;
  if (ui_.BatchScripts->property("count").toInt() == 0) {
    QStringList names;
    for (const auto& [name, text] : Script::Examples()) names.append(Qs(name));
    ui_.BatchScripts->setProperty("model", names);
  }
  // Matches the cleared BatchScript. It comes after the model, so filling the list cannot leave an
  // example selected.
  ui_.BatchScripts->setProperty("currentIndex", -1);
  BatchScript = nullptr;
  BatchFiles.clear();
  ui_.BatchMessage->SetText(Qs(Lang::T(
      "Add the images to process: pick single files, whole folders, or any mix of both (you can also drop them "
      "here). Then choose the effect and parameters, and press 'Start batch'.")));
  // Set before the choice below, because the textChanged handler selects the folder option for a
  // non-empty text, even during filling. In the other order, a saved choice of "0" would be lost
  // whenever a folder is remembered.
  ui_.BatchDest->setProperty("text", Qs(Settings::Get("batchfolder", "")));
  // A saved "1" without a folder falls back to saving beside the sources.
  if (Settings::Get("batchtofolder", "0") == "1" && !TextOf(ui_.BatchDest).empty()) {
    ui_.BatchToFolder->setProperty("checked", true);
  } else {
    ui_.BatchBeside->setProperty("checked", true);
  }
  BatchFilling = false;
  ShowBatchFiles();
  ui_.BatchPanel->setVisible(true);
}

}  // namespace gr
