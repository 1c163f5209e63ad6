/*
 * Builds real main windows on the shared application engine and checks their first geometry, the
 * theme they take from the settings and the signal they raise once shown. The theme is
 * process-wide state, held in the stored setting, the application's variant and Palette::Light, so
 * the fixture resets all three after each test and no test sees the theme of another. Colours are
 * read from the live item tree rather than from the palette, which shows that a theme change has
 * reached the scene.
 */
#include "app/mainwindow/MainWindow.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/App.h"
#include "app/Palette.h"
#include "app/Settings.h"
#include "app/ThemeResources.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Settings::Set("theme", "");
    App::Instance()->SetRequestedThemeVariant(false);
    Palette::Light = false;
  }
};

// A missing item gives an invalid colour, which reads as opaque black, so the comparisons fail
// instead of crashing.
QColor SurfaceColour(MainWindow& window) {
  auto* surface = window.Root()->findChild<QQuickItem*>(QStringLiteral("MainFormRect"));
  return surface ? surface->property("color").value<QColor>() : QColor();
}

TEST_F(MainWindowTest, IsAnEmptyFramelessWindowOfTheDesignSize) {
  MainWindow window(App::Instance()->Engine());
  QQuickWindow* quick = window.Window();
  ASSERT_NE(window.Root(), nullptr);
  EXPECT_EQ(quick->size(), QSize(1419, 1033));
  EXPECT_EQ(quick->minimumSize(), QSize(1080, 768));
  EXPECT_TRUE(quick->flags().testFlag(Qt::FramelessWindowHint));
  // The window code adds the version to the title.
  EXPECT_EQ(quick->title(), QStringLiteral("  Grisaillerie 4.80"));
  EXPECT_FALSE(quick->isVisible());
  EXPECT_EQ(SurfaceColour(window).rgba(), 0xF0314158u);
}

TEST_F(MainWindowTest, StoredLightThemeIsAppliedWhenBuilt) {
  // The blanks and capitals check that the stored value is matched without regard to either.
  Settings::Set("theme", " LIGHT ");
  MainWindow window(App::Instance()->Engine());
  EXPECT_TRUE(Palette::Light);
  EXPECT_TRUE(ThemeResources::Current()->IsLightVariant());
  EXPECT_EQ(SurfaceColour(window).rgba(), 0xF0D1D4DAu);

  window.ToggleTheme();
  EXPECT_FALSE(Palette::Light);
  EXPECT_EQ(Settings::Get("theme", ""), "dark");
  EXPECT_EQ(SurfaceColour(window).rgba(), 0xF0314158u);
}

TEST_F(MainWindowTest, RaisesOpenedOnceWhenShown) {
  MainWindow window(App::Instance()->Engine());
  int opened = 0;
  QObject::connect(&window, &MainWindow::Opened, [&] { ++opened; });
  window.Window()->show();
  EXPECT_TRUE(testing::WaitFor([&] { return opened > 0; }));
  window.Window()->update();
  // The condition never holds, so this spends the whole wait and gives a second signal time to
  // arrive.
  testing::WaitFor([] { return false; }, 100);
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace gr
