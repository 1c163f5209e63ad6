/*
 * Draws the same pseudo-random marks twice, directly on a canvas and through a MarkBatch, and
 * requires identical pixels. Background and Marks build the input from seeds; DrawnByCanvas gives
 * the reference, and DrawnInBatches repeats it with a chosen worker count and flush interval.
 * Marks overlap and blend, so their order matters and has to survive the queueing. The last test
 * compares the batch's colour conversion with what cairo writes.
 */
#include "core/image/MarkBatch.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/effects/Parallelism.h"
#include "core/image/SkiaDraw.h"

namespace gr {
namespace {

// A premultiplied picture with every kind of pixel, opaque ones most.
PixelBuffer Background(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  PixelBuffer picture(w, h);
  for (uint32_t& p : picture.Pixels) {
    uint32_t a = rng() % 4 == 0 ? rng() & 255u : 255u;
    // Each channel is drawn from 0 to a, since a premultiplied channel may not exceed its alpha.
    // An alpha of 0 gives % 1 and so a clear pixel.
    p = a << 24 | (rng() % (a + 1)) << 16 | (rng() % (a + 1)) << 8 | (rng() % (a + 1));
  }
  return picture;
}

// One mark and the call that draws it: How selects FillPath, DrawPath or StrokePath, in both
// renderers alike.
struct Shape {
  Path Outline;
  Paint Look;
  enum { Draw, Fill, Stroke } How;
};

// Marks of the kinds the drawing effects lay: turned bars, dots, curves and
// polylines, filled and stroked, multiplied and laid over, some across the
// picture's edges and some beyond it.
std::vector<Shape> Marks(int w, int h, uint32_t seed, int count) {
  std::mt19937 rng(seed);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  std::vector<Shape> marks;
  for (int i = 0; i < count; ++i) {
    Shape s;
    s.Look.AntiAlias = true;
    s.Look.Blend = rng() % 2 ? BlendMode::Multiply : BlendMode::SrcOver;
    uint32_t alpha = rng() % 5 == 0 ? 255u : rng() & 255u;
    s.Look.Colour = alpha << 24 | (rng() & 0xFFFFFFu);
    // Centres may lie up to 10 pixels outside the picture, so that clipped and wholly invisible
    // marks occur.
    float cx = static_cast<float>(uniform(-10, w + 10)), cy = static_cast<float>(uniform(-10, h + 10));
    switch (rng() % 4) {
      case 0: {
        float len = static_cast<float>(uniform(2, 30)), thick = static_cast<float>(uniform(0.5, 6));
        // The bar is built around the origin, so turning it leaves its centre in place.
        s.Outline.MoveTo(-len, -thick);
        s.Outline.LineTo(len, -thick);
        s.Outline.LineTo(len, thick);
        s.Outline.LineTo(-len, thick);
        s.Outline.Close();
        s.Outline.Transform(Matrix::Translate(cx, cy) * Matrix::RotateDegrees(static_cast<float>(uniform(0, 360))));
        s.How = Shape::Fill;
        break;
      }
      case 1:
        s.Outline.AddCircle(cx, cy, static_cast<float>(uniform(0.3, 8)));
        s.How = rng() % 2 ? Shape::Fill : Shape::Draw;
        break;
      case 2:
        s.Outline.MoveTo(cx, cy);
        s.Outline.QuadTo(static_cast<float>(cx + uniform(-15, 15)), static_cast<float>(cy + uniform(-15, 15)),
                         static_cast<float>(cx + uniform(-25, 25)), static_cast<float>(cy + uniform(-25, 25)));
        s.Look.Style = PaintStyle::Stroke;
        s.Look.Cap = StrokeCap::Round;
        // One curve in six gets a width of exactly 1, a value the continuous range would hardly
        // ever hit.
        s.Look.StrokeWidth = static_cast<float>(rng() % 6 == 0 ? 1.0 : uniform(0.2, 5));
        s.How = Shape::Stroke;
        break;
      default:
        s.Outline.MoveTo(cx, cy);
        for (int k = 0; k < 4; ++k) {
          s.Outline.LineTo(static_cast<float>(cx + uniform(-20, 20)), static_cast<float>(cy + uniform(-20, 20)));
        }
        s.Look.Style = PaintStyle::Stroke;
        // The casts rely on both enums having their values at 0, 1 and 2.
        s.Look.Cap = static_cast<StrokeCap>(rng() % 3);
        s.Look.Join = static_cast<StrokeJoin>(rng() % 3);
        // A width of 0 is mixed in on purpose, to compare how both ways of drawing treat that edge
        // case.
        s.Look.StrokeWidth = static_cast<float>(rng() % 8 == 0 ? 0.0 : uniform(0.5, 4));
        s.How = Shape::Draw;
        break;
    }
    marks.push_back(s);
  }
  return marks;
}

PixelBuffer DrawnByCanvas(const PixelBuffer& background, std::vector<Shape> marks) {
  PixelBuffer picture = background.Clone();
  Canvas canvas(picture);
  Paint fill;
  fill.AntiAlias = true;
  // This paint has to match the one in DrawnInBatches, or the StrokePath results could not be
  // compared.
  fill.Blend = BlendMode::Multiply;
  Path scratch;
  for (Shape& s : marks) {
    if (s.How == Shape::Fill) SkiaDraw::FillPath(canvas, s.Outline, s.Look);
    if (s.How == Shape::Draw) canvas.DrawPath(s.Outline, s.Look);
    if (s.How == Shape::Stroke) SkiaDraw::StrokePath(canvas, s.Outline, s.Look, fill, scratch);
  }
  canvas.Flush();
  return picture;
}

PixelBuffer DrawnInBatches(const PixelBuffer& background, std::vector<Shape> marks, int workers, size_t every) {
  int saved = Parallelism::Cores.load();
  // The worker count is global state, so the old value is put back after the batch is gone.
  Parallelism::Cores = workers;
  PixelBuffer picture = background.Clone();
  {
    MarkBatch batch(picture);
    Paint fill;
    fill.AntiAlias = true;
    fill.Blend = BlendMode::Multiply;
    for (size_t i = 0; i < marks.size(); ++i) {
      Shape& s = marks[i];
      if (s.How == Shape::Fill) batch.FillPath(s.Outline, s.Look);
      if (s.How == Shape::Draw) batch.DrawPath(s.Outline, s.Look);
      if (s.How == Shape::Stroke) batch.StrokePath(s.Outline, s.Look, fill);
      // With 600 marks and an interval of 37 this flushes 16 times, and the last 8 marks are left
      // to the Flush after the loop. An interval of 0 is not allowed.
      if ((i + 1) % every == 0) batch.Flush();
    }
    batch.Flush();
  }
  Parallelism::Cores = saved;
  return picture;
}

TEST(MarkBatch, GivesTheCanvasPixelsForEveryKindOfMark) {
  struct Case {
    int W, H, Count;
    uint32_t Seed;
  };
  for (auto [w, h, count, seed] : {Case{97, 83, 600, 1}, Case{97, 83, 600, 2}, Case{256, 256, 3000, 3}}) {
    PixelBuffer background = Background(w, h, seed);
    std::vector<Shape> marks = Marks(w, h, seed * 7, count);
    PixelBuffer expected = DrawnByCanvas(background, marks);
    // An interval of 1000 puts 600 marks into a single batch; 37 makes many small ones, whose
    // borders must not show.
    for (auto [workers, every] : {std::pair{1, size_t{1000}}, std::pair{8, size_t{37}}}) {
      PixelBuffer got = DrawnInBatches(background, marks, workers, every);
      ASSERT_EQ(got.Pixels, expected.Pixels) << "seed " << seed << ", " << workers << " workers";
    }
    // Makes sure the marks changed the picture at all, as two untouched backgrounds would compare
    // equal too.
    EXPECT_NE(expected.Pixels, background.Pixels);
  }
}

TEST(MarkBatch, DrawsWhatItCannotQueueInItsTurn) {
  PixelBuffer background = Background(40, 30, 9);
  std::vector<Shape> marks = Marks(40, 30, 5, 40);
  // Without antialiasing, and a stroke-and-fill: both drawn by a canvas
  // between the queued marks.
  marks[10].Look.AntiAlias = false;
  marks[20].Look.Style = PaintStyle::StrokeAndFill;
  marks[20].Look.StrokeWidth = 2.0f;
  marks[20].How = Shape::Draw;
  // The interval exceeds the 40 marks, so no flush from the helper falls between them; the batch
  // itself has to keep the two odd marks in order.
  EXPECT_EQ(DrawnInBatches(background, marks, 8, 1000).Pixels, DrawnByCanvas(background, marks).Pixels);
}

TEST(MarkBatch, PremultipliesAsCairoPaints) {
  uint32_t pixel = 0;
  // The surface writes straight into pixel. ARGB32 is a native 32-bit value with alpha on top, so
  // it compares directly with the result.
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(&pixel), CAIRO_FORMAT_ARGB32, 1, 1, 4);
  cairo_t* cr = cairo_create(surface);
  // SOURCE replaces the pixel, so nothing of the previous colour mixes into the next.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t c = 0; c < 256; c += 3) {
      // The three channels take different values, which exposes swapped ones: c = 3 gives red 3,
      // green 252 and blue 21.
      uint32_t colour = a << 24 | c << 16 | (255 - c) << 8 | (c * 7 & 255u);
      cairo_set_source_rgba(cr, c / 255.0, (255 - c) / 255.0, (c * 7 & 255u) / 255.0, a / 255.0);
      cairo_paint(cr);
      // Cairo requires a flush before the pixels behind a surface are read directly.
      cairo_surface_flush(surface);
      ASSERT_EQ(MarkBatch::Premultiplied(colour), pixel) << std::hex << colour;
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace gr
