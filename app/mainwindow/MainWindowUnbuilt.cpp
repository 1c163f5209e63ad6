// The members of the window whose parts of the program are not there yet:
// the construction steps and the tools' entry points. Each says what is
// missing (in one trace line while the window is built, to the user after);
// the part that comes replaces its members here.
#include "app/mainwindow/MainWindow.h"

namespace gr {

void MainWindow::WirePrint() { NotAvailable("printing"); }

void MainWindow::OpenPrintWindow() { NotAvailable("printing"); }
void MainWindow::ApplyCombine() { NotAvailable("combining pictures"); }
void MainWindow::OfferEraserAddon() { NotAvailable("the smart-eraser add-on offer"); }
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
