// The script text of the editor window: inserting ready-made lines, the
// example list, and opening and saving script files. Files are read and
// written on a pool thread; the window's state changes on the UI thread.
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "app/Lang.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ScriptWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/Errors.h"
#include "core/script/Script.h"

namespace gr {

namespace {

// Edits and exchanges the editor's script text: lines from the insert buttons are placed at the
// caret, while whole scripts come from the example list or from picked files. Import appends what
// it reads to Examples, then loads the first new entry through ChooseExample, the same path a
// listed example takes. Import and Save chain a picker, pool work and a continuation bound to this
// window, so only the last step touches its state. LastPath links the operations: a successful
// Save sets it, loading an example clears it, and the next Save takes its suggested name and
// folder from it.
QString Qs(const std::string& text) { return QString::fromStdString(text); }

// The scripts read from the picked files, in their order.
struct Imported {
  std::vector<std::pair<std::string, std::string>> Scripts;
};

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw IoError("cannot open " + path.string());
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw IoError("cannot read " + path.string());
  return bytes;
}

// Runs on a pool thread, so it works only on its arguments and returns the result instead of
// touching Examples.
Imported ReadScripts(const std::vector<std::string>& paths) {
  Imported imported;
  for (const std::string& path : paths) {
    const std::filesystem::path file(path);
    try {
      if (TextTools::AsciiLower(file.extension().string()) == ".zip") {
        // ReadLibrary finishes before the first entry is moved, so an archive that makes it throw
        // adds nothing at all.
        for (auto& entry : Script::ReadLibrary(ReadBytes(file))) imported.Scripts.push_back(std::move(entry));
      } else {
        std::string name = file.stem().string();
        // The name shown in the list comes from the file name: soft_glow.grs becomes "soft glow".
        std::replace(name.begin(), name.end(), '_', ' ');
        imported.Scripts.emplace_back(name, Script::ReadFile(file));
      }
    } catch (const IoError&) {
      // An unreadable file is skipped; the others are imported.
    } catch (const DataError&) {
      // So is a damaged archive.
    } catch (const std::filesystem::filesystem_error&) {
    }
  }
  return imported;
}

}  // namespace

// Works in bytes and never splits a line: a blank caret line is replaced, otherwise the new line
// goes below it. With "SWAP", the text "A\n\nB" and caret 2 give "A\nSWAP\nB" and caret 6; "A\nB"
// with caret 0 gives the same text and caret, by the other branch.
std::pair<std::string, int> ScriptWindow::Inserted(const std::string& text, int caret, const std::string& line) {
  const size_t c = static_cast<size_t>(std::clamp(caret, 0, static_cast<int>(text.size())));
  // At caret 0, c - 1 would wrap round to the largest size_t and rfind would search the whole
  // text, finding a line break after the caret.
  const size_t before = c == 0 ? std::string::npos : text.rfind('\n', c - 1);
  const size_t start = before == std::string::npos ? 0 : before + 1;
  size_t end = text.find('\n', c);
  if (end == std::string::npos) end = text.size();
  const std::string current = text.substr(start, end - start);
  // A carriage return counts as blank, so an empty line with a CR LF end is also replaced.
  const bool blank = current.find_first_not_of(" \t\r") == std::string::npos;
  if (blank) {
    std::string result = text.substr(0, start) + line + text.substr(end);
    return {result, static_cast<int>(start + line.size())};
  }
  std::string result = text.substr(0, end) + "\n" + line + text.substr(end);
  return {result, static_cast<int>(end + 1 + line.size())};
}

void ScriptWindow::InsertLine(const std::string& line) {
  if (Running) return;
  // The caret counts UTF-16 units; the text is worked on as UTF-8.
  const QString text = Memo->property("text").toString();
  const int caret = std::clamp(Caret(), 0, static_cast<int>(text.size()));
  // Only the text before the caret is measured: after a single "é" the caret is 1 in UTF-16 units
  // but 2 in bytes.
  const int byteCaret = static_cast<int>(text.left(caret).toUtf8().size());
  auto [result, end] = Inserted(text.toStdString(), byteCaret, line);
  const QString shown = Qs(result);
  // Converts back the other way. The returned offset lies right after the inserted line, so the
  // cut cannot fall inside a multi-byte character.
  const int unitCaret = static_cast<int>(QString::fromUtf8(result.data(), end).size());
  Memo->setProperty("text", shown);
  QMetaObject::invokeMethod(Memo, "select", Q_ARG(int, unitCaret), Q_ARG(int, unitCaret));
  Memo->setProperty("cursorPosition", unitCaret);
  Memo->forceActiveFocus();
}

void ScriptWindow::WireInsertPanel() {
  // The lines are produced at the click, not when wired, so they reflect the main window's state
  // at that moment. Each InsertLine leaves the caret at the end of its line, which makes the next
  // one land below it and keeps their order.
  auto insert = [this](const char* name, std::function<std::vector<std::string>()> lines) {
    SignalRelay::Connect(Named(name), "clicked", [this, lines] {
      if (Running) return;
      for (const std::string& line : lines()) InsertLine(line);
    });
  };
  auto fixed = [](std::string line) { return [line] { return std::vector<std::string>{line}; }; };
  insert("InsertEffectcurrent", [this] { return Main.ScriptEffectLines(); });
  insert("InsertBlend", fixed("BLEND myslot 50 normal"));
  insert("InsertSave", fixed("SAVE myslot"));
  insert("InsertLoad", fixed("LOAD myslot"));
  insert("InsertSwap", fixed("SWAP"));
  insert("InsertReset", fixed("RESET"));
  insert("InsertClear", fixed("CLEAR"));
  insert("InsertDonotclear", fixed("NOCLEAR"));
  insert("InsertResize", fixed("RESIZE 1920 1080"));
  insert("InsertTexture", [this] { return std::vector<std::string>{Main.TextureLine()}; });
  insert("InsertFrame", [this] { return std::vector<std::string>{Main.FrameLine(false)}; });
  insert("InsertFramebrushstrokes", [this] { return std::vector<std::string>{Main.FrameLine(true)}; });
  insert("InsertText", fixed("TEXT 50% 50% \"Grisaillerie\""));
  insert("InsertFont", fixed("FONT Arial 48 bold #FFFFFFFF"));
  SignalRelay::Connect(Named("InsertWatermark"), "clicked", [this] {
    if (Running) return;
    PickPicture().then(this, [this](std::optional<std::string> path) {
      // Running is tested again because a run may have started while the picture was being picked.
      if (path && !Running) InsertLine("WATERMARK 99% 99% \"" + *path + "\" alpha=100%");
    });
  });

  QQuickItem* combo = Named("ScriptCombo");
  QStringList names;
  // The names keep the order of Examples, so a row number is also the index ChooseExample expects.
  for (const auto& [name, text] : Examples) names << Qs(name);
  combo->setProperty("model", names);
  combo->setProperty("currentIndex", -1);
  std::optional<QSizeF> area = Main.WindowScreenArea ? Main.WindowScreenArea() : std::nullopt;
  if (!area && Main.PrimaryScreenArea) area = Main.PrimaryScreenArea();
  // Without any known screen area a height of 1040 is assumed.
  const int rows = ComboRows(area ? area->height() : 1040, Scale());
  combo->setProperty("maxDropDownHeight", rows * 24 + 4);
}

// Lets the list take half the work area in rows of 24 units, within 8 to 24 rows. A height of 1040
// gives 21 rows at scale 1 and 10 at scale 2. The scale must be above zero.
int ScriptWindow::ComboRows(double areaHeight, double scale) {
  return std::clamp(static_cast<int>(areaHeight * 0.5 / scale / 24), 8, 24);
}

void ScriptWindow::ChooseExample(int index) {
  if (Running || index < 0 || index >= static_cast<int>(Examples.size())) return;
  // A copy, so that dropping the carriage returns leaves the stored example as it was.
  std::string text = Examples[static_cast<size_t>(index)].second;
  size_t at = 0;
  while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
  SetText(text, 0);
  // The loaded text no longer belongs to the last saved file, so the next Save must not suggest
  // that name.
  LastPath.reset();
  SetStatus(Lang::T("Loaded:") + " " + Examples[static_cast<size_t>(index)].first, Grey);
}

QFuture<void> ScriptWindow::Import() {
  if (Running) return MainWindow::Done();
  return PickScripts()
      .then(this,
            [this](std::vector<std::string> paths) {
              if (paths.empty()) return MainWindow::Done();
              return MainWindow::OnPool<Imported>([paths] { return ReadScripts(paths); })
                  .then(this, [this](Imported imported) {
                    // Taken before appending, this is the index of the first new script: with 5
                    // examples present, it is 5.
                    const int first = static_cast<int>(Examples.size());
                    for (auto& script : imported.Scripts) Examples.push_back(std::move(script));
                    QStringList names;
                    for (const auto& [name, text] : Examples) names << Qs(name);
                    QQuickItem* combo = Named("ScriptCombo");
                    combo->setProperty("model", names);
                    combo->setProperty("currentIndex", -1);
                    const int added = static_cast<int>(imported.Scripts.size());
                    if (added > 0) {
                      combo->setProperty("currentIndex", first);
                      ChooseExample(first);
                      // Must follow ChooseExample, whose own "Loaded:" status it replaces.
                      SetStatus(Lang::Format("Imported %d script(s)", {added}), Grey);
                    } else {
                      SetStatus(Lang::T("No scripts found"), Red);
                    }
                  });
            })
      .unwrap();
}

void ScriptWindow::WriteScript(const std::string& path, const std::string& text) {
  std::string bytes = "\xEF\xBB\xBF";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // Skips the second half of a CR LF pair so that it yields one line end; "a\rb\r\n" is
      // written as "a\r\nb\r\n".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      bytes += "\r\n";
    } else if (text[i] == '\n') {
      bytes += "\r\n";
    } else {
      bytes += text[i];
    }
  }
  // Written beside the target and renamed over it, so a failed save keeps
  // the old script whole.
  const std::filesystem::path target(path);
  std::filesystem::path temporary = target;
  // Appended to the full name, as in look.grs.tmp, which keeps it in the target's folder, where a
  // rename need not cross file systems.
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) throw IoError("Cannot write " + path);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test because buffered bytes may only be written here; the destructor would
    // hide such a failure.
    file.close();
    if (!file) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw IoError("Cannot write " + path);
    }
  }
  std::error_code error;
  // The error_code form does not throw on a failed rename, which leaves room to remove the
  // temporary file first.
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw IoError("Cannot write " + path + ": " + error.message());
  }
}

QFuture<void> ScriptWindow::Save() {
  if (Running) return MainWindow::Done();
  std::error_code ignored;
  // A failure here is ignored and the dialog still opens.
  std::filesystem::create_directories(Settings::Folder(), ignored);
  FilePicker::SaveRequest request;
  request.Title = Lang::T("Save Script");
  request.Extension = "grs";
  if (LastPath) request.Name = std::filesystem::path(*LastPath).filename().string();
  request.Folder = LastPath ? std::filesystem::path(*LastPath).parent_path().string() : Settings::Folder().string();
  request.Filters = {{Lang::T("Grisaillerie scripts"), {"*.grs"}}, {Lang::T("Text files"), {"*.txt"}}};
  // Captured before the dialog opens, so later edits are not part of this save.
  const std::string text = Text();
  return PickSaveFile(request)
      .then(this,
            [this, text](std::optional<std::string> path) {
              if (!path) return MainWindow::Done();
              // Failures travel as a value: nullopt means written, a string is the message that
              // the continuation shows on the UI thread.
              return MainWindow::OnPool<std::optional<std::string>>([path = *path, text]() -> std::optional<std::string> {
                       try {
                         WriteScript(path, text);
                         return std::nullopt;
                       } catch (const std::exception& error) {
                         return std::string(error.what());
                       }
                     })
                  .then(this, [this, path = *path](std::optional<std::string> failure) {
                    if (failure) {
                      ShowNotice(*failure);
                      return;
                    }
                    // Reached only after a successful write, so a failed or cancelled save keeps
                    // the earlier path.
                    LastPath = path;
                    SetStatus(Lang::T("Saved:") + " " + std::filesystem::path(path).filename().string(), Grey);
                  });
            })
      .unwrap();
}

}  // namespace gr
