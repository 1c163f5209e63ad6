// Makes Assets/Grisaillerie_LUTs.zip, the colour looks the LUTs effect offers:
// 18 tables in the .cube format in one folder, each computed from a small
// colour-grading formula of our own that fits its name (warm, cool, faded,
// teal and orange, black and white ...). The archive is a pure function of
// the formulas: entries are written in a fixed order with a fixed time, so
// every run writes the same bytes.
//
//   MakeLuts [output path]   (default: Assets/Grisaillerie_LUTs.zip)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tools/ToolZip.h"

namespace {

struct Rgb {
  double R, G, B;
};

using Grade = std::function<Rgb(Rgb)>;

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double Luma(Rgb c) { return 0.2126 * c.R + 0.7152 * c.G + 0.0722 * c.B; }
double Mix(double a, double b, double t) { return a + (b - a) * t; }

// A smooth S around mid-grey: amount 0 none, 1 strong.
double Contrast(double v, double amount) {
  const double s = v * v * (3 - 2 * v);
  return Mix(v, s, amount);
}

Rgb Each(Rgb c, const std::function<double(double)>& f) { return {f(c.R), f(c.G), f(c.B)}; }

Rgb Saturate(Rgb c, double amount) {
  const double y = Luma(c);
  return {y + (c.R - y) * amount, y + (c.G - y) * amount, y + (c.B - y) * amount};
}

// Blacks lifted to low, whites pulled down to high.
Rgb Fade(Rgb c, double low, double high) {
  return Each(c, [&](double v) { return low + v * (high - low); });
}

// Shadows tinted towards one colour and highlights towards another.
Rgb SplitTone(Rgb c, Rgb shadow, Rgb highlight, double amount) {
  const double y = Clamp01(Luma(c));
  const double ws = (1 - y) * (1 - y) * amount, wh = y * y * amount;
  return {c.R + (shadow.R - 0.5) * ws + (highlight.R - 0.5) * wh, c.G + (shadow.G - 0.5) * ws + (highlight.G - 0.5) * wh,
          c.B + (shadow.B - 0.5) * ws + (highlight.B - 0.5) * wh};
}

Rgb Grey(double y) { return {y, y, y}; }

// Highlights rolled off softly instead of clipping.
double Shoulder(double v, double knee) { return v < knee ? v : knee + (1 - knee) * std::tanh((v - knee) / (1 - knee)); }

// Extra saturation for colours that have little (vibrance).
Rgb Vibrance(Rgb c, double amount) {
  const double hi = std::max({c.R, c.G, c.B}), lo = std::min({c.R, c.G, c.B});
  return Saturate(c, 1 + amount * (1 - (hi - lo)));
}

struct Table {
  const char* Name;
  int Size;
  Grade Formula;
};

std::vector<Table> Tables() {
  return {
      {"Architecture", 33,
       [](Rgb c) {
         c = Saturate(Each(c, [](double v) { return Contrast(v, 0.35); }), 0.8);
         return SplitTone(c, {0.42, 0.48, 0.6}, {0.52, 0.5, 0.48}, 0.25);
       }},
      {"Blues", 32,
       [](Rgb c) {
         const double y = Luma(c);
         return Rgb{c.R * 0.86, c.G * 0.96 + 0.02, c.B * 1.05 + 0.06 * (1 - y)};
       }},
      {"Cinematic saturation", 33,
       [](Rgb c) { return Saturate(Each(c, [](double v) { return Contrast(v, 0.5); }), 1.3); }},
      {"Cinematic", 33,
       [](Rgb c) {
         c = Each(c, [](double v) { return Contrast(v, 0.4); });
         return SplitTone(Saturate(c, 0.9), {0.3, 0.55, 0.62}, {0.7, 0.52, 0.35}, 0.55);
       }},
      {"Cyan skies", 25,
       [](Rgb c) {
         // Blue colours move towards cyan and deepen; the rest stays.
         const double blue = Clamp01((c.B - std::max(c.R, c.G * 0.8)) * 3);
         return Rgb{c.R * (1 - 0.25 * blue), c.G + (c.B - c.G) * 0.45 * blue, c.B * (1 - 0.08 * blue)};
       }},
      {"Film print", 33,
       [](Rgb c) {
         c = Each(c, [](double v) { return Shoulder(Contrast(v, 0.3), 0.75); });
         return Saturate(Fade(Rgb{c.R * 1.02, c.G, c.B * 0.96}, 0.035, 0.97), 0.88);
       }},
      {"Film tone 1", 25,
       [](Rgb c) {
         c = Fade(Saturate(c, 0.8), 0.07, 0.93);
         return SplitTone(c, {0.46, 0.56, 0.5}, {0.53, 0.52, 0.46}, 0.3);
       }},
      {"Film tone 2", 25,
       [](Rgb c) {
         c = Fade(Saturate(c, 0.85), 0.05, 0.95);
         return SplitTone(c, {0.58, 0.44, 0.56}, {0.6, 0.54, 0.38}, 0.35);
       }},
      {"Golden hour", 32,
       [](Rgb c) {
         c = Each(c, [](double v) { return std::pow(Clamp01(v), 0.92); });
         return Saturate(Rgb{c.R * 1.07 + 0.02, c.G * 1.0 + 0.01, c.B * 0.82}, 1.1);
       }},
      {"HDR natural", 33,
       [](Rgb c) {
         // Shadows opened and highlights compressed around the picture's
         // brightness, a little more colour.
         const double y = Clamp01(Luma(c));
         const double lifted = std::pow(y, 0.8), gain = y > 1e-6 ? Shoulder(lifted, 0.7) / y : 1.25;
         return Saturate(Each(c, [&](double v) { return v * std::min(gain, 1.8); }), 1.1);
       }},
      {"HDR", 33,
       [](Rgb c) {
         const double y = Clamp01(Luma(c));
         const double lifted = std::pow(y, 0.65), gain = y > 1e-6 ? Shoulder(lifted, 0.6) / y : 1.5;
         c = Each(c, [&](double v) { return Contrast(Clamp01(v * std::min(gain, 2.4)), 0.25); });
         return Saturate(c, 1.25);
       }},
      {"Kodachrome", 32,
       [](Rgb c) {
         c = Each(c, [](double v) { return Contrast(v, 0.45); });
         // Warm colours richer, blues deeper.
         const double warm = Clamp01(c.R - c.B);
         return Saturate(Rgb{c.R * (1 + 0.08 * warm), c.G * (1 + 0.02 * warm), c.B * 0.94 - 0.02}, 1.25);
       }},
      {"Monochrome artistic", 25,
       [](Rgb c) {
         const double y = Contrast(Clamp01(0.3 * c.R + 0.55 * c.G + 0.15 * c.B), 0.7);
         return SplitTone(Grey(y), {0.45, 0.48, 0.56}, {0.54, 0.52, 0.47}, 0.2);
       }},
      {"Monochrome balanced", 25, [](Rgb c) { return Grey(Luma(c)); }},
      {"Monochrome vintage", 25,
       [](Rgb c) {
         const double y = 0.04 + Contrast(Clamp01(Luma(c)), 0.2) * 0.88;
         return Rgb{y * 1.08, y * 0.98, y * 0.82};
       }},
      {"Portrait", 33,
       [](Rgb c) {
         // Softer contrast, warmer skin, calmer colour.
         c = Each(c, [](double v) { return Mix(v, std::pow(Clamp01(v), 0.9), 0.6); });
         return Saturate(Rgb{c.R * 1.03 + 0.01, c.G * 1.0, c.B * 0.95}, 0.9);
       }},
      {"Rich colors", 32,
       [](Rgb c) { return Saturate(Each(c, [](double v) { return Contrast(v, 0.2); }), 1.35); }},
      {"Vibrant light", 32,
       [](Rgb c) {
         c = Each(c, [](double v) { return Shoulder(std::pow(Clamp01(v), 0.85), 0.8); });
         return Vibrance(c, 0.5);
       }},
  };
}

std::string Cube(const Table& table) {
  std::string text = "# Grisaillerie Studio colour look\nTITLE \"" + std::string(table.Name) + "\"\n";
  text += "LUT_3D_SIZE " + std::to_string(table.Size) + "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
  const int n = table.Size;
  char line[64];
  for (int b = 0; b < n; ++b) {
    for (int g = 0; g < n; ++g) {
      for (int r = 0; r < n; ++r) {
        const Rgb out = table.Formula({r / double(n - 1), g / double(n - 1), b / double(n - 1)});
        std::snprintf(line, sizeof line, "%.4f %.4f %.4f\n", Clamp01(out.R), Clamp01(out.G), Clamp01(out.B));
        text += line;
      }
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "Assets/Grisaillerie_LUTs.zip";
  const std::vector<Table> tables = Tables();
  std::vector<tools::ZipEntry> entries;
  for (const Table& table : tables) entries.push_back({std::string("LUTs/") + table.Name + ".cube", Cube(table)});
  try {
    // 2024-01-01 00:00 UTC, so the archive does not depend on the clock.
    tools::WriteZip(out, entries, ZIP_CM_DEFLATE, 9, 1704067200);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  std::printf("wrote %s (%zu tables)\n", out.c_str(), tables.size());
  return 0;
}
