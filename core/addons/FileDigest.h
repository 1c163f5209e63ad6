// SHA-256 of a file, read in blocks so that a long file can be cancelled.
#pragma once

#include <filesystem>
#include <string>

#include "core/effects/CancelToken.h"

namespace gr::FileDigest {

// 64 upper-case hexadecimal digits. Throws IoError when the file cannot be
// read, OperationCanceled when the token is cancelled between blocks.
std::string Sha256(const std::filesystem::path& path, const CancelToken& token = {});

// The digest of the bytes themselves, in the same form.
std::string Sha256Bytes(std::string_view bytes);

// Sha256(path) remembered for as long as the file keeps its device, inode,
// size and modification time, so asking where an add-on lies again does not
// read its large files again. None when the file cannot be read.
std::string Cached(const std::filesystem::path& path);

}  // namespace gr::FileDigest
