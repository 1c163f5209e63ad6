/*
 * Turns the bytes of a text file into UTF-8 lines and offers trimming and integer parsing for the
 * fields in them. ReadLines runs the chain: read under the size cap, decode by byte-order mark,
 * then split. Decoding precedes splitting because line ends in UTF-16 and UTF-32 are wider than
 * one byte. Nothing here depends on the locale or keeps state between calls.
 */
#include "core/files/TextFile.h"

#include <array>

#include "core/Errors.h"
#include "core/files/RegularFile.h"

namespace gr::TextFile {
namespace {

std::string ReadBytes(const std::filesystem::path& path) {
  std::optional<std::string> bytes = RegularFile::Read(path, RegularFile::MaxTextBytes);
  if (!bytes) throw IoError("cannot read " + path.string());
  return std::move(*bytes);
}

void AppendUtf8(std::string& out, uint32_t code) {
  // Surrogates and values past U+10FFFF have no valid UTF-8 form, so they become the replacement
  // character U+FFFD.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

uint32_t Unit(std::string_view bytes, size_t at, int width, bool bigEndian) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
    // The cast to unsigned char stops bytes from 0x80 up from sign-extending over the other bits.
    // Big-endian 20 AC gives 0x20 << 8 | 0xAC = 0x20AC. The caller ensures that width bytes exist
    // from at on.
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << shift;
  }
  return value;
}

std::string FromUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  // An odd byte at the end is dropped.
  for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
    uint32_t unit = Unit(bytes, at, 2, bigEndian);
    if (unit >= 0xD800 && unit < 0xDC00 && at + 3 < bytes.size()) {
      uint32_t low = Unit(bytes, at + 2, 2, bigEndian);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half supplies 10 bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600. The extra step of 2 skips the low half.
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        at += 2;
        continue;
      }
    }
    // A surrogate without its partner also arrives here and becomes U+FFFD; the unit after it is
    // then read on its own.
    AppendUtf8(out, unit);
  }
  return out;
}

std::string FromUtf32(std::string_view bytes, bool bigEndian) {
  std::string out;
  // One to three bytes left at the end are dropped.
  for (size_t at = 0; at + 3 < bytes.size(); at += 4)
    AppendUtf8(out, Unit(bytes, at, 4, bigEndian));
  return out;
}

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The UTF-8 forms of the Unicode white space beyond ASCII.
constexpr std::array<std::string_view, 19> kUnicodeSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// The byte length of one white space character at the front, or 0, which is what ends the loop in
// Trim.
size_t LeadingSpace(std::string_view text) {
  if (text.empty()) return 0;
  if (IsAsciiSpace(text.front())) return 1;
  for (std::string_view s : kUnicodeSpaces)
    if (text.starts_with(s)) return s.size();
  return 0;
}

size_t TrailingSpace(std::string_view text) {
  if (text.empty()) return 0;
  if (IsAsciiSpace(text.back())) return 1;
  // In valid UTF-8 a match at the end is a whole character, since each entry begins with a lead
  // byte.
  for (std::string_view s : kUnicodeSpaces)
    if (text.ends_with(s)) return s.size();
  return 0;
}

}  // namespace

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  return SplitLines(Decode(ReadBytes(path)));
}

std::string Decode(std::string_view bytes) {
  auto startsWith = [&](std::string_view mark) { return bytes.starts_with(mark); };
  using namespace std::string_view_literals;
  if (startsWith("\xEF\xBB\xBF"sv)) return std::string(bytes.substr(3));
  // Must be tested before the UTF-16 mark FF FE, which is a prefix of this one. The sv suffix
  // keeps the zero bytes that a plain C string would end at.
  if (startsWith("\xFF\xFE\0\0"sv)) return FromUtf32(bytes.substr(4), false);
  if (startsWith("\0\0\xFE\xFF"sv)) return FromUtf32(bytes.substr(4), true);
  if (startsWith("\xFF\xFE"sv)) return FromUtf16(bytes.substr(2), false);
  if (startsWith("\xFE\xFF"sv)) return FromUtf16(bytes.substr(2), true);
  return std::string(bytes);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // CR LF counts as one ending; without this step the LF would add an empty line. "a\r\n\nb"
    // gives "a", "" and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// The result is a view into the caller's text, so that text must outlive it. Text of white space
// alone comes back empty.
std::string_view Trim(std::string_view text) {
  while (size_t n = LeadingSpace(text)) text.remove_prefix(n);
  while (size_t n = TrailingSpace(text)) text.remove_suffix(n);
  return text;
}

// Only ASCII white space is skipped here, unlike in Trim, so a no-break space makes the parse
// fail.
std::optional<int32_t> TryParseInt32(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches blank text as well as a sign with no digits.
  if (text.empty()) return std::nullopt;
  int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // The limit is 2^31, one above the largest positive value, so that "-2147483648" gets through.
    // Testing after each digit also keeps magnitude from overflowing on long input.
    if (magnitude > 2147483648LL) return std::nullopt;
  }
  int64_t value = negative ? -magnitude : magnitude;
  // Without a minus sign 2147483648 passes the loop and is refused here.
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace gr::TextFile
