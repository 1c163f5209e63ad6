// What each blend mode makes of one opaque colour over another, where the
// modes that reach beyond a shape stop, and which paint's mode a thick
// stroke is drawn with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "core/image/Canvas.h"
#include "core/image/SkiaDraw.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using namespace test;

Paint Solid(uint32_t colour, BlendMode blend) {
  Paint p;
  p.Colour = colour;
  p.Blend = blend;
  return p;
}

void ExpectNearColour(uint32_t got, uint32_t expected, const char* what) {
  for (int shift : {24, 16, 8, 0}) {
    int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((expected >> shift) & 0xFF);
    EXPECT_LE(std::abs(a - b), 1) << what << std::hex << " got " << got << " expected " << expected;
  }
}

TEST(CanvasBlendRules, OpaqueColourOverOpaqueColour) {
  // Source 0x804020 over destination 0x406080, per channel s and d in 0..255.
  struct Case {
    BlendMode mode;
    const char* name;
    uint32_t expected;
  };
  const Case cases[] = {
      {BlendMode::SrcOver, "src-over", 0xFF804020u},
      {BlendMode::Multiply, "multiply", 0xFF201810u},    // s d / 255
      {BlendMode::Screen, "screen", 0xFFA08890u},        // s + d - s d / 255
      {BlendMode::Overlay, "overlay", 0xFF403021u},      // 2 s d / 255 where d < 128, else screened
      {BlendMode::Darken, "darken", 0xFF404020u},        // min
      {BlendMode::Lighten, "lighten", 0xFF806080u},      // max
      {BlendMode::Difference, "difference", 0xFF402060u},  // |s - d|
      {BlendMode::Plus, "plus", 0xFFC0A0A0u},            // s + d
  };
  for (const Case& c : cases) {
    PixelBuffer picture = Filled(4, 4, 0xFF406080u);
    Canvas canvas(picture);
    canvas.DrawRect({0, 0, 4, 4}, Solid(0xFF804020u, c.mode));
    canvas.Flush();
    ExpectNearColour(At(picture, 1, 1), c.expected, c.name);
  }
}

TEST(CanvasBlendRules, SourceInStaysInsideItsShape) {
  // Inside the shape source-in keeps the source where the destination is;
  // outside the shape nothing changes.
  PixelBuffer picture = Filled(8, 8, 0x80402010u);
  Canvas canvas(picture);
  canvas.DrawRect({2, 2, 5, 5}, Solid(0xFF00FF00u, BlendMode::SrcIn));
  canvas.Flush();
  ExpectNearColour(At(picture, 3, 3), 0x80008000u, "inside");
  EXPECT_EQ(At(picture, 0, 0), 0x80402010u);
  EXPECT_EQ(At(picture, 6, 6), 0x80402010u);
  EXPECT_EQ(At(picture, 3, 6), 0x80402010u);
}

TEST(CanvasBlendRules, ThickStrokesAreFilledWithTheFillPaintsMode) {
  struct Case {
    BlendMode stroke, fill;
    uint32_t expected;
  };
  // A 3-pixel stroke of 0x8080FF over grey 0x808080.
  const Case cases[] = {{BlendMode::SrcOver, BlendMode::Multiply, 0xFF404080u},
                        {BlendMode::Multiply, BlendMode::SrcOver, 0xFF8080FFu}};
  for (const Case& c : cases) {
    PixelBuffer picture = Filled(12, 12, 0xFF808080u);
    Canvas canvas(picture);
    Paint stroke = Solid(0xFF8080FFu, c.stroke);
    stroke.Style = PaintStyle::Stroke;
    stroke.StrokeWidth = 3.0f;
    Paint fill = Solid(0xFF000000u, c.fill);
    Path scratch, line;
    line.MoveTo(1, 6.5f);
    line.LineTo(11, 6.5f);
    SkiaDraw::StrokePath(canvas, line, stroke, fill, scratch);
    canvas.Flush();
    ExpectNearColour(At(picture, 6, 6), c.expected, "stroke");
    EXPECT_EQ(At(picture, 6, 1), 0xFF808080u);
  }
}

}  // namespace
}  // namespace gr
