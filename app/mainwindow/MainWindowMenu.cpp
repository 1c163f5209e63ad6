// The main menu and its keys, the language list and what a language change
// re-does, the drop zone's colour, the interface zoom with its window, and
// swapping source and result. UI thread only.
#include <QCursor>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/SvgIcon.h"
#include "app/Lang.h"
#include "app/LangControls.h"
#include "app/NumberText.h"
#include "app/Palette.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ScriptWindow.h"
#include "app/mainwindow/ShellHooks.h"
#include "app/mainwindow/SignalRelay.h"

namespace gr {

namespace {

using Action = void (*)(MainWindow&);

// One line of the main menu: a title, a separator or a row with its action.
struct MenuLine {
  enum Kind { Title, Separator, Row } Type;
  // Separators and titles stand at this Y as it is, while BuildMenu puts a row 4 higher, so "Open"
  // with 48 lands at 44.
  double Y;
  const char* Label = "";
  const char* Shortcut = "";
  // Each row sets its own start for the shortcut text: a long one begins further left, as
  // "CTRL+SHIFT+Z" at 225 against "CTRL+Z" at 280.
  double ShortcutX = 0;
  const char* Icon = "";
  // Stays null for titles and separators. BuildMenu wraps it for rows and calls it without a
  // check, so a new row needs an action here.
  Action Run = nullptr;
  double IconSize = 20;
  double IconLeft = 20;
};

void CloseWindow(MainWindow& w) { w.Window()->close(); }

// The order of the Row entries gives each row its index in MenuRowList; titles and separators are
// not counted. "Language" is the 18th row and so has index 17, which LanguageRow repeats by hand.
// A row added or removed above it means changing that constant too.
const MenuLine Menu[] = {
    {MenuLine::Title, 20, "FILE"},
    {MenuLine::Row, 48, "Open", "CTRL+O", 280, "SkSvg28", [](MainWindow& w) { w.Report(w.OpenImage()); }},
    {MenuLine::Row, 76, "Save", "CTRL+S", 280, "SkSvg29", [](MainWindow& w) { w.Report(w.SaveImage()); }},
    {MenuLine::Row, 104, "Print", "CTRL+P", 280, "SkSvg30", [](MainWindow& w) { w.OpenPrintWindow(); }},
    {MenuLine::Row, 132, "Quit", "CTRL+Q", 280, "SkSvg31", &CloseWindow, 23},
    {MenuLine::Separator, 170},
    {MenuLine::Title, 190, "EDIT"},
    {MenuLine::Row, 218, "Undo", "CTRL+Z", 280, "SkSvg32", [](MainWindow& w) { w.Undo(); }},
    {MenuLine::Row, 246, "Redo", "CTRL+SHIFT+Z", 225, "SkSvg33", [](MainWindow& w) { w.Redo(); }},
    {MenuLine::Row, 274, "Copy to clipboard", "CTRL+C", 280, "SkSvg34", [](MainWindow& w) { w.CopyImage(); }},
    {MenuLine::Row, 302, "Paste from clipboard", "CTRL+V", 280, "SkSvg35",
     [](MainWindow& w) { w.Report(w.PasteImage()); }},
    {MenuLine::Row, 330, "View source image", "S", 330, "SkSvg36", [](MainWindow& w) { w.ToggleSplitView(); }},
    {MenuLine::Row, 358, "Swap Source/Result", "F12", 315, "SkSvg37", [](MainWindow& w) { w.SwapSourceResult(); }},
    {MenuLine::Row, 386, "Combine source/result", "F11", 315, "SkSvg51",
     [](MainWindow& w) {
       // Both ways of running a menu row have already closed the menu, and CloseMenu returns at
       // once when it is hidden, so the repeat does nothing there.
       w.CloseMenu();
       w.OpenCombine();
     }},
    {MenuLine::Row, 414, "Batch mode", "CTRL+B", 280, "SkSvg48", [](MainWindow& w) { w.OpenBatchPanel(); }},
    {MenuLine::Row, 442, "Script Editor", "CTRL+E", 280, "SkSvg49", [](MainWindow& w) { w.OpenScriptWindow(); }, 20,
     19},
    {MenuLine::Row, 470, "Auto-enhance", "E", 329, "SkSvgAutoEnhanceMI", [](MainWindow& w) { w.Report(w.Enhance()); }},
    {MenuLine::Row, 498, "Clear the canvas", "CTRL+N", 280, "SkSvgClearCanvasMI",
     [](MainWindow& w) { w.AskCanvasColour(); }},
    {MenuLine::Row, 526, "Effect gallery", "CTRL+G", 280, "SkSvgEffectGalleryMI",
     [](MainWindow& w) { w.ShowEffectGallery(); }},
    {MenuLine::Separator, 564},
    {MenuLine::Title, 584, "HELP"},
    {MenuLine::Row, 612, "Help", "F1", 324, "SkSvg38", [](MainWindow& w) { w.ShowHelp(); }},
    {MenuLine::Row, 640, "Language", "CTRL+L", 281, "SkSvg39", [](MainWindow& w) { w.ToggleLanguagePopup(); }},
    {MenuLine::Row, 668, "About Grisaillerie", "F2", 323, "SkSvg40", [](MainWindow& w) { w.OpenAboutPage(); }},
    {MenuLine::Row, 696, "Check for update", "U", 329, "SkSvg50", [](MainWindow& w) { w.CheckForUpdate(true); }},
    {MenuLine::Row, 724, "How about a coffee?", "C", 329, "SkSvg41", [](MainWindow& w) { w.ShowCoffee(); }},
    {MenuLine::Row, 754, "Interface size: 100%", "Z", 329, "zoominskvg", [](MainWindow& w) { w.OpenZoomWindow(); }},
    {MenuLine::Row, 783, "Advanced settings", "A", 329, "Cog", [](MainWindow& w) { w.ShowAdvanced(); }},
    {MenuLine::Row, 812, "Quick start", "Q", 329, "Compass", [](MainWindow& w) { w.StartTour(0); }},
};

// The index in the menu of the "Language" row.
constexpr int LanguageRow = 17;

// Creation is split in two so that the item has its parent before completeCreate finishes it and
// its bindings and completion handlers can see that parent. The item uses the parent's QML
// context. The QObject parent owns it, while the parent item decides where it is drawn; both have
// to be set.
QQuickItem* Build(QQmlEngine& engine, const char* file, QQuickItem* parent) {
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Grisaillerie/mainwindow/") + QLatin1String(file)));
  QObject* created = component.beginCreate(qmlContext(parent));
  auto* item = qobject_cast<QQuickItem*>(created);
  if (item == nullptr) {
    // Reached when nothing was created, where delete on null does nothing, or when the file's root
    // is no QQuickItem and would otherwise leak.
    delete created;
    throw std::runtime_error("The main menu cannot be built: " + component.errorString().toStdString());
  }
  item->setParent(parent);
  item->setParentItem(parent);
  component.completeCreate();
  return item;
}

// Qt reports the main Enter key and the one on the keypad as two different codes.
bool IsEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// The flickable inside a scroll view.
QQuickItem* FlickableOf(QQuickItem* scroll) { return scroll->property("contentItem").value<QQuickItem*>(); }

}  // namespace

// Turns the table into QML items and fills MenuRowList, then connects the menu's buttons and hover
// rules. The rows are appended, so a second call would add a second set after the first.
void MainWindow::BuildMenu() {
  for (const MenuLine& line : Menu) {
    switch (line.Type) {
      case MenuLine::Title: {
        auto* title = static_cast<FmxLabel*>(Build(*engine_, "MenuTitle.qml", ui_.MenuRows));
        // The cast is unchecked, so the root of MenuTitle.qml has to be an FmxLabel.
        title->setY(line.Y);
        title->SetText(QString::fromUtf8(line.Label));
        break;
      }
      case MenuLine::Separator:
        Build(*engine_, "MenuSeparator.qml", ui_.MenuRows)->setY(line.Y);
        break;
      case MenuLine::Row: {
        QQuickItem* row = Build(*engine_, "MenuRow.qml", ui_.MenuRows);
        row->setY(line.Y - 4);
        row->setProperty("iconName", QString::fromUtf8(line.Icon));
        row->setProperty("iconSize", line.IconSize);
        row->setProperty("iconLeft", line.IconLeft);
        row->setProperty("label", QString::fromUtf8(line.Label));
        row->setProperty("shortcut", QString::fromUtf8(line.Shortcut));
        row->setProperty("shortcutX", line.ShortcutX);
        // Taken before the row is appended, so it is the position the row is about to get. The
        // handlers below keep the index and look the action up when they run.
        const int index = static_cast<int>(MenuRowList.size());
        const Action run = line.Run;
        MenuRowList.emplace_back(row, [this, run] { run(*this); });
        // The zoom row is found by its exact label, and its text item is kept so that
        // ShowZoomTexts can rewrite the percentage. If the label in the table changes, this text
        // has to change with it.
        if (std::string_view(line.Label) == "Interface size: 100%")
          MenuZoomLabel = row->property("labelItem").value<QQuickItem*>();
        SignalRelay::Connect(row, "entered", [this, index] { HighlightMenuRow(index); });
        SignalRelay::Connect(row, "clicked", [this, index] {
          // The language list is placed beside the menu and is hidden by CloseMenu, so its row
          // must leave the menu open. Other rows close the menu before their action runs.
          if (index != LanguageRow) CloseMenu();
          MenuRowList[index].second();
        });
        break;
      }
    }
  }

  SignalRelay::Connect(ui_.bnMainMenu, "clicked", [this] { ToggleMenu(); });
  // Leaving the menu closes it, unless the pointer went on to the language
  // list beside it.
  ui_.MenuContainer->setAcceptHoverEvents(true);
  EventHook::Install(ui_.MenuContainer, [this](QObject*, QEvent* event) {
    if (event->type() == QEvent::HoverLeave && !ui_.LanguagePopup->isVisible()) CloseMenu();
    return false;
  });
  ui_.LanguagePopup->setAcceptHoverEvents(true);
  EventHook::Install(ui_.LanguagePopup, [this](QObject*, QEvent* event) {
    if (event->type() != QEvent::HoverLeave) return false;
    // The pointer may have left the list for the menu again, in which case both stay open. The
    // global cursor position is mapped because contains expects the menu's own coordinates.
    const QPointF at = ui_.MenuContainer->mapFromGlobal(QCursor::pos());
    if (!ui_.MenuContainer->contains(at)) CloseMenu();
    return false;
  });
  SignalRelay::Connect(ui_.SpeedButton8, "clicked", [this] { ShowHelp(); });
  SignalRelay::Connect(ui_.SpeedButton9, "clicked", [this] { ShowCoffee(); });
  // The donation card's own buttons.
  SignalRelay::Connect(ui_.CoffeeClose, "clicked", [this] { ui_.CoffeeWindow->setVisible(false); });
  SignalRelay::Connect(ui_.CoffeeLater, "clicked", [this] { ui_.CoffeeWindow->setVisible(false); });
  SignalRelay::Connect(ui_.CoffeeBuy, "clicked", [this] {
    ui_.CoffeeWindow->setVisible(false);
    // Written for this button alone; closing the card or choosing later leaves the setting as it
    // was.
    Settings::Set("coffeeasked", "1");
  });
}

void MainWindow::ToggleMenu() {
  if (ui_.MenuContainer->isVisible()) {
    CloseMenu();
    return;
  }
  // The height is the root's less 100, kept between 200 and 851: a root of 768 gives 668, one of
  // 1000 gives 851, and one of 250 gives 200.
  ui_.MenuContainer->setHeight(std::min(851.0, std::max(200.0, ui_.Root->height() - 90 - 10)));
  if (QQuickItem* flick = FlickableOf(ui_.MenuScroll)) flick->setProperty("contentY", 0.0);
  ui_.MenuContainer->setVisible(true);
  // CloseMenu remembered this row, so the menu reopens with the same row highlighted.
  HighlightMenuRow(LastMenuIndex);
}

// Hides the language list with the menu and drops the highlight. MenuIndex is -1 afterwards, so a
// caller that still needs the row must copy the index first.
void MainWindow::CloseMenu() {
  if (!ui_.MenuContainer->isVisible()) return;
  ui_.LanguagePopup->setVisible(false);
  ui_.MenuContainer->setVisible(false);
  // Must come before the highlight is cleared. With no row highlighted, the row remembered earlier
  // is kept.
  if (MenuIndex >= 0) LastMenuIndex = MenuIndex;
  HighlightMenuRow(-1);
}

// An index of -1 matches no row and so clears the highlight. The whole list is rewritten, which
// leaves at most one row selected.
void MainWindow::HighlightMenuRow(int index) {
  MenuIndex = index;
  for (size_t i = 0; i < MenuRowList.size(); ++i)
    MenuRowList[i].first->setProperty("selected", static_cast<int>(i) == index);
}

void MainWindow::HighlightLanguageRow(int index) {
  LanguageIndex = index;
  for (size_t i = 0; i < LanguageRowList.size(); ++i)
    LanguageRowList[i]->setProperty("selected", static_cast<int>(i) == index);
}

// Returns true when the key was used. While the language list is open it takes the keys first, and
// a key it does not know is refused, not passed on to the menu's rows. A running quick start
// switches this handling off.
bool MainWindow::OnMenuKeyDown(QKeyEvent& key) {
  if (!ui_.MenuContainer->isVisible() || QuickStart::Current() != nullptr) return false;
  const int code = key.key();
  if (ui_.LanguagePopup->isVisible()) {
    const int n = static_cast<int>(LanguageRowList.size());
    if (IsEnter(code)) {
      // Hovering a language row clears the index to -1; Enter then takes the first language.
      SelectLanguage(std::max(LanguageIndex, 0));
    } else if (code == Qt::Key_Escape || code == Qt::Key_Left) {
      ui_.LanguagePopup->setVisible(false);
    } else if (code == Qt::Key_Up && n > 0) {
      // Adding n keeps the remainder from going negative: with 5 languages, index 0 gives (0 - 1 +
      // 5) % 5 = 4. With no highlight, Up starts at the last row.
      HighlightLanguageRow(LanguageIndex < 0 ? n - 1 : (LanguageIndex - 1 + n) % n);
    } else if (code == Qt::Key_Down && n > 0) {
      // Also works without a highlight, since -1 + 1 gives the first row.
      HighlightLanguageRow((LanguageIndex + 1) % n);
    } else {
      return false;
    }
    return true;
  }
  const int n = static_cast<int>(MenuRowList.size());
  // Scrolls just far enough to show the row: one above the view is aligned to its top, one below
  // to its bottom. A row from 808 to 836 in a view 600 high, scrolled to 0, moves contentY to 236.
  auto scrollTo = [this](int index) {
    QQuickItem* flick = FlickableOf(ui_.MenuScroll);
    if (flick == nullptr) return;
    const QQuickItem* row = MenuRowList[index].first;
    const double top = row->y(), bottom = row->y() + row->height();
    const double viewTop = flick->property("contentY").toDouble(), viewHeight = flick->height();
    if (top < viewTop) flick->setProperty("contentY", top);
    if (bottom > viewTop + viewHeight) flick->setProperty("contentY", bottom - viewHeight);
  };
  if (IsEnter(code)) {
    if (MenuIndex < 0) return false;
    // The list needs the menu open beside it, so this row is handled apart, as it is for a click.
    if (MenuIndex == LanguageRow) {
      ToggleLanguagePopup();
    } else {
      // CloseMenu sets MenuIndex to -1, so the index is copied before the menu closes.
      const int index = MenuIndex;
      CloseMenu();
      MenuRowList[index].second();
    }
  } else if (code == Qt::Key_Escape || code == Qt::Key_F10) {
    CloseMenu();
  } else if (code == Qt::Key_Down && n > 0) {
    HighlightMenuRow(MenuIndex < 0 ? 0 : (MenuIndex + 1) % n);
    scrollTo(MenuIndex);
  } else if (code == Qt::Key_Up && n > 0) {
    // Wraps at the top: with the table's 24 rows, row 0 goes to (0 + 24 - 1) % 24 = 23.
    HighlightMenuRow(MenuIndex < 0 ? n - 1 : (MenuIndex + n - 1) % n);
    scrollTo(MenuIndex);
  } else if (code == Qt::Key_Right) {
    // On the other rows the key is still reported as used, though it does nothing.
    if (MenuIndex == LanguageRow) ToggleLanguagePopup();
  } else {
    return false;
  }
  return true;
}

// Builds one row for each language in the order of Lang::Languages, so a row's index can be handed
// straight to SelectLanguage.
void MainWindow::WireLanguages() {
  const auto& languages = Lang::Languages();
  for (size_t i = 0; i < languages.size(); ++i) {
    QQuickItem* row = Build(*engine_, "LanguageRow.qml", ui_.LanguageRows);
    row->setSize({130, 25});
    row->setCursor(Qt::PointingHandCursor);
    // The length is passed along, so the name does not have to end in a zero byte.
    row->setProperty("nativeName", QString::fromUtf8(languages[i].NativeName.data(),
                                                     static_cast<qsizetype>(languages[i].NativeName.size())));
    row->setAcceptedMouseButtons(Qt::AllButtons);
    row->setAcceptHoverEvents(true);
    const int index = static_cast<int>(i);
    EventHook::Install(row, [this, index](QObject*, QEvent* event) {
      if (event->type() == QEvent::MouseButtonPress) {
        event->accept();
        SelectLanguage(index);
        return true;
      }
      // The pointer takes over from the keyboard here, so the row highlighted by the arrow keys is
      // cleared.
      if (event->type() == QEvent::HoverEnter) HighlightLanguageRow(-1);
      return false;
    });
    LanguageRowList.push_back(row);
  }
  // The subscription ends with the window.
  const int subscription = Lang::SubscribeChanged([this](const std::string&) { OnLanguageChanged(); });
  // The subscribed function holds this window's pointer and must not be called once the window is
  // gone.
  connect(this, &QObject::destroyed, [subscription] { Lang::UnsubscribeChanged(subscription); });
  // Sets the texts for the current language now, without waiting for a change.
  OnLanguageChanged();
  // A press outside the menu and the list closes the list.
  EventHook::Install(window_, [this](QObject*, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || !ui_.LanguagePopup->isVisible()) return false;
    const QPointF scene = static_cast<QMouseEvent*>(event)->scenePosition();
    // The press is known in scene coordinates, while contains tests a point in the item's own.
    auto over = [&scene](QQuickItem* item) { return item->contains(item->mapFromScene(scene)); };
    if (!over(ui_.LanguagePopup) && !over(ui_.MenuContainer)) ui_.LanguagePopup->setVisible(false);
    return false;
  });
}

// Can be called with the menu closed, in which case it opens the menu first and clears the row
// highlight that ToggleMenu restored. The list is placed anew on each call, before it is shown or
// hidden.
void MainWindow::ToggleLanguagePopup() {
  if (!ui_.MenuContainer->isVisible()) {
    ToggleMenu();
    HighlightMenuRow(-1);
  }
  QQuickItem& popup = *ui_.LanguagePopup;
  const double rootHeight = ui_.Root->height();
  // Beside the menu, over its border only, so that it hides none of the
  // rows' texts and the pointer crosses no gap between the two.
  popup.setX(ui_.MenuContainer->x() + ui_.MenuContainer->width() - 2);
  // The offset of 636 equals the Y of the "Language" row, 640 less 4. A list that would pass the
  // bottom is moved up to end 5 above it, but not higher than 5: with a top of 726, a list 300
  // high in a root of 768 goes to 463.
  double top = ui_.MenuContainer->y() + 636;
  if (popup.height() + top > rootHeight - 5) top = std::max(5.0, rootHeight - popup.height() - 5);
  popup.setY(top);
  popup.setVisible(!popup.isVisible());
  if (popup.isVisible()) {
    HighlightLanguageRow(0);
    HighlightMenuRow(LanguageRow);
  }
}

void MainWindow::SelectLanguage(int index) {
  const auto& languages = Lang::Languages();
  // Also covers Enter on an empty list, which arrives here as index 0.
  if (index < 0 || index >= static_cast<int>(languages.size())) return;
  const std::string code(languages[index].Code);
  Lang::Load(code);
  Settings::Set("language", code);
  // CloseMenu returns early when the menu is already hidden, so the list is hidden here as well.
  ui_.LanguagePopup->setVisible(false);
  CloseMenu();
}

// Translates the window's tree first and then sets again the texts that the code puts together
// itself, such as the gallery label with its arrow and the zoom percentages. The toggle is fitted
// after its new label is set.
void MainWindow::OnLanguageChanged() {
  Lang::TranslateTree(window_);
  const bool open = ui_.GalleryContent->isVisible();
  ui_.HistoryToggleLabel->setProperty(
      "text", QString::fromStdString(open ? Lang::T("Hide gallery") + "  \u25BC" : Lang::T("Show gallery") + "  \u25B2"));
  FitGalleryToggle();
  ShowZoomTexts();
  PlaceParamIcons();
  ShowChoiceButton();
}

void MainWindow::SetDropZoneColour(uint32_t argb) {
  // The value carries its alpha in the top byte; fromRgba keeps it, where the plain QColor
  // constructor would make the colour opaque.
  const QColor colour = QColor::fromRgba(Palette::Adapt(argb));
  ui_.DropZoneStroke->setProperty("stroke", colour);
  ui_.SkSvg23->SetTint(colour);
}

// Connects the track, the buttons and the keys. While the track is dragged only the texts follow;
// a change without a drag, such as an arrow key, applies at once.
void MainWindow::WireZoomWindow() {
  auto* track = ui_.ZoomTrack;
  SignalRelay::Connect(track, "valueChanged", [this] {
    ShowZoomTexts();
    if (!ZoomDragging) ApplyTrackZoom();
  });
  // A drag applies once, at its end.
  SignalRelay::Connect(track, "pressedChanged", [this] {
    if (ui_.ZoomTrack->property("pressed").toBool()) {
      ZoomDragging = true;
    } else {
      // Cleared before applying, so that later changes of the value apply directly again.
      ZoomDragging = false;
      ApplyTrackZoom();
    }
  });
  SignalRelay::Connect(ui_.ZoomOk, "clicked", [this] { ZoomOk(); });
  SignalRelay::Connect(ui_.ZoomClose, "clicked", [this] { ZoomCancel(); });
  EventHook::Install(ui_.ZoomWindow, [this](QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      ZoomCancel();
      return true;
    }
    if (IsEnter(key->key())) {
      QQuickItem* focused = window_->activeFocusItem();
      // Enter is left to the focused button, so on the close button it does not count as
      // accepting.
      if (focused != nullptr && focused->inherits("QQuickAbstractButton")) return false;
      ui_.ZoomWindow->setVisible(false);
      return true;
    }
    return false;
  });
  connect(this, &MainWindow::Opened, this, [this] { ApplyStartZoom(); });
}

void MainWindow::ApplyStartZoom() {
  // In screenshot mode neither the stored setting nor the screen's size sets the zoom.
  if (Settings::ScreenshotMode()) return;
  StartZoom(Settings::Get("uizoom", ""));
}

// The setting is a whole percentage: "125" gives 1.25, and SetUiZoom limits a value such as "300"
// to 1.5. Text that is no number falls back to fitting the screen, and that result is not stored.
// A work area of 1366 by 728 gives the smaller of 1350 / 1419 and 712 / 1150, about 0.62. With no
// work area known, the zoom is left alone.
void MainWindow::StartZoom(const std::string& setting) {
  if (std::optional<int> stored = NumberText::ParseInt32(setting)) {
    SetUiZoom(*stored / 100.0);
    return;
  }
  if (std::optional<QSizeF> area = WindowScreenArea ? WindowScreenArea() : std::nullopt) {
    // The window's design size fits the work area.
    SetUiZoom(std::min({1.0, (area->width() - 16) / 1419, (area->height() - 16) / 1150}));
  }
}

// Applies a zoom between 0.5 and 1.5 and derives the window's minimum size from it, without
// storing the setting; that is left to the callers. At 1.5 the minimum would be 1620 by 1152, but
// a work area of 1920 by 1040 cuts the height to 1024, so that the window still fits the screen.
void MainWindow::SetUiZoom(double zoom) {
  zoom = std::clamp(zoom, 0.5, 1.5);
  UiZoom = zoom;
  ui_.Zoomer->setProperty("zoom", zoom);
  double width = 1080 * zoom, height = 768 * zoom;
  if (std::optional<QSizeF> area = WindowScreenArea ? WindowScreenArea() : std::nullopt) {
    width = std::min(width, area->width() - 16);
    height = std::min(height, area->height() - 16);
  }
  UiMinimumSize = QSizeF(width, height);
  // Rounded up because QSize holds whole numbers and the minimum must not fall below the exact
  // size.
  window_->setMinimumSize(QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))));
  ShowZoomTexts();
  if (scriptWindow_) scriptWindow_->ResizeToEditor();
}

// Rounding matters because a zoom times 100 is seldom exact: 1.1 gives slightly more than 110 and
// still reads 110%.
std::string MainWindow::ZoomText(double value) {
  return Lang::T("Interface size") + ": " + std::to_string(static_cast<long long>(std::nearbyint(value))) + "%";
}

// The two texts can differ: the zoom window shows the track's value, while the menu shows the zoom
// in force, which lags behind during a drag.
void MainWindow::ShowZoomTexts() {
  ui_.ZoomValue->SetText(QString::fromStdString(ZoomText(ui_.ZoomTrack->property("value").toDouble())));
  if (MenuZoomLabel != nullptr) MenuZoomLabel->setProperty("text", QString::fromStdString(ZoomText(UiZoom * 100)));
}

void MainWindow::OpenZoomWindow() {
  if (ui_.ZoomWindow->isVisible()) return;
  // ZoomCancel goes back to these two. The setting is kept as text, so one that holds no number is
  // restored unchanged. The early return above keeps a second call from overwriting them while the
  // window is open.
  SavedZoom = UiZoom;
  SavedZoomSetting = Settings::Get("uizoom", "");
  {
    // Setting the track shows the value; it applies nothing while the
    // window is still hidden.
    ui_.ZoomTrack->setProperty("value", std::nearbyint(UiZoom * 100));
  }
  ShowZoomTexts();
  ui_.ZoomWindow->setVisible(true);
  ui_.ZoomTrack->forceActiveFocus();
}

void MainWindow::ApplyTrackZoom() {
  const double applied = std::nearbyint(ui_.ZoomTrack->property("value").toDouble());
  if (!ui_.ZoomWindow->isVisible()) return;
  // Compares whole percentages, so opening the window and confirming changes nothing: a fitted
  // zoom of 0.619 shows as 62, matches, and is neither rounded to 0.62 nor stored.
  if (applied == std::nearbyint(100 * UiZoom)) return;
  SetUiZoom(applied / 100);
  Settings::Set("uizoom", std::to_string(static_cast<long long>(applied)));
}

void MainWindow::ZoomOk() {
  // Has to come before hiding, since ApplyTrackZoom does nothing for a hidden window.
  ApplyTrackZoom();
  ui_.ZoomWindow->setVisible(false);
}

void MainWindow::ZoomCancel() {
  // Hidden first, so that no change of the track is applied while the old zoom is put back. The
  // track itself is set again at the next opening.
  ui_.ZoomWindow->setVisible(false);
  if (UiZoom != SavedZoom) {
    SetUiZoom(SavedZoom);
    Settings::Set("uizoom", SavedZoomSetting);
  }
}

// Exchanges the current step's two images, and a second call on the same step puts the original
// back. It does nothing without a valid step or while work is running.
void MainWindow::SwapSourceResult() {
  if (StepIndex < 0 || StepIndex >= static_cast<int>(Steps.size()) || RunningId != -1 || Busy) return;
  // The index alone does not prove that the step is still the swapped one, as the history may hold
  // another step there by now. Both images must be the ones the swap put in, with no Vector.
  auto holdsSwapped = [this](int index) {
    if (index < 0 || index >= static_cast<int>(Steps.size())) return false;
    const HistoryStep& now = Steps[index];
    return now.Buffer == SwapState.During.Buffer && now.Source == SwapState.During.Source &&
           now.Vector == nullptr && SwapState.During.Vector == nullptr;
  };
  if (SwapState.Swapped && SwapState.Index == StepIndex && holdsSwapped(StepIndex)) {
    // The whole earlier step returns, including the Vector that the swap had dropped.
    Steps[StepIndex] = SwapState.Before;
    SwapState = {};
    ShowStep(StepIndex);
    return;
  }
  // A swap left on another step is undone before its record is cleared; SwapState holds one swap,
  // and Before would be lost.
  if (SwapState.Swapped) RestoreSwappedStep();
  SwapState = {};
  // A copy, not a reference, because the step in the list is overwritten just below.
  const HistoryStep before = Steps[StepIndex];
  const HistoryStep during{before.Source, before.Buffer, nullptr};
  Steps[StepIndex] = during;
  SwapState = {true, StepIndex, before, during};
  ShowStep(StepIndex);
}

}  // namespace gr
