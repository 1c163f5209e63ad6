// Writes a file so that a failed write never destroys the old one: the
// bytes go to a new file beside the target, which replaces the target by a
// rename only once everything is written and flushed to disk. Dropped
// without Commit, the new file is deleted and the target is untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace gr {

class ReplacingFile {
 public:
  // Creates the temporary file in the target's folder; IoError when it
  // cannot be created.
  explicit ReplacingFile(std::filesystem::path target);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // IoError when the bytes cannot be written.
  void Write(const void* data, size_t size);
  void Write(std::span<const uint8_t> bytes) { Write(bytes.data(), bytes.size()); }

  // Flushes, syncs and renames over the target; IoError on failure (the
  // target then keeps its old content).
  void Commit();

 private:
  void Flush();

  std::filesystem::path Target;
  std::filesystem::path Temporary;
  int Descriptor = -1;
  unsigned char Buffer[1 << 16];
  size_t Buffered = 0;
};

}  // namespace gr
