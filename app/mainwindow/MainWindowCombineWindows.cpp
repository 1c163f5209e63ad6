// Two helpers of the tile-set panel: the tile rows dimmed by the tile's
// kind, and the tile list after a tile-set file.
#include <algorithm>

#include "app/Controls/FmxLabel.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/effects/stylize/TileSet.h"

namespace gr {

// Gives the rows in the order bands, weight, curve, fill, jitter. Weight and jitter apply to every
// kind. Step yields true, true, false, false, true; a number that matches no listed kind leaves
// all five on.
std::array<bool, 5> MainWindow::TileRowsUsed(int tileKind) {
  auto kindIn = [tileKind](std::initializer_list<TileKind> kinds) {
    return std::any_of(kinds.begin(), kinds.end(), [tileKind](TileKind k) { return static_cast<int>(k) == tileKind; });
  };
  using enum TileKind;
  return {!kindIn({Triangle}), true, !kindIn({Diagonal, Step, Hatch, Weave, Beads}),
          !kindIn({Diagonal, Step, Saw, Hatch, Weave, Spiral, Pinwheel, Fan}), true};
}

void MainWindow::ShowTileRows(int tileKind) {
  // The row order must match TileRowsUsed, as the two arrays are paired by index.
  const std::array<std::array<QQuickItem*, 3>, 5> rows{{
      {ui_.TileBandsLabel, ui_.TileBands, ui_.TileBandsValue},
      {ui_.TileWeightLabel, ui_.TileWeight, ui_.TileWeightValue},
      {ui_.TileCurveLabel, ui_.TileCurve, ui_.TileCurveValue},
      {ui_.TileFillLabel, ui_.TileFill, ui_.TileFillValue},
      {ui_.TileJitterLabel, ui_.TileJitter, ui_.TileJitterValue},
  }};
  const std::array<bool, 5> used = TileRowsUsed(tileKind);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Only the middle item, the control, is disabled; the label and value are just dimmed with it.
    rows[i][1]->setEnabled(used[i]);
    for (QQuickItem* part : rows[i]) part->setOpacity(used[i] ? 1.0 : 0.6);
  }
}

// The presets come first, then the file's tiles whose kind and name match no preset. Repeats
// within the file are kept. An empty file gives no list at all.
std::optional<std::pair<std::vector<TileSet>, int>> MainWindow::MergeTileFile(const std::vector<TileSet>& fileTiles) {
  if (fileTiles.empty()) return std::nullopt;
  const auto& presets = TileSet::Presets();
  std::vector<TileSet> tiles(presets.begin(), presets.end());
  for (const TileSet& tile : fileTiles) {
    const bool builtIn = std::any_of(presets.begin(), presets.end(), [&](const TileSet& preset) {
      return preset.Kind == tile.Kind && preset.Name == tile.Name;
    });
    if (!builtIn) tiles.push_back(tile);
  }
  // Selects the first added tile: with 12 presets and 3 new tiles that is index 12. If nothing was
  // added, the first preset is chosen.
  const int chosen = tiles.size() > presets.size() ? static_cast<int>(presets.size()) : 0;
  return std::make_pair(std::move(tiles), chosen);
}

}  // namespace gr
