// The members of the window whose parts of the program are not there yet:
// the construction steps and the tools' entry points. Each says what is
// missing (in one trace line while the window is built, to the user after);
// the part that comes replaces its members here.
#include "app/mainwindow/MainWindow.h"

namespace gr {

void MainWindow::WireCrop() { NotAvailable("the crop tool"); }
void MainWindow::WirePrint() { NotAvailable("printing"); }
// Steps of the history that other parts fill in; reported with their parts
// above, and silent here because the history calls them on every step.
void MainWindow::EndCrop() {}            // no crop tool yet, so never in crop mode
void MainWindow::OfferHeifAddon() { NotAvailable("the HEIC add-on offer"); }

void MainWindow::StartCrop() { NotAvailable("the crop tool"); }
void MainWindow::OpenPrintWindow() { NotAvailable("printing"); }
void MainWindow::QuarterTurn(bool) { NotAvailable("turning the picture"); }
void MainWindow::ApplyCombine() { NotAvailable("combining pictures"); }
void MainWindow::OfferUpscalerAddon() { NotAvailable("the upscaler add-on offer"); }
void MainWindow::UseBrushes(const std::vector<std::string>&) { NotAvailable("custom brushes"); }
QFuture<void> MainWindow::LoadBrushes() {
  NotAvailable("custom brushes");
  return Done();
}
// The texture panel comes with its tool: until then no texture is laid.
std::function<MainWindow::Picture(const MainWindow::Picture&)> MainWindow::TextureOverlay() const {
  return [](const Picture& picture) { return picture; };
}

}  // namespace gr
