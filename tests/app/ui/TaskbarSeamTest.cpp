// The taskbar seam on a system without an auto-hiding taskbar to ask: the
// maximised window is never moved and no seam appears.
#include "app/TaskbarSeam.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include "ui/UiTestSupport.h"

namespace gr {
namespace {

TEST(TaskbarSeam, LeavesTheWindowAloneAndShowsNoSeam) {
  QWindow window;
  window.setGeometry(0, 0, 640, 480);
  window.show();
  window.setWindowState(Qt::WindowMaximized);
  testing::WaitFor([&] { return window.isExposed(); });
  const QRect before = window.geometry();
  const int windows = static_cast<int>(QGuiApplication::allWindows().size());
  auto* seam = new TaskbarSeam(&window);  // owned by the window
  EXPECT_EQ(seam->Window(), &window);
  seam->Adjust();
  EXPECT_EQ(window.geometry(), before);
  EXPECT_FALSE(seam->SeamShown());
  EXPECT_EQ(static_cast<int>(QGuiApplication::allWindows().size()), windows);
}

}  // namespace
}  // namespace gr
