#include "core/files/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#include "core/Errors.h"

namespace gr::AtomicFile {
namespace {

namespace fs = std::filesystem;

// Opens a new file beside target. The name is short whatever the target's
// length, so any name that fits the folder can be saved; O_EXCL makes sure
// it is a new file of our own, not something planted under that name.
int CreateTemporary(const fs::path& target, fs::path& temporary) {
  static std::atomic<unsigned> counter{0};
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    mix ^= (static_cast<uint64_t>(getpid()) << 32) + counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    mix *= 0xBF58476D1CE4E5B9ull;
    temporary = folder / fmt::format(".gr{:010x}.tmp", (mix ^ (mix >> 31)) & 0xFFFFFFFFFFull);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAllBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

void Write(const fs::path& path, std::string_view bytes) {
  struct stat existing {};
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
    throw IoError("cannot write " + path.string() + ": it is not a regular file");
  }
  fs::path temporary;
  int fd = CreateTemporary(path, temporary);
  if (fd < 0) throw IoError(CannotWrite(path, errno));

  // The first failure's reason is the one the user is told.
  int reason = 0;
  auto step = [&](bool done) {
    if (!done && reason == 0) reason = errno != 0 ? errno : EIO;
    return done;
  };
  bool ok = true;
  if (exists && S_ISREG(existing.st_mode)) ok = step(::fchmod(fd, existing.st_mode & 07777) == 0);
  ok = ok && step(WriteAllBytes(fd, bytes)) && step(::fsync(fd) == 0);
  ok = step(::close(fd) == 0) && ok;
  ok = ok && step(::rename(temporary.c_str(), path.c_str()) == 0);
  if (!ok) {
    ::unlink(temporary.c_str());
    throw IoError(CannotWrite(path, reason));
  }
}

std::string CannotWrite(const fs::path& path, int error) {
  if (error == 0) return "cannot write " + path.string();
  return "cannot write " + path.string() + ": " + std::error_code(error, std::generic_category()).message();
}

}  // namespace gr::AtomicFile
