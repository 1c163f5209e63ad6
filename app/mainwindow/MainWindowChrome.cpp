// The window's own frame: moving and resizing from the bars and strips, the
// window buttons, the layout of the maximised state, raising shown panels,
// the cup's steam and the press-and-hold zoom buttons, closing safely and the
// full reset. UI thread only.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlListReference>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/Controls/ImageView.h"
#include "app/Controls/PreviewBox.h"
#include "app/Controls/Steam.h"
#include "app/Controls/SvgIcon.h"
#include "app/Lang.h"
#include "app/LangControls.h"
#include "app/Splash/SplashWindow.h"
#include "app/TaskbarSeam.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ScriptWindow.h"
#include "app/mainwindow/ShellHooks.h"
#include "app/mainwindow/SignalRelay.h"

namespace gr {

namespace {

// The panels that come to the front when they are shown, in this order.
constexpr std::string_view RaisedPanels[] = {
    "PrintWindow", "RotationWindow", "TextWindow",   "BrushPanel",   "ContourColorWindow", "ZoomWindow",
    "CoffeeWindow", "UpdateWindow",  "BatchPanel",   "BatchShade",   "MenuContainer",      "LanguagePopup",
    "CombineShade", "ResizeShade",   "TextureShade", "FrameShade",   "LutShade",           "TileShade",
    "PickerShade",  "OptimizerShade"};

std::optional<QSizeF> AreaOf(const QScreen* screen) {
  if (screen == nullptr) return std::nullopt;
  return QSizeF(screen->availableGeometry().size());
}

}  // namespace

void MainWindow::WireWindow() {
  WindowScreenArea = [this] { return AreaOf(window_->screen()); };
  PrimaryScreenArea = [] { return AreaOf(QGuiApplication::primaryScreen()); };
  // Saves are counted for the donation reminder.
  add_ImageSaved([this] { OnImageSaved(); });

  // Shown panels come to the front; panels of tools that are not built yet
  // are simply not there.
  for (std::string_view name : RaisedPanels) {
    auto* panel = window_->findChild<QQuickItem*>(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    if (panel == nullptr) continue;
    connect(panel, &QQuickItem::visibleChanged, this, [this, panel] {
      if (panel->isVisible()) BringToFront(panel);
    });
  }

  // Moving by the bars and the window surface, with the left button.
  auto startMove = [this] {
    SetMoving(true);
    window_->startSystemMove();
  };
  PressCatcher::Attach(
      ui_.ProgramBarRect, Qt::LeftButton, -1, [startMove](QMouseEvent&) { startMove(); }, nullptr,
      [this](QMouseEvent&) { ToggleMaximize(); });
  PressCatcher::Attach(ui_.MainFormRect, Qt::LeftButton, 0, [startMove](QMouseEvent&) { startMove(); });
  QQuickItem* buttonCanvas = ui_.MainBarRect->childItems().isEmpty() ? nullptr : ui_.MainBarRect->childItems().last();
  PressCatcher::Attach(ui_.MainBarRect, Qt::LeftButton, -1, [this, buttonCanvas, startMove](QMouseEvent& event) {
    if (buttonCanvas != nullptr) {
      const QPointF at = buttonCanvas->mapFromItem(ui_.MainBarRect, event.position());
      for (QQuickItem* child : buttonCanvas->childItems()) {
        if (!child->isVisible()) continue;
        const QRectF box(child->x(), child->y(), child->width(), child->height());
        if (at.x() >= box.left() && at.x() <= box.right() && at.y() >= box.top() && at.y() <= box.bottom()) return;
      }
    }
    startMove();
  });

  // The window buttons.
  SignalRelay::Connect(ui_.MinSpeedButton, "clicked", [this] { window_->showMinimized(); });
  SignalRelay::Connect(ui_.MaxSpeedButton, "clicked", [this] { ToggleMaximize(); });
  SignalRelay::Connect(ui_.CloseSpeedButton, "clicked", [this] { window_->close(); });
  SignalRelay::Connect(ui_.SpeedButton23, "clicked", [this] { window_->close(); });

  // The resize strips, only while the window is neither maximised nor minimised.
  const std::pair<QQuickItem*, Qt::Edges> strips[] = {
      {ui_.TopRect, Qt::TopEdge},
      {ui_.BottomRect, Qt::BottomEdge},
      {ui_.LeftRect, Qt::LeftEdge},
      {ui_.RightRect, Qt::RightEdge},
      {ui_.CornerNW, Qt::TopEdge | Qt::LeftEdge},
      {ui_.CornerNE, Qt::TopEdge | Qt::RightEdge},
      {ui_.CornerSW, Qt::BottomEdge | Qt::LeftEdge},
      {ui_.CornerSE, Qt::BottomEdge | Qt::RightEdge},
  };
  for (const auto& [strip, edges] : strips) {
    PressCatcher::Attach(strip, Qt::LeftButton, 0, [this, edges = edges](QMouseEvent&) {
      if ((window_->windowStates() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) != 0) return;
      SetMoving(true);
      window_->startSystemResize(edges);
    });
  }

  // The moving state ends with the left button's release or a move without
  // it; the window system tells nothing else about a move's end here.
  EventHook::Install(window_, [this](QObject*, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
      SetMoving(false);
    } else if (event->type() == QEvent::MouseMove && Moving &&
               !(static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
      SetMoving(false);
    } else if (event->type() == QEvent::Close) {
      auto* close = static_cast<QCloseEvent*>(event);
      if (!AskBeforeClosing()) {
        close->ignore();
        return true;
      }
    }
    return false;
  });
  connect(window_, &QWindow::windowStateChanged, this, [this] { OnWindowStateChanged(); });

  // A right click on either close button offers the full reset.
  for (QQuickItem* button : {ui_.CloseSpeedButton, ui_.SpeedButton23}) {
    PressCatcher::Attach(button, Qt::RightButton, 1, nullptr, [this](QMouseEvent& event) {
      if (event.button() == Qt::RightButton) AskFullReset();
    });
  }

  // The logo opens the about box.
  PressCatcher::Attach(ui_.GRLogo, Qt::AllButtons, 1, [this](QMouseEvent& event) {
    if (event.button() != Qt::LeftButton) return;
    auto* about = new SplashWindow(true);
    about->setTransientParent(window_);
    connect(about, &SplashWindow::Finished, about, [about] { about->deleteLater(); });
    about->CentreOn(window_);
  });

  window_->setTitle(QStringLiteral("  Grisaillerie 4.80"));
  ui_.GRLogo->setProperty("toolTip", QStringLiteral("Grisaillerie 4.80"));

  WireCup();
  WireZoomButtons();
  connect(window_, &QWindow::activeChanged, this, [this] {
    if (!window_->isActive()) {
      SteamTimer.stop();
      ZoomOutButton.Timer.stop();
      ZoomInButton.Timer.stop();
    } else if (SteamTicks > 0) {
      SteamTimer.start();
    }
  });
  connect(&CloseTimer, &QTimer::timeout, this, [this] { CloseTick(); });

  // The apply button sinks by 2 units while it is held.
  QQmlComponent shift(engine_);
  shift.setData("import QtQuick\nTranslate { x: 2; y: 2 }", QUrl(QStringLiteral("qrc:/mainwindow/PressedLook.qml")));
  if (QObject* translate = shift.create()) {
    translate->setParent(ui_.Button1);
    SignalRelay::Connect(ui_.Button1, "pressedChanged", [this, translate] {
      QQmlListReference transforms(ui_.Button1, "transform");
      transforms.clear();
      if (ui_.Button1->property("pressed").toBool()) transforms.append(translate);
    });
  }

  // A session that ends closes the window without questions, and the
  // program does not quit while a picture file is still being written.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { SessionEnding = true; });
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { WaitForSaves(15000); });
}

void MainWindow::SetMoving(bool moving) {
  if (moving == Moving) return;
  Moving = moving;
  // The surface turns see-through while the window moves.
  ui_.MainFormRect->setProperty("moving", moving);
  const QCursor cursor(moving ? Qt::SizeAllCursor : Qt::ArrowCursor);
  ui_.MainFormRect->setCursor(cursor);
  ui_.ProgramBarRect->setCursor(cursor);
}

void MainWindow::ToggleMaximize() {
  if (window_->windowStates() & Qt::WindowMaximized) {
    window_->showNormal();
  } else {
    window_->showMaximized();
  }
  // Not every window system reports the change back (the offscreen one
  // does not), so the layout follows the request at once.
  OnWindowStateChanged();
}

void MainWindow::OnWindowStateChanged() {
  const bool maximised = (window_->windowStates() & Qt::WindowMaximized) != 0;
  ui_.MaxButtonIcon->SetIcon(maximised ? QStringLiteral("MaxButton") : QStringLiteral("MaximizeButton"));
  ui_.ResizeStrips->setVisible(!maximised);
  QQmlProperty(ui_.Dock, QStringLiteral("anchors.margins")).write(maximised ? 0.0 : 5.0);
  ui_.CloseSpeedButton->setProperty("rightOffset", maximised ? 5.0 : -5.0);
  ui_.MaxSpeedButton->setProperty("rightOffset", maximised ? 45.0 : 35.0);
  ui_.MinSpeedButton->setProperty("rightOffset", maximised ? 85.0 : 75.0);
  ui_.Sunsvg->setProperty("rightOffset", maximised ? 133.0 : 123.0);
}

void MainWindow::MaximizeToWorkArea() {
  if (std::optional<QSizeF> area = PrimaryScreenArea ? PrimaryScreenArea() : std::nullopt) {
    // The size the window returns to when it is restored.
    window_->resize(RestoredSize(*area, window_->minimumSize()));
  }
  window_->setWindowStates(Qt::WindowMaximized);
  OnWindowStateChanged();
  new TaskbarSeam(window_);
}

QSize MainWindow::RestoredSize(QSizeF area, QSize minimum) {
  const double w = area.width(), h = area.height();
  const double width = std::nearbyint(std::min(w, std::max<double>(minimum.width(), 0.9 * w)));
  const double height = std::nearbyint(std::min(h, std::max<double>(minimum.height(), 0.9 * h)));
  return {static_cast<int>(width), static_cast<int>(height)};
}

void MainWindow::ZoomToActualSize() { View().ActualSize(); }

void MainWindow::WireCup() {
  ui_.SpeedButton9->setAcceptHoverEvents(true);
  EventHook::Install(ui_.SpeedButton9, [this](QObject*, QEvent* event) {
    if (event->type() == QEvent::HoverEnter) SteamCup(10000);
    return false;
  });
  connect(&SteamTimer, &QTimer::timeout, this, [this] { SteamTick(); });
}

void MainWindow::SteamTick() {
  // The animation pauses, without using up its time, while work runs.
  if (RunningId != -1 || Busy) return;
  if (SteamTicks-- > 0) {
    if (auto* steam = qobject_cast<Steam*>(ui_.SteamBox)) {
      steam->Phase += 0.0125;
      steam->Phase -= std::floor(steam->Phase);  // one cycle in 8 seconds
      steam->Invalidate();
    }
    return;
  }
  SteamTicks = 0;
  SteamTimer.stop();
  ui_.SteamBox->setVisible(false);
  ui_.SkSvg9->SetIcon(QStringLiteral("SkSvg9"));
}

void MainWindow::WireZoomButtons() {
  for (auto [button, record] : {std::pair{ui_.SpeedButton10, &ZoomOutButton}, std::pair{ui_.SpeedButton12, &ZoomInButton}}) {
    connect(&record->Timer, &QTimer::timeout, this, [this, record = record] { ZoomButtonTick(*record); });
    SignalRelay::Connect(button, "pressed", [this, record = record] { ZoomButtonPressed(*record); });
    SignalRelay::Connect(button, "released", [record = record] { record->Timer.stop(); });
    SignalRelay::Connect(button, "canceled", [record = record] { record->Timer.stop(); });
    SignalRelay::Connect(button, "clicked", [this, record = record] { ZoomButtonClicked(*record); });
  }
  SignalRelay::Connect(ui_.SpeedButton11, "clicked", [this] { View().ActualSize(); });
  PressCatcher::Attach(ui_.SpeedButton11, Qt::RightButton, 1, [this](QMouseEvent&) { View().Fit(); });
}

void MainWindow::ZoomButtonPressed(ZoomButtonRecord& record) {
  record.Held = false;
  record.LastTick = TickCount();
  record.Timer.setInterval(250);
  record.Timer.start();
}

void MainWindow::ZoomButtonTick(ZoomButtonRecord& record) {
  record.Held = true;
  record.Timer.setInterval(24);
  const int64_t now = TickCount();
  const QPointF centre(View().width() / 2, View().height() / 2);
  // The zoom follows the time that passed, not the timer's accuracy.
  View().ZoomBy(record.Direction, static_cast<double>(now - record.LastTick) / 1000.0, centre);
  record.LastTick = now;
}

void MainWindow::ZoomButtonClicked(ZoomButtonRecord& record) {
  record.Timer.stop();
  if (!record.Held) View().WheelZoom(record.Direction, QPointF(View().width() / 2, View().height() / 2));
  record.Held = false;
}

bool MainWindow::AskBeforeClosing() {
  if (SessionEnding) return true;
  if (!Modified || StepIndex < 0) {
    if (RunningId != -1 || Busy || PendingSaves > 0) {
      // Running work is stopped where it can be, and the close comes back
      // once the window is idle.
      if (RunCts) RunCts->Cancel();
      CloseTimer.start();
      return false;
    }
    return true;
  }
  const std::string question = Lang::T("There are unsaved changes.") + "\n" + Lang::T("Exit anyway?");
  AskYesNoAsync(question).then(this, [this](bool yes) {
    if (!yes) return;
    Modified = false;
    window_->close();
  });
  return false;
}

void MainWindow::CloseTick() {
  if (RunningId != -1 || Busy || PendingSaves > 0) return;
  CloseTimer.stop();
  window_->close();
}

bool MainWindow::WaitForSaves(int milliseconds) {
  QElapsedTimer waited;
  waited.start();
  // The saves' endings arrive as queued calls; the wake-up timer keeps the
  // loop from sleeping past the limit.
  QTimer wake;
  wake.start(20);
  while (PendingSaves > 0 && waited.elapsed() < milliseconds)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return PendingSaves == 0;
}

void MainWindow::AskFullReset() {
  if (RunningId != -1 || Busy) return;
  AskYesNo(Lang::T("Do you wish to do a full reset?"), [this] { FullReset(); });
}

void MainWindow::FullReset() {
  // Tools are left.
  if (scriptWindow_) scriptWindow_->LoadText();
  CloseScriptWindow();
  LeaveTools();
  EndCrop();
  // The history is emptied.
  Steps.clear();
  HistoryStep::ClearCache();
  StepIndex = -1;
  SwapState = {};
  Source = nullptr;
  SourceImage = nullptr;
  SourcePath.reset();
  Modified = false;
  // The canvas.
  ImageView& view = View();
  view.Pixels = nullptr;
  view.Source = nullptr;
  view.SourceImage = nullptr;
  view.Live = nullptr;
  view.SetVector(nullptr);
  view.SetImage(nullptr);
  if (view.Split) {
    view.Split = false;
    ui_.SplitRectangle->setVisible(false);
    Lang::SetTip(ui_.SpeedButton24, "Split view on");
  }
  view.Invalidate();
  // The preview.
  PreviewCts->Cancel();
  ui_.Image1->Image = nullptr;
  ui_.Image1->Percent = 0;
  ui_.Image1->Invalidate();
  UpdateUndoButtons();
  GalleryTipTimer.stop();
  // Every effect starts again from its defaults.
  Parameters.clear();
  Angular.clear();
  Trails.clear();
  Options = {{401, false}, {510, true}};
  EraseBackground = true;
  ShapeContours = false;
  SvgFormat = false;
  ContoursOnly = false;
  StyleSwitch(ui_.EraseBdSwitch, true, 19);
  // The tools' choices return to their defaults.
  TextureIndex = 1;
  TextureScale = 1.0;
  TextureStrength = 50;
  AddTexture = true;
  CombineAmount = 0.5;
  CustomBrushes.clear();
  // Without a picture the view keeps its zoom to itself: it is put back
  // directly.
  view.Zoom = 1;
  view.OffsetX = view.OffsetY = 0;
  view.Invalidate();
  emit view.zoomChanged(1);
  ui_.DropZoneRect->setVisible(true);
  SelectEffect(300);
  PreviewTimer.stop();
}

}  // namespace gr
