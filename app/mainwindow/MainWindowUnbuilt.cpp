// The members of the window whose parts of the program are not there yet:
// the construction steps and the tools' entry points. Each says what is
// missing (in one trace line while the window is built, to the user after);
// the part that comes replaces its members here.
#include "app/mainwindow/MainWindow.h"

namespace gr {

void MainWindow::OfferEraserAddon() { NotAvailable("the smart-eraser add-on offer"); }

}  // namespace gr
