/*
 * Checks the PenHatch drawing effect from the inside out: the settings worked out from sliders and
 * picture size, then each stage alone on tiny inputs, then the stroke engine, then whole pictures
 * through Draw. In the effect a grey tone feeds two blurs whose difference gives the line map, the
 * tone levels give the hatch bands, and the strokes are laid over speckled paper. Many expected
 * values are recomputed here with the same float and double roundings as the effect, because they
 * are compared exactly. Engine tests set the generator state by hand, so their strokes repeat.
 */
#include "core/effects/drawing/Crosshatch2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "DrawingPictures.h"
#include "GeneratedScenes.h"
#include "PictureDigest.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/drawing/Crosshatch2Strokes.h"
#include "core/image/Resample.h"
#include "core/image/StableMath.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using test::Filled;

// Slider order as Apply and SettingsFor take it: colour intensity, line strength, shading, hatch
// spacing, roughness. The tests that pass their own lists rely on the same order.
const std::vector<int32_t> kDefaults{60, 50, 60, 40, 45};

// The list must hold at least five values, since the indexes are not checked.
PixelBuffer Draw(const PixelBuffer& source, const std::vector<int32_t>& p, EffectContext& context) {
  return PenHatch::Apply(source, p[0], p[1], p[2], p[3], p[4], context);
}

// ---- Settings ---------------------------------------------------------------------

TEST(Crosshatch2, SettingsFromTheSlidersAndTheWholePicture) {
  // The last two arguments are the size of the whole picture; 0 means that the picture is not a
  // crop and its own size counts. At 1500 pixels on the longer side the scale is exactly 1, so the
  // values below are the unscaled ones.
  PenHatch::Settings s = PenHatch::SettingsFor(60, 50, 60, 40, 45, 1500, 1000, 0, 0);
  EXPECT_EQ(s.Scale, 1.0f);
  EXPECT_EQ(s.Sigma1, 1.8f);
  EXPECT_EQ(s.Sigma2, static_cast<float>(1.8f * 1.6));
  EXPECT_EQ(s.Rough, 0.45f);
  // Line strength 50 gives 50 x 0.06 / 100 - 0.05 = -0.02. The constant is spelled out to its last
  // digit so that the rounding to float matches.
  EXPECT_EQ(s.Epsilon, static_cast<float>(50 * 0.060000000000000005 / 100 - 0.05));
  EXPECT_EQ(s.Phi, 22.5f);
  EXPECT_EQ(s.Strength, 0.58f);
  // The four levels are 1, 0.7, 0.48 and 0.3 times the strength, here about 0.58, 0.406, 0.278 and
  // 0.174. They fall from band to band, so a darker tone lies below more of them.
  EXPECT_EQ(s.Levels, (std::array<float, 4>{0.58f, static_cast<float>(0.7f * 0.58f),
                                            static_cast<float>(0.48f * 0.58f), static_cast<float>(0.3f * 0.58f)}));

  // The scale follows the longer side of the whole picture, rounded to four
  // decimals and kept within 0.5 .. 4; a preview crop takes the whole size.
  struct Case {
    int32_t W, H, FullW, FullH;
    float Scale;
  };
  // 4000 / 1500 rounds to 2.6667, 100 / 1500 is raised to 0.5, and 12000 / 1500 = 8 is cut to 4.
  // The 225 pixel crop takes 3000 / 1500 = 2 from its whole picture.
  for (const Case& c : {Case{4000, 3000, 0, 0, 2.6667f}, Case{100, 80, 0, 0, 0.5f}, Case{12000, 9000, 0, 0, 4.0f},
                        Case{225, 225, 3000, 2000, 2.0f}}) {
    PenHatch::Settings t = PenHatch::SettingsFor(60, 50, 60, 40, 45, c.W, c.H, c.FullW, c.FullH);
    EXPECT_EQ(t.Scale, c.Scale) << c.W;
  }
  PenHatch::Settings crop = PenHatch::SettingsFor(60, 50, 60, 40, 45, 225, 225, 3000, 2000);
  EXPECT_EQ(crop.BasisWidth, 3000);
  EXPECT_EQ(crop.BasisHeight, 2000);

  // Out-of-range sliders are clamped; shading 0 switches the hatching off,
  // line strength 0 gives threshold -0.05 and steepness 5.
  PenHatch::Settings low = PenHatch::SettingsFor(-5, -1, 0, 150, 300, 50, 50, 0, 0);
  EXPECT_EQ(low.ColourIntensity, 0);
  EXPECT_EQ(low.HatchSpacing, 100);
  EXPECT_EQ(low.Rough, 1.0f);
  EXPECT_EQ(low.Strength, 0.0f);
  EXPECT_EQ(low.Levels, (std::array<float, 4>{}));
  EXPECT_EQ(low.Epsilon, -0.05f);
  EXPECT_EQ(low.Phi, 5.0f);
  // The smallest shading that hatches does not start near 0: 1 x 0.55 / 100 + 0.25 = 0.2555.
  EXPECT_EQ(PenHatch::SettingsFor(0, 0, 1, 0, 0, 50, 50, 0, 0).Strength, static_cast<float>(0.55 / 100 + 0.25));
}

TEST(Crosshatch2, SeedMixesTheWholePictureSize) {
  EXPECT_EQ(PenHatch::StrokeSeed(1500, 1000, 0), (1500u << 16 ^ 1000u ^ 0x9E3779B9u));
  EXPECT_EQ(PenHatch::StrokeSeed(1500, 1000, 77), (1500u << 16 ^ 1000u ^ 0x9E3779B9u ^ 77u));
  // A mix that comes out 0 would stall the generator.
  EXPECT_EQ(PenHatch::StrokeSeed(0, 0, static_cast<int32_t>(0x9E3779B9u)), 1u);
}

// ---- Stages -------------------------------------------------------------------------

TEST(Crosshatch2, ToneIsSteepenedLightness) {
  PixelBuffer source(3, 2);
  source.Pixels = {0xFF000000u, 0xFFFFFFFFu, 0xFF808080u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  PenHatch::Tone tone = PenHatch::FindTone(source, CancelToken::None());
  EXPECT_EQ(tone.Values[0], 0.0f);
  EXPECT_EQ(tone.Values[1], 1.0f);
  for (size_t i = 2; i < 6; ++i) {
    uint32_t p = source.Pixels[i];
    // The lightness is rounded to float before the curve is applied in double; merging the two
    // steps could change the last bit and fail the exact comparison.
    float d = static_cast<float>((0.2126 * ((p >> 16) & 0xFF) + 0.7152 * ((p >> 8) & 0xFF) + 0.0722 * (p & 0xFF)) *
                                 0.00392156862745098);
    double dd = d;
    // Mixes 30 % of the smoothstep curve into the lightness, which darkens the shadows, lifts the
    // lights and keeps 0 and 1 fixed. Pure blue has lightness 0.0722, smoothstep about 0.0149, and
    // so tone about 0.055, which becomes grey 14.
    EXPECT_EQ(tone.Values[i], static_cast<float>(dd + (dd * dd * (3 - 2 * dd) - dd) * 0.3)) << i;
    uint32_t g = static_cast<uint32_t>(std::nearbyint(tone.Values[i] * 255.0));
    EXPECT_EQ(tone.Grey->Pixels[i], 0xFF000000u | g * 0x010101u) << i;
  }
}

TEST(Crosshatch2, LineMapIsPaperAboveTheThreshold) {
  // Equal blurs leave d = 0.02 b, above any threshold: paper.
  std::vector<uint32_t> flat(4, 0xFF808080u);
  // 0.01 is the threshold that line strength 100 gives. Grey 128 leaves d at about 0.02 x 0.502 =
  // 0.01004, only just above it, and still has to come out as exactly 1.
  for (float v : PenHatch::LineMap(flat, flat, 0.01f, 22.5f, 2, 2, CancelToken::None())) EXPECT_EQ(v, 1.0f);
  // A dark centre under a lighter surround falls below it.
  std::vector<uint32_t> b1{0xFF101010u}, b2{0xFF909090u};
  // Numerically 0.0627 - 0.5647 x 0.98, about -0.49. The tanh argument is then near -10.6, so the
  // result is almost 0, full ink.
  float d = static_cast<float>(static_cast<float>(0x10 * 0.00392156862745098) -
                               static_cast<double>(static_cast<float>(0.00392156862745098 * 0x90)) * 0.98);
  float expected = std::max(0.0f, static_cast<float>(StableMath::Tanh((d - (-0.02)) * 22.5) + 1));
  EXPECT_EQ(PenHatch::LineMap(b1, b2, -0.02f, 22.5f, 1, 1, CancelToken::None())[0], expected);
  EXPECT_LT(expected, 0.5f);
}

TEST(Crosshatch2, BandMapCountsTheLevelsAboveTheTone) {
  std::vector<float> tone{0.0f, 0.2f, 0.35f, 0.6f, 0.9f, 1.0f};
  // The tone 0.35 lies below 0.8, 0.56 and 0.4 but not below 0.25, so it counts 3; 0.6 lies below
  // 0.8 alone and counts 1.
  std::array<float, 4> levels{0.8f, 0.56f, 0.4f, 0.25f};
  EXPECT_EQ(PenHatch::BandMap(tone, levels, 3, 2, CancelToken::None()),
            (std::vector<uint8_t>{4, 4, 3, 1, 0, 0}));
}

TEST(Crosshatch2, DilateIsASquareMaximumCutAtTheEdges) {
  std::vector<uint8_t> map(5 * 4, 0);
  map[1 * 5 + 1] = 3;
  map[3 * 5 + 4] = 1;
  // Radius 0 must hand the map back unchanged.
  EXPECT_EQ(PenHatch::Dilate(map, 5, 4, 0, CancelToken::None()), map);
  std::vector<uint8_t> expected{3, 3, 3, 0, 0,  //
                                3, 3, 3, 0, 0,  //
                                3, 3, 3, 1, 1,  //
                                0, 0, 0, 1, 1};
  // With radius 1 the 3 at column 1, row 1 fills columns 0 to 2 of rows 0 to 2. The 1 in the
  // bottom right corner reaches only columns 3 and 4 of rows 2 and 3, as the rest of its square is
  // outside.
  EXPECT_EQ(PenHatch::Dilate(map, 5, 4, 1, CancelToken::None()), expected);
}

TEST(Crosshatch2, PaperSpeckleIsSevenWarmTintsInCells) {
  std::set<uint32_t> tints;
  for (int32_t y = 0; y < 60; ++y) {
    for (int32_t x = 0; x < 60; ++x) {
      auto [r, g, b] = PenHatch::PaperSpeckle(x, y, 3);
      ASSERT_EQ(r - 244, g - 240);
      ASSERT_EQ(r - 244, b - 233);
      // The comparison is unsigned, so a red below 244 would wrap to a huge number and fail here
      // as well.
      ASSERT_LT(r - 244, 7u);
      tints.insert(r);
      // The same tint over each 3 x 3 cell.
      EXPECT_EQ(PenHatch::PaperSpeckle(x / 3 * 3, y / 3 * 3, 3)[0], r);
    }
  }
  EXPECT_EQ(tints.size(), 7u);
}

// ---- The hatching engine ---------------------------------------------------------------

TEST(Crosshatch2, GeneratorIsXorshift) {
  std::vector<uint8_t> none(4);
  PenHatch::Hatch engine(none, none, none, nullptr, 2, 2, 0, 1, 0, 0, 10, CancelToken::None());
  engine.State = 1;
  // 1 -> 8193 -> 8193 -> 270369, whose top 24 bits are 1056.
  EXPECT_EQ(engine.Next(), 1056 * 0x1p-24f);
  EXPECT_EQ(engine.State, 270369u);
}

TEST(Crosshatch2, StrokesPrintTheirFields) {
  PenHatch::Stroke stroke{3, 5, 1.5f, 0xD9000000u};
  EXPECT_EQ(stroke.ToString(), "Stroke { First = 3, Count = 5, Width = 1.5, Colour = 3640655872 }");
  EXPECT_EQ(stroke, (PenHatch::Stroke{3, 5, 1.5f, 0xD9000000u}));
}

// A dark picture of w x h everywhere dark enough for every band.
struct DarkField {
  int32_t W, H;
  std::vector<uint8_t> Bands, Edges;
  // Edges takes its size from Bands, so Bands must stay declared before Edges: members are
  // initialised in order of declaration.
  DarkField(int32_t w, int32_t h) : W(w), H(h), Bands(static_cast<size_t>(w) * h, 4), Edges(Bands.size(), 0) {}
  PenHatch::Hatch Engine(float rough, const std::vector<uint32_t>* colours = nullptr) const {
    PenHatch::Hatch engine(Bands, Bands, Edges, colours, W, H, 1.0f, 1.0f, rough, 0.0f, 8.0f,
                           CancelToken::None());
    // A fixed state other than 0, so that engines built from equal fields draw the same numbers.
    engine.State = 12345;
    return engine;
  }
};

TEST(Crosshatch2, RoughnessZeroGivesExactAnglesEvenLinesAndFixedWidths) {
  DarkField field(120, 90);
  PenHatch::Hatch engine = field.Engine(0.0f);
  for (int32_t i = 0; i < 4; ++i) {
    PenHatch::Band band = PenHatch::Band::Build(engine, i, 1.0f);
    ASSERT_FALSE(band.Strokes.empty()) << i;
    const double angle = static_cast<float>(PenHatch::BandAngles[i] * 0.017453292519943295);
    const double cosA = static_cast<float>(StableMath::Cos(angle)), sinA = static_cast<float>(StableMath::Sin(angle));
    // The widths grow by 15 % of 1.2 per band: 1.2, 1.38, 1.56 and 1.74.
    const float width = static_cast<float>(1.2f * (i * 0.15 + 1));
    std::set<long> offsets;
    for (const PenHatch::Stroke& s : band.Strokes) {
      EXPECT_EQ(s.Width, width);
      EXPECT_EQ(s.Colour, 0xD9000000u);
      const Point a = band.Points[s.First], b = band.Points[s.First + s.Count - 1];
      const double length = std::hypot(b.X - a.X, b.Y - a.Y);
      // Runs shorter than 3 are dropped at scale 1; the 0.1 leaves room for rounding of the end
      // points.
      ASSERT_GT(length, 2.9);
      // Both ends lie on one line of the band's direction: no wobble, no turn.
      const double across = ((b.X - a.X) * -sinA + (b.Y - a.Y) * cosA) / length;
      EXPECT_NEAR(across, 0.0, 1e-4);
      EXPECT_GT((b.X - a.X) * cosA + (b.Y - a.Y) * sinA, 0.0);
      // Between the ends the stroke only bows, by at most 3 % of its half-length.
      for (int32_t k = 0; k < s.Count; ++k) {
        const Point p = band.Points[s.First + k];
        const double off = (p.X - a.X) * -sinA + (p.Y - a.Y) * cosA;
        EXPECT_LE(std::fabs(off), 0.03 * length / 2 + 1e-3);
      }
      // The line each stroke lies on, measured from the centre along the normal.
      offsets.insert(std::lround(((a.X - 60) * -sinA + (a.Y - 45) * cosA) * 100));
    }
    // The lines move closer from band to band, 8, 6, 4.5 and 3.375 pixels apart, with a floor of
    // 2.
    const float spacing = std::max(2.0f, static_cast<float>(StableMath::Pow(0.75, i) * 8.0));
    ASSERT_GE(offsets.size(), 3u);
    for (auto it = std::next(offsets.begin()); it != offsets.end(); ++it) {
      const double step = (*it - *std::prev(it)) / 100.0;
      // A step may span several spacings where a line has no stroke, hence the remainder. The
      // added 0.01 keeps a step rounded slightly short, such as 3.37 for 3.375, from leaving a
      // remainder close to a whole spacing.
      EXPECT_NEAR(std::fmod(step + 1e-2, spacing), 0.0, 0.03) << i << " " << step;
    }
  }
}

TEST(Crosshatch2, RoughStrokesTurnWobbleAndVary) {
  DarkField field(120, 90);
  PenHatch::Hatch engine = field.Engine(1.0f);
  PenHatch::Band band = PenHatch::Band::Build(engine, 2, 1.0f);
  std::set<float> widths;
  for (const PenHatch::Stroke& s : band.Strokes) widths.insert(s.Width);
  // More than half of the widths must differ, so the width has to vary from stroke to stroke and
  // not just from line to line. An empty band fails too.
  EXPECT_GT(widths.size(), band.Strokes.size() / 2);
}

TEST(Crosshatch2, SameSeedSameStrokes) {
  DarkField field(100, 70);
  PenHatch::Hatch first = field.Engine(0.45f), second = field.Engine(0.45f);
  // Both engines start from the same state and build the bands in the same order, so their draws
  // line up stroke by stroke.
  for (int32_t i = 0; i < 4; ++i) {
    PenHatch::Band a = PenHatch::Band::Build(first, i, 1.0f), b = PenHatch::Band::Build(second, i, 1.0f);
    EXPECT_EQ(a.Strokes, b.Strokes);
    EXPECT_EQ(a.Points, b.Points);
  }
}

TEST(Crosshatch2, RunsShorterThanThreeScalesAreDropped) {
  // One dark column strip 2 pixels wide: every run of the 0-degree band
  // across it is shorter than 3.
  DarkField field(40, 30);
  std::fill(field.Bands.begin(), field.Bands.end(), 0);
  for (int32_t y = 0; y < 30; ++y) field.Bands[y * 40 + 20] = field.Bands[y * 40 + 21] = 4;
  PenHatch::Hatch engine = field.Engine(0.0f);
  EXPECT_TRUE(PenHatch::Band::Build(engine, 2, 1.0f).Strokes.empty());
  // The 90-degree band runs along the strip.
  EXPECT_FALSE(PenHatch::Band::Build(engine, 3, 1.0f).Strokes.empty());
}

TEST(Crosshatch2, StrokesStopBeforeAContourThatBoundsTheirRegion) {
  // Dark for x < 30, light beyond; the column x = 29 is a contour.
  DarkField field(60, 40);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 30; x < 60; ++x) field.Bands[y * 60 + x] = 0;
  }
  auto rightmost = [&](const DarkField& f) {
    // A new engine for each measurement restarts the generator, so the two results differ only by
    // the contour. Band 2 runs at 0 degrees, which makes the largest X its reach to the right.
    PenHatch::Hatch engine = f.Engine(0.0f);
    PenHatch::Band band = PenHatch::Band::Build(engine, 2, 1.0f);
    float most = 0;
    for (const Point& p : band.Points) most = std::max(most, p.X);
    return most;
  };
  EXPECT_GT(rightmost(field), 29.0f);
  for (int32_t y = 0; y < 40; ++y) field.Edges[y * 60 + 29] = 1;
  EXPECT_LT(rightmost(field), 29.0f);
}

TEST(Crosshatch2, StrokeColourIsTheBoostedSourceColour) {
  DarkField field(4, 4);
  PenHatch::Hatch black = field.Engine(0.0f);
  EXPECT_EQ(black.ColourAt(1, 1), 0xD9000000u);

  std::vector<uint32_t> colours(16, 0xFFC04020u);
  colours[5] = 0;  // transparent: black ink
  PenHatch::Hatch coloured = field.Engine(0.0f, &colours);
  // Pixel 5 is column 1, row 1, so 1.5 is cut down to 1; rounding it to 2 would hit a coloured
  // pixel.
  EXPECT_EQ(coloured.ColourAt(1.5f, 1.5f), 0xD9000000u);
  const uint32_t c = coloured.ColourAt(-3.0f, 2.0f);  // clamped into the picture
  EXPECT_EQ(c >> 24, 0xD9u);
  float r = static_cast<float>(0xC0 / 255.0), g = static_cast<float>(0x40 / 255.0),
        b = static_cast<float>(0x20 / 255.0);
  float lum = static_cast<float>(r * 0.2126 + g * 0.7152 + b * 0.0722);
  auto boost = [&](float v) {
    // Each channel moves 1.3 times as far from the luminance, then is multiplied by the ink's
    // alpha 0.85, which as a byte is 0xD9. With luminance about 0.349 the source colour 192, 64,
    // 32 becomes 189, 48, 13.
    double u = std::clamp((static_cast<double>(v) - lum) * 1.3 + lum, 0.0, 1.0);
    return static_cast<uint32_t>(std::nearbyint(static_cast<float>(1.0f * (u * 0.85)) * 255.0));
  };
  EXPECT_EQ(c, 0xD9000000u | boost(r) << 16 | boost(g) << 8 | boost(b));
}

TEST(Crosshatch2, BlackInkLeavesThirtyEightOfTheLightOnWhite) {
  PenHatch::Band band;
  band.Strokes.push_back({0, 2, 6.0f, 0xD9000000u});
  band.Points = {{2.0f, 8.0f}, {14.0f, 8.0f}};
  std::vector<uint32_t> layer(16 * 16, 0);
  // The layer goes in as zeros and its untouched pixels come out white, so RenderBand lays the
  // white ground itself. The stroke is 6 pixels wide, so pixel (8, 8) is fully covered.
  PenHatch::RenderBand(layer.data(), band, 16, 16, CancelToken::None());
  EXPECT_EQ(layer[8 * 16 + 8], 0xFF262626u);  // 255 - 217 = 38
  EXPECT_EQ(layer[0], 0xFFFFFFFFu);
}

// ---- The effect ------------------------------------------------------------------------

TEST(Crosshatch2, ShadingZeroGivesTheLineMapOnly) {
  PixelBuffer scene = test::Photo(64, 48);
  EffectContext context;
  PixelBuffer plain = Draw(scene, {60, 0, 0, 40, 45}, context);
  // No hatching: spacing and roughness change nothing.
  EffectContext other;
  EXPECT_EQ(Draw(scene, {0, 0, 0, 100, 0}, other), plain);

  // The line map on the speckled paper, pixel for pixel.
  PenHatch::Settings s = PenHatch::SettingsFor(60, 0, 0, 40, 45, 64, 48, 0, 0);
  // Repeats the effect's stages by hand: tone, two blurs of its grey picture, then the line map
  // that multiplies the paper tint.
  PenHatch::Tone tone = PenHatch::FindTone(scene, CancelToken::None());
  std::vector<float> shade = PenHatch::LineMap(Resample::Blur(*tone.Grey, s.Sigma1).Pixels,
                                               Resample::Blur(*tone.Grey, s.Sigma2).Pixels, s.Epsilon, s.Phi, 64,
                                               48, CancelToken::None());
  int32_t lines = 0;
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      size_t i = static_cast<size_t>(y) * 64 + x;
      auto tint = PenHatch::PaperSpeckle(x, y, 1);
      auto channel = [&](int k) {
        return static_cast<uint32_t>(std::nearbyint(tint[k] * static_cast<double>(shade[i])));
      };
      ASSERT_EQ(plain.Pixels[i], 0xFF000000u | channel(0) << 16 | channel(1) << 8 | channel(2)) << x << "," << y;
      lines += shade[i] < 1.0f;
    }
  }
  // Makes sure that the scene has lines at all, as the comparison above would also hold on bare
  // paper.
  EXPECT_GT(lines, 20);
}

TEST(Crosshatch2, ShadingHatchesTheDarkParts) {
  PixelBuffer scene = test::Photo(64, 48);
  EffectContext flat, hatched;
  PixelBuffer without = Draw(scene, {0, 0, 0, 40, 45}, flat);
  PixelBuffer with = Draw(scene, {0, 0, 100, 40, 45}, hatched);
  int32_t darker = 0;
  for (size_t i = 0; i < with.Pixels.size(); ++i) {
    // Only the blue byte is compared: a stroke may lower it or leave it, but must not raise it.
    ASSERT_LE(with.Pixels[i] & 0xFF, without.Pixels[i] & 0xFF);
    darker += (with.Pixels[i] & 0xFF) < (without.Pixels[i] & 0xFF);
  }
  EXPECT_GT(darker, 200);
}

TEST(Crosshatch2, TheSpeckledPaperRepeatsBetweenRuns) {
  // White has no lines, contours or dark bands: only the paper shows.
  PixelBuffer white = Filled(40, 30, 0xFFFFFFFFu);
  EffectContext first, second;
  PixelBuffer a = Draw(white, kDefaults, first);
  PixelBuffer b = Draw(white, kDefaults, second);
  EXPECT_EQ(a, b);
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      auto [r, g, bl] = PenHatch::PaperSpeckle(x, y, 1);
      ASSERT_EQ(a.Pixels[y * 40 + x], 0xFF000000u | r << 16 | g << 8 | bl);
    }
  }
  // The strokes repeat too: no seed given means the same proposal each time.
  PixelBuffer scene = test::Photo(64, 48);
  EffectContext third, fourth, seeded;
  // The seed goes into the mix of StrokeSeed, so the same picture and sliders must give other
  // strokes.
  seeded.FixedSeed = 99;
  PixelBuffer c = Draw(scene, kDefaults, third);
  EXPECT_EQ(Draw(scene, kDefaults, fourth), c);
  EXPECT_NE(Draw(scene, kDefaults, seeded), c);
}

TEST(Crosshatch2, CanvasIsThePaper) {
  EffectContext context;
  context.Background = std::make_shared<const PixelBuffer>(Filled(40, 30, 0xFF336699u));
  // With a canvas set, a white source returns the canvas exactly, without any speckle on it.
  EXPECT_EQ(Draw(Filled(40, 30, 0xFFFFFFFFu), kDefaults, context), Filled(40, 30, 0xFF336699u));
}

TEST(Crosshatch2, TransparentSourcePixelsStayTransparent) {
  PixelBuffer source = test::Photo(40, 40);
  // The alpha here is 9, not 0, yet these eight rows must come out as 0: almost transparent counts
  // as transparent.
  for (int32_t i = 0; i < 40 * 8; ++i) source.Pixels[i] = 0x09090909u;
  EffectContext context;
  PixelBuffer result = Draw(source, kDefaults, context);
  for (int32_t i = 0; i < 40 * 8; ++i) ASSERT_EQ(result.Pixels[i], 0u);
  for (int32_t i = 40 * 8; i < 40 * 40; ++i) ASSERT_GE(result.Pixels[i], 0xFF000000u);
}

TEST(Crosshatch2, TinyPicturesComeBackAsCopies) {
  EffectContext context;
  // A side of 1 pixel skips the drawing, and even the translucent picture keeps its alpha. From 2
  // x 2 on pictures are drawn, as the next test shows.
  for (const PixelBuffer& p : {Filled(1, 7, 0xFF102030u), Filled(9, 1, 0x80402010u)}) {
    EXPECT_EQ(Draw(p, kDefaults, context), p);
  }
}

TEST(Crosshatch2, NarrowPicturesAreDrawn) {
  struct Size {
    int32_t W, H;
  };
  for (Size size : {Size{2, 2}, Size{2, 60}, Size{60, 2}, Size{3, 3}}) {
    EffectContext context;
    PixelBuffer result = Draw(test::Photo(size.W, size.H), kDefaults, context);
    EXPECT_EQ(result.Width, size.W);
    EXPECT_EQ(result.Height, size.H);
    for (uint32_t p : result.Pixels) ASSERT_TRUE(PixelBuffer::IsOpaque(p));
  }
}

TEST(Crosshatch2, ProgressAndLiveViews) {
  EffectContext context;
  test::ProgressLog log;
  log.Attach(context);
  PixelBuffer result = Draw(test::Photo(48, 40), kDefaults, context);
  // The exact list matters: a stage that is added, dropped or moved changes the reported steps.
  EXPECT_EQ(log.Values, (std::vector<int32_t>{25, 30, 40, 90, 100}));
  ASSERT_TRUE(context.LiveView);
  // The view set by the run must still be callable after Apply has returned.
  PixelBuffer view = context.LiveView();
  EXPECT_EQ(view.Width, 48);
  EXPECT_EQ(view.Height, 40);
  EXPECT_GT(test::ExpectLiveViewDuringRun(104, test::Photo(64, 48), kDefaults), 2);
}

TEST(Crosshatch2, CancelledRunFails) { test::ExpectCancelledRunFails(104, test::Photo(32, 32), kDefaults); }

TEST(Crosshatch2, RunnerGivesTheSameBytesWithOneAndEightWorkers) {
  PixelBuffer scene = test::Photo(96, 72, true);
  PixelBuffer one = test::ExpectSameWithOneAndEightWorkers(104, scene, kDefaults);
  EffectContext direct;
  // A direct call has to match the runner's bytes, so the runner may not add any change of its
  // own.
  EXPECT_EQ(Draw(scene, kDefaults, direct), one);
  EXPECT_TRUE(test::HasColour(one));
}

}  // namespace
}  // namespace gr

namespace gr {
namespace {

// Pinned on a generated picture, so that a changed constant or order of a
// step shows; update only with a reason.
TEST(Crosshatch2, PinnedResult) {
  EffectContext context;
  // The context has no fixed seed, so the strokes depend only on the picture and the sliders and
  // the digest can be pinned.
  PixelBuffer result = Draw(test::Photo(96, 72), kDefaults, context);
  EXPECT_EQ(test::PictureDigest(result), 12610860495054263463ull);
}

}  // namespace
}  // namespace gr
