/*
 * Works directly on UTF-8 bytes, except that decoding a file and folding case go through QString.
 * Trimming decodes one sequence at a time from either end and returns a view into the caller's
 * text, which must outlive it. Splitting can compare single bytes because CR and LF never occur
 * inside a multi-byte sequence.
 */
#include "app/TextTools.h"

#include <QByteArray>
#include <QString>
#include <QStringConverter>
#include <QStringDecoder>

namespace gr::TextTools {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length (1 for a broken
// byte, which then counts as no white space).
size_t DecodeAt(std::string_view text, size_t i, char32_t& c) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) {
    c = b;
    return 1;
  }
  // The lead byte sets the length. A stray continuation byte, or a sequence cut off by the end of
  // the text, becomes U+FFFD with length 1, at which trimming stops.
  size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (length == 1 || i + length > text.size()) {
    c = 0xFFFD;
    return 1;
  }
  // The mask keeps the lead byte's payload: for E2 80 83 it is 0x0F, leaving 2, and the two
  // following bytes extend that to U+2003, a white space.
  char32_t value = b & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      c = 0xFFFD;
      return 1;
    }
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  c = value;
  return length;
}

// Start of the UTF-8 sequence that ends just before position end.
size_t SequenceStartBefore(std::string_view text, size_t end) {
  // Needs end above 0, or the subtraction wraps round. The loop steps back over at most three
  // continuation bytes.
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::string DecodeText(std::string_view bytes) {
  QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  auto encoding = QStringConverter::encodingForData(view).value_or(QStringConverter::Utf8);
  QStringDecoder decoder(encoding);  // drops a leading byte-order mark
  QString text = decoder.decode(view);
  return text.toStdString();
}

bool IsWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view TrimStart(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    size_t length = DecodeAt(text, i, c);
    if (!IsWhiteSpace(c)) break;
    i += length;
  }
  return text.substr(i);
}

std::string_view TrimEnd(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = SequenceStartBefore(text, end);
    char32_t c;
    size_t length = DecodeAt(text, start, c);
    // The sequence must reach exactly to end: in a space followed by a lone 0x80 byte, the space
    // decodes with length 1 where 2 is needed, so nothing is trimmed.
    if (start + length != end || !IsWhiteSpace(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view Trim(std::string_view text) { return TrimEnd(TrimStart(text)); }

std::string FoldCase(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded().toStdString();
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // Skips the LF of a CR LF pair, so "a\r\n\nb" gives "a", an empty line and "b".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace gr::TextTools
