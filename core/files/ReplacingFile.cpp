/*
 * Gathers small writes in a 64 KiB buffer and sends them to a uniquely named temporary file, which
 * Commit renames over the target. Descriptor carries the state: while it is not negative, the
 * temporary file is still owned and the destructor removes it. Failures surface as IoError naming
 * the target, not the temporary file. Commit comes last, since it gives the descriptor up.
 */
#include "core/files/ReplacingFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/Errors.h"

namespace gr {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& target, int error) {
  throw IoError("cannot write " + target.string() + ": " + std::strerror(error));
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  // Sixteen hex digits and the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

}  // namespace

ReplacingFile::ReplacingFile(std::filesystem::path target) : Target(std::move(target)) {
  // The temporary file shares the target's folder because rename cannot cross file systems; a bare
  // file name means the current folder.
  const std::filesystem::path folder = Target.has_parent_path() ? Target.parent_path() : ".";
  for (int attempt = 0; attempt < 16 && Descriptor < 0; ++attempt) {
    Temporary = folder / ("." + Target.filename().string() + "." + RandomSuffix() + ".tmp");
    Descriptor = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL makes an existing name fail with EEXIST, the one error worth another random name.
    if (Descriptor < 0 && errno != EEXIST) Fail(Target, errno);
  }
  if (Descriptor < 0) Fail(Target, EEXIST);
}

ReplacingFile::~ReplacingFile() {
  if (Descriptor >= 0) {
    ::close(Descriptor);
    ::unlink(Temporary.c_str());
  }
}

void ReplacingFile::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Flushing before a large direct write keeps the bytes in call order. With 65000 bytes buffered,
  // 1000 more would pass 65536, so the buffer empties first.
  if (Buffered + size > sizeof Buffer) Flush();
  if (size >= sizeof Buffer) {
    for (size_t done = 0; done < size;) {
      ssize_t n = ::write(Descriptor, bytes + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(Target, errno);
      done += static_cast<size_t>(n);
    }
    return;
  }
  std::memcpy(Buffer + Buffered, bytes, size);
  Buffered += size;
}

void ReplacingFile::Flush() {
  for (size_t done = 0; done < Buffered;) {
    ssize_t n = ::write(Descriptor, Buffer + done, Buffered - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(Target, errno);
    done += static_cast<size_t>(n);
  }
  Buffered = 0;
}

void ReplacingFile::Commit() {
  Flush();
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(Descriptor) != 0) Fail(Target, errno);
  int closed = ::close(Descriptor);
  // Cleared even when close failed, so the destructor cannot close the number a second time.
  Descriptor = -1;
  if (closed != 0 || ::rename(Temporary.c_str(), Target.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    int error = errno;
    ::unlink(Temporary.c_str());
    Fail(Target, error);
  }
}

}  // namespace gr
