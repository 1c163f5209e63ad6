// Opening pictures: the open dialog, reading a file on a pool thread with
// one message per expected failure, showing the opened picture as a new
// step, the built-in picture and dropped files.
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickWindow>
#include <QUrl>

#include <filesystem>
#include <new>
#include <system_error>

#include "app/Advanced.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/SvgIcon.h"
#include "app/Lang.h"
#include "app/LangControls.h"
#include "app/TextTools.h"
#include "app/mainwindow/MainWindow.h"
#include "core/Assets.h"
#include "core/Errors.h"
#include "core/files/HeifDecoder.h"
#include "core/files/PictureReader.h"
#include "core/files/WicDecoder.h"

namespace gr {
namespace {

// Brings a picture from the dialog, a drop or the built-in asset into the window. The dialog and
// drops both go through LoadImageAsync, which hands the path to Read; Read waits for the decoding
// job and turns the expected failures into messages. A decoded picture ends in ShowOpenedPicture,
// which pushes the history step and resets the view and preview. A RunningId other than -1 refuses
// an opening, and Reading stays set from the start of a read until its continuation, so two reads
// cannot overlap.
std::string FailedToLoad(const std::string& path) {
  std::string text = Lang::T("Failed to load image: ") + path;
  if (LowerExtension(path) == ".avif")
    text += "\n\n" + Lang::T("Opening AVIF images needs the free \"AV1 Video Extension\" from the Microsoft Store.");
  return text;
}

}  // namespace

MainWindow::FileType MainWindow::OpenFileTypes() {
  // This list shapes the dialog's filter and nothing else: IsImageFile goes by PictureExtensions
  // and drops by PictureFile::IsSupported, so a new format has to be added in those places too.
  return {Lang::T("Image files"), PatternsOf({"jpg", "jpeg", "png", "bmp", "webp", "avif", "heic", "heif", "svg"})};
}

MainWindow::FileType MainWindow::AllFilesType() { return {Lang::T("All files"), {"*.*"}}; }

// Takes extensions without the dot: "jpg" becomes "*.jpg".
std::vector<std::string> MainWindow::PatternsOf(const std::vector<std::string_view>& extensions) {
  std::vector<std::string> patterns;
  for (std::string_view extension : extensions) patterns.push_back("*." + std::string(extension));
  return patterns;
}

// The extension is lowered before the exact comparison, so the entries of PictureExtensions must
// be lower case and written the way LowerExtension returns them, with the dot.
bool MainWindow::IsImageFile(const std::string& path) {
  const std::string extension = LowerExtension(path);
  for (std::string_view known : PictureExtensions)
    if (extension == known) return true;
  return false;
}

std::string MainWindow::FormatSize(int width, int height) {
  return std::to_string(width) + " \u00D7 " + std::to_string(height);
}

// The future finishes on each way out: refused at once during a run, cancelled, loaded or failed.
// It carries no result, so a load that returned false after its message looks the same as a
// successful one.
QFuture<void> MainWindow::OpenImage() {
  if (RunningId != -1) return Done();
  // Remembered because the script window is put back at the end only if it was this call that
  // closed it; both finish and fail do so.
  const bool hidScript = CloseScriptWindow();
  // Shared, because the callbacks that settle the promise run after this function has returned.
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto finish = [this, done, hidScript] {
    if (hidScript) OpenScriptWindow();
    done->finish();
  };
  auto fail = [this, done, hidScript](std::exception_ptr error) {
    if (hidScript) OpenScriptWindow();
    done->setException(error);
    done->finish();
  };
  PickOpenFile(Lang::T("Select image file"), {OpenFileTypes(), AllFilesType()})
      .then(this,
            [this, finish, fail](QFuture<std::optional<std::string>> picked) {
              // The continuation takes the future rather than its value, so it runs after a failed
              // dialog too; result() then rethrows here and the error is passed on instead of
              // leaving the promise open.
              std::optional<std::string> path;
              try {
                path = picked.result();
              } catch (...) {
                return fail(std::current_exception());
              }
              // No path means the dialog was cancelled, which is a normal end and not an error.
              if (!path) return finish();
              LoadImageAsync(*path).then(this, [finish, fail](QFuture<bool> loaded) {
                try {
                  loaded.waitForFinished();  // finished already: this only rethrows a failure
                } catch (...) {
                  return fail(std::current_exception());
                }
                finish();
              });
            });
  return done->future();
}

std::optional<std::string> MainWindow::PictureFolder() const {
  // The built-in picture has no path, and a bare name such as "a.png" has an empty parent; both
  // give no folder.
  if (!SourcePath) return std::nullopt;
  std::string folder = std::filesystem::path(*SourcePath).parent_path().string();
  if (folder.empty()) return std::nullopt;
  return folder;
}

QFuture<std::optional<std::string>> MainWindow::ShowOpenDialog(const std::string& title,
                                                               const std::vector<FileType>& types) {
  return FilePicker::Open(window_, title, types, PictureFolder());
}

// Gives false at once while a run, other work or another read is going on, and false after a
// failed read, whose message Read has already shown. True means the picture is on screen.
QFuture<bool> MainWindow::LoadImageAsync(const std::string& path) {
  if (RunningId != -1 || Busy || Reading) return Ready(false);
  if (!BatchRunning && HeifDecoder::NeedsAddOn(path)) OfferHeifAddon();  // reading goes on whatever it does
  return Read(path).then(this, [this, path](std::optional<PictureFile::Opened> opened) {
    if (!opened) return false;
    ShowOpenedPicture(*opened, path, false);
    // Shown whole: a picture that fits the workspace at 100 % is shown so,
    // a larger one stays fitted rather than showing a crop of its middle.
    if (View().Zoom >= 1) View().ActualSize();
    // From holds the size before reduction and is set when the picture was opened smaller. A batch
    // gets no message, since nobody should have to answer one for each file.
    if (!BatchRunning && opened->From)
      Alert(Lang::Format("This picture is very large: it was opened at %s pixels instead of %s.",
                         {FormatSize(opened->Buffer->Width, opened->Buffer->Height),
                          FormatSize(opened->From->first, opened->From->second)}));
    return true;
  });
}

QFuture<std::optional<PictureFile::Opened>> MainWindow::Read(const std::string& path) {
  using Result = std::optional<PictureFile::Opened>;
  // Set before the job starts, so that a second call arriving meanwhile is turned away by
  // LoadImageAsync.
  Reading = true;
  // The setting is read here and copied into the job together with the path and the open function,
  // so the job does not reach into the window from its own thread.
  const int side = Advanced::SvgOpenSize();
  return Waiting<Result>([open = OpenPicture, path, side] { return open(path, side); })
      .then(this, [this, path](QFuture<Result> done) -> Result {
        // Cleared before result() can throw. The continuation takes the future itself and so runs
        // after a failure as well; otherwise Reading would stay set and block later openings.
        Reading = false;
        try {
          // Rethrows what the job threw. A result without a buffer counts as a failed load and
          // falls through to the message. The handlers below are tried from top to bottom, so a
          // type derived from another one must stay above it.
          if (Result opened = done.result(); opened && opened->Buffer) return opened;
          Alert(FailedToLoad(path));
        } catch (const PictureTooLargeException& error) {
          Alert(Lang::Format("This picture is too large to open (%s pixels).", {FormatSize(error.Width, error.Height)}));
        } catch (const OutOfMemory&) {
          Alert(Lang::T("Image too large for available memory: ") + path);
        } catch (const std::bad_alloc&) {
          Alert(Lang::T("Image too large for available memory: ") + path);
        } catch (const IoError&) {
          Alert(FailedToLoad(path));
        } catch (const DataError&) {
          Alert(FailedToLoad(path));
        } catch (const ArgumentError&) {
          Alert(FailedToLoad(path));
        } catch (const std::filesystem::filesystem_error&) {
          Alert(FailedToLoad(path));
        }
        // Reached after one of the messages above. An exception of a type not listed there is not
        // swallowed but passes into the returned future.
        return std::nullopt;
      });
}

// The path is empty for a picture that has no file. During a run, or without a buffer, nothing is
// changed.
void MainWindow::ShowOpenedPicture(const PictureFile::Opened& opened, const std::optional<std::string>& path,
                                   bool modified) {
  if (RunningId != -1 || !opened.Buffer) return;
  // Unsaved results still in the history keep the work marked unsaved.
  const bool unsavedBefore = Modified && !Steps.empty();
  SourcePath = path;
  LastApplied = {{}, -1};
  if (View().Split) ToggleSplitView();
  Picture image = HistoryStep::ToImage(*opened.Buffer);
  // The same buffer and image fill both pairs of arguments, because a freshly opened picture has
  // no result that differs from its source.
  PushStep(opened.Buffer, image, opened.Buffer, image, opened.Shapes);
  Modified = modified || unsavedBefore;
  ui_.DropZoneRect->setVisible(false);
  // LoadImageAsync reads the zoom right after this. A picture fitted at 2 is then brought back to
  // actual size, while one fitted at 0.5 stays as it is.
  View().Fit();
  ResetPreviewWindow();
  ShowPreviewSource();
  PreviewTimer.stop();
  PreviewTimer.start();
}

// Decodes on the calling thread. If the asset is absent, cannot be opened as JPEG or fails to
// decode, picture stays empty and an IoError is thrown.
void MainWindow::LoadDefaultImage() {
  if (RunningId != -1 || Busy) return;
  constexpr const char* name = "DefaultImage.jpg";
  std::optional<PixelBuffer> picture;
  if (auto bytes = Assets::Find(name))
    if (auto reader = OpenJpegBytes({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()}))
      picture = WicDecoder::DecodeReader(*reader, 0);
  if (!picture) throw IoError(std::string("cannot decode ") + name);
  PictureFile::Opened opened;
  opened.Buffer = std::make_shared<const PixelBuffer>(std::move(*picture));
  ShowOpenedPicture(opened, std::nullopt, false);
}

// Returns the first dropped entry that is a local, supported, regular file; web links, folders and
// other files are passed over. The error_code overload makes an unreadable path count as no file
// instead of throwing.
std::optional<std::string> MainWindow::DroppedPicturePath(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return std::nullopt;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const std::string path = url.toLocalFile().toStdString();
    std::error_code error;
    if (PictureFile::IsSupported(path) && std::filesystem::is_regular_file(path, error)) return path;
  }
  return std::nullopt;
}

// True tells the caller that the event was dealt with here, false that it should take its usual
// course.
bool MainWindow::HandleDrag(QQuickItem* target, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so the one cast fits both event types.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      const bool picture = DroppedPicturePath(drag->mimeData()).has_value();
      if (picture) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->setDropAction(Qt::IgnoreAction);
        drag->ignore();
      }
      // The mark belongs to the paint box: over the drop zone the drag is accepted just the same,
      // but without the mark.
      ui_.DropMark->setVisible(picture && target == ui_.SkPaintBox1);
      return true;
    }
    case QEvent::DragLeave:
      ui_.DropMark->setVisible(false);
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      ui_.DropMark->setVisible(false);
      if (auto path = DroppedPicturePath(drop->mimeData())) {
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        Report(LoadImageAsync(*path));
      }
      return true;
    }
    default:
      return false;
  }
}

void MainWindow::WireDrop() {
  for (QQuickItem* target : {static_cast<QQuickItem*>(ui_.DropZoneRect), static_cast<QQuickItem*>(ui_.SkPaintBox1)}) {
    // Without this flag a Qt Quick item gets no drag or drop events, and the event filter would
    // have nothing to see.
    target->setFlag(QQuickItem::ItemAcceptsDrops);
    target->installEventFilter(this);
  }
  ui_.DropZoneRect->setCursor(Qt::DragMoveCursor);
  ui_.HistoryRect->setCursor(Qt::PointingHandCursor);
  ui_.CropBar->setCursor(Qt::ArrowCursor);
  ui_.Cancel1->setCursor(Qt::PointingHandCursor);
  ui_.Check1->setCursor(Qt::PointingHandCursor);
  Lang::SetTip(ui_.Cancel1, "Cancel");
  Lang::SetTip(ui_.Check1, "Crop");
}

// Qt stacks override cursors, so each set needs one restore. Ignoring a repeated value keeps the
// two in step: two calls with true still need just one with false.
void MainWindow::SetWaitCursor(bool waiting) {
  // Over the cursors of the items too, which the window puts back as soon
  // as the pointer moves.
  if (waiting == waitCursor_) return;
  waitCursor_ = waiting;
  if (waiting) {
    window_->setCursor(Qt::WaitCursor);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    window_->unsetCursor();
    QGuiApplication::restoreOverrideCursor();
  }
}

}  // namespace gr
