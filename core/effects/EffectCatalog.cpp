/*
 * Holds the table of effects as literals and answers lookups by id. The first request for the
 * categories builds them; the first request for the flat list copies their effects and appends the
 * two that stand outside. Both results then live in function-local statics and are handed out by
 * const reference. Lookup by id searches the flat list, while the category test walks the nested
 * one, so the two extra effects can be found yet do not count as listed. The flat list is built
 * from the categories, never the reverse.
 */
#include "core/effects/EffectCatalog.h"

#include <fmt/format.h>

#include <algorithm>

namespace gr {

// The doubled braces come out as single literal ones. The two arrays appear as fixed text and not
// by content, so two entries with equal id and name print the same even when their defaults
// differ.
std::string EffectInfo::ToString() const {
  return fmt::format("EffectInfo {{ Id = {}, Name = {}, ParamNames = String[], Defaults = Int32[] }}",
                     Id, Name);
}

// Effects is fixed text too, so the result does not grow with the number of effects and
// EffectInfo::ToString is not called.
std::string EffectCategory::ToString() const {
  return fmt::format("EffectCategory {{ Name = {}, Icon = {}, Effects = EffectInfo[] }}", Name, Icon);
}

namespace EffectCatalog {
namespace {

// The five sliders shared by the classic-painter styles and Modern art.
const std::array<std::string, 5> kPainterSliders = {"brush size", "level of details", "color",
                                                    "relief", "canvas texture"};

// Position sets the display order, and ids need not rise: Painting goes 300, 301, 311, 313, 303.
// Slider names and defaults pair up by position, so reordering one list means reordering the
// other; for 100, "edge threshold" goes with 20 and "color intensity" with 80.
// Angularity::AppliesTo matches the same ids by number, so a new or changed id gets the pre-pass
// only if it is listed there.
std::vector<EffectCategory> BuildCategories() {
  // The painter rows copy kPainterSliders, so that array must already be initialised when the
  // first call gets here. The braced lists are copied into the vectors, a cost paid once because
  // Categories() keeps the result.
  return {
      {"Sketch & Drawing",
       "SkSvg19",
       {
           {100, "Pencil Sketch 1",
            {"edge threshold", "edge darkness", "brightness", "contrast", "color intensity"},
            {20, 50, 65, 5, 80}},
           {101, "Pencil Sketch 2",
            {"min stroke size", "max stroke size", "number of strokes", "color intensity", "quality"},
            {10, 40, 30, 0, 30}},
           {102, "Pencil Sketch 3",
            {"iterations", "stroke length", "blending", "contrast", "color intensity"},
            {20, 80, 30, 25, 0}},
           {103, "Crosshatch",
            {"density", "contours", "contrast", "stroke length", "line weight"},
            {75, 50, 35, 25, 20}},
           {104, "Crosshatch 2",
            {"color intensity", "line strength", "shading", "hatch spacing", "roughness"},
            {60, 50, 60, 40, 45}},
           {105, "Sanguine",
            {"detail", "chalk", "charcoal", "sanguine", "contours"},
            {50, 50, 50, 100, 50}},
           {106, "Pen Sketch",
            {"stroke length", "level of details", "contrast", "line thickness", "darkening"},
            {50, 50, 50, 40, 50}},
       }},
      {"Pen & Ink",
       "SkSvg20",
       {
           {200, "Black & White",
            {"level of details", "lighten/darken", "simplification", "", ""},
            {50, 50, 0, 0, 0}},
           {201, "Stippling", {"darkening", "dot size", "color", "", ""}, {50, 0, 0, 0, 0}},
           {202, "Felt-tip pen",
            {"stroke density", "stroke opacity", "stroke length", "stroke width", "edge intensity"},
            {65, 70, 30, 5, 40}},
           {203, "Comic print",
            {"dot spacing", "min dot size", "max dot size", "color intensity", "contours"},
            {10, 0, 100, 50, 60}},
           {204, "Ballpoint pen",
            {"line thickness", "edge intensity", "darkening", "density", "precision"},
            {40, 80, 60, 50, 60}},
       }},
      {"Painting",
       "SkSvg21",
       {
           {300, "Watercolor 1",
            {"iterations", "brush complexity", "brush size", "opacity", "edge intensity"},
            {30, 40, 40, 100, 20}},
           {301, "Watercolor 2",
            {"density", "region threshold", "brightness", "edge intensity", "saturation"},
            {90, 20, 60, 20, 55}},
           {311, "Watercolor 3",
            {"blending", "edge intensity", "iterations", "brightness", "paper texture"},
            {35, 43, 25, 55, 20}},
           {313, "Watercolor 4",
            {"level of details", "contour strength", "white paper", "paper texture", "color intensity"},
            {50, 50, 50, 50, 50}},
           {303, "Watercolor splashes",
            {"min brush size", "max brush size", "iterations", "quality", "opacity"},
            {10, 70, 50, 50, 80}},
           {308, "Gouache Painting",
            {"iterations", "brush size", "precision", "strength", "contours"},
            {70, 25, 25, 50, 30}},
           {302, "Oil Pastel",
            {"min brush size", "max brush size", "iterations", "quality", "opacity"},
            {10, 70, 30, 30, 100}},
           {306, "Smooth painting", {"max brush size", "iterations", "", "", ""}, {35, 0, 0, 0, 0}},
           {304, "Impasto brushstrokes",
            {"min brush size", "max brush size", "iterations", "quality", "opacity"},
            {10, 50, 50, 50, 100}},
           {305, "Brushstrokes 2",
            {"brush size", "iterations", "abstraction", "saturation", "opacity"},
            {50, 30, 25, 60, 70}},
           {312, "Brushstrokes 3",
            {"min brush size", "max brush size", "iterations", "edge intensity", "precision"},
            {4, 78, 50, 12, 75}},
           {309, "Palette knife",
            {"min brush size", "max brush size", "iterations", "opacity", "precision"},
            {8, 31, 25, 100, 12}},
           {310, "Impressionist",
            {"min brush size", "iterations", "abstraction", "strength", "saturation"},
            {20, 20, 50, 51, 51}},
           {307, "Stochastic Painting",
            {"min brush size", "max brush size", "iterations", "precision", "opacity"},
            {10, 50, 20, 50, 90}},
       }},
      {"Photo lab",
       "SkSvg22",
       {
           {400, "Orton filter",
            {"glow radius", "exposure", "strength of effect", "vibrance", "darken/lighten"},
            {40, 25, 50, 50, 40}},
           {401, "Adjustments",
            {"luminosity", "contrast", "vibrance", "structure", "blur/sharpen"},
            {52, 52, 55, 15, 52}},
           {402, "Vintage / Sepia",
            {"color intensity", "strength of effect", "vignette", "grain", "blur"},
            {0, 70, 50, 50, 25}},
           {403, "Retro film",
            {"saturation", "warmth", "contrast", "grain", "vignette"},
            {30, 35, 60, 20, 25}},
           {404, "LUTs",
            {"intensity", "luminosity", "contrast", "blur/sharpen", "saturation"},
            {100, 50, 50, 50, 50}},
           {405, "Denoise",
            {"despeckle", "noise reduction", "detail preservation", "color noise", "unblur"},
            {20, 40, 60, 50, 25}},
           {406, "Palette transfer",
            {"intensity", "number of colors", "color distribution", "light and shadow", "saturation"},
            {100, 50, 50, 50, 50}},
       }},
      {"Stylize",
       "SkSvg53",
       {
           {500, "Mosaic",
            {"iterations", "min dot size", "max dot size", "color tolerance", "quality"},
            {20, 20, 80, 35, 25}},
           {501, "Cartoon",
            {"smoothing", "edge detail", "edge darkness", "color intensity", "edge thickness"},
            {30, 55, 85, 40, 20}},
           {502, "Circles",
            {"iterations", "min disc size", "max disc size", "color tolerance", "quality"},
            {20, 30, 80, 35, 25}},
           {503, "Triangles",
            {"iterations", "min triangle size", "max triangle size", "color tolerance", "quality"},
            {10, 30, 50, 35, 25}},
           {504, "Truchet tiles",
            {"tile size", "line thickness", "color from image", "contrast", "strength of effect"},
            {10, 50, 70, 50, 100}},
           {505, "Vectorize",
            {"number of colors", "smoothing", "minimum detail size", "contour simplification",
             "curvature"},
            {30, 15, 50, 35, 35}},
           {506, "Line halftone",
            {"line spacing", "angle", "flow", "waves", "color"},
            {19, 75, 30, 0, 100}},
           {507, "Abstract",
            {"abstraction", "minimum detail size", "contour simplification", "diversity",
             "number of cuts"},
            {50, 50, 50, 50, 50}},
           {508, "Modern art", kPainterSliders, {30, 60, 50, 50, 50}},
           {509, "Illustration",
            {"simplification", "color intensity", "shading", "contours", "brush texture"},
            {50, 50, 50, 50, 50}},
           {510, "Comic book",
            {"simplification", "color intensity", "contours", "opacity", "luminosity"},
            {50, 50, 50, 100, 25}},
       }},
      {"Classic Painters",
       "SkSvg54",
       {
           {600, "Classic oil", kPainterSliders, {30, 60, 50, 50, 50}},
           {601, "Van Gogh", kPainterSliders, {40, 60, 50, 50, 50}},
           {615, "Van Gogh 2",
            {"opacity", "tries", "accuracy", "object size", "objects"},
            {0, 50, 50, 50, 50}},
           {602, "Monet", kPainterSliders, {30, 60, 50, 50, 50}},
           {603, "C\u00e9zanne", kPainterSliders, {30, 60, 50, 50, 50}},
           {604, "Seurat", kPainterSliders, {30, 60, 50, 50, 50}},
           {605, "Rembrandt", kPainterSliders, {30, 60, 50, 50, 50}},
           {606, "Sargent", kPainterSliders, {30, 60, 50, 50, 50}},
           {607, "Turner", kPainterSliders, {30, 60, 50, 50, 50}},
           {608, "Gauguin", kPainterSliders, {30, 60, 50, 50, 50}},
           {609, "Renoir", kPainterSliders, {30, 60, 50, 50, 50}},
           {610, "Hopper", kPainterSliders, {30, 60, 50, 50, 50}},
           {611, "Canaletto", kPainterSliders, {30, 60, 50, 50, 50}},
       }},
  };
}

// Kept apart from BuildCategories so that InCategory finds neither of them while Find still does.
// Moving one into a category without removing it here would put it into the flat list twice.
std::vector<EffectInfo> BuildExtras() {
  return {
      {612, "Kavo Watercolor",
       {"brush size", "simplification", "stroke length", "edge intensity", "saturation"},
       {50, 50, 50, 50, 50}},
      {613, "Kavo Illustration",
       {"brush size", "simplification", "line thickness", "line strength", "saturation"},
       {50, 50, 50, 50, 50}},
  };
}

// Calls Categories(), which builds that list first if it has not been requested yet.
// BuildCategories must therefore not call AllEffects() in turn, since that would re-enter a static
// still being initialised.
std::vector<EffectInfo> BuildAllEffects() {
  std::vector<EffectInfo> all;
  for (const EffectCategory& category : Categories()) {
    // Appends copies, so an entry of the flat list is a separate object from the one in its
    // category; compare by value or id, not by address.
    all.insert(all.end(), category.Effects.begin(), category.Effects.end());
  }
  std::vector<EffectInfo> extras = BuildExtras();
  // The extras go last: with 57 effects in the categories, 612 lands at index 57 and 613 at 58.
  all.insert(all.end(), extras.begin(), extras.end());
  return all;
}

}  // namespace

const std::vector<EffectCategory>& Categories() {
  // The language runs this initialiser once even when several threads arrive together; the others
  // wait for it. If it throws, nothing is kept and the next call tries again. Later calls return
  // the same object, so references stay valid until static objects are destroyed at exit.
  static const std::vector<EffectCategory> categories = BuildCategories();
  return categories;
}

const std::vector<EffectInfo>& AllEffects() {
  // The same one-time build, but it may trigger the one in Categories(), which then finishes
  // first.
  static const std::vector<EffectInfo> all = BuildAllEffects();
  return all;
}

std::optional<EffectInfo> Find(int32_t id) {
  const std::vector<EffectInfo>& all = AllEffects();
  // A linear scan that stops at the first match, so a duplicated id would hide the later entry.
  // Find(615) stops at the 47th entry, right after 601, and Find(614) runs through all 59 without
  // a match.
  auto it = std::find_if(all.begin(), all.end(), [id](const EffectInfo& e) { return e.Id == id; });
  if (it == all.end()) return std::nullopt;
  // Returns a copy, which the caller may keep or change without touching the shared list.
  return *it;
}

bool InCategory(int32_t id) {
  for (const EffectCategory& category : Categories()) {
    for (const EffectInfo& effect : category.Effects) {
      if (effect.Id == id) return true;
    }
  }
  // Asking for 612 compares all 57 listed ids and ends here, although Find(612) succeeds.
  return false;
}

}  // namespace EffectCatalog
}  // namespace gr
