/*
 * Answers what start-up needs to know before a window exists: the usage text, whether help was
 * asked for, and whether the environment offers a screen. The functions keep no state. The display
 * test reads the environment anew at each call, with one helper deciding what counts as set.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace gr::CommandLine {
namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset, so "DISPLAY=" is treated like no DISPLAY at
  // all.
  return value != nullptr && value[0] != '\0';
}

}  // namespace

std::string Usage() {
  return R"(Usage:
  grisaillerie [PICTURE] [OPTION...]
      Opens the window; PICTURE (or --image) is opened at start.
  grisaillerie --silent IN OUT P1 P2 P3 P4 P5 ID [--angular N]
      The headless mode: applies effect ID with its five parameters (0 to 100;
      a missing or non-numeric value takes the effect's default) to the
      picture IN and saves OUT (JPEG, PNG or WebP by its extension). The
      outcome is written to silent_status.txt beside OUT; the exit code is 0
      or 1. --angular N gives the picture an angular look first (0 to 100).
  grisaillerie --help
      Prints this text.

Window options:
  --image FILE          the picture opened at start
  --effect ID           the effect selected at start
  --width N             the window's width, with --height N its height

Screenshot options (render the window to a PNG file and end):
  --screenshot FILE     the PNG file (the window is 1419 x 1033 unless --width)
  --scale X             render scale, 0.25 to 4
  --delay MS            wait after the window opened (800)
  --apply               apply the selected effect first
  --during MS           start applying, wait, render at once
  --progress N          show the progress display at N percent
  --split               switch the before/after view on
  --extra               flip the selected effect's option switch
  --favourites ID,...   replace the favourites, with --favmenu N its menu state
  --parameters TEXT     convert and load a parameter text
  --canvas              open the canvas colour dialog
  --tool NAME           open a tool panel, with --angle X its angle
  --light               the light theme
  --language CODE       the user interface language
)";
}

bool AsksForHelp(const std::vector<std::string>& args) {
  // The match is exact and holds at any position, even for the value after another option.
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == "--help" || arg == "-h"; });
}

bool WithoutDisplay() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  // getenv returns null for an unset variable, and a string_view must not be built from null.
  const std::string_view platform = chosen != nullptr ? chosen : "";
  // A platform may carry options after a colon ("offscreen:fontengine=...").
  const std::string_view name = platform.substr(0, platform.find(':'));
  if (name == "offscreen" || name == "minimal") return true;
  // With no platform named either display will do, so both must be missing; the named platforms
  // below need their own one.
  if (name.empty()) return !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY");
  if (name == "xcb") return !IsSet("DISPLAY");
  // The prefix test also takes variants such as "wayland-egl".
  if (name.rfind("wayland", 0) == 0) return !IsSet("WAYLAND_DISPLAY");
  // Any other platform name is assumed to reach a user.
  return false;
}

}  // namespace gr::CommandLine
