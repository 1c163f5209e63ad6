// The LUT panel: the built-in lookup tables and the user's own in one list,
// a preview of the picture through the selected table (made on the pool
// 300 ms after the newest selection, so that walking the list computes only
// the last one), and the selected table made the LUTs effect's.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/PaintBox.h"
#include "app/Controls/SampledDraw.h"
#include "app/Lang.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ShellHooks.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/effects/photolab/Luts.h"
#include "core/image/Geometry.h"

namespace gr {

namespace {

// The longer side of the picture the preview works on.
constexpr double PreviewSide = 540;

}  // namespace

// Runs once per window: a second call would append the built-in names again and connect every
// signal twice.
void MainWindow::WireLuts() {
  // A null table marks a built-in one, which OnLutSelection loads by its name; a table from a file
  // is held in its entry.
  for (const std::string& name : Lut::EmbeddedNames()) LutEntries.emplace_back(name, nullptr);
  SignalRelay::Connect(ui_.LutClose, "clicked", [this] { CloseLutPanel(); });
  SignalRelay::Connect(ui_.LutCancel, "clicked", [this] { CloseLutPanel(); });
  SignalRelay::Connect(ui_.LutApply, "clicked", [this] { ApplyLut(); });
  SignalRelay::Connect(ui_.LutList, "currentIndexChanged", [this] {
    if (!lutFilling_) OnLutSelection();
  });
  SignalRelay::Connect(ui_.LutLoad, "clicked", [this] {
    const std::vector<FileType> types{{Lang::T("LUT files"), {"*.cube", "*.zip"}}, AllFilesType()};
    // The picker answers later, when the window may be gone, so the continuation goes through a
    // guarded pointer instead of a bare this.
    const QPointer<MainWindow> self(this);
    PickOpenFiles(Lang::T("Select LUT File (.cube)"), types).then(this, [self](std::vector<std::string> paths) {
      if (self && !paths.empty()) self->AddLutFiles(paths);
    });
  });
  ui_.LutPreview->Painter = [this](QSizeF size) { return LutPreviewPainter(size); };
  // A Qt Quick item accepts no mouse button unless told to, and the hook below would then see no
  // press.
  ui_.LutPreview->setAcceptedMouseButtons(Qt::AllButtons);
  EventHook::Install(ui_.LutPreview, [this](QObject*, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
      // Only the left button shows the unchanged picture. Pressing another one while it is held
      // goes back to the table's result, as does the release of any button.
      LutShowOriginal = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      LutShowOriginal = false;
    } else {
      return false;
    }
    ui_.LutPreview->Invalidate();
    return true;
  });
}

void MainWindow::OpenLutPanel() {
  if (ToolRefused()) return;
  // Kept so that CloseLutPanel can open the script window again when the panel goes.
  ScriptWasOpen = CloseScriptWindow();
  LeaveTools();  // the script window is closed already
  const Picture& source = Source;
  // The limit of 1 keeps a small picture at its own size. For 4000 x 3000 the ratios are 0.135 and
  // 0.18; the smaller wins and gives 540 x 405. The lower bound of 1 below serves very thin
  // pictures: 5000 x 3 would otherwise round to a height of 0.
  const double f = std::min({PreviewSide / source->Width, PreviewSide / source->Height, 1.0});
  if (f < 1) {
    const int width = std::max(1, static_cast<int>(std::nearbyint(source->Width * f)));
    const int height = std::max(1, static_cast<int>(std::nearbyint(source->Height * f)));
    LutPreviewSource = std::make_shared<const PixelBuffer>(Geometry::Resize(*source, width, height));
  } else {
    LutPreviewSource = source;
  }
  LutPreviewSourceImage = HistoryStep::ToImage(*LutPreviewSource);
  // The result of an earlier opening may belong to another picture, so the painter gets nothing to
  // draw until the new one is ready.
  LutPreviewImage.reset();
  // Starts from the table applied last, or else from the first entry. With an empty list the name
  // matches nothing and SelectLut ends with index -1.
  SelectLut(ChosenLut ? ChosenLut->Name : LutEntries.empty() ? std::string() : LutEntries.front().first);
  ui_.LutShade->setVisible(true);
  ui_.LutApply->forceActiveFocus();
}

// Rebuilds the visible list from LutEntries, so entries must be added or replaced before the call.
// An unknown name leaves nothing selected, and the table previewed before then stays in
// LutPreviewTable.
void MainWindow::SelectLut(const std::string& name) {
  QStringList names;
  for (const auto& entry : LutEntries) names << QString::fromStdString(entry.first);
  const auto found = std::find_if(LutEntries.begin(), LutEntries.end(),
                                  [&name](const auto& entry) { return entry.first == name; });
  const int index = found == LutEntries.end() ? -1 : static_cast<int>(found - LutEntries.begin());
  // Filling the list moves its selection on its own; the one asked for
  // counts once, whether the index changes or not.
  lutFilling_ = true;
  // The model goes first, because the index refers to the new names and a change of model can
  // itself move the index.
  ui_.LutList->setProperty("model", names);
  ui_.LutList->setProperty("currentIndex", index);
  lutFilling_ = false;
  OnLutSelection();
}

void MainWindow::OnLutSelection() {
  const int index = ui_.LutList->property("currentIndex").toInt();
  if (index < 0 || index >= static_cast<int>(LutEntries.size())) return;
  const auto& [name, table] = LutEntries[static_cast<size_t>(index)];
  // A built-in table is read anew at each selection, not kept in the list.
  LutPreviewTable = table ? table : std::make_shared<const Lut>(Lut::Load(name));
  ui_.LutName->setProperty("text", QString::fromStdString(name));
  PreviewLut();
}

// Each file is tried on its own: one that fails is reported and the loop goes on, and the tables
// already taken from other files stay in the list.
void MainWindow::AddLutFiles(const std::vector<std::string>& paths) {
  // These two messages stay in English: they name a file or quote the
  // reader's own words.
  const std::string unreadable = "No 3D LUT could be read from ", failed = "Error: ";
  std::optional<std::string> last;
  for (const std::string& path : paths) {
    try {
      std::vector<Lut> tables = Lut::LoadFile(path);
      if (tables.empty()) Alert(unreadable + std::filesystem::path(path).filename().string());
      for (Lut& table : tables) {
        // The name is copied before the table is moved from; it is needed afterwards for the
        // search, for a new entry and for the final selection.
        std::string name = table.Name;
        auto shared = std::make_shared<const Lut>(std::move(table));
        auto held = std::find_if(LutEntries.begin(), LutEntries.end(),
                                 [&name](const auto& entry) { return entry.first == name; });
        if (held != LutEntries.end()) {
          // A table with a known name replaces the old one in place and keeps its position in the
          // list. If that was a built-in, its entry is no longer null, so the loaded table is used
          // from now on.
          held->second = std::move(shared);
        } else {
          LutEntries.emplace_back(name, std::move(shared));
        }
        last = std::move(name);
      }
    } catch (const IoError& error) {
      Alert(failed + error.what());
    } catch (const DataError& error) {
      Alert(failed + error.what());
    } catch (const std::filesystem::filesystem_error& error) {
      Alert(failed + error.what());
    }
  }
  // If no file gave a table, the list and its selection stay untouched.
  if (last) SelectLut(*last);
}

// Each call takes a new number, and work carrying an older one is dropped. With three selections
// inside 300 ms the timers hold 1, 2 and 3; the first two find 3 in the member and stop before
// computing anything.
void MainWindow::PreviewLut() {
  const int generation = ++LutPreviewGeneration;
  const QPointer<MainWindow> self(this);
  Delay(300).then(this, [self, generation] {
    if (!self || self->LutPreviewGeneration != generation || !self->LutPreviewSource) return;
    struct Made {
      Picture Image;
    };
    // The task takes its own hold on the source and the table, so it never reads the window's
    // members from a pool thread, and a new selection cannot change them under it.
    OnPool<Made>([source = self->LutPreviewSource, table = self->LutPreviewTable] {
      auto context = std::make_shared<EffectContext>();
      context->Threads = Parallelism::ProcessorCount();
      context->ContourWidth = 1;
      context->Lut = table;
      // The effect's defaults: full strength, neutral tone, whatever the
      // sliders show.
      const PixelBuffer result = EffectRunner::Run(404, *source, {100, 50, 50, 50, 50}, context.get(), true);
      return Made{HistoryStep::ToImage(result)};
    }).then(self, [self, generation](Made made) {
      if (self->LutPreviewGeneration != generation) return;  // a newer one was asked for
      self->LutPreviewImage = made.Image;
      self->ui_.LutPreview->Invalidate();
    });
  });
}

// Returns null while there is no picture to show, as before the first result. Otherwise the
// function holds the image itself, so a newer result does not disturb a paint already handed out.
std::function<void(QPainter&)> MainWindow::LutPreviewPainter(QSizeF size) {
  const Picture image = LutShowOriginal ? LutPreviewSourceImage : LutPreviewImage;
  if (!image || image->Width <= 0 || image->Height <= 0) return nullptr;
  return [image, w = static_cast<float>(size.width()), h = static_cast<float>(size.height())](QPainter& painter) {
    // Fits the whole picture and centres it. 540 x 405 in a view of 800 x 450 gives a scale of
    // 1.111, a width of 600 and so 100 free on either side.
    const float s = std::min(w / static_cast<float>(image->Width), h / static_cast<float>(image->Height));
    const float left = (w - static_cast<float>(image->Width) * s) / 2;
    const float top = (h - static_cast<float>(image->Height) * s) / 2;
    SampledDraw::Draw(painter, *image, QTransform(s, 0, 0, s, left, top), SamplingOptions::Mitchell());
  };
}

// Takes the selected table, not the preview made with it, so applying works even before the 300 ms
// have passed.
void MainWindow::ApplyLut() {
  ChosenLut = LutPreviewTable;
  CloseLutPanel();
  RestartPreviewTimer();
}

// Also the way out for cancelling: ChosenLut is not touched here. The flag is cleared so that a
// later close cannot open the script window a second time.
void MainWindow::CloseLutPanel() {
  ui_.LutShade->setVisible(false);
  if (ScriptWasOpen) OpenScriptWindow();
  ScriptWasOpen = false;
}

// The first visible panel in this order gets the key, and true means that it was used up. While
// the optimizer's panel shows, Escape alone is handled, and no panel behind it sees the others.
bool MainWindow::PanelKeys(QKeyEvent& key) {
  QQuickItem* receiver = window_->activeFocusItem();
  if (ui_.OptimizerShade->isVisible()) {
    if (key.key() != Qt::Key_Escape) return false;
    OptimizerCancelled = true;
    key.accept();
    return true;
  }
  if (ui_.PickerShade->isVisible()) {
    return DialogKeys(
        key, receiver,
        [this] {
          // While the picker is loading it cannot be confirmed, but it can still be cancelled.
          if (!PickerLoading) ClosePicker(true);
        },
        [this] { ClosePicker(false); });
  }
  if (ui_.LutShade->isVisible()) return DialogKeys(key, receiver, [this] { ApplyLut(); }, [this] { CloseLutPanel(); });
  if (ui_.TileShade->isVisible()) {
    int step = 0;
    switch (key.key()) {
      case Qt::Key_Left: step = -1; break;
      case Qt::Key_Right: step = 1; break;
      case Qt::Key_Up: step = -3; break;  // three cells a row
      case Qt::Key_Down: step = 3; break;
      default: return DialogKeys(key, receiver, [this] { ApplyTileSet(); }, [this] { CloseTilePanel(); });
    }
    // On a slider the arrows move the slider.
    for (QQuickItem* item = receiver; item != nullptr; item = item->parentItem())
      if (item->inherits("QQuickSlider")) return false;
    // A step outside the list is ignored rather than wrapped, though the key still counts as used.
    // With 7 sets and tile 5 selected, Down would give 8 and does nothing, while Right goes to 6.
    const int next = SelectedTile + step;
    if (next >= 0 && next < static_cast<int>(TileSets.size())) SelectTile(next);
    key.accept();
    return true;
  }
  return false;
}

}  // namespace gr
