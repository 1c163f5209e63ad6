/*
 * Provides the modal dialog base: a focus scope that covers its host, holds a movable frame and
 * keeps mouse presses from what lies beneath. Elements are built from QML text or control themes
 * through a cache tied to the engine, then placed in the frame's body. ShowIn puts the dialog on a
 * stack, linked through top and predecessor_, and hands back a result that completes once, on
 * Close or on destruction. While the dialog is shown, an event filter on the window keeps Tab
 * inside the topmost one. A dialog is shown only once, since Close schedules its deletion.
 */
#include "app/Dialogs/AdvWindow.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "app/App.h"
#include "app/Controls/FmxText.h"
#include "app/LangControls.h"
#include "app/Styles/Velmora/VelmoraStyles.h"

namespace gr {
namespace {

QPointer<AdvWindow> top;

// Bounds that cross (a host smaller than the frame) give the lower one.
double SafeClamp(double value, double lo, double hi) { return std::max(lo, std::min(value, hi)); }

QQmlEngine& Engine() { return App::Instance()->Engine(); }

// What the dialogs build from: the components made from QML text, compiled
// once each, and the control themes. They belong to the engine, so they go
// before it does.
class EngineCache : public QObject {
 public:
  explicit EngineCache(QQmlEngine& engine) : QObject(&engine) { styles.Build(engine); }

  static EngineCache& Of(QQmlEngine& engine) {
    // The guard empties when the engine deletes the cache, and the parent check catches a
    // different engine, so a component is not reused across engines.
    static QPointer<EngineCache> cache;
    if (!cache || cache->parent() != &engine) cache = new EngineCache(engine);
    return *cache;
  }

  std::map<QByteArray, std::unique_ptr<QQmlComponent>> components;
  VelmoraStyles styles;
};

QQmlComponent* ComponentOf(const QByteArray& qml) {
  // The QML text itself is the key, so text that differs by one space compiles again; callers gain
  // from passing constant strings and setting values as properties afterwards.
  auto& slot = EngineCache::Of(Engine()).components[qml];
  if (!slot) {
    slot = std::make_unique<QQmlComponent>(&Engine());
    slot->setData("import QtQuick\nimport QtQuick.Controls\nimport Grisaillerie\nimport Velmora\n" + qml,
                  QUrl(QStringLiteral("qrc:/Grisaillerie/Dialogs/Piece.qml")));
  }
  return slot.get();
}

// Takes an object made by a component into C++ ownership under parent.
QQuickItem* Adopt(QObject* created, QQuickItem* parent, const QQmlComponent& component) {
  auto* item = qobject_cast<QQuickItem*>(created);
  if (item == nullptr) {
    delete created;
    throw std::runtime_error("A dialog element cannot be built: " + component.errorString().toStdString());
  }
  // Without this the QML engine's garbage collector could delete an item that C++ still points to.
  // With a null parent the item has no owner until it is placed.
  QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
  if (parent != nullptr) {
    item->setParent(parent);
    item->setParentItem(parent);
  }
  return item;
}

bool IsButton(const QObject* item) { return item != nullptr && item->inherits("QQuickAbstractButton"); }
bool IsTextBox(const QObject* item) {
  return item != nullptr && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

// Runs an action on a signal; lives as long as its sender.
class SignalRelay : public QObject {
  Q_OBJECT
 public:
  SignalRelay(QObject* sender, std::function<void()> action) : QObject(sender), action_(std::move(action)) {}
 public slots:
  void Fire() {
    if (action_) action_();
  }

 private:
  std::function<void()> action_;
};

// The controls below item that Tab visits, in the order of the tree.
void CollectTabStops(QQuickItem* item, std::vector<QQuickItem*>& stops) {
  for (QQuickItem* child : item->childItems()) {
    // A hidden or disabled item takes its whole subtree out of the cycle.
    if (!child->isVisible() || !child->isEnabled()) continue;
    if (child->activeFocusOnTab()) stops.push_back(child);
    CollectTabStops(child, stops);
  }
}

}  // namespace

bool DialogResult::TrySet(bool value) {
  if (set_) return false;
  // Set before the continuations run and with the list moved out, so a continuation may call Then
  // or TrySet again: the first runs at once, the second returns false.
  set_ = true;
  value_ = value;
  auto continuations = std::move(continuations_);
  continuations_.clear();
  for (auto& continuation : continuations) continuation(value);
  return true;
}

void DialogResult::Then(std::function<void(bool)> continuation) {
  if (set_) continuation(value_);
  else continuations_.push_back(std::move(continuation));
}

AdvWindow::AdvWindow(const QString& title, double width) {
  setFlag(ItemIsFocusScope, true);
  setActiveFocusOnTab(false);
  setAcceptedMouseButtons(Qt::AllButtons);
  setZ(50);
  QQmlComponent component(&Engine(), QUrl(QStringLiteral("qrc:/qt/qml/Grisaillerie/Dialogs/AdvFrame.qml")));
  frame_ = Adopt(component.create(), this, component);
  frame_->setProperty("title", title);
  frame_->setWidth(width);
  frame_->setCursor(Qt::SizeAllCursor);
  body_ = frame_->findChild<QQuickItem*>(QStringLiteral("Body"));
  close_ = frame_->findChild<QQuickItem*>(QStringLiteral("AdvClose"));
  if (body_ == nullptr || close_ == nullptr) throw std::runtime_error("The dialog frame lacks its Body or AdvClose.");
}

AdvWindow::~AdvWindow() {
  if (filtered_) filtered_->removeEventFilter(this);
  // A dialog destroyed while shown (its host went away) still leaves the
  // stack and completes.
  CompleteIfShown();
  if (top == this) top = predecessor_;
}

void AdvWindow::CompleteIfShown() {
  if (shown_ && !result_->IsSet()) result_->TrySet(false);
}

AdvWindow* AdvWindow::Top() { return top.data(); }

std::shared_ptr<DialogResult> AdvWindow::ShowIn(QQuickItem* host) {
  if (shown_ || host == nullptr) return result_;
  shown_ = true;
  predecessor_ = top;
  top = this;
  host_ = host;
  if (parent() == nullptr) setParent(host);
  setParentItem(host);
  FillHost();
  hostConnections_.push_back(connect(host, &QQuickItem::widthChanged, this, &AdvWindow::FillHost));
  hostConnections_.push_back(connect(host, &QQuickItem::heightChanged, this, &AdvWindow::FillHost));
  Lang::TranslateTree(this);
  if (QQuickWindow* shownIn = window()) {
    filtered_ = shownIn;
    shownIn->installEventFilter(this);
  }
  if (DefaultButton) DefaultButton->forceActiveFocus(Qt::OtherFocusReason);
  else forceActiveFocus(Qt::OtherFocusReason);
  QPointer<AdvWindow> self(this);
  // Registered before the caller gets the result, so the stack is already popped when
  // continuations the caller adds run. The comparison keeps top in place when a dialog below the
  // topmost one closes.
  result_->Then([self](bool) {
    if (self && top == self) top = self->predecessor_;
  });
  return result_;
}

void AdvWindow::FillHost() {
  if (!host_) return;
  setPosition(QPointF(0, 0));
  setSize(host_->size());
}

void AdvWindow::Close(bool result) {
  if (parentItem() == nullptr || !shown_) return;
  for (auto& connection : hostConnections_) disconnect(connection);
  hostConnections_.clear();
  if (filtered_) filtered_->removeEventFilter(this);
  filtered_ = nullptr;
  EndDrag();
  // Detached before the result is set, so continuations run with the dialog already out of the
  // scene.
  setParentItem(nullptr);
  // The dialog below, if any, takes the keys again.
  if (predecessor_ && predecessor_->parentItem() != nullptr) predecessor_->forceActiveFocus(Qt::OtherFocusReason);
  result_->TrySet(result);
  // Deferred because Close can run inside a handler of the dialog itself or of one of its buttons,
  // which must still exist when the call returns.
  deleteLater();
}

void AdvWindow::PlaceItem(QQuickItem* control, double left, double top) {
  if (control->parent() == nullptr) control->setParent(body_);
  control->setParentItem(body_);
  control->setPosition(QPointF(left, top));
}

FmxText* AdvWindow::AddText(const QString& text, double left, double top, double width) {
  QQuickItem* item = MakeItem("FmxText { fontSize: 13; wrapMode: FmxText.WordWrap; color: Theme.GrText }", nullptr);
  auto* block = qobject_cast<FmxText*>(item);
  block->setWidth(width);
  block->SetText(text);
  block->setCursor(Qt::ArrowCursor);
  return Place(block, left, top);
}

QQuickItem* AdvWindow::AddButton(const QString& text, double left, double top, double width, bool primary,
                                 std::function<void()> onClick, double height) {
  QQmlComponent* theme = FindTheme(primary ? QStringLiteral("GrPrimaryButton") : QStringLiteral("GrButton"));
  if (theme == nullptr) throw std::runtime_error("The dialog button theme is missing.");
  QQuickItem* button = Adopt(theme->create(), nullptr, *theme);
  button->setProperty("text", text);
  button->setSize(QSizeF(width, height));
  OnSignal(button, SIGNAL(clicked()), std::move(onClick));
  return Place(button, left, top);
}

double AdvWindow::TextHeight(FmxText* block) {
  // Translation can change the number of lines, so it comes before measuring; a height of 33.2 is
  // then rounded up to 34 so that no part of the text is cut.
  block->Retranslate();
  return std::ceil(block->implicitHeight());
}

void AdvWindow::SetHeight(double height) {
  body_->setHeight(height);
  frame_->setHeight(height);
}

void AdvWindow::MoveTo(QPointF offset) {
  shift_ = offset;
  frame_->setProperty("shiftX", offset.x());
  frame_->setProperty("shiftY", offset.y());
}

QQmlComponent* AdvWindow::FindTheme(const QString& key) {
  return EngineCache::Of(Engine()).styles.Find(key.toStdString());
}

bool AdvWindow::IsOnFocusable(QQuickItem* source, QQuickItem* limit) {
  // Climbs from the hit item towards limit, which is itself not tested, so a press on a label
  // inside a button still counts as a press on the button.
  for (QQuickItem* item = source; item != nullptr && item != limit; item = item->parentItem()) {
    const QVariant policy = item->property("focusPolicy");
    const bool control = item->inherits("QQuickControl") || IsTextBox(item);
    if (control && policy.isValid() && policy.toInt() != Qt::NoFocus) return true;
  }
  return false;
}

QQuickItem* AdvWindow::MakeItem(const QByteArray& qml, QQuickItem* parent) {
  QQmlComponent* component = ComponentOf(qml);
  return Adopt(component->create(), parent, *component);
}

void AdvWindow::OnSignal(QObject* sender, const char* signal, std::function<void()> action) {
  auto* relay = new SignalRelay(sender, std::move(action));
  // A string-based connect checks the signal at run time; its failure is turned into an exception
  // so that a control is not left silently doing nothing.
  if (!QObject::connect(sender, signal, relay, SLOT(Fire()))) throw std::runtime_error("A dialog signal is missing.");
}

void AdvWindow::Click(QQuickItem* button) {
  if (button != nullptr && button->isEnabled()) QMetaObject::invokeMethod(button, "clicked");
}

void AdvWindow::keyPressEvent(QKeyEvent* event) {
  QQuickItem* source = window() ? window()->activeFocusItem() : nullptr;
  switch (event->key()) {
    case Qt::Key_Escape:
      event->accept();
      // Virtual, so a derived dialog may do something else first, as AddonWindow does by
      // cancelling its download.
      Close(false);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();
      // Enter on a focused button is that button's; elsewhere it is the
      // default button's.
      if (IsButton(source)) Click(source);
      else if (DefaultButton) Click(DefaultButton);
      return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      event->ignore();
      return;
    default:
      if (IsTextBox(source)) event->ignore();
      else event->accept();
  }
}

bool AdvWindow::eventFilter(QObject* watched, QEvent* event) {
  // Tab cycles through the dialog's own controls, never out of it.
  if (event->type() == QEvent::KeyPress && top == this) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool tab = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
    // Shift+Tab can arrive as Backtab or as Tab with Shift held, so both count as backwards.
    const bool back = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
    QQuickItem* focused = filtered_ ? filtered_->activeFocusItem() : nullptr;
    if ((tab || back) && focused != nullptr && (focused == this || isAncestorOf(focused)))
      return MoveFocus(tab);
  }
  return QQuickItem::eventFilter(watched, event);
}

bool AdvWindow::MoveFocus(bool forward) {
  std::vector<QQuickItem*> stops;
  CollectTabStops(frame_, stops);
  // With nothing to visit, Tab is still swallowed so that focus cannot leave.
  if (stops.empty()) return true;
  QQuickItem* focused = window()->activeFocusItem();
  auto at = std::find_if(stops.begin(), stops.end(),
                         [focused](QQuickItem* stop) { return stop == focused || stop->isAncestorOf(focused); });
  // With three stops, Tab from the last gives (2 + 1) % 3 = 0, and going back from the first gives
  // (-1 % 3 + 3) % 3 = 2. When no stop has the focus, -1 leads forward to the first and 0 leads
  // back to the last.
  std::ptrdiff_t index = at == stops.end() ? (forward ? -1 : 0) : at - stops.begin();
  const auto count = static_cast<std::ptrdiff_t>(stops.size());
  index = ((forward ? index + 1 : index - 1) % count + count) % count;
  stops[static_cast<size_t>(index)]->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void AdvWindow::mousePressEvent(QMouseEvent* event) {
  event->accept();
  pressOnClose_ = false;
  const QPointF p = event->position();
  if (close_->contains(mapToItem(close_, p))) {
    // The dialog closes on release, so sliding off the button before letting go abandons it.
    pressOnClose_ = true;
    return;
  }
  if (!frame_->contains(mapToItem(frame_, p))) return;  // outside the frame: swallowed
  if (!Draggable || event->button() != Qt::LeftButton) return;
  QQuickItem* source = frame_;
  // Descends to the innermost child under the pointer, mapping the point afresh into each level's
  // coordinates, so that a press on a focusable control does not start a drag.
  for (QQuickItem* below = source; below != nullptr;) {
    source = below;
    below = source->childAt(source->mapFromItem(this, p).x(), source->mapFromItem(this, p).y());
  }
  if (IsOnFocusable(source, frame_)) return;
  // Keeps the frame from jumping: pressed at (300, 200) with a shift of (20, 0), the offset is
  // (280, 200), and moving to (350, 210) gives a shift of (70, 10).
  dragOffset_ = p - shift_;
  dragging_ = true;
  frame_->setOpacity(0.75);
  OnDragStart();
}

void AdvWindow::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!dragging_) return;
  const QPointF p = event->position();
  const double wd = width(), hd = height(), wf = frame_->width(), hf = frame_->height();
  // The limits treat the shift as measured from a centred frame. For a 1000 by 700 host and a 460
  // by 300 frame, x stays within 670 either way, which leaves 60 of the width in view, and y runs
  // from -200, where the frame touches the top edge, to 456, which leaves 44 of the height.
  const double mx = std::max((wd + wf) / 2 - 60, 0.0);
  const double x = SafeClamp(p.x() - dragOffset_.x(), -mx, mx);
  const double y = SafeClamp(p.y() - dragOffset_.y(), -std::max((hd - hf) / 2, 0.0), (hd + hf) / 2 - 44);
  MoveTo(QPointF(x, y));
}

void AdvWindow::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  EndDrag();
  const bool onClose = pressOnClose_ && close_->contains(mapToItem(close_, event->position()));
  pressOnClose_ = false;
  if (onClose) Close(false);
}

// If something else takes the mouse no release follows, so the drag is ended here.
void AdvWindow::mouseUngrabEvent() { EndDrag(); }

void AdvWindow::EndDrag() {
  dragging_ = false;
  dragOffset_ = QPointF();
  frame_->setOpacity(1);
}

}  // namespace gr

#include "AdvWindow.moc"
