/*
 * Finds, installs and removes the optional add-ons. Whether one is installed is worked out from
 * the disk: Place and FindFile walk Folders in order and ask Trusted, which compares a file's
 * SHA-256 with DigestTable. Download claims its attempt in LastTry, fetches the archive, compares
 * its digest and passes Unpack to RunReleased, so files are replaced only after the runtime has
 * let go of them; Uninstall deletes through the same call. The add-ons are shared static objects,
 * so the address sits behind a mutex and LastTry is atomic.
 */
#include "core/addons/AddOn.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "core/Errors.h"
#include "core/addons/DigestTable.h"
#include "core/addons/FileDigest.h"
#include "core/addons/Onnx.h"
#include "core/files/HeifDecoder.h"

namespace gr {
namespace {

// The maker's server; each archive's name carries its version.
constexpr const char* Server = "https://grisaillerie.studio";

// A relative value counts as unset, so the root never depends on the working directory. Empty text
// makes UserPath empty, and then Download and Uninstall refuse.
std::string DefaultUserRoot() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return (std::filesystem::path(data) / "Grisaillerie").string();
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return (std::filesystem::path(home) / ".local" / "share" / "Grisaillerie").string();
  }
  return {};
}

// The error_code form turns a missing or unreadable path into false instead of an exception.
bool IsFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// At least 1, because a LastTry of 0 means that no attempt was made yet.
int64_t NowMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Copies a file over the target through a temporary file beside it, so a
// failed copy never leaves a half-written library or model behind.
void Replace(const std::filesystem::path& source, const std::filesystem::path& target) {
  // The temporary file lies in the target's own folder, so the rename stays within one file system
  // and swaps the target in one step.
  std::filesystem::path partial = target;
  partial += ".part";
  std::filesystem::copy_file(source, partial, std::filesystem::copy_options::overwrite_existing);
  try {
    std::filesystem::rename(partial, target);
  } catch (...) {
    // A failed removal must not hide the exception that is about to be thrown again.
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    throw;
  }
}

}  // namespace

// On Linux the networks run in the ONNX Runtime shared object and the
// decoder is Debian's libheif, both loaded by their sonames from the add-on
// folders; the models carry neutral names.
AddOn AddOn::EraserNN{"EraserNN", "eraser.onnx", "libonnxruntime.so.1", "/nn/EraserNN-1.zip", 29};
AddOn AddOn::UpscaleNN{"UpscaleNN", "upscaler-x4.onnx", "libonnxruntime.so.1", "/nn/UpscaleNN-3.zip", 20};
AddOn AddOn::Heif{"Heif", "libheif.so.1", "libheif.so.1", "/nn/Heif-1.zip", 1};

std::string AddOn::UserRoot = DefaultUserRoot();
HttpDownload::Limits AddOn::DownloadLimits;
ArchiveUnpack::Limits AddOn::UnpackLimits;
AddOn::Release AddOn::NetworkRelease;

// Without a path the address stays empty instead of becoming the bare server.
AddOn::AddOn(std::string id, std::string file, std::string file2, std::string urlPath, int sizeMB)
    : Id(std::move(id)),
      File(std::move(file)),
      File2(std::move(file2)),
      SizeMB(sizeMB),
      url_(urlPath.empty() ? std::string() : Server + urlPath) {}

std::string AddOn::Digest() const {
  auto entry = DigestTable::Find(Id);
  return entry ? entry->Archive : std::string();
}

// Hands out a copy made under the lock, since SetUrl may run while a download on another thread
// asks for the address.
std::string AddOn::Url() const {
  std::lock_guard guard(urlLock_);
  return url_;
}

void AddOn::SetUrl(std::string url) {
  std::lock_guard guard(urlLock_);
  url_ = std::move(url);
}

std::string AddOn::UserPath() const {
  if (UserRoot.empty()) return {};
  return (std::filesystem::path(UserRoot) / Id).string();
}

// Worked out once and then kept. If the link cannot be read, the working directory at the first
// call stands in.
std::filesystem::path AddOn::ProgramFolder() {
  static const std::filesystem::path folder = [] {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path(error) : exe.parent_path();
  }();
  return folder;
}

// The order decides: FindFile and Place stop at the first match, so a copy beside the program wins
// over the user's.
std::vector<std::filesystem::path> AddOn::Folders() const {
  std::vector<std::filesystem::path> folders{ProgramFolder() / Id, ProgramFolder()};
  if (auto user = UserPath(); !user.empty()) folders.emplace_back(user);
  return folders;
}

// The table may list several digests under one name, so a mismatch goes on to the next entry. The
// file is hashed only after a name matches, and an empty digest, from a file that could not be
// read, never matches.
bool AddOn::Trusted(const std::filesystem::path& file) const {
  auto entry = DigestTable::Find(Id);
  if (!entry || !IsFile(file)) return false;
  const std::string name = file.filename().string();
  std::string digest;
  for (const DigestTable::File& known : entry->Files) {
    if (known.Name != name) continue;
    if (digest.empty()) digest = FileDigest::Cached(file);
    if (!digest.empty() && digest == known.Sha256) return true;
  }
  return false;
}

std::optional<std::filesystem::path> AddOn::FindFile() const {
  for (const auto& folder : Folders()) {
    if (Trusted(folder / File)) return folder / File;
  }
  return std::nullopt;
}

AddonPlace AddOn::Place() const {
  const std::string user = UserPath();
  for (const auto& folder : Folders()) {
    if (!Trusted(folder / File)) continue;
    if (folder.string() != user) return AddonPlace::Program;
    if (Trusted(folder / File2)) return AddonPlace::User;
  }
  return AddonPlace::None;
}

// Heif is told apart by its address, which works because an AddOn cannot be copied. Its branch
// ignores tries and reports true once Unload returns; the networks report whether the action ran.
bool AddOn::RunReleased(const std::function<void()>& action, int tries) const {
  if (this == &Heif) {
    HeifDecoder::Unload(action);
    return true;
  }
  if (NetworkRelease) return NetworkRelease(action, tries);
  return Onnx::ReleaseAll(action, tries);
}

bool AddOn::Uninstall() const {
  const std::filesystem::path folder = UserPath();
  if (folder.empty()) return false;
  try {
    return RunReleased(
        [&] {
          // A folder that is already gone counts as removed.
          if (std::filesystem::exists(folder)) std::filesystem::remove_all(folder);
        },
        10);
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  } catch (const IoError&) {
    return false;
  }
}

void AddOn::Unpack(const std::filesystem::path& archive, const std::filesystem::path& unpack) const {
  // A folder left by an interrupted run would make Extract refuse its files as names given twice.
  if (std::filesystem::exists(unpack)) std::filesystem::remove_all(unpack);
  ArchiveUnpack::Extract(archive, unpack, UnpackLimits);
  // Only the top level is installed; the main file goes last, so it stands
  // only once everything beside it is in place.
  std::vector<std::filesystem::path> files;
  std::filesystem::path main;
  for (const auto& item : std::filesystem::directory_iterator(unpack)) {
    if (!item.is_regular_file() || item.is_symlink()) continue;
    // Directory order is unspecified, so the main file is set aside here and appended last. Only
    // the first name that matches becomes main; another spelling of it is copied with the rest.
    if (main.empty() && EqualIgnoringCase(item.path().filename().string(), File)) {
      main = item.path();
    } else {
      files.push_back(item.path());
    }
  }
  if (!main.empty()) files.push_back(main);
  const std::filesystem::path folder = UserPath();
  for (const auto& file : files) Replace(file, folder / file.filename());
}

// An installed add-on or a missing user folder is answered before the claim, so neither uses up
// the minute.
bool AddOn::Download(const std::function<void(int percent)>& progress, const CancelToken& token) {
  if (Place() != AddonPlace::None) return true;
  const std::filesystem::path folder = UserPath();
  if (folder.empty()) return false;
  // One attempt a minute, claimed before anything can fail; two callers at
  // once cannot both claim it.
  const int64_t now = NowMs();
  int64_t last = LastTry.load();
  // With last at 100000, a call at 150000 is refused and one at 160000 goes on.
  if (last != 0 && now - last < 60000) return false;
  // The exchange succeeds only if LastTry still holds the value tested above; a caller that lost
  // the race leaves here.
  if (!LastTry.compare_exchange_strong(last, now)) return false;
  // Without a known archive nothing that arrives could be installed.
  const std::string digest = Digest();
  if (digest.empty()) return false;

  const std::filesystem::path archive = folder / "download.tmp";
  const std::filesystem::path unpack = folder / "unpack";
  struct CleanUp {
    const std::filesystem::path& Folder;
    const std::filesystem::path& Archive;
    const std::filesystem::path& Unpack;
    // Runs on every way out, exceptions included. The user's folder goes only when empty, so
    // installed files stay while a failed first attempt leaves no folder behind.
    ~CleanUp() {
      std::error_code ignored;
      std::filesystem::remove(Archive, ignored);
      std::filesystem::remove_all(Unpack, ignored);
      if (std::filesystem::is_directory(Folder, ignored) && std::filesystem::is_empty(Folder, ignored)) {
        std::filesystem::remove(Folder, ignored);
      }
    }
  } cleanUp{folder, archive, unpack};
  try {
    std::filesystem::create_directories(folder);
    HttpDownload::ToFile(Url(), archive, DownloadLimits, progress, token);
    // The whole archive is compared before anything in it is parsed or unpacked.
    if (FileDigest::Sha256(archive, token) != digest) return false;
    return RunReleased([&] { Unpack(archive, unpack); }, 100);
  } catch (const IoError&) {
    return false;
  } catch (const DataError&) {
    return false;
  } catch (const OperationCanceled&) {
    return false;
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
}

}  // namespace gr
