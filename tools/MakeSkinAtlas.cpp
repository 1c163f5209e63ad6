// Makes the six skin-atlas pictures under Assets/Style/: the frames,
// highlights and small glyphs that the control themes cut out of one
// transparent sheet, in a dark and a light version at the densities 1, 1.5
// and 2 (500 x 1000, 750 x 1500 and 1000 x 2000 pixels). Every piece is drawn
// as vector shapes in density-1 coordinates and scaled, so the denser sheets
// are sharp rather than enlarged. The pictures are a pure function of the
// table below; every run writes the same files.
//
//   MakeSkinAtlas [output folder]   (default: Assets/Style)
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace {

constexpr double kPi = 3.141592653589793;

struct Rgba {
  double R, G, B, A;
};

constexpr Rgba Hex(uint32_t rgb, double alpha = 1) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

// The colours of one sheet: the dark sheet draws light lines for dark
// surfaces, the light sheet dark lines for light ones.
struct Look {
  Rgba FrameFill, FrameLine, FocusLine;
  Rgba HotFill, HotLine, DownFill, DownLine;
  Rgba Chevron, ChevronDim, ChevronBright;
  Rgba PopupFill, PopupLine, ListFill, ListLine;
  Rgba BoxLine, BoxHotLine, BoxFill, BoxHotFill, BoxOn, Tick;
  Rgba TrackFill, BarEnd;
};

Look DarkLook() {
  return {
      .FrameFill = Hex(0x000000, 0.18), .FrameLine = Hex(0xFFFFFF, 0.30), .FocusLine = Hex(0x61B9D2),
      .HotFill = Hex(0xFFFFFF, 0.07), .HotLine = Hex(0xFFFFFF, 0.22),
      .DownFill = Hex(0xFFFFFF, 0.15), .DownLine = Hex(0x61B9D2, 0.75),
      .Chevron = Hex(0xD5D5D5, 0.9), .ChevronDim = Hex(0xAAB3C0), .ChevronBright = Hex(0xFFFFFF),
      .PopupFill = Hex(0x1F2937), .PopupLine = Hex(0x545F72), .ListFill = Hex(0x000000, 0.16),
      .ListLine = Hex(0xFFFFFF, 0.20),
      .BoxLine = Hex(0x9CA3AF), .BoxHotLine = Hex(0xFFFFFF), .BoxFill = Hex(0xFFFFFF, 0.04),
      .BoxHotFill = Hex(0xFFFFFF, 0.12), .BoxOn = Hex(0x61B9D2), .Tick = Hex(0x0C1624),
      .TrackFill = Hex(0xFFFFFF, 0.14), .BarEnd = Hex(0xFFD54A),
  };
}

Look LightLook() {
  return {
      .FrameFill = Hex(0xFFFFFF, 0.85), .FrameLine = Hex(0x8B96A6), .FocusLine = Hex(0x2A7FB0),
      .HotFill = Hex(0x000000, 0.06), .HotLine = Hex(0x000000, 0.20),
      .DownFill = Hex(0x000000, 0.12), .DownLine = Hex(0x2A7FB0, 0.75),
      .Chevron = Hex(0x2A3744, 0.9), .ChevronDim = Hex(0x7A8699), .ChevronBright = Hex(0x2A3744),
      .PopupFill = Hex(0xF7FAFD), .PopupLine = Hex(0xC1C9D3), .ListFill = Hex(0xFFFFFF, 0.55),
      .ListLine = Hex(0x000000, 0.18),
      .BoxLine = Hex(0x7A8699), .BoxHotLine = Hex(0x2A3744), .BoxFill = Hex(0xFFFFFF),
      .BoxHotFill = Hex(0xFFFFFF), .BoxOn = Hex(0x2A7FB0), .Tick = Hex(0xFFFFFF),
      .TrackFill = Hex(0x000000, 0.12), .BarEnd = Hex(0xE0A800),
  };
}

void Colour(cairo_t* cr, const Rgba& c) { cairo_set_source_rgba(cr, c.R, c.G, c.B, c.A); }

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// A frame filling the piece: its line lies half a pixel inside the edge, so
// the whole corner stays within radius + 1 pixels of the piece's corner.
void Frame(cairo_t* cr, double x, double y, double w, double h, double r, const Rgba& fill, const Rgba& line,
           double lineWidth = 1) {
  const double inset = lineWidth / 2;
  RoundedRect(cr, x + inset, y + inset, w - lineWidth, h - lineWidth, r - inset);
  Colour(cr, fill);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, lineWidth);
  Colour(cr, line);
  cairo_stroke(cr);
}

void Polyline(cairo_t* cr, std::initializer_list<std::pair<double, double>> points, const Rgba& c, double width) {
  bool first = true;
  for (auto [px, py] : points) {
    if (first) cairo_move_to(cr, px, py);
    else cairo_line_to(cr, px, py);
    first = false;
  }
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  Colour(cr, c);
  cairo_stroke(cr);
}

// A chevron in an 18 x 14 piece, pointing up or down.
void Chevron(cairo_t* cr, double x, double y, bool up, const Rgba& c) {
  if (up) Polyline(cr, {{x + 5, y + 9}, {x + 9, y + 5}, {x + 13, y + 9}}, c, 1.6);
  else Polyline(cr, {{x + 5, y + 5}, {x + 9, y + 9}, {x + 13, y + 5}}, c, 1.6);
}

// The up-and-down chevron pair of an 11 x 16 piece.
void ChevronPair(cairo_t* cr, double x, double y, const Rgba& c) {
  Polyline(cr, {{x + 2.5, y + 6}, {x + 5.5, y + 3}, {x + 8.5, y + 6}}, c, 1.4);
  Polyline(cr, {{x + 2.5, y + 10}, {x + 5.5, y + 13}, {x + 8.5, y + 10}}, c, 1.4);
}

void CheckBox(cairo_t* cr, double x, double y, const Rgba& fill, const Rgba& line) {
  Frame(cr, x + 0.5, y + 0.5, 15, 15, 3, fill, line, 1.5);
}

void Tick(cairo_t* cr, double x, double y, const Rgba& c) {
  Polyline(cr, {{x + 4.2, y + 8.2}, {x + 6.9, y + 10.9}, {x + 11.8, y + 5.2}}, c, 2);
}

void Circle(cairo_t* cr, double cx, double cy, double r, const Rgba& fill, const Rgba& line, double lineWidth) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  Colour(cr, fill);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, lineWidth);
  Colour(cr, line);
  cairo_stroke(cr);
}

void Dot(cairo_t* cr, double cx, double cy, double r, const Rgba& c) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  Colour(cr, c);
  cairo_fill(cr);
}

// Every piece, at the rectangles the control themes name.
void DrawPieces(cairo_t* cr, const Look& look) {
  // Speed button highlights (nine-slice, border 6).
  Frame(cr, 108, 161, 30, 31, 5, look.HotFill, look.HotLine);
  Frame(cr, 108, 199, 30, 31, 5, look.DownFill, look.DownLine);
  // Scroll and expander chevrons.
  Chevron(cr, 190, 117, true, look.Chevron);
  Chevron(cr, 190, 140, false, look.Chevron);
  // Entry-field frames (nine-slice, border 5 or 7).
  Frame(cr, 253, 79, 40, 26, 4.5, look.FrameFill, look.FrameLine);
  Frame(cr, 253, 109, 40, 26, 4.5, look.FrameFill, look.FocusLine);
  // Combo box chevron pairs.
  ChevronPair(cr, 151, 244, look.ChevronDim);
  ChevronPair(cr, 151, 221, look.ChevronBright);
  // Drop-down background (border 4) and list frame (border 10).
  Frame(cr, 255, 3, 58, 52, 3.5, look.PopupFill, look.PopupLine);
  Frame(cr, 317, 3, 82, 52, 8, look.ListFill, look.ListLine);
  // Check box glyphs.
  CheckBox(cr, 5, 119, look.BoxFill, look.BoxLine);
  CheckBox(cr, 5, 139, look.BoxHotFill, look.BoxHotLine);
  CheckBox(cr, 26, 139, look.BoxOn, look.BoxOn);
  Tick(cr, 26, 139, look.Tick);
  // Radio button glyphs.
  Circle(cr, 57, 127, 7.75, look.BoxFill, look.BoxLine, 1.5);
  Circle(cr, 57, 147, 7.75, look.BoxHotFill, look.BoxHotLine, 1.5);
  Circle(cr, 80, 147, 7.75, look.BoxFill, look.BoxOn, 1.5);
  Dot(cr, 80, 147, 3.75, look.BoxOn);
  // Progress bar: the track (border 3) and the bar (border 2), which runs
  // from transparent to yellow.
  RoundedRect(cr, 273, 290, 31, 8, 3);
  Colour(cr, look.TrackFill);
  cairo_fill(cr);
  cairo_pattern_t* ramp = cairo_pattern_create_linear(275, 0, 486, 0);
  cairo_pattern_add_color_stop_rgba(ramp, 0, look.BarEnd.R, look.BarEnd.G, look.BarEnd.B, 0);
  cairo_pattern_add_color_stop_rgba(ramp, 1, look.BarEnd.R, look.BarEnd.G, look.BarEnd.B, look.BarEnd.A);
  RoundedRect(cr, 275, 319, 211, 6, 2);
  cairo_set_source(cr, ramp);
  cairo_fill(cr);
  cairo_pattern_destroy(ramp);
}

gr::PixelBuffer DrawSheet(const Look& look, double density) {
  const int width = static_cast<int>(std::lround(500 * density));
  const int height = static_cast<int>(std::lround(1000 * density));
  gr::PixelBuffer sheet(width, height);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(sheet.Pixels.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, density, density);
  DrawPieces(cr, look);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "Assets/Style";
    std::filesystem::create_directories(folder);
    struct Density {
      double Factor;
      const char* Suffix;
    };
    const Density densities[] = {{1, ".png"}, {1.5, "@1.5x.png"}, {2, "@2x.png"}};
    for (bool light : {false, true}) {
      const Look look = light ? LightLook() : DarkLook();
      for (const Density& density : densities) {
        const std::string name = std::string("Lumivarstyle") + (light ? "Light" : "") + density.Suffix;
        DrawSheet(look, density.Factor).Save(folder / name, 100);
        std::printf("%s\n", (folder / name).c_str());
      }
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "MakeSkinAtlas: %s\n", error.what());
    return 1;
  }
}
