// The style table of the classic painter: a default record and fourteen
// named styles, and the mapping of an effect's five user parameters onto a
// style. Any thread may call these at the same time; every call returns or
// changes its own copy.
#pragma once

#include <string_view>

#include "core/ClassicPainting/PainterStyle.h"

namespace gr::ClassicPainting::PainterStyles {

// Every field zero, the palette empty, no veduta map.
void Empty(PainterStyle& style);

// A fresh copy of the style of that key ("modern", "oil", "vangogh",
// "monet", "cezanne", "seurat", "rembrandt", "sargent", "turner", "gauguin",
// "renoir", "hopper", "canaletto", "abstract"; case-sensitive).
// ArgumentError whose message is the key for any other text.
PainterStyle FromName(std::string_view key);

// Maps brush size, level of details, colour, relief and canvas texture
// (each clamped to 0 .. 100) onto the record.
void ApplyUser(PainterStyle& style, int p1, int p2, int p3, int p4, int p5);

// The style of painter effect 508 or 600 .. 611 with the parameters applied;
// ArgumentError for any other id.
PainterStyle Spec(int id, int p1, int p2, int p3, int p4, int p5);

}  // namespace gr::ClassicPainting::PainterStyles
