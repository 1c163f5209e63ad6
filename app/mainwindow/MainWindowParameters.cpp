// The five parameters of the selected effect: the values kept per effect,
// the sliders and their value labels (also typed in place), the trail of
// parameter sets with its undo and redo icons, resetting to the defaults,
// and the fixed seed of the effects.
#include <QFontMetricsF>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/NumberBox.h"
#include "app/Controls/SvgIcon.h"
#include "app/Lang.h"
#include "app/LangControls.h"
#include "app/NumberText.h"
#include "app/Palette.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

// Keeps five values per effect and ties them to the sliders, labels, preview and undo trail. A
// slider change stores its value and restarts PreviewTimer; when the timer fires with no slider
// held, PreviewTick records the set in the effect's trail and redraws the preview. Undo, redo and
// reset go through SetParameters, which ends in the same timer. Selecting marks slider moves made
// by the code, which must not be stored again. FillControlArrays has to run before the wiring,
// which reads its arrays.
constexpr size_t MostTrailSets = 200;

// An id that the catalog does not know gives five zeros.
std::array<int, 5> DefaultsOf(int effectId) {
  std::array<int, 5> values{};
  if (auto info = EffectCatalog::Find(effectId)) std::copy(info->Defaults.begin(), info->Defaults.end(), values.begin());
  return values;
}

}  // namespace

// Position i stands for the same parameter in all three arrays and in the stored sets, so the
// order here must match.
void MainWindow::FillControlArrays() {
  sliders_ = {ui_.TrackBar1, ui_.TrackBar2, ui_.TrackBar3, ui_.TrackBar4, ui_.TrackBar5};
  valueLabels_ = {ui_.P1labelpc, ui_.P2labelpc, ui_.P3labelpc, ui_.P4labelpc, ui_.P5labelpc};
  paramLabels_ = {ui_.Param1Label, ui_.Param2Label, ui_.Param3Label, ui_.Param4Label, ui_.Param5Label};
}

int MainWindow::SliderValue(double value) { return RoundToInt32(value); }

// The first request for an effect stores its defaults. The result is a reference into the map, so
// writing to it changes the kept values.
std::array<int, 5>& MainWindow::ParametersOf(int effectId) {
  auto found = Parameters.find(effectId);
  if (found == Parameters.end()) found = Parameters.emplace(effectId, DefaultsOf(effectId)).first;
  return found->second;
}

std::array<int, 5> MainWindow::CurrentParameters() { return ParametersOf(EffectId); }

void MainWindow::ShowSliders(const std::array<int, 5>& values) {
  // The old state is put back rather than false, so a caller that had already set Selecting keeps
  // it set.
  const bool before = Selecting;
  Selecting = true;
  for (size_t i = 0; i < 5; ++i) {
    sliders_[i]->setProperty("value", values[i]);
    // Written here as well as in OnSliderChanged, because a slider that already has the value
    // sends no change signal.
    valueLabels_[i]->SetText(QString::number(values[i]));
  }
  Selecting = before;
}

// Used for whole sets. The values are stored first, since the slider moves that follow run with
// Selecting set and store nothing.
void MainWindow::SetParameters(const std::array<int, 5>& values) {
  ParametersOf(EffectId) = values;
  ShowSliders(values);
  PreviewTimer.stop();
  PreviewTimer.start();
}

void MainWindow::OnSliderChanged(int index) {
  const int value = SliderValue(sliders_[index]->property("value").toDouble());
  valueLabels_[index]->SetText(QString::number(value));
  // The label follows a move made by the code too, but such a move is neither stored nor does it
  // restart the preview.
  if (Selecting) return;
  ParametersOf(EffectId)[index] = value;
  // Each change starts the interval afresh, so a quick series of changes leads to one tick after
  // the last of them.
  PreviewTimer.stop();
  PreviewTimer.start();
}

void MainWindow::PreviewTick() {
  // While a slider is dragged the timer keeps ticking and waits, so that a
  // drag leaves one set in the trail, at its end.
  auto dragging = [](QQuickItem* slider) { return slider->property("pressed").toBool(); };
  if (std::any_of(sliders_.begin(), sliders_.end(), dragging) || dragging(ui_.AngularTrackBar)) {
    PreviewTimer.start();
    return;
  }
  PreviewTimer.stop();
  // The trail grows only while a picture is open. It is recorded before the preview is drawn.
  if (Source) TrailParameters();
  UpdatePreview();
}

// Index points at the set now in use. Recording cuts off what was undone: with A, B, C and Index
// 1, a new set D leaves A, B, D and Index 2.
void MainWindow::TrailParameters() {
  std::shared_ptr<ParamTrail>& trail = Trails[EffectId];
  if (!trail) trail = std::make_shared<ParamTrail>();
  const std::array<int, 5> current = CurrentParameters();
  // After an undo or redo the current set equals the one at Index, so the tick they cause adds
  // nothing and the sets for redo survive.
  if (trail->Index >= 0 && trail->Values[trail->Index] == current) return;
  trail->Values.resize(trail->Index + 1);
  trail->Values.push_back(current);
  ++trail->Index;
  // Set 201 pushes out the oldest one. Index moves down with the rest, from 200 to 199, and still
  // points at the newest set.
  if (trail->Values.size() > MostTrailSets) {
    trail->Values.erase(trail->Values.begin());
    --trail->Index;
  }
  ShowTrailButtons();
}

// Shows by colour alone whether a step is possible: undo needs a set before Index, redo one after
// it. An effect without a trail has neither.
void MainWindow::ShowTrailButtons() {
  auto found = Trails.find(EffectId);
  const ParamTrail* trail = found != Trails.end() ? found->second.get() : nullptr;
  const bool canUndo = trail && trail->Index - 1 >= 0;
  const bool canRedo = trail && trail->Index + 1 < static_cast<int>(trail->Values.size());
  const bool light = Palette::Light.load(std::memory_order_relaxed);
  auto tint = [light](bool possible) {
    return QColor::fromRgba(possible ? (light ? 0xFF2A3744 : 0xFFD5D5D5) : (light ? 0xFF9AA7B8 : 0xFF737F91));
  };
  ui_.SkSvgParamUndo->SetTint(tint(canUndo));
  ui_.SkSvgParamRedo->SetTint(tint(canRedo));
}

void MainWindow::UndoParameters() {
  auto found = Trails.find(EffectId);
  if (found == Trails.end() || found->second->Index - 1 < 0) return;
  ParamTrail& trail = *found->second;
  // Index must move before SetParameters, so that the later tick compares the values with the set
  // they came from.
  --trail.Index;
  SetParameters(trail.Values[trail.Index]);
  ShowTrailButtons();
}

void MainWindow::RedoParameters() {
  auto found = Trails.find(EffectId);
  if (found == Trails.end() || found->second->Index + 1 >= static_cast<int>(found->second->Values.size())) return;
  ParamTrail& trail = *found->second;
  ++trail.Index;
  SetParameters(trail.Values[trail.Index]);
  ShowTrailButtons();
}

// The trail is left alone: with a picture open, the next tick records the defaults as a new set,
// so the values can be brought back with undo. The angular setting and the option are not part of
// a trail set.
void MainWindow::ResetParameters() {
  Angular.erase(EffectId);
  // Of the effects that have an option, 510 goes back to on and the others to off.
  if (auto option = Options.find(EffectId); option != Options.end()) option->second = EffectId == 510;
  ShowEffectOptions(EffectId);
  SetParameters(DefaultsOf(EffectId));
}

// Accepts a comma as the decimal sign and forces the number into the range: with 0 to 100, "12,6"
// gives 13 and "150" gives 100. Text that is not a number gives no value.
std::optional<int> MainWindow::ParseValueText(const std::string& text, double minimum, double maximum) {
  std::string number(TextTools::Trim(text));
  std::replace(number.begin(), number.end(), ',', '.');
  const std::optional<double> value = NumberText::ParseInvariantDouble(number, false);
  if (!value) return std::nullopt;
  return RoundToInt32(std::clamp(RoundEven(*value), minimum, maximum));
}

void MainWindow::EditValueInPlace(FmxLabel* label, QQuickItem* slider) {
  // One editor at a time: opening another commits the text of the one still open.
  if (valueEditor_ != nullptr) CloseValueEditor(true);
  QQuickItem* canvas = label->parentItem();
  if (canvas == nullptr) return;
  QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/qt/qml/Grisaillerie/mainwindow/ValueEditor.qml")));
  auto* box = qobject_cast<QQuickItem*>(component.create(qmlContext(canvas)));
  if (box == nullptr) throw std::runtime_error("The value editor cannot be built: " + component.errorString().toStdString());
  NumberBox* number = NumberBox::Of(box);
  number->SetMinimum(slider->property("from").toDouble());
  number->SetMaximum(slider->property("to").toDouble());
  box->setProperty("text", label->Text());
  QFont font = box->property("font").value<QFont>();
  font.setPixelSize(static_cast<int>(label->FontSize()));
  box->setProperty("font", font);
  const double width = std::max(45.0, label->width());
  box->setWidth(width);
  // The parent set here owns the box, and the parent item below makes it visible on the canvas; Qt
  // Quick needs both.
  box->setParent(canvas);
  box->setParentItem(canvas);
  // Keeps the right edge where the label has it: a label at 100 that is 30 wide gets a box 45 wide
  // at 85, and both end at 130.
  box->setX(label->x() + label->width() - width);
  box->setY(label->y() - 4);
  // Made transparent rather than hidden, and set back to 1 by CloseValueEditor.
  label->setOpacity(0);
  valueEditor_ = box;
  editedLabel_ = label;
  editedSlider_ = slider;
  SignalRelay::Connect(box, "commit", [this] { CloseValueEditor(true); });
  SignalRelay::Connect(box, "cancel", [this] { CloseValueEditor(false); });
  // Focus is taken once the current press has been handled. With the box as context, the call is
  // dropped if the box is deleted first.
  QTimer::singleShot(0, box, [box] {
    box->forceActiveFocus();
    QMetaObject::invokeMethod(box, "selectAll");
  });
}

void MainWindow::CloseValueEditor(bool commit) {
  QQuickItem* box = valueEditor_;
  if (box == nullptr) return;
  valueEditor_ = nullptr;  // closed exactly once, whatever closes it
  if (commit) {
    const double minimum = editedSlider_->property("from").toDouble();
    const double maximum = editedSlider_->property("to").toDouble();
    if (auto value = ParseValueText(box->property("text").toString().toStdString(), minimum, maximum))
      editedSlider_->setProperty("value", *value);
  }
  editedLabel_->setOpacity(1);
  box->setVisible(false);
  // Deleted later, because this may be running inside a signal of the box itself.
  box->deleteLater();
}

// Empty text returns to the automatic seed, and "0" is a seed like any other. On false neither
// FixedSeed nor the setting has been touched.
bool MainWindow::SetSeed(const std::string& text) {
  const std::string trimmed(TextTools::Trim(text));
  std::optional<int> seed;
  if (!trimmed.empty()) {
    seed = NumberText::ParseInt32(trimmed);
    if (!seed) return false;
  }
  FixedSeed = seed;
  Settings::Set("seed", seed ? std::to_string(*seed) : "auto");
  return true;
}

void MainWindow::AskSeed() {
  // Without a fixed seed the last one used is offered, so confirming it unchanged fixes that seed
  // for later runs.
  const int shown = FixedSeed.value_or(EffectContext::LastSeed.load());
  ShowMessage(Lang::T("Random seed") + "\n\n" + Lang::T("Seed (empty: automatic)"), std::to_string(shown),
              [this](const std::string& input) {
                if (SetSeed(input)) {
                  PreviewTimer.stop();
                  PreviewTimer.start();
                } else {
                  ShowStatus(Lang::Format("The seed \"%s\" is not a whole number; the seed stays as it was.",
                                          {std::string(TextTools::Trim(input))}),
                             false);
                }
              });
}

void MainWindow::PlaceParamIcons() {
  QFont font(ui_.ParamsLabel->FontFamily());
  font.setPixelSize(static_cast<int>(ui_.ParamsLabel->FontSize()));
  font.setWeight(QFont::Normal);
  double x = ui_.ParamsLabel->x() + QFontMetricsF(font).horizontalAdvance(QString::fromStdString(
                                                                         Lang::T(ui_.ParamsLabel->Text().toStdString()))) -
             2.75;
  // Shares the room left up to 232 among four gaps, after taking off four icons of 16. If the text
  // ends at 120 the gap is (232 - 120 - 64) / 4 = 12, and the icons stand at 132, 160, 188 and
  // 216. The limits keep the gap between 4 and 14.
  const double gap = std::clamp((232 - x - 64) / 4, 4.0, 14.0);
  for (SvgIcon* icon : {ui_.SkSvgParamUndo, ui_.SkSvgParamRedo, ui_.SkSvg44, ui_.SkSvg45}) {
    icon->setX(x + gap);
    x += gap + 16;
  }
}

void MainWindow::FadeTick() {
  // wake sets the count to 2, so the first tick merely counts down and the second fades the icons.
  // Hovering again in between starts the count over.
  if (--fadeCountdown_ > 0) return;
  FadeTimer.stop();
  for (SvgIcon* icon : {ui_.SkSvgParamUndo, ui_.SkSvgParamRedo, ui_.SkSvg44, ui_.SkSvg45}) {
    icon->setProperty("fading", true);
    icon->setOpacity(0.3);
  }
}

void MainWindow::WireParams() {
  // Copied into each hover handler below. It restores full opacity and refreshes the undo and redo
  // tints.
  auto wake = [this] {
    for (SvgIcon* icon : {ui_.SkSvgParamUndo, ui_.SkSvgParamRedo, ui_.SkSvg44, ui_.SkSvg45}) {
      icon->setProperty("fading", false);
      icon->setOpacity(1);
    }
    fadeCountdown_ = 2;
    FadeTimer.start();
    ShowTrailButtons();
  };
  for (QQuickItem* item : std::initializer_list<QQuickItem*>{ui_.ParamsLabel, ui_.SkSvgParamUndo, ui_.SkSvgParamRedo,
                                                             ui_.SkSvg44, ui_.SkSvg45})
    SignalRelay::Connect(item, "hoveredChanged", [item, wake] {
      if (item->property("hovered").toBool()) wake();
    });
  connect(&FadeTimer, &QTimer::timeout, this, [this] { FadeTick(); });
  Lang::SetTip(ui_.ParamsLabel, "Double-click to reset this effect's parameters\nRight-click to set the random seed");
  for (FmxLabel* label : paramLabels_) Lang::SetTip(label, "Double-click to reset this slider");
  SignalRelay::Connect(ui_.ParamsLabel, "rightReleased", [this] { AskSeed(); });
  SignalRelay::Connect(ui_.ParamsLabel, "doubleClicked", [this] { ResetParameters(); });
  SignalRelay::Connect(ui_.SkSvgParamUndo, "pressed", [this] { UndoParameters(); });
  SignalRelay::Connect(ui_.SkSvgParamRedo, "pressed", [this] { RedoParameters(); });
  SignalRelay::Connect(ui_.SkSvg44, "pressed", [this] { Report(LoadParameters()); });
  SignalRelay::Connect(ui_.SkSvg45, "pressed", [this] { Report(SaveParameters()); });
  // The icons stand right after the text, so they are placed again when its width or wording
  // changes, for example with another language.
  SignalRelay::Connect(ui_.ParamsLabel, "implicitWidthChanged", [this] { PlaceParamIcons(); });
  SignalRelay::Connect(ui_.ParamsLabel, "textChanged", [this] { PlaceParamIcons(); });
  PlaceParamIcons();
}

void MainWindow::WireParameterPanel() {
  for (size_t i = 0; i < 5; ++i) {
    // Each handler keeps its own copy of the index, while EffectId is read when the handler runs
    // and so follows the selected effect.
    const int index = static_cast<int>(i);
    SignalRelay::Connect(sliders_[i], "valueChanged", [this, index] { OnSliderChanged(index); });
    SignalRelay::Connect(valueLabels_[i], "leftPressed",
                         [this, index] { EditValueInPlace(valueLabels_[index], sliders_[index]); });
    SignalRelay::Connect(paramLabels_[i], "doubleClicked", [this, index] {
      // Resets one parameter through its slider, so that it is stored and previewed like a move by
      // hand.
      sliders_[index]->setProperty("value", DefaultsOf(EffectId)[index]);
    });
  }
  connect(&PreviewTimer, &QTimer::timeout, this, [this] { PreviewTick(); });
  // The first drawing of the two switches matches the layout; later ones
  // slide the knob by 19.
  StyleSwitch(ui_.EraseBdSwitch, EraseBackground, 20);
  StyleSwitch(ui_.AddTextureSwitch, AddTextureOn, 20);
  SignalRelay::Connect(ui_.EraseBdSwitch, "pressed", [this] {
    EraseBackground = !EraseBackground;
    StyleSwitch(ui_.EraseBdSwitch, EraseBackground, 19);
    PreviewTimer.stop();
    PreviewTimer.start();
  });
  SignalRelay::Connect(ui_.AddTextureSwitch, "pressed", [this] {
    AddTextureOn = !AddTextureOn;
    StyleSwitch(ui_.AddTextureSwitch, AddTextureOn, 19);
    RestartPreviewTimer();
  });
  WireParams();

  // The buttons of the side panels open their tools.
  SignalRelay::Connect(ui_.Button1, "clicked", [this] { Button1Click(nullptr); });
  SignalRelay::Connect(ui_.CropTool, "clicked", [this] { StartCrop(); });
  SignalRelay::Connect(ui_.ResizeTool, "clicked", [this] { OpenResize(); });
  SignalRelay::Connect(ui_.RotationTool, "clicked", [this] { OpenRotation(); });
  SignalRelay::Connect(ui_.TextTool, "clicked", [this] { OpenTextWindow(); });
  SignalRelay::Connect(ui_.TextureTool, "clicked", [this] { OpenTexturePanel(); });
  SignalRelay::Connect(ui_.FrameTool, "clicked", [this] { OpenFramePanel(); });
  SignalRelay::Connect(ui_.Button3, "clicked", [this] { OpenBrushPanel(); });
  SignalRelay::Connect(ui_.DefaultImageButton, "clicked", [this] { LoadDefaultImage(); });
}

}  // namespace gr
