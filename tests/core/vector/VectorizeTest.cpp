/*
 * Checks the conversion of a pixel picture into coloured shapes bounded by loops of line and curve
 * segments. Most tests send a generated picture through RunEffect together with an EffectContext;
 * the run leaves its VectorPicture in that context, and the test then examines the shapes, SVG
 * text or rendering. The context carries inputs too, such as the cancel token, the progress
 * callback, the contour settings and the whole picture behind a crop, so these have to be set
 * before the run. The other tests call single steps such as Settings, Smooth, Sharpen and
 * CleanLabels directly on small inputs.
 */
#include "core/vector/Vectorize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "VectorizeFixtures.h"
#include "core/Errors.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/vector/SvgFile.h"
#include "core/vector/VectorPicture.h"

namespace gr {
namespace {

// The second value is the smoothing level, which Smooth and CachedHistogram take on its own. The
// other four, in this order, are the arguments of Settings, as the call with 30, 50, 35, 35 below
// shows.
const std::vector<int32_t> kDefaults = {30, 15, 50, 35, 35};

PixelBuffer RunEffect(const PixelBuffer& source, EffectContext& context,
                      const std::vector<int32_t>& parameters = kDefaults) {
  return EffectRunner::Run(505, source, parameters, &context);
}

// Pictures of a few flat colours: rectangles on a background.
PixelBuffer Flat(int32_t width, int32_t height) {
  PixelBuffer picture(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t colour = 0xFF2050A0u;
      // Integer division fixes the edges. At 64 x 48 this rectangle covers columns 16 to 31 and
      // rows 12 to 35, 384 pixels, with background all round it. The next one covers columns 40 to
      // 63 and rows 24 to 47, 576 pixels, and touches the right and bottom borders.
      if (x >= width / 4 && x < width / 2 && y >= height / 4 && y < height * 3 / 4) colour = 0xFFE0C040u;
      if (x >= width * 5 / 8 && y >= height / 2) colour = 0xFF30A040u;
      picture.Pixels[static_cast<size_t>(y) * width + x] = colour;
    }
  }
  return picture;
}

TEST(VectorizeTest, SettingsAtTheDefaults) {
  Vectorize::Settings s(30, 50, 35, 35);
  // The expected values here and in the next test fit first argument + 2 for Colors (0, 30, 100
  // give 2, 32, 102) and 10^(second argument / 25) for MinArea (0, 50, 100 give 1, 100, 10000).
  EXPECT_EQ(s.Colors, 32);
  EXPECT_EQ(s.MinArea, 100);
  EXPECT_FLOAT_EQ(s.Tolerance, 1.8575f);
  EXPECT_FLOAT_EQ(s.FitError, 2.064969f);
  // The limits are stored as cosines, so the wider angle of 66.25 degrees has the smaller value.
  // The expectation is computed in double and narrowed at the end, which keeps it within the few
  // float steps EXPECT_FLOAT_EQ allows.
  EXPECT_FLOAT_EQ(s.CornerCos, static_cast<float>(std::cos(41.25 * 3.141592653589793 / 180)));
  EXPECT_FLOAT_EQ(s.CornerCos2, static_cast<float>(std::cos(66.25 * 3.141592653589793 / 180)));
  EXPECT_FLOAT_EQ(s.Roundness, 0.274625f);
  EXPECT_EQ(s.OutlineSmoothing, 0.0f);
  EXPECT_EQ(s.ToleranceBoost, 1.0f);
}

TEST(VectorizeTest, SettingsAtTheEnds) {
  struct Case {
    int32_t P1, P3, P4, P5;
    int32_t Colors, MinArea;
  };
  // Parameters beyond 0 ... 100 are held at the ends.
  for (Case c : {Case{0, 0, 0, 0, 2, 1}, Case{100, 100, 100, 100, 102, 10000}, Case{500, 400, 300, 200, 102, 10000},
                 Case{-7, -3, -1, -9, 2, 1}}) {
    Vectorize::Settings s(c.P1, c.P3, c.P4, c.P5);
    EXPECT_EQ(s.Colors, c.Colors) << c.P1;
    EXPECT_EQ(s.MinArea, c.MinArea) << c.P3;
    // Comparing whole Settings objects goes beyond the two fields in the table: raw and clamped
    // arguments must lead to equal settings, so 500 has to count as 100 and -7 as 0.
    EXPECT_EQ(s, Vectorize::Settings(Vectorize::ClampParameter(c.P1), Vectorize::ClampParameter(c.P3),
                                     Vectorize::ClampParameter(c.P4), Vectorize::ClampParameter(c.P5)));
  }
  Vectorize::Settings sharp(30, 50, 100, 0);
  EXPECT_FLOAT_EQ(sharp.Tolerance, 14.0f);
  EXPECT_FLOAT_EQ(sharp.FitError, 81.0f);
  EXPECT_FLOAT_EQ(sharp.Roundness, 1.0f);
  EXPECT_FLOAT_EQ(sharp.OutlineSmoothing, 16.0f);
  EXPECT_FLOAT_EQ(sharp.ToleranceBoost, 3.0f);
}

TEST(VectorizeTest, ColoursAndSmoothingBeyondTheRangeAreHeldAtItsEnds) {
  PixelBuffer source = test::Photo(40, 32);
  // Runs the effect with a fresh context per call and compares the SVG text. This reaches the
  // smoothing level as well, which is not among the arguments of Settings.
  auto svgOf = [&](std::vector<int32_t> parameters) {
    EffectContext context;
    RunEffect(source, context, parameters);
    return context.Vector->ToSvg(true);
  };
  EXPECT_EQ(svgOf({1000, 100000, 50, 35, 35}), svgOf({100, 100, 50, 35, 35}));
  EXPECT_EQ(svgOf({-50, -20, 50, 35, 35}), svgOf({0, 0, 50, 35, 35}));
}

TEST(VectorizeTest, RegisteredUnder505) {
  EXPECT_TRUE(EffectRegistry::Find(505).has_value());
  EffectContext context;
  PixelBuffer source = Flat(48, 32);
  PixelBuffer result = RunEffect(source, context);
  ASSERT_TRUE(context.Vector);
  EXPECT_EQ(result.Width, 48);
  EXPECT_EQ(result.Height, 32);
  // The pixels are the vector picture's own rendering.
  EXPECT_EQ(result, context.Vector->RenderFull());
}

TEST(VectorizeTest, FlatColoursBecomeOneShapeEach) {
  EffectContext context;
  PixelBuffer source = Flat(64, 48);
  // Smoothing 0 works on the source pixels themselves, and a third value of 0 gives MinArea 1, so
  // the flat colours stay unmixed and small regions are not merged away.
  RunEffect(source, context, {30, 0, 0, 35, 35});
  ASSERT_TRUE(context.Vector);
  const VectorPicture& picture = *context.Vector;
  const std::vector<VectorShape>& shapes = Items(picture.Shapes);
  ASSERT_EQ(shapes.size(), 3u);
  // The shapes come in order of falling area: 3072 - 384 - 576 = 2112 for the background, then 576
  // for the corner rectangle and 384 for the inner one, which is therefore shapes.back().
  EXPECT_EQ(shapes[0].Area, 64 * 48 - 16 * 24 - 24 * 24);
  EXPECT_GE(shapes[0].Area, shapes[1].Area);
  EXPECT_GE(shapes[1].Area, shapes[2].Area);
  EXPECT_EQ(picture.Backdrop, shapes[0].Color);
  EXPECT_EQ(picture.Stroke, 1.25f);
  EXPECT_FALSE(picture.Outline);
  // The inner rectangle's outline is a hole of the background shape.
  EXPECT_EQ(Items(shapes[0].Loops).size(), 2u);
  // Comparing addresses shows that both shapes hold the same loop object, not two equal copies.
  // The corner rectangle adds no hole because it reaches the border and so only changes the
  // background's outer loop.
  EXPECT_EQ(Items(shapes[0].Loops)[1].get(), Items(shapes.back().Loops)[0].get());
}

TEST(VectorizeTest, VectorFormIsSetWhateverOutputWasAsked) {
  for (bool vectorOutput : {false, true}) {
    EffectContext context;
    context.VectorOutput = vectorOutput;
    RunEffect(Flat(40, 30), context);
    EXPECT_TRUE(context.Vector) << vectorOutput;
    EXPECT_FALSE(context.VectorLater);
  }
}

TEST(VectorizeTest, TinyPicturesComeBackUnchanged) {
  for (auto [w, h] : {std::pair{1, 9}, std::pair{9, 1}}) {
    EffectContext context;
    PixelBuffer source = Flat(w, h);
    EXPECT_EQ(RunEffect(source, context), source);
    EXPECT_FALSE(context.Vector);
  }
  EffectContext context;
  // Four pixels in three colours: the whole picture is smaller than the default MinArea of 100,
  // yet one shape remains instead of none.
  RunEffect(Flat(2, 2), context);
  ASSERT_TRUE(context.Vector);
  EXPECT_EQ(Items(context.Vector->Shapes).size(), 1u);
}

TEST(VectorizeTest, TransparentPicturesGiveNoShapes) {
  PixelBuffer clear(20, 20);
  // Alpha is 127 here, not 0, and the red channel is not empty, so a pixel just under half opacity
  // already counts as transparent.
  std::fill(clear.Pixels.begin(), clear.Pixels.end(), 0x7F7F0000u);
  EffectContext context;
  RunEffect(clear, context);
  ASSERT_TRUE(context.Vector);
  EXPECT_TRUE(Items(context.Vector->Shapes).empty());
  EXPECT_EQ(context.Vector->Backdrop, 0u);
  // One transparent corner: the backdrop is transparent too.
  PixelBuffer holed = Flat(30, 30);
  // Clears the 5 x 5 block that includes pixel (0, 0). The largest shape is still opaque, but the
  // backdrop must not take its colour as it does in FlatColoursBecomeOneShapeEach.
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) holed.Pixels[static_cast<size_t>(y) * 30 + x] = 0;
  }
  EffectContext second;
  RunEffect(holed, second, {30, 0, 0, 35, 35});
  ASSERT_TRUE(second.Vector);
  EXPECT_FALSE(Items(second.Vector->Shapes).empty());
  EXPECT_EQ(second.Vector->Backdrop, 0u);
}

TEST(VectorizeTest, SameResultWithOneAndEightWorkers) {
  PixelBuffer source = test::Photo(96, 80);
  std::string svg[2];
  PixelBuffer pixels[2];
  int k = 0;
  for (int cores : {1, 8}) {
    // Declared inside the loop so that the worker count lasts for one run. Splitting the work
    // differently must not change the order of shapes or the rounding, hence the exact comparison
    // of text and pixels afterwards.
    test::WorkerCount workers(cores);
    EffectContext context;
    pixels[k] = RunEffect(source, context, {30, 40, 40, 35, 35});
    ASSERT_TRUE(context.Vector);
    svg[k] = context.Vector->ToSvg(true);
    ++k;
  }
  EXPECT_EQ(svg[0], svg[1]);
  EXPECT_EQ(pixels[0], pixels[1]);
}

TEST(VectorizeTest, WholePictureIsWrittenAsSvg) {
  EffectContext context;
  RunEffect(test::Photo(80, 60), context);
  ASSERT_TRUE(context.Vector);
  const std::string svg = context.Vector->ToSvg(true);
  size_t paths = 0;
  // The search resumes one character after the last hit, so a tag is counted once. The total must
  // equal the number of shapes, which leaves no room for an extra path for the backdrop.
  for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) ++paths;
  EXPECT_GT(paths, 3u);
  EXPECT_EQ(paths, Items(context.Vector->Shapes).size());
  EXPECT_NE(svg.find("width=\"80\""), std::string::npos);
}

TEST(VectorizeTest, SvgReadsBackAsTheSameShapes) {
  EffectContext context;
  RunEffect(test::Photo(80, 60), context);
  ASSERT_TRUE(context.Vector);
  const VectorPicture& picture = *context.Vector;
  const std::string svg = picture.ToSvg(true);
  std::optional<VectorPicture> read = SvgFile::Read(svg, 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Width, picture.Width);
  EXPECT_EQ(read->Height, picture.Height);
  EXPECT_EQ(read->Backdrop, picture.Backdrop);
  const std::vector<VectorShape>& before = Items(picture.Shapes);
  const std::vector<VectorShape>& after = Items(read->Shapes);
  ASSERT_EQ(after.size(), before.size());
  // Numbers are written with two decimals: the same loops, kinds and points
  // within half a hundredth.
  auto near = [](Point a, Point b) { return std::fabs(a.X - b.X) <= 0.005f && std::fabs(a.Y - b.Y) <= 0.005f; };
  // Shapes, loops and segments are matched by index, so their order is part of the check. The size
  // assertions come before the inner loops because these would otherwise read past the end of a
  // shorter list.
  for (size_t s = 0; s < before.size(); ++s) {
    EXPECT_EQ(after[s].Color, before[s].Color) << s;
    const std::vector<LoopRef>& a = Items(before[s].Loops);
    const std::vector<LoopRef>& b = Items(after[s].Loops);
    ASSERT_EQ(b.size(), a.size()) << s;
    for (size_t l = 0; l < a.size(); ++l) {
      EXPECT_TRUE(near(a[l]->Start, b[l]->Start));
      ASSERT_EQ(b[l]->Segments.size(), a[l]->Segments.size()) << s << " " << l;
      for (size_t k = 0; k < a[l]->Segments.size(); ++k) {
        const VectorSegment& x = a[l]->Segments[k];
        const VectorSegment& y = b[l]->Segments[k];
        EXPECT_EQ(y.Curve, x.Curve);
        EXPECT_TRUE(near(y.End, x.End));
        if (x.Curve) {
          EXPECT_TRUE(near(y.C1, x.C1) && near(y.C2, x.C2));
        }
      }
    }
  }
  // Written again, the picture read back gives the very same text.
  EXPECT_EQ(read->ToSvg(true), svg);
}

// Two shapes that meet must describe the common edge with identical coordinates, or gaps and
// overlaps would show between them. Loops with two owners meet this by being one object; the
// remaining loops are cut into pieces and looked up in the opposite direction.
TEST(VectorizeTest, AdjacentShapesShareEveryInnerBoundary) {
  EffectContext context;
  RunEffect(test::Photo(96, 72), context);
  ASSERT_TRUE(context.Vector);
  const std::vector<VectorShape>& shapes = Items(context.Vector->Shapes);
  const float w = 96, h = 72;
  // Loops held by two shapes are shared objects; every other piece off the
  // border must appear reversed, bit for bit, in exactly one other shape.
  std::map<const VectorLoop*, int> owners;
  for (const VectorShape& shape : shapes) {
    for (const LoopRef& loop : Items(shape.Loops)) ++owners[loop.get()];
  }
  struct Piece {
    Point From, C1, C2, To;
    bool Curve;
    auto Key() const { return std::tuple(From.X, From.Y, C1.X, C1.Y, C2.X, C2.Y, To.X, To.Y, Curve); }
  };
  // A multimap, since pieces with the same key may come from several shapes and the count below
  // has to see them all.
  std::multimap<std::tuple<float, float, float, float, float, float, float, float, bool>, size_t> pieces;
  std::vector<std::pair<Piece, size_t>> inner;
  for (size_t s = 0; s < shapes.size(); ++s) {
    for (const LoopRef& loop : Items(shapes[s].Loops)) {
      if (owners[loop.get()] == 2) continue;
      EXPECT_EQ(owners[loop.get()], 1);
      Point at = loop->Start;
      for (const VectorSegment& seg : loop->Segments) {
        // For a line the control points are replaced by its ends, so whatever C1 and C2 hold
        // cannot spoil the key. A line from (3, 4) to (7, 4) gets the points (3, 4), (3, 4), (7,
        // 4), (7, 4); its reverse below gets (7, 4), (7, 4), (3, 4), (3, 4), just what a neighbour
        // running the other way stores.
        Piece piece{at, seg.Curve ? seg.C1 : at, seg.Curve ? seg.C2 : seg.End, seg.End, seg.Curve};
        pieces.insert({piece.Key(), s});
        // A piece with both ends on the same side of the picture has no shape beyond it, so no
        // partner is expected. It still goes into the lookup table, as do pieces of no length.
        bool border = (at.X == seg.End.X && (at.X == 0 || at.X == w)) ||
                      (at.Y == seg.End.Y && (at.Y == 0 || at.Y == h));
        if (!border && !(at == seg.End)) inner.push_back({piece, s});
        at = seg.End;
      }
    }
  }
  ASSERT_FALSE(inner.empty());
  for (const auto& [piece, s] : inner) {
    // Turning a curve round swaps its control points along with its ends; swapping the ends alone
    // would describe a different curve.
    Piece back{piece.To, piece.Curve ? piece.C2 : piece.To, piece.Curve ? piece.C1 : piece.From, piece.From,
               piece.Curve};
    auto [first, last] = pieces.equal_range(back.Key());
    int others = 0;
    for (auto it = first; it != last; ++it) others += it->second != s ? 1 : 0;
    EXPECT_EQ(others, 1) << piece.From.ToString() << " -> " << piece.To.ToString();
  }
}

// Catches an accidental change of a constant or an order anywhere in the
// pipeline; update only with a reason.
TEST(VectorizeTest, PinnedSvgOfAGeneratedPhoto) {
  EffectContext context;
  RunEffect(test::Photo(160, 120), context);
  ASSERT_TRUE(context.Vector);
  const std::string svg = context.Vector->ToSvg(true);
  // This is the 64-bit FNV-1a hash: xor the byte, then multiply, with unsigned overflow wrapping
  // modulo 2^64. Reading the text as unsigned char keeps bytes above 127 from being sign-extended.
  // The shape count is compared separately, so a failure tells a changed structure from changed
  // coordinates.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : svg) hash = (hash ^ c) * 0x100000001b3ull;
  EXPECT_EQ(Items(context.Vector->Shapes).size(), 30u);
  EXPECT_EQ(hash, 0x0a62a1f7b95ada30ull);
}

TEST(VectorizeTest, ContoursOnlyCarryTheOutline) {
  EffectContext context;
  context.ContourOn = true;
  context.ContourWidth = 2.5f;
  context.ContourColor = 0xFF102030u;
  PixelBuffer result = RunEffect(Flat(40, 30), context);
  ASSERT_TRUE(context.Vector);
  EXPECT_EQ(context.Vector->Outline, 2.5f);
  EXPECT_EQ(context.Vector->OutlineColor, 0xFF102030u);
  EXPECT_EQ(result, context.Vector->RenderFull());
}

TEST(VectorizeTest, CancelledRunLeavesNoVector) {
  EffectContext context;
  CancelSource cancel;
  // Cancelled before the run starts, so the outcome does not depend on timing. The exception must
  // leave the context without a partly built picture.
  cancel.Cancel();
  context.Cancel = cancel.Token();
  EXPECT_THROW(RunEffect(test::Photo(40, 30), context), OperationCanceled);
  EXPECT_FALSE(context.Vector);
}

TEST(VectorizeTest, ProgressAndLiveViews) {
  EffectContext context;
  std::vector<int> reported;
  std::vector<std::pair<int32_t, int32_t>> views;
  // Called while the effect is running. LiveView is tested before use because it is a callable
  // that may not be set yet.
  context.Progress = [&](int p) {
    reported.push_back(p);
    if (p == 45 && context.LiveView) {
      PixelBuffer view = context.LiveView();
      views.push_back({view.Width, view.Height});
    }
  };
  RunEffect(test::Photo(48, 40), context);
  ASSERT_FALSE(reported.empty());
  // Repeated values pass this check, falling ones do not. The stages listed below must turn up,
  // while other values may lie between them.
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  for (int stage : {2, 30, 32, 40, 45, 52, 54, 58, 60, 62, 78, 88, 100}) {
    EXPECT_NE(std::find(reported.begin(), reported.end(), stage), reported.end()) << stage;
  }
  // A single entry means that 45 was reported once with a live view ready, and that the view had
  // the full size of the source.
  EXPECT_EQ(views, (std::vector<std::pair<int32_t, int32_t>>{{48, 40}}));
  ASSERT_TRUE(context.LiveView);
  // The view is called after the run, when the temporary source picture no longer exists, so it
  // must not rely on that picture.
  EXPECT_EQ(context.LiveView().Width, 48);
}

TEST(VectorizeTest, PreviewCropsReuseTheWholePicturesHistogram) {
  auto full = std::make_shared<const PixelBuffer>(test::Photo(64, 48));
  EffectContext context;
  auto first = Vectorize::CachedHistogram(full, 15, context);
  // Asking again for the same picture and level must give the earlier result, whereas level 20
  // must not be served from the entry for level 15.
  EXPECT_EQ(Vectorize::CachedHistogram(full, 15, context), first);
  EXPECT_NE(Vectorize::CachedHistogram(full, 20, context), first);
  auto other = std::make_shared<const PixelBuffer>(test::Photo(64, 48));
  EXPECT_NE(Vectorize::CachedHistogram(other, 20, context), first);

  // A crop run with the whole picture behind it gets its palette from it.
  EffectContext crop;
  crop.FullSource = full;
  crop.FullWidth = 64;
  crop.FullHeight = 48;
  // The offsets must repeat those given to Crop below, so that the context and the cropped pixels
  // describe the same place in the whole picture.
  crop.CropX = 16;
  crop.CropY = 8;
  PixelBuffer part = full->Crop(16, 8, 32, 24);
  RunEffect(part, crop);
  EXPECT_FALSE(crop.Vector == nullptr);
}

TEST(VectorizeTest, SmoothingZeroUsesTheSourcePixels) {
  PixelBuffer source = test::Photo(20, 20);
  EffectContext context;
  auto same = Vectorize::Smooth(source, 0, context, false);
  // At level 0 the returned pointer refers to the source's own pixels instead of a copy, so the
  // source has to outlive it.
  EXPECT_EQ(same.get(), &source.Pixels);
  auto smoothed = Vectorize::Smooth(source, 15, context, false);
  EXPECT_NE(smoothed.get(), &source.Pixels);
  EXPECT_EQ(smoothed->size(), source.Pixels.size());
}

TEST(VectorizeTest, DespeckleReplacesIsolatedDots) {
  PixelBuffer dark(5, 5);
  std::fill(dark.Pixels.begin(), dark.Pixels.end(), 0xFF202020u);
  // Index 12 is the centre of the 5 x 5 picture and index 6 its upper left neighbour. The centre
  // sees seven neighbours of 32 and one of 24, so the fourth darkest, 32, replaces it. The pixel
  // of 24 is 3 x 8 = 24 summed levels below its surroundings, within the limit of 45, and stays.
  dark.Pixels[12] = 0xFFF0F0F0u;
  dark.Pixels[6] = 0xFF181818u;  // the darkest neighbour, not a dot itself
  PixelBuffer result = Vectorize::Despeckle(dark, WorkTeam());
  EXPECT_EQ(result.Pixels[12], 0xFF202020u);
  EXPECT_EQ(result.Pixels[6], 0xFF181818u);
  // A gentle dot stays.
  dark.Pixels[12] = 0xFF2C2C2Cu;
  // 44 against 32 is 12 levels per channel, 36 summed, which does not exceed 45.
  EXPECT_EQ(Vectorize::Despeckle(dark, WorkTeam()).Pixels[12], 0xFF2C2C2Cu);
}

TEST(VectorizeTest, SharpenSteepensEdgesWithoutOvershoot) {
  PixelBuffer ramp(6, 3);
  for (int y = 0; y < 3; ++y) {
    // Inside the ramp the weighted mean equals the centre: for 40, 80, 120 it is (4 x 40 + 8 x 80
    // + 4 x 120) / 16 = 80, which leaves nothing to amplify.
    for (int x = 0; x < 6; ++x) ramp.Pixels[static_cast<size_t>(y) * 6 + x] = 0xFF000000u | (40u * x) * 0x010101u;
  }
  std::vector<uint32_t> out = Vectorize::Sharpen(ramp, 2.5f, WorkTeam());
  // A linear ramp has no curvature: unchanged.
  EXPECT_EQ(out, ramp.Pixels);
  PixelBuffer step(5, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      // The middle column sits between 40 and 200 with a mean of (160 + 800 + 800) / 16 = 110. It
      // moves by (100 - 110) x 2.5 = -25 to 75, darker than before but not below its darkest
      // neighbour, 40.
      uint32_t v = x < 2 ? 40u : (x == 2 ? 100u : 200u);
      step.Pixels[static_cast<size_t>(y) * 5 + x] = 0xFF000000u | v * 0x010101u;
    }
  }
  out = Vectorize::Sharpen(step, 2.5f, WorkTeam());
  uint32_t middle = out[1 * 5 + 2] & 0xFF;
  EXPECT_LT(middle, 100u);
  EXPECT_GE(middle, 40u);
}

TEST(VectorizeTest, CleanLabelsRemovesLonePixelsButKeepsLines) {
  VectorPalette palette = test::PaletteOf({{100, 100, 100}, {110, 110, 110}});
  test::LabelMap lone = test::Map({"BBB", "BAB", "BBB"});
  std::vector<uint32_t> pixels = test::ColoursOf(lone, palette);
  EXPECT_EQ(Vectorize::CleanLabels(lone.Labels, pixels, palette, 3, 3, WorkTeam())[4], 1);
  // Two opposite corners share the centre's label. That is enough to keep it although the other
  // six neighbours agree on label 1, so a thin diagonal line is not broken.
  test::LabelMap line = test::Map({"ABB", "BAB", "BBA"});
  pixels = test::ColoursOf(line, palette);
  EXPECT_EQ(Vectorize::CleanLabels(line.Labels, pixels, palette, 3, 3, WorkTeam())[4], 0);
  // A far colour is kept.
  VectorPalette far = test::PaletteOf({{0, 0, 0}, {250, 250, 250}});
  // The pixels are made again from the new palette so that the centre still has its own label's
  // colour. The second channel alone now contributes 4 x 250^2 = 250000, far beyond the margin of
  // 9000.
  pixels = test::ColoursOf(lone, far);
  EXPECT_EQ(Vectorize::CleanLabels(lone.Labels, pixels, far, 3, 3, WorkTeam())[4], 0);
}

}  // namespace
}  // namespace gr
