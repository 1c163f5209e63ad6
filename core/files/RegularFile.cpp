#include "core/files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace gr::RegularFile {

int Open(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer before fstat
  // could tell what it is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

FILE* OpenStream(const std::filesystem::path& path) {
  const int fd = Open(path);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

int64_t Size(FILE* file) {
  struct stat info {};
  if (file == nullptr || ::fstat(::fileno(file), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

std::optional<std::string> Read(const std::filesystem::path& path, uint64_t maxBytes) {
  const int fd = Open(path);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) <= maxBytes;
  std::string bytes;
  if (ok) bytes.reserve(static_cast<size_t>(info.st_size));
  char chunk[65536];
  // The size is asked again while reading: a file may grow, and some report
  // no size at all.
  while (ok) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (bytes.size() + static_cast<size_t>(got) > maxBytes) {
      ok = false;
      break;
    }
    bytes.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

}  // namespace gr::RegularFile
