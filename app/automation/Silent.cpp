// Stand-in for the headless mode until it is built: it recognises a
// "--silent" command line, so that such a run never starts the user
// interface, and reports that the mode is not available.
#include "app/automation/Silent.h"

#include <cstdio>

#include "app/TextTools.h"

namespace gr::Silent {

bool Handles(const std::vector<std::string>& args) {
  for (const auto& arg : args)
    if (TextTools::AsciiLower(arg) == "--silent") return true;
  return false;
}

Outcome Run(const std::vector<std::string>& args) {
  if (!Handles(args)) return {};
  std::fputs("grisaillerie: the headless mode (--silent) is not available in this build yet.\n", stderr);
  return {true, 1};
}

}  // namespace gr::Silent
