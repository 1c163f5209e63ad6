// Helpers of the dialog tests: a window with a plain host panel to show the
// dialogs over, and pointer and key input at points of a dialog.
#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

#include <optional>
#include <string>

#include "Controls/ControlsTestSupport.h"
#include "app/Dialogs/AdvWindow.h"

namespace gr::testing {

class DialogHost {
 public:
  explicit DialogHost(QSize size = QSize(640, 520))
      : window_("Item { objectName: \"Root\"; width: " + std::to_string(size.width()) +
                    "; height: " + std::to_string(size.height()) + " }",
                size) {}

  QQuickItem* Root() const { return window_.Root(); }
  QQuickWindow* Window() const { return window_.Window(); }

  // Shows the dialog and records its result when it arrives.
  template <typename Dialog>
  Dialog* Show(Dialog* dialog) {
    dialog->ShowIn(Root())->Then([this](bool value) { result = value; });
    Settle(30);
    return dialog;
  }

  // The window point of a point of an item.
  QPoint At(QQuickItem* item, QPointF local) const { return item->mapToScene(local).toPoint(); }
  QPoint Centre(QQuickItem* item) const { return At(item, QPointF(item->width() / 2, item->height() / 2)); }

  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(Window(), static_cast<Qt::Key>(key), modifiers);
    Settle(10);
  }
  void Click(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(Window(), button, Qt::NoModifier, at);
    Settle(10);
  }
  void Press(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mousePress(Window(), button, Qt::NoModifier, at);
  }
  void Move(QPoint at) { QTest::mouseMove(Window(), at); }
  void Release(QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseRelease(Window(), button, Qt::NoModifier, at);
    Settle(10);
  }

  std::optional<bool> result;

 private:
  QmlWindow window_;
};

}  // namespace gr::testing
