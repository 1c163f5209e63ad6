// The dark and the light theme. Every built-in colour is written for the dark
// theme; the light one is derived from it, either through the named theme
// resources (published once per theme variant, so that references follow a
// switch) or through Adapt and AdaptText for colours that code computes.
// Colours are 0xAARRGGBB, not premultiplied.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace gr::Palette {

// True while the light theme is shown; only the main window's theme switch
// writes it.
extern std::atomic<bool> Light;

// The theme's version of a colour written for the dark theme: unchanged in
// the dark theme; in the light one the mapped surface and line colours, and
// translucent white turned into translucent black. light names the theme;
// when absent, Light decides.
uint32_t Adapt(uint32_t colour, std::optional<bool> light = std::nullopt);

// The same for text colours: light greys become the light theme's dark and
// dim text colours; coloured text and transparent colours stay.
uint32_t AdaptText(uint32_t colour, std::optional<bool> light = std::nullopt);

// The red, green and blue bytes multiplied by factor, rounded to nearest
// (halves to even), in the low 24 bits; alpha 0.
uint32_t Scale(uint32_t colour, float factor);

// The light counterpart of a dark-theme RGB value (alpha ignored), or none.
std::optional<uint32_t> Map(uint32_t rgb);

// One named theme resource: a colour, a number or a flag.
struct Resource {
  enum class Kind { Brush, Number, Flag };
  std::string_view Key;
  Kind Type;
  uint32_t Colour = 0;
  double Number = 0;
  bool Flag = false;
};

// All 50 resources of one theme variant, in the order they are added.
std::vector<Resource> Dictionary(bool light);

// Where Apply registers the two theme dictionaries.
class ThemeDictionaries {
 public:
  virtual ~ThemeDictionaries() = default;
  virtual void AddThemeDictionary(bool light, std::vector<Resource> resources) = 0;
};

// Builds the dark dictionary, then the light one, and registers both.
void Apply(ThemeDictionaries& resources);

}  // namespace gr::Palette
