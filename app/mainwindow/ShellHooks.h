// Small pieces that let the window code take pointer presses and events of
// elements built in QML without a handler of their own there.
#pragma once

#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QQuickItem>

#include <functional>
#include <utility>

namespace gr {

// Runs a function for every event of the object it watches; the function
// returns true to stop the event there. Lives as long as the object.
class EventHook : public QObject {
 public:
  using Handler = std::function<bool(QObject*, QEvent*)>;
  static EventHook* Install(QObject* watched, Handler handler) {
    auto* hook = new EventHook(watched, std::move(handler));
    watched->installEventFilter(hook);
    return hook;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override { return handler_(watched, event); }

 private:
  EventHook(QObject* parent, Handler handler) : QObject(parent), handler_(std::move(handler)) {}
  Handler handler_;
};

// A transparent item over (or, at z -1, under the children of) its parent
// that takes presses of the given buttons: the part of the parent that no
// child takes.
class PressCatcher : public QQuickItem {
 public:
  using Handler = std::function<void(QMouseEvent&)>;
  static PressCatcher* Attach(QQuickItem* parent, Qt::MouseButtons buttons, double z, Handler pressed,
                              Handler released = nullptr, Handler doubleClicked = nullptr) {
    auto* catcher = new PressCatcher(parent);
    catcher->setAcceptedMouseButtons(buttons);
    catcher->setZ(z);
    catcher->pressed_ = std::move(pressed);
    catcher->released_ = std::move(released);
    catcher->doubleClicked_ = std::move(doubleClicked);
    return catcher;
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (pressed_) pressed_(*event);
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (released_) released_(*event);
    event->accept();
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (doubleClicked_) {
      doubleClicked_(*event);
    } else if (pressed_) {
      pressed_(*event);
    }
    event->accept();
  }

 private:
  explicit PressCatcher(QQuickItem* parent) : QQuickItem(parent) {
    setParent(parent);
    auto fit = [this] {
      if (QQuickItem* owner = parentItem()) setSize(owner->size());
    };
    connect(parent, &QQuickItem::widthChanged, this, fit);
    connect(parent, &QQuickItem::heightChanged, this, fit);
    fit();
  }
  Handler pressed_, released_, doubleClicked_;
};

}  // namespace gr
