// Makes the pictures of the splash and about window under Assets/Images/:
//   Splash/Image1.png          512 x 512   the background: a generated dusk
//                                          landscape painted by Watercolor 1,
//                                          toned to blue-grey, on a rounded card
//   Image1.png                 the same picture, the preview box's placeholder
//   Splash/GRLogo.png          1500 x 220  the word mark
//   Splash/StudioText.png      90 x 26, @2x 180 x 52, @4x 360 x 103
//   Splash/BackSwirl.png,
//   Splash/Topswirl.png        235 x 217 each, the emblem's two ribbons
//   Grisaillerie_Icon.ico      16, 32, 48 and 256 pixels, PNG entries
//   DesktopIcon/grisaillerie-N.png  the same icon at the sizes of the
//                              desktop's icon theme, installed with the
//                              desktop entry (not embedded)
// Lettering is set in Inter through Pango. Every run writes the same files.
//
//   MakeSplashPictures [output folder]   (default: Assets/Images)
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/files/PictureEncoders.h"
#include "core/image/PixelBuffer.h"

namespace {

constexpr double kPi = 3.141592653589793;

// A small fixed generator, so the scene is the same on every run.
struct Lcg {
  uint64_t State;
  double NextDouble() {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(State >> 11) / 9007199254740992.0;
  }
};

// A Cairo surface over a new picture of the size (premultiplied ARGB).
struct Surface {
  gr::PixelBuffer Picture;
  cairo_surface_t* Cairo = nullptr;
  cairo_t* Cr = nullptr;

  Surface(int width, int height) : Picture(width, height) {
    std::fill(Picture.Pixels.begin(), Picture.Pixels.end(), 0u);
    Cairo = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(Picture.Pixels.data()),
                                                CAIRO_FORMAT_ARGB32, width, height, width * 4);
    Cr = cairo_create(Cairo);
  }
  ~Surface() {
    cairo_destroy(Cr);
    cairo_surface_destroy(Cairo);
  }
  gr::PixelBuffer Take() {
    cairo_surface_flush(Cairo);
    return Picture.Clone();
  }
};

void SetHex(cairo_t* cr, uint32_t rgb, double alpha = 1) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

struct Stop {
  double At;
  uint32_t Rgb;
  double Alpha = 1;
};

// The pattern with its colour stops.
cairo_pattern_t* Stops(cairo_pattern_t* pattern, std::initializer_list<Stop> stops) {
  for (const Stop& stop : stops)
    cairo_pattern_add_color_stop_rgba(pattern, stop.At, ((stop.Rgb >> 16) & 0xFF) / 255.0,
                                      ((stop.Rgb >> 8) & 0xFF) / 255.0, (stop.Rgb & 0xFF) / 255.0, stop.Alpha);
  return pattern;
}

// Paints the clip, or fills the current path, with the pattern and lets it go.
void PaintWith(cairo_t* cr, cairo_pattern_t* pattern) {
  cairo_set_source(cr, pattern);
  cairo_paint(cr);
  cairo_pattern_destroy(pattern);
}

void FillWith(cairo_t* cr, cairo_pattern_t* pattern) {
  cairo_set_source(cr, pattern);
  cairo_fill(cr);
  cairo_pattern_destroy(pattern);
}

// A ridge line across the picture: a sum of three sines, so hills overlap
// without repeating.
double Ridge(double x, double base, double a1, double f1, double a2, double f2, double a3, double f3) {
  return base + a1 * std::sin(x * f1) + a2 * std::sin(x * f2 + 1.7) + a3 * std::sin(x * f3 + 0.4);
}

void FillBelowRidge(cairo_t* cr, const std::function<double(double)>& ridge, double bottom) {
  cairo_move_to(cr, 0, bottom);
  for (int x = 0; x <= 512; x += 4) cairo_line_to(cr, x, ridge(x));
  cairo_line_to(cr, 512, bottom);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// The scene the painting effect works on: a dusk sky over layered hills and
// a lake with the low sun's reflection, in muted blue-greys.
gr::PixelBuffer Scene() {
  Surface s(512, 512);
  cairo_t* cr = s.Cr;
  PaintWith(cr, Stops(cairo_pattern_create_linear(0, 0, 0, 330), {{0, 0x161E2B}, {0.55, 0x34445A}, {1, 0x8A97A8}}));

  // The low sun and its halo.
  PaintWith(cr, Stops(cairo_pattern_create_radial(330, 300, 4, 330, 300, 190), {{0, 0xE8E4D8, 0.95}, {0.12, 0xC9C6BE, 0.55}, {1, 0x8A97A8, 0}}));

  // Bands of cloud.
  Lcg random{20260101};
  for (int i = 0; i < 26; ++i) {
    const double y = 40 + random.NextDouble() * 220, x = random.NextDouble() * 560 - 40;
    const double w = 80 + random.NextDouble() * 200, h = 6 + random.NextDouble() * 14;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, w / 2, h / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr);
    SetHex(cr, i % 3 == 0 ? 0xB8C0CA : 0x2A3647, 0.18 + 0.2 * random.NextDouble());
    cairo_fill(cr);
  }

  SetHex(cr, 0x526075);
  FillBelowRidge(cr, [](double x) { return Ridge(x, 300, 22, 0.011, 9, 0.031, 4, 0.09); }, 512);
  SetHex(cr, 0x3A465A);
  FillBelowRidge(cr, [](double x) { return Ridge(x, 326, 16, 0.017, 7, 0.043, 3, 0.12); }, 512);

  // The lake with the sun's broken reflection.
  cairo_rectangle(cr, 0, 345, 512, 167);
  FillWith(cr, Stops(cairo_pattern_create_linear(0, 345, 0, 512), {{0, 0x6F7D90}, {1, 0x1A2230}}));
  for (int i = 0; i < 34; ++i) {
    const double y = 350 + i * 4.6, half = (34 - i) * 1.9 + random.NextDouble() * 12;
    SetHex(cr, 0xD9D6CC, 0.5 * (1 - i / 40.0));
    cairo_rectangle(cr, 330 - half + random.NextDouble() * 10 - 5, y, 2 * half, 1.6);
    cairo_fill(cr);
  }

  // The near shore, dark, with a few trees on the left.
  SetHex(cr, 0x1B2330);
  FillBelowRidge(cr, [](double x) { return Ridge(x, 470, 14, 0.013, 6, 0.05, 2, 0.2) - std::max(0.0, 120 - x) * 0.5; },
                 512);
  for (int i = 0; i < 7; ++i) {
    const double x = 18 + i * 19 + random.NextDouble() * 8, top = 330 + random.NextDouble() * 60 + i * 8;
    cairo_move_to(cr, x, top);
    cairo_line_to(cr, x - 14, 500);
    cairo_line_to(cr, x + 14, 500);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  return s.Take();
}

// Toned to the splash's blue-grey: the grey of each pixel mapped onto a
// ramp from deep slate to pale silver, with a little of the painting's own
// colour kept.
void Tone(gr::PixelBuffer& picture) {
  for (uint32_t& p : picture.Pixels) {
    const double r = ((p >> 16) & 0xFF) / 255.0, g = ((p >> 8) & 0xFF) / 255.0, b = (p & 0xFF) / 255.0;
    const double grey = 0.299 * r + 0.587 * g + 0.114 * b;
    const double tr = 0.07 + grey * 0.80, tg = 0.09 + grey * 0.82, tb = 0.13 + grey * 0.84;
    auto mix = [](double toned, double own) { return std::clamp(0.8 * toned + 0.2 * own, 0.0, 1.0); };
    p = 0xFF000000u | static_cast<uint32_t>(std::lround(mix(tr, r) * 255)) << 16 |
        static_cast<uint32_t>(std::lround(mix(tg, g) * 255)) << 8 | static_cast<uint32_t>(std::lround(mix(tb, b) * 255));
  }
}

// A square from low to high on both axes with round corners, as a path.
void RoundedSquare(cairo_t* cr, double low, double high, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, high - radius, low + radius, radius, -kPi / 2, 0);
  cairo_arc(cr, high - radius, high - radius, radius, 0, kPi / 2);
  cairo_arc(cr, low + radius, high - radius, radius, kPi / 2, kPi);
  cairo_arc(cr, low + radius, low + radius, radius, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// The background: the painting on a rounded card, darkened towards the
// bottom where the word mark sits and towards the corners, with a thin
// light edge.
gr::PixelBuffer Background() {
  // A fixed seed: the effect would otherwise seed itself from the clock.
  gr::EffectContext context;
  context.FixedSeed = 2026;
  gr::PixelBuffer painting = gr::EffectRunner::Run(300, Scene(), {30, 40, 45, 100, 25}, &context);
  Tone(painting);
  Surface s(512, 512);
  cairo_t* cr = s.Cr;
  auto card = [cr](double inset, double radius) { RoundedSquare(cr, inset, 512 - inset, radius); };
  cairo_surface_t* paint = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(painting.Pixels.data()), CAIRO_FORMAT_ARGB32, painting.Width, painting.Height,
      painting.Width * 4);
  card(2, 26);
  cairo_clip(cr);
  cairo_set_source_surface(cr, paint, 0, 0);
  cairo_paint(cr);
  cairo_surface_destroy(paint);

  PaintWith(cr, Stops(cairo_pattern_create_linear(0, 250, 0, 512), {{0, 0x0B1018, 0}, {0.45, 0x0B1018, 0.55}, {1, 0x0B1018, 0.88}}));
  PaintWith(cr, Stops(cairo_pattern_create_radial(256, 220, 150, 256, 256, 380), {{0, 0x0B1018, 0}, {1, 0x0B1018, 0.6}}));
  cairo_reset_clip(cr);

  card(2.5, 25.5);
  cairo_set_line_width(cr, 1);
  SetHex(cr, 0xC8D2DE, 0.35);
  cairo_stroke(cr);
  return s.Take();
}

// One line of text in Inter, its ink box fitted into the picture with the
// margin and centred; filled with the pattern.
gr::PixelBuffer Lettering(int width, int height, const char* text, const char* face, int spacing, double margin,
                          const std::function<cairo_pattern_t*(double top, double bottom)>& fill) {
  Surface s(width, height);
  cairo_t* cr = s.Cr;
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  pango_layout_context_changed(layout);
  cairo_font_options_destroy(options);
  PangoFontDescription* description = pango_font_description_from_string(face);
  pango_font_description_set_absolute_size(description, 100.0 * PANGO_SCALE);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(spacing * PANGO_SCALE));
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
  pango_layout_set_text(layout, text, -1);
  PangoRectangle ink;
  pango_layout_get_extents(layout, &ink, nullptr);
  const double inkX = ink.x / double(PANGO_SCALE), inkY = ink.y / double(PANGO_SCALE);
  const double inkW = ink.width / double(PANGO_SCALE), inkH = ink.height / double(PANGO_SCALE);
  const double k = std::min((width - 2 * margin) / inkW, (height - 2 * margin) / inkH);
  const double left = (width - inkW * k) / 2, top = (height - inkH * k) / 2;
  cairo_translate(cr, left - inkX * k, top - inkY * k);
  cairo_scale(cr, k, k);
  pango_cairo_layout_path(cr, layout);
  cairo_identity_matrix(cr);
  cairo_pattern_t* pattern = fill(top, top + inkH * k);
  cairo_set_source(cr, pattern);
  cairo_fill(cr);
  cairo_pattern_destroy(pattern);
  g_object_unref(layout);
  return s.Take();
}

cairo_pattern_t* Silver(double top, double bottom) {
  return Stops(cairo_pattern_create_linear(0, top, 0, bottom), {{0, 0xFFFFFF}, {0.55, 0xE3E9F0}, {1, 0xAEB9C7}});
}

cairo_pattern_t* Slate(double top, double bottom) {
  return Stops(cairo_pattern_create_linear(0, top, 0, bottom), {{0, 0xB9C5D3}, {1, 0x8E9DB0}});
}

// A ribbon along a spiral around (cx, cy): radius r0 e^(g t), t from 0 to
// turns x 2 pi, its width swelling from thin ends to the given width; the
// outline is the spiral offset to both sides.
void Ribbon(cairo_t* cr, double cx, double cy, double r0, double growth, double turns, double start, double width,
            double direction) {
  const int steps = 400;
  std::vector<double> xs, ys, nx, ny, ws;
  for (int i = 0; i <= steps; ++i) {
    const double u = static_cast<double>(i) / steps, t = u * turns * 2 * kPi;
    const double r = r0 * std::exp(growth * t), a = start + direction * t;
    xs.push_back(cx + r * std::cos(a));
    ys.push_back(cy + r * std::sin(a));
    ws.push_back(width * std::pow(std::sin(kPi * u), 0.8) * (0.35 + 0.65 * u));
  }
  for (int i = 0; i <= steps; ++i) {
    const int a = std::max(0, i - 1), b = std::min(steps, i + 1);
    const double dx = xs[b] - xs[a], dy = ys[b] - ys[a], len = std::max(1e-9, std::hypot(dx, dy));
    nx.push_back(-dy / len);
    ny.push_back(dx / len);
  }
  cairo_move_to(cr, xs[0], ys[0]);
  for (int i = 0; i <= steps; ++i) cairo_line_to(cr, xs[i] + nx[i] * ws[i] / 2, ys[i] + ny[i] * ws[i] / 2);
  for (int i = steps; i >= 0; --i) cairo_line_to(cr, xs[i] - nx[i] * ws[i] / 2, ys[i] - ny[i] * ws[i] / 2);
  cairo_close_path(cr);
}

// The back ribbon: broad, slate blue, half-transparent towards its tail.
gr::PixelBuffer BackSwirl() {
  Surface s(235, 217);
  cairo_t* cr = s.Cr;
  Ribbon(cr, 110, 104, 14, 0.21, 1.32, 2.4, 44, 1);
  FillWith(cr, Stops(cairo_pattern_create_linear(20, 20, 215, 200), {{0, 0x8FA6C2, 0.95}, {0.6, 0x5E7594, 0.9}, {1, 0x3E5069, 0.75}}));
  return s.Take();
}

// The top ribbon: narrower, silver-white, turning the other way.
gr::PixelBuffer TopSwirl() {
  Surface s(235, 217);
  cairo_t* cr = s.Cr;
  Ribbon(cr, 124, 112, 12, 0.235, 1.3, -0.6, 24, -1);
  FillWith(cr, Stops(cairo_pattern_create_linear(40, 200, 200, 20), {{0, 0xC9D3DF}, {0.5, 0xF4F7FA}, {1, 0xFFFFFF}}));
  return s.Take();
}

// The program icon at one size: the two ribbons on a dark rounded square.
gr::PixelBuffer Icon(int size, const gr::PixelBuffer& back, const gr::PixelBuffer& top) {
  Surface s(size, size);
  cairo_t* cr = s.Cr;
  RoundedSquare(cr, 0, size, 52.0 * size / 256);
  FillWith(cr, Stops(cairo_pattern_create_linear(0, 0, 0, size), {{0, 0x314158}, {1, 0x111827}}));
  for (const gr::PixelBuffer* ribbon : {&back, &top}) {
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(ribbon->Pixels.data())), CAIRO_FORMAT_ARGB32,
        ribbon->Width, ribbon->Height, ribbon->Width * 4);
    cairo_save(cr);
    const double f = 0.86 * size / ribbon->Width;
    cairo_translate(cr, (size - ribbon->Width * f) / 2, (size - ribbon->Height * f) / 2);
    cairo_scale(cr, f, f);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
  }
  return s.Take();
}

std::vector<uint8_t> Png(const gr::PixelBuffer& picture) {
  auto bytes = gr::PictureEncoders::EncodePng(picture);
  if (!bytes) throw std::runtime_error("cannot encode a PNG");
  return *bytes;
}

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  std::printf("%s\n", path.c_str());
}

// An icon file whose entries are PNG pictures: the header, one directory
// entry per picture (a size of 256 is written as 0), then the pictures.
std::vector<uint8_t> IcoFile(const std::vector<gr::PixelBuffer>& pictures) {
  std::vector<uint8_t> out;
  auto u16 = [&out](uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  std::vector<std::vector<uint8_t>> pngs;
  for (const auto& picture : pictures) pngs.push_back(Png(picture));
  u16(0);
  u16(1);
  u16(static_cast<uint32_t>(pictures.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    out.push_back(static_cast<uint8_t>(pictures[i].Width >= 256 ? 0 : pictures[i].Width));
    out.push_back(static_cast<uint8_t>(pictures[i].Height >= 256 ? 0 : pictures[i].Height));
    out.push_back(0);
    out.push_back(0);
    u16(1);
    u16(32);
    u32(static_cast<uint32_t>(pngs[i].size()));
    u32(offset);
    offset += static_cast<uint32_t>(pngs[i].size());
  }
  for (const auto& png : pngs) out.insert(out.end(), png.begin(), png.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "Assets/Images";
    const std::filesystem::path splash = folder / "Splash";
    const std::vector<uint8_t> background = Png(Background());
    Write(splash / "Image1.png", background);
    Write(folder / "Image1.png", background);
    Write(splash / "GRLogo.png", Png(Lettering(1500, 220, "GRISAILLERIE", "Inter", 18, 14, Silver)));
    const struct {
      const char* Name;
      int Width, Height;
    } studio[] = {{"StudioText.png", 90, 26}, {"StudioText@2x.png", 180, 52}, {"StudioText@4x.png", 360, 103}};
    for (const auto& size : studio) {
      const double margin = size.Height * 0.22;
      Write(splash / size.Name, Png(Lettering(size.Width, size.Height, "STUDIO", "Inter Medium", 40, margin, Slate)));
    }
    const gr::PixelBuffer back = BackSwirl(), top = TopSwirl();
    Write(splash / "BackSwirl.png", Png(back));
    Write(splash / "Topswirl.png", Png(top));
    std::vector<gr::PixelBuffer> icons;
    for (int size : {16, 32, 48, 256}) icons.push_back(Icon(size, back, top));
    Write(folder / "Grisaillerie_Icon.ico", IcoFile(icons));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
      Write(folder / "DesktopIcon" / ("grisaillerie-" + std::to_string(size) + ".png"), Png(Icon(size, back, top)));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "MakeSplashPictures: %s\n", error.what());
    return 1;
  }
}
