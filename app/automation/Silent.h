// The headless mode's entry: the program asks it first, before any part of
// the user interface exists, whether the command line is a "--silent" run.
#pragma once

#include <string>
#include <vector>

namespace gr::Silent {

struct Outcome {
  bool Handled = false;
  int ExitCode = 0;
};

// True when an argument equals "--silent" (letter case ignored).
bool Handles(const std::vector<std::string>& args);

// Runs the headless mode when Handles(args), and returns Handled with its
// exit code; otherwise returns not handled at once, with no side effect.
Outcome Run(const std::vector<std::string>& args);

}  // namespace gr::Silent
