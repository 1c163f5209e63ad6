#include "app/Program.h"

#include <QFont>
#include <QFontDatabase>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/AppOptions.h"
#include "app/CommandLine.h"
#include "app/MessageBox.h"
#include "app/Trace.h"
#include "app/automation/Silent.h"
#include "core/Errors.h"
#include "core/addons/UpscalerNet.h"
#include "core/upscale/Upscaler.h"

namespace gr::Program {
namespace {

// The toolkit's warnings and errors go to the trace; its debug and
// information messages are dropped.
void ToTrace(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // Said on every start where the variable is unset (a login without a
  // session, a container); the toolkit then makes a private folder of its
  // own, so there is nothing for anybody to do.
  if (message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  const char* level = nullptr;
  switch (type) {
    case QtWarningMsg: level = "Warning"; break;
    case QtCriticalMsg: level = "Error"; break;
    case QtFatalMsg: level = "Fatal"; break;
    default: return;
  }
  Trace::Write(std::string("[") + level + "] " + message.toStdString());
}

// Sets up the toolkit before the application object exists.
void BuildUiApp() {
  // Controls take the basic look until the program's own style replaces it.
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  // The main window has rounded corners over a transparent background.
  QQuickWindow::setDefaultAlphaBuffer(true);
}

// A failure before the main window exists: on the trace and, unless a
// screenshot was asked for or no window reaches a user (nobody would be
// there to close it), in a message box.
int StartFailed(const std::string& message, const std::vector<std::string>& args, int exitCode) {
  Trace::Write("The program cannot start: " + message);
  bool screenshot = std::find(args.begin(), args.end(), "--screenshot") != args.end();
  if (!screenshot && !CommandLine::WithoutDisplay()) SystemLocale::Confirm(nullptr, message, false);
  return exitCode;
}

// Without a display a malformed command line is told on standard error, and
// the program ends before the toolkit looks for a screen.
bool CommandLineFails(const std::vector<std::string>& args) {
  if (!CommandLine::WithoutDisplay()) return false;
  try {
    AppOptions::Parse(args);
    return false;
  } catch (const ArgumentError& error) {
    std::fprintf(stderr, "The program cannot start: %s\nSee grisaillerie --help.\n", error.what());
    return true;
  }
}

}  // namespace

bool RegisterFonts() {
  static const bool registered = [] {
    int regular = QFontDatabase::addApplicationFont(QStringLiteral(":/Assets/Fonts/Inter-Regular.otf"));
    int italic = QFontDatabase::addApplicationFont(QStringLiteral(":/Assets/Fonts/Inter-Italic.otf"));
    return regular >= 0 && italic >= 0;
  }();
  return registered;
}

const QFont& UiTypeface(bool italic) {
  static const QFont regularFace = [] {
    RegisterFonts();
    return QFont(QStringLiteral("Inter"));
  }();
  static const QFont italicFace = [] {
    RegisterFonts();
    QFont font(QStringLiteral("Inter"));
    font.setItalic(true);
    return font;
  }();
  return italic ? italicFace : regularFace;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  // Enlargements blend in the 4x network wherever its add-on is installed;
  // without it the network answers nothing and the classic path runs alone.
  Upscaler::InstallNetwork(UpscalerNet::Upscale);
  if (auto silent = Silent::Run(args); silent.Handled) return silent.ExitCode;
  if (CommandLine::AsksForHelp(args)) {
    std::fputs(CommandLine::Usage().c_str(), stdout);
    return 0;
  }
  if (CommandLineFails(args)) return 2;

  Trace::AddConsoleListener();
  qInstallMessageHandler(ToTrace);
  BuildUiApp();
  App app(argc, argv, args);
  if (!RegisterFonts()) Trace::Write("[Warning] The embedded Inter fonts could not be loaded.");
  QFont font(QStringLiteral("Inter"));
  font.setPixelSize(12);
  App::setFont(font);
  try {
    app.Initialize();
    app.OnFrameworkInitializationCompleted();
  } catch (const ArgumentError& error) {
    return StartFailed(error.what(), args, 2);  // a malformed command line
  } catch (const std::exception& error) {
    return StartFailed(error.what(), args, 1);
  }
  return App::exec();
}

}  // namespace gr::Program
