// How the canvas draws a path or a picture: colour (straight 0xAARRGGBB,
// not premultiplied), antialiasing, fill or stroke with its geometry and
// dashes, and the blend mode that combines the drawing with what is already
// there. A shader, when set, lays its colours instead of the colour (the
// colour's alpha still applies); a colour filter changes what is laid; an
// image filter draws through a layer that it filters.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace gr {

class Shader;
class ColourFilter;
class ImageFilter;

enum class PaintStyle { Fill, Stroke, StrokeAndFill };
enum class StrokeCap { Butt, Round, Square };
enum class StrokeJoin { Miter, Round, Bevel };

// Porter-Duff operators and the separable and non-separable blend modes.
enum class BlendMode {
  Clear, Src, Dst, SrcOver, DstOver, SrcIn, DstIn, SrcOut, DstOut, SrcATop, DstATop, Xor, Plus,
  Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn, HardLight, SoftLight, Difference, Exclusion, Multiply,
  Hue, Saturation, Color, Luminosity
};

struct Paint {
  uint32_t Colour = 0xFF000000u;
  bool AntiAlias = false;
  PaintStyle Style = PaintStyle::Fill;
  float StrokeWidth = 0.0f;  // 0 strokes a hairline one device pixel wide
  StrokeCap Cap = StrokeCap::Butt;
  StrokeJoin Join = StrokeJoin::Miter;
  float MiterLimit = 4.0f;
  BlendMode Blend = BlendMode::SrcOver;
  std::shared_ptr<const gr::Shader> Shader;
  std::shared_ptr<const gr::ColourFilter> ColourFilter;
  std::shared_ptr<const gr::ImageFilter> ImageFilter;
  // Strokes: lengths of dash and gap in turn (an even count of positive
  // lengths, else no dashes), started Phase into the pattern.
  std::vector<float> DashIntervals;
  float DashPhase = 0.0f;

  uint8_t Alpha() const { return static_cast<uint8_t>(Colour >> 24); }
  bool operator==(const Paint&) const = default;
};

}  // namespace gr
