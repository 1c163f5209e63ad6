#include "app/App.h"

#include <QImage>
#include <QImageWriter>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>

#include <functional>

#include "app/AddonOverrides.h"
#include "app/Advanced.h"
#include "app/Controls/AtlasPart.h"
#include "app/Controls/ImageView.h"
#include "app/Dialogs/CanvasColourWindow.h"
#include "app/Lang.h"
#include "app/MessageBox.h"
#include "app/Palette.h"
#include "app/Settings.h"
#include "app/Splash/SplashWindow.h"
#include "app/ThemeResources.h"
#include "app/Trace.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ScriptWindow.h"
#include "app/Styles/Velmora/VelmoraStyles.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

// One step of the screenshot sequence; it calls next when it is done.
using Step = std::function<void(const std::function<void()>& next)>;

// Waits until the job a panel started (a brush stroke applied) has ended.
void AwaitJob(QObject* context, MainWindow& window, const std::function<void()>& next, int waited) {
  if (window.RunningId == -1 || waited >= 60000) return next();
  QTimer::singleShot(50, context, [context, &window, next, waited] { AwaitJob(context, window, next, waited + 50); });
}

// The "--canvas" state: the window's canvas colour dialog; without a
// picture, which the window asks for, the dialog alone on the stored colour.
void ShowCanvasColourDialog(MainWindow& window) {
  window.AskCanvasColour();
  if (AdvWindow::Top() != nullptr) return;
  const uint32_t stored = MainWindow::ParseColour(Settings::Get("canvascolor", "")).value_or(0xFFFFFFFFu);
  (new CanvasColourWindow(stored))->ShowIn(window.Root());
}

}  // namespace

App::App(int& argc, char** argv, std::vector<std::string> args)
    : QApplication(argc, argv), args_(std::move(args)) {
  // The file dialogs are the only widgets; where the desktop has no dialog
  // of its own, Qt's one takes the theme's colours in this style everywhere.
  setStyle(QStringLiteral("Fusion"));
  Later = [this](int milliseconds, std::function<void()> action) {
    QTimer::singleShot(milliseconds, this, std::move(action));
  };
}

bool App::TourAtStart(const std::vector<std::string>& args) {
  return args.empty() && Settings::Get("QuickStartSeen", "0") != "1";
}

App::~App() {
  splash_.reset();
  mainWindow_.reset();
  engine_.reset();
  resources_.reset();
}

App* App::Instance() { return qobject_cast<App*>(QCoreApplication::instance()); }

void App::Initialize() {
  setApplicationName(QStringLiteral("Grisaillerie Studio"));
  resources_ = std::make_unique<ThemeResources>(nullptr);
  Palette::Apply(*resources_);
  SetRequestedThemeVariant(false);
  // The style decides the look of every control, so it is chosen before the
  // engine reads its first QML file.
  QQuickStyle::setStyle(VelmoraStyles::StyleName());
  engine_ = std::make_unique<QQmlEngine>();
  engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
  SystemLocale::SetMessageBoxEngine(engine_.get());
}

void App::SetRequestedThemeVariant(bool light) { resources_->SetVariant(light); }

void App::OnFrameworkInitializationCompleted() {
  // The program ends when the main window closes, whatever else is open.
  setQuitOnLastWindowClosed(false);

  if (Settings::IsPortable()) AddonOverrides::SetUserRoot(Settings::Folder());
  options_ = Options::Parse(args_);
  Settings::SetScreenshotMode(options_.Screenshot.has_value());
  // A screenshot at another scale draws the skin pieces at the density of
  // that scale, as a screen of that density would.
  if (options_.Screenshot) AtlasPart::UiScale = options_.Scale;
  RenderScale = options_.Screenshot ? options_.Scale : 1.0;

  mainWindow_ = std::make_unique<MainWindow>(*engine_);
  QQuickWindow* window = mainWindow_->Window();
  connect(window, SIGNAL(closing(QQuickCloseEvent*)), this, SLOT(OnMainWindowClosing()));
  if (options_.Width > 0) {
    // A width given without a height keeps the window's own height.
    window->resize(options_.Width, options_.Height > 0 ? options_.Height : window->height());
  }
  windowSize_ = window->size();

  // An interactive start opens the picture once the window is on screen; the
  // screenshot mode opens it at once through the picture-file reader, which
  // joins the program with the picture files.
  if (options_.Image && !options_.Screenshot) {
    std::string image = *options_.Image;
    connect(mainWindow_.get(), &MainWindow::Opened, this, [this, image] { mainWindow_->Report(mainWindow_->LoadImageAsync(image)); });
  } else if (options_.Image) {
    // A picture that cannot be opened leaves the window empty, silently.
    try {
      if (auto opened = PictureFile::Open(*options_.Image, Advanced::SvgOpenSize()))
        mainWindow_->ShowOpenedPicture(*opened, *options_.Image, false);
    } catch (const std::exception& error) {
      Trace::Write(std::string("[Warning] ") + error.what());
    }
  }
  if (options_.Effect > 0) {
    mainWindow_->SelectEffect(options_.Effect);
    mainWindow_->RevealEffect(options_.Effect);
  }

  lifetimeMainWindow_ = mainWindow_.get();
  if (options_.Screenshot) {
    // The seed setting is not read here: a fixed seed makes the same
    // command line draw the same previews and results.
    if (!mainWindow_->FixedSeed) mainWindow_->FixedSeed = 1;
    connect(mainWindow_.get(), &MainWindow::Opened, this, [this] {
      QTimer::singleShot(std::max(0, options_.Delay), this, [this] { RunScreenshotSequence(); });
    });
    window->show();
    return;
  }
  ShowSplash();
}

void App::ShowSplash() {
  splash_ = std::make_unique<SplashWindow>(false);
  lifetimeMainWindow_ = splash_.get();
  // While the splash is the program's main window, closing it ends the program.
  connect(splash_.get(), &QWindow::visibleChanged, this, [this](bool visible) {
    if (!visible && lifetimeMainWindow_ == splash_.get()) exit(0);
  });
  connect(splash_.get(), &SplashWindow::Finished, this, [this] {
    lifetimeMainWindow_ = mainWindow_.get();
    if (TourAtStart(args_)) {
      QPointer<MainWindow> window(mainWindow_.get());
      connect(mainWindow_.get(), &MainWindow::Opened, this, [this, window] {
        Later(1200, [window] {
          if (window) window->StartTour(0);
        });
      }, Qt::SingleShotConnection);
    }
    ShowInteractive();
    if (options_.Image) {
      // After the picture's loading has been started by the window's opening.
      QTimer::singleShot(0, this, [this] { mainWindow_->View().ActualSize(); });
    }
    // Closed once this handler has returned: the splash is still raising
    // its signal.
    QTimer::singleShot(0, this, [this] { splash_.reset(); });
    splash_->close();
    mainWindow_->Window()->requestActivate();
  });
  splash_->show();
}

void App::OnMainWindowClosing() {
  // A close that a handler refuses leaves the window on screen.
  QTimer::singleShot(0, this, [this] {
    if (mainWindow_ && !mainWindow_->Window()->isVisible()) exit(0);
  });
}

void App::ShowInteractive() {
  QQuickWindow* window = mainWindow_->Window();
  mainWindow_->MaximizeToWorkArea();
  if (QScreen* screen = primaryScreen()) {
    QRect area = screen->availableGeometry();
    window->setPosition(area.x() + (area.width() - window->width()) / 2,
                        area.y() + (area.height() - window->height()) / 2);
  }
  window->show();
  window->requestActivate();
}

bool App::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    HandleUiException(error.what());
  } catch (...) {
    HandleUiException("An unknown error occurred.");
  }
  return false;
}

void App::HandleUiException(const std::string& message) {
  Trace::Write("Error: " + message);
  if (mainWindow_ && lifetimeMainWindow_ == mainWindow_.get()) mainWindow_->Alert(message);
}

void App::RunScreenshotSequence() {
  MainWindow& window = *mainWindow_;
  const Options& o = options_;
  auto wait = [this](int ms) {
    return [this, ms](const std::function<void()>& next) { QTimer::singleShot(ms, this, next); };
  };
  auto action = [](std::function<void()> act) {
    return [act = std::move(act)](const std::function<void()>& next) {
      act();
      next();
    };
  };

  std::vector<Step> steps;
  if (o.Apply) steps.push_back([&window](const std::function<void()>& next) { window.Button1Click(next); });
  if (o.Canvas) {
    steps.push_back(action([&window] { ShowCanvasColourDialog(window); }));
    steps.push_back(wait(300));
  }
  if (o.Extra) {
    steps.push_back(action([&window] { window.ToggleExtraSwitch(); }));
    steps.push_back(wait(1500));
  }
  if (o.During > 0) {
    // Render while the effect is still being applied.
    steps.push_back(action([&window] { window.Button1Click(nullptr); }));
    steps.push_back(wait(o.During));
  } else {
    if (o.Parameters) {
      steps.push_back(action([&window, text = *o.Parameters] {
        if (auto message = window.ConvertOldParameters(text)) window.Alert(*message);
      }));
    }
    if (o.Split) steps.push_back(action([&window] { window.ToggleSplitView(); }));
    if (o.Favourites)
      steps.push_back(action([&window, ids = *o.Favourites, menu = o.FavMenu] { window.UseFavourites(ids, menu); }));
    if (o.Language) {
      steps.push_back(action([code = *o.Language] { Lang::Load(code); }));
      steps.push_back(wait(200));
    }
    if (o.Light) {
      steps.push_back(action([&window] { window.ToggleTheme(); }));
      steps.push_back(wait(400));
    }
    if (o.Tool) {
      steps.push_back(action([&window, tool = *o.Tool, angle = o.Angle] { window.ShowPanel(tool, angle); }));
      steps.push_back(wait(*o.Tool == "erased" ? 6000 : 800));
      steps.push_back([this, &window](const std::function<void()>& next) { AwaitJob(this, window, next, 0); });
      steps.push_back([this, &window](const std::function<void()>& next) { AwaitTour(window, next, 0); });
    }
    if (o.Progress >= 0) {
      steps.push_back(action([&window, percent = o.Progress] {
        window.MarkSelectedEffectApplying();
        window.ShowProgress(percent);
      }));
    }
    if (o.Apply || o.Progress >= 0 || o.Split || o.Favourites || o.Parameters) steps.push_back(wait(300));
    // The preview of a shown picture is drawn before the window is.
    steps.push_back([this, &window](const std::function<void()>& next) { AwaitPreview(window, next, 0); });
  }
  steps.push_back([this](const std::function<void()>&) { RenderScreenshot(); });

  // A failing step is reported and the sequence goes on, so that the run
  // still ends (with exit code 1) instead of waiting for ever.
  // The runner holds itself only weakly; a pending step's continuation
  // keeps it alive, so it goes away with the last step instead of leaking.
  auto run = std::make_shared<std::function<void(size_t)>>();
  auto all = std::make_shared<std::vector<Step>>(std::move(steps));
  *run = [this, weak = std::weak_ptr(run), all](size_t index) {
    auto self = weak.lock();
    if (!self || index >= all->size()) return;
    std::function<void()> next = [self, index] { (*self)(index + 1); };
    try {
      (*all)[index](next);
    } catch (const std::exception& error) {
      sequenceFailed_ = true;
      HandleUiException(error.what());
      next();
    }
  };
  (*run)(0);
}

void App::AwaitPreview(MainWindow& window, const std::function<void()>& next, int waited) {
  const bool pending =
      window.PreviewTimer.isActive() || window.ZoomSettleTimer.isActive() || window.PreviewContext != nullptr ||
      window.View().Preparing() || window.CombineBuilding;
  if (!pending || waited >= 30000) return next();
  QTimer::singleShot(50, this, [this, &window, next, waited] { AwaitPreview(window, next, waited + 50); });
}

void App::AwaitTour(MainWindow& window, const std::function<void()>& next, int waited) {
  if (window.TourSettled() || waited >= 30000) return next();
  QTimer::singleShot(50, this, [this, &window, next, waited] { AwaitTour(window, next, waited + 50); });
}

QSize App::ScreenshotPixels() const {
  double scale = options_.Scale;
  return {RoundToInt32(windowSize_.width() * scale), RoundToInt32(windowSize_.height() * scale)};
}

void App::RenderScreenshot() {
  QSize pixels = ScreenshotPixels();
  if (pixels.width() <= 0 || pixels.height() <= 0) return ScreenshotFailed("the window has no area");
  pendingGrab_ = mainWindow_->Root()->grabToImage(pixels);
  if (!pendingGrab_) return ScreenshotFailed("the window cannot be rendered");
  connect(pendingGrab_.data(), &QQuickItemGrabResult::ready, this, [this] { WriteScreenshot(); });
}

void App::WriteScreenshot() {
  QSize pixels = ScreenshotPixels();
  QImage image = pendingGrab_->image().convertToFormat(QImage::Format_ARGB32);
  pendingGrab_.reset();
  if (image.isNull()) return ScreenshotFailed("the window could not be rendered");
  if (image.size() != pixels) image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // The script editor is a window of its own over the main window.
  if (ScriptWindow* scripts = mainWindow_->Scripts(); scripts && scripts->Shown()) scripts->DrawOver(image, options_.Scale);
  int dotsPerMeter = RoundToInt32(96.0 * options_.Scale / 0.0254);
  image.setDotsPerMeterX(dotsPerMeter);
  image.setDotsPerMeterY(dotsPerMeter);

  // Written beside the target and renamed over it, so a failed write leaves
  // an older screenshot of that name whole.
  QSaveFile file(QString::fromStdString(options_.Screenshot.value_or("")));
  if (!file.open(QIODevice::WriteOnly)) return ScreenshotFailed(file.errorString().toStdString());
  QImageWriter writer(&file, "png");
  if (!writer.write(image)) return ScreenshotFailed(writer.errorString().toStdString());
  if (!file.commit()) return ScreenshotFailed(file.errorString().toStdString());
  exit(sequenceFailed_ ? 1 : 0);
}

void App::ScreenshotFailed(const std::string& why) {
  Trace::Write("Cannot write the screenshot " + options_.Screenshot.value_or("") + ": " + why + ".");
  exit(1);
}

}  // namespace gr
