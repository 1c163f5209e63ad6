#include "core/addons/AddOn.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace gr {
namespace {

class AddOnFolders : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    const std::string unique = std::to_string(seed());
    Root = std::filesystem::temp_directory_path() / ("gr-addons-" + unique);
    // Test processes run at once and share the program folder.
    Probe.Id = "Probe" + unique;
    std::filesystem::create_directories(Root);
    SavedRoot = AddOn::UserRoot;
    AddOn::UserRoot = Root.string();
  }
  void TearDown() override {
    AddOn::UserRoot = SavedRoot;
    std::filesystem::remove_all(Root);
    std::filesystem::remove_all(AddOn::ProgramFolder() / Probe.Id);
  }
  static void Touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }

  // An add-on whose two files differ, as the networks' do.
  AddOn Probe{"Probe", "model.bin", "runtime.so"};
  std::filesystem::path Root;
  std::string SavedRoot;
};

TEST_F(AddOnFolders, FoldersInOrder) {
  EXPECT_EQ(Probe.UserPath(), (Root / Probe.Id).string());
  EXPECT_TRUE(Probe.HasUserPath());
  const auto folders = Probe.Folders();
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], AddOn::ProgramFolder() / Probe.Id);
  EXPECT_EQ(folders[1], AddOn::ProgramFolder());
  EXPECT_EQ(folders[2], Root / Probe.Id);

  AddOn::UserRoot.clear();
  EXPECT_EQ(Probe.UserPath(), "");
  EXPECT_FALSE(Probe.HasUserPath());
  EXPECT_EQ(Probe.Folders().size(), 2u);
}

TEST_F(AddOnFolders, UserFolderNeedsBothFiles) {
  EXPECT_EQ(Probe.Place(), AddonPlace::None);
  EXPECT_FALSE(Probe.FindFile().has_value());
  Touch(Root / Probe.Id / "model.bin");
  EXPECT_EQ(Probe.Place(), AddonPlace::None);
  EXPECT_EQ(Probe.FindFile(), Root / Probe.Id / "model.bin");
  Touch(Root / Probe.Id / "runtime.so");
  EXPECT_EQ(Probe.Place(), AddonPlace::User);
}

TEST_F(AddOnFolders, BesideTheProgramTheMainFileSuffices) {
  Touch(Root / Probe.Id / "model.bin");
  Touch(Root / Probe.Id / "runtime.so");
  Touch(AddOn::ProgramFolder() / Probe.Id / "model.bin");
  EXPECT_EQ(Probe.Place(), AddonPlace::Program);
  EXPECT_EQ(Probe.FindFile(), AddOn::ProgramFolder() / Probe.Id / "model.bin");
}

TEST(AddOn, TheHeicDecoder) {
  EXPECT_EQ(AddOn::Heif.Id, "Heif");
  EXPECT_EQ(AddOn::Heif.File, "libheif.so.1");
  EXPECT_EQ(AddOn::Heif.File2, "libheif.so.1");
}

}  // namespace
}  // namespace gr
