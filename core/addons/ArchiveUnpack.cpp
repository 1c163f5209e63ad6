/*
 * Unpacks a zip archive entry by entry through libzip. Each entry passes the same gates in order:
 * its name is reduced by SafeName, its type is read from the Unix attributes, its claimed size is
 * compared with the limit, and its bytes are counted as they are written. Any refusal throws at
 * once and leaves what was already written, so the caller has to remove the folder.
 */
#include "core/addons/ArchiveUnpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Errors.h"
#include "core/addons/OwnedFd.h"

namespace gr::ArchiveUnpack {
namespace {

// Discarding closes the archive without writing anything back to it.
struct ArchiveClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// The name as a relative path of plain parts; refused when any part could
// climb out of the folder or when it is absolute.
std::filesystem::path SafeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    throw DataError("the archive holds a name that is not allowed: " + std::string(name));
  }
  std::filesystem::path relative;
  size_t start = 0;
  // "./lib//a.so" becomes "lib/a.so" and "lib/../a.so" is refused, while "a..b" is a plain name. A
  // trailing slash yields one last empty part, which is skipped; start then passes the size and
  // ends the loop.
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") throw DataError("the archive holds a name that is not allowed: " + std::string(name));
    if (!part.empty() && part != ".") relative /= std::string(part);
    start = end + 1;
  }
  return relative;
}

}  // namespace

void Extract(const std::filesystem::path& archivePath, const std::filesystem::path& folder, const Limits& limits) {
  int error = 0;
  std::unique_ptr<zip_t, ArchiveClose> archive(zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) throw DataError("the archive is damaged: " + archivePath.string());
  std::filesystem::create_directory(folder);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  int64_t total = 0;
  std::vector<char> block(65536);
  for (zip_int64_t index = 0; index < count; ++index) {
    const auto at = static_cast<zip_uint64_t>(index);
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive.get(), at, 0, &info) != 0 || (info.valid & ZIP_STAT_NAME) == 0) {
      throw DataError("the archive is damaged: " + archivePath.string());
    }
    const std::string_view name(info.name);
    const std::filesystem::path relative = SafeName(name);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), at, 0, &system, &attributes) != 0) {
      throw DataError("the archive is damaged: " + archivePath.string());
    }
    // Unix archivers keep the file mode in the upper 16 bits: 0x81A40000 gives octal 100644, a
    // regular file. For other systems type is 0, and the trailing slash alone marks a directory.
    const mode_t type = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) & S_IFMT : 0;
    // SafeName has refused empty names, so back() has a character to read.
    const bool directory = name.back() == '/' || type == S_IFDIR;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) {
      throw DataError("the archive holds a link or a device: " + std::string(name));
    }
    // A name such as "./" means the folder itself, which exists already.
    if (relative.empty()) continue;
    const std::filesystem::path target = folder / relative;
    if (directory) {
      std::filesystem::create_directories(target);
      continue;
    }
    // An early refusal before any file is made. The claimed size may be missing or too small, so
    // the loop below counts again.
    if ((info.valid & ZIP_STAT_SIZE) != 0 && info.size > static_cast<zip_uint64_t>(limits.MaxEntryBytes)) {
      throw DataError("an entry of the archive is too large: " + std::string(name));
    }
    std::filesystem::create_directories(target.parent_path());
    std::unique_ptr<zip_file_t, EntryClose> entry(zip_fopen_index(archive.get(), at, 0));
    if (!entry) throw DataError("the archive is damaged: " + archivePath.string());
    // A name given twice is refused rather than written over.
    OwnedFd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644)};
    // O_EXCL fails with EEXIST on an existing name; in a fresh folder that name can only come from
    // an earlier entry.
    if (out.Value < 0) {
      if (errno == EEXIST) throw DataError("the archive holds a name twice: " + std::string(name));
      throw IoError("cannot write " + target.string());
    }
    int64_t written = 0;
    for (;;) {
      const zip_int64_t got = zip_fread(entry.get(), block.data(), block.size());
      // libzip also reports a wrong checksum as a read error.
      if (got < 0) throw DataError("the archive is damaged: " + archivePath.string());
      if (got == 0) break;
      written += got;
      total += got;
      // Both limits are tested before the block is written, so the disk never receives more than
      // they allow; exactly the limit passes.
      if (written > limits.MaxEntryBytes) throw DataError("an entry of the archive is too large: " + std::string(name));
      if (total > limits.MaxTotalBytes) throw DataError("the archive unpacks too large: " + archivePath.string());
      if (!WriteAll(out.Value, block.data(), static_cast<size_t>(got))) {
        throw IoError("cannot write " + target.string());
      }
    }
  }
}

}  // namespace gr::ArchiveUnpack
