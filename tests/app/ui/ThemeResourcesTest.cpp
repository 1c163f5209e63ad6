/*
 * Checks that QML bindings to the theme follow a variant switch in both directions, and that QML
 * and C++ share one theme object.
 */
#include "app/ThemeResources.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QQuickItem>

#include "app/App.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

TEST(ThemeResources, BindingsFollowTheThemeVariant) {
  auto item = testing::MakeQml(R"(
      import QtQuick
      import Grisaillerie
      Rectangle {
          color: Theme.GrPanel
          opacity: Theme.GrProgressOpacity
          visible: Theme.GrLight
          property string fontFamily: Theme.PlatformFont
      })");
  ASSERT_TRUE(item);
  // These values need the shared App to be in its dark variant still; rgba() puts alpha first, so
  // 0xFF111827 is opaque.
  EXPECT_EQ(item->property("color").value<QColor>().rgba(), 0xFF111827u);
  EXPECT_DOUBLE_EQ(item->property("opacity").toDouble(), 0.5);
  EXPECT_FALSE(item->property("visible").toBool());
  EXPECT_EQ(item->property("fontFamily").toString(), QStringLiteral("Inter"));

  // No event loop runs before the checks, so the bindings must update within this call.
  App::Instance()->SetRequestedThemeVariant(true);
  EXPECT_EQ(item->property("color").value<QColor>().rgba(), 0xFFD1D4DAu);
  EXPECT_DOUBLE_EQ(item->property("opacity").toDouble(), 0.8);
  EXPECT_TRUE(item->property("visible").toBool());

  // Going back also leaves the dark variant to later tests in this process.
  App::Instance()->SetRequestedThemeVariant(false);
  EXPECT_EQ(item->property("color").value<QColor>().rgba(), 0xFF111827u);
}

TEST(ThemeResources, QmlSeesTheApplicationsInstance) {
  auto item = testing::MakeQml("import QtQuick\nimport Grisaillerie\nItem { property var theme: Theme }");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->property("theme").value<QObject*>(), ThemeResources::Current());
}

}  // namespace
}  // namespace gr
