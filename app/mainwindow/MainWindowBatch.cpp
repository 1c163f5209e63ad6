// Batch processing: collecting the pictures of a batch, naming its output
// files, and the run, which takes one listed picture after the other through
// the window's own road (open, apply the selected effect or run the script,
// save the current step) and waits for each step on the event loop. The
// batch keeps no pictures of its own and never writes over a listed picture.
#include <QPointer>
#include <QTimer>

#include <filesystem>

#include "app/Advanced.h"
#include "app/Controls/FmxText.h"
#include "app/Lang.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "app/mainwindow/MainWindow.h"
#include "core/files/HeifDecoder.h"
#include "core/script/Script.h"

namespace gr {

namespace {

namespace fs = std::filesystem;

// One path as the run's names compare it: with its folder links resolved,
// without regard to letter case.
QString NameKey(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) resolved = fs::path(path).lexically_normal();
  return QString::fromStdString(resolved.string()).toCaseFolded();
}

// The files of a folder, with those of its subfolders when asked; folder
// links are not entered, so a link to a parent never loops.
std::vector<std::string> FolderFiles(const std::string& folder, bool subfolders) {
  std::vector<std::string> files;
  auto take = [&files](const fs::directory_entry& entry) {
    std::error_code error;
    if (entry.is_regular_file(error)) files.push_back(entry.path().string());
  };
  if (subfolders) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) take(entry);
  } else {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) take(entry);
  }
  return files;
}

// The most failed pictures a completion message names one by one.
constexpr size_t NamedFailures = 10;

}  // namespace

bool MainWindow::BatchNames::Contains(const std::string& path) const {
  const QString key = NameKey(path);
  return std::find(Keys.begin(), Keys.end(), key) != Keys.end();
}

void MainWindow::BatchNames::Add(const std::string& path) { Keys.push_back(NameKey(path)); }

QFuture<void> MainWindow::AddBatchFiles(const std::vector<std::string>& paths) {
  const bool wasEmpty = BatchFiles.empty();
  const bool subfolders = ui_.BatchSubfolders->property("checked").toBool();
  BatchNames seen;
  for (const std::string& path : BatchFiles) seen.Add(path);
  std::string errors;
  const std::array<int, 5> values = CurrentParameters();
  const QString suffix = QString::fromStdString(ResultSuffix(EffectId, {values.begin(), values.end()}));

  auto addOne = [&](const std::string& path, bool fromFolder) {
    if (!IsImageFile(path)) return;
    // Results of an earlier batch in a folder are not queued again.
    if (fromFolder &&
        QString::fromStdString(fs::path(path).stem().string()).endsWith(suffix, Qt::CaseInsensitive))
      return;
    if (seen.Contains(path)) return;
    seen.Add(path);
    BatchFiles.push_back(path);
  };
  for (const std::string& path : paths) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
      std::vector<std::string> files;
      try {
        files = FolderFiles(path, subfolders);
      } catch (const fs::filesystem_error& failure) {
        errors += "\n" + path + " (" + failure.code().message() + ")";
        continue;
      }
      for (const std::string& file : files) addOne(file, true);
    } else if (fs::is_regular_file(path, error)) {
      addOne(path, false);
    }
  }
  ShowBatchFiles();
  QFuture<void> opened = Done();
  if (wasEmpty && !BatchFiles.empty()) opened = LoadImageAsync(BatchFiles.front()).then([](bool) {});
  if (!errors.empty()) Alert(Lang::T("Some folders could not be read:") + errors);
  return opened;
}

std::string MainWindow::BatchOutputName(const std::string& source, const std::string& destination, bool hasVector,
                                        BatchNames& names) {
  const fs::path from(source);
  std::string extension = TextTools::AsciiLower(from.extension().string());
  const std::string format = Advanced::BatchFormat();
  if (!format.empty()) {
    extension = format;
  } else if (extension != ".jpg" && extension != ".jpeg" && extension != ".png" && extension != ".webp") {
    extension = ".png";
  }
  if (hasVector) extension = ".svg";
  const fs::path folder = destination.empty() ? from.parent_path() : fs::path(destination);
  const std::string base =
      (folder / (from.stem().string() + ResultSuffix(LastApplied.second, LastApplied.first))).string();
  std::string candidate = base + extension;
  for (int n = 2; names.Contains(candidate); ++n) candidate = base + " (" + std::to_string(n) + ")" + extension;
  names.Add(candidate);
  return candidate;
}

namespace {

// One run of the batch: what it goes through, where it writes, and what it
// has done so far. Each step continues on the event loop; the window is
// held weakly, so a closed window ends the run.
struct BatchRun : std::enable_shared_from_this<BatchRun> {
  QPointer<MainWindow> Window;
  std::vector<std::string> Files;
  std::shared_ptr<const Script> Commands;
  std::string Destination;
  MainWindow::BatchNames Names;
  size_t Index = 0;
  size_t Written = 0;
  std::vector<std::string> Failed;
  QPromise<void> Ended;

  std::string FileName() const { return fs::path(Files[Index]).filename().string(); }

  // Runs a step; an unexpected failure ends the run without its message.
  void Guard(const std::function<void(MainWindow&)>& step) {
    if (!Window) return End();
    try {
      step(*Window);
    } catch (const std::exception& error) {
      Abort(error.what());
    } catch (...) {
      Abort("An unknown error occurred.");
    }
  }
  // Goes on once no effect, script, reading or result turning runs.
  void WhenIdle(std::function<void(MainWindow&)> step) {
    Guard([self = shared_from_this(), step = std::move(step)](MainWindow& window) {
      if (window.RunningId == -1 && !window.Busy && !window.Reading) return step(window);
      QTimer::singleShot(50, &window, [self, step] { self->WhenIdle(step); });
    });
  }
  // Posted, so that what called back finishes first.
  std::function<void()> Later(std::function<void(MainWindow&)> step) {
    return [self = shared_from_this(), step = std::move(step)] {
      if (!self->Window) return self->End();
      QTimer::singleShot(0, self->Window.data(), [self, step] { self->Guard(step); });
    };
  }

  void Turn() {
    Guard([self = shared_from_this()](MainWindow& window) {
      if (self->Index >= self->Files.size() || window.BatchCancelled) return self->Finish(window);
      window.Named().BatchLabel->SetText(QString::fromStdString(Lang::Format(
          "Processing image %d of %d...",
          {static_cast<long long>(self->Index + 1), static_cast<long long>(self->Files.size())})));
      self->WhenIdle([self](MainWindow& window) {
        window.LoadImageAsync(self->Files[self->Index]).then(&window, [self](bool opened) {
          self->Guard([self, opened](MainWindow& window) {
            if (!opened) return self->Skip(self->FileName());  // the loader has said why
            self->Apply(window);
          });
        });
      });
    });
  }

  void Apply(MainWindow& window) {
    window.LastRunFailure.reset();
    auto applied = Later([self = shared_from_this()](MainWindow&) {
      self->WhenIdle([self](MainWindow& window) { self->Save(window); });
    });
    if (!Commands) return window.Button1Click(applied);
    window.RunScript(*Commands).then(&window, [self = shared_from_this(), applied](QFuture<void> done) {
      try {
        done.waitForFinished();
      } catch (const std::exception& error) {
        if (self->Window) self->Window->LastRunFailure = error.what();
      }
      applied();
    });
  }

  void Save(MainWindow& window) {
    // A picture whose effect or script failed is not saved as opened.
    if (window.LastRunFailure || window.StepIndex < 0) {
      return Skip(FileName() + (window.LastRunFailure ? " (" + *window.LastRunFailure + ")" : ""));
    }
    const HistoryStep& step = window.Steps[window.StepIndex];
    const std::string path = window.BatchOutputName(Files[Index], Destination, step.Vector != nullptr, Names);
    window.SaveFile(path, step.Buffer, step.Vector)
        .then(&window, [self = shared_from_this()](QFuture<std::optional<std::string>> done) {
          self->Guard([self, &done](MainWindow& window) {
            std::optional<std::string> error;
            try {
              error = done.result();
            } catch (const std::exception& failure) {
              error = failure.what();
            }
            if (error) {
              window.Alert(Lang::Format("Error saving image \"%s\": %s", {self->FileName(), *error}));
              self->Failed.push_back(self->FileName());
            } else {
              ++self->Written;
            }
            ++self->Index;
            self->Turn();
          });
        });
  }

  // The picture is not written; the completion message names it.
  void Skip(std::string failure) {
    Failed.push_back(std::move(failure));
    ++Index;
    Turn();
  }

  void Stop(MainWindow& window) {
    window.BatchRunning = false;
    window.Named().BatchShade->setVisible(false);
  }

  void Finish(MainWindow& window) {
    Stop(window);
    std::string message = Lang::Format("Batch complete: %d of %d images processed.",
                                       {static_cast<long long>(Written), static_cast<long long>(Files.size())});
    if (!Failed.empty()) {
      message += "\n\n" + Lang::T("These images were not saved:");
      for (size_t i = 0; i < Failed.size() && i < NamedFailures; ++i) message += "\n" + Failed[i];
      if (Failed.size() > NamedFailures)
        message += "\n" + Lang::Format("and %d more", {static_cast<long long>(Failed.size() - NamedFailures)});
    }
    window.Alert(message);
    window.BatchFiles.clear();
    window.ShowBatchFiles();
    End();
  }

  void Abort(const std::string& error) {
    if (Window) {
      Stop(*Window);
      Window->Alert(error);
    }
    End();
  }

  void End() {
    if (Ended.future().isFinished()) return;
    Ended.finish();
  }
};

}  // namespace

QFuture<void> MainWindow::RunBatch() {
  if (BatchRunning) return Done();
  const std::string typed = std::string(TextTools::Trim(ui_.BatchDest->property("text").toString().toStdString()));
  std::string destination;
  if (ui_.BatchToFolder->property("checked").toBool()) {
    if (typed.empty()) {
      Alert(Lang::T("Choose the folder for the results."));
      return Done();
    }
    // Only an absolute folder is taken: a relative one would depend on
    // where the program was started.
    std::error_code error;
    bool made = typed.starts_with('/');
    if (made) {
      fs::create_directories(typed, error);
      made = !error && fs::is_directory(typed, error);
    }
    if (!made) {
      Alert(Lang::T("This folder could not be created:") + "\n" + typed);
      return Done();
    }
    destination = typed;
  }
  if (!CheckBatchFolders()) return Done();
  Settings::Set("batchfolder", typed);
  Settings::Set("batchtofolder", destination.empty() ? "0" : "1");
  ui_.BatchPanel->setVisible(false);
  if (BatchFiles.empty()) return Done();
  if (std::any_of(BatchFiles.begin(), BatchFiles.end(),
                  [](const std::string& file) { return HeifDecoder::NeedsAddOn(file); }))
    OfferHeifAddon();

  auto run = std::make_shared<BatchRun>();
  run->Window = this;
  run->Files = BatchFiles;
  run->Commands = BatchScript;
  run->Destination = destination;
  // The listed pictures count as names already taken, so that no output
  // ever takes the name of a source.
  for (const std::string& file : run->Files) run->Names.Add(file);
  run->Ended.start();
  QFuture<void> ended = run->Ended.future();
  BatchRunning = true;
  BatchCancelled = false;
  ui_.BatchShade->setVisible(true);
  run->Turn();
  return ended;
}

}  // namespace gr
