#include "core/addons/AddOn.h"

#include <cstdlib>
#include <system_error>

namespace gr {
namespace {

std::string DefaultUserRoot() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return (std::filesystem::path(data) / "Grisaillerie").string();
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return (std::filesystem::path(home) / ".local" / "share" / "Grisaillerie").string();
  }
  return {};
}

bool IsFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

// On Linux the decoder is Debian's libheif shared object, loaded by its
// soname from the add-on folder.
const AddOn AddOn::Heif{"Heif", "libheif.so.1", "libheif.so.1"};

std::string AddOn::UserRoot = DefaultUserRoot();

std::string AddOn::UserPath() const {
  if (UserRoot.empty()) return {};
  return (std::filesystem::path(UserRoot) / Id).string();
}

std::filesystem::path AddOn::ProgramFolder() {
  static const std::filesystem::path folder = [] {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path(error) : exe.parent_path();
  }();
  return folder;
}

std::vector<std::filesystem::path> AddOn::Folders() const {
  std::vector<std::filesystem::path> folders{ProgramFolder() / Id, ProgramFolder()};
  if (auto user = UserPath(); !user.empty()) folders.emplace_back(user);
  return folders;
}

std::optional<std::filesystem::path> AddOn::FindFile() const {
  for (const auto& folder : Folders()) {
    if (IsFile(folder / File)) return folder / File;
  }
  return std::nullopt;
}

AddonPlace AddOn::Place() const {
  const std::string user = UserPath();
  for (const auto& folder : Folders()) {
    if (!IsFile(folder / File)) continue;
    if (folder.string() != user) return AddonPlace::Program;
    if (IsFile(folder / File2)) return AddonPlace::User;
  }
  return AddonPlace::None;
}

}  // namespace gr
