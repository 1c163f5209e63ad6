// One entry of the effect catalogue: the id the registry knows it by, its
// English name, and the names and defaults of its five parameter sliders.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace gr {

struct EffectInfo {
  int32_t Id = 0;
  std::string Name;
  // Slider names in order; "" marks a slot the effect does not use.
  std::array<std::string, 5> ParamNames;
  // Default of each slider, 0 to 100; 0 for unused slots.
  std::array<int32_t, 5> Defaults{};

  bool operator==(const EffectInfo&) const = default;

  // "EffectInfo { Id = 100, Name = Pencil Sketch 1, ParamNames = String[],
  // Defaults = Int32[] }": the arrays print as their type names.
  std::string ToString() const;
};

}  // namespace gr
