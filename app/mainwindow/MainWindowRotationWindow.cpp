// The rotation window: shown at its place with the angle in its box and on
// its slider. Turning the picture, the dial and dragging come with the
// rotation tool.
#include <algorithm>

#include "app/Controls/NumberBox.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"

namespace gr {

void MainWindow::WireRotation() {
  auto close = [this] { LeaveRotation(); };
  SignalRelay::Connect(ui_.RotationClose, "clicked", close);
  SignalRelay::Connect(ui_.RotationCancel, "clicked", close);
  for (QQuickItem* action : {ui_.RotationApply, ui_.RotationAuto, ui_.RotateLeft, ui_.RotateRight})
    SignalRelay::Connect(action, "clicked", [this] { NotAvailable("the rotation tool"); });
  NotAvailable("the rotation tool");
}

void MainWindow::ShowRotationAngle(double angle) {
  const double shown = std::clamp(angle, -180.0, 180.0);
  const bool selecting = Selecting;
  Selecting = true;
  ui_.RotationAngle->setProperty("text", NumberBox::Of(ui_.RotationAngle)->Format(shown));
  ui_.RotationTrack->setProperty("value", shown * 10);
  Selecting = selecting;
}

void MainWindow::LeaveRotation() { ui_.RotationWindow->setVisible(false); }

void MainWindow::OpenRotation() {
  if (ToolRefused()) return;
  ShowRotationAngle(0);
  ui_.RotationWindow->setVisible(true);
}

void MainWindow::StageRotation(double angle) {
  OpenRotation();
  if (ui_.RotationWindow->isVisible()) ShowRotationAngle(angle);
}

}  // namespace gr
