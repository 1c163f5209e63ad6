/*
 * Asks for files and folders in dialogs that do not block: each entry point returns a future that
 * settles when its dialog closes. Make builds and styles the dialog, the entry point adjusts its
 * mode, and Await opens it and turns the accepted selection into a result. A cancelled dialog
 * gives an empty result, not a cancelled future. For saving, CompleteSavePath then settles the
 * extension from the typed name and the chosen filter, so the path returned can differ from the
 * one shown in the dialog.
 */
#include "app/FilePicker.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPalette>
#include <QPromise>
#include <QStandardPaths>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "app/Lang.h"
#include "app/Palette.h"
#include "app/TextTools.h"

namespace gr::FilePicker {

// Called with each dialog once it has been opened, before the caller gets its future.
std::function<void(QFileDialog&)> Opened;
// When false, the toolkit's own dialog is used in place of the desktop's.
bool Native = true;

namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// "*.jpg" gives "jpg"; "*.*" and other patterns give nothing.
std::string ExtensionOf(const std::string& pattern) {
  // Requires at least one character after "*.", so "*." gives nothing.
  if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0) return "";
  std::string extension = pattern.substr(2);
  // "*.*" leaves "*" and "*.jp?" leaves "jp?"; neither can be appended to a name.
  if (extension.find_first_of("*?[") != std::string::npos) return "";
  return TextTools::AsciiLower(extension);
}

std::vector<std::string> ExtensionsOf(const FileType& type) {
  std::vector<std::string> extensions;
  // Keeps the order of the patterns, because CompleteSavePath appends the first extension of a
  // type.
  for (const std::string& pattern : type.Patterns)
    if (std::string extension = ExtensionOf(pattern); !extension.empty()) extensions.push_back(extension);
  return extensions;
}

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

QStringList FilterTexts(const std::vector<FileType>& types) {
  QStringList filters;
  for (const FileType& type : types) filters << FilterText(type);
  return filters;
}

// The toolkit's dialog, except that a folder typed into the name field of
// a save dialog and accepted, which opens that folder, puts the last file
// name back into the field (or clears it), so that Save is at hand again.
class PickerDialog : public QFileDialog {
 public:
  PickerDialog(const QString& title, const QString& folder) : QFileDialog(nullptr, title, folder) {}

  // Follows the plain names typed, from the suggested one on.
  void KeepName(const QString& suggested) {
    // Looks the field up by the object name the toolkit's dialog gives it, so the options must
    // already be set.
    field_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    name_ = suggested;
    if (field_ == nullptr) return;  // the desktop's own dialog
    // textEdited fires for typing but not for setText, so names the program puts into the field do
    // not replace name_.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
      // A plain name, not a path on its way to a folder.
      if (!text.isEmpty() && !text.contains(QLatin1Char('/')) && !QFileInfo(directory(), text).isDir()) name_ = text;
    });
  }

  void accept() override {
    // Read before the base call, which on a folder enters it and changes the selection.
    const QStringList chosen = selectedFiles();
    const bool folder = field_ != nullptr && acceptMode() == AcceptSave && chosen.size() == 1 &&
                        QFileInfo(chosen.front()).isDir();
    QFileDialog::accept();
    // A dialog still visible after accept has entered the folder instead of closing.
    if (folder && isVisible()) field_->setText(name_);
  }

 private:
  QLineEdit* field_ = nullptr;
  QString name_;
};

// A dialog with the program's labels and colours, over the window, starting
// in the folder.
PickerDialog* Make(QWindow* over, const std::string& title, const std::vector<FileType>& types,
                  const std::optional<std::string>& folder, bool save) {
  auto* dialog = new PickerDialog(Qs(title), Qs(StartFolder(folder)));
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // The window asks before replacing a file itself.
  QFileDialog::Options options = QFileDialog::DontConfirmOverwrite;
  // Added to the set here because setOptions replaces all options at once.
  if (!Native) options |= QFileDialog::DontUseNativeDialog;
  dialog->setOptions(options);
  dialog->setNameFilters(FilterTexts(types));
  dialog->setLabelText(QFileDialog::Accept, Qs(Lang::T(save ? "Save" : "Open")));
  dialog->setLabelText(QFileDialog::Reject, Qs(Lang::T("Cancel")));
  dialog->setPalette(DialogPalette(Palette::Light));
  dialog->setWindowModality(Qt::ApplicationModal);
  // Without a window the dialog has no transient parent and keeps the position it gets by default.
  if (over != nullptr) {
    dialog->winId();  // makes the window, which then belongs to the main window
    if (QWindow* handle = dialog->windowHandle()) handle->setTransientParent(over);
  }
  return dialog;
}

// Opens the dialog and settles the future once it is closed; answer turns
// the accepted dialog into the path.
QFuture<std::optional<std::string>> Await(QFileDialog* dialog, QWindow* over,
                                          std::function<std::optional<std::string>(QFileDialog&)> answer) {
  // Shared because a QPromise cannot be copied, and both the handler and this function need it.
  auto promise = std::make_shared<QPromise<std::optional<std::string>>>();
  promise->start();
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, promise, answer = std::move(answer)](int result) {
    if (promise->future().isFinished()) return;  // closed once already
    std::optional<std::string> path;
    // The selection is checked here, so an answer function may take the first selected file
    // without testing.
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) path = answer(*dialog);
    promise->addResult(std::move(path));
    promise->finish();
    // The dialog is still emitting its signal here, so it is deleted later from the event loop.
    dialog->deleteLater();
  });
  dialog->open();
  if (over != nullptr && dialog->isVisible()) {
    const QRect area = over->geometry();
    // Centres on the window: an 800 x 500 dialog over a 1200 x 800 window at (100, 50) moves to
    // (300, 200).
    dialog->move(area.center() - dialog->rect().center());
  }
  // A hook that closes the dialog right here still works, since the promise is held until the
  // future is returned.
  if (Opened) Opened(*dialog);
  return promise->future();
}

}  // namespace

QString FilterText(const FileType& type) {
  QString title = Qs(type.Title).trimmed();
  // A translated title may carry a pattern list of its own.
  if (title.endsWith(QLatin1Char(')'))) {
    const qsizetype open = title.lastIndexOf(QLatin1Char('('));
    // Only the last bracket goes: "Pictures (raw) (*.dng)" becomes "Pictures (raw)". A title that
    // is nothing but a bracket is kept.
    if (open > 0) title = title.left(open).trimmed();
  }
  QStringList patterns;
  for (const std::string& pattern : type.Patterns) {
    // "*" also matches names without a dot.
    const QString shown = pattern == "*.*" ? QStringLiteral("*") : Qs(pattern);
    if (!patterns.contains(shown)) patterns << shown;
  }
  return title + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

std::string StartFolder(const std::optional<std::string>& folder) {
  std::error_code error;
  // The error_code form returns false for a folder that cannot be examined, where the plain one
  // would throw.
  if (folder && !folder->empty() && std::filesystem::is_directory(*folder, error)) return *folder;
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QDir(pictures).exists()) return pictures.toStdString();
  return QDir::homePath().toStdString();
}

// Returns the path with an extension that fits the chosen type. The order of the tests matters: a
// fitting extension wins, then an untouched suggestion is converted, then another known extension
// is respected, and any other ending counts as part of the name.
std::string CompleteSavePath(const std::string& path, const SaveRequest& request, int chosen) {
  const std::filesystem::path chosenPath(path);
  const std::string name = chosenPath.filename().string();
  std::string extension = chosenPath.extension().string();
  // The dot is dropped and the case folded, so "A.JPG" is compared as "jpg".
  extension = extension.empty() ? "" : TextTools::AsciiLower(extension.substr(1));
  std::vector<std::string> wanted;
  // A filter that was not found arrives as -1 and leaves the list empty, which is treated like all
  // files.
  if (chosen >= 0 && chosen < static_cast<int>(request.Filters.size())) wanted = ExtensionsOf(request.Filters[chosen]);
  // With the default extension "png", "scan" becomes "scan.png" and "scan.v2" stays as it is.
  if (wanted.empty()) {
    // All files: the name as typed, with the default extension when it has none.
    return extension.empty() && !request.Extension.empty() ? path + "." + request.Extension : path;
  }
  if (Contains(wanted, extension)) return path;
  // Suggested "photo.jpg", saved unchanged after switching to a PNG type, becomes "photo.png".
  // With the preselected type still chosen, the name is left to the tests below.
  if (!extension.empty() && name == request.Name && chosen != request.Selected) {
    // Another type chosen without touching the suggested name.
    return (chosenPath.parent_path() / chosenPath.stem()).string() + "." + wanted.front();
  }
  // "a.tif" typed under a PNG type stays when some filter or request.Known lists "tif"; "trip.v2"
  // is unknown and becomes "trip.v2.png".
  bool known = Contains(request.Known, extension);
  for (const FileType& type : request.Filters) known = known || Contains(ExtensionsOf(type), extension);
  if (known && !extension.empty()) return path;
  return path + "." + wanted.front();
}

QPalette DialogPalette(bool light) {
  std::map<std::string_view, QColor> colours;
  // Colours are looked up by key below; a key the dictionary lacks as a brush yields an invalid
  // QColor, not an error.
  for (const Palette::Resource& resource : Palette::Dictionary(light))
    if (resource.Type == Palette::Resource::Kind::Brush) colours[resource.Key] = QColor::fromRgba(resource.Colour);
  const QColor surface = colours["GrPopup"], field = colours["GrList"], card = colours["GrCard"];
  const QColor text = colours["GrText"], dim = colours["GrRowDim"], line = colours["GrLine"];
  QPalette palette;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    // The disabled group differs in its dimmed texts and in a highlight drawn in the line colour.
    const bool off = group == QPalette::Disabled;
    palette.setColor(group, QPalette::Window, surface);
    palette.setColor(group, QPalette::Base, field);
    palette.setColor(group, QPalette::AlternateBase, card);
    palette.setColor(group, QPalette::Button, colours["GrButtonFace"]);
    palette.setColor(group, QPalette::WindowText, off ? dim : text);
    palette.setColor(group, QPalette::Text, off ? dim : text);
    palette.setColor(group, QPalette::ButtonText, off ? dim : text);
    palette.setColor(group, QPalette::PlaceholderText, dim);
    palette.setColor(group, QPalette::BrightText, colours["GrHot"]);
    palette.setColor(group, QPalette::ToolTipBase, surface);
    palette.setColor(group, QPalette::ToolTipText, text);
    // Dark text on the accent reads well in both themes.
    palette.setColor(group, QPalette::Highlight, off ? line : colours["GrAccent"]);
    palette.setColor(group, QPalette::HighlightedText, QColor(0x0C, 0x16, 0x24));
    // The bevel shades are derived: lighter(130) is 30 percent brighter, and darker(150) below
    // divides the brightness by 1.5.
    palette.setColor(group, QPalette::Light, card.lighter(130));
    palette.setColor(group, QPalette::Midlight, card);
    palette.setColor(group, QPalette::Mid, line);
    palette.setColor(group, QPalette::Dark, line.darker(150));
    palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 120));
    palette.setColor(group, QPalette::Link, colours["GrAccent"]);
  }
  return palette;
}

QFuture<std::optional<std::string>> Open(QWindow* over, const std::string& title, const std::vector<FileType>& types,
                                         const std::optional<std::string>& folder) {
  QFileDialog* dialog = Make(over, title, types, folder, false);
  return Await(dialog, over, [](QFileDialog& done) -> std::optional<std::string> {
    return done.selectedFiles().front().toStdString();
  });
}

QFuture<std::vector<std::string>> OpenMany(QWindow* over, const std::string& title, const std::vector<FileType>& types,
                                           const std::optional<std::string>& folder) {
  QFileDialog* dialog = Make(over, title, types, folder, false);
  // Replaces the single-file mode set by Make, and must come before Await opens the dialog.
  dialog->setFileMode(QFileDialog::ExistingFiles);
  // The paths travel joined by a character no path holds.
  return Await(dialog, over, [](QFileDialog& done) -> std::optional<std::string> {
           return done.selectedFiles().join(QChar(0)).toStdString();
         })
      .then([](std::optional<std::string> joined) {
        std::vector<std::string> paths;
        // A cancelled dialog gives an empty list.
        if (!joined) return paths;
        // fromStdString goes by the string's length, so the zero characters survive the trip and
        // split the paths again.
        for (const QString& path : QString::fromStdString(*joined).split(QChar(0), Qt::SkipEmptyParts))
          paths.push_back(path.toStdString());
        return paths;
      });
}

QFuture<std::optional<std::string>> OpenFolder(QWindow* over, const std::string& title,
                                               const std::optional<std::string>& folder) {
  QFileDialog* dialog = Make(over, title, {}, folder, false);
  dialog->setFileMode(QFileDialog::Directory);
  // setOption adds to the options from Make, where setOptions would drop them.
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  return Await(dialog, over, [](QFileDialog& done) -> std::optional<std::string> {
    return done.selectedFiles().front().toStdString();
  });
}

QFuture<std::optional<std::string>> Save(QWindow* over, const SaveRequest& request) {
  PickerDialog* dialog = Make(over, request.Title, request.Filters, request.Folder, true);
  // Read back from the dialog, so that the text is in the same form as selectedNameFilter returns
  // and can be found by indexOf.
  const QStringList filters = dialog->nameFilters();
  if (request.Selected >= 0 && request.Selected < filters.size()) dialog->selectNameFilter(filters[request.Selected]);
  if (!request.Name.empty()) dialog->selectFile(Qs(request.Name));
  // Called even for an empty name, so the field is cleared after a folder was entered.
  dialog->KeepName(Qs(request.Name));
  // The request is copied into the handler, which runs long after the caller's reference may have
  // gone.
  return Await(dialog, over, [request, filters](QFileDialog& done) -> std::optional<std::string> {
    const int chosen = static_cast<int>(filters.indexOf(done.selectedNameFilter()));
    return CompleteSavePath(done.selectedFiles().front().toStdString(), request, chosen);
  });
}

}  // namespace gr::FilePicker
