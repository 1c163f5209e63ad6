// The headless mode as other programs see it: the built program started as
// a child process without any display, judged by its exit code, its status
// file and the files it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/automation/Silent.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectRegistry.h"
#include "core/files/PictureFile.h"
#include "core/image/PixelBuffer.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder with a 24x16 picture named in.png. The child runs in
// that folder, so relative paths in its arguments and the status file are found there.
class SilentProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { PictureFile::Save(test::Filled(24, 16, 0xFF336699u), folder_ / "in.png", 90, 300); }

  testing::ChildOutcome Start(const std::vector<std::string>& args) {
    return testing::RunChild(GR_PROGRAM, args, folder_.Path());
  }

  // Gives an empty text when there is no status file, so a comparison fails with a readable
  // message.
  std::string Status() const {
    std::ifstream file(folder_ / Silent::StatusFileName, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  // Lists everything below the folder by relative path, subfolders included, so a test can prove
  // that nothing unexpected was left behind.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.Path()))
      names.insert(fs::relative(entry.path(), folder_.Path()).string());
    return names;
  }

  test::TempDir folder_;
};

TEST_F(SilentProcessTest, AppliesAnEffectWithoutAnyWindow) {
  const int32_t id = 200;
  // Stops early when the effect is not registered, so that a missing effect is not taken for a
  // fault of the headless mode.
  ASSERT_TRUE(EffectRegistry::Find(id)) << "the test needs effect " << id;
  // A parameter of -1 asks for the effect's own default, which is why the status below must show
  // the catalogue's five default values.
  testing::ChildOutcome run = Start({"--silent", "in.png", "out.jpg", "-1", "-1", "-1", "-1", "-1", "200"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output, "");  // no message, and no toolkit that misses its platform
  auto d = EffectCatalog::Find(id)->Defaults;
  EXPECT_EQ(Status(), "ok effect=200 24x16 P=" + std::to_string(d[0]) + "," + std::to_string(d[1]) + "," +
                          std::to_string(d[2]) + "," + std::to_string(d[3]) + "," + std::to_string(d[4]));
  // Loading the output proves that it is a readable picture, and this effect keeps the size.
  PixelBuffer result = PixelBuffer::Load(folder_ / "out.jpg");
  EXPECT_EQ(result.Width, 24);
  EXPECT_EQ(result.Height, 16);
  // Nothing else is written: no settings, no temporary files.
  EXPECT_EQ(Files(), (std::set<std::string>{"in.png", "out.jpg", Silent::StatusFileName}));
}

TEST_F(SilentProcessTest, FramesThePictureWithBothFrames) {
  // Effect 900 takes two parameters, so the other three are passed empty and do not appear in the
  // status. The first is added on each side: 24 + 2 * 10 = 44 wide and 16 + 2 * 10 = 36 high.
  testing::ChildOutcome strokes = Start({"--silent", "in.png", "strokes.png", "10", "20", "", "", "", "900"});
  EXPECT_EQ(strokes.ExitCode, 0) << strokes.Output;
  EXPECT_EQ(Status(), "ok effect=900 24x16 -> 44x36 P=10,20");
  PixelBuffer framed = PixelBuffer::Load(folder_ / "strokes.png");
  EXPECT_EQ(framed.Width, 44);
  EXPECT_EQ(framed.Height, 36);
  testing::ChildOutcome numbered = Start({"--silent", "in.png", "framed.jpg", "2", "8", "", "", "", "901"});
  EXPECT_EQ(numbered.ExitCode, 0) << numbered.Output;
  // rfind from position 0 can match just at the start, so this tests a prefix. The framed size is
  // left open for this effect.
  EXPECT_EQ(Status().rfind("ok effect=901 24x16 -> ", 0), 0u) << Status();
  EXPECT_NE(Status().find(" P=2,8"), std::string::npos) << Status();
  // Both runs report to the same status file, which therefore appears once.
  EXPECT_EQ(Files(), (std::set<std::string>{"in.png", "strokes.png", "framed.jpg", Silent::StatusFileName}));
}

// The status file goes to the output's folder even when the run fails, but no output picture may
// appear.
TEST_F(SilentProcessTest, MissingInputFails) {
  testing::ChildOutcome run = Start({"--silent", "missing.png", "out.png", "1", "2", "3", "4", "5", "200"});
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(Status(), "ERROR IoError: input not found: missing.png");
  EXPECT_EQ(Files(), (std::set<std::string>{"in.png", Silent::StatusFileName}));
}

TEST_F(SilentProcessTest, OutputFolderThatDoesNotExistGivesTheStatusOnStandardError) {
  // The status file would belong in the folder that is missing, so the message has to go to
  // standard error instead.
  testing::ChildOutcome run = Start({"--silent", "in.png", "no/such/out.png", "1", "2", "3", "4", "5", "200"});
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_EQ(run.Output, "ERROR IoError: cannot write no/such/out.png: No such file or directory\n");
  // The missing folders are not created, and no status file is put in the current folder in their
  // place.
  EXPECT_EQ(Files(), (std::set<std::string>{"in.png"}));
}

// The switch is recognised in any letter case, and arguments are counted from behind it. The
// in.png before it is not taken as the input, so the name in the message is empty.
TEST_F(SilentProcessTest, SwitchAsTheLastArgumentFailsAsNotFound) {
  // Without an output path the status goes to the current folder.
  testing::ChildOutcome run = Start({"in.png", "--Silent"});
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_EQ(Status(), "ERROR IoError: input not found: ");
}

TEST_F(SilentProcessTest, WithoutTheSwitchTheDesktopProgramStarts) {
  // The same arguments without "--silent" go to the user interface, which
  // cannot find its (non-existent) platform here.
  testing::ChildOutcome run = Start({"in.png", "out.png", "1", "2", "3", "4", "5", "200"});
  // Any code but zero will do, because Qt itself ends the process when it cannot load a platform.
  // The platform's name in the output proves that the user interface was really tried.
  EXPECT_NE(run.ExitCode, 0);
  EXPECT_NE(run.Output.find("no-such-platform"), std::string::npos) << run.Output;
  // This path writes no status file, which belongs to the headless mode.
  EXPECT_EQ(Files(), (std::set<std::string>{"in.png"}));
}

}  // namespace
}  // namespace gr
