// A position or size in a script line: a number of pixels, or a percentage
// of the picture's size when the text ended with "%".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gr {

struct ScriptLength {
  float Value = 0.0f;
  bool Percent = false;

  // Equal when the flags are equal and the values are equal or both NaN.
  bool operator==(const ScriptLength& other) const;
  size_t HashCode() const;

  // "50%", "33.3%" (one decimal at most) with Percent; otherwise the value
  // rounded to an integer ("121" for 120.6; NaN prints "0").
  std::string ToString() const;

  // Trimmed text, "%" at its end sets Percent; the number is read like any
  // script number (a comma counts as a point), 0 when it is none.
  static ScriptLength Parse(std::string_view text);
};

}  // namespace gr
