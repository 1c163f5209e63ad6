// The interactive program's start-up options (a picture, an effect, a window
// size and the screenshot mode), parsed once from the command line. The
// headless "--silent" command line never reaches this parser.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace gr {

struct AppOptions {
  std::optional<std::string> Screenshot;  // --screenshot: PNG file to render the window into
  int Width = 0;                          // --width (1419 in screenshot mode when not given)
  int Height = 0;                         // --height (1033 in screenshot mode when no width is given)
  double Scale = 1.0;                     // --scale, kept within MinScale..MaxScale
  std::optional<std::string> Image;       // --image, or a bare argument naming an existing file
  int Effect = 0;                         // --effect
  int Delay = 800;                        // --delay, ms after the window opened
  bool Apply = false;                     // --apply
  int Progress = -1;                      // --progress
  bool Split = false;                     // --split
  std::optional<std::vector<int>> Favourites;  // --favourites 501,306,...
  int FavMenu = 0;                        // --favmenu
  std::optional<std::string> Parameters;  // --parameters
  int During = 0;                         // --during, ms
  bool Extra = false;                     // --extra
  bool Canvas = false;                    // --canvas
  std::optional<std::string> Tool;        // --tool
  double Angle = 0.0;                     // --angle
  bool Light = false;                     // --light
  std::optional<std::string> Language;    // --language

  // The window size the screenshot mode uses when no --width is given.
  static constexpr int ScreenshotWidth = 1419;
  static constexpr int ScreenshotHeight = 1033;
  // A render scale outside this range is taken to its nearer end, so that a
  // typing slip ("1,5" reads as 15) cannot ask for a gigantic bitmap.
  static constexpr double MinScale = 0.25;
  static constexpr double MaxScale = 4.0;

  // Reads the arguments (the program name not included). Option names are
  // compared exactly; a later option overwrites an earlier one; anything
  // unknown is ignored. Throws ArgumentError when an option's value is
  // missing or is not the number it must be.
  static AppOptions Parse(const std::vector<std::string>& args);

  bool operator==(const AppOptions&) const = default;

  // "Options { Screenshot = out.png, Width = 1419, ... }".
  std::string ToString() const;
};

}  // namespace gr
