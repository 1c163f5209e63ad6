// The file dialogs of the program: an open or save dialog over a window, with
// named filters, a start folder and, for saving, a suggested name. It is the
// toolkit's QFileDialog, which shows the desktop's own dialog where there is
// one and Qt's widget dialog elsewhere; the window never waits on it.
#pragma once

#include <QFuture>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class QPalette;
class QString;
class QWindow;

namespace gr::FilePicker {

// One entry of the type list: a title and its patterns ("*.jpg").
struct FileType {
  std::string Title;
  std::vector<std::string> Patterns;
};

// What a save dialog is asked.
struct SaveRequest {
  std::string Title;
  std::string Name;       // the suggested file name, no folder
  std::string Extension;  // the default extension, without its dot
  std::optional<std::string> Folder;
  std::vector<FileType> Filters;
  int Selected = 0;  // the filter chosen at the start
  // Extensions (without dot) kept as typed even when no offered filter
  // names them, so that the caller can refuse them with its own message.
  std::vector<std::string> Known;
};

// The filter line the dialog shows: the title without any pattern list it
// carries, then its patterns once ("JPEG image (*.jpg *.jpeg)"); "*.*"
// becomes "*", which also lists files without an extension.
QString FilterText(const FileType& type);

// Where a dialog starts: the folder when it exists, else the user's
// pictures folder, else the home folder.
std::string StartFolder(const std::optional<std::string>& folder);

// The path to write for the path chosen in a save dialog with the filter
// at index chosen: a name without an extension, or with one that no
// offered filter knows, takes the chosen filter's; the suggested name left
// as it was takes the chosen filter's extension instead of its own; a
// typed known extension stays.
std::string CompleteSavePath(const std::string& path, const SaveRequest& request, int chosen);

// The colours of the dialog in the light or the dark theme.
QPalette DialogPalette(bool light);

// Shows an open dialog for one existing file over the window; the chosen
// local path, or none when cancelled.
QFuture<std::optional<std::string>> Open(QWindow* over, const std::string& title, const std::vector<FileType>& types,
                                         const std::optional<std::string>& folder);
// The same for any number of existing files; none when cancelled.
QFuture<std::vector<std::string>> OpenMany(QWindow* over, const std::string& title, const std::vector<FileType>& types,
                                           const std::optional<std::string>& folder);
// Shows a folder dialog over the window, starting in folder when it exists;
// the chosen folder, or none when cancelled.
QFuture<std::optional<std::string>> OpenFolder(QWindow* over, const std::string& title,
                                               const std::optional<std::string>& folder);
// Shows a save dialog over the window; the path to write (completed as
// above), or none when cancelled.
QFuture<std::optional<std::string>> Save(QWindow* over, const SaveRequest& request);

// Tests: called with every dialog right after it was opened, and whether
// the desktop's own dialog may be used (tests drive Qt's widget dialog).
extern std::function<void(QFileDialog&)> Opened;
extern bool Native;

}  // namespace gr::FilePicker
