// The window's keyboard: the chain of key handlers, the two shortcut tables
// and the focus ring that replaces the toolkit's Tab navigation. UI thread
// only.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <array>
#include <string_view>

#include "app/Controls/ImageView.h"
#include "app/Controls/PaintBox.h"
#include "app/Controls/SvgIcon.h"
#include "app/Dialogs/AdvWindow.h"
#include "app/Dialogs/PipetteButton.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ShellHooks.h"

namespace gr {

namespace {

// Which modifiers a shortcut row needs.
enum class Needs { Any, Command, CommandShift, CommandNoShift, Plain };

// One shortcut: up to three keys, the modifiers it needs, its name and what
// it does; the action answers false when, in the window's present state,
// the key means nothing (the next table is asked then).
struct Shortcut {
  std::array<int, 3> Keys;
  Needs Modifiers;
  std::string_view Name;
  bool (*Run)(MainWindow& window, QPointF centre);
};

QQuickItem* FindNamed(const MainWindow& window, const char* name) {
  return window.Window()->findChild<QQuickItem*>(QLatin1String(name));
}

bool Shown(const MainWindow& window, const char* name) {
  QQuickItem* item = FindNamed(window, name);
  return item != nullptr && item->isVisible();
}

void Click(QQuickItem* button) { AdvWindow::Click(button); }

// The shortcuts that need a command modifier (Ctrl, Alt or the Windows key)
// unless they say any, also while a text box has the focus.
const Shortcut TableA[] = {
    {{Qt::Key_Return, Qt::Key_Enter}, Needs::Any, "Enter",
     [](MainWindow& w, QPointF) {
       if (w.Named().ZoomWindow->isVisible()) {
         w.ZoomOk();
       } else if (w.Named().CoffeeWindow->isVisible()) {
         Click(w.Named().CoffeeBuy);
       } else if (w.Cropping) {
         w.ApplyCrop();
       } else {
         return false;
       }
       return true;
     }},
    {{Qt::Key_Escape}, Needs::Any, "Escape",
     [](MainWindow& w, QPointF) {
       const MainWindowControls& ui = w.Named();
       if (ui.ZoomWindow->isVisible()) {
         w.ZoomCancel();
       } else if (ui.UpdateWindow->isVisible()) {
         ui.UpdateWindow->setVisible(false);
       } else if (ui.CoffeeWindow->isVisible()) {
         ui.CoffeeWindow->setVisible(false);
       } else if (ui.PrintWindow->isVisible()) {
         w.ClosePrintWindow();
       } else if (Shown(w, "BatchPanel")) {
         FindNamed(w, "BatchPanel")->setVisible(false);
         w.BatchFiles.clear();
       } else if (w.Cropping) {
         w.EndCrop();
       } else if (w.RunningId == -1 && ui.BrushPanel->isVisible() && !ui.TextWindow->isVisible()) {
         // The wand's selection goes first, the panel with the next Escape.
         if (w.Wand.Selection != nullptr) w.ClearSelection();
         else w.CloseBrushPanel(false);
       } else {
         return false;
       }
       return true;
     }},
    {{Qt::Key_0}, Needs::Command, "ActualSize", [](MainWindow& w, QPointF) { return w.View().ActualSize(), true; }},
    {{Qt::Key_B}, Needs::Command, "OpenBatchPanel", [](MainWindow& w, QPointF) { return w.OpenBatchPanel(), true; }},
    {{Qt::Key_C}, Needs::Command, "CopyImage", [](MainWindow& w, QPointF) { return w.CopyImage(), true; }},
    {{Qt::Key_E}, Needs::Command, "OpenScriptWindow",
     [](MainWindow& w, QPointF) { return w.OpenScriptWindow(), true; }},
    {{Qt::Key_F}, Needs::Command, "Fit", [](MainWindow& w, QPointF) { return w.View().Fit(), true; }},
    {{Qt::Key_G}, Needs::Command, "ShowEffectGallery",
     [](MainWindow& w, QPointF) { return w.ShowEffectGallery(), true; }},
    {{Qt::Key_L}, Needs::Command, "ToggleLanguagePopup",
     [](MainWindow& w, QPointF) { return w.ToggleLanguagePopup(), true; }},
    {{Qt::Key_N}, Needs::CommandShift, "AskFullReset", [](MainWindow& w, QPointF) { return w.AskFullReset(), true; }},
    {{Qt::Key_N}, Needs::CommandNoShift, "AskCanvasColour",
     [](MainWindow& w, QPointF) { return w.AskCanvasColour(), true; }},
    {{Qt::Key_O}, Needs::Command, "OpenImage", [](MainWindow& w, QPointF) { return w.Report(w.OpenImage()), true; }},
    {{Qt::Key_P}, Needs::Command, "OpenPrintWindow", [](MainWindow& w, QPointF) { return w.OpenPrintWindow(), true; }},
    {{Qt::Key_Q}, Needs::Command, "Close", [](MainWindow& w, QPointF) { return w.Window()->close(), true; }},
    {{Qt::Key_R}, Needs::Command, "OpenResize", [](MainWindow& w, QPointF) { return w.OpenResize(), true; }},
    {{Qt::Key_S}, Needs::CommandShift, "OpenScriptWindow",
     [](MainWindow& w, QPointF) { return w.OpenScriptWindow(), true; }},
    {{Qt::Key_S}, Needs::CommandNoShift, "SaveImage", [](MainWindow& w, QPointF) { return w.Report(w.SaveImage()), true; }},
    {{Qt::Key_V}, Needs::Command, "PasteImage", [](MainWindow& w, QPointF) { return w.Report(w.PasteImage()), true; }},
    {{Qt::Key_Z}, Needs::CommandShift, "Redo", [](MainWindow& w, QPointF) { return w.RedoWandClick() || (w.Redo(), true); }},
    {{Qt::Key_Z}, Needs::CommandNoShift, "Undo", [](MainWindow& w, QPointF) { return w.UndoWandClick() || (w.Undo(), true); }},
    {{Qt::Key_Plus, Qt::Key_Equal}, Needs::Command, "ZoomIn",
     [](MainWindow& w, QPointF centre) { return w.View().WheelZoom(+1, centre), true; }},
    {{Qt::Key_Minus}, Needs::Command, "ZoomOut",
     [](MainWindow& w, QPointF centre) { return w.View().WheelZoom(-1, centre), true; }},
    {{Qt::Key_F1}, Needs::Any, "ShowHelp", [](MainWindow& w, QPointF) { return w.ShowHelp(), true; }},
    {{Qt::Key_F2}, Needs::Any, "OpenAboutPage", [](MainWindow& w, QPointF) { return w.OpenAboutPage(), true; }},
    {{Qt::Key_F10}, Needs::Any, "ToggleMenu", [](MainWindow& w, QPointF) { return w.ToggleMenu(), true; }},
    {{Qt::Key_F11}, Needs::Any, "OpenCombine",
     [](MainWindow& w, QPointF) { return w.CombineWithSource(), true; }},
    {{Qt::Key_F12}, Needs::Any, "SwapSourceResult", [](MainWindow& w, QPointF) { return w.SwapSourceResult(), true; }},
};

// The plain keys, asked only without a command modifier and while no text
// box has the focus.
const Shortcut TableB[] = {
    {{Qt::Key_Escape}, Needs::Plain, "Interrupt",
     [](MainWindow& w, QPointF) {
       if (w.RunningId == -1) return false;
       if (Shown(w, "BrushPanel") || w.BatchRunning) {
         if (w.RunCts) w.RunCts->Cancel();
       } else {
         w.AskInterrupt();
       }
       return true;
     }},
    {{Qt::Key_Home}, Needs::Plain, "Centre", [](MainWindow& w, QPointF) { return w.View().Centre(), true; }},
    {{Qt::Key_6, Qt::Key_Minus}, Needs::Plain, "ZoomOut",
     [](MainWindow& w, QPointF centre) { return w.View().WheelZoom(-1, centre), true; }},
    {{Qt::Key_Plus, Qt::Key_Equal}, Needs::Plain, "ZoomIn",
     [](MainWindow& w, QPointF centre) { return w.View().WheelZoom(+1, centre), true; }},
    {{Qt::Key_A}, Needs::Plain, "ShowAdvanced", [](MainWindow& w, QPointF) { return w.ShowAdvanced(), true; }},
    {{Qt::Key_C}, Needs::Plain, "ShowCoffee", [](MainWindow& w, QPointF) { return w.ShowCoffee(), true; }},
    {{Qt::Key_E}, Needs::Plain, "Enhance", [](MainWindow& w, QPointF) { return w.Report(w.Enhance()), true; }},
    {{Qt::Key_F}, Needs::Plain, "OpenRotation", [](MainWindow& w, QPointF) { return w.OpenRotation(), true; }},
    {{Qt::Key_G}, Needs::Plain, "ShowEffectGallery", [](MainWindow& w, QPointF) { return w.ShowEffectGallery(), true; }},
    {{Qt::Key_L}, Needs::Plain, "TurnLeft", [](MainWindow& w, QPointF) { return w.QuarterTurn(false), true; }},
    {{Qt::Key_M}, Needs::Plain, "ToggleTheme", [](MainWindow& w, QPointF) { return w.ToggleTheme(), true; }},
    {{Qt::Key_Q}, Needs::Plain, "StartTour", [](MainWindow& w, QPointF) { return w.StartTour(0), true; }},
    {{Qt::Key_R}, Needs::Plain, "TurnRight", [](MainWindow& w, QPointF) { return w.QuarterTurn(true), true; }},
    {{Qt::Key_S}, Needs::Plain, "ToggleSplitView", [](MainWindow& w, QPointF) { return w.ToggleSplitView(), true; }},
    {{Qt::Key_U}, Needs::Plain, "CheckForUpdate", [](MainWindow& w, QPointF) { return w.CheckForUpdate(true), true; }},
    {{Qt::Key_Z}, Needs::Plain, "OpenZoomWindow", [](MainWindow& w, QPointF) { return w.OpenZoomWindow(), true; }},
};

constexpr Qt::KeyboardModifiers CommandModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool Matches(const Shortcut& row, int key, Qt::KeyboardModifiers modifiers) {
  if (key == 0 || std::find(row.Keys.begin(), row.Keys.end(), key) == row.Keys.end()) return false;
  const bool command = (modifiers & CommandModifiers) != 0;
  const bool shift = (modifiers & Qt::ShiftModifier) != 0;
  switch (row.Modifiers) {
    case Needs::Any: return true;
    case Needs::Command: return command;
    case Needs::CommandShift: return command && shift;
    case Needs::CommandNoShift: return command && !shift;
    case Needs::Plain: return !command;
  }
  return false;
}

bool IsTextBox(const QQuickItem* item) {
  return item != nullptr && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

bool IsButton(const QQuickItem* item) { return item != nullptr && item->inherits("QQuickAbstractButton"); }

bool IsExpander(const QQuickItem* item) {
  return item != nullptr && item->inherits("QQuickControl") && item->metaObject()->indexOfProperty("expanded") >= 0 &&
         item->metaObject()->indexOfProperty("header") >= 0;
}

// The expander a toggle button heads, or none.
QQuickItem* ExpanderOf(const QQuickItem* button) {
  if (!IsButton(button) || !button->property("checkable").toBool()) return nullptr;
  for (QQuickItem* up = button->parentItem(); up != nullptr; up = up->parentItem())
    if (IsExpander(up)) return up;
  return nullptr;
}

QQuickItem* FirstDescendant(QQuickItem* item, bool (*wanted)(const QQuickItem*)) {
  for (QQuickItem* child : item->childItems()) {
    if (wanted(child)) return child;
    if (QQuickItem* found = FirstDescendant(child, wanted)) return found;
  }
  return nullptr;
}

bool IsToggle(const QQuickItem* item) { return IsButton(item) && item->property("checkable").toBool(); }
bool IsList(const QQuickItem* item) { return item->inherits("QQuickListView"); }

QString ClassOf(const QQuickItem* item) { return QString::fromLatin1(item->metaObject()->className()); }

// Scrolls every flickable around the control so that the control shows.
void BringIntoView(QQuickItem* control) {
  for (QQuickItem* up = control->parentItem(); up != nullptr; up = up->parentItem()) {
    if (!up->inherits("QQuickFlickable")) continue;
    QQuickItem* content = up->property("contentItem").value<QQuickItem*>();
    if (content == nullptr) continue;
    const QRectF box = content->mapRectFromItem(control, QRectF(0, 0, control->width(), control->height()));
    const double top = up->property("contentY").toDouble();
    if (box.top() < top) {
      up->setProperty("contentY", box.top());
    } else if (box.bottom() > top + up->height()) {
      up->setProperty("contentY", std::max(0.0, box.bottom() - up->height()));
    }
  }
}

}  // namespace

void MainWindow::WireInput() {
  // The window's handlers see a key before the control with the focus does.
  EventHook::Install(window_, [this](QObject*, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
      HideFocusRing();
      return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto& key = *static_cast<QKeyEvent*>(event);
    return TourKeys(key) || OnMenuKeyDown(key) || HiddenEffectKeys(key) || MoveFocus(key);
  });
  // What no control took comes back to the window's shortcuts.
  EventHook::Install(window_->contentItem(), [this](QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    return OnKeyDown(*static_cast<QKeyEvent*>(event));
  });
  // The ring follows scrolling, resizing and the interface zoom.
  connect(window_, &QQuickWindow::afterAnimating, this, [this] {
    if (FocusTarget != nullptr) DrawFocusRing();
  });
}

bool MainWindow::ShortcutsBlocked() const {
  if (ui_.MessageShade->isVisible()) return true;
  if (AdvWindow* dialog = AdvWindow::Top(); dialog != nullptr && dialog->isVisible()) return true;
  // A tool window's shade blurs the dock behind it.
  return ShownShade() != nullptr;
}

QQuickItem* MainWindow::ShownShade() const {
  for (QQuickItem* child : ui_.Root->childItems())
    if (child->isVisible() && child->objectName().endsWith(QLatin1String("Shade"))) return child;
  return nullptr;
}

bool MainWindow::HiddenEffectKeys(QKeyEvent& key) {
  const Qt::KeyboardModifiers all = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
  if ((key.modifiers() & (all | Qt::MetaModifier)) != all) return false;
  if (key.key() != Qt::Key_W && key.key() != Qt::Key_I) return false;
  if (IsTextBox(window_->activeFocusItem()) || ShortcutsBlocked()) return false;
  SelectEffect(key.key() == Qt::Key_W ? 612 : 613);
  if (KeyActionRan) KeyActionRan(key.key() == Qt::Key_W ? "SelectEffect612" : "SelectEffect613");
  return true;
}

bool MainWindow::OnKeyDown(QKeyEvent& key) {
  if (ShortcutsBlocked()) return false;
  const bool textBox = IsTextBox(window_->activeFocusItem());
  const Qt::KeyboardModifiers modifiers = key.modifiers();
  // Ctrl+Alt in a text box is AltGr on many layouts: the text box's.
  if (textBox && (modifiers & Qt::ControlModifier) && (modifiers & Qt::AltModifier)) return false;
  const QPointF centre(View().width() / 2, View().height() / 2);
  auto run = [&](const Shortcut& row) {
    if (!row.Run(*this, centre)) return false;
    if (KeyActionRan) KeyActionRan(row.Name);
    return true;
  };
  for (const Shortcut& row : TableA)
    if (Matches(row, key.key(), modifiers) && run(row)) return true;
  if ((modifiers & CommandModifiers) != 0 || textBox) return false;
  for (const Shortcut& row : TableB)
    if (Matches(row, key.key(), modifiers) && run(row)) return true;
  return false;
}

bool MainWindow::MoveFocus(QKeyEvent& key) {
  const Qt::KeyboardModifiers modifiers = key.modifiers();
  const bool command = (modifiers & CommandModifiers) != 0;
  if ((key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab) && !command) {
    const bool back = key.key() == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier);
    QQuickItem* scope = FocusScope();
    std::vector<QQuickItem*> ring;
    CollectRing(scope, ring);
    if (ring.empty()) return true;
    QQuickItem* focused = window_->activeFocusItem();
    if (focused == window_->contentItem()) focused = nullptr;
    int position = -1;
    if (focused != nullptr) {
      auto at = std::find(ring.begin(), ring.end(), focused);
      if (at == ring.end()) {
        // Inside a section's list: go on from the section's header.
        for (QQuickItem* up = focused->parentItem(); up != nullptr && at == ring.end(); up = up->parentItem())
          if (IsExpander(up))
            at = std::find_if(ring.begin(), ring.end(), [up](QQuickItem* c) { return up->isAncestorOf(c); });
      }
      if (at != ring.end()) position = static_cast<int>(at - ring.begin());
    }
    if (position < 0 && focused == nullptr && scope == ui_.Root && !back) {
      FocusRingElement(ui_.bnMainMenu);
      return true;
    }
    const int n = static_cast<int>(ring.size());
    const int next = position < 0 ? (back ? n - 1 : 0) : ((position + (back ? -1 : 1)) % n + n) % n;
    FocusRingElement(ring[next]);
    return true;
  }
  const bool enter = key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
  if ((enter || key.key() == Qt::Key_Space) && modifiers == Qt::NoModifier && FocusTarget != nullptr) {
    QQuickItem* target = FocusTarget;
    if (QQuickItem* expander = ExpanderOf(target)) {
      const bool open = !expander->property("expanded").toBool();
      expander->setProperty("expanded", open);
      if (open) {
        // After the layout has made room for the list.
        QTimer::singleShot(0, this, [expander] {
          if (QQuickItem* list = FirstDescendant(expander, &IsList)) list->forceActiveFocus(Qt::TabFocusReason);
        });
      }
      return true;
    }
    if (IsButton(target)) {
      HideFocusRing();
      Click(target);
      return true;
    }
    const QString type = ClassOf(target);
    if (target->inherits("gr::SvgIcon") || target->inherits("gr::PaintBox") || target->inherits("QQuickImage") ||
        target->inherits("QQuickRectangle") || type.startsWith(QLatin1String("OnOffSwitch"))) {
      HideFocusRing();
      ClickAtCentre(target);
      return true;
    }
  }
  if ((enter || key.key() == Qt::Key_Escape) && FocusTarget != nullptr) HideFocusRing();
  return false;
}

QQuickItem* MainWindow::FocusScope() const {
  if (AdvWindow* dialog = AdvWindow::Top(); dialog != nullptr && dialog->isVisible()) return dialog;
  if (ui_.CoffeeWindow->isVisible()) return ui_.CoffeeWindow;
  if (QQuickItem* text = FindNamed(*this, "TextWindow"); text != nullptr && text->isVisible()) return text;
  if (QQuickItem* shade = ShownShade()) return shade;
  return ui_.Root;
}

bool MainWindow::IsRingCandidate(QQuickItem* control) const {
  if (control == nullptr || !control->isVisible() || !control->isEnabled()) return false;
  if (IsButton(control)) return !control->property("autoRepeat").toBool();
  if (control->inherits("QQuickSlider") || IsTextBox(control) || control->inherits("QQuickTextField") ||
      control->inherits("QQuickComboBox") || IsList(control) || control->inherits("gr::PipetteButton"))
    return true;
  if (ClassOf(control).startsWith(QLatin1String("OnOffSwitch"))) return true;
  if (control->inherits("gr::SvgIcon"))
    return control == ui_.Sunsvg || control == ui_.EffectGalleryIcon || control == ui_.SkSvgParamUndo ||
           control == ui_.SkSvgParamRedo || control == ui_.SkSvg44 || control == ui_.SkSvg45;
  if (control->inherits("QQuickImage")) return control == ui_.GRLogo;
  if (control->inherits("gr::PaintBox")) return control == static_cast<QQuickItem*>(ui_.PaletteBox);
  return false;
}

bool MainWindow::IsRingExcluded(QQuickItem* control) const {
  return control == nullptr || !control->isVisible() || control == ui_.HistoryRect ||
         control == ui_.PreviewZoomRect || control == ui_.FocusRing || control == ui_.MenuContainer ||
         control == ui_.LanguagePopup || control->inherits("QQuickScrollBar");
}

bool MainWindow::HasRingCandidates(QQuickItem* control) const {
  if (IsExpander(control)) return true;
  for (QQuickItem* child : control->childItems())
    if (!IsRingExcluded(child) && (IsRingCandidate(child) || HasRingCandidates(child))) return true;
  return false;
}

void MainWindow::CollectRing(QQuickItem* container, std::vector<QQuickItem*>& ring) const {
  struct Entry {
    QQuickItem* Control;
    int Row = 0;
    bool Candidate = false;
    double Left = 0, Top = 0;
  };
  std::vector<Entry> entries;
  for (QQuickItem* child : container->childItems()) {
    if (IsRingExcluded(child)) continue;
    const bool candidate = IsRingCandidate(child);
    if (!candidate && !HasRingCandidates(child)) continue;
    const QPointF at = ui_.Root->mapFromItem(child, QPointF(0, 0));
    entries.push_back({child, 0, candidate, at.x(), at.y()});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.Top != b.Top ? a.Top < b.Top : a.Left < b.Left;
  });
  // Entries whose tops lie within 14 units of a row's first one share its row.
  int row = 0;
  double rowTop = entries.empty() ? 0 : entries.front().Top;
  for (Entry& entry : entries) {
    if (entry.Top > rowTop + 14) {
      ++row;
      rowTop = entry.Top;
    }
    entry.Row = row;
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.Row != b.Row) return a.Row < b.Row;
    return a.Left != b.Left ? a.Left < b.Left : a.Top < b.Top;
  });
  for (const Entry& entry : entries) {
    if (entry.Candidate) {
      ring.push_back(entry.Control);
    } else if (IsExpander(entry.Control)) {
      if (QQuickItem* header = FirstDescendant(entry.Control, &IsToggle)) {
        ring.push_back(header);
      } else {
        CollectRing(entry.Control, ring);
      }
    } else {
      CollectRing(entry.Control, ring);
    }
  }
}

void MainWindow::FocusRingElement(QQuickItem* control) {
  control->setActiveFocusOnTab(true);
  BringIntoView(control);
  control->forceActiveFocus(Qt::TabFocusReason);
  FocusTarget = control;
  DrawFocusRing();
  disconnect(ringFocus_);
  ringFocus_ = connect(control, &QQuickItem::activeFocusChanged, this, [this, control](bool focused) {
    if (focused) return;
    disconnect(ringFocus_);
    // A section header whose section just opened hands the focus to its list.
    if (QQuickItem* expander = ExpanderOf(control); expander && expander->property("expanded").toBool()) return;
    if (control != FocusTarget) return;
    HideFocusRing();
  });
  if (IsTextBox(control) || control->inherits("QQuickTextField")) QMetaObject::invokeMethod(control, "selectAll");
}

void MainWindow::HideFocusRing() {
  FocusTarget = nullptr;
  ui_.FocusRing->setVisible(false);
}

void MainWindow::DrawFocusRing() {
  QQuickItem* target = FocusTarget;
  if (target == nullptr) return;
  QQuickItem* surround = target;
  // A section's header is shown by its whole card.
  if (QQuickItem* expander = ExpanderOf(target)) {
    QQuickItem* panel = expander->parentItem();
    if (panel != nullptr && !panel->childItems().isEmpty() && panel->childItems().front()->inherits("QQuickRectangle"))
      surround = panel->childItems().front();
  }
  if (!surround->isVisible() || surround->window() != window_) {
    HideFocusRing();
    return;
  }
  const QPointF at = ui_.Root->mapFromItem(surround, QPointF(0, 0));
  const double gap = surround == target ? 2 : 0;
  QQuickItem& ring = *ui_.FocusRing;
  const QRectF box(at.x() - gap, at.y() - gap, surround->width() + 2 * gap, surround->height() + 2 * gap);
  if (ring.isVisible() && QRectF(ring.x(), ring.y(), ring.width(), ring.height()) == box) return;
  ring.setPosition(box.topLeft());
  ring.setSize(box.size());
  ring.setVisible(true);
}

void MainWindow::ClickAtCentre(QQuickItem* control) {
  const QPointF scene = control->mapToScene(QPointF(control->width() / 2, control->height() / 2));
  const QPointF global = window_->mapToGlobal(scene);
  QMouseEvent press(QEvent::MouseButtonPress, scene, scene, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  press.setTimestamp(static_cast<quint64>(TickCount()));
  QCoreApplication::sendEvent(window_, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  release.setTimestamp(static_cast<quint64>(TickCount()) + 1);
  QCoreApplication::sendEvent(window_, &release);
  if (QQuickItem* grabber = window_->mouseGrabberItem()) grabber->ungrabMouse();
}

}  // namespace gr
