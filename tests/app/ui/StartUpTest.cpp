// The interactive start: the splash is the first window on screen, and when
// it ends (here as a click ends it) the main window takes over and the splash goes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>

#include "app/App.h"
#include "app/Splash/SplashWindow.h"
#include "support/TempFolder.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

SplashWindow* ShownSplash() {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (auto* splash = qobject_cast<SplashWindow*>(window); splash && splash->isVisible()) return splash;
  return nullptr;
}

// Visible windows other than the splash.
int OthersShown() {
  int count = 0;
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (window->isVisible() && !qobject_cast<SplashWindow*>(window)) ++count;
  return count;
}

TEST(StartUp, TheSplashComesFirstThenTheMainWindowTakesOver) {
  // Whatever settings the start reads come from an empty home folder.
  testing::TempFolder home;
  const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QByteArray::fromStdString(home.Path().string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home.Path() / "config").string()));
  ASSERT_EQ(OthersShown(), 0);

  App::Instance()->OnFrameworkInitializationCompleted();
  SplashWindow* splash = ShownSplash();
  ASSERT_NE(splash, nullptr);
  EXPECT_FALSE(splash->About());
  EXPECT_EQ(OthersShown(), 0) << "the main window waits for the splash";
  ASSERT_TRUE(testing::WaitFor([&] { return splash->isExposed(); }));

  splash->Finish();
  EXPECT_TRUE(testing::WaitFor([] { return ShownSplash() == nullptr && OthersShown() == 1; }));

  for (QWindow* window : QGuiApplication::topLevelWindows()) window->hide();
  qputenv("HOME", oldHome);
  qputenv("XDG_CONFIG_HOME", oldConfig);
}

}  // namespace
}  // namespace gr
