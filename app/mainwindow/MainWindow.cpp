/*
 * Builds the main window, wires it, themes it and takes it down again. The constructor fixes the
 * order: the replaceable hooks and timer intervals come first, then the QML tree and its named
 * elements, which nearly everything after them touches. Theme, language, settings and lists
 * follow, then the wiring of each tool, and last the first selected effect. Theme changes go
 * through ApplyTheme, whether they come from the stored setting or the switch. The logo functions
 * turn a display scale into asset names and a place on the main bar.
 */
#include "app/mainwindow/MainWindow.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cmath>
#include <stdexcept>

#include "app/Advanced.h"
#include "app/App.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/SvgIcon.h"
#include "app/Lang.h"
#include "app/LangControls.h"
#include "app/NumberText.h"
#include "app/Palette.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "app/ThemeResources.h"
#include "app/mainwindow/SignalRelay.h"
#include "app/Trace.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/PauseGate.h"
#include "core/effects/stylize/ComicBook.h"

namespace gr {

const std::vector<std::string_view> MainWindow::PictureExtensions{
    ".jpg", ".jpeg", ".png", ".bmp", ".webp", ".avif", ".heic", ".heif", ".tif", ".tiff", ".svg"};

const std::vector<std::string_view> MainWindow::UpscaleMethods{"smooth", "sharp", "ai"};

// Each suffix starts with a space, so only whole trailing words match. Longer styles stand before
// the single word they end with: a scan from the front meets " Extra Condensed" before "
// Condensed" and does not leave "Extra" behind.
const std::vector<std::string_view> MainWindow::FontStyleSuffixes{
    " Extra Condensed", " Semi Condensed", " Ultra Condensed", " Ultra Expanded", " Extra Expanded",
    " Semi Expanded", " Ultra Compressed", " Medium Cond", " Demi Cond", " Bold Cond", " Light Cond",
    " Black Cond", " ExtraBold", " SemiBold", " DemiBold", " UltraBold", " Extra Bold", " SuperBold",
    " ExtraLight", " UltraLight", " SemiLight", " Extra Light", " Condensed", " Expanded", " Compressed",
    " Narrow", " Wide", " Medium", " Black", " Heavy", " Thin", " Regular", " Normal", " Book", " Ret",
    " Bold", " Italic", " Oblique"};

MainWindow::MainWindow(QQmlEngine& engine) : engine_(&engine) {
  // The fields have their initial values; the timers get their intervals and
  // stay stopped.
  monotonic_.start();
  StatusClock = [this] { return monotonic_.elapsed(); };
  TickCount = [this] { return monotonic_.elapsed(); };
  PickSaveFile = [this](const SaveRequest& request) { return ShowSaveDialog(request); };
  PickOpenFile = [this](const std::string& title, const std::vector<FileType>& types) {
    return ShowOpenDialog(title, types);
  };
  PickOpenFiles = [this](const std::string& title, const std::vector<FileType>& types) {
    return FilePicker::OpenMany(window_, title, types, PictureFolder());
  };
  PickFolder = [this](const std::string& title, const std::optional<std::string>& start) {
    return FilePicker::OpenFolder(window_, title, start ? start : PictureFolder());
  };
  Delay = [this](int milliseconds) {
    // The timer's callback shares ownership of the promise, which must outlive this call. If the
    // window goes first, the callback is dropped with it and the unfinished promise cancels its
    // future.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QTimer::singleShot(milliseconds, this, [promise] { promise->finish(); });
    return promise->future();
  };
  ComicPrepared = [](const PixelBuffer& picture) { return ComicBook::IsPrepared(picture); };
  PreviewTimer.setInterval(500);
  LiveTimer.setInterval(500);
  SteamTimer.setInterval(100);
  CombineTimer.setInterval(250);
  SaveDotTimer.setInterval(400);
  CloseTimer.setInterval(100);
  GalleryTipTimer.setInterval(4000);
  FadeTimer.setInterval(2000);
  ZoomSettleTimer.setInterval(1000);
  WandTimer.setInterval(120);
  // Single-shot, so restarting it during a run of changes gives one tick, 500 ms after the last of
  // them.
  PreviewTimer.setSingleShot(true);
  statusTimer_.setInterval(15);
  connect(&statusTimer_, &QTimer::timeout, this, [this] { StatusTick(); });

  InitializeComponent(engine);
  FillControlArrays();
  // The layout draws its own title bar and resize strips on a transparent
  // window (set in the markup).
  InitTheme();
  // Subscribed before Init, so that a change announced from there would already reach the tree.
  // The destructor needs the returned id.
  languageSubscription_ = Lang::SubscribeChanged([this](const std::string&) { Lang::TranslateTree(window_); });
  Lang::Init();
  LoadSeed();
  Advanced::Apply();
  LoadFavourites();
  BuildEffectSections();
  BuildFavourites();
  LoadLogos(App::RenderScale);
  WireWindow();
  WireToolbar();
  WireRotation();
  WireResize();
  WireCrop();
  WireGallery();
  WireBatch();
  WirePrint();
  WireCombine();
  WireDecor();
  WireChoices();
  WireText();
  WireBrushPanel();
  BuildMenu();
  WireTitleAndUpdate();
  WireZoomWindow();
  WireLanguages();
  WireInput();
  WireDrop();
  WireUndoAndView();
  WireViewEvents();
  WireParameterPanel();
  WirePreview();
  WireSave();
  WireMessagePanel();
  WireLayout();
  FitGalleryToggle();
  SelectEffect(300);
  // The group of the selected effect (Painting) starts open.
  if (CategoryLists.size() > 3) std::get<0>(CategoryLists[3])->setProperty("expanded", true);
  Constructed = true;
  UpdateUndoButtons();

  // frameSwapped comes with every frame and may be raised on the render thread. Having this as the
  // context brings the call to the UI thread, where opened_ lets only the first one through.
  connect(window_, &QQuickWindow::frameSwapped, this, [this] {
    if (opened_) return;
    opened_ = true;
    emit Opened();
  });
}

MainWindow::~MainWindow() {
  // Runs still going on pool threads stop at their next checkpoint, also
  // when the pause prompt held them at the gate.
  if (RunCts) RunCts->Cancel();
  // Opened only after the cancel above, so that workers held at the gate wake to a token that is
  // already cancelled.
  if (pauseAsking_) PauseGate::SetPaused(false);
  PreviewCts->Cancel();
  // Must come before the window is deleted, because the language callback uses window_.
  Lang::UnsubscribeChanged(languageSubscription_);
  if (PendingQuestion) PendingQuestion->finish();
  SetWaitCursor(false);  // the cursor is the whole program's
  delete window_;
}

void MainWindow::InitializeComponent(QQmlEngine& engine) {
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Grisaillerie/mainwindow/MainWindow.qml")));
  QObject* created = component.create();
  window_ = qobject_cast<QQuickWindow*>(created);
  // Covers both a failed creation, where created is null and the delete does nothing, and a root
  // object that is not a window.
  if (window_ == nullptr) {
    delete created;
    throw std::runtime_error("The main window cannot be built: " + component.errorString().toStdString());
  }
  // Find throws when a named element is missing. The constructor then fails and the destructor
  // never runs, so the window has to be deleted here.
  try {
    ui_.Find(*window_);
  } catch (...) {
    delete window_;
    window_ = nullptr;
    throw;
  }
  window_->installEventFilter(this);
}

void MainWindow::WireUndoAndView() {
  SignalRelay::Connect(ui_.SpeedButton5, "clicked", [this] { Undo(); });
  SignalRelay::Connect(ui_.SpeedButton6, "clicked", [this] { Redo(); });
  SignalRelay::Connect(ui_.SpeedButton24, "clicked", [this] { ToggleSplitView(); });
}

void MainWindow::InitTheme() {
  SignalRelay::Connect(ui_.Sunsvg, "pressed", [this] { ToggleTheme(); });
  LoadTheme();
}

void MainWindow::LoadTheme() {
  std::string theme = TextTools::AsciiLower(TextTools::Trim(Settings::Get("theme", "")));
  ApplyTheme(theme == "light");
}

void MainWindow::ApplyTheme(bool light) {
  // Switched first, so that the steps below find the new theme when they read the palette.
  Palette::Light.store(light, std::memory_order_relaxed);
  if (ThemeResources* resources = ThemeResources::Current()) resources->SetVariant(light);
  // The icon and tip show the theme a press leads to, not the current one.
  ui_.Sunsvg->SetIcon(light ? QStringLiteral("moonsvg") : QStringLiteral("Sunsvg"));
  Lang::SetTip(ui_.Sunsvg, light ? "Switch to dark mode" : "Switch to light mode");
  SetDropZoneColour(0xFF4B5563);
  UpdateUndoButtons();
  ShowTrailButtons();
}

void MainWindow::ToggleTheme() {
  // Starts from the theme now in force, not from the stored setting, which may be missing or hold
  // other text.
  bool light = !Palette::Light.load(std::memory_order_relaxed);
  ApplyTheme(light);
  Settings::Set("theme", light ? "light" : "dark");
}

void MainWindow::LoadSeed() { FixedSeed = NumberText::ParseInt32(Settings::Get("seed", "")); }

std::string MainWindow::LogoAsset(double scale) {
  // The limits lie midway between the asset sizes 1, 1.5 and 2, so the nearest one is taken and a
  // tie goes to the larger: 1.25 gives the 1.5x picture.
  if (scale >= 1.75) return "GRLogo@2x";
  if (scale >= 1.25) return "GRLogo@1.5x";
  return "GRLogo";
}

std::string MainWindow::StudioAsset(double scale) {
  // Unlike the logo, this takes the next size up, so the picture is not enlarged until the scale
  // passes 4: 1.25 gives @2x, 2.0 still @2x, 2.5 gives @4x.
  if (scale > 2.0) return "StudioImage@4x";
  if (scale > 1.0) return "StudioImage@2x";
  return "StudioImage";
}

MainWindow::LogoPlacement MainWindow::PlaceLogo(double scale, int pixelWidth, int pixelHeight) {
  LogoPlacement place{LogoAsset(scale), StudioAsset(scale)};
  // Layout units per picture pixel, with the tighter side deciding. Both pixel sizes must be above
  // 0. At scale 1.5 a 240 x 36 picture gives min(249/240, 36/36) / 1.5, about 0.667, so it is 160
  // units wide.
  const double fit = std::min(166 * scale / pixelWidth, 24 * scale / pixelHeight) / scale;
  place.Width = pixelWidth * fit;
  place.Height = pixelHeight * fit;
  // The centring margin is floored in device pixels and then turned back into units: 160 wide at
  // scale 1.5 leaves 3 units, 4.5 pixels, floored to 4, so Left is about 72.67.
  place.Left = std::floor((166 - place.Width) / 2 * scale) / scale + 70;
  place.Top = std::floor((24 - place.Height) / 2 * scale) / scale + 12;
  return place;
}

QImage MainWindow::LoadImageAsset(const std::string& name) {
  const QString path = QStringLiteral(":/Assets/Images/") + QString::fromStdString(name) + QStringLiteral(".png");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("The picture " + name + " is not in the program.");
  QImage image;
  const bool decoded = image.loadFromData(file.readAll(), "PNG");
  file.close();
  // A null picture is refused too, so PlaceLogo never divides by a zero size from here.
  if (!decoded || image.isNull()) throw std::runtime_error("The picture " + name + " cannot be decoded.");
  return image;
}

void MainWindow::LoadLogos(double scale) {
  const std::string logo = LogoAsset(scale);
  // Decoded here only for its pixel size, which the placement needs; the element loads its own
  // copy from the URL.
  const QImage picture = LoadImageAsset(logo);
  const LogoPlacement place = PlaceLogo(scale, picture.width(), picture.height());
  ui_.GRLogo->setProperty("source", QUrl(QStringLiteral("qrc:/Assets/Images/") + QString::fromStdString(logo) +
                                         QStringLiteral(".png")));
  ui_.GRLogo->setSize({place.Width, place.Height});
  ui_.GRLogo->setPosition({place.Left, place.Top});
  // The decoded picture is dropped: the call is there to throw when the asset is missing or
  // damaged, before the element is pointed at it.
  LoadImageAsset(place.Studio);
  ui_.StudioImage->setProperty("source", QUrl(QStringLiteral("qrc:/Assets/Images/") +
                                              QString::fromStdString(place.Studio) + QStringLiteral(".png")));
}


// Sets the id alone. No job or cancel source stands behind it, and nothing here sets it back.
void MainWindow::MarkSelectedEffectApplying() { RunningId = EffectId; }

}  // namespace gr
