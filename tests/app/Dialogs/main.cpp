// The tests of the in-window dialogs, the colour panel and the pipette run
// inside the program's own application object with the program's style, drawn
// offscreen with the software renderer, and never touch a settings file.
#include <gtest/gtest.h>

#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

#include "app/App.h"
#include "app/Program.h"
#include "app/Settings.h"
#include "app/Styles/Velmora/VelmoraStyles.h"

Q_IMPORT_QML_PLUGIN(GrisailleriePlugin)

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  ::testing::InitGoogleTest(&argc, argv);
  gr::Settings::SetScreenshotMode(true);
  gr::App app(argc, argv, {});
  gr::Program::RegisterFonts();
  QQuickStyle::setStyle(gr::VelmoraStyles::StyleName());
  app.Initialize();
  return RUN_ALL_TESTS();
}
