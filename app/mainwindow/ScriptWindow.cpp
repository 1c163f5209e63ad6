/*
 * Runs the script editor: a QML window with a text memo, examples, help and a compact form shown
 * while a script runs. Run parses the text, switches the window to its running state and hands the
 * script to the main window; ProgressStep, ProgressPercent and Completed bring the results back.
 * Running guards most actions, and Minimized says which of the two layouts is up. Elements are
 * looked up by object name through Named, so the names here and in the QML have to agree. Keys,
 * presses and closing pass through eventFilter first.
 */
#include "app/mainwindow/ScriptWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/Controls/FmxText.h"
#include "app/Dialogs/NoticeWindow.h"
#include "app/Lang.h"
#include "app/LangControls.h"
#include "app/Palette.h"
#include "app/ThemeResources.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "core/script/Script.h"

namespace gr {

namespace {

// Sizes of the two layouts before the interface zoom; SetSize multiplies them by it.
constexpr double FullWidth = 829, FullHeight = 777;
constexpr double CompactWidth = 344, CompactHeight = 136;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// After an erase the search goes on from the "\n" that moved up, so one pass is enough. A "\r"
// without a "\n" behind it stays.
std::string WithoutCarriageReturns(std::string text) {
  size_t at = 0;
  while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
  return text;
}

// Without a colour the label keeps the one it has.
void SetLabel(QQuickItem* item, const std::string& text, std::optional<uint32_t> colour = std::nullopt) {
  if (item == nullptr) return;
  item->setProperty("text", Qs(text));
  if (colour) item->setProperty("color", QColor::fromRgba(*colour));
}

}  // namespace

// A replaceable source of examples. The constructor calls it once and keeps the result, so a
// replacement has to be in place before the window is built.
std::function<std::vector<std::pair<std::string, std::string>>()> ScriptWindow::Library = [] {
  return Script::Examples();
};
std::function<std::vector<std::string>()> ScriptWindow::HelpLines = [] { return Script::HelpLines(); };

const std::vector<std::string>& ScriptWindow::ExampleA() {
  static const std::vector<std::string> lines{"######################################",
                                              "###   Grisaillerie Example Script  ###",
                                              "###     Triple Watercolor Script   ###",
                                              "# Lines starting with # are comments #",
                                              "######################################",
                                              "",
                                              "#Start from the source image",
                                              "RESET",
                                              "CLEAR",
                                              "EFFECT Watercolor 30 40 40 100 20",
                                              "SAVE myslot",
                                              "RESET",
                                              "EFFECT Watercolor2 90 20 55 20 55",
                                              "BLEND myslot 50",
                                              "SAVE myslot",
                                              "RESET",
                                              "NOCLEAR",
                                              "EFFECT WatercolorSplashes 10 70 10 50 80",
                                              "BLEND myslot 70",
                                              "EFFECT Adjustments 55 52 55 15 52",
                                              "FONT Georgia 24 italic #AAFFFFFF",
                                              "TEXT 99% 99% 'Grisaillerie' shadow=on",
                                              "FRAME brushstrokes 20 #FFFFFFFF",
                                              "TEXTURE #1 30 1"};
  return lines;
}

const std::vector<std::string>& ScriptWindow::ExampleB() {
  static const std::vector<std::string> lines{"# Grisaillerie Example Script",
                                              "# Lines starting with # are comments",
                                              "####################################",
                                              "",
                                              "#Start from the source image",
                                              "RESET",
                                              "EFFECT Watercolor 30 40 40 100 20",
                                              "SAVE myslot",
                                              "RESET",
                                              "EFFECT Watercolor2 90 20 55 20 55",
                                              "BLEND myslot 50",
                                              "SAVE myslot",
                                              "NOCLEAR",
                                              "EFFECT WatercolorSplashes 10 70 10 50 80",
                                              "BLEND myslot 70",
                                              "EFFECT Adjustments 55 52 55 15 52",
                                              "FONT Georgia 24 italic #AAFFFFFF",
                                              "TEXT 99% 99% 'Grisaillerie' shadow=on",
                                              "FRAME brushstrokes 20 #FFFFFFFF",
                                              "TEXTURE #2 30 1"};
  return lines;
}

// Builds the window from QML in the main window's engine, then fills and wires it. The order
// matters: Named needs window_, SetText needs Memo, and ApplyTheme walks the list that Wire fills.
// A failure throws.
ScriptWindow::ScriptWindow(MainWindow& main) : Main(main) {
  QQmlEngine* engine = qmlEngine(main.Window());
  if (engine == nullptr) throw std::runtime_error("The script window cannot be built: the main window has no engine.");
  QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Grisaillerie/mainwindow/ScriptWindow.qml")));
  QObject* created = component.create();
  window_ = qobject_cast<QQuickWindow*>(created);
  // The component may have produced nothing or an object that is no window; delete copes with
  // both.
  if (window_ == nullptr) {
    delete created;
    throw std::runtime_error("The script window cannot be built: " + component.errorString().toStdString());
  }
  window_->setTransientParent(main.Window());
  window_->setIcon(main.Window()->icon());
  panel_ = Named("ScriptPanel");
  Memo = Named("ScriptMemo");

  IsActive = [this] { return window_->isActive(); };
  DisplayScale = [this] { return window_->devicePixelRatio(); };
  PickScripts = [this] {
    const std::vector<FilePicker::FileType> types{{Lang::T("Grisaillerie scripts"), {"*.grs"}},
                                                  {Lang::T("ZIP archives"), {"*.zip"}},
                                                  {Lang::T("Text files"), {"*.txt"}},
                                                  {Lang::T("All files"), {"*.*"}}};
    return FilePicker::OpenMany(window_, Lang::T("Load script(s)"), types, Settings::Folder().string());
  };
  PickSaveFile = [this](const FilePicker::SaveRequest& request) { return FilePicker::Save(window_, request); };
  PickPicture = [this] {
    return FilePicker::Open(window_, Lang::T("Select image file"), {MainWindow::OpenFileTypes(), MainWindow::AllFilesType()},
                            std::nullopt);
  };

  // Read once, so later changes to Library do not reach this window.
  Examples = Library();
  TheCube = new Cube(Named("ScriptCubeLayer"));
  TheCube->setSize(QSizeF(160, 160));
  TheCube->setVisible(false);
  Timer.setInterval(50);
  connect(&Timer, &QTimer::timeout, this, [this] { Tick(); });

  const std::vector<std::string>& example = ExampleA();
  const std::string text = Joined(example);
  // The caret goes to the start of the last line: the text's length less that line's, here 15
  // characters for "TEXTURE #1 30 1".
  SetText(text, static_cast<int>(text.size() - example.back().size()));
  Wire();
  ApplyTheme();
  SetSize(FullWidth, FullHeight);
}

// The language subscription goes first, because its callback uses both this object and window_.
// The window is deleted last, once its filter and connections are off.
ScriptWindow::~ScriptWindow() {
  Lang::UnsubscribeChanged(languageSubscription_);
  Timer.stop();
  // The window reports nothing more while it goes.
  window_->removeEventFilter(this);
  disconnect(window_, nullptr, this, nullptr);
  delete window_;
}

// Looks through the object tree, then the visual tree, and throws when neither has the name.
// Callers can therefore use the result unchecked as long as window_ exists.
QQuickItem* ScriptWindow::Named(const char* name) const {
  if (window_ == nullptr) return nullptr;
  auto* item = window_->findChild<QQuickItem*>(QLatin1String(name));
  // Items a repeater made are found in the visual tree only.
  std::function<QQuickItem*(QQuickItem*)> below = [&](QQuickItem* parent) -> QQuickItem* {
    for (QQuickItem* child : parent->childItems()) {
      if (child->objectName() == QLatin1String(name)) return child;
      if (QQuickItem* found = below(child)) return found;
    }
    return nullptr;
  };
  if (item == nullptr) item = below(window_->contentItem());
  if (item == nullptr) throw std::runtime_error(std::string("The script window has no element ") + name + ".");
  return item;
}

// Attaches the handlers and registers the themed texts. The constructor calls it once; a second
// call would connect everything twice.
void ScriptWindow::Wire() {
  ThemedColour(Named("ScriptTitle"), 0xFFFFFFFF);
  ThemedColour(Named("ScriptInsertLabel"), 0xFFCCCCCC);
  ThemedColour(Named("ScriptComboLabel"), 0xFFAAAAAA);
  // The buttons in the panel are left out, so just its other items get the muted text colour.
  for (QQuickItem* item : Named("ScriptInsertPanel")->childItems())
    if (!item->inherits("QQuickAbstractButton")) ThemedColour(item, 0xFF8A94A6);
  for (const char* row : {"ScriptMenuCut", "ScriptMenuCopy", "ScriptMenuPaste", "ScriptMenuSelectall"})
    for (QQuickItem* text : Named(row)->childItems())
      if (text->objectName() == QLatin1String("ScriptMenuText")) ThemedColour(text, 0xFFFFFFFF);

  SignalRelay::Connect(Named("ScriptHelpIcon"), "activated", [this] { ToggleHelp(); });
  auto hideUnlessRunning = [this] {
    if (!Running) Hide();
  };
  SignalRelay::Connect(Named("ScriptCloseIcon"), "activated", hideUnlessRunning);
  SignalRelay::Connect(Named("ScriptClose"), "clicked", hideUnlessRunning);
  SignalRelay::Connect(Named("ScriptRun"), "clicked", [this] { Run(); });
  SignalRelay::Connect(Named("ScriptCancel"), "clicked", [this] { Main.CancelScript(); });
  SignalRelay::Connect(Named("ScriptMiniCancel"), "clicked", [this] { Main.CancelScript(); });
  SignalRelay::Connect(Named("ScriptMinimize"), "clicked", [this] { Minimize(); });
  SignalRelay::Connect(Named("ScriptRestore"), "clicked", [this] { Restore(); });
  SignalRelay::Connect(Named("ScriptOpen"), "clicked", [this] { Import(); });
  SignalRelay::Connect(Named("ScriptSave"), "clicked", [this] { Save(); });
  QQuickItem* combo = Named("ScriptCombo");
  SignalRelay::Connect(combo, "chosen", [this, combo] { ChooseExample(combo->property("currentIndex").toInt()); });
  WireInsertPanel();
  WireHelp();
  for (const char* name : {"Cut", "Copy", "Paste", "Selectall"}) {
    const std::string row = std::string("ScriptMenu") + name;
    // The menu rows call the memo's methods by name. Lowering the case is enough for "Cut" to
    // "cut", but selectAll has a capital inside and needs its own case.
    const std::string method = std::string(name) == "Selectall" ? "selectAll" : TextTools::AsciiLower(name);
    SignalRelay::Connect(Named(row.c_str()), "clicked", [this, method] {
      QMetaObject::invokeMethod(Memo, method.c_str());
      CloseMenu();
      // Choosing a row takes the focus from the memo; giving it back lets typing go on at once.
      Memo->forceActiveFocus();
    });
  }
  window_->installEventFilter(this);
  // The cube's timer runs while the window is visible and no script is running, so a hidden window
  // costs no ticks.
  connect(window_, &QWindow::visibleChanged, this, [this](bool visible) {
    if (visible) {
      RestartCube();
    } else {
      Timer.stop();
      TheCube->setVisible(false);
    }
  });
  if (ThemeResources* resources = ThemeResources::Current())
    connect(resources, &QQmlPropertyMap::valueChanged, this, [this](const QString& key, const QVariant&) {
      // The palette map reports a change per key; reacting to this one key avoids recolouring for
      // the others.
      if (key == QLatin1String("GrLight")) ApplyTheme();
    });
  languageSubscription_ = Lang::SubscribeChanged([this](const std::string&) {
    // The title belongs to the window, not to the item tree that TranslateTree walks, so it is set
    // separately.
    window_->setTitle(Qs(Lang::T("Script Editor")));
    Lang::TranslateTree(window_->contentItem());
  });
  window_->setTitle(Qs(Lang::T("Script Editor")));
}

double ScriptWindow::Zoom() const { return Main.UiZoom; }

// Falls back to 1 for a missing hook or a scale of zero or less, because Minimize and Restore
// divide by the result.
double ScriptWindow::Scale() const {
  const double scale = DisplayScale ? DisplayScale() : 1.0;
  return scale > 0 ? scale : 1.0;
}

bool ScriptWindow::Shown() const { return window_->isVisible(); }

// A minimised window keeps its place and size, so opening it during a run does not disturb it.
// Otherwise the size is set first, as centring over the main window uses it.
void ScriptWindow::Open() {
  if (!Minimized) SetSize(FullWidth, FullHeight);
  Lang::TranslateTree(window_->contentItem());
  window_->setTitle(Qs(Lang::T("Script Editor")));
  if (!Minimized) {
    const QRect area = Main.Window()->geometry();
    window_->setPosition(area.center().x() - window_->width() / 2, area.center().y() - window_->height() / 2);
  }
  if (!window_->isVisible()) window_->show();
  window_->raise();
  window_->requestActivate();
}

// The focus frame and menu are put away too, or they would still be there at the next opening.
void ScriptWindow::Hide() {
  HideFocusFrame();
  CloseMenu();
  window_->hide();
}

// Applies the present layout's size again; SetSize reads the zoom afresh, so this picks up a
// changed one.
void ScriptWindow::ResizeToEditor() {
  if (Minimized) SetSize(CompactWidth, CompactHeight);
  else SetSize(FullWidth, FullHeight);
}

void ScriptWindow::SetSize(double width, double height) {
  const double zoom = Zoom();
  window_->setProperty("zoom", zoom);
  panel_->setSize(QSizeF(width, height));
  Named("ScriptZoom")->setSize(QSizeF(width, height));
  // Rounded up so that the zoomed panel is not cut off: at a zoom of 1.25 the full size 829 × 777
  // becomes 1037 × 972.
  window_->resize(static_cast<int>(std::ceil(width * zoom)), static_cast<int>(std::ceil(height * zoom)));
  // The frame was placed for the old layout.
  HideFocusFrame();
}

void ScriptWindow::LoadText() {
  if (Running) return;
  const std::string text = WithoutCarriageReturns(Joined(ExampleB()));
  SetText(text, static_cast<int>(text.size()));
  SetStatus("", Grey);
  LastPath.reset();
}

std::string ScriptWindow::Text() const { return Memo->property("text").toString().toStdString(); }

int ScriptWindow::Caret() const { return Memo->property("cursorPosition").toInt(); }

void ScriptWindow::SetText(const std::string& text, int caret) {
  const QString shown = Qs(text);
  Memo->setProperty("text", shown);
  // Set after the text, since the position refers to it. The caret counts UTF-16 units and is
  // clamped to the text's length, so a value beyond the end puts it at the end.
  Memo->setProperty("cursorPosition", std::clamp(caret, 0, static_cast<int>(shown.size())));
}

void ScriptWindow::SetStatus(const std::string& text, uint32_t colour) {
  // The colour is kept as given, before the palette adapts it, so ApplyTheme can pass it in again
  // and get the right shade for the new theme.
  StatusColour = colour;
  SetLabel(Named("ScriptStatus"), text, Palette::AdaptText(colour));
  SetLabel(Named("ScriptProgressText"), text, Palette::Light ? 0xFFFFFFFFu : 0xFF111827u);
  SetLabel(Named("ScriptCompactLabel"), text, Palette::Light ? 0xFF1E2A38u : Palette::AdaptText(0xFFFFFFFF));
}

std::string ScriptWindow::Status() const {
  return Named("ScriptStatus")->property("text").toString().toStdString();
}

void ScriptWindow::SetProgress(double value) {
  Progress = std::clamp(value, 0.0, 100.0);
  // The two bars are 175 and 288 units long when full, so 50 percent fills 87.5 and 144.
  Named("ScriptProgress")->setProperty("fill", Progress * 175 / 100);
  Named("ScriptCompactFill")->setWidth(Progress * 288 / 100);
}

// Refuses while a script or an effect is running, and when the text is empty or has errors.
// SetRunning comes before Minimize, which does nothing unless Running is set, and the script
// starts last, when the window is ready for its progress.
void ScriptWindow::Run() {
  if (Running) return;
  if (Main.RunningId != -1 || Main.Busy) {
    ShowNotice(Lang::T("Please wait for the current effect to finish."));
    return;
  }
  const std::string text = Text();
  if (text.empty()) {
    SetStatus(Lang::T("Script is empty"), StatusColour);
    return;
  }
  auto [script, errors] = Script::Parse(text);
  if (!errors.empty()) {
    SetStatus(Lang::T("Parse errors found"), Red);
    std::string notice = Lang::T("Script errors:") + "\n";
    // Shows the first five errors and counts the rest: eight errors give five lines and "... and 3
    // more errors".
    for (size_t i = 0; i < errors.size() && i < 5; ++i) notice += "\n" + errors[i];
    if (errors.size() > 5)
      notice += "\n" + Lang::Format("... and %d more errors", {static_cast<int>(errors.size() - 5)});
    ShowNotice(notice);
    return;
  }
  SetRunning(true);
  SetStatus(Lang::T("Running..."), Grey);
  Minimize();
  Main.Report(Main.RunScript(script));
}

// Swaps the buttons, locks the memo and stops the cube. Setting CommandCount to 0 also makes
// ProgressPercent ignore reports until the first ProgressStep of the new run.
void ScriptWindow::SetRunning(bool running) {
  Running = running;
  if (running) {
    Timer.stop();
    TheCube->setVisible(false);
  }
  Named("ScriptClose")->setVisible(!running);
  Named("ScriptRun")->setVisible(!running);
  Named("ScriptMinimize")->setVisible(running);
  Named("ScriptCancel")->setVisible(running);
  Named("ScriptProgress")->setVisible(running);
  Named("ScriptOpen")->setEnabled(!running);
  Named("ScriptSave")->setEnabled(!running);
  Memo->setProperty("readOnly", running);
  CommandIndex = CommandCount = 0;
  SetProgress(0);
}

void ScriptWindow::Minimize() {
  if (!Running || Minimized) return;
  Minimized = true;
  HideFocusFrame();
  Named("ScriptCard")->setVisible(false);
  Named("ScriptCompact")->setVisible(true);
  SetSize(CompactWidth, CompactHeight);
  // 242.5 is half the difference between the widths, (829 − 344) / 2, so the window shrinks around
  // its middle. The shift is cut to whole device pixels and then converted back: at scale 1.5 and
  // zoom 1, 363.75 becomes 363 and the window moves 242.
  const int shift = static_cast<int>(242.5 * Scale() * Zoom());
  window_->setX(window_->x() + static_cast<int>(shift / Scale()));
}

void ScriptWindow::Restore() {
  if (!Minimized) return;
  Minimized = false;
  HideFocusFrame();
  Named("ScriptCompact")->setVisible(false);
  Named("ScriptCard")->setVisible(true);
  SetSize(FullWidth, FullHeight);
  // The same sum as in Minimize, so the window returns to where it was if scale and zoom have not
  // changed in between.
  const int shift = static_cast<int>(242.5 * Scale() * Zoom());
  window_->setX(window_->x() - static_cast<int>(shift / Scale()));
}

void ScriptWindow::ProgressStep(int index, int count, const std::string& description) {
  if (!Running) return;
  CommandIndex = index;
  CommandCount = count;
  // The index counts from 1 and its command has just begun, so the bar shows the finished ones:
  // command 3 of 4 gives 50.
  SetProgress(count > 0 ? (index - 1) * 100.0 / count : 0);
  SetStatus(std::to_string(index) + "/" + std::to_string(count) + ": " + description, StatusColour);
}

void ScriptWindow::ProgressPercent(double percent) {
  if (!Running || CommandCount <= 0 || percent < 0 || percent > 100) return;
  // Adds the running command's own share: command 3 of 4 at 50 percent gives 2.5 × 100 / 4 = 62.5.
  const double x = ((CommandIndex - 1) + percent / 100) * 100 / CommandCount;
  // Within a command the bar does not move back, even if an effect reports its percentages from
  // the start again.
  if (x > Progress) SetProgress(x);
}

// An empty error means success. Running is cleared first, because RestartCube returns at once
// while it is set.
void ScriptWindow::Completed(const std::string& error) {
  SetRunning(false);
  Restore();
  if (Shown()) RestartCube();
  if (error.empty()) SetStatus(Lang::T("Script completed successfully"), Green);
  else SetStatus(Lang::T(error), Red);
}

void ScriptWindow::RestartCube() {
  if (Running) return;
  TheCube->Last = 0;
  Timer.start();
}

// Paints this window into a picture of the main window, at its offset from it. Offset and size are
// multiplied by scale to reach the shot's pixels: (100, 50) at scale 2 lands at (200, 100). If the
// window gives no image, the shot stays as it is.
void ScriptWindow::DrawOver(QImage& shot, double scale) const {
  const QImage own = window_->grabWindow();
  if (own.isNull()) return;
  const QPoint offset = window_->position() - Main.Window()->position();
  QPainter painter(&shot);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(QRectF(offset.x() * scale, offset.y() * scale, window_->width() * scale, window_->height() * scale),
                    own);
}

void ScriptWindow::ShowNotice(const std::string& text) {
  LastNotice = text;
  auto* notice = new NoticeWindow(Qs(text));
  // The host item matters beyond placing: FocusRing and the Escape key recognise this window's
  // notices by that parent.
  notice->ShowIn(Named("ScriptDialogHost"));
}

QQuickItem* ScriptWindow::Place(QQuickItem* parent, QQuickItem* control, double left, double top) {
  // This sets the visual parent, which positions and draws the item; it does not make the parent
  // its owner.
  control->setParentItem(parent);
  control->setPosition(QPointF(left, top));
  return control;
}

QQuickItem* ScriptWindow::ThemedColour(QQuickItem* control, uint32_t colour, std::optional<uint32_t> light) {
  // A function is stored rather than a colour, so ApplyTheme gets the value for the palette of the
  // moment. The control takes its colour at the next ApplyTheme, and has to live as long as its
  // entry, which is used unchecked.
  ThemeList.emplace_back(control, [colour, light] {
    if (light && Palette::Light) return *light;
    return Palette::AdaptText(colour);
  });
  return control;
}

void ScriptWindow::ApplyTheme() {
  const bool light = Palette::Light;
  for (auto& [control, colour] : ThemeList) control->setProperty("color", QColor::fromRgba(colour()));
  const QColor memo = QColor::fromRgba(light ? 0xFF1E2A38u : 0xFFAAFFAAu);
  Memo->setProperty("color", memo);
  Memo->setProperty("cursorColor", memo);
  Named("ScriptEditorBorder")->setVisible(light);
  Named("ScriptCompact")->setProperty("color", QColor::fromRgba(Palette::Adapt(light ? 0xFF111827u : 0xFF1F2937u)));
  Named("ScriptHelp")->setProperty("color", QColor::fromRgba(light ? 0xFFDCDDE1u : 0xFF1E293Bu));
  QQuickItem* menu = Named("ScriptMenu");
  menu->setProperty("color", QColor::fromRgba(light ? 0xFFFFFFFFu : 0xFF314158u));
  // The border is a grouped QML property, an object of its own with its own colour.
  if (QObject* border = menu->property("border").value<QObject*>())
    border->setProperty("color", QColor::fromRgba(light ? 0xFFC8CDD6u : 0xFF42526Au));
  // Passes the shown text back in so that the three status labels get their colours for the new
  // palette.
  SetStatus(Status(), StatusColour);
  if (helpBuilt_) BuildHelp();
}

// Keys, presses and closing.

void ScriptWindow::CloseMenu() { Named("ScriptMenu")->setVisible(false); }

void ScriptWindow::OpenMenu(QPointF point) {
  QQuickItem* menu = Named("ScriptMenu");
  // Keeps the menu 2 units inside the panel's right and bottom edges: a 150 wide menu opened at x
  // = 800 moves to 829 − 2 − 150 = 677. The later max with 0 wins if the menu is larger than the
  // panel.
  const double x = std::min(point.x(), FullWidth - 2 - menu->width());
  const double y = std::min(point.y(), FullHeight - 2 - menu->height());
  menu->setPosition(QPointF(std::max(0.0, x), std::max(0.0, y)));
  menu->setVisible(true);
}

// Lists what Tab can reach, in tree order, within the topmost layer: this window's notice, then
// the help, then the compact or the full card. Items beneath that layer are left out, so the focus
// cannot move behind it.
std::vector<QQuickItem*> ScriptWindow::FocusRing() const {
  QQuickItem* top = nullptr;
  if (AdvWindow* dialog = AdvWindow::Top(); dialog != nullptr && dialog->parentItem() == Named("ScriptDialogHost"))
    top = dialog;
  else if (Named("ScriptHelp")->isVisible())
    top = Named("ScriptHelp");
  else if (Minimized)
    top = Named("ScriptCompact");
  else
    top = Named("ScriptCard");
  std::vector<QQuickItem*> ring;
  QQuickItem* helpView = Named("ScriptHelpScroll");
  std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
    for (QQuickItem* child : item->childItems()) {
      if (!child->isVisible()) continue;
      const bool candidate = child->isEnabled() &&
                             (child->inherits("QQuickAbstractButton") || child->inherits("QQuickTextEdit") ||
                              child->inherits("QQuickTextInput") || child->inherits("QQuickComboBox") ||
                              child == helpView);
      if (candidate) {
        ring.push_back(child);
        // The inner parts of a button or combo box are not stops of their own.
        if (child->inherits("QQuickComboBox") || child->inherits("QQuickAbstractButton")) continue;
      }
      // The help view is a stop itself, but its contents are not searched.
      if (child != helpView) collect(child);
    }
  };
  collect(top);
  return ring;
}

void ScriptWindow::MoveFocus(bool backwards) {
  const std::vector<QQuickItem*> ring = FocusRing();
  if (ring.empty()) return;
  QQuickItem* focused = window_->activeFocusItem();
  auto at = std::find_if(ring.begin(), ring.end(), [focused](QQuickItem* item) {
    // The focus may sit on an inner part of a control, such as a combo box's content, so ancestors
    // of the focused item count as well.
    return focused != nullptr && (item == focused || item->isAncestorOf(focused));
  });
  size_t next;
  if (at == ring.end()) {
    next = backwards ? ring.size() - 1 : 0;
  } else {
    const size_t here = static_cast<size_t>(at - ring.begin());
    // Adding the size before subtracting keeps the unsigned index from wrapping below zero: from
    // item 0 of 5 backwards, (0 + 4) % 5 is 4.
    next = backwards ? (here + ring.size() - 1) % ring.size() : (here + 1) % ring.size();
  }
  ring[next]->forceActiveFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
  FrameFocus(ring[next]);
}

// Draws the frame 2 units outside the item on all sides, in the panel's coordinates. It goes away
// when the item loses the focus, so MoveFocus gives the focus first and calls this afterwards.
void ScriptWindow::FrameFocus(QQuickItem* item) {
  HideFocusFrame();
  QQuickItem* frame = Named("ScriptFocusFrame");
  const QPointF at = panel_->mapFromItem(item, QPointF(0, 0));
  frame->setPosition(at - QPointF(2, 2));
  frame->setSize(QSizeF(item->width() + 4, item->height() + 4));
  frame->setVisible(true);
  Framed = item;
  connect(item, &QQuickItem::activeFocusChanged, this, [this, item](bool has) {
    if (!has && Framed == item) HideFocusFrame();
  });
}

void ScriptWindow::HideFocusFrame() {
  // Without this, an item framed again would gather one more connection each time.
  if (Framed) disconnect(Framed, &QQuickItem::activeFocusChanged, this, nullptr);
  Framed = nullptr;
  Named("ScriptFocusFrame")->setVisible(false);
}

// Sees the window's events before the items do; returning true stops an event here, false lets it
// go on to them.
bool ScriptWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Close:
      // The window is hidden instead of closed, so its text stays for the next opening. While a
      // script runs it remains on screen.
      event->ignore();
      if (!Running) Hide();
      return true;
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      const Qt::KeyboardModifiers mods = key->modifiers();
      if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
          !(mods & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier))) {
        // Shift+Tab may arrive as Backtab or as Tab with Shift held, so both mean backwards.
        MoveFocus(key->key() == Qt::Key_Backtab || (mods & Qt::ShiftModifier));
        return true;
      }
      // The key is not consumed: the frame goes and the focused control still receives Enter.
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) HideFocusFrame();
      if (key->key() == Qt::Key_Escape) {
        HideFocusFrame();
        // Escape closes one layer at a time: a notice in this window, then the menu, then the
        // window itself. The notice is checked by its host, as the top dialog may belong to
        // another window.
        if (AdvWindow* dialog = AdvWindow::Top(); dialog && dialog->parentItem() == Named("ScriptDialogHost"))
          return false;  // the notice closes itself
        if (Named("ScriptMenu")->isVisible()) {
          CloseMenu();
          return true;
        }
        if (!Running) Hide();
        return true;
      }
      // The modifiers have to match exactly, so Shift+F5 passes through. Run does its own check
      // for a script already running.
      if (key->key() == Qt::Key_F5 && mods == Qt::NoModifier) {
        Run();
        return true;
      }
      if (key->key() == Qt::Key_S && mods == Qt::ControlModifier) {
        Save();
        return true;
      }
      return false;
    }
    case QEvent::MouseButtonPress: {
      auto* press = static_cast<QMouseEvent*>(event);
      QQuickItem* menu = Named("ScriptMenu");
      // Presses come in window coordinates with the zoom in them; mapping to the panel gives the
      // units in which the menu and editor are laid out.
      const QPointF onPanel = panel_->mapFromScene(press->scenePosition());
      const bool inMenu = menu->isVisible() && menu->contains(menu->mapFromItem(panel_, onPanel));
      // A press inside the menu leaves it open, so that the row under the pointer still gets its
      // click and closes the menu itself.
      if (!inMenu) CloseMenu();
      QQuickItem* editor = Named("ScriptEditorPanel");
      const QPointF onEditor = editor->mapFromItem(panel_, onPanel);
      if (!Minimized && !inMenu && editor->contains(onEditor) &&
          !Named("ScriptHelp")->contains(Named("ScriptHelp")->mapFromItem(panel_, onPanel))) {
        // A press on the editor beside the help puts the help away. A left press then goes on to
        // the memo, while a right press is consumed and opens the menu.
        Named("ScriptHelp")->setVisible(false);
        if (press->button() == Qt::RightButton) {
          Memo->forceActiveFocus();
          OpenMenu(onPanel);
          return true;
        }
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace gr
