// What the program says about its command line before any window exists:
// the usage text, and whether a window could be shown at all (without one,
// start-up errors go to standard error instead of a message box nobody
// could answer).
#pragma once

#include <string>
#include <vector>

namespace gr::CommandLine {

// The usage of the window options and of the headless mode.
std::string Usage();

// An argument is "--help" or "-h".
bool AsksForHelp(const std::vector<std::string>& args);

// No window would reach a user: the toolkit platform is "offscreen" or
// "minimal", or it is the default, X11 or Wayland one and its display
// variable (DISPLAY, WAYLAND_DISPLAY) is not set.
bool WithoutDisplay();

}  // namespace gr::CommandLine
