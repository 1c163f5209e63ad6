// The base of the program's modal dialogs. A dialog is not a window of its
// own: it is an item laid over a host panel (the main window's Root), taking
// every press and key that reaches it, with a framed box centred on it. The
// frame holds a title row with a close cross and a content canvas on which
// the dialogs place their controls at absolute positions. The open dialogs
// form a stack whose top is Top(). Everything runs on the UI thread.
#pragma once

#include <QByteArray>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QQmlComponent;

namespace gr {

class FmxText;

// The boolean outcome of a dialog, set once. Continuations attached before
// it is set run synchronously where it is set, in the order attached; one
// attached later runs at once.
class DialogResult {
 public:
  bool IsSet() const { return set_; }
  bool Value() const { return value_; }
  // False when the result was set already.
  bool TrySet(bool value);
  void Then(std::function<void(bool)> continuation);

 private:
  bool set_ = false;
  bool value_ = false;
  std::vector<std::function<void(bool)>> continuations_;
};

class AdvWindow : public QQuickItem {
  Q_OBJECT

 public:
  // Builds the frame with its title row for a dialog of the given width; the
  // subclass then adds its content and calls SetHeight.
  AdvWindow(const QString& title, double width);
  ~AdvWindow() override;

  // The dialog shown last and not yet closed, or none.
  static AdvWindow* Top();

  // Shows the dialog over the host (filling it) and gives the focus to the
  // default button. The result is set when the dialog closes: true for its
  // affirmative action, false for Escape, the close cross and cancel
  // buttons. The host owns the dialog while it is shown; a closed dialog
  // deletes itself once control returns to the event loop, so callers read
  // its further results in a continuation of the result.
  std::shared_ptr<DialogResult> ShowIn(QQuickItem* host);

  // Closes the dialog with the result; nothing when it is not shown.
  virtual void Close(bool result);

  // Adds a control to the content canvas at (left, top).
  template <typename T>
  T* Place(T* control, double left, double top) {
    PlaceItem(control, left, top);
    return control;
  }

  // A wrapping text block of the given width in the dialog's text colour.
  FmxText* AddText(const QString& text, double left, double top, double width);

  // A dialog button (the accent look when primary) whose click runs onClick.
  QQuickItem* AddButton(const QString& text, double left, double top, double width, bool primary,
                        std::function<void()> onClick, double height = 34);

  // Shows the block's translation and returns its height at its width,
  // rounded up to a whole unit (one empty line for an empty text).
  static double TextHeight(FmxText* block);

  void SetHeight(double height);

  // Moves the frame by offset from its centred place.
  void MoveTo(QPointF offset);
  QPointF Shift() const { return shift_; }

  // The control theme of that name, or none.
  static QQmlComponent* FindTheme(const QString& key);

  // Whether source or one of its parents below limit is a control that takes
  // the keyboard focus (a button, a text box, a list).
  static bool IsOnFocusable(QQuickItem* source, QQuickItem* limit);

  // Builds an item from QML text (QtQuick, the controls and the program's
  // modules are imported), so that it follows the theme through bindings,
  // and puts it into parent. Throws std::runtime_error when the text is not
  // valid QML.
  static QQuickItem* MakeItem(const QByteArray& qml, QQuickItem* parent);

  // Runs action when the object emits the signal (written as SIGNAL(...)).
  static void OnSignal(QObject* sender, const char* signal, std::function<void()> action);

  // Clicks a button as the pointer would.
  static void Click(QQuickItem* button);

  QQuickItem* Frame() const { return frame_; }
  QQuickItem* Body() const { return body_; }
  QQuickItem* CloseCross() const { return close_; }
  std::shared_ptr<DialogResult> Result() const { return result_; }
  bool IsDragging() const { return dragging_; }

  // The button that Enter clicks and that has the focus when the dialog is
  // shown; none by default.
  QPointer<QQuickItem> DefaultButton;
  bool Draggable = true;

 protected:
  // Called when a drag of the frame starts.
  virtual void OnDragStart() {}
  // Completes the result of a dialog destroyed while shown with false. The
  // destructor does it too, but by then a subclass's members are gone: a
  // subclass whose continuations read its members calls it first in its own
  // destructor.
  void CompleteIfShown();

  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PlaceItem(QQuickItem* control, double left, double top);
  void FillHost();
  void EndDrag();
  bool MoveFocus(bool forward);

  QQuickItem* frame_ = nullptr;
  QQuickItem* body_ = nullptr;
  QQuickItem* close_ = nullptr;
  QPointer<QQuickItem> host_;
  QPointer<QQuickWindow> filtered_;
  QPointer<AdvWindow> predecessor_;
  std::shared_ptr<DialogResult> result_ = std::make_shared<DialogResult>();
  QPointF shift_;
  bool shown_ = false;
  bool dragging_ = false;
  bool pressOnClose_ = false;
  QPointF dragOffset_;
  std::vector<QMetaObject::Connection> hostConnections_;
};

}  // namespace gr
