// A file descriptor that closes when it goes out of scope, and writing a
// whole block to one, for the add-on files that are written and read with
// the plain system calls (no following of links, no sharing with children).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace gr {

struct OwnedFd {
  int Value = -1;
  explicit OwnedFd(int value) : Value(value) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (Value >= 0) ::close(Value);
  }
};

// False when the bytes could not all be written.
inline bool WriteAll(int fd, const char* data, size_t size) {
  for (size_t written = 0; written < size;) {
    const ssize_t put = ::write(fd, data + written, size - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    written += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace gr
