// Parameter files from the two file buttons of the parameter block: saving
// every effect's values with the angularity and smooth-edges settings, and
// loading such a file (or one of the older generation, converted) back into
// the window. The files are small, so they are read and written at once.
#include <filesystem>

#include "app/Lang.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/Errors.h"
#include "core/effects/Angularity.h"
#include "core/files/ParameterFile.h"

namespace gr {

namespace {

// Runs a step that may fail on a promise of the command.
template <class Step>
void Settle(const std::shared_ptr<QPromise<void>>& done, Step&& step) {
  try {
    step();
  } catch (...) {
    done->setException(std::current_exception());
  }
  done->finish();
}

}  // namespace

MainWindow::FileType MainWindow::ParameterFileType() { return {Lang::T("Grisaillerie parameters"), {"*.grk"}}; }

std::optional<std::string> MainWindow::ConvertOldParameters(const std::string& path) {
  // The reader asks for current values; nothing the window keeps changes
  // unless the whole file was read.
  const auto before = Parameters;
  ParameterFile::Loaded loaded;
  try {
    loaded = ParameterFile::Load(path, [this](int32_t id) { return ParametersOf(id); });
  } catch (...) {
    Parameters = before;
    throw;
  }
  for (const auto& [id, values] : loaded.Values) Parameters[id] = values;
  for (const auto& [id, on] : loaded.SmoothEdges) {
    if (auto option = Options.find(id); option != Options.end()) option->second = on;
  }
  for (const auto& [id, read] : loaded.Angular) {
    if (!gr::Angularity::AppliesTo(id)) continue;
    const Angularity current = AngularOf(id);
    Angular[id] = {read.Angularity.value_or(current.Strength), read.Angular.value_or(current.On)};
  }
  ShowExtraSwitch();
  ShowEffectOptions(EffectId);
  if (loaded.Selected < 0) {
    SetParameters(ParametersOf(EffectId));
  } else {
    SelectEffect(loaded.Selected);
    RevealEffect(loaded.Selected);
  }
  if (loaded.Converted < 0) return std::nullopt;
  std::string message = Lang::Format(
      "Grisaillerie 3.x parameter file converted: %d effect(s) mapped to their Grisaillerie Studio equivalents.",
      {loaded.Converted});
  if (loaded.Unknown)
    message += "\n" + Lang::Format("The selected effect \"%s\" has no equivalent in this version.", {*loaded.Unknown});
  return message;
}

QFuture<void> MainWindow::LoadParameters() {
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  PickOpenFile(Lang::T("Load Parameters"), {ParameterFileType(), AllFilesType()})
      .then(this, [this, done](QFuture<std::optional<std::string>> picked) {
        Settle(done, [&] {
          const std::optional<std::string> path = picked.result();
          if (!path) return;
          const std::string prefix = Lang::T("Error loading parameters: ");
          try {
            if (auto message = ConvertOldParameters(*path)) Alert(*message);
          } catch (const IoError& error) {
            Alert(prefix + error.what());
          } catch (const DataError& error) {
            Alert(prefix + error.what());
          } catch (const std::filesystem::filesystem_error& error) {
            Alert(prefix + error.what());
          }
        });
      });
  return done->future();
}

QFuture<void> MainWindow::SaveParameters() {
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  SaveRequest request;
  request.Title = Lang::T("Save Parameters");
  request.Extension = "grk";
  request.Filters = {ParameterFileType(), AllFilesType()};
  request.Folder = PictureFolder();
  PickSaveFile(request).then(this, [this, done](QFuture<std::optional<std::string>> picked) {
    Settle(done, [&] {
      const std::optional<std::string> path = picked.result();
      if (!path) return;
      const std::string prefix = Lang::T("Error saving parameters: ");
      try {
        ParameterFile::Save(
            *path, [this](int32_t id) { return ParametersOf(id); },
            [this](int32_t id) {
              const Angularity setting = AngularOf(id);
              return ParameterFile::AngularSetting{setting.Strength, setting.On};
            },
            Options[401]);
      } catch (const IoError& error) {
        return Alert(prefix + error.what());
      } catch (const std::filesystem::filesystem_error& error) {
        return Alert(prefix + error.what());
      }
      Alert(Lang::T("Parameters saved successfully!"));
    });
  });
  return done->future();
}

}  // namespace gr
