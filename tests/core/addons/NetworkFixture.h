// Add-on folders for the network runner's tests: the inference runtime that
// scripts/install-onnxruntime fetched, the tiny stand-in models of
// tools/MakeNetworkModels.py, and a digest table that knows exactly the
// files a test installs. The runner is shut down around every test, so each
// one loads the runtime afresh.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/addons/AddOn.h"
#include "core/addons/DigestTable.h"
#include "core/addons/FileDigest.h"
#include "core/addons/Onnx.h"
#include "support/TempDir.h"

namespace gr::test {

inline std::filesystem::path RuntimeLibrary() { return GR_ONNXRUNTIME_LIBRARY; }

// Skips the test (from its body) when the runtime is not installed.
#define GR_NEED_RUNTIME()                                                                   \
  if (!std::filesystem::is_regular_file(::gr::test::RuntimeLibrary()))                    \
  GTEST_SKIP() << "the inference runtime is not installed (scripts/install-onnxruntime): " \
               << ::gr::test::RuntimeLibrary().string()
inline std::filesystem::path Model(const std::string& name) {
  return std::filesystem::path(GR_TEST_DATA).parent_path() / "core" / "addons" / "data" / name;
}

class NetworkFolders : public testing::Test {
 public:
  void SetUp() override {
    Saved = AddOn::UserRoot;
    AddOn::UserRoot = Root.Path().string();
    Onnx::Shutdown();
    Known.clear();
    Publish();
  }
  void TearDown() override {
    Onnx::Shutdown();
    AddOn::UserRoot = Saved;
    DigestTable::Restore();
  }

  // Copies the file into the add-on's user folder under the name, and lets
  // the digest table know it there unless told otherwise.
  void Put(const AddOn& addOn, const std::filesystem::path& source, const std::string& name, bool known = true) {
    const auto folder = Root.Path() / addOn.Id;
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder / name);
    std::filesystem::copy_file(source, folder / name);
    if (known) {
      Known.push_back({addOn.Id, name, FileDigest::Sha256(folder / name)});
      Publish();
    }
  }

  // The runtime and a model of the add-on, both known.
  void Install(const AddOn& addOn, const std::string& model) {
    Put(addOn, RuntimeLibrary(), Onnx::LibraryName);
    Put(addOn, Model(model), addOn.File);
  }

  struct KnownFile {
    std::string Id, Name, Sha256;
  };
  void Publish() {
    std::vector<DigestTable::Entry> entries;
    for (const AddOn* addOn : {&AddOn::EraserNN, &AddOn::UpscaleNN}) {
      DigestTable::Entry entry{addOn->Id, std::string(64, '0'), {}};
      for (const KnownFile& file : Known) {
        if (file.Id == addOn->Id) entry.Files.push_back({file.Name, file.Sha256});
      }
      entries.push_back(entry);
    }
    DigestTable::SetForTests(entries);
  }

  TempDir Root;
  std::string Saved;
  std::vector<KnownFile> Known;
};

}  // namespace gr::test
