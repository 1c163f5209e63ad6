// The interactive start: the splash is the first window on screen, and when
// it ends (here as a click ends it) the main window takes over and the splash goes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>

#include "app/App.h"
#include "app/Controls/QuickStart.h"
#include "app/Settings.h"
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
  // The tour's start, on a clock the test moves.
  std::vector<std::pair<int, std::function<void()>>> later;
  auto keptLater = App::Instance()->Later;
  App::Instance()->Later = [&](int milliseconds, std::function<void()> action) {
    later.emplace_back(milliseconds, std::move(action));
  };

  App::Instance()->OnFrameworkInitializationCompleted();
  SplashWindow* splash = ShownSplash();
  ASSERT_NE(splash, nullptr);
  EXPECT_FALSE(splash->About());
  EXPECT_EQ(OthersShown(), 0) << "the main window waits for the splash";
  ASSERT_TRUE(testing::WaitFor([&] { return splash->isExposed(); }));

  splash->Finish();
  EXPECT_TRUE(testing::WaitFor([] { return ShownSplash() == nullptr && OthersShown() == 1; }));

  // Started without arguments on a fresh installation: the tour comes 1.2 s
  // after the window opened, and not before.
  ASSERT_TRUE(testing::WaitFor([&] { return !later.empty(); }));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].first, 1200);
  EXPECT_EQ(QuickStart::Current(), nullptr);
  later[0].second();
  ASSERT_NE(QuickStart::Current(), nullptr);
  delete QuickStart::Current();  // gone without storing that it was seen
  App::Instance()->Later = keptLater;

  for (QWindow* window : QGuiApplication::topLevelWindows()) window->hide();
  qputenv("HOME", oldHome);
  qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST(StartUp, TheTourStartsOnlyWithoutArgumentsAndUnlessItWasSeen) {
  Settings::SetScreenshotMode(true);  // the store keeps its values in memory
  Settings::Set("QuickStartSeen", "0");
  EXPECT_TRUE(App::TourAtStart({}));
  EXPECT_FALSE(App::TourAtStart({"--width"}));
  EXPECT_FALSE(App::TourAtStart({"not-an-option"}));
  Settings::Set("QuickStartSeen", "1");
  EXPECT_FALSE(App::TourAtStart({}));
  Settings::Set("QuickStartSeen", "yes");
  EXPECT_TRUE(App::TourAtStart({}));
  Settings::Set("QuickStartSeen", "0");
}

}  // namespace
}  // namespace gr
