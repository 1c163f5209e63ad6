// Favourites and recent effects: both lists read from and written to the
// settings, the favourites group at the top of the effect list, the stars
// of the effect rows and the one-entry favourites menu.
#include <QFontMetricsF>
#include <QQuickItem>
#include <QTimer>

#include <algorithm>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/SvgIcon.h"
#include "app/Lang.h"
#include "app/NumberText.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/effects/EffectCatalog.h"

namespace gr {
namespace {

// More are kept than the three FavouriteRows shows, so that others can move up when recent effects
// are also favourites.
constexpr size_t MostRecent = 12;

// Writes the form ReadEffectIds takes apart: 600, 313 and 100 become "600,313,100".
std::string JoinIds(const std::vector<int>& ids) {
  std::string text;
  for (int id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

bool Holds(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

// Reads ids parted by commas, keeps their order and drops repeats and ids outside the categories.
// "600,313,600" gives 600 and 313.
std::vector<int> MainWindow::ReadEffectIds(std::string_view text) {
  std::vector<int> ids;
  size_t start = 0;
  while (start <= text.size()) {
    // After the last comma find returns npos, which min turns into the text's length. The next
    // start is then one past the end and the loop stops.
    const size_t comma = std::min(text.find(',', start), text.size());
    const int id = NumberText::ParseInt32(TextTools::Trim(text.substr(start, comma - start))).value_or(0);
    if (EffectCatalog::InCategory(id) && !Holds(ids, id)) ids.push_back(id);
    start = comma + 1;
  }
  return ids;
}

void MainWindow::LoadFavourites() {
  Favourites = ReadEffectIds(Settings::Get("favourites", ""));
  Recent = ReadEffectIds(Settings::Get("recenteffects", ""));
  // The newest effect is at the front, so cutting the tail drops the oldest ones.
  if (Recent.size() > MostRecent) Recent.resize(MostRecent);
}

void MainWindow::SaveFavourites() {
  Settings::Set("favourites", JoinIds(Favourites));
  Settings::Set("recenteffects", JoinIds(Recent));
}

// Lists the favourites, or a hint with id 0 when there are none, and then up to three dimmed
// recent effects that are not favourites. With 313 as favourite and 600, 313, 100 as recent the
// rows are 313, 600, 100, and 600 carries the line.
std::vector<MainWindow::EffectRow> MainWindow::FavouriteRows() const {
  std::vector<EffectRow> rows;
  auto name = [](int id) { return EffectCatalog::Find(id).value_or(EffectInfo{}).Name; };
  for (int id : Favourites) rows.push_back({id, name(id), false, false});
  if (Favourites.empty()) rows.push_back({0, "☆ Click the star next to an effect to keep it here", true, false});
  int shown = 0;
  for (int id : Recent) {
    if (shown == 3) break;
    if (Holds(Favourites, id)) continue;
    rows.push_back({id, name(id), true, shown == 0});
    ++shown;
  }
  return rows;
}

// The stored rows are renewed even before the list exists, since SelectEffect and OnGroupSelection
// look positions up in them. They must match the model given to the group row for row.
void MainWindow::BuildFavourites() {
  favouriteRows_ = FavouriteRows();
  if (FavList == nullptr || favouriteGroup_ == nullptr) return;
  {
    // The old value is put back at the end, as a caller may have set Selecting itself.
    const bool before = Selecting;
    Selecting = true;
    QVariantList model;
    for (const EffectRow& row : favouriteRows_) {
      model.push_back(QVariantMap{{"id", row.Id},
                                  {"text", QString::fromStdString(row.Text)},
                                  {"dim", row.Dim},
                                  {"line", row.Line}});
    }
    favouriteGroup_->setProperty("rows", model);
    auto found = std::find_if(favouriteRows_.begin(), favouriteRows_.end(),
                              [this](const EffectRow& row) { return row.Id == EffectId; });
    // The new model may have moved the current effect or dropped it, so its row is looked up
    // again.
    FavList->setProperty("currentIndex",
                         found == favouriteRows_.end() ? -1 : static_cast<int>(found - favouriteRows_.begin()));
    Selecting = before;
  }
  ShowStars();
}

// Removing works for an id that is no longer in a category, adding does not. New favourites go to
// the end. Settings and stars are updated at once, the list itself after the current event.
void MainWindow::ToggleFavourite(int effectId) {
  if (auto found = std::find(Favourites.begin(), Favourites.end(), effectId); found != Favourites.end()) {
    Favourites.erase(found);
  } else if (EffectCatalog::InCategory(effectId)) {
    Favourites.push_back(effectId);
  } else {
    return;
  }
  SaveFavourites();
  ShowStars();
  // Not under the pointer of the star that was just pressed.
  QTimer::singleShot(0, this, [this] { BuildFavourites(); });
}

void MainWindow::NoteRecent(int effectId) {
  if (!EffectCatalog::InCategory(effectId)) return;
  // An effect that is already in front needs no write to the settings and no rebuild.
  if (!Recent.empty() && Recent.front() == effectId) return;
  // Taking the old entry out first keeps ids unique and turns the insertion into a move: 313, 100,
  // 600 becomes 600, 313, 100 when 600 is used.
  std::erase(Recent, effectId);
  Recent.insert(Recent.begin(), effectId);
  if (Recent.size() > MostRecent) Recent.resize(MostRecent);
  SaveFavourites();
  BuildFavourites();
}

void MainWindow::ShowStar(int effectId, QQuickItem* border, QQuickItem* icon) {
  const bool pinned = Holds(Favourites, effectId);
  border->setProperty("pinned", pinned);
  if (auto* svg = qobject_cast<SvgIcon*>(icon)) svg->SetIcon(pinned ? QStringLiteral("FavStarFilled") : QStringLiteral("FavStar"));
}

void MainWindow::ShowStars() {
  for (const auto& [id, star] : Stars) ShowStar(id, star.first, star.second);
}

void MainWindow::OnStarAttached(const QVariant& id, const QVariant& border, const QVariant& icon) {
  auto* borderItem = border.value<QQuickItem*>();
  auto* iconItem = icon.value<QQuickItem*>();
  if (borderItem == nullptr || iconItem == nullptr) return;
  // Stars keeps one entry per id, so a star attached later replaces the earlier one. The pointers
  // are not owned, which is why the group has to report a star that goes.
  Stars[id.toInt()] = {borderItem, iconItem};
  ShowStar(id.toInt(), borderItem, iconItem);
}

void MainWindow::OnStarDetached(const QVariant& id, const QVariant& border) {
  auto found = Stars.find(id.toInt());
  // A rebuilt row may attach its star before the old one is detached. Comparing the border keeps
  // the late report from removing the new entry.
  if (found != Stars.end() && found->second.first == border.value<QQuickItem*>()) Stars.erase(found);
}

void MainWindow::OnStarPressed(const QVariant& id) { ToggleFavourite(id.toInt()); }

void MainWindow::OnRowMenu(const QVariant& id, const QVariant& row, const QVariant& x, const QVariant& y) {
  auto* rowItem = row.value<QQuickItem*>();
  // The hint row has id 0 and gets no menu.
  if (rowItem == nullptr || id.toInt() <= 0) return;
  ShowFavMenu(id.toInt(), rowItem->mapToItem(ui_.Root, QPointF(x.toDouble(), y.toDouble())));
}

void MainWindow::ShowFavMenu(int effectId, QPointF point) {
  MenuEffectId = effectId;
  const QString text = QString::fromStdString(Holds(Favourites, effectId) ? "Remove from favourites" : "Add to favourites");
  ui_.FavMenuLabel->SetText(text);
  QFont font(ui_.FavMenuLabel->FontFamily());
  font.setPixelSize(14);
  const double textWidth =
      QFontMetricsF(font).horizontalAdvance(QString::fromStdString(Lang::T(text.toStdString()))) - 2.75;
  const double width = std::max(160.0, textWidth + 40);
  ui_.FavMenu->setWidth(width);
  const double rootWidth = ui_.Root->width(), rootHeight = ui_.Root->height();
  // The menu opens 10 left of and 16 above the point, so it lies under the pointer, and is held
  // inside the root. A point at x 950, a root width of 1000 and a menu width of 160 give 840. The
  // zone starts another 6 pixels further out on both axes.
  ui_.FavMenuZone->setX(std::clamp(point.x() - 10, 0.0, std::max(0.0, rootWidth - width)) - 6);
  ui_.FavMenuZone->setY(std::clamp(point.y() - 16, 0.0, std::max(0.0, rootHeight - 32)) - 6);
  ui_.FavMenuZone->setVisible(true);
}

void MainWindow::WireFavMenu() {
  SignalRelay::Connect(ui_.FavMenuZone, "hoveredChanged", [this] {
    // Leaving the zone closes the menu.
    if (!ui_.FavMenuZone->property("hovered").toBool()) ui_.FavMenuZone->setVisible(false);
  });
  SignalRelay::Connect(ui_.FavMenuItem, "pressed", [this] {
    ui_.FavMenuZone->setVisible(false);
    ToggleFavourite(MenuEffectId);
  });
}

// Replaces both lists in memory without saving them; the next SaveFavourites would write them to
// the settings. Despite its name, menuState is the id of the effect whose menu is opened, and 0 or
// less opens none.
void MainWindow::UseFavourites(const std::vector<int>& ids, int menuState) {
  Favourites.clear();
  for (int id : ids)
    if (EffectCatalog::InCategory(id) && !Holds(Favourites, id)) Favourites.push_back(id);
  Recent = {600, 313, 100};
  BuildFavourites();
  if (FavExpander) FavExpander->setProperty("expanded", true);
  if (menuState > 0) ShowFavMenu(menuState, QPointF(150, 560));
}

}  // namespace gr
