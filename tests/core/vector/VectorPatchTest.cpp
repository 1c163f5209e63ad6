/*
 * Checks patches, small vector pictures laid over a larger one through a mask. EncodeMask turns
 * the alpha of a pixel buffer into PNG bytes, and DecodeMask turns such bytes into one coverage
 * byte per pixel, stretched to the patch's Width and Height. The first tests follow that path with
 * own, foreign and broken masks; the later ones put patches into a picture and look at rendering,
 * at what the SVG writer leaves out and at equal output for different worker counts.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "VectorFixtures.h"
#include "core/Errors.h"
#include "core/effects/Parallelism.h"
#include "core/vector/VectorPicture.h"

namespace gr {
namespace {

using test::At;
using test::Picture;
using test::RectShape;

// A mask buffer whose alpha is the coverage given per pixel.
PixelBuffer MaskBuffer(int32_t width, int32_t height, const std::function<uint8_t(int32_t, int32_t)>& alpha) {
  PixelBuffer mask(width, height);
  // The colour bits are the same in each pixel and carry no coverage, so a round trip that read
  // them instead of the alpha would show.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      mask.Pixels[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(alpha(x, y)) << 24 | 0x123456u;
  return mask;
}

// The mask keeps its own size, which may differ from width x height; the stretching happens on
// decoding. It must not be empty, since EncodeMask throws on an empty buffer.
VectorPatch PatchOf(int32_t x, int32_t y, int32_t width, int32_t height, const PixelBuffer& mask) {
  VectorPatch patch;
  patch.X = x;
  patch.Y = y;
  patch.Width = width;
  patch.Height = height;
  patch.Mask = VectorPatch::EncodeMask(mask);
  return patch;
}

TEST(VectorPatch, MaskRoundTripKeepsTheCoverage) {
  PixelBuffer mask = MaskBuffer(7, 5, [](int32_t, int32_t) { return 128; });
  VectorPatch patch = PatchOf(0, 0, 7, 5, mask);
  ASSERT_GT(patch.Mask->size(), 8u);
  auto coverage = patch.DecodeMask();
  ASSERT_TRUE(coverage);
  EXPECT_EQ(*coverage, std::vector<uint8_t>(35, 128));

  // The values run from 0 to 15 * 16 + 2 = 242 and no two pixels share one, so swapped axes or a
  // shifted row cannot go unnoticed.
  PixelBuffer ramp = MaskBuffer(16, 3, [](int32_t x, int32_t y) { return x * 16 + y; });
  auto exact = PatchOf(0, 0, 16, 3, ramp).DecodeMask();
  ASSERT_TRUE(exact);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 16; ++x) EXPECT_EQ((*exact)[y * 16 + x], x * 16 + y);
}

TEST(VectorPatch, MaskOfAnotherSizeIsStretched) {
  PixelBuffer flat = MaskBuffer(4, 4, [](int32_t, int32_t) { return 200; });
  auto coverage = PatchOf(0, 0, 8, 6, flat).DecodeMask();
  ASSERT_TRUE(coverage);
  ASSERT_EQ(coverage->size(), 48u);
  for (uint8_t c : *coverage) EXPECT_NEAR(c, 200, 1);

  // Left half shown, right half hidden, twice as wide: the edge stays in the middle.
  PixelBuffer half = MaskBuffer(4, 2, [](int32_t x, int32_t) { return x < 2 ? 255 : 0; });
  auto wide = PatchOf(0, 0, 8, 2, half).DecodeMask();
  ASSERT_TRUE(wide);
  // Half of 4 columns becomes half of 8, so the edge lies between columns 3 and 4. The limits
  // loosen towards it because the stretch blends neighbouring pixels.
  EXPECT_GE((*wide)[0], 250);
  EXPECT_GE((*wide)[2], 230);
  EXPECT_LE((*wide)[5], 25);
  EXPECT_LE((*wide)[7], 5);
  EXPECT_GT((*wide)[3], (*wide)[4]);
}

// A one-row PNG of the colour type and depth from its packed samples.
std::vector<uint8_t> ForeignPng(int width, int colourType, int depth, const std::vector<uint8_t>& row,
                                const std::vector<uint8_t>& paletteAlpha = {}) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng passes the file to the writer piece by piece. A plain C callback cannot capture, so out
  // travels as the io pointer. Memory needs no flushing, hence the empty second function.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, width, 1, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // A PNG of this colour type must have a palette, and png_write_info writes both chunks, so they
  // have to be set before it. paletteAlpha[i] belongs to palette entry i.
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[2] = {{0, 0, 0}, {200, 100, 50}};
    png_set_PLTE(png, info, palette, 2);
    png_set_tRNS(png, info, paletteAlpha.data(), static_cast<int>(paletteAlpha.size()), nullptr);
  }
  png_write_info(png, info);
  std::vector<uint8_t> samples = row;
  png_write_row(png, samples.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(VectorPatch, ForeignMasksReadTheirCoverageAsPremultipliedRed) {
  // In the palette case the samples are indices: the first pixel takes entry 1, the second takes
  // black, which gives 0 although it is opaque. Entry 1 has different red, green and blue, so
  // reading the wrong channel would show.
  const struct {
    const char* name;
    std::vector<uint8_t> png;
    std::vector<uint8_t> coverage;
  } cases[] = {
      // Grey and alpha: grey x alpha / 255 rounded (200 x 100 / 255 = 78.4).
      {"grey+alpha", ForeignPng(3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {200, 100, 255, 255, 9, 0}), {78, 255, 0}},
      // 16-bit grey keeps the high byte of each sample.
      {"grey 16", ForeignPng(2, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0xFF, 0xAB, 0x01}), {0x12, 0xAB}},
      // A palette with transparency: red 200 at alpha 128 gives 100.
      {"palette", ForeignPng(2, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {255, 128}), {100, 0}},
  };
  for (const auto& c : cases) {
    VectorPatch patch;
    patch.Width = static_cast<int32_t>(c.coverage.size());
    patch.Height = 1;
    patch.Mask = MakeArray(c.png);
    std::optional<std::vector<uint8_t>> coverage = patch.DecodeMask();
    ASSERT_TRUE(coverage) << c.name;
    EXPECT_EQ(*coverage, c.coverage) << c.name;
  }
}

TEST(VectorPatch, UndecodableMasksGiveNothing) {
  VectorPatch patch = PatchOf(0, 0, 4, 4, MaskBuffer(4, 4, [](int32_t, int32_t) { return 255; }));
  VectorPatch none = patch;
  none.Width = 0;
  EXPECT_FALSE(none.DecodeMask());
  none = patch;
  none.Mask = MakeArray(std::vector<uint8_t>{1, 2, 3});
  EXPECT_FALSE(none.DecodeMask());
  none.Mask = EmptyArray<uint8_t>();
  EXPECT_FALSE(none.DecodeMask());
  // A header that claims a picture beyond the limits is refused before decoding.
  std::vector<uint8_t> huge = *patch.Mask;
  // A PNG header holds the width at bytes 16 to 19 and the height at 20 to 23, high byte first, so
  // each 4 becomes 0x7F7F0004, over two billion.
  for (int i : {16, 17, 20, 21}) huge[i] = 0x7F;
  none.Mask = MakeArray(huge);
  EXPECT_FALSE(none.DecodeMask());
  // Cut short.
  none.Mask = MakeArray(std::vector<uint8_t>(patch.Mask->begin(), patch.Mask->end() - 20));
  // The 20 missing bytes are the whole 12-byte end chunk and the last 8 bytes of the chunk before
  // it.
  EXPECT_FALSE(none.DecodeMask());
  EXPECT_THROW(VectorPatch::EncodeMask(PixelBuffer()), ArgumentError);
}

// A red picture with a blue patch whose mask shows only its left half.
VectorPicture Patched() {
  VectorPicture picture = Picture(20, 20, {RectShape(0xFFFF0000u, 0, 0, 20, 20)});
  VectorPatch patch = PatchOf(5, 5, 10, 10, MaskBuffer(10, 10, [](int32_t x, int32_t) { return x < 5 ? 255 : 0; }));
  // Patch coordinates start at its own corner. The mask shows patch columns 0 to 4, so the patch
  // appears in picture columns 5 to 9 only, and its green square covers pixels 5 to 7 both ways.
  patch.Backdrop = 0xFF0000FFu;
  VectorShape gradient = RectShape(0xFF00FF00u, 0, 0, 3, 3);
  gradient.Color2 = 0xFFFFFFFFu;
  gradient.To = {3, 0};
  patch.Shapes = MakeArray(std::vector<VectorShape>{gradient});
  picture.Patches = MakeArray(std::vector<VectorPatch>{patch});
  return picture;
}

TEST(VectorPatch, PatchesAreDrawnMaskedAtTheirRenderedSize) {
  VectorPicture picture = Patched();
  PixelBuffer hard = picture.Render(20, 20, false);
  EXPECT_EQ(At(hard, 7, 10), 0xFF0000FFu);
  EXPECT_EQ(At(hard, 12, 10), 0xFFFF0000u) << "hidden by the mask";
  EXPECT_EQ(At(hard, 3, 3), 0xFFFF0000u);
  EXPECT_EQ(At(hard, 6, 6), 0xFF00FF00u) << "patch shapes are drawn in their solid colour";
  // At twice the size the probes have doubled coordinates: (14, 20) is (7, 10), (12, 12) is (6, 6)
  // and (26, 20) is (13, 10).
  PixelBuffer twice = picture.Render(40, 40, false);
  EXPECT_EQ(At(twice, 14, 20), 0xFF0000FFu);
  EXPECT_EQ(At(twice, 12, 12), 0xFF00FF00u);
  EXPECT_EQ(At(twice, 26, 20), 0xFFFF0000u);
  PixelBuffer smooth = picture.RenderFull();
  EXPECT_EQ(At(smooth, 7, 12), 0xFF0000FFu);
  EXPECT_EQ(At(smooth, 13, 10), 0xFFFF0000u);

  // Half opacity mixes the patch with what lies beneath.
  VectorPicture faint = picture;
  std::vector<VectorPatch> patches = *picture.Patches;
  patches[0].Opacity = 0.5f;
  faint.Patches = MakeArray(patches);
  uint32_t mixed = At(faint.Render(20, 20, false), 7, 10);
  EXPECT_NEAR(static_cast<int>(test::Red(mixed)), 128, 2);
  EXPECT_NEAR(static_cast<int>(test::Blue(mixed)), 128, 2);

  CancelSource source;
  source.Cancel();
  EXPECT_THROW(picture.RenderFull(source.Token()), OperationCanceled);
}

TEST(VectorPatch, WriterLeavesOutWhatOpaquePatchesHide) {
  // A small shape under a full-cover opaque patch, a large one beside it.
  VectorPicture picture = Picture(20, 20, {RectShape(0xFF111111u, 6, 6, 8, 8), RectShape(0xFF222222u, 0, 0, 20, 4)});
  PixelBuffer full = MaskBuffer(12, 12, [](int32_t, int32_t) { return 255; });
  VectorPatch hidden = PatchOf(4, 4, 12, 12, full);  // drawn first, then covered by the next
  hidden.Shapes = MakeArray(std::vector<VectorShape>{RectShape(0xFF333333u, 3, 3, 6, 6)});
  VectorPatch cover = PatchOf(4, 4, 12, 12, full);
  cover.Backdrop = 0xFF00FF00u;
  picture.Patches = MakeArray(std::vector<VectorPatch>{hidden, cover});

  VectorPicture::Visibility visible = picture.VisibleParts();
  // The cover spans 4 to 16 both ways. The shape from 6 to 8 lies well inside it, seam stroke
  // included, while the strip above ends at y = 4 and stays visible.
  EXPECT_EQ(visible.Shapes, (std::vector<bool>{false, true}));
  EXPECT_FALSE(visible.Patches[0]);
  ASSERT_TRUE(visible.Patches[1]);
  std::string svg = picture.ToSvg(true);
  // Each colour belongs to one element, so a missing hex text proves that the element was not
  // written.
  EXPECT_EQ(svg.find("#111111"), std::string::npos);
  EXPECT_EQ(svg.find("#333333"), std::string::npos);
  EXPECT_EQ(svg.find("vpm0"), std::string::npos);
  EXPECT_NE(svg.find("<mask id=\"vpm1\""), std::string::npos) << "ids follow the position in the list";
  EXPECT_NE(svg.find("#222222"), std::string::npos);

  // A translucent cover hides nothing.
  std::vector<VectorPatch> patches = *picture.Patches;
  patches[1].Opacity = 0.9f;
  picture.Patches = MakeArray(patches);
  visible = picture.VisibleParts();
  EXPECT_EQ(visible.Shapes, (std::vector<bool>{true, true}));
  EXPECT_TRUE(visible.Patches[0]);
}

TEST(VectorPatch, LargePatchesGiveTheSameBytesForOneAndEightWorkers) {
  // A patch larger than a work tile is sampled onto the picture in parallel.
  VectorPicture picture = Picture(300, 260, {RectShape(0xFF204080u, 0, 0, 300, 260)});
  VectorPatch patch = PatchOf(7, 5, 280, 250, MaskBuffer(70, 50, [](int32_t x, int32_t y) { return (x * 7 + y * 3) % 256; }));
  patch.Backdrop = 0xFFE0C0A0u;
  patch.Opacity = 0.7f;
  patch.Shapes = MakeArray(std::vector<VectorShape>{test::Shape(0xC0FF2010u, {test::Polygon({{3, 2}, {270, 40}, {120, 240}})})});
  picture.Patches = MakeArray(std::vector<VectorPatch>{patch});
  // Cores is shared by the whole process, so the old value is put back for the tests that run
  // afterwards.
  const int saved = Parallelism::Cores.load();
  Parallelism::Cores = 1;
  PixelBuffer one = picture.RenderFull();
  Parallelism::Cores = 8;
  PixelBuffer eight = picture.RenderFull();
  Parallelism::Cores = saved;
  EXPECT_EQ(one, eight);
  EXPECT_NE(At(one, 150, 130), 0xFF204080u) << "the patch shows";
}

TEST(VectorPatch, CoverTestSeesTheSeamStroke) {
  // The cover reaches exactly to the shape's edge: its seam stroke pokes out.
  VectorPicture picture = Picture(20, 20, {RectShape(0xFF111111u, 6, 6, 10, 10)});
  // One byte per pixel of the 20 x 20 picture, row by row; columns and rows 4 to 11 are covered.
  std::vector<uint8_t> covered(400, 0);
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) covered[y * 20 + x] = 255;
  EXPECT_TRUE(picture.IsCovered(covered, (*picture.Shapes)[0], 0, 0, 1.25f));
  // The cover now ends at x = 10, the shape's right edge. Half of the 1.25 wide stroke lies
  // outside that edge and reaches 10.625, into the cleared column.
  for (int y = 4; y < 12; ++y) covered[y * 20 + 10] = 0;
  EXPECT_FALSE(picture.IsCovered(covered, (*picture.Shapes)[0], 0, 0, 1.25f));
  EXPECT_FALSE(picture.IsCovered(covered, (*picture.Shapes)[0], 15, 0, 0.0f)) << "box leaves the picture";
  EXPECT_TRUE(picture.AllCovered(covered, 4, 4, 6, 8));
  // The last two arguments are width and height: 6 columns from 4 end at column 9, while a seventh
  // takes in the cleared column 10.
  EXPECT_FALSE(picture.AllCovered(covered, 4, 4, 7, 8));
  EXPECT_FALSE(picture.AllCovered(covered, -1, 4, 2, 2));
}

}  // namespace
}  // namespace gr
