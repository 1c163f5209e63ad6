// Opening a panel of the window by name: the screenshot mode's --tool option
// stages the window with it, and the quick-start tour reuses the names.
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/Dialogs/PauseWindow.h"
#include "app/mainwindow/MainWindow.h"

namespace gr {

namespace {

// Opens a panel, or stages a state of the window, from a plain name. ShowPanel first tries the two
// prefixes that carry a list of paths, which SplitPaths cuts at semicolons, and then looks the
// whole name up in a table of actions. The angle is a spare number that some entries read in their
// own way and the rest ignore.
std::vector<std::string> SplitPaths(std::string_view list) {
  std::vector<std::string> paths;
  size_t start = 0;
  // The <= lets the loop end cleanly after a trailing semicolon. Empty pieces are dropped: "a;;b;"
  // gives "a" and "b", and an empty list gives no paths.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) paths.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

}  // namespace

// The prefixes include the colon, so "batch" alone misses them and opens the card through the
// table, while "batch:a.png;b.png" also fills its list.
void MainWindow::ShowPanel(const std::string& name, double angle) {
  constexpr std::string_view brushesPrefix = "brushes:";
  if (name.starts_with(brushesPrefix)) {
    UseBrushes(SplitPaths(std::string_view(name).substr(brushesPrefix.size())));
    return;
  }
  // The batch card with its list filled from the paths.
  constexpr std::string_view batchPrefix = "batch:";
  if (name.starts_with(batchPrefix)) {
    OpenBatchPanel();
    // Adding files is asynchronous; Report takes the future, so this function returns without
    // waiting for it.
    Report(AddBatchFiles(SplitPaths(std::string_view(name).substr(batchPrefix.size()))));
    return;
  }
  // Names are compared exactly: "Tour" is not "tour".
  const std::unordered_map<std::string_view, std::function<void()>> panels{
      {"lut", [this] { OpenLutPanel(); }},
      {"tile", [this] { OpenTilePanel(); }},
      {"zoom", [this] { OpenZoomWindow(); }},
      {"crop", [this] { StartCrop(); }},
      {"menu", [this] { ToggleMenu(); }},
      {"tour", [this, angle] { StartTour(angle > 0 ? static_cast<int>(std::ceil(angle)) : 0); }},
      {"frame", [this] { OpenFramePanel(); }},
      {"addon", [this] { OfferEraserAddon(); }},
      {"steam", [this] { SteamCup(10000); }},
      // An angle of 90 shows the page in landscape.
      {"print",
       [this, angle] {
         // An exact comparison: any angle other than 90, such as 89.5, sets Landscape to false. It
         // is set before the window opens so that the window starts with it.
         Landscape = angle == 90;
         OpenPrintWindow();
       }},
      {"batch", [this] { OpenBatchPanel(); }},
      {"pause", [this] { (new PauseWindow())->ShowIn(ui_.Root); }},
      {"brush", [this] { ShowBrushDemo(false, false); }},
      {"brushed", [this] { ShowBrushDemo(true, false); }},
      {"erased", [this] { ShowBrushDemo(true, true); }},
      {"moving", [this] { SetMoving(true); }},
      {"resize", [this] { OpenResize(); }},
      {"combine", [this] { CombineWithSource(); }},
      {"effects", [this] { ShowEffectGallery(); }},
      {"gallery", [this] { ToggleGallery(); }},
      {"scripts", [this] { OpenScriptWindow(); }},
      {"scripthelp", [this] { OpenScriptHelp(); }},
      {"texture", [this] { OpenTexturePanel(); }},
      {"advanced", [this] { ShowAdvanced(); }},
      {"rotation", [this, angle] { StageRotation(angle); }},
      {"languages", [this] { ToggleLanguagePopup(); }},
      {"text", [this, angle] { StageTextWindow(angle); }},
      {"coffee", [this] { ShowCoffee(); }},
  };
  // The table's keys are views of string literals, so the lookup makes no copies. An unknown name
  // does nothing and gives no message.
  auto panel = panels.find(name);
  if (panel != panels.end()) panel->second();
}

}  // namespace gr
