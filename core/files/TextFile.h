// Reading small text files line by line, the way our text formats (parameter
// files and the like) expect: byte-order marks honoured, any line ending, and
// lenient integer fields.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gr::TextFile {

// The file's lines as UTF-8, without their endings. Throws
// IoError("cannot read " + path), also for anything but a regular file and
// for a file over RegularFile::MaxTextBytes.
std::vector<std::string> ReadLines(const std::filesystem::path& path);

// Bytes to UTF-8 text: a UTF-8 byte-order mark is dropped, UTF-16 and UTF-32
// text with a byte-order mark is converted; anything else is taken as UTF-8.
std::string Decode(std::string_view bytes);

// Splits at CR LF, LF or CR; a final line ending adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

// The text without white space (ASCII and Unicode spaces) at both ends.
std::string_view Trim(std::string_view text);

// A decimal 32-bit integer with optional white space around it and an
// optional sign; none when anything else is there or it overflows.
std::optional<int32_t> TryParseInt32(std::string_view text);

}  // namespace gr::TextFile
