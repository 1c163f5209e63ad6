// Makes the program's wordmark pictures under Assets/Images/: "GRLogo" (the
// name, 166 x 24, with its 1.5x and 2x versions of 244 x 36 and 325 x 47) and
// "StudioImage" (the word under it, 45 x 13, with 2x and 4x versions). Each
// is drawn as text in a fixed design box scaled to the picture, in colours
// that read on the dark and on the light panel. Every run writes the same
// files on the same fonts.
//
//   MakeLogos [output folder]   (default: Assets/Images)
#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Picture {
  const char* Name;
  int Width, Height;
};

// Draws text fitted into the design box (boxWidth x boxHeight), left-aligned
// and centred vertically, filled with a left-to-right gradient.
bool Write(const std::filesystem::path& folder, const Picture& picture, const char* text, double boxWidth,
           double boxHeight, double fontSize, double spacing, double fromR, double fromG, double fromB, double toR,
           double toG, double toB) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.Width, picture.Height);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, picture.Width / boxWidth, picture.Height / boxHeight);
  cairo_select_font_face(cr, "Inter", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, fontSize);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);

  // The letters one by one, so that the spacing is ours.
  double width = 0;
  for (const char* c = text; *c; ++c) {
    char letter[2] = {*c, 0};
    cairo_text_extents_t extents;
    cairo_text_extents(cr, letter, &extents);
    width += extents.x_advance + (c[1] ? spacing : 0);
  }
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  const double scaleDown = width > boxWidth ? boxWidth / width : 1;
  cairo_scale(cr, scaleDown, 1);
  const double baseline = (boxHeight + font.ascent - font.descent) / 2;

  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, width, 0);
  cairo_pattern_add_color_stop_rgb(gradient, 0, fromR, fromG, fromB);
  cairo_pattern_add_color_stop_rgb(gradient, 1, toR, toG, toB);
  cairo_set_source(cr, gradient);
  double x = 0;
  for (const char* c = text; *c; ++c) {
    char letter[2] = {*c, 0};
    cairo_move_to(cr, x, baseline);
    cairo_text_path(cr, letter);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, letter, &extents);
    x += extents.x_advance + spacing;
  }
  cairo_fill(cr);
  cairo_pattern_destroy(gradient);
  cairo_destroy(cr);
  const std::string path = (folder / (std::string(picture.Name) + ".png")).string();
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!written) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : "Assets/Images";
  std::filesystem::create_directories(folder);
  bool ok = true;
  for (Picture logo : {Picture{"GRLogo", 166, 24}, Picture{"GRLogo@1.5x", 244, 36}, Picture{"GRLogo@2x", 325, 47}})
    ok &= Write(folder, logo, "Grisaillerie", 166, 24, 21, 4.2, 0.38, 0.73, 0.82, 0.55, 0.50, 0.84);
  for (Picture studio :
       {Picture{"StudioImage", 45, 13}, Picture{"StudioImage@2x", 90, 26}, Picture{"StudioImage@4x", 180, 52}})
    ok &= Write(folder, studio, "STUDIO", 45, 13, 9.5, 1.2, 0.61, 0.64, 0.69, 0.61, 0.64, 0.69);
  return ok ? 0 : 1;
}
