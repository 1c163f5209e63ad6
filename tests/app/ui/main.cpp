// The window tests run inside the program's own application object, drawn
// offscreen with the software renderer, and never touch a settings file.
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>

#include "app/App.h"
#include "app/Program.h"
#include "app/Settings.h"

Q_IMPORT_QML_PLUGIN(GrisailleriePlugin)

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  ::testing::InitGoogleTest(&argc, argv);
  gr::Settings::SetScreenshotMode(true);
  gr::App app(argc, argv, {});
  gr::Program::RegisterFonts();
  app.Initialize();
  return RUN_ALL_TESTS();
}
