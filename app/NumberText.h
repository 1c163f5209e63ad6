// Numbers as the user types them on the command line and in the settings
// file. Parsing never depends on the C library's locale (the toolkit sets it
// from the environment), so "1.5" means the same on every machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gr::NumberText {

// A whole number: blanks (tab, LF, VT, FF, CR, space) around it allowed, an
// optional leading sign, ASCII digits. None when anything else is there or
// the value does not fit 32 bits.
std::optional<int> ParseInt32(std::string_view text);

// A real number in the invariant format: blanks around it, an optional sign,
// digits with an optional decimal point, an optional exponent (e or E, sign,
// digits). With allowThousands, "," after the first digit of the integer part
// is a group separator and is skipped ("1,5" is 15). None when the text is no
// such number or lies beyond the range of a double.
std::optional<double> ParseInvariantDouble(std::string_view text, bool allowThousands);

// The same in single precision (rounded once, from the text).
std::optional<float> ParseInvariantFloat(std::string_view text);

// A double in its shortest form that reads back the same, with the given
// decimal separator ("2.5", or "2,5" with ",").
std::string FormatDouble(double value, std::string_view decimalSeparator);

}  // namespace gr::NumberText
