// The batch card and its progress shade: the list of the batch's pictures,
// the card's texts, and the write test of the folders a batch writes into.
// Collecting pictures and running the batch come with the batch logic.
#include <QTemporaryFile>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <filesystem>

#include "app/Controls/FmxLabel.h"
#include "app/Lang.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"

namespace gr {

namespace {

// A file can be made in the folder and removed again: the one test that
// also holds for access lists and read-only mounts.
bool CanMakeFileIn(const std::string& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return false;
  QTemporaryFile probe(QString::fromStdString((std::filesystem::path(folder) / ".grisaillerie-XXXXXX").string()));
  return probe.open();  // removed again when it goes out of scope
}

}  // namespace

std::string MainWindow::BatchEntryName(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

void MainWindow::ShowBatchFiles() {
  QVariantList entries;
  for (const std::string& path : BatchFiles) {
    entries.append(QVariantMap{{"name", QString::fromStdString(BatchEntryName(path))},
                               {"path", QString::fromStdString(path)}});
  }
  ui_.BatchList->setProperty("model", entries);
  const size_t count = BatchFiles.size();
  ui_.BatchCount->SetText(QString::fromStdString(
      count == 0   ? Lang::T("No images selected yet")
      : count == 1 ? Lang::T("1 image selected")
                   : Lang::Format("%d images selected", {static_cast<long long>(count)})));
}

std::vector<std::string> MainWindow::BatchOutputFolders(const std::vector<std::string>& files,
                                                        const std::optional<std::string>& destination) {
  if (destination) return {*destination};
  std::vector<std::string> folders;
  for (const std::string& file : files) {
    std::string folder = std::filesystem::path(file).parent_path().string();
    if (folder.empty()) folder = ".";
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  return folders;
}

bool MainWindow::CheckBatchFolders() {
  std::optional<std::string> destination;
  if (ui_.BatchToFolder->property("checked").toBool())
    destination = ui_.BatchDest->property("text").toString().toStdString();
  const auto writable = FolderWritable ? FolderWritable : CanMakeFileIn;
  for (const std::string& folder : BatchOutputFolders(BatchFiles, destination)) {
    if (writable(folder)) continue;
    Alert(Lang::T("Grisaillerie may not write in this folder:") + "\n" + folder + "\n\n" +
          Lang::T("Choose the folder for the results."));
    return false;
  }
  return true;
}

void MainWindow::WireBatch() {
  ShowBatchFiles();
  SignalRelay::Connect(ui_.BatchClose, "clicked", [this] {
    ui_.BatchPanel->setVisible(false);
    BatchFiles.clear();
    ShowBatchFiles();
  });
  SignalRelay::Connect(ui_.BatchStart, "clicked", [this] {
    if (CheckBatchFolders()) NotAvailable("batch processing");
  });
  NotAvailable("batch processing");
}

void MainWindow::OpenBatchPanel() {
  ui_.BatchMessage->SetText(QString::fromStdString(Lang::T(
      "Add the images to process: pick single files, whole folders, or any mix of both (you can also drop them "
      "here). Then choose the effect and parameters, and press 'Start batch'.")));
  ShowBatchFiles();
  ui_.BatchPanel->setVisible(true);
}

}  // namespace gr
