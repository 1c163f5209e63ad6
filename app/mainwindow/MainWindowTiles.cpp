// The tile-set panel: a grid of the preset tile sets and the user's own,
// five sliders that edit the selected set, its live preview, keeping the
// edited set as a new one, shuffling it, random sets, and tile-set files.
// Everything runs on the UI thread.
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/PaintBox.h"
#include "app/Controls/SampledDraw.h"
#include "app/Lang.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/Errors.h"
#include "core/effects/stylize/TileSet.h"
#include "core/image/Canvas.h"

namespace gr {

namespace {

// Edits tile sets by copying: a slider, the shuffle button or a random draw makes a new TileSet
// and hands it to ShowTileSet, which stores it in EditedTileSet, moves the sliders and repaints
// the preview. TileSets and tileCells_ share one index, so a change to the list is followed by
// RebuildTileThumbs and then SelectTile. The effect's choice, ChosenTileSet, changes here when
// ApplyTileSet runs. WireTiles has to run before the panel opens, because it fills the list with
// the presets.
constexpr uint32_t TileInk = 0xFF16202E;
constexpr uint32_t TilePaper = 0xFFF3F1EA;

// A whole number drawn uniformly from [low, high].
int Draw(int low, int high) { return QRandomGenerator::global()->bounded(low, high + 1); }

std::shared_ptr<const PixelBuffer> DrawTiles(const TileSet& tiles, int width, int height, int cells) {
  auto picture = std::make_shared<PixelBuffer>(width, height);
  Canvas canvas(*picture);
  tiles.Draw(canvas, static_cast<float>(width), static_cast<float>(height), cells, cells, TileInk, TilePaper);
  return picture;
}

}  // namespace

TileSet MainWindow::BuildTileSet() {
  struct Profile {
    int Bands[2], Weight[2], Fill[2], Jitter[2];
  };
  // Each pair is a lowest and a highest value, both included. Weight, fill and jitter are in
  // hundredths: {2, 6} gives a weight from 0.02 to 0.06.
  static constexpr Profile profiles[] = {
      {{4, 8}, {2, 6}, {0, 0}, {60, 100}},    {{1, 2}, {18, 38}, {0, 0}, {50, 100}},
      {{1, 5}, {5, 16}, {0, 0}, {0, 30}},     {{1, 3}, {0, 6}, {55, 100}, {60, 100}},
      {{1, 4}, {6, 20}, {25, 90}, {40, 100}}, {{1, 8}, {0, 40}, {0, 100}, {0, 100}},
  };
  static constexpr float curvatures[] = {0.0f, 0.25f, 0.46f, 0.62f, 0.85f, 1.0f};
  using enum TileKind;
  const Profile& p = profiles[Draw(0, 5)];
  TileSet tiles;
  // Every kind but Weave, in the order of the enumeration.
  int kind = Draw(0, 15);
  // A draw below Weave's number stands and one at or above it moves up by one. Weave cannot come
  // out, and the other sixteen kinds stay equally likely.
  if (kind >= static_cast<int>(Weave)) ++kind;
  tiles.Kind = static_cast<TileKind>(kind);
  tiles.Curvature = curvatures[Draw(0, 5)];
  tiles.Weight = static_cast<float>(Draw(p.Weight[0], p.Weight[1])) / 100;
  tiles.Fill = static_cast<float>(Draw(p.Fill[0], p.Fill[1])) / 100;
  // About half of the sets get a curvature off the fixed steps: 0.46 with a draw of -10 becomes
  // 0.36, and 1.0 with a draw of 7 is clamped back to 1.0.
  if (Draw(0, 1) == 0)
    tiles.Curvature = std::clamp(tiles.Curvature + static_cast<float>(Draw(-10, 10)) / 100, 0.0f, 1.0f);
  const TileKind k = tiles.Kind;
  if (k == Triangle || k == Petal || k == Beads) tiles.Fill = 1;
  // These kinds get a weight of at least 0.05 whatever the profile drew, even where the fill is
  // high. The last profile, for one, can draw a weight of 0.
  if (k == Diagonal || k == Step || k == Saw || k == Hatch || k == Spiral || k == Pinwheel || k == Fan) {
    tiles.Weight = std::max(0.05f, tiles.Weight);
  } else if (tiles.Weight < 0.02f && tiles.Fill < 0.05f) {
    tiles.Weight = 0.1f;  // a set that would draw nothing gets lines
  }
  tiles.Name = TileSet::FamilyName(k);
  tiles.Bands = k == Triangle ? 1 : Draw(p.Bands[0], p.Bands[1]);
  tiles.Jitter = static_cast<float>(Draw(p.Jitter[0], p.Jitter[1])) / 100;
  // Draw adds one to its upper bound, so 0x7FFFFFFE is the highest value it can take without
  // overflowing an int.
  tiles.Seed = Draw(0, 0x7FFFFFFE);
  tiles.EdgeWeight = 0;
  return tiles;
}

MainWindow::FileType MainWindow::TileFileType() { return {Lang::T("Grisaillerie tile set"), {"*.grt"}}; }

void MainWindow::WireTiles() {
  for (const TileSet& preset : TileSet::Presets()) TileSets.push_back(std::make_shared<const TileSet>(preset));
  // Needs at least one preset. From here on EditedTileSet is set, which the create and shuffle
  // handlers rely on when they copy it.
  EditedTileSet = TileSets.front();
  SignalRelay::Connect(ui_.TileClose, "clicked", [this] { CloseTilePanel(); });
  SignalRelay::Connect(ui_.TileCancel, "clicked", [this] { CloseTilePanel(); });
  SignalRelay::Connect(ui_.TileApply, "clicked", [this] { ApplyTileSet(); });
  for (QQuickItem* slider : {ui_.TileBands, ui_.TileWeight, ui_.TileCurve, ui_.TileFill, ui_.TileJitter})
    SignalRelay::Connect(slider, "valueChanged", [this] { OnTileSlider(); });
  SignalRelay::Connect(ui_.TileCreate, "clicked", [this] {
    auto made = std::make_shared<TileSet>(*EditedTileSet);
    // Numbers the new set after the user's own sets in the list: with two of them already there,
    // the name ends in 3. The subtraction counts on the presets still being part of TileSets.
    const size_t userSets = TileSets.size() - TileSet::Presets().size();
    made->Name = Lang::T(TileSet::FamilyName(made->Kind)) + " " + std::to_string(userSets + 1);
    TileSets.push_back(std::move(made));
    RebuildTileThumbs();
    SelectTile(static_cast<int>(TileSets.size()) - 1);
  });
  SignalRelay::Connect(ui_.TileShuffle, "clicked", [this] {
    auto shuffled = std::make_shared<TileSet>(*EditedTileSet);
    // Only the seed changes, so kind, name and slider values stay. The set in the grid is
    // untouched, because this is a copy.
    shuffled->Seed = Draw(0, 0x7FFFFFFE);
    ShowTileSet(std::move(shuffled));
  });
  SignalRelay::Connect(ui_.TileRandom, "clicked", [this] {
    // The random set is not in the grid, so no cell may stay highlighted. It joins the list when
    // the create button copies it.
    SelectedTile = -1;
    for (QQuickItem* cell : tileCells_) cell->setProperty("borderColor", QColor(Qt::transparent));
    ShowTileSet(std::make_shared<const TileSet>(BuildTileSet()));
  });
  SignalRelay::Connect(ui_.TileSave, "clicked", [this] { Report(SaveTileSets()); });
  SignalRelay::Connect(ui_.TileLoad, "clicked", [this] {
    const QPointer<MainWindow> self(this);
    PickOpenFile(Lang::T("Load tile set..."), {TileFileType()}).then(this, [self](std::optional<std::string> path) {
      if (self && path) self->LoadTileSet(*path);
    });
  });
  ui_.TilePreview->Painter = [this](QSizeF size) -> std::function<void(QPainter&)> {
    const int width = static_cast<int>(size.width()), height = static_cast<int>(size.height());
    if (width <= 0 || height <= 0 || !EditedTileSet) return nullptr;
    // The tiles are drawn here, and the returned function owns the finished picture. A later edit
    // replaces EditedTileSet without disturbing a paint that still uses the old one.
    return [picture = DrawTiles(*EditedTileSet, width, height, 10)](QPainter& painter) {
      SampledDraw::Draw(painter, *picture, QTransform(), SamplingOptions::Nearest());
    };
  };
}

void MainWindow::OpenTilePanel() {
  if (ToolRefused(false)) return;  // tiles need no picture
  LeaveTools();
  RebuildTileThumbs();
  std::shared_ptr<const TileSet> chosen = ChosenTileSet ? ChosenTileSet : TileSets.front();
  // Compared by kind and name, not by pointer: an applied set may be an edited copy, and loading a
  // file replaces the objects in the list.
  const auto same = std::find_if(TileSets.begin(), TileSets.end(), [&chosen](const auto& tiles) {
    return tiles->Kind == chosen->Kind && tiles->Name == chosen->Name;
  });
  // Has to come before ShowTileSet(chosen), since SelectTile puts the grid's own set into
  // EditedTileSet. Without a match the first cell is highlighted.
  SelectTile(same == TileSets.end() ? 0 : static_cast<int>(same - TileSets.begin()));
  // The sliders show the chosen set itself, even where the grid's differs.
  ShowTileSet(chosen);
  ui_.TileShade->setVisible(true);
  ui_.TileApply->forceActiveFocus();
}

QQuickItem* MainWindow::MakePanelItem(const char* file, QQuickItem* parent) {
  QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/qt/qml/Grisaillerie/mainwindow/") + QLatin1String(file)));
  auto* item = qobject_cast<QQuickItem*>(component.create());
  if (item == nullptr) throw std::runtime_error(component.errorString().toStdString());
  // Keeps the QML engine's garbage collector from deleting the item. The parent set next then
  // governs its lifetime, and the parent item places it in the scene.
  QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
  item->setParent(parent);
  item->setParentItem(parent);
  return item;
}

void MainWindow::RebuildTileThumbs() {
  for (QQuickItem* cell : tileCells_) {
    // deleteLater acts once control is back in the event loop, so the old cell is taken out of the
    // scene now and does not stand beside the new ones.
    cell->setParentItem(nullptr);
    cell->deleteLater();
  }
  tileCells_.clear();
  for (size_t i = 0; i < TileSets.size(); ++i) {
    QQuickItem* cell = MakePanelItem("TileCell.qml", ui_.TileThumbs);
    cell->setProperty("name", QString::fromStdString(TileSets[i]->Name));
    auto* paint = cell->findChild<PaintBox*>(QStringLiteral("TilePaint"));
    // Drawn once at 128 x 128, on first drawing, and scaled when shown.
    paint->Painter = [tiles = TileSets[i], kept = std::make_shared<std::shared_ptr<const PixelBuffer>>()](
                         QSizeF size) -> std::function<void(QPainter&)> {
      // The picture sits behind a shared pointer, so copies of this painter share one drawing. The
      // cell also holds its own tile set and does not look at TileSets again.
      if (!*kept) *kept = DrawTiles(*tiles, 128, 128, 4);
      // An area of 68 x 68 gives a side of 64, a scale of 0.5 and a left edge of 2; the top edge
      // is fixed at 4. An area of 4 units or less paints nothing.
      const double side = std::min(size.width(), size.height()) - 4;
      if (side <= 0) return nullptr;
      return [picture = *kept, side, left = (size.width() - side) / 2](QPainter& painter) {
        const double scale = side / 128;
        SampledDraw::Draw(painter, *picture, QTransform(scale, 0, 0, scale, left, 4),
                          SamplingOptions::Linear(MipmapMode::Linear));
      };
    };
    SignalRelay::Connect(cell, "pressed", [this, i] { SelectTile(static_cast<int>(i)); });
    tileCells_.push_back(cell);
  }
}

void MainWindow::SelectTile(int index) {
  // An index outside the list changes nothing, neither the highlight nor the edited set.
  if (index < 0 || index >= static_cast<int>(TileSets.size())) return;
  SelectedTile = index;
  for (size_t i = 0; i < tileCells_.size(); ++i)
    tileCells_[i]->setProperty("borderColor", static_cast<int>(i) == index ? QColor::fromRgba(0xFF1E90FFu)
                                                                            : QColor(Qt::transparent));
  ShowTileSet(TileSets[static_cast<size_t>(index)]);
}

void MainWindow::ShowTileSet(std::shared_ptr<const TileSet> tiles) {
  EditedTileSet = std::move(tiles);
  const TileSet& s = *EditedTileSet;
  const std::array<std::pair<QQuickItem*, FmxLabel*>, 5> rows{{{ui_.TileBands, ui_.TileBandsValue},
                                                               {ui_.TileWeight, ui_.TileWeightValue},
                                                               {ui_.TileCurve, ui_.TileCurveValue},
                                                               {ui_.TileFill, ui_.TileFillValue},
                                                               {ui_.TileJitter, ui_.TileJitterValue}}};
  const std::array<float, 5> values{static_cast<float>(s.Bands), s.Weight * 100.0f, s.Curvature * 100.0f,
                                    s.Fill * 100.0f, s.Jitter * 100.0f};
  // Setting a slider's value can emit valueChanged at once. Without the guard, OnTileSlider would
  // read sliders that are only partly moved and build a mixed set from them.
  SlidersUpdating = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].first->setProperty("value", std::nearbyint(static_cast<double>(values[i])));
    // Read back from the slider, so that the label shows the value it really took, for instance
    // after limiting it to its range. EditedTileSet keeps its exact numbers.
    const double shown = rows[i].first->property("value").toDouble();
    rows[i].second->setProperty("text", QString::number(static_cast<int>(std::nearbyint(shown))));
  }
  ShowTileRows(static_cast<int>(s.Kind));
  SlidersUpdating = false;
  ui_.TilePreview->Invalidate();
}

void MainWindow::OnTileSlider() {
  if (SlidersUpdating || !EditedTileSet) return;
  // Kind, name and seed carry over from the copy, while all five slider values are read anew.
  // Moving one slider therefore rounds the others too: a weight of 0.125 shows as 12 and becomes
  // 0.12.
  auto edited = std::make_shared<TileSet>(*EditedTileSet);
  auto read = [](QQuickItem* slider) { return std::nearbyint(slider->property("value").toDouble()); };
  edited->Bands = static_cast<int32_t>(read(ui_.TileBands));
  edited->Weight = static_cast<float>(read(ui_.TileWeight)) / 100;
  edited->Curvature = static_cast<float>(read(ui_.TileCurve)) / 100;
  edited->Fill = static_cast<float>(read(ui_.TileFill)) / 100;
  edited->Jitter = static_cast<float>(read(ui_.TileJitter)) / 100;
  ShowTileSet(std::move(edited));  // the grid and its selection stay
}

QFuture<void> MainWindow::SaveTileSets() {
  SaveRequest request;
  request.Title = Lang::T("Save tile set...");
  request.Name = "tiles.grt";
  request.Extension = "grt";
  request.Filters = {TileFileType()};
  const QPointer<MainWindow> self(this);
  return PickSaveFile(request).then(this, [self](std::optional<std::string> path) {
    if (!self || !path) return;
    std::vector<TileSet> all;
    // Writes the whole list, presets included, as it stands once the path is chosen. An edit that
    // was not added with the create button is not in it.
    for (const auto& tiles : self->TileSets) all.push_back(*tiles);
    try {
      TileSet::Save(*path, all);
    } catch (const IoError&) {
      self->Alert(Lang::T("Could not save the tile set."));
    } catch (const std::filesystem::filesystem_error&) {
      self->Alert(Lang::T("Could not save the tile set."));
    }
  });
}

void MainWindow::LoadTileSet(const std::string& path) {
  std::vector<TileSet> loaded;
  try {
    // A failed read leaves the list empty and goes on to the merge, so unreadable files and files
    // without sets can end in the same message.
    loaded = TileSet::Load(path);
  } catch (const IoError&) {
  } catch (const DataError&) {  // larger than any tile-set file
  } catch (const std::filesystem::filesystem_error&) {
  }
  const auto merged = MergeTileFile(loaded);
  if (!merged) return Alert(Lang::T("No tile set found in that file."));
  // The old list is dropped only after the merge gave a result. That result holds the complete new
  // list and the index to select in it.
  TileSets.clear();
  for (const TileSet& tiles : merged->first) TileSets.push_back(std::make_shared<const TileSet>(tiles));
  RebuildTileThumbs();
  SelectTile(merged->second);
}

void MainWindow::ApplyTileSet() {
  // Sharing the object is enough: the next edit puts a new one into EditedTileSet and leaves the
  // chosen set as it was applied.
  ChosenTileSet = EditedTileSet;
  CloseTilePanel();
  RestartPreviewTimer();
}

// Edits that were not applied need no undoing, because OpenTilePanel starts again from
// ChosenTileSet.
void MainWindow::CloseTilePanel() { ui_.TileShade->setVisible(false); }

}  // namespace gr
