// Pictures drawn through the canvas: turned, scaled and tinted pictures laid
// over varied pixels, pinned by digest, and drawn straight onto the canvas
// the same as inside a layer.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/image/Canvas.h"
#include "core/image/ColourFilter.h"
#include "core/image/Path.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using namespace test;

struct Drawing {
  float x, y, degrees, width, height;
  SamplingOptions sampling;
  bool antiAlias;
  uint8_t alpha;
  uint32_t tint;  // 0: none
};

// The picture drawn with its centre at (x, y), turned and stretched over
// width x height, on a copy of the ground; inside a layer when layered, on
// the grid's pixels alone when there is one.
PixelBuffer Draw(const PixelBuffer& ground, const PixelBuffer& image, const Drawing& d, bool layered,
                 const Canvas::PixelGrid* grid = nullptr) {
  PixelBuffer picture = ground.Clone();
  Canvas canvas(picture);
  if (layered) canvas.SaveLayer(nullptr, nullptr);
  canvas.Save();
  canvas.Translate(d.x, d.y);
  canvas.RotateDegrees(d.degrees);
  Paint paint;
  paint.AntiAlias = d.antiAlias;
  paint.Colour = static_cast<uint32_t>(d.alpha) << 24;
  if (d.tint != 0) paint.ColourFilter = ColourFilter::Tint(d.tint, BlendMode::SrcIn);
  const Rect src{0, 0, static_cast<float>(image.Width), static_cast<float>(image.Height)};
  const Rect dst{-d.width / 2, -d.height / 2, d.width / 2, d.height / 2};
  if (grid) {
    canvas.DrawImageRectOnGrid(image, src, dst, d.sampling, &paint, *grid);
  } else {
    canvas.DrawImageRect(image, src, dst, d.sampling, &paint);
  }
  canvas.Restore();
  if (layered) canvas.Restore();
  canvas.Flush();
  return picture;
}

TEST(CanvasImageDrawing, PinnedPictures) {
  // Recorded before the canvas laid pictures without Cairo's compositing;
  // the last case is large enough to be sampled on the workers.
  const PixelBuffer ground = Noise(300, 280, 5, true), image = Noise(97, 61, 6, true);
  const SamplingOptions linear = SamplingOptions::Linear(), mipmaps = SamplingOptions::LinearMipmapNearest();
  struct Case {
    Drawing drawing;
    uint64_t digest;
  };
  const std::vector<Case> cases{
      {{150.3f, 140.7f, 23.5f, 130, 90, linear, true, 255, 0}, 0x974913b4821bb567ull},
      {{150, 140, 0, 97, 61, SamplingOptions::Nearest(), false, 255, 0}, 0xa073934588a0d41eull},
      {{40.5f, 30.25f, 90, 60, 44, linear, true, 200, 0}, 0x95777d8c2ca51a86ull},
      {{10, 270, -61, 150, 120, mipmaps, true, 255, 0xFF3080C0u}, 0x0d66e069adf6c7f7ull},
      {{200.6f, 100.2f, 137, 40, 40, mipmaps, false, 255, 0xC0E0A040u}, 0x9d04f99e1de21508ull},
      {{150, 140, 311, 210, 200, linear, true, 128, 0xFF204060u}, 0x99fe466455480126ull},
      {{150, 140, 17, 330, 300, SamplingOptions::Mitchell(), true, 255, 0}, 0xe7053ce563df3bd2ull},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const PixelBuffer one = Draw(ground, image, cases[k].drawing, false);
    EXPECT_EQ(Hash(one), cases[k].digest) << k;
  }
  // Under a clip: a pixel-aligned rectangle, and a turned one.
  PixelBuffer clipped = ground.Clone();
  {
    Canvas canvas(clipped);
    canvas.ClipRect(Rect{20, 30, 200, 180});
    canvas.Save();
    canvas.RotateDegrees(12);
    canvas.ClipRect(Rect{60, 10, 240, 200}, true);
    canvas.Restore();
    canvas.Translate(120, 110);
    canvas.RotateDegrees(-37);
    Paint paint;
    paint.AntiAlias = true;
    canvas.DrawImageRect(image, Rect{0, 0, 97, 61}, Rect{-80, -50, 80, 50}, linear, &paint);
    canvas.Flush();
  }
  EXPECT_EQ(Hash(clipped), 0x99f3e7d568ea3f33ull);
}

TEST(CanvasImageDrawing, PinnedStamps) {
  // Many turned, stretched and tinted stamps at fractional places, some
  // reaching past the edges, each on the same varied ground: one digest of
  // all the results, recorded as for the pictures above.
  const PixelBuffer ground = Noise(120, 100, 9, true), image = Noise(40, 33, 10, true);
  uint32_t s = 12345;
  auto next = [&](uint32_t n) {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) % n;
  };
  uint64_t digest = 0;
  for (int k = 0; k < 600; ++k) {
    Drawing d{};
    d.x = static_cast<float>(next(14000)) / 100.0f - 10.0f;
    d.y = static_cast<float>(next(12000)) / 100.0f - 10.0f;
    d.degrees = k % 10 == 0 ? 90.0f * static_cast<float>(next(4)) : static_cast<float>(next(36000)) / 100.0f;
    d.width = static_cast<float>(1 + next(9000)) / 100.0f;
    d.height = k % 3 == 0 ? d.width : static_cast<float>(1 + next(9000)) / 100.0f;
    d.sampling = k % 2 == 0 ? SamplingOptions::LinearMipmapNearest() : SamplingOptions::Linear();
    d.antiAlias = k % 5 != 0;
    d.alpha = k % 4 == 0 ? static_cast<uint8_t>(next(256)) : 255;
    d.tint = k % 3 == 1 ? 0u : (next(256) << 24 | next(1u << 24));
    digest = digest * 31 + Hash(Draw(ground, image, d, k % 7 == 0));
  }
  EXPECT_EQ(digest, 0x302ed9ecc9a422adull);
}

TEST(CanvasImageDrawing, GridPixelsTakeTheWholeDrawingsValues) {
  // Tips with clear margins and with ink up to their edges, turned, tinted
  // and faded: each grid pixel as the whole drawing gives it, every other
  // pixel as it was.
  const PixelBuffer ground = Noise(90, 80, 11, true);
  PixelBuffer inked = Noise(30, 26, 12, true), margined = inked.Clone();
  for (int y = 0; y < margined.Height; ++y)
    for (int x = 0; x < margined.Width; ++x)
      if (x < 3 || y < 3 || x >= margined.Width - 3 || y >= margined.Height - 3) margined.Pixels[y * 30 + x] = 0;
  const std::vector<Drawing> drawings{
      {45.3f, 40.6f, 33, 70, 50, SamplingOptions::Linear(), true, 255, 0xFF3080C0u},
      {20.5f, 70.25f, 118, 55, 55, SamplingOptions::LinearMipmapNearest(), true, 190, 0},
      {60, 30, 0, 40, 30, SamplingOptions::Nearest(), false, 255, 0xA0FFFFFFu},
      {44.9f, 39.1f, 271.5f, 120, 20, SamplingOptions::Linear(), true, 255, 0},
      {45.2f, 40.4f, 61, 66, 58, SamplingOptions::Mitchell(), true, 255, 0xFF3080C0u},
      {30.5f, 45.75f, 203.5f, 24, 90, SamplingOptions::Mitchell(), true, 170, 0},
  };
  const std::vector<Canvas::PixelGrid> grids{{0, 0, 89, 79, 1}, {3, 2, 80, 75, 4}, {-7, -9, 200, 200, 5},
                                             {44, 39, 44, 39, 3}, {50, 10, 20, 70, 2}};
  for (const PixelBuffer* image : {&inked, &margined}) {
    for (size_t k = 0; k < drawings.size(); ++k) {
      const Drawing& d = drawings[k];
      const PixelBuffer whole = Draw(ground, *image, d, false);
      for (const Canvas::PixelGrid& grid : grids) {
        const PixelBuffer picture = Draw(ground, *image, d, false, &grid);
        for (int y = 0; y < 80; ++y) {
          for (int x = 0; x < 90; ++x) {
            const bool on = x >= grid.X0 && x <= grid.X1 && y >= grid.Y0 && y <= grid.Y1 && (x - grid.X0) % grid.Step == 0 &&
                            (y - grid.Y0) % grid.Step == 0;
            ASSERT_EQ(At(picture, x, y), At(on ? whole : ground, x, y)) << k << " " << x << " " << y << " " << grid.Step;
          }
        }
      }
    }
  }
  // Under a clip that is not whole pixels the whole picture is drawn: a
  // clip set directly, one by a path, one through the canvas's context and
  // one left by a restore that undid only a later state.
  Path diamond;
  diamond.MoveTo(45, 5);
  diamond.LineTo(85, 40);
  diamond.LineTo(45, 75);
  diamond.LineTo(5, 40);
  diamond.Close();
  const std::vector<std::function<void(Canvas&)>> clips{
      [](Canvas& canvas) { canvas.ClipRect(Rect{10.5f, 10.5f, 60.5f, 50.5f}, true); },
      [&](Canvas& canvas) { canvas.ClipPath(diamond, ClipOp::Intersect, true); },
      [](Canvas& canvas) {
        cairo_rectangle(canvas.Context(), 12.25, 8.5, 50, 40);
        cairo_clip(canvas.Context());
      },
      [](Canvas& canvas) {
        canvas.ClipRect(Rect{10.5f, 10.5f, 60.5f, 50.5f}, true);
        canvas.Save();
        canvas.Restore();
      },
  };
  for (size_t k = 0; k < clips.size(); ++k) {
    PixelBuffer clipped = ground.Clone(), expected = ground.Clone();
    for (PixelBuffer* picture : {&clipped, &expected}) {
      Canvas canvas(*picture);
      clips[k](canvas);
      canvas.Translate(40, 40);
      Paint paint;
      if (picture == &clipped) {
        canvas.DrawImageRectOnGrid(inked, Rect{0, 0, 30, 26}, Rect{-30, -20, 30, 20}, SamplingOptions::Linear(), &paint,
                                   Canvas::PixelGrid{0, 0, 89, 79, 3});
      } else {
        canvas.DrawImageRect(inked, Rect{0, 0, 30, 26}, Rect{-30, -20, 30, 20}, SamplingOptions::Linear(), &paint);
      }
      canvas.Flush();
    }
    EXPECT_EQ(clipped, expected) << k;
  }
}

}  // namespace
}  // namespace gr

namespace gr {
namespace {

// A colour filter that colours clear pixels too: grid pixels still take the
// whole drawing's values, outside the picture's outline nothing changes.
TEST(CanvasImageDrawing, GridPixelsWithAFilterThatColoursClearPixels) {
  const PixelBuffer ground = test::Noise(90, 80, 13, true);
  PixelBuffer tip = test::Noise(30, 26, 14, true);
  for (int y = 0; y < tip.Height; ++y)
    for (int x = 0; x < tip.Width; ++x)
      if (x < 4 || y < 4 || x >= tip.Width - 4 || y >= tip.Height - 4) tip.Pixels[y * 30 + x] = 0;
  auto draw = [&](BlendMode mode, float degrees, const Canvas::PixelGrid* grid) {
    PixelBuffer picture = ground.Clone();
    Canvas canvas(picture);
    canvas.Translate(44.5f, 40.25f);
    canvas.RotateDegrees(degrees);
    Paint paint;
    paint.ColourFilter = ColourFilter::Tint(0xC0408020u, mode);
    const Rect src{0, 0, 30, 26}, dst{-33, -27, 33, 27};
    if (grid) {
      canvas.DrawImageRectOnGrid(tip, src, dst, SamplingOptions::Linear(), &paint, *grid);
    } else {
      canvas.DrawImageRect(tip, src, dst, SamplingOptions::Linear(), &paint);
    }
    canvas.Flush();
    return picture;
  };
  const Canvas::PixelGrid grid{1, 2, 88, 79, 3};
  for (BlendMode mode : {BlendMode::DstOver, BlendMode::SrcOver, BlendMode::Xor}) {
    for (float degrees : {0.0f, 31.0f, 90.0f, 203.5f}) {
      const PixelBuffer whole = draw(mode, degrees, nullptr), picture = draw(mode, degrees, &grid);
      ASSERT_NE(whole, ground);
      for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 90; ++x) {
          const bool on = x >= grid.X0 && y >= grid.Y0 && (x - grid.X0) % grid.Step == 0 && (y - grid.Y0) % grid.Step == 0;
          ASSERT_EQ(test::At(picture, x, y), test::At(on ? whole : ground, x, y)) << degrees << " " << x << " " << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace gr
