#include "core/files/HeifDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "FilesTestSupport.h"
#include "core/Errors.h"
#include "core/addons/AddOn.h"
#include "core/addons/DigestTable.h"
#include "core/addons/FileDigest.h"
#include "core/files/PictureFile.h"
#include "support/SystemLibheif.h"

namespace gr {
namespace {

using namespace testing_files;
using test::SystemLibheif;

TEST(HeifDecoder, HeicPaths) {
  const struct {
    const char* path;
    bool heic;
  } cases[] = {{"a.heic", true}, {"a.HEIF", true}, {"a.heics", false}, {"a.heic.png", false}, {"heic", false}};
  for (const auto& c : cases) EXPECT_EQ(HeifDecoder::IsHeic(c.path), c.heic) << c.path;
}

// The user's add-on root moved to a scratch folder for one test.
class HeifDecoderAddOn : public testing::Test {
 protected:
  void SetUp() override {
    SavedRoot = AddOn::UserRoot;
    AddOn::UserRoot = Root.Path().string();
    HeifDecoder::Unload();
  }
  void TearDown() override {
    HeifDecoder::Unload();
    AddOn::UserRoot = SavedRoot;
    DigestTable::Restore();
  }

  // The decoder accepts this build of the library.
  static void Accept(const std::filesystem::path& library) {
    DigestTable::SetForTests({{"Heif", "", {{"libheif.so.1", FileDigest::Sha256(library)}}}});
  }

  void Place(const std::filesystem::path& library) {
    std::filesystem::create_directories(Root / "Heif");
    std::filesystem::copy_file(library, Root / "Heif" / "libheif.so.1");
  }

  test::TempDir Root;
  test::TempDir Files;
  std::string SavedRoot;
};

TEST_F(HeifDecoderAddOn, WithoutTheAddOnNothingIsDecoded) {
  EXPECT_TRUE(HeifDecoder::NeedsAddOn("photo.heic"));
  EXPECT_FALSE(HeifDecoder::NeedsAddOn("photo.jpg"));
  EXPECT_FALSE(HeifDecoder::Load());
  // The file is not even read: a missing one gives none rather than an error.
  EXPECT_FALSE(HeifDecoder::Decode(Files / "missing.heic").has_value());
  AddOn::UserRoot.clear();  // no user folder: nothing to offer
  EXPECT_FALSE(HeifDecoder::NeedsAddOn("photo.heic"));
}

TEST_F(HeifDecoderAddOn, DecodesOnceTheAddOnIsPlaced) {
  const auto library = SystemLibheif();
  if (!library) GTEST_SKIP() << "libheif.so.1 (Debian package libheif1) is not installed";
  const PixelBuffer picture = Pattern(48, 32);
  PictureFile::Save(picture, Files / "source.png", 90, 300);
  const std::string command = "heif-enc -q 95 -o '" + (Files / "photo.heic").string() + "' '" +
                              (Files / "source.png").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !std::filesystem::exists(Files / "photo.heic")) {
    GTEST_SKIP() << "heif-enc (Debian package libheif-examples) could not make a HEIC file";
  }

  // Not placed: the reader finds no decoder for it.
  EXPECT_FALSE(PictureFile::Open(Files / "photo.heic", 0).has_value());

  Accept(*library);
  Place(*library);
  EXPECT_EQ(AddOn::Heif.Place(), AddonPlace::User);
  EXPECT_FALSE(HeifDecoder::NeedsAddOn("photo.heic"));
  EXPECT_FALSE(HeifDecoder::Load());  // the failed attempt stands until the registry unloads
  HeifDecoder::Unload();
  EXPECT_TRUE(HeifDecoder::Load());

  const auto decoded = HeifDecoder::Decode(Files / "photo.heic");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->Buffer.Width, 48);
  EXPECT_EQ(decoded->Buffer.Height, 32);
  EXPECT_LE(MaxChannelDifference(decoded->Buffer, picture), 64);
  EXPECT_TRUE(decoded->ColorProfile.empty());

  const auto opened = PictureFile::Open(Files / "photo.heic", 0);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->Buffer->Pixels, decoded->Buffer.Pixels);

  WriteBytes(Files / "empty.heic", {});
  WriteBytes(Files / "damaged.heic", {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 1, 2, 3});
  EXPECT_FALSE(HeifDecoder::Decode(Files / "empty.heic").has_value());
  EXPECT_FALSE(HeifDecoder::Decode(Files / "damaged.heic").has_value());
  EXPECT_FALSE(PictureFile::Open(Files / "damaged.heic", 0).has_value());
  EXPECT_THROW(HeifDecoder::Decode(Files / "missing.heic"), IoError);

  // Removed again through the registry's way: the library is freed first.
  EXPECT_TRUE(AddOn::Heif.Uninstall());
  EXPECT_FALSE(std::filesystem::exists(Root / "Heif"));
  EXPECT_FALSE(HeifDecoder::Decode(Files / "photo.heic").has_value());
}

// A library whose digest the program does not know is never loaded, even
// where the add-on belongs.
TEST_F(HeifDecoderAddOn, AnUnknownLibraryIsRefused) {
  const auto library = SystemLibheif();
  if (!library) GTEST_SKIP() << "libheif.so.1 (Debian package libheif1) is not installed";
  DigestTable::SetForTests({{"Heif", "", {{"libheif.so.1", FileDigest::Sha256Bytes("another build")}}}});
  Place(*library);
  EXPECT_EQ(AddOn::Heif.Place(), AddonPlace::None);
  EXPECT_FALSE(AddOn::Heif.FindFile().has_value());
  EXPECT_TRUE(HeifDecoder::NeedsAddOn("photo.heic"));
  EXPECT_FALSE(HeifDecoder::Load());
  Accept(*library);
  HeifDecoder::Unload();
  EXPECT_TRUE(HeifDecoder::Load());
}

}  // namespace
}  // namespace gr
