// The members of the window whose parts of the program are not there yet:
// the construction steps and the tools' entry points. Each says what is
// missing (in one trace line while the window is built, to the user after);
// the part that comes replaces its members here.
#include "app/mainwindow/MainWindow.h"

namespace gr {

void MainWindow::WireRotation() { NotAvailable("the rotation tool"); }
void MainWindow::WireResize() { NotAvailable("the resize tool"); }
void MainWindow::WireCrop() { NotAvailable("the crop tool"); }
void MainWindow::WireGallery() { NotAvailable("the history gallery"); }
void MainWindow::WireBatch() { NotAvailable("batch processing"); }
void MainWindow::WirePrint() { NotAvailable("printing"); }
void MainWindow::WireCombine() { NotAvailable("combining pictures"); }
void MainWindow::WireDecor() { NotAvailable("textures and frames"); }
void MainWindow::WireChoices() { NotAvailable("lookup tables, tiles and custom brushes"); }
void MainWindow::WireText() { NotAvailable("the text tool"); }
void MainWindow::WireBrushPanel() { NotAvailable("the brush panel"); }
void MainWindow::WireTitleAndUpdate() { NotAvailable("the version check"); }
// Steps of the history that other parts fill in; reported with their parts
// above, and silent here because the history calls them on every step.
void MainWindow::EndCrop() {}            // no crop tool yet, so never in crop mode
void MainWindow::AddStepToGallery(const Picture&) {}  // no history gallery yet
void MainWindow::OfferHeifAddon() { NotAvailable("the HEIC add-on offer"); }

void MainWindow::OpenBatchPanel() { NotAvailable("batch processing"); }
void MainWindow::OpenScriptWindow() { NotAvailable("the script window"); }
bool MainWindow::CloseScriptWindow() { return false; }  // no script window exists yet, so none was shown
void MainWindow::LeaveTools() {}  // no tool exists yet, so none is open
void MainWindow::AskInterrupt() { NotAvailable("pausing a run"); }
void MainWindow::OpenLutPanel() { NotAvailable("lookup tables"); }
void MainWindow::OpenTilePanel() { NotAvailable("tile sets"); }
void MainWindow::StartCrop() { NotAvailable("the crop tool"); }
void MainWindow::OpenFramePanel() { NotAvailable("frames"); }
void MainWindow::OpenPrintWindow() { NotAvailable("printing"); }
void MainWindow::OpenResize() { NotAvailable("the resize tool"); }
void MainWindow::OpenTexturePanel() { NotAvailable("textures"); }
void MainWindow::OpenRotation() { NotAvailable("the rotation tool"); }
void MainWindow::OpenTextWindow() { NotAvailable("the text tool"); }
void MainWindow::OpenBrushPanel(bool, bool) { NotAvailable("the brush panel"); }
void MainWindow::QuarterTurn(bool) { NotAvailable("turning the picture"); }
void MainWindow::StartTour(int) { NotAvailable("the quick-start tour"); }
void MainWindow::OfferEraserAddon() { NotAvailable("the smart-eraser add-on offer"); }
void MainWindow::SteamCup(int) { NotAvailable("the donation reminder"); }
void MainWindow::OpenCombine() { NotAvailable("combining pictures"); }
void MainWindow::ShowEffectGallery() { NotAvailable("the effect gallery"); }
void MainWindow::ToggleGallery() { NotAvailable("the history gallery"); }
void MainWindow::OpenScriptHelp() { NotAvailable("the script window"); }
void MainWindow::ShowAdvanced() { NotAvailable("the advanced settings"); }
void MainWindow::StageRotation(double) { NotAvailable("the rotation tool"); }
void MainWindow::StageTextWindow(double) { NotAvailable("the text tool"); }
void MainWindow::ShowCoffee() { NotAvailable("the donation reminder"); }
void MainWindow::UseBrushes(const std::vector<std::string>&) { NotAvailable("custom brushes"); }
void MainWindow::ShowHelp() { NotAvailable("the help pages"); }
void MainWindow::OpenAboutPage() { NotAvailable("the web pages"); }
void MainWindow::CheckForUpdate(bool) { NotAvailable("the version check"); }
void MainWindow::ShowFullScreen() { NotAvailable("the full-screen view"); }
// The texture panel, the palette reference and the canvas tool come with
// their tools: until then no texture is laid, no palette is kept and no
// canvas colour is known.
std::function<MainWindow::Picture(const MainWindow::Picture&)> MainWindow::TextureOverlay() const {
  return [](const Picture& picture) { return picture; };
}
void MainWindow::KeepPalette(const EffectContext&) {}
std::optional<uint32_t> MainWindow::CanvasColour() { return std::nullopt; }

}  // namespace gr
