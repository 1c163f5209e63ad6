// The whole analysis of a picture for the painter styles: the same planes
// with one and with eight workers, and again for the same seed.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "PainterFixture.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"

namespace gr::ClassicPainting {
namespace {

constexpr int kW = 200, kH = 150;

// Results copied out of a painter, so that runs can be compared after their painters are gone.
struct Planes {
  std::vector<std::vector<float>> Smooth;
  std::vector<float> Detail, SkinMask, FlowX, FlowY;
  std::vector<Painter::Poly> Outlines;
  // The state of the random generator after the analysis. Equal planes with a different state
  // would still make later passes diverge.
  uint32_t Rng = 0;
};

// Runs one analysis with the given worker count and seed. Parallelism::Cores is shared by the
// whole process, so it is set before the painter is filled and put back to 0 afterwards.
Planes Analysed(const std::string& key, int cores, int seed) {
  Parallelism::Cores = cores;
  PainterStyle style = PainterStyles::FromName(key);
  style.Seed = seed;
  EffectContext context;
  Painter p;
  // Outlines are requested just for styles that merge regions, and the same styles also have their
  // live view checked.
  p.WantOutlines = style.RegionMerge > 0;
  p.ShowSource = p.WantOutlines;
  testing::Fill(p, style, kW, kH, testing::SceneFn(kW, kH), {}, &context);
  testing::Analyse(p);
  Parallelism::Cores = 0;
  if (p.ShowSource) {
    // The live view shows the target colours as they ended.
    const PixelBuffer view = context.LiveView();
    EXPECT_EQ(view.Width, kW);
    const float red = p.Smooth[0][kW + 3];
    // Red occupies bits 16 to 23 of a pixel. The pixel tested is in row 1, column 3.
    EXPECT_EQ((view.Pixels[kW + 3] >> 16) & 0xFF, static_cast<uint32_t>(std::lround(red * 255)));
  }
  // The values are listed in the order of the fields of Planes; the two must change together.
  return {p.Smooth.All(), p.Detail, p.SkinMask, p.FlowX, p.FlowY, p.Outlines, p.Rng.State};
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  // An empty vector's data() may be null, which memcmp must not be given.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

void ExpectSame(const Planes& a, const Planes& b) {
  // The size is asserted first because the loop indexes three channels.
  ASSERT_EQ(a.Smooth.size(), 3u);
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(SameBits(a.Smooth[c], b.Smooth[c])) << "Smooth " << c;
  EXPECT_TRUE(SameBits(a.Detail, b.Detail));
  EXPECT_TRUE(SameBits(a.SkinMask, b.SkinMask));
  EXPECT_TRUE(SameBits(a.FlowX, b.FlowX));
  EXPECT_TRUE(SameBits(a.FlowY, b.FlowY));
  EXPECT_EQ(a.Outlines, b.Outlines);
  EXPECT_EQ(a.Rng, b.Rng);
}

// Running eight workers twice also catches results that depend on how the threads happen to be
// scheduled. The size checks matter because two empty planes would compare as equal.
TEST(PainterAnalysis, IdenticalPlanesWithOneAndEightWorkersAndForOneSeed) {
  for (const char* key : {"oil", "vangogh", "renoir", "abstract", "modern", "turner", "hopper", "rembrandt"}) {
    SCOPED_TRACE(key);
    const Planes one = Analysed(key, 1, 7);
    const Planes eight = Analysed(key, 8, 7);
    ExpectSame(one, eight);
    ExpectSame(Analysed(key, 8, 7), eight);
    ASSERT_EQ(one.Detail.size(), static_cast<size_t>(kW) * kH);
    ASSERT_EQ(one.FlowX.size(), static_cast<size_t>(kW) * kH);
    if (std::string(key) == "abstract" || std::string(key) == "modern") {
      EXPECT_GT(one.Outlines.size(), 10u);
    }
    if (std::string(key) == "renoir") {
      EXPECT_FALSE(one.SkinMask.empty());
    }
  }
}

// Guards against a seed that is ignored, which the test above would not notice. The abstract style
// shows it in the smoothed colours, vangogh in the flow.
TEST(PainterAnalysis, AnotherSeedGivesOtherCutsAndDirections) {
  const Planes a = Analysed("abstract", 8, 1), b = Analysed("abstract", 8, 2);
  EXPECT_NE(a.Smooth, b.Smooth);
  const Planes c = Analysed("vangogh", 8, 1), d = Analysed("vangogh", 8, 2);
  EXPECT_NE(c.FlowX, d.FlowX);
}

}  // namespace
}  // namespace gr::ClassicPainting
