// The brush panel: opened beside the workspace the first time and where it
// was closed afterwards, kept inside the window, also when the wand rows
// make it taller; the canvas's pointer goes to the brush (or the wand)
// while it is open. The smart eraser's add-on is offered once.
#include <algorithm>

#include <QMouseEvent>
#include <QThreadPool>

#include "app/Controls/ImageView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/addons/AddOn.h"
#include "app/Settings.h"

namespace gr {

namespace {

// The two heights ShowWandRows switches between: without and with the wand rows.
constexpr double kBrushPanelHeight = 222;
constexpr double kWandPanelHeight = 354;
constexpr double kSwitchTravel = 19;

}  // namespace

// Returns the y that keeps the panel's bottom at least 4 units above the root's lower edge. With a
// root 600 high and a panel of 354 the lowest top is 242, so 300 becomes 242 and 100 stays as it
// is. When the root is too short for the panel the answer is 0, so the panel's upper end stays in
// view.
double MainWindow::BrushPanelTop(double top, double height, double rootHeight) {
  const double lowest = rootHeight - height - 4;
  return top > lowest ? std::max(0.0, lowest) : top;
}

void MainWindow::ShowWandRows(bool shown) {
  StyleSwitch(ui_.WandSwitch, shown, kSwitchTravel);
  ui_.WandRows->setVisible(shown);
  // The height goes first, because the clamp on the next line reads it back: growing from 222 to
  // 354 near the lower edge moves the panel up.
  ui_.BrushPanel->setHeight(shown ? kWandPanelHeight : kBrushPanelHeight);
  ui_.BrushPanel->setY(BrushPanelTop(ui_.BrushPanel->y(), ui_.BrushPanel->height(), ui_.Root->height()));
}

void MainWindow::SetSmartEraser(bool on) {
  StyleSwitch(ui_.EraserSwitch, on, kSwitchTravel);
  ShowBrushControls();
  // StampSoftness depends on the eraser switch, so the stamp is dropped here. The empty image is
  // the mark by which EnsureViewStamp knows to build a new one.
  ViewStamp = QImage();
  View().Invalidate();
}

void MainWindow::WireBrushPanel() {
  SignalRelay::Connect(ui_.BrushClose, "clicked", [this] { CloseBrushPanel(true); });
  SignalRelay::Connect(ui_.WandSwitch, "pressed", [this] { SetWandMode(!WandMode); });
  SignalRelay::Connect(ui_.EraserSwitch, "pressed", [this] {
    SetSmartEraser(!SmartEraserOn());
    if (SmartEraserOn()) MaybeOfferEraserAddon();
  });
  // Size and softness both shape the stamp, so a change of either discards it. Another input to
  // the stamp would need the same reset.
  for (QQuickItem* slider : {ui_.BrushSize, ui_.BrushSoftness})
    SignalRelay::Connect(slider, "valueChanged", [this] {
      ViewStamp = QImage();
      View().Invalidate();
    });
  SignalRelay::Connect(ui_.BrushPanel, "entered", [this] { ui_.BrushPanel->setOpacity(1); });
  ImageView& view = View();
  view.ToolPress = [this](QMouseEvent& press) { return BrushPress(press); };
  view.ToolMove = [this](QPointF point, Qt::KeyboardModifiers modifiers) { return BrushMove(point, modifiers); };
  view.ToolRelease = [this](QMouseEvent& release) { return BrushRelease(release); };
  view.ToolWheel = [this] { return ui_.BrushPanel->isVisible() && Stroking(); };
  view.ToolHover = [this](bool entered) {
    if (!ui_.BrushPanel->isVisible()) return;
    PointerInside = entered;
    // The panel fades while the pointer is on the canvas and becomes opaque again when the pointer
    // enters the panel itself.
    if (entered) ui_.BrushPanel->setOpacity(0.8);
    View().Invalidate();
  };
  WireWand();
}

// While a job runs, force decides: without it the panel stays open and the job goes on, with it
// the job is told to cancel and the panel closes at once. Calling this on a closed panel does
// nothing.
void MainWindow::CloseBrushPanel(bool force) {
  if (!ui_.BrushPanel->isVisible()) return;
  if (RunningId != -1) {
    if (!force) return;
    if (RunCts) RunCts->Cancel();
  }
  DisposeLayers();
  ClearSelection();
  // The position is kept together with PanelPlaced, so that the next opening returns here and not
  // to the default corner.
  PanelPosition = ui_.BrushPanel->position();
  PanelPlaced = true;
  Panning = false;
  ui_.BrushPanel->setVisible(false);
  View().Overlay = nullptr;
  View().unsetCursor();
  View().Invalidate();
}

void MainWindow::OpenBrushPanel() {
  QQuickItem* panel = ui_.BrushPanel;
  // Opening is refused without a step to paint on, during a job, or when the panel is already
  // open. ShowBrushDemo therefore checks visibility after calling this.
  if (StepIndex < 0 || panel->isVisible() || RunningId != -1 || Busy) return;
  CloseScriptWindow();
  CloseBrushPanel(false);
  EndCrop();
  LeaveRotation();
  CloseResize();
  CloseTextWindow();
  if (GalleryShown) ToggleGallery();
  if (PanelPlaced) {
    panel->setPosition(PanelPosition);
  } else {
    // Beside the workspace's lower left corner.
    const QPointF corner = ui_.Layout2->mapToItem(ui_.Root, QPointF(0, 0));
    panel->setPosition(QPointF(corner.x() + 20, corner.y() + ui_.Layout2->height() - 220));
  }
  panel->setOpacity(0.8);
  SetSmartEraser(false);
  panel->setVisible(true);
  // A remembered position may come from a taller window, and the default one allows only 220 units
  // of height, so both are clamped here.
  panel->setY(BrushPanelTop(panel->y(), panel->height(), ui_.Root->height()));
  View().Overlay = [this](QSizeF size) { return BrushOverlay(size); };
  View().Invalidate();
}

// Draws a straight stroke without a pointer, through the same StartStroke and StrokeTo as a real
// one. It runs from 150 left and 120 above the centre to the mirrored point: at i = 20 the offsets
// are 15 * 20 - 150 = 150 and 12 * 20 - 120 = 120.
void MainWindow::ShowBrushDemo(bool apply, bool smart) {
  OpenBrushPanel();
  if (!ui_.BrushPanel->isVisible()) return;
  SetSmartEraser(smart);
  PointerInside = true;
  const QPointF centre = View().ImageRect().center();
  // StartStroke sets its first dab at CursorPos, so the position must be set before it.
  CursorPos = centre - QPointF(150, 120);
  StartStroke();
  for (int i = 1; i <= 20; ++i) {
    CursorPos = centre + QPointF(15 * i - 150, 12 * i - 120);
    StrokeTo(CursorPos);
  }
  if (apply) ApplyStroke();
  View().Invalidate();
}

void MainWindow::MaybeOfferEraserAddon() {
  if (!AddOn::EraserNN.HasUserPath() || EraserAddonPlace() != AddonPlace::None ||
      Settings::Get("erasernnoffer", "1") == "0")
    return;
  // Written before the offer is shown, so that a user who declines is not asked again.
  Settings::Set("erasernnoffer", "0");
  OfferEraserAddon();
}

void MainWindow::OfferEraserAddon() {
  ShowAddons("Smart eraser add-on",
             "To make the smart eraser even smarter, you can download a free add-on (%d MB). You can download or "
             "remove it later in the Advanced settings.",
             AddOn::EraserNN.SizeMB,
             [](std::function<void(int)> progress, CancelToken token, std::function<void(bool)> done) {
               QThreadPool::globalInstance()->start([progress, token, done] {
                 // Stays false when the download throws. The exception ends inside the task, and
                 // done is still called, on the pool thread.
                 bool installed = false;
                 try {
                   installed = AddOn::EraserNN.Download(progress, token);
                 } catch (...) {
                 }
                 done(installed);
               });
             });
}

}  // namespace gr
