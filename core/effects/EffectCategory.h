// One category of the effect list: its name, its icon key among the embedded
// icons, and its effects in display order.
#pragma once

#include <string>
#include <vector>

#include "core/effects/EffectInfo.h"

namespace gr {

struct EffectCategory {
  std::string Name;
  std::string Icon;
  std::vector<EffectInfo> Effects;

  bool operator==(const EffectCategory&) const = default;

  // "EffectCategory { Name = Pen & Ink, Icon = SkSvg20, Effects = EffectInfo[] }".
  std::string ToString() const;
};

}  // namespace gr
