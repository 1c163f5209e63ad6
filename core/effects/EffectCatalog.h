// The fixed list of effects the user can choose: six categories in display
// order, plus two effects outside them that only scripts, the headless mode
// and the start-up option select by id. Built once, read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/effects/EffectCategory.h"
#include "core/effects/EffectInfo.h"

namespace gr::EffectCatalog {

// The six categories: Sketch & Drawing, Pen & Ink, Painting, Photo lab,
// Stylize, Classic Painters.
const std::vector<EffectCategory>& Categories();

// Every effect, category by category in display order, then the two effects
// outside the categories (612, 613): 59 in all.
const std::vector<EffectInfo>& AllEffects();

// The first effect of AllEffects() with that id, or none.
std::optional<EffectInfo> Find(int32_t id);

// True when some category lists the id; false for 612, 613 and unknown ids.
bool InCategory(int32_t id);

}  // namespace gr::EffectCatalog
