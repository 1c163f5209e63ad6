/*
 * Converts between text and numbers without depending on the process locale. Integers are read
 * digit by digit; reals first pass through CleanReal, which checks the grammar and writes a plain
 * copy, and FromChars then converts that copy. Text that does not fit gives nullopt. Only
 * FormatDouble uses a separator chosen by the caller.
 */
#include "app/NumberText.h"

#include <fmt/core.h>

#include <charconv>
#include <limits>
#include <system_error>

namespace gr::NumberText {
namespace {

// The range from tab to CR also takes in LF, vertical tab and form feed.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Checks the invariant real-number grammar and returns the text that
// std::from_chars reads (group separators and a leading '+' removed).
std::optional<std::string> CleanReal(std::string_view text, bool allowThousands) {
  text = TrimBlanks(text);
  std::string clean;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') clean += '-';
    ++i;
  }
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." fails.
  int digits = 0;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      clean += text[i];
      ++digits;
    } else if (allowThousands && text[i] == ',' && digits > 0) {
      // Group sizes are not checked: "1,234" and "12,34" both read as 1234. A comma before the
      // first digit or after the point makes the text fail.
      continue;
    } else {
      break;
    }
  }
  if (i < text.size() && text[i] == '.') {
    clean += '.';
    for (++i; i < text.size() && IsDigit(text[i]); ++i) {
      clean += text[i];
      ++digits;
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    clean += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean += text[i++];
    int exponentDigits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++exponentDigits) clean += text[i];
    // An exponent mark needs digits after it: "1e" and "1e+" are refused.
    if (exponentDigits == 0) return std::nullopt;
  }
  // Anything left over, as in "12px", refuses the whole text.
  if (i != text.size()) return std::nullopt;
  return clean;
}

template <typename T>
std::optional<T> FromChars(const std::string& clean) {
  T value{};
  auto [end, error] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
  // A value out of range for T is an error too, so "1e999" gives none as a double.
  if (error != std::errc() || end != clean.data() + clean.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int> ParseInt32(std::string_view text) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after every digit, so a long input cannot overflow value. The limit is one above the
    // largest int to let "-2147483648" through; the positive form is refused after the sign is
    // applied.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<double> ParseInvariantDouble(std::string_view text, bool allowThousands) {
  auto clean = CleanReal(text, allowThousands);
  if (!clean) return std::nullopt;
  return FromChars<double>(*clean);
}

std::optional<float> ParseInvariantFloat(std::string_view text) {
  auto clean = CleanReal(text, false);
  if (!clean) return std::nullopt;
  // This fails only for a value out of float range, since CleanReal has already checked the
  // grammar.
  if (auto value = FromChars<float>(*clean)) return value;
  // Beyond single precision but within double: the float overflows to
  // infinity or underflows to zero, as a rounding of the double would.
  auto wide = FromChars<double>(*clean);
  if (!wide) return std::nullopt;
  constexpr double largest = std::numeric_limits<float>::max();
  // "1e39" ends here as infinity, while "1e-60" falls through to zero and "-1e-60" to negative
  // zero.
  if (*wide > largest) return std::numeric_limits<float>::infinity();
  if (*wide < -largest) return -std::numeric_limits<float>::infinity();
  return *wide < 0 ? -0.0f : 0.0f;
}

std::string FormatDouble(double value, std::string_view decimalSeparator) {
  std::string text = fmt::format("{}", value);
  if (decimalSeparator != ".") {
    // Text without a point stays as it is; 1.5 with "," becomes "1,5".
    if (auto point = text.find('.'); point != std::string::npos) text.replace(point, 1, decimalSeparator);
  }
  return text;
}

}  // namespace gr::NumberText
