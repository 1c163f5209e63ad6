/*
 * Turns strings into measurements, glyph outlines and drawn text with Pango and cairo. Each
 * operation builds its own short-lived layout through Lay, so they share the same font choice,
 * size rule and unhinted settings. Outlines are traced into a Path by PlainOutline, which also
 * applies the synthetic slant. Outline and Draw then add the synthetic bold, one as new geometry
 * and the other through the paint.
 */
#include "core/image/Text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>
#include <utility>

#include "core/Errors.h"

namespace gr::Text {
namespace {

// Families the program names and the Debian fonts that stand in for them.
constexpr std::array<std::pair<const char*, const char*>, 10> StandIns{{
    {"inter", "Inter"},
    {"segoe ui", "Inter"},
    {"segoe ui variable", "Inter"},
    {"arial", "Liberation Sans"},
    {"helvetica", "Liberation Sans"},
    {"times new roman", "Liberation Serif"},
    {"courier new", "Liberation Mono"},
    {"consolas", "DejaVu Sans Mono"},
    {"sans-serif", "DejaVu Sans"},
    {"monospace", "DejaVu Sans Mono"},
}};

// The cast to unsigned char is required because std::tolower is undefined for negative values,
// which bytes above 127 can be where char is signed.
std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Owns one reference to each object and drops them when it leaves scope, also when an exception
// passes. Hand it on by reference: a copy would release the same objects twice.
struct Layout {
  PangoContext* Context = nullptr;
  PangoLayout* Lines = nullptr;
  ~Layout() {
    if (Lines) g_object_unref(Lines);
    if (Context) g_object_unref(Context);
  }
};

// Expects a fresh Layout, since it overwrites both pointers without releasing them. The size is
// checked before anything is created, so a throw leaves them null.
void Lay(Layout& layout, const std::string& text, const Font& font) {
  if (!std::isfinite(font.Size) || font.Size <= 0.0f || font.Size > 10000.0f) {
    throw ArgumentError("a text size must lie between 0 and 10000 pixels");
  }
  layout.Context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  cairo_font_options_t* options = cairo_font_options_create();
  // Hinting and glyph position rounding are switched off so that shapes and advances are not
  // snapped to whole pixels and scale evenly with the size.
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(layout.Context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(layout.Context, FALSE);
  layout.Lines = pango_layout_new(layout.Context);
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, StandIn(font.Family).c_str());
  // An absolute size is in Pango units per pixel and skips the conversion from points by screen
  // resolution: 12 pixels become 12 * 1024 = 12288.
  pango_font_description_set_absolute_size(description, static_cast<double>(font.Size) * PANGO_SCALE);
  pango_font_description_set_weight(description, font.Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description, font.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout.Lines, description);
  pango_font_description_free(description);
  // Keeps line breaks in the text from starting new paragraphs, so the single baseline used by the
  // callers holds for the whole string.
  pango_layout_set_single_paragraph_mode(layout.Lines, TRUE);
  pango_layout_set_text(layout.Lines, text.c_str(), static_cast<int>(text.size()));
}

// The outlines as Pango draws them, before any synthetic style.
Path PlainOutline(const std::string& text, const Font& font, float x, float baseline) {
  Layout layout;
  Lay(layout, text, font);
  // Nothing is painted here; the one-pixel surface exists only because cairo needs a target before
  // it can hold a path.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  const double ascent = pango_layout_get_baseline(layout.Lines) / static_cast<double>(PANGO_SCALE);
  // Pango places the top of the layout at the current point, so starting one ascent higher puts
  // the baseline at y = 0.
  cairo_move_to(cr, 0.0, -ascent);
  pango_cairo_layout_path(cr, layout.Lines);
  cairo_path_t* outline = cairo_copy_path(cr);
  Path path;
  // cairo's y grows downwards, so a point 20 pixels above the baseline has y = -20 and moves right
  // by 5, while points on the baseline stay put.
  const float skew = font.SyntheticItalic ? -0.25f : 0.0f;
  auto point = [&](const cairo_path_data_t& p) {
    // y is relative to the baseline here, so the skew leans the tops right.
    return Point{static_cast<float>(x + p.point.x + skew * p.point.y), static_cast<float>(baseline + p.point.y)};
  };
  // A move is kept only when a line or curve follows it: the pen's start
  // and the moves between glyphs are no part of the outlines.
  Point pendingMove{};
  bool moved = false;
  auto startContour = [&] {
    if (moved) path.MoveTo(pendingMove.X, pendingMove.Y);
    moved = false;
  };
  // Each element is a header followed by its points, and header.length counts both, so it is the
  // step to the next header. The points therefore start at d[1].
  for (int i = 0; i < outline->num_data; i += outline->data[i].header.length) {
    const cairo_path_data_t* d = &outline->data[i];
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        pendingMove = point(d[1]);
        moved = true;
        break;
      case CAIRO_PATH_LINE_TO: {
        startContour();
        Point p = point(d[1]);
        path.LineTo(p.X, p.Y);
        break;
      }
      case CAIRO_PATH_CURVE_TO: {
        startContour();
        Point a = point(d[1]), b = point(d[2]), c = point(d[3]);
        path.CubicTo(a.X, a.Y, b.X, b.Y, c.X, c.Y);
        break;
      }
      case CAIRO_PATH_CLOSE_PATH: path.Close(); break;
    }
  }
  cairo_path_destroy(outline);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return path;
}

Paint BoldStroke(const Font& font) {
  Paint stroke;
  stroke.Style = PaintStyle::Stroke;
  stroke.StrokeWidth = SyntheticBoldWidth(font.Size);
  return stroke;
}

}  // namespace

// The comparison ignores case, which requires lowercase names in the table: "Segoe UI" finds
// "segoe ui" and gives "Inter". A family without an entry is returned as it was spelled, for the
// font system to resolve.
std::string StandIn(const std::string& family) {
  const std::string key = Lower(family);
  for (const auto& [name, font] : StandIns) {
    if (key == name) return font;
  }
  return family;
}

// Width of the stroke that thickens the glyphs; it is centred on the outline, so each edge moves
// out by half of it. At 18 px, t is 1/3, the factor is 11/288 and the width 0.6875 px.
float SyntheticBoldWidth(float size) {
  // 1/24 of the size at 9 px and below, 1/32 at 36 px and above, linear between.
  const float t = std::clamp((size - 9.0f) / 27.0f, 0.0f, 1.0f);
  return size * (1.0f / 24.0f + (1.0f / 32.0f - 1.0f / 24.0f) * t);
}

// Uses the logical extent, which follows the glyph advances and not the inked area. The synthetic
// styles do not enter, so they leave the width unchanged.
float Measure(const std::string& text, const Font& font) {
  Layout layout;
  Lay(layout, text, font);
  PangoRectangle logical;
  pango_layout_get_extents(layout.Lines, nullptr, &logical);
  return static_cast<float>(logical.width / static_cast<double>(PANGO_SCALE));
}

FontMetrics Metrics(const Font& font) {
  Layout layout;
  Lay(layout, "", font);
  const PangoFontDescription* description = pango_layout_get_font_description(layout.Lines);
  PangoFontMetrics* metrics = pango_context_get_metrics(layout.Context, description, nullptr);
  FontMetrics result;
  result.Ascent = static_cast<float>(pango_font_metrics_get_ascent(metrics) / static_cast<double>(PANGO_SCALE));
  result.Descent = static_cast<float>(pango_font_metrics_get_descent(metrics) / static_cast<double>(PANGO_SCALE));
  // The metrics are a reference of our own and must be released, while the description above
  // belongs to the layout.
  pango_font_metrics_unref(metrics);
  return result;
}

// Without synthetic bold the curves are returned as they are. An empty path, such as that of a
// blank string, also skips the stroking.
Path Outline(const std::string& text, const Font& font, float x, float baseline) {
  Path path = PlainOutline(text, font, x, baseline);
  if (!font.SyntheticBold || path.IsEmpty()) return path;
  // The outlines and their stroke as one shape (flattened).
  Paint both = BoldStroke(font);
  both.Style = PaintStyle::StrokeAndFill;
  return Canvas::StrokeOutline(path, both);
}

// Works on a copy of the paint and overrides its style, so a caller's stroke setting does not turn
// the text into hollow outlines.
void Draw(Canvas& canvas, const std::string& text, const Font& font, float x, float baseline, const Paint& paint) {
  Path path = PlainOutline(text, font, x, baseline);
  Paint used = paint;
  if (font.SyntheticBold) {
    used.Style = PaintStyle::StrokeAndFill;
    used.StrokeWidth = SyntheticBoldWidth(font.Size);
    used.Join = StrokeJoin::Miter;
  } else {
    used.Style = PaintStyle::Fill;
  }
  // Dashes would break up the stroke that makes the synthetic bold.
  used.DashIntervals.clear();
  canvas.DrawPath(path, used);
}

}  // namespace gr::Text
