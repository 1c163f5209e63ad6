// Saving the current result: the suggested name, the save dialog, the
// replace question and the write on a pool thread, one file at a time, while
// a red dot blinks on the save button. The work counts as saved, and the
// save as made, only once its file is written; a failed write leaves the old
// file in place and the work unsaved.
#include <QFileInfo>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <filesystem>

#include "app/Advanced.h"
#include "app/Lang.h"
#include "app/NumberText.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "app/mainwindow/MainWindow.h"
#include "core/Errors.h"
#include "core/effects/EffectCatalog.h"
#include "core/files/AtomicFile.h"
#include "core/files/PictureFile.h"
#include "core/vector/VectorPicture.h"

namespace gr {

namespace {

// A whole-number setting within its range; fallback when empty or no number.
int Setting(std::string_view key, int fallback, int low, int high) {
  const std::optional<int> value = NumberText::ParseInt32(Settings::Get(key, ""));
  return value ? std::clamp(*value, low, high) : fallback;
}

}  // namespace

int MainWindow::JpegQuality() { return Setting("jpegquality", 90, 1, 100); }
int MainWindow::Resolution() { return Setting("dpi", 300, 10, 4800); }

std::string MainWindow::ResultSuffix(int effectId, const std::vector<int>& parameters) {
  const std::optional<EffectInfo> effect = EffectCatalog::Find(effectId);
  if (!effect) return Advanced::OutputSuffix("", "");
  std::string name = Lang::T(effect->Name);
  for (size_t at = name.find(" / "); at != std::string::npos; at = name.find(" / ", at + 1)) name.replace(at, 3, " ");
  std::string values;
  for (size_t i = 0; i < effect->ParamNames.size() && i < parameters.size(); ++i) {
    if (effect->ParamNames[i].empty()) continue;  // a slider the effect does not use
    values += (values.empty() ? "" : ", ") + std::to_string(parameters[i]);
  }
  return Advanced::OutputSuffix(name, values);
}

std::string MainWindow::SuggestName(bool vectorWanted) const {
  if (!SourcePath) return std::string("Grisaillerie_image") + (vectorWanted ? ".svg" : ".png");
  const std::filesystem::path source(*SourcePath);
  const std::string extension = TextTools::AsciiLower(source.extension().string());
  std::string suffix = ".png";
  if (vectorWanted) {
    suffix = ".svg";
  } else if (extension == ".jpg" || extension == ".jpeg") {
    suffix = ".jpg";
  } else if (extension == ".webp") {
    suffix = ".webp";
  }
  return source.stem().string() + ResultSuffix(LastApplied.second, LastApplied.first) + suffix;
}

QFuture<void> MainWindow::SaveImage() {
  if (StepIndex < 0 || Reading) return Done();
  return SavePicture(Steps[StepIndex].Buffer, Steps[StepIndex].Vector);
}

QFuture<void> MainWindow::SavePicture(const Picture& buffer, std::shared_ptr<const VectorPicture> vector) {
  SaveRequest request;
  request.Title = Lang::T("Save image file");
  request.Name = SuggestName(vector != nullptr);
  const std::string extension = std::filesystem::path(request.Name).extension().string();
  request.Extension = extension.empty() ? "" : extension.substr(1);
  request.Filters = {{Lang::T("JPEG image (*.jpg)"), {"*.jpg", "*.jpeg"}},
                     {Lang::T("PNG image (*.png)"), {"*.png"}},
                     {Lang::T("WebP image (*.webp)"), {"*.webp"}}};
  if (vector) request.Filters.push_back({Lang::T("SVG vector image (*.svg)"), {"*.svg"}});
  request.Filters.push_back({Lang::T("All files") + " (*.*)", {"*.*"}});
  request.Selected = extension == ".jpg" ? 0 : extension == ".webp" ? 2 : extension == ".svg" ? 3 : 1;
  // Typed as such, an SVG name for a result without a vector form is
  // refused with its own message.
  request.Known = {"jpg", "jpeg", "png", "webp", "svg"};
  request.Folder = PictureFolder();
  return PickSaveFile(request).then(this, [this, buffer, vector](std::optional<std::string> path) {
    if (!path) return Done();
    return MayWrite(*path).then(this, [this, path = *path, buffer, vector](bool mayWrite) {
      if (mayWrite) SaveTo(path, buffer, vector);
    });
  }).unwrap();
}

QFuture<bool> MainWindow::MayWrite(const std::string& path) {
  if (!std::filesystem::exists(path)) return Ready(true);
  const std::string name = std::filesystem::path(path).filename().string();
  return AskYesNoAsync(Lang::Format("The file \"%s\" already exists. Replace it?", {name}));
}

void MainWindow::SaveTo(const std::string& path, const Picture& buffer, std::shared_ptr<const VectorPicture> vector) {
  if (PictureFile::IsSvg(path) && !vector) {
    Alert("To save as SVG, apply the Vectorize effect (Stylize category) to this image first.");
    return;
  }
  SaveInBackground(path, buffer, std::move(vector));
}

QFuture<void> MainWindow::SaveInBackground(const std::string& path, const Picture& buffer,
                                           std::shared_ptr<const VectorPicture> vector) {
  ++PendingSaves;
  ShowSaveDot(true);
  return SaveFile(path, buffer, std::move(vector))
      .then(this,
            [this, buffer](QFuture<std::optional<std::string>> done) {
              std::optional<std::string> message;
              try {
                message = done.result();
              } catch (const std::exception& error) {
                message = error.what();
              } catch (...) {
                message = "An unknown error occurred.";
              }
              if (--PendingSaves == 0) ShowSaveDot(false);
              if (!message) {
                // Saved: the work is unsaved no more, unless another result
                // has been made meanwhile.
                if (StepIndex >= 0 && Steps[StepIndex].Buffer == buffer) Modified = false;
                for (const auto& handler : ImageSaved) handler();
                return;
              }
              Alert(Lang::T("Error saving image: ") + *message);
            });
}

QFuture<std::optional<std::string>> MainWindow::SaveFile(const std::string& path, const Picture& buffer,
                                                         std::shared_ptr<const VectorPicture> vector) {
  // Read before the write waits for its turn: a later change of the
  // settings does not reach a queued write.
  const int quality = JpegQuality(), dpi = Resolution();
  const bool smooth = Advanced::Antialiasing();
  auto promise = std::make_shared<QPromise<std::optional<std::string>>>();
  promise->start();
  QFuture<std::optional<std::string>> result = promise->future();
  auto write = [this, promise, path, buffer, vector, quality, dpi, smooth] {
    OnPool<std::optional<std::string>>([path, buffer, vector, quality, dpi, smooth]() -> std::optional<std::string> {
      try {
        WriteFile(path, buffer, vector, quality, dpi, smooth);
        return std::nullopt;
      } catch (const IoError& error) {
        return error.what();
      } catch (const std::filesystem::filesystem_error& error) {
        return error.what();
      } catch (const ArgumentError& error) {
        return error.what();
      } catch (const std::invalid_argument& error) {
        return error.what();
      }
    }).then(this, [this, promise](QFuture<std::optional<std::string>> done) {
      // The slot goes to the next waiting save, or back to the lock.
      if (saveQueue_.empty()) {
        ++SaveLockSlots;
      } else {
        std::function<void()> next = std::move(saveQueue_.front());
        saveQueue_.pop_front();
        next();
      }
      try {
        promise->addResult(done.result());
      } catch (...) {
        promise->setException(std::current_exception());
      }
      promise->finish();
    });
  };
  if (SaveLockSlots > 0) {
    --SaveLockSlots;
    write();
  } else {
    saveQueue_.push_back(std::move(write));
  }
  return result;
}

void MainWindow::WriteFile(const std::string& path, const Picture& buffer, std::shared_ptr<const VectorPicture> vector,
                           int quality, int dpi, bool antialiasing) {
  if (PictureFile::IsSvg(path) && vector) {
    // UTF-8 without a byte-order mark, so every character of the text is kept.
    AtomicFile::Write(path, vector->ToSvg(antialiasing));
    return;
  }
  if (!buffer) throw ArgumentError("no picture to save");
  if (vector && !antialiasing) {
    PictureFile::Save(vector->Render(buffer->Width, buffer->Height, false), path, quality, dpi);
    return;
  }
  PictureFile::Save(*buffer, path, quality, dpi);
}

void MainWindow::add_ImageSaved(std::function<void()> handler) {
  // Handlers may be added from any thread; the list is the UI thread's.
  QPointer<MainWindow> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, handler = std::move(handler)]() mutable {
        if (self) self->ImageSaved.push_back(std::move(handler));
      },
      QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

void MainWindow::ShowSaveDot(bool shown) {
  ui_.SaveDot->setVisible(shown);
  if (shown) {
    if (!SaveDotTimer.isActive()) SaveDotTimer.start();
  } else {
    SaveDotTimer.stop();
  }
}

void MainWindow::WireSave() {
  connect(&SaveDotTimer, &QTimer::timeout, this, [this] { ui_.SaveDot->setVisible(!ui_.SaveDot->isVisible()); });
}

QFuture<std::optional<std::string>> MainWindow::ShowSaveDialog(const SaveRequest& request) {
  return FilePicker::Save(window_, request);
}

}  // namespace gr
