// How the tool panels read and write the numbers typed in their boxes.
#pragma once

#include <string>
#include <string_view>

namespace gr::ToolNumbers {

// The text as a number in the invariant format, a comma counting as the
// decimal point; 0 when it is no number.
double ReadDecimal(std::string_view text);

// The box's value: the default for an empty text, and for a 0 read from a
// text that does not start with "0" (nothing readable); otherwise the value
// clamped to min..max.
double ReadNumber(std::string_view text, double min, double max, double fallback);

// A value as the boxes show it: at most two decimals, no trailing zeros,
// "." as the decimal point.
std::string WriteNumber(double value);

// The value after one wheel step: the value read plus the sign of the
// wheel's vertical delta, clamped to the range.
double WheelNumber(std::string_view text, double min, double max, double fallback, int wheelDelta);

}  // namespace gr::ToolNumbers
