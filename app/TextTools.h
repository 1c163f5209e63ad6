// Small text helpers shared by the settings store, the language files and the
// typed settings: decoding a file's bytes, white space as the user sees it,
// case-insensitive keys and line splitting. All texts are UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gr::TextTools {

// The bytes of a text file as UTF-8: a byte-order mark selects UTF-8, UTF-16
// or UTF-32 (and is dropped); without one the bytes are read as UTF-8, with
// malformed sequences replaced by U+FFFD.
std::string DecodeText(std::string_view bytes);

// Whether a code point is white space (the Unicode White_Space set: tab to
// carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
bool IsWhiteSpace(char32_t c);

// The text without white space at its start and end, or only at one end.
std::string_view Trim(std::string_view text);
std::string_view TrimStart(std::string_view text);
std::string_view TrimEnd(std::string_view text);

// A form of the text in which keys that differ only in letter case are equal.
std::string FoldCase(std::string_view text);

// ASCII-only lower case (letters A-Z), for codes and extensions.
std::string AsciiLower(std::string_view text);

// Lines separated by CR LF, LF or CR; a break at the very end adds no line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace gr::TextTools
