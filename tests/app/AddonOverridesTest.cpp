#include "app/AddonOverrides.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/addons/AddOn.h"
#include "core/addons/DigestTable.h"
#include "core/addons/FileDigest.h"
#include "support/TempDir.h"

namespace gr {
namespace {

// In portable mode the start-up hands the settings folder (the program's
// own) to the add-on registry: add-ons are then found and installed there.
TEST(AddonOverrides, PortableFolderBecomesTheRegistrysUserRoot) {
  const std::string saved = AddOn::UserRoot;
  test::TempDir folder;
  AddonOverrides::SetUserRoot(folder.Path());
  EXPECT_EQ(AddOn::UserRoot, folder.Path().string());
  EXPECT_EQ(AddOn::Heif.UserPath(), (folder.Path() / "Heif").string());
  std::filesystem::create_directories(folder.Path() / "Heif");
  std::ofstream(folder.Path() / "Heif" / "libheif.so.1") << "x";
  DigestTable::SetForTests({{"Heif", "", {{"libheif.so.1", FileDigest::Sha256Bytes("x")}}}});
  EXPECT_EQ(AddOn::Heif.Place(), AddonPlace::User);
  EXPECT_EQ(AddOn::Heif.FindFile(), folder.Path() / "Heif" / "libheif.so.1");
  AddOn::UserRoot = saved;
  DigestTable::Restore();
}

}  // namespace
}  // namespace gr
