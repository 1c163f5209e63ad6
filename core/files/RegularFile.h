// Opening the files the program reads. Only regular files are read: a FIFO
// would block a reader for ever and a device such as /dev/zero feeds it
// without end. Text files are read up to a size cap.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace gr::RegularFile {

// The largest text file the program reads: far beyond any real parameter,
// script or settings file.
inline constexpr uint64_t MaxTextBytes = uint64_t{64} << 20;

// A read-only, close-on-exec descriptor of the file when the path (links
// followed) names a regular file; -1 otherwise. Opening never waits, even
// on a FIFO.
int Open(const std::filesystem::path& path);

// The same as a stdio stream for binary reading; nullptr otherwise.
FILE* OpenStream(const std::filesystem::path& path);

// The size in bytes of an open file; -1 when it cannot be asked.
int64_t Size(FILE* file);

// The whole content of a regular file of at most maxBytes; none when the
// file is missing, unreadable, not regular or larger.
std::optional<std::string> Read(const std::filesystem::path& path, uint64_t maxBytes);

}  // namespace gr::RegularFile
