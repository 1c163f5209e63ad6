// The brush panel: opened at its place beside the workspace and kept inside
// the window, also when the wand rows make it taller. Painting, erasing and
// selecting come with the brush and wand tools.
#include <algorithm>

#include <QMouseEvent>

#include "app/Controls/ImageView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"

namespace gr {

namespace {

constexpr double kBrushPanelHeight = 222;
constexpr double kWandPanelHeight = 354;
constexpr double kSwitchTravel = 19;

}  // namespace

double MainWindow::BrushPanelTop(double top, double height, double rootHeight) {
  const double lowest = rootHeight - height - 4;
  return top > lowest ? std::max(0.0, lowest) : top;
}

void MainWindow::ShowWandRows(bool shown) {
  StyleSwitch(ui_.WandSwitch, shown, kSwitchTravel);
  ui_.WandRows->setVisible(shown);
  ui_.BrushPanel->setHeight(shown ? kWandPanelHeight : kBrushPanelHeight);
  ui_.BrushPanel->setY(BrushPanelTop(ui_.BrushPanel->y(), ui_.BrushPanel->height(), ui_.Root->height()));
}

void MainWindow::WireBrushPanel() {
  SignalRelay::Connect(ui_.BrushClose, "clicked", [this] { CloseBrushPanel(false); });
  SignalRelay::Connect(ui_.WandSwitch, "pressed", [this] { SetWandMode(!WandMode); });
  SignalRelay::Connect(ui_.EraserSwitch, "pressed", [this] {
    StyleSwitch(ui_.EraserSwitch, !SmartEraserOn(), kSwitchTravel);
    ShowBrushControls();
  });
  View().ToolPress = [this](QMouseEvent& press) {
    if (!ui_.BrushPanel->isVisible() || !WandMode || press.button() != Qt::LeftButton ||
        press.modifiers().testFlag(Qt::ControlModifier))
      return false;
    WandClick(press.position(), press.modifiers());
    return true;
  };
  WireWand();
}

// Nothing but the wand's selection lives in the panel yet, so closing it
// has only that to drop.
void MainWindow::CloseBrushPanel(bool) {
  if (!ui_.BrushPanel->isVisible()) return;
  ui_.BrushPanel->setVisible(false);
  ClearSelection();
  View().Overlay = nullptr;
  View().update();
}


void MainWindow::OpenBrushPanel(bool demonstrationStroke, bool smartEraser) {
  QQuickItem* panel = ui_.BrushPanel;
  if (panel->isVisible() || ToolRefused()) return;
  // Beside the workspace's lower left corner.
  const QPointF corner = ui_.Layout2->mapToItem(ui_.Root, QPointF(0, 0));
  panel->setPosition(QPointF(corner.x() + 20, corner.y() + ui_.Layout2->height() - 220));
  panel->setOpacity(0.8);
  StyleSwitch(ui_.EraserSwitch, smartEraser, kSwitchTravel);
  panel->setVisible(true);
  View().Overlay = [this](QSizeF size) { return PaintSelection(size); };
  panel->setY(BrushPanelTop(panel->y(), panel->height(), ui_.Root->height()));
  if (demonstrationStroke) NotAvailable("painting with the brush");
}

}  // namespace gr
