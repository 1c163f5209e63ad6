/*
 * Draws text and pictures onto canvases and prepares the fonts and pictures for it. MakeFont asks
 * fontconfig, through FindFace, which face is really installed, and marks as synthetic whatever
 * requested style that face lacks. DrawText and DrawImage work on a caller's canvas, which DrawOn
 * can supply over a copy of a picture, while TrimTransparent and HalveDown cut or shrink shared
 * pictures without altering them.
 */
#include "core/effects/photolab/PaintKit.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/image/ImageFilters.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Paint.h"
#include "core/image/Sampling.h"

namespace gr::PaintKit {
namespace {

// What a face of the system really is, before any style fontconfig would
// imitate: its weight on the 100..900 scale and whether it slants.
struct Face {
  double Weight = 400.0;
  bool Slanted = false;
};

// Fontconfig's configuration is shared; its calls are made one at a time.
std::mutex& FontconfigLock() {
  static std::mutex lock;
  return lock;
}

// The face fontconfig picks for the family in that style, described by the
// face's own properties; nothing when no installed face belongs to the family.
std::optional<Face> FindFace(const std::string& family, bool bold, bool italic) {
  std::lock_guard<std::mutex> lock(FontconfigLock());
  const auto* name = reinterpret_cast<const FcChar8*>(family.c_str());
  // The family's own faces, as the files describe them.
  FcPattern* wanted = FcPatternCreate();
  FcPatternAddString(wanted, FC_FAMILY, name);
  FcObjectSet* fields = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, nullptr);
  // Listed while the pattern holds the family alone; with weight and slant added first, faces in
  // other styles would be missing from the list.
  FcFontSet* faces = FcFontList(nullptr, wanted, fields);
  FcObjectSetDestroy(fields);
  std::optional<Face> found;
  if (faces != nullptr && faces->nfont > 0) {
    FcPatternAddInteger(wanted, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(wanted, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // FcFontMatch expects a pattern that has been through both substitutions.
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, wanted, &result);
    FcChar8* file = nullptr;
    int index = 0;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      // The match can be a fallback from another family, so it counts when the same file and index
      // appear among the family's faces; the index tells apart faces within one collection file.
      // The file string belongs to match, which is therefore destroyed after this loop.
      for (int k = 0; k < faces->nfont && !found; ++k) {
        FcChar8* faceFile = nullptr;
        int faceIndex = 0;
        if (FcPatternGetString(faces->fonts[k], FC_FILE, 0, &faceFile) != FcResultMatch) continue;
        FcPatternGetInteger(faces->fonts[k], FC_INDEX, 0, &faceIndex);
        if (faceIndex != index || std::strcmp(reinterpret_cast<const char*>(faceFile),
                                              reinterpret_cast<const char*>(file)) != 0) {
          continue;
        }
        // These defaults stay when the face does not give a field as a plain number.
        double weight = FC_WEIGHT_REGULAR;
        int slant = FC_SLANT_ROMAN;
        FcPatternGetDouble(faces->fonts[k], FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(faces->fonts[k], FC_SLANT, 0, &slant);
        found = Face{FcWeightToOpenTypeDouble(weight), slant != FC_SLANT_ROMAN};
      }
    }
    // The match left the family's faces (a fallback face): the family's
    // faces stand, described as upright and regular.
    if (!found) found = Face{};
    if (match != nullptr) FcPatternDestroy(match);
  }
  if (faces != nullptr) FcFontSetDestroy(faces);
  FcPatternDestroy(wanted);
  return found;
}

// NaN is handled apart because std::clamp would pass it on, and converting it to an integer is
// undefined.
float Unit(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

uint8_t AlphaOf(float opacity) { return static_cast<uint8_t>(RoundEven(Unit(opacity) * 255.0f)); }

}  // namespace

std::string DefaultFamily() { return "Inter"; }

Font MakeFont(const std::string& family, bool bold, bool italic, float size) {
  std::string chosen = Text::StandIn(family);
  std::optional<Face> face = FindFace(chosen, bold, italic);
  // The requested family is not installed: the default takes its place, and if that is missing
  // too, a regular upright face is assumed.
  if (!face) {
    chosen = Text::StandIn(DefaultFamily());
    face = FindFace(chosen, bold, italic).value_or(Face{});
  }
  Font font;
  font.Family = chosen;
  font.Size = size;
  // Bold requested with a 400 face sets SyntheticBold, with a 700 face Bold; a heavy face without
  // a request for bold sets neither.
  const bool heavy = face->Weight >= 600.0;
  font.Bold = bold && heavy;
  font.SyntheticBold = bold && !heavy;
  font.Italic = italic && face->Slanted;
  font.SyntheticItalic = italic && !face->Slanted;
  return font;
}

void DrawText(Canvas& canvas, const std::string& text, float x, float y, const Font& font, uint32_t colour,
              float opacity, bool shadow, float shadowScale) {
  Paint paint;
  paint.AntiAlias = true;
  // Opacity scales the colour's own alpha: 0x80 at 0.5 gives 64, or 0x40.
  const auto alpha = static_cast<uint32_t>(RoundEven(static_cast<float>(colour >> 24) * Unit(opacity)));
  paint.Colour = (colour & 0x00FFFFFFu) | alpha << 24;
  if (shadow) {
    const float s = shadowScale;
    paint.ImageFilter = ImageFilters::DropShadow(5.0f * s, 5.0f * s, 3.0f * s, 3.0f * s, 0xBF000000u, false);
  }
  Text::Draw(canvas, text, font, x, y, paint);
}

void DrawImage(Canvas& canvas, const PixelBuffer& image, const Rect& destination, float opacity) {
  Paint paint;
  paint.Colour = static_cast<uint32_t>(AlphaOf(opacity)) << 24;
  const Rect whole{0.0f, 0.0f, static_cast<float>(image.Width), static_cast<float>(image.Height)};
  canvas.DrawImageRect(image, whole, destination, SamplingOptions::Mitchell(), &paint);
}

PixelBuffer DrawOn(const PixelBuffer& picture, const std::function<void(Canvas&)>& draw) {
  PixelBuffer copy;
  copy.Pixels = CopiedVector(picture.Pixels);
  copy.Width = picture.Width;
  copy.Height = picture.Height;
  // An empty picture comes back without draw being called.
  if (copy.Width <= 0 || copy.Height <= 0) return copy;
  {
    Canvas canvas(copy);
    draw(canvas);
    // Flushed, and the canvas ended with its block, before the copy is returned.
    canvas.Flush();
  }
  return copy;
}

std::shared_ptr<const PixelBuffer> TrimTransparent(const std::shared_ptr<const PixelBuffer>& picture) {
  if (!picture) return picture;
  const int32_t w = picture->Width, h = picture->Height;
  int32_t left = w, top = h, right = -1, bottom = -1;
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* row = picture->Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; ++x) {
      // Alpha is the top byte, so this one comparison treats alpha up to 8 as transparent,
      // whatever the colour bits.
      if (row[x] <= 0x08FFFFFFu) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = y;
    }
  }
  // Still -1 when nothing visible was found; the picture then comes back whole, not as an empty
  // crop.
  if (right < 0) return picture;
  if (left == 0 && top == 0 && right == w - 1 && bottom == h - 1) return picture;
  return std::make_shared<const PixelBuffer>(picture->Crop(left, top, right - left + 1, bottom - top + 1));
}

std::shared_ptr<const PixelBuffer> HalveDown(const std::shared_ptr<const PixelBuffer>& picture, int32_t wanted) {
  std::shared_ptr<const PixelBuffer> image = picture;
  if (!picture) return image;
  int32_t w = picture->Width, h = picture->Height;
  // A width of 1000 with 200 wanted goes to 500 and 250 and stops, since 125 would be too small.
  // Halving in steps keeps linear sampling from skipping source pixels as one large reduction
  // would.
  while (wanted > 0) {
    w /= 2;
    if (w < wanted || w <= 0) break;
    h /= 2;
    // A very flat picture runs out of height first; image still holds the last valid step.
    if (h <= 0) break;
    auto reduced = std::make_shared<PixelBuffer>(NewPicture(w, h));
    {
      Canvas canvas(*reduced);
      const Rect source{0.0f, 0.0f, static_cast<float>(image->Width), static_cast<float>(image->Height)};
      canvas.DrawImageRect(*image, source, Rect{0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)},
                           SamplingOptions::Linear());
      canvas.Flush();
    }
    image = std::move(reduced);
  }
  return image;
}

}  // namespace gr::PaintKit
