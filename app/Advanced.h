// Typed access to the advanced settings: each accessor reads its key on every
// call, applies its default and its limits and returns a ready value, so a
// damaged or hand-edited settings file never stops the program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gr::Advanced {

// The batch output formats in the order of the dialog's list: same as the
// source, JPEG, PNG, WebP.
inline constexpr std::array<std::string_view, 4> BatchFormats = {"", ".jpg", ".png", ".webp"};

// The file-name suffix of saved results ("_GR" by default), cleaned.
std::string Suffix();

// The suffix for one saved result: {effect} and {parameters} (any letter
// case) replaced by the effect's name and its parameter text, then cleaned.
std::string OutputSuffix(std::string_view effectName, std::string_view parameters);

// The text without white space at its end and without characters that file
// names cannot hold (codes below 32 and \ / : * ? " < > |); "_GR" when
// nothing is left.
std::string CleanSuffix(std::string_view text);

// One of BatchFormats; any other value means the same as the source ("").
std::string BatchFormat();

// Whether vector results are drawn smooth; a script's value overrides the setting.
bool Antialiasing();

// The longest side of opened SVG files: -1 automatic, 0 the file's own size,
// else 64..8192 pixels.
int SvgOpenSize();

// The contour colour (0 = the shapes' own colours) and width (0.1..50, 1 by default).
uint32_t ContourColor();
float ContourWidth();

// Whether the program looks for a newer version now and then.
bool UpdateCheck();

// Pushes the "cores" setting into the worker count of the effects and the
// add-on address settings into the add-on registry's overrides. Called when
// the main window is built and after the advanced settings are saved.
void Apply();

// A real number with "," or "." as its decimal point; none when it is not one
// (or is not a number at all).
std::optional<float> ParseFloat(std::string_view text);

// At most two decimals, no trailing zeros, "." as the point: 1 -> "1", 2.5 -> "2.5".
std::string FormatFloat(float value);

// Values a script run leaves in force until the program ends or the dialog is
// saved; never written to the settings file.
void SetAntialiasingOverride(std::optional<bool> smooth);
struct Contour {
  uint32_t Colour;
  float Width;
};
void SetContourOverride(std::optional<Contour> contour);
void ClearOverrides();

}  // namespace gr::Advanced
