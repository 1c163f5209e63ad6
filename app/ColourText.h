// Colours written as text in the settings: "#RRGGBB".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gr::ColourText {

// "#" and the red, green and blue bytes (the low 24 bits) as six upper-case
// hexadecimal digits; the alpha byte is dropped.
std::string ColourToHex(uint32_t colour);

// The text with surrounding white space trimmed and every leading "#"
// removed must be exactly six hexadecimal digits; the colour is that number
// with alpha 0xFF. None for any other text.
std::optional<uint32_t> ParseColour(std::string_view text);

}  // namespace gr::ColourText
