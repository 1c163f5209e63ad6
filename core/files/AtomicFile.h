// Replacing a file without ever leaving it half written: the bytes go to a
// temporary file in the same folder, which is then renamed over the target.
#pragma once

#include <filesystem>
#include <string_view>

namespace gr::AtomicFile {

// Writes bytes as the whole content of path. A symbolic link is followed and
// its target replaced; an existing file keeps its permission bits. On any
// failure the old file is left as it was, the temporary file is removed and
// IoError("cannot write " + path) is thrown.
void Write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace gr::AtomicFile
