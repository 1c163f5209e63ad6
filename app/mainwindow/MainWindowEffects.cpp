// The effect list and the effect options: one folding group per category
// below the favourites, the selection of an effect, its option switch and
// angularity rows, and the places of the rows below them.
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "app/Controls/FmxLabel.h"
#include "app/Dialogs/ColorPanel.h"
#include "app/Dialogs/PipetteButton.h"
#include "app/Lang.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/effects/Angularity.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectRunner.h"

namespace gr {
namespace {

// Sets Selecting for the life of the guard and puts back the earlier value.
class SelectingGuard {
 public:
  // The members are set in the order they are declared, so before_ takes the old value before the
  // body writes true. Putting back that value instead of false lets guards nest: an inner one ends
  // with Selecting still true for the outer one.
  explicit SelectingGuard(bool& selecting) : selecting_(selecting), before_(selecting) { selecting_ = true; }
  ~SelectingGuard() { selecting_ = before_; }
  SelectingGuard(const SelectingGuard&) = delete;
  SelectingGuard& operator=(const SelectingGuard&) = delete;

 private:
  bool& selecting_;
  bool before_;
};

// BuildFavourites fills a model with the same four keys by hand, so a key that is renamed or added
// here has to change there as well.
QVariantList RowsModel(const std::vector<MainWindow::EffectRow>& rows) {
  QVariantList model;
  for (const MainWindow::EffectRow& row : rows) {
    model.push_back(QVariantMap{{"id", row.Id},
                                {"text", QString::fromStdString(row.Text)},
                                {"dim", row.Dim},
                                {"line", row.Line}});
  }
  return model;
}

// Rows keep the order of category.Effects, so a row's index is the effect's index in its category.
// OnGroupSelection and SelectEffect rebuild the rows on that ground to turn an index into an id
// and back.
std::vector<MainWindow::EffectRow> CategoryRows(const EffectCategory& category) {
  std::vector<MainWindow::EffectRow> rows;
  for (const EffectInfo& effect : category.Effects) rows.push_back({effect.Id, effect.Name, false, false});
  return rows;
}

}  // namespace

std::string MainWindow::EffectRow::ToString() const {
  return fmt::format("EffectRow {{ Id = {}, Text = {}, Dim = {}, Line = {} }}", Id, Text, Dim ? "True" : "False",
                     Line ? "True" : "False");
}

// The favourites go first and so take index 0 in CategoryLists. Calling this twice would append a
// second set of groups and connect the switches again, so that one press would toggle twice.
void MainWindow::BuildEffectSections() {
  BuildEffectList("Favourites", "FavStar", nullptr, 0);
  const auto& categories = EffectCatalog::Categories();
  // The address of the category is kept in CategoryLists, so the catalogue's categories must stay
  // where they are for as long as the lists are used. The first four groups get a margin of 20,
  // the later ones 18.
  for (size_t i = 0; i < categories.size(); ++i)
    BuildEffectList(categories[i].Name, categories[i].Icon, &categories[i], i < 4 ? 20 : 18);
  WireFavMenu();
  WireAngular();
  WireContourColour();
}

// Creates one group from QML, hands it to the layout and connects its signals. A null category
// stands for the favourites, whose rows come later from BuildFavourites.
void MainWindow::BuildEffectList(const std::string& name, const std::string& icon, const EffectCategory* category,
                                 double topMargin) {
  QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/qt/qml/Grisaillerie/mainwindow/EffectGroup.qml")));
  // Creation is split in two so that the parent, name, icon and margin are in place before
  // completeCreate finishes the bindings and runs the completion handlers.
  QObject* created = component.beginCreate(qmlContext(ui_.EffectsLayout));
  auto* group = qobject_cast<QQuickItem*>(created);
  // The cast also gives null when the QML root is some other kind of object; that object is
  // deleted here because nothing owns it yet. Deleting null after a failed creation does nothing.
  if (group == nullptr) {
    delete created;
    throw std::runtime_error("The effect list cannot be built: " + component.errorString().toStdString());
  }
  // The two parents do different work: the object parent owns the group and deletes it with the
  // layout, the item parent makes it appear there.
  group->setParent(ui_.EffectsLayout);
  group->setParentItem(ui_.EffectsLayout);
  group->setProperty("name", QString::fromStdString(name));
  group->setProperty("icon", QString::fromStdString(icon));
  group->setProperty("topMargin", topMargin);
  component.completeCreate();
  {
    // A new model can move the list's current index, which must not count as a choice by the user.
    SelectingGuard selecting(Selecting);
    group->setProperty("rows", category ? RowsModel(CategoryRows(*category)) : QVariantList{});
  }

  auto* expander = group->property("expander").value<QQuickItem*>();
  auto* list = group->property("list").value<QQuickItem*>();
  if (expander == nullptr || list == nullptr) throw std::runtime_error("The effect list's group has no list.");
  // The handlers below capture this index and not a reference to the entry, since adding later
  // groups may move the entries in memory. Entries must therefore not be removed or reordered.
  const size_t index = CategoryLists.size();
  CategoryLists.emplace_back(expander, list, category);
  if (category == nullptr) {
    FavExpander = expander;
    FavList = list;
    favouriteGroup_ = group;
  }
  // These signals are declared in QML and have no C++ member to point to, hence the connection by
  // text. Their untyped parameters arrive as QVariant, and a mismatch in the signature shows up at
  // run time, not when compiling.
  connect(group, SIGNAL(starAttached(QVariant, QVariant, QVariant)), this,
          SLOT(OnStarAttached(QVariant, QVariant, QVariant)));
  connect(group, SIGNAL(starDetached(QVariant, QVariant)), this, SLOT(OnStarDetached(QVariant, QVariant)));
  connect(group, SIGNAL(starPressed(QVariant)), this, SLOT(OnStarPressed(QVariant)));
  connect(group, SIGNAL(rowMenu(QVariant, QVariant, QVariant, QVariant)), this,
          SLOT(OnRowMenu(QVariant, QVariant, QVariant, QVariant)));
  SignalRelay::Connect(list, "currentIndexChanged", [this, index] { OnGroupSelection(index); });
  // A press on the header comes before the toggle it makes: where the
  // header was is where it stays.
  if (QQuickItem* header = expander->findChild<QQuickItem*>(QStringLiteral("PART_toggle")))
    SignalRelay::Connect(header, "pressed", [this, expander, header] {
      pressedHeader_ = expander;
      // Taken in scene coordinates, so that the later comparison in KeepHeaderAt includes
      // scrolling as well as changes in the layout.
      pressedHeaderY_ = header->mapToScene(QPointF(0, 0)).y();
    });
  SignalRelay::Connect(expander, "expandedChanged", [this, index] { OnGroupExpanded(index); });
}

// Turns the list's new current index into an effect. Changes made by the program are dropped
// through Selecting; otherwise SelectEffect, which sets the index of each list, would call itself
// again from here.
void MainWindow::OnGroupSelection(size_t group) {
  if (Selecting) return;
  const auto& [expander, list, category] = CategoryLists[group];
  const int index = list->property("currentIndex").toInt();
  // The favourites use the stored rows, because those are what the list shows: after
  // ToggleFavourite the favourites differ from the list until the delayed rebuild.
  const std::vector<EffectRow> rows = category ? CategoryRows(*category) : favouriteRows_;
  if (index < 0 || index >= static_cast<int>(rows.size())) return;
  // The hint shown in place of empty favourites has id 0 and selects nothing.
  if (rows[index].Id > 0) SelectEffect(rows[index].Id);
}

// Keeps at most one group open and then adjusts the scroll position: after a click the header
// stays in place, after an opening by the program the group is scrolled into view.
void MainWindow::OnGroupExpanded(size_t group) {
  QQuickItem* toggled = std::get<0>(CategoryLists[group]);
  // Opened or closed by a click on its header: the header stays under the
  // pointer, so that the next click lands on the row the user sees there.
  const bool clicked = pressedHeader_ == toggled;
  // The press is used up by this one change, so that a later opening by the program is not taken
  // for a click.
  pressedHeader_ = nullptr;
  if (clicked && Constructed) {
    const double before = pressedHeaderY_;
    // Put off until control is back in the event loop, because the other groups are closed further
    // down and the header's final place is not known yet.
    QTimer::singleShot(0, this, [this, toggled, before] { KeepHeaderAt(toggled, before); });
  }
  // Closing the other groups below calls this method again for those that were open; these nested
  // calls end here.
  if (!toggled->property("expanded").toBool()) return;
  for (const auto& [expander, list, category] : CategoryLists)
    if (expander != toggled) expander->setProperty("expanded", false);
  if (Constructed && !clicked) QTimer::singleShot(0, this, [this, toggled] { ScrollToGroup(toggled); });
}

// Scrolls by as much as the header has moved since the press. With a press at 400 and the header
// now at 250, moved is -150, so a contentY of 500 becomes 350 and the header is back at 400. At
// either end of the content the clamp wins and the header may shift.
void MainWindow::KeepHeaderAt(QQuickItem* expander, double sceneY) {
  auto* flickable = ui_.PresentedScrollBox2->property("contentItem").value<QQuickItem*>();
  if (flickable == nullptr) return;
  // Carries out a pending layout now; otherwise mapToScene would still give the old position.
  ui_.EffectsLayout->ensurePolished();
  const double most = std::max(0.0, ui_.LeftContent->height() - flickable->height());
  const double moved = expander->mapToScene(QPointF(0, 0)).y() - sceneY;
  const double contentY = flickable->property("contentY").toDouble();
  flickable->setProperty("contentY", std::clamp(contentY + moved, 0.0, most));
}

// Scrolls to 9 pixels above the group: with the layout at 40 and the panel at 300, y is 335 and
// contentY 331. The end of the content limits this, and content shorter than the view stays at 0.
void MainWindow::ScrollToGroup(QQuickItem* expander) {
  auto* flickable = ui_.PresentedScrollBox2->property("contentItem").value<QQuickItem*>();
  QQuickItem* panel = expander->parentItem();
  if (flickable == nullptr || panel == nullptr) return;
  const double y = ui_.EffectsLayout->y() + panel->y() - 5;
  const double most = std::max(0.0, ui_.LeftContent->height() - flickable->height());
  flickable->setProperty("contentY", std::min(most, std::max(0.0, y - 4)));
  flickable->setProperty("contentX", 0);
}

// Makes an effect the current one and brings the lists, sliders and options in line with it. An
// unknown id leaves everything as it was.
void MainWindow::SelectEffect(int effectId) {
  const std::optional<EffectInfo> info = EffectCatalog::Find(effectId);
  if (!info) return;
  // Set before the options are shown, because ShowExtraSwitch reads EffectId and gets no id
  // passed.
  EffectId = effectId;
  {
    SelectingGuard selecting(Selecting);
    for (const auto& [expander, list, category] : CategoryLists) {
      const std::vector<EffectRow> rows = category ? CategoryRows(*category) : favouriteRows_;
      auto found = std::find_if(rows.begin(), rows.end(), [&](const EffectRow& row) { return row.Id == effectId; });
      // An effect can be in the favourites and in a category at once, so it is marked wherever it
      // occurs; -1 clears the lists without it.
      list->setProperty("currentIndex", found == rows.end() ? -1 : static_cast<int>(found - rows.begin()));
    }
    ShowSliders(ParametersOf(effectId));
    for (size_t i = 0; i < 5; ++i) {
      paramLabels_[i]->SetText(QString::fromStdString(info->ParamNames[i]));
      // An empty name means the effect has no such parameter, and its slider is disabled.
      sliders_[i]->setEnabled(!info->ParamNames[i].empty());
    }
  }
  ShowEffectOptions(effectId);
  ShowTrailButtons();
  PreviewTimer.stop();
  PreviewTimer.start();
}

// Opening the group runs OnGroupExpanded, which closes the others and scrolls to it.
void MainWindow::RevealEffect(int effectId) {
  for (const auto& [expander, list, category] : CategoryLists) {
    // The favourites are passed over, so the effect is revealed in its own category even when it
    // is pinned.
    if (category == nullptr) continue;
    const bool lists = std::any_of(category->Effects.begin(), category->Effects.end(),
                                   [&](const EffectInfo& effect) { return effect.Id == effectId; });
    if (lists) expander->setProperty("expanded", true);
  }
}

// An empty label means that the effect has no option switch. An id added here also needs an entry
// in Options or a branch in ShowExtraSwitch and ToggleExtraSwitch; without one its switch would
// turn SvgFormat.
std::string MainWindow::OptionLabel(int effectId) {
  switch (effectId) {
    case 309: case 506: case 507: return "SVG format";
    case 401: case 510: return "Smooth edges";
    case 500: case 502: case 503: return "Draw shape contours";
    case 505: return "Contours only (SVG)";
    default: return "";
  }
}

namespace {
bool IsShapeEffect(int id) { return id == 500 || id == 502 || id == 503; }
}  // namespace

// Stacks the optional rows and moves what lies below them. The option switch adds 34, angularity
// 34 more, or 68 with its slider. With both and the slider shown the sum is 102, so ParamsRect is
// 537 high and Button1 sits at 466; with neither it is 435 and 364.
void MainWindow::ShowEffectOptions(int effectId) {
  const std::string label = OptionLabel(effectId);
  ui_.ExtraSwitch->setVisible(!label.empty());
  ui_.LabelExtra->setVisible(!label.empty());
  if (!IsShapeEffect(effectId)) ui_.ContourColorWindow->setVisible(false);
  double a = 0;
  if (!label.empty()) {
    ui_.LabelExtra->SetText(QString::fromStdString(label));
    ShowExtraSwitch();
    a = 34;
  }
  // The gr:: is needed because inside the class the plain name means the nested
  // MainWindow::Angularity.
  const bool offered = gr::Angularity::AppliesTo(effectId);
  const bool on = offered && AngularOf(effectId).On;
  ui_.AngularSwitch->setVisible(offered);
  ui_.LabelAngular->setVisible(offered);
  ui_.AngularTrackBar->setVisible(on);
  ui_.AngularLabelpc->setVisible(on);
  if (offered) {
    // The sum still holds just the option switch's share here: 0 puts this row at 351, 34 puts it
    // at 385. Its own height is added afterwards.
    ui_.LabelAngular->setY(a + 351);
    ui_.AngularSwitch->setY(a + 351);
    ui_.AngularTrackBar->setY(a + 378);
    ui_.AngularLabelpc->setY(a + 381);
    ShowAngularity(effectId);
    a += on ? 68 : 34;
  }
  ui_.ParamsRect->setHeight(a + 435);
  ui_.Button1->setY(a + 364);
  const bool erases = EffectRunner::SupportsEraseBackground(effectId);
  ui_.EraseBdSwitch->setOpacity(erases ? 1 : 0.6);
  ui_.Label23->setOpacity(erases ? 1 : 0.6);
  ui_.EraseBdSwitch->setEnabled(erases);
  ShowChoiceButton();
}

// An entry in Options goes before the shared flags. ToggleExtraSwitch tests in the same order and
// has to keep doing so, or the switch would show one value and change another.
void MainWindow::ShowExtraSwitch() {
  bool state = SvgFormat;
  if (auto option = Options.find(EffectId); option != Options.end()) {
    state = option->second;
  } else if (IsShapeEffect(EffectId)) {
    state = ShapeContours;
  } else if (EffectId == 505) {
    state = ContoursOnly;
  }
  StyleSwitch(ui_.ExtraSwitch, state, 19);
}

void MainWindow::ToggleExtraSwitch() {
  if (auto option = Options.find(EffectId); option != Options.end()) {
    option->second = !option->second;
  } else if (IsShapeEffect(EffectId)) {
    ShapeContours = !ShapeContours;
    if (ShapeContours) {
      ShowContourWindow();
    } else {
      ui_.ContourColorWindow->setVisible(false);
    }
  } else if (EffectId == 505) {
    ContoursOnly = !ContoursOnly;
  } else {
    // The SVG switch turns the last result into the other form, which is
    // not possible while the window waits on a background task.
    if (Busy) return;
    SvgFormat = !SvgFormat;
    ShowExtraSwitch();
    TurnResult();
    PreviewTimer.stop();
    PreviewTimer.start();
    // Returns early because this branch has already shown the switch and restarted the timer.
    return;
  }
  ShowExtraSwitch();
  PreviewTimer.stop();
  PreviewTimer.start();
}

// An effect without an entry reads as strength 50 and off, and reading stores nothing.
// ToggleAngularity starts from the same pair, so the two must agree.
MainWindow::Angularity MainWindow::AngularOf(int effectId) const {
  auto found = Angular.find(effectId);
  return found != Angular.end() ? found->second : Angularity{50, false};
}

void MainWindow::ShowAngularity(int effectId) {
  // Setting the slider fires valueChanged; without the guard its handler would store the shown
  // value as the user's and restart the preview.
  SelectingGuard selecting(Selecting);
  const Angularity setting = AngularOf(effectId);
  StyleSwitch(ui_.AngularSwitch, setting.On, 19);
  ui_.AngularTrackBar->setProperty("value", setting.Strength);
  ui_.AngularLabelpc->SetText(QString::number(setting.Strength));
}

void MainWindow::ToggleAngularity() {
  // An existing entry is left alone, so the strength survives switching off and on again.
  auto [entry, created] = Angular.try_emplace(EffectId, Angularity{50, false});
  entry->second.On = !entry->second.On;
  // The whole options area is laid out again, since the slider row appears or goes and moves what
  // is below it.
  ShowEffectOptions(EffectId);
  PreviewTimer.stop();
  PreviewTimer.start();
}

void MainWindow::WireAngular() {
  SignalRelay::Connect(ui_.ExtraSwitch, "pressed", [this] { ToggleExtraSwitch(); });
  SignalRelay::Connect(ui_.AngularSwitch, "pressed", [this] { ToggleAngularity(); });
  SignalRelay::Connect(ui_.AngularTrackBar, "valueChanged", [this] {
    const int value = SliderValue(ui_.AngularTrackBar->property("value").toDouble());
    // The label follows the slider even while Selecting is set; storing and previewing do not.
    ui_.AngularLabelpc->SetText(QString::number(value));
    if (Selecting) return;
    // Carries the On flag over, so a move of the slider changes the strength alone.
    Angular[EffectId] = {value, AngularOf(EffectId).On};
    PreviewTimer.stop();
    PreviewTimer.start();
  });
  SignalRelay::Connect(ui_.AngularLabelpc, "leftPressed",
                       [this] { EditValueInPlace(ui_.AngularLabelpc, ui_.AngularTrackBar); });
}

void MainWindow::StyleSwitch(QQuickItem* onOffSwitch, bool on, double travel) {
  onOffSwitch->setProperty("on", on);
  // The knob rests at 2 when off and at travel + 1 when on, which is 20 for a travel of 19.
  if (auto* knob = onOffSwitch->property("knob").value<QQuickItem*>()) knob->setX(on ? travel + 1 : 2);
}

void MainWindow::WireContourColour() {
  SignalRelay::Connect(ui_.ContourClose, "pressed", [this] { ui_.ContourColorWindow->setVisible(false); });
  // Both connections below hold their own copy of this function, as it is gone when the method
  // returns. An unchanged colour ends it early and costs no new preview.
  auto commit = [this] {
    const uint32_t colour = ui_.ContourColorPanel->Color();
    if (colour == ShapeContourColour) return;
    ShapeContourColour = colour;
    PreviewTimer.stop();
    PreviewTimer.start();
  };
  connect(ui_.ContourColorPanel, &ColorPanel::ColorChanged, this, [this, commit] {
    // While the pipette is picking, colour changes are not taken over; the end of picking commits
    // the last one.
    if (!ui_.ContourPipette->ShowsPicking()) commit();
  });
  connect(ui_.ContourPipette, &PipetteButton::PickingChanged, this, [commit](bool picking) {
    if (!picking) commit();
  });
}

void MainWindow::ShowContourWindow() {
  ui_.ContourColorPanel->SetColor(ShapeContourColour);
  QQuickItem* window = ui_.ContourColorWindow;
  const QPointF panel = ui_.RightPanelRect->mapToItem(ui_.Root, QPointF(0, 0));
  const QPointF extra = ui_.ExtraSwitch->mapToItem(ui_.Root, QPointF(0, 0));
  // Placed 12 pixels left of the right panel but at least 8 from the window's edge: a panel at
  // 1000 and a width of 260 give 728.
  window->setX(std::max(8.0, panel.x() - 12 - window->width()));
  // Starts 20 above the switch and moves up when the bottom would come closer than 8 to the edge.
  // With the switch at 700, a root height of 800 and a window height of 300, y is 492 and not 680.
  // A window too tall for the root starts at 8.
  window->setY(std::min(std::max(8.0, extra.y() - 20), std::max(8.0, ui_.Root->height() - window->height() - 8)));
  window->setVisible(true);
}

}  // namespace gr
