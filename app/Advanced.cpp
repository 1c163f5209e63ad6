/*
 * Turns stored setting texts into usable values: the getters read Settings on each call, parse the
 * text and fall back or clamp. Two overrides kept in this namespace, for smoothing and for the
 * contour, win over the settings until they are cleared. Apply works the other way and pushes the
 * worker count and add-on addresses out to the code that uses them, so a changed setting there
 * takes effect only after another call.
 */
#include "app/Advanced.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/AddonOverrides.h"
#include "app/ColourText.h"
#include "app/NumberText.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "core/effects/Parallelism.h"

namespace gr::Advanced {
namespace {

constexpr std::string_view DefaultSuffix = "_GR";

std::optional<bool> antialiasingOverride;
std::optional<Contour> contourOverride;

// Takes the byte unsigned: as a signed char, the bytes of non-ASCII UTF-8 letters would be
// negative, fall below 32 and be dropped.
bool IsAllowedInSuffix(unsigned char c) {
  if (c < 32) return false;
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return false;
    default:
      return true;
  }
}

bool AsciiEqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && TextTools::AsciiLower(a) == TextTools::AsciiLower(b);
}

// Replaces every occurrence of placeholder (ASCII letters, any letter case).
std::string ReplaceIgnoringCase(std::string text, std::string_view placeholder, std::string_view replacement) {
  size_t at = 0;
  while (at + placeholder.size() <= text.size()) {
    if (AsciiEqualIgnoringCase(std::string_view(text).substr(at, placeholder.size()), placeholder)) {
      text.replace(at, placeholder.size(), replacement);
      // Moves past the inserted text, so a replacement that contains the placeholder is not
      // replaced again without end.
      at += replacement.size();
    } else {
      ++at;
    }
  }
  return text;
}

}  // namespace

std::string CleanSuffix(std::string_view text) {
  std::string clean;
  for (char c : TextTools::TrimEnd(text))
    if (IsAllowedInSuffix(static_cast<unsigned char>(c))) clean += c;
  return clean.empty() ? std::string(DefaultSuffix) : clean;
}

std::string Suffix() { return CleanSuffix(Settings::Get("suffix", DefaultSuffix)); }

std::string OutputSuffix(std::string_view effectName, std::string_view parameters) {
  std::string suffix = ReplaceIgnoringCase(Suffix(), "{effect}", effectName);
  suffix = ReplaceIgnoringCase(std::move(suffix), "{parameters}", parameters);
  // Cleaned a second time because the inserted texts may carry forbidden characters: "_{effect}"
  // with the name "A/B" becomes "_AB".
  return CleanSuffix(suffix);
}

std::string BatchFormat() {
  std::string format = TextTools::AsciiLower(Settings::Get("batchformat", ""));
  bool known = std::find(BatchFormats.begin(), BatchFormats.end(), format) != BatchFormats.end();
  return known ? format : std::string();
}

bool Antialiasing() {
  if (antialiasingOverride) return *antialiasingOverride;
  return Settings::Get("antialiasing", "1") != "0";
}

int SvgOpenSize() {
  auto size = NumberText::ParseInt32(Settings::Get("svgopensize", ""));
  if (!size || *size < -1) return -1;
  // Small sizes are raised and large ones capped, so 30 gives 64 and 9000 gives 8192, while 0 and
  // -1 keep their special meanings.
  if (*size >= 1 && *size < 64) return 64;
  return std::min(*size, 8192);
}

uint32_t ContourColor() {
  if (contourOverride) return contourOverride->Colour;
  return ColourText::ParseColour(Settings::Get("contourcolor", "")).value_or(0);
}

float ContourWidth() {
  if (contourOverride) return contourOverride->Width;
  auto width = ParseFloat(Settings::Get("contourwidth", ""));
  return width ? std::clamp(*width, 0.1f, 50.0f) : 1.0f;
}

bool UpdateCheck() { return Settings::Get("updatecheck", "1") != "0"; }

void Apply() {
  auto cores = NumberText::ParseInt32(Settings::Get("cores", ""));
  // Unreadable and negative counts are stored as 0. The relaxed store is atomic but orders no
  // other memory around it.
  Parallelism::Cores.store(cores ? std::max(*cores, 0) : 0, std::memory_order_relaxed);
  using AddonOverrides::Addon;
  const std::pair<std::string_view, Addon> addresses[] = {
      {"erasernnurl", Addon::EraserNetwork},
      {"upscalernnurl", Addon::UpscalerNetwork},
      {"heifurl", Addon::HeifDecoder},
  };
  for (auto [key, addon] : addresses) {
    std::string url = Settings::Get(key, "");
    if (!url.empty()) AddonOverrides::SetUrl(addon, std::move(url));
  }
}

std::optional<float> ParseFloat(std::string_view text) {
  std::string dotted(TextTools::Trim(text));
  // The parser takes a point as the decimal sign, so "2,5" is handed on as "2.5".
  std::replace(dotted.begin(), dotted.end(), ',', '.');
  return NumberText::ParseInvariantFloat(dotted);
}

std::string FormatFloat(float value) {
  if (!std::isfinite(value)) return value != value ? "NaN" : (value > 0 ? "Infinity" : "-Infinity");
  // A float shows seven significant digits in a pattern; those digits are
  // then rounded to two decimals, halves away from zero.
  std::string scientific = fmt::format("{:.6e}", std::fabs(value));
  // Skips the point at index 1: 1.234568e+08 gives the digits 1234568 and the exponent 8, which
  // the branch below pads to 123456800.
  std::string digits = scientific.substr(0, 1) + scientific.substr(2, 6);
  int exponent = std::atoi(scientific.c_str() + scientific.find('e') + 1);
  // digits d0 d1..d6 stand for d0.d1..d6 x 10^exponent; in hundredths that
  // is digits x 10^(exponent - 4).
  if (exponent >= 6) {  // seven digits leave no decimals
    std::string text = (value < 0 ? "-" : "") + digits + std::string(static_cast<size_t>(exponent - 6), '0');
    return text;
  }
  int shift = exponent - 4;
  long long hundredths;
  if (shift >= 0) {
    hundredths = std::stoll(digits);
    for (int i = 0; i < shift; ++i) hundredths *= 10;
  } else if (-shift > 7) {
    // From exponent -4 down the value is below 0.001, too small to round up to a hundredth.
    hundredths = 0;
  } else {
    long long divisor = 1;
    for (int i = 0; i < -shift; ++i) divisor *= 10;
    long long whole = std::stoll(digits);
    // For 0.125 the digits are 1250000 and the divisor is 100000: the quotient 12 leaves 50000,
    // exactly half, so it becomes 13 hundredths, "0.13".
    hundredths = whole / divisor + ((whole % divisor) * 2 >= divisor ? 1 : 0);
  }
  std::string text = std::to_string(hundredths / 100);
  long long cents = hundredths % 100;
  if (cents != 0) {
    text += fmt::format(".{:02}", cents);
    // One zero at most can go, since cents is not 0: 50 becomes ".5", while 5 stays ".05".
    if (text.back() == '0') text.pop_back();
  }
  // The sign depends on the rounded value, so -0.001 gives "0" and not "-0".
  if (value < 0 && hundredths != 0) text.insert(0, "-");
  return text;
}

void SetAntialiasingOverride(std::optional<bool> smooth) { antialiasingOverride = smooth; }

void SetContourOverride(std::optional<Contour> contour) { contourOverride = contour; }

void ClearOverrides() {
  antialiasingOverride.reset();
  contourOverride.reset();
}

}  // namespace gr::Advanced
