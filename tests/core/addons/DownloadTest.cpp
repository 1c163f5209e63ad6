#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>

#include "AddOnTestSupport.h"
#include "LoopbackServer.h"
#include "core/addons/AddOn.h"
#include "core/addons/HttpDownload.h"

namespace gr {
namespace {

using test::LoopbackServer;
using test::MakeZip;
using test::ZipEntry;

// A download of a probe add-on from the loopback server into a scratch user
// root, with the guards shortened so that a stall ends quickly.
class AddOnDownload : public testing::Test {
 protected:
  void SetUp() override {
    const std::string unique = test::Unique();
    Probe = std::make_unique<AddOn>("Probe" + unique, "model.bin", "runtime.so");
    Good = MakeZip({{"model.bin", Model}, {"runtime.so", Runtime}, {"docs/readme.txt", "read me"}});
    SavedLimits = AddOn::DownloadLimits;
    SavedUnpack = AddOn::UnpackLimits;
    AddOn::DownloadLimits.Stall = std::chrono::milliseconds(300);
    AddOn::DownloadLimits.Headers = std::chrono::milliseconds(300);
    SavedRelease = AddOn::NetworkRelease;
  }
  void TearDown() override {
    AddOn::DownloadLimits = SavedLimits;
    AddOn::UnpackLimits = SavedUnpack;
    AddOn::NetworkRelease = SavedRelease;
  }

  // The table accepts this archive and the probe's two files.
  void Accept(const std::string& archive) {
    DigestTable::SetForTests({{Probe->Id,
                               FileDigest::Sha256Bytes(archive),
                               {{"model.bin", FileDigest::Sha256Bytes(Model)},
                                {"runtime.so", FileDigest::Sha256Bytes(Runtime)}}}});
  }
  std::filesystem::path UserFolder() const { return Probe->UserPath(); }

  // Large enough to take several blocks.
  static std::string ModelBytes() {
    std::string bytes(200000, 'm');
    bytes.append("model");
    return bytes;
  }

  const std::string Model = ModelBytes();
  const std::string Runtime = "runtime library";
  std::string Good;
  test::AddOnScratch Scratch;
  LoopbackServer Server;
  std::unique_ptr<AddOn> Probe;
  HttpDownload::Limits SavedLimits;
  ArchiveUnpack::Limits SavedUnpack;
  AddOn::Release SavedRelease;
};

TEST_F(AddOnDownload, AGoodArchiveIsInstalled) {
  Accept(Good);
  Server.Serve("/good.zip", {200, Good});
  Probe->SetUrl(Server.Url("/good.zip"));
  std::vector<int> reports;
  EXPECT_TRUE(Probe->Download([&](int percent) { reports.push_back(percent); }, {}));
  EXPECT_EQ(Probe->Place(), AddonPlace::User);
  EXPECT_EQ(test::ReadBytes(UserFolder() / "model.bin"), Model);
  EXPECT_EQ(test::ReadBytes(UserFolder() / "runtime.so"), Runtime);
  // Only the top level is installed, and nothing of the work is left.
  EXPECT_FALSE(std::filesystem::exists(UserFolder() / "docs"));
  EXPECT_FALSE(std::filesystem::exists(UserFolder() / "readme.txt"));
  EXPECT_FALSE(std::filesystem::exists(UserFolder() / "download.tmp"));
  EXPECT_FALSE(std::filesystem::exists(UserFolder() / "unpack"));
  ASSERT_FALSE(reports.empty());
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_GE(reports[i], 0);
    EXPECT_LE(reports[i], 100);
    if (i > 0) {
      EXPECT_GE(reports[i], reports[i - 1]);
    }
  }

  // Installed: no request at all, and no minute to wait either.
  const int requests = Server.Requests();
  EXPECT_TRUE(Probe->Download(nullptr, {}));
  EXPECT_EQ(Server.Requests(), requests);
}

// Every failure returns false and leaves nothing behind: no temporary file,
// no unpack folder, no empty user folder, nothing outside it.
TEST_F(AddOnDownload, FailuresLeaveNothingBehind) {
  const std::string escape = "escaped" + test::Unique();
  const std::filesystem::path outside = Scratch.Root() / escape;
  struct Case {
    const char* Name;
    LoopbackServer::Answer Answer;
    bool AcceptServed;  // the table accepts what is served, else the good archive
    int64_t EntryCap = 0;
  };
  const Case cases[] = {
      {"wrong digest", {200, MakeZip({{"model.bin", "other"}, {"runtime.so", Runtime}})}, false},
      {"stall", {200, Good, true, true}, true},
      {"no answer", {200, Good, true, false, true}, true},
      {"not found", {404, "no such archive"}, true},
      {"climbing name", {200, MakeZip({{"model.bin", Model}, {"../../" + escape, "x"}})}, true},
      {"absolute name", {200, MakeZip({{"model.bin", Model}, {outside.string(), "x"}})}, true},
      {"link", {200, MakeZip({{"model.bin", Model}, {"runtime.so", outside.string(), S_IFLNK | 0777}})}, true},
      {"device", {200, MakeZip({{"model.bin", Model}, {"runtime.so", "", S_IFCHR | 0644}})}, true},
      {"oversized entry", {200, Good}, true, 4096},
      {"damaged archive", {200, Good.substr(0, Good.size() / 2) + std::string(Good.size() / 2, 'z')}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Probe->LastTry = 0;
    Accept(c.AcceptServed ? c.Answer.Body : Good);
    AddOn::UnpackLimits = SavedUnpack;
    if (c.EntryCap > 0) AddOn::UnpackLimits.MaxEntryBytes = c.EntryCap;
    Server.Serve("/case.zip", c.Answer);
    Probe->SetUrl(Server.Url("/case.zip"));
    const int requests = Server.Requests();
    std::vector<int> reports;
    EXPECT_FALSE(Probe->Download([&](int percent) { reports.push_back(percent); }, {}));
    EXPECT_EQ(Server.Requests(), requests + 1);
    EXPECT_EQ(Probe->Place(), AddonPlace::None);
    EXPECT_FALSE(std::filesystem::exists(UserFolder())) << "the user folder stays";
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(Scratch.Root() / "unpack"));
  }
}

// Files that were already installed are kept when a later download fails,
// and the work files still go.
TEST_F(AddOnDownload, AFailureKeepsTheUserFolderThatHoldsFiles) {
  Accept(Good);
  test::WriteFile(UserFolder() / "model.bin", Model);  // the second file is missing: not installed
  Server.Serve("/stall.zip", {200, Good, true, true});
  Probe->SetUrl(Server.Url("/stall.zip"));
  EXPECT_FALSE(Probe->Download(nullptr, {}));
  EXPECT_EQ(test::ReadBytes(UserFolder() / "model.bin"), Model);
  EXPECT_FALSE(std::filesystem::exists(UserFolder() / "download.tmp"));
  EXPECT_FALSE(std::filesystem::exists(UserFolder() / "unpack"));
}

// The main file is written last: when a file beside it cannot be put in
// place, the main file is not there either, so nothing half-installed counts.
TEST_F(AddOnDownload, TheMainFileComesLast) {
  Accept(Good);
  test::WriteFile(UserFolder() / "runtime.so" / "in the way", "x");  // a folder where the library goes
  Server.Serve("/good.zip", {200, Good});
  Probe->SetUrl(Server.Url("/good.zip"));
  EXPECT_FALSE(Probe->Download(nullptr, {}));
  EXPECT_FALSE(std::filesystem::exists(UserFolder() / "model.bin"));
  EXPECT_EQ(Probe->Place(), AddonPlace::None);
  EXPECT_FALSE(std::filesystem::exists(UserFolder() / "download.tmp"));
  EXPECT_FALSE(std::filesystem::exists(UserFolder() / "unpack"));
}

TEST_F(AddOnDownload, WithoutALengthNoProgressIsReported) {
  Accept(Good);
  Server.Serve("/plain.zip", {200, Good, false});
  Probe->SetUrl(Server.Url("/plain.zip"));
  int reports = 0;
  EXPECT_TRUE(Probe->Download([&](int) { ++reports; }, {}));
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(Probe->Place(), AddonPlace::User);
}

// One attempt a minute: a second call fails at once without a request.
TEST_F(AddOnDownload, ARetryWithinAMinuteSendsNothing) {
  Accept(Good);
  Server.Serve("/missing.zip", {404, ""});
  Probe->SetUrl(Server.Url("/missing.zip"));
  EXPECT_FALSE(Probe->Download(nullptr, {}));
  EXPECT_EQ(Server.Requests(), 1);
  EXPECT_NE(Probe->LastTry.load(), 0);
  Server.Serve("/missing.zip", {200, Good});
  EXPECT_FALSE(Probe->Download(nullptr, {}));
  EXPECT_EQ(Server.Requests(), 1);
  EXPECT_EQ(Probe->Place(), AddonPlace::None);
  // A minute later it goes out again.
  Probe->LastTry = Probe->LastTry.load() - 60000;
  EXPECT_TRUE(Probe->Download(nullptr, {}));
  EXPECT_EQ(Server.Requests(), 2);
}

TEST_F(AddOnDownload, WhatCannotBeInstalledIsNotFetched) {
  Server.Serve("/good.zip", {200, Good});
  Probe->SetUrl(Server.Url("/good.zip"));
  // No archive of the add-on is known.
  DigestTable::SetForTests({});
  EXPECT_FALSE(Probe->Download(nullptr, {}));
  // No user folder.
  Accept(Good);
  Probe->LastTry = 0;
  AddOn::UserRoot.clear();
  EXPECT_FALSE(Probe->Download(nullptr, {}));
  EXPECT_EQ(Server.Requests(), 0);
}

TEST_F(AddOnDownload, OnlyHttpsOrLoopbackAddressesAreFetched) {
  const struct {
    const char* Url;
    bool Allowed;
  } cases[] = {
      {"https://grisaillerie.studio/nn/Heif-1.zip", true},
      {"HTTPS://example.org/a.zip", true},
      {"http://127.0.0.1:8080/a.zip", true},
      {"http://localhost/a.zip", true},
      {"http://[::1]/a.zip", true},
      {"http://example.org/a.zip", false},
      {"http://127.0.0.2/a.zip", false},
      {"ftp://example.org/a.zip", false},
      {"file:///etc/passwd", false},
      {"example.org/a.zip", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HttpDownload::Allowed(c.Url), c.Allowed) << c.Url;

  Accept(Good);
  Probe->SetUrl("file://" + (Scratch.Root() / "archive.zip").string());
  test::WriteFile(Scratch.Root() / "archive.zip", Good);
  EXPECT_FALSE(Probe->Download(nullptr, {}));
  EXPECT_EQ(Probe->Place(), AddonPlace::None);
}

TEST_F(AddOnDownload, ACancelledDownloadInstallsNothing) {
  Accept(Good);
  Server.Serve("/good.zip", {200, Good});
  Probe->SetUrl(Server.Url("/good.zip"));
  CancelSource cancel;
  cancel.Cancel();
  EXPECT_FALSE(Probe->Download(nullptr, cancel.Token()));
  EXPECT_EQ(Probe->Place(), AddonPlace::None);
  EXPECT_FALSE(std::filesystem::exists(UserFolder()));
}

TEST_F(AddOnDownload, ABodyOverTheCapFails) {
  Accept(Good);
  AddOn::DownloadLimits.MaxBytes = static_cast<int64_t>(Good.size()) - 1;
  for (bool length : {true, false}) {
    SCOPED_TRACE(length ? "with a length" : "without a length");
    Probe->LastTry = 0;
    Server.Serve("/good.zip", {200, Good, length});
    Probe->SetUrl(Server.Url("/good.zip"));
    EXPECT_FALSE(Probe->Download(nullptr, {}));
    EXPECT_FALSE(std::filesystem::exists(UserFolder()));
  }
}

// While the networks' runtime stays busy nothing is installed or removed.
TEST_F(AddOnDownload, ABusyRuntimeKeepsItsFiles) {
  Accept(Good);
  Server.Serve("/good.zip", {200, Good});
  Probe->SetUrl(Server.Url("/good.zip"));
  std::vector<int> tries;
  AddOn::NetworkRelease = [&](const std::function<void()>&, int steps) {
    tries.push_back(steps);
    return false;
  };
  EXPECT_FALSE(Probe->Download(nullptr, {}));
  EXPECT_EQ(Probe->Place(), AddonPlace::None);
  EXPECT_FALSE(std::filesystem::exists(UserFolder()));

  AddOn::NetworkRelease = SavedRelease;
  Probe->LastTry = 0;
  ASSERT_TRUE(Probe->Download(nullptr, {}));
  AddOn::NetworkRelease = [&](const std::function<void()>&, int steps) {
    tries.push_back(steps);
    return false;
  };
  EXPECT_FALSE(Probe->Uninstall());
  EXPECT_EQ(Probe->Place(), AddonPlace::User);
  EXPECT_EQ(tries, (std::vector<int>{100, 10}));

  AddOn::NetworkRelease = [&](const std::function<void()>& action, int) {
    action();
    return true;
  };
  EXPECT_TRUE(Probe->Uninstall());
  EXPECT_EQ(Probe->Place(), AddonPlace::None);
  EXPECT_FALSE(std::filesystem::exists(UserFolder()));
  // Nothing to remove is no failure; no user folder is.
  EXPECT_TRUE(Probe->Uninstall());
  AddOn::UserRoot.clear();
  EXPECT_FALSE(Probe->Uninstall());
}

// A file that cannot be deleted gives false rather than an error.
TEST_F(AddOnDownload, AFolderThatCannotGoGivesFalse) {
  test::WriteFile(UserFolder() / "model.bin", Model);
  AddOn::NetworkRelease = [](const std::function<void()>&, int) -> bool {
    throw std::filesystem::filesystem_error("cannot remove", std::make_error_code(std::errc::permission_denied));
  };
  EXPECT_FALSE(Probe->Uninstall());
  EXPECT_TRUE(std::filesystem::exists(UserFolder() / "model.bin"));
}

}  // namespace
}  // namespace gr
