// Replacing a file without ever leaving it half written: the bytes go to a
// temporary file in the same folder, which is then renamed over the target.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace gr::AtomicFile {

// Writes bytes as the whole content of path. The rename replaces the name
// itself: a symbolic link there is replaced by the new file, never followed,
// so its target is left alone. An existing regular file keeps its permission
// bits; anything else that exists at the name (a folder, a FIFO, a device)
// is refused with IoError("cannot write " + path + ": it is not a regular
// file") before anything is written. On any other failure the old file is
// left as it was, the temporary file is removed and IoError(CannotWrite(path,
// the system's error number)) is thrown.
void Write(const std::filesystem::path& path, std::string_view bytes);

// "cannot write " + path + ": " + the system's reason ("No space left on
// device", "Permission denied", "Read-only file system"); without the reason
// for error 0.
std::string CannotWrite(const std::filesystem::path& path, int error);

}  // namespace gr::AtomicFile
