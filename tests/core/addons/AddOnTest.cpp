/*
 * Checks where an add-on is found on disk, which copies are accepted by their digest, what the
 * predefined add-ons declare, and how digests are computed. The folder tests write files for a
 * probe add-on into the program folder or a scratch user folder, then ask Place and FindFile,
 * which accept only bytes the digest table knows. AddOn::UserRoot and the table are shared by the
 * whole process, so the fixture sets both for one test and its scratch member puts them back.
 */
#include "core/addons/AddOn.h"

#include <gtest/gtest.h>

#include "AddOnTestSupport.h"

namespace gr {
namespace {

using test::WriteFile;

// An add-on whose two files differ, as the networks' do; names unique to the
// test process, since test programs run at once and share the program folder.
class AddOnFolders : public testing::Test {
 protected:
  // Scratch is already constructed here, so AddOn::UserRoot points at the scratch root. Probe has
  // to exist before the table is set, because the entry is keyed by its Id and file names.
  void SetUp() override {
    const std::string unique = test::Unique();
    Probe = std::make_unique<AddOn>("Probe" + unique, "model" + unique + ".bin", "runtime" + unique + ".so");
    DigestTable::SetForTests({{Probe->Id, "", {{Probe->File, FileDigest::Sha256Bytes(Model)},
                                               {Probe->File2, FileDigest::Sha256Bytes(Runtime)}}}});
  }
  // The program folder lies outside the scratch root, so probe files written there are deleted
  // here. The error_code overloads keep a failed removal from throwing. PlaceAndFindFile also
  // calls this between its cases.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(AddOn::ProgramFolder() / Probe->Id, ignored);
    std::filesystem::remove(AddOn::ProgramFolder() / Probe->File, ignored);
  }

  const std::string Model = "the model";
  const std::string Runtime = "the runtime";
  // Its destructor runs after TearDown and restores both AddOn::UserRoot and the built-in digest
  // table.
  test::AddOnScratch Scratch;
  std::unique_ptr<AddOn> Probe;
};

TEST_F(AddOnFolders, FoldersInOrder) {
  EXPECT_EQ(Probe->UserPath(), (Scratch.Root() / Probe->Id).string());
  EXPECT_TRUE(Probe->HasUserPath());
  const auto folders = Probe->Folders();
  ASSERT_EQ(folders.size(), 3u);
  // The order decides which copy wins: the add-on's own folder beside the program, then the
  // program folder, then the user's.
  EXPECT_EQ(folders[0], AddOn::ProgramFolder() / Probe->Id);
  EXPECT_EQ(folders[1], AddOn::ProgramFolder());
  EXPECT_EQ(folders[2], Scratch.Root() / Probe->Id);

  // Without a user root the user folder drops out of the list instead of becoming a relative path.
  AddOn::UserRoot.clear();
  EXPECT_EQ(Probe->UserPath(), "");
  EXPECT_FALSE(Probe->HasUserPath());
  EXPECT_EQ(Probe->Folders().size(), 2u);
}

// Where the add-on is said to lie and which copy is used, for the places its
// files can be in. "known" files hold the bytes of the digest table, others
// hold bytes it does not know.
TEST_F(AddOnFolders, PlaceAndFindFile) {
  enum Where { ProgramSub, ProgramItself, UserFolder };
  struct Copy {
    Where Folder;
    bool Main;  // the main file, else the second file
    bool Known;
  };
  // Place and Found are separate answers. A user folder with only the main file gives Place None,
  // yet FindFile still returns that file; beside the program the main file alone is enough for
  // Place Program.
  struct Case {
    const char* Name;
    std::vector<Copy> Copies;
    bool Portable;
    AddonPlace Place;
    std::optional<Where> Found;
  };
  const Case cases[] = {
      {"nothing anywhere", {}, false, AddonPlace::None, std::nullopt},
      {"beside the program, in its folder, without the second file", {{ProgramSub, true, true}}, false,
       AddonPlace::Program, ProgramSub},
      {"in the program folder itself", {{ProgramItself, true, true}}, false, AddonPlace::Program, ProgramItself},
      {"user folder without the second file", {{UserFolder, true, true}}, false, AddonPlace::None, UserFolder},
      {"user folder with both files", {{UserFolder, true, true}, {UserFolder, false, true}}, false,
       AddonPlace::User, UserFolder},
      {"beside the program and in the user folder",
       {{ProgramSub, true, true}, {UserFolder, true, true}, {UserFolder, false, true}}, false, AddonPlace::Program,
       ProgramSub},
      {"portable: the user folder is the program's", {{ProgramSub, true, true}, {ProgramSub, false, true}}, true,
       AddonPlace::User, ProgramSub},
      {"portable without the second file", {{ProgramSub, true, true}}, true, AddonPlace::None, ProgramSub},
      {"unknown main file beside the program", {{ProgramSub, true, false}}, false, AddonPlace::None, std::nullopt},
      {"unknown main file in the user folder", {{UserFolder, true, false}, {UserFolder, false, true}}, false,
       AddonPlace::None, std::nullopt},
      {"unknown second file in the user folder", {{UserFolder, true, true}, {UserFolder, false, false}}, false,
       AddonPlace::None, UserFolder},
      {"an unknown copy beside the program does not hide the user's",
       {{ProgramSub, true, false}, {UserFolder, true, true}, {UserFolder, false, true}}, false, AddonPlace::User,
       UserFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both folders are emptied before each case, or copies from the case before would still be
    // found.
    TearDown();
    std::filesystem::remove_all(Scratch.Root() / Probe->Id);
    // In portable cases the first and last search folders are the same path, so files written to
    // ProgramSub count as the user's and both are needed for Place User.
    AddOn::UserRoot = c.Portable ? AddOn::ProgramFolder().string() : Scratch.Root().string();
    auto folder = [&](Where where) {
      return where == ProgramSub ? AddOn::ProgramFolder() / Probe->Id
             : where == ProgramItself ? AddOn::ProgramFolder()
                                      : Scratch.Root() / Probe->Id;
    };
    for (const Copy& copy : c.Copies) {
      const std::string bytes = copy.Main ? Model : Runtime;
      // The added "!" changes the digest, so the table no longer knows the file although its name
      // is right.
      WriteFile(folder(copy.Folder) / (copy.Main ? Probe->File : Probe->File2), copy.Known ? bytes : bytes + "!");
    }
    EXPECT_EQ(Probe->Place(), c.Place);
    const auto found = Probe->FindFile();
    if (c.Found) {
      EXPECT_EQ(found, folder(*c.Found) / Probe->File);
    } else {
      EXPECT_FALSE(found.has_value());
    }
  }
}

// A file replaced after it was checked is checked again.
TEST_F(AddOnFolders, AChangedFileIsCheckedAgain) {
  const std::filesystem::path model = Scratch.Root() / Probe->Id / Probe->File;
  WriteFile(model, Model);
  WriteFile(Scratch.Root() / Probe->Id / Probe->File2, Runtime);
  // This first call gets the file checked and accepted; without it the test would show nothing
  // about checking again.
  EXPECT_EQ(Probe->Place(), AddonPlace::User);
  WriteFile(model, "other bytes");
  EXPECT_EQ(Probe->Place(), AddonPlace::None);
  EXPECT_FALSE(Probe->FindFile().has_value());
}

TEST(AddOn, TheThreeAddOns) {
  struct Expected {
    const AddOn* Which;
    const char* Id;
    const char* File;
    const char* File2;
    const char* UrlEnd;
    int SizeMB;
  };
  // Heif names the same library as main and second file, so that one file meets both requirements.
  const Expected expected[] = {
      {&AddOn::EraserNN, "EraserNN", "eraser.onnx", "libonnxruntime.so.1", "/nn/EraserNN-1.zip", 29},
      {&AddOn::UpscaleNN, "UpscaleNN", "upscaler-x4.onnx", "libonnxruntime.so.1", "/nn/UpscaleNN-3.zip", 20},
      {&AddOn::Heif, "Heif", "libheif.so.1", "libheif.so.1", "/nn/Heif-1.zip", 1},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.Id);
    EXPECT_EQ(e.Which->Id, e.Id);
    EXPECT_EQ(e.Which->File, e.File);
    EXPECT_EQ(e.Which->File2, e.File2);
    EXPECT_EQ(e.Which->SizeMB, e.SizeMB);
    const std::string url = e.Which->Url();
    // rfind from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_EQ(url.substr(url.size() - std::string(e.UrlEnd).size()), e.UrlEnd);
  }
}

// Without published archives the built-in table accepts nothing of the
// networks, and every digest it holds has the form the download compares.
TEST(AddOn, TheBuiltInTable) {
  // Drops any table set by SetForTests, so the result does not depend on which tests ran before.
  DigestTable::Restore();
  EXPECT_EQ(AddOn::EraserNN.Digest(), "");
  EXPECT_EQ(AddOn::UpscaleNN.Digest(), "");
  for (const AddOn* addon : {&AddOn::EraserNN, &AddOn::UpscaleNN, &AddOn::Heif}) {
    auto entry = DigestTable::Find(addon->Id);
    // An add-on without an entry passes; the form is checked only for digests the table really
    // holds.
    if (!entry) continue;
    std::vector<std::string> digests{entry->Archive};
    for (const DigestTable::File& file : entry->Files) digests.push_back(file.Sha256);
    EXPECT_FALSE(entry->Files.empty());
    for (const std::string& digest : digests) {
      // SHA-256 gives 32 bytes, written as 64 hex digits. Lower-case letters fail the next check.
      EXPECT_EQ(digest.size(), 64u);
      EXPECT_EQ(digest.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digest;
    }
  }
}

TEST(FileDigest, KnownValues) {
  EXPECT_EQ(FileDigest::Sha256Bytes(""),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_EQ(FileDigest::Sha256Bytes("abc"),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  test::TempDir folder;
  WriteFile(folder / "abc", "abc");
  EXPECT_EQ(FileDigest::Sha256(folder / "abc"), FileDigest::Sha256Bytes("abc"));
  EXPECT_THROW(FileDigest::Sha256(folder / "missing"), IoError);
  CancelSource cancel;
  // Cancelled before the call, so the result does not depend on timing; the file exists, so the
  // exception can come only from the token.
  cancel.Cancel();
  EXPECT_THROW(FileDigest::Sha256(folder / "abc", cancel.Token()), OperationCanceled);
}

}  // namespace
}  // namespace gr
