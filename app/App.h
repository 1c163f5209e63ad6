// The application: its resources (theme palette, UI font), its QML engine and
// the start-up sequence that picks the screenshot mode or the interactive
// start and creates the main window. Everything here runs on the UI thread.
#pragma once

#include <functional>
#include <QApplication>
#include <QSharedPointer>
#include <QSize>

#include <memory>
#include <string>
#include <vector>

#include "app/AppOptions.h"

class QQmlEngine;
class QQuickItemGrabResult;

namespace gr {

class MainWindow;
class SplashWindow;
class ThemeResources;

class App : public QApplication {
  Q_OBJECT

 public:
  using Options = AppOptions;

  // args: the command line without the program name.
  App(int& argc, char** argv, std::vector<std::string> args);
  ~App() override;

  static App* Instance();

  // The --scale option in screenshot mode, 1.0 otherwise; set before the main
  // window is built, which chooses its logo pictures with it.
  static inline double RenderScale = 1.0;

  // Before any window exists: the QML engine, the theme palette in the
  // resources (dark variant requested) and the UI font.
  void Initialize();

  // The start-up sequence: shutdown rule, options, settings mode, main
  // window, and the screenshot sequence or the interactive start. Throws
  // ArgumentError for a malformed command line.
  void OnFrameworkInitializationCompleted();

  // Publishes the dark or light theme dictionary.
  void SetRequestedThemeVariant(bool light);

  // Errors that escape an event handler end up here instead of ending the
  // program: written to the trace and shown by the main window.
  bool notify(QObject* receiver, QEvent* event) override;
  void HandleUiException(const std::string& message);

  QQmlEngine& Engine() { return *engine_; }

  // Whether the interactive start shows the quick-start tour: only without
  // any argument and while the tour was not seen.
  static bool TourAtStart(const std::vector<std::string>& args);
  // Runs the action once, after the milliseconds; tests replace it.
  std::function<void(int milliseconds, std::function<void()> action)> Later;

 private slots:
  void OnMainWindowClosing();

 private:
  void ShowInteractive();
  // The splash first; when it is done, the main window takes over.
  void ShowSplash();
  void RunScreenshotSequence();
  QSize ScreenshotPixels() const;  // the window's size times the scale
  // Calls next once no preview is due or running (at most 30 s later).
  void AwaitPreview(MainWindow& window, const std::function<void()>& next, int waited);
  // Calls next once a shown tour has come to rest (at most 30 s later).
  void AwaitTour(MainWindow& window, const std::function<void()>& next, int waited);
  void RenderScreenshot();
  void WriteScreenshot();
  void ScreenshotFailed(const std::string& why);  // traced; the program ends with code 1

  std::vector<std::string> args_;
  Options options_;
  QSize windowSize_;  // the main window's size in device-independent units
  std::unique_ptr<ThemeResources> resources_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<MainWindow> mainWindow_;
  std::unique_ptr<SplashWindow> splash_;
  QObject* lifetimeMainWindow_ = nullptr;
  QSharedPointer<QQuickItemGrabResult> pendingGrab_;
  bool sequenceFailed_ = false;
};

}  // namespace gr
