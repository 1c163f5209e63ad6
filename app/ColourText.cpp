/*
 * Converts between packed 32-bit colours and settings text: formatting is left to the core, while
 * parsing here answers bad text with an empty result.
 */
#include "app/ColourText.h"

#include <fmt/core.h>

#include "app/TextTools.h"
#include "core/vector/ColourHex.h"

namespace gr::ColourText {

std::string ColourToHex(uint32_t colour) { return gr::ColourToHex(colour); }

std::optional<uint32_t> ParseColour(std::string_view text) {
  text = TextTools::Trim(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // Each digit moves the value up four bits: "1A" gives 1, then 1 * 16 + 10 = 26.
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return 0xFF000000u | value;
}

}  // namespace gr::ColourText
