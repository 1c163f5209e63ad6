// The program's command line before any window: the usage text, and errors
// that reach standard error with exit code 2 when no window could show them.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace gr {
namespace {

TEST(CommandLine, HelpPrintsTheUsageAndEnds) {
  test::TempDir folder;
  for (const char* help : {"--help", "-h"}) {
    const auto run = testing::RunChild(GR_PROGRAM, {help}, folder.Path());
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Errors, "");
    // These two searches pin down wording of the usage text itself. The comparison with Usage()
    // below would hold for whatever text that returns.
    EXPECT_NE(run.Output.find("--silent IN OUT P1 P2 P3 P4 P5 ID"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("--screenshot FILE"), std::string::npos);
    // Full equality also means that nothing else may reach standard output.
    EXPECT_EQ(run.Output, CommandLine::Usage());
  }
}

TEST(CommandLine, MalformedOptionWithoutADisplayGoesToStandardError) {
  test::TempDir folder;
  // No display at all, and the offscreen platform (where a message box
  // would wait for ever).
  for (const char* platform : {"QT_QPA_PLATFORM", "QT_QPA_PLATFORM=offscreen"}) {
    const auto run = testing::RunChild(GR_PROGRAM, {"--width", "abc"}, folder.Path(), {platform});
    EXPECT_EQ(run.ExitCode, 2) << platform << ": " << run.Output;
    // The message must name both the option and the rejected value, so that a user can find the
    // mistake in a long command line.
    EXPECT_NE(run.Errors.find("The option --width needs a whole number, not \"abc\"."), std::string::npos)
        << run.Errors;
    EXPECT_EQ(run.Output.find("XDG_RUNTIME_DIR"), std::string::npos) << run.Output;
  }
}

TEST(CommandLine, AStartWithoutARuntimeFolderSaysNothingAboutIt) {
  test::TempDir folder;
  const auto run = testing::RunChild(GR_PROGRAM, {"--screenshot", "shot.png", "--delay", "0"}, folder.Path(),
                                     {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR", "QT_QUICK_BACKEND=software"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  // The child was given a relative file name, so the picture is expected in the folder passed to
  // RunChild.
  EXPECT_TRUE(std::filesystem::exists(folder / "shot.png"));
  EXPECT_EQ(run.Output.find("XDG_RUNTIME_DIR"), std::string::npos) << run.Output;
}

// A named platform decides first: xcb needs DISPLAY and wayland needs WAYLAND_DISPLAY, whichever
// other one is set. offscreen and minimal never show a window, vnc needs neither variable, and
// without a platform either display is enough. Text after a colon, as in
// "offscreen:fontengine=freetype", doesn't change the answer.
TEST(CommandLine, WhetherAWindowCouldBeSeen) {
  const struct {
    const char *platform, *display, *wayland;
    bool without;
  } cases[] = {
      {nullptr, nullptr, nullptr, true},     {nullptr, ":0", nullptr, false},    {nullptr, nullptr, "wayland-0", false},
      {"offscreen", ":0", nullptr, true},    {"minimal", nullptr, nullptr, true}, {"xcb", nullptr, "wayland-0", true},
      {"xcb", ":0", nullptr, false},         {"wayland", ":0", nullptr, true},    {"offscreen:fontengine=freetype", nullptr, nullptr, true},
      {"vnc", nullptr, nullptr, false},
  };
  // Null removes the variable, which is not the same as setting it to an empty text. The last
  // argument of setenv makes it overwrite an existing value.
  auto put = [](const char* name, const char* value) {
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  };
  // The value is copied into a string because the pointer from getenv may become invalid once the
  // variable is changed.
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  // The environment belongs to the whole process, so the three values are read before the first
  // case changes them.
  const auto platform = saved("QT_QPA_PLATFORM"), display = saved("DISPLAY"), wayland = saved("WAYLAND_DISPLAY");
  for (const auto& c : cases) {
    // Each case writes all three variables, so nothing is left over from the case before.
    put("QT_QPA_PLATFORM", c.platform);
    put("DISPLAY", c.display);
    put("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(CommandLine::WithoutDisplay(), c.without)
        << (c.platform ? c.platform : "-") << " " << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-");
  }
  // EXPECT_EQ doesn't leave the test when it fails, so the old values are put back after a failed
  // case as well. A variable that was absent is removed again.
  put("QT_QPA_PLATFORM", platform ? platform->c_str() : nullptr);
  put("DISPLAY", display ? display->c_str() : nullptr);
  put("WAYLAND_DISPLAY", wayland ? wayland->c_str() : nullptr);
}

}  // namespace
}  // namespace gr
