/*
 * Compares, hashes, prints and reads lengths such as "50%" or "120", keeping equality and hash in
 * step and leaving the reading of numbers and the printing of decimals to Script.
 */
#include "core/script/ScriptLength.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "core/files/TextFile.h"
#include "core/image/Numerics.h"
#include "core/script/Script.h"

namespace gr {

bool ScriptLength::operator==(const ScriptLength& other) const {
  if (Percent != other.Percent) return false;
  return Value == other.Value || (std::isnan(Value) && std::isnan(other.Value));
}

size_t ScriptLength::HashCode() const {
  // Every NaN hashes alike, as every NaN compares equal; so do 0 and -0.
  const float value = std::isnan(Value) ? std::numeric_limits<float>::quiet_NaN() : Value == 0.0f ? 0.0f : Value;
  const size_t bits = std::hash<uint32_t>{}(std::bit_cast<uint32_t>(value));
  // The flag joins the hash because 50 and 50% are unequal lengths.
  return bits * 31 + (Percent ? 1 : 0);
}

std::string ScriptLength::ToString() const {
  if (Percent) return Script::FormatDecimal(Value, 1) + "%";
  return fmt::format("{}", RoundToInt32(Value));
}

ScriptLength ScriptLength::Parse(std::string_view text) {
  text = TextFile::Trim(text);
  ScriptLength length;
  // The sign is cut off before the number is read and nothing is divided: "50%" gives Value 50,
  // not 0.5.
  if (!text.empty() && text.back() == '%') {
    length.Percent = true;
    text.remove_suffix(1);
  }
  length.Value = static_cast<float>(Script::ParseFloat(text, 0.0));
  return length;
}

}  // namespace gr
