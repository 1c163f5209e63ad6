// The region stages in the order the painting runs them, on generated
// pictures, with one and with eight workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "WcFixtures.h"
#include "core/brushes/Finish.h"
#include "core/image/WcTestPlanes.h"
#include "core/watercolour/WcRegions.h"
#include "core/watercolour/WcTarget.h"

namespace gr {
namespace {

using testing_planes::SameBits;
using testing_planes::WithWorkers;
using testing_wc::Picture;

// Keeps the results of one run, so that two runs can be held against each other field by field.
// Painted holds the flags as Schedule leaves them, not as RunStages first sets them.
struct Stages {
  WcKit::Planes Guide, Flat;
  std::vector<float> Flatness;
  std::vector<int32_t> Segments, Merged, Final;
  int32_t SegmentCount = 0, FinalCount = 0;
  std::vector<uint8_t> Edges, Painted;
  std::vector<double> Fitted;
  std::vector<int32_t> Pass;
};

// Feeds the output of one stage into the next: the guide is flattened, segmented, merged and
// cleaned up, then the fitted density, the edges and the means of the final regions go to
// Schedule. The factor s scales lengths and s * s scales areas, so the 20 given to Segment becomes
// 80 at s = 2.
Stages RunStages(const Picture& p, double s) {
  const WcKit kit = testing_wc::ExactKit();
  const WcTarget target = WcTarget::Build(p.Planes, p.W, p.H, s, 9, nullptr, 0, kit);
  const WcRegions r(kit, s, p.W, p.H);
  WcKit::Planes smoothed;
  for (const auto& plane : target.Planes) smoothed.push_back(kit.Blur(plane, p.W, p.H, 1.5 * s, 1.5 * s));
  Stages out;
  // At s = 1 this is 22.36 * 0.2 = 4.47, rounded to 4. At s = 0.05 it rounds to 0 and the lower
  // bound of 2 steps in.
  const int32_t radius = std::max(2, static_cast<int32_t>(std::nearbyint(std::sqrt(s * s * 500) * 0.2)));
  out.Guide = r.PrepareGuide(smoothed, radius);
  auto flattened = r.Flatten(out.Guide, 9);
  out.Flat = flattened.Planes;
  out.Flatness = flattened.Flatness;
  out.Segments = r.Segment(out.Flat, 60 * s * s, 20 * s * s, out.SegmentCount);
  const size_t n = out.Segments.size();
  std::vector<float> m(n), l(n);
  for (size_t i = 0; i < n; ++i) {
    // Importance 0 gives m = 3 and l = 500 * s * s; importance of 0.6 or more gives m = 2 and l =
    // 300 * s * s. Flatness 1 makes l four times as large.
    const float t = Finish::Clamp01(target.Importance[i] / 0.6f);
    m[i] = 3 - t;
    l[i] = (500 - 200 * t) * static_cast<float>(s * s) * (3 * out.Flatness[i] + 1);
  }
  out.Merged = r.Merge(out.Segments, out.SegmentCount, smoothed, m, l, 8 * s, 20, 40 * s * s, out.Flatness);
  // Merge returns no count, so it is read off as the highest label plus one, for the check below
  // that Cleanup adds no regions.
  int32_t merged = *std::max_element(out.Merged.begin(), out.Merged.end()) + 1;
  out.Final = r.Cleanup(out.Merged, smoothed, out.FinalCount);
  out.Edges = r.EdgeMask(target.Planes, target.Importance);
  std::vector<double> weights(n);
  // Uneven weights from 0.05 to 0.11, none of them zero, so that mixing up pixels can show in the
  // fit.
  for (size_t i = 0; i < n; ++i) weights[i] = 0.05 + 0.01 * static_cast<double>(i % 7);
  out.Fitted = r.PlanarFit(target.Density, out.Final, out.FinalCount, weights);
  const auto means = r.RegionMeans(out.Final, out.FinalCount, smoothed);
  std::vector<double> density(out.FinalCount, 0.0), flat(out.FinalCount, 0.0);
  for (size_t i = 0; i < n; ++i) {
    density[out.Final[i]] += out.Fitted[i];
    flat[out.Final[i]] += out.Flatness[i];
  }
  out.Painted.resize(out.FinalCount);
  for (int32_t g = 0; g < out.FinalCount; ++g) {
    // The lower bound of 1 keeps an empty region from dividing by zero.
    out.Painted[g] = density[g] / std::max(1, means.Sizes[g]) > 0.035;
    flat[g] /= std::max(1, means.Sizes[g]);
  }
  out.Pass = r.Schedule(out.Final, out.FinalCount, out.Edges, means.Values, means.Sizes, out.Painted, flat);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and would not
  // compile in a function that returns Stages.
  EXPECT_GE(merged, out.FinalCount);
  return out;
}

TEST(WcRegionStages, OneAndEightWorkersGiveTheSamePlanesAndLabels) {
  std::vector<Picture> pictures = testing_wc::AllFixtures();
  pictures.push_back(testing_wc::Discs(256, 160));
  for (const Picture& p : pictures) {
    const double s = std::max(p.W, p.H) / 256.0;
    const Stages one = WithWorkers(1, [&] { return RunStages(p, s); });
    const Stages eight = WithWorkers(8, [&] { return RunStages(p, s); });
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_TRUE(SameBits(one.Guide[k], eight.Guide[k])) << p.Name;
      EXPECT_TRUE(SameBits(one.Flat[k], eight.Flat[k])) << p.Name;
    }
    EXPECT_TRUE(SameBits(one.Flatness, eight.Flatness)) << p.Name;
    EXPECT_EQ(one.Segments, eight.Segments) << p.Name;
    EXPECT_EQ(one.Merged, eight.Merged) << p.Name;
    EXPECT_EQ(one.Final, eight.Final) << p.Name;
    EXPECT_EQ(one.FinalCount, eight.FinalCount) << p.Name;
    EXPECT_EQ(one.Edges, eight.Edges) << p.Name;
    EXPECT_TRUE(SameBits(one.Fitted, eight.Fitted)) << p.Name;
    EXPECT_EQ(one.Painted, eight.Painted) << p.Name;
    EXPECT_EQ(one.Pass, eight.Pass) << p.Name;
    // The stages do their work: fewer regions than segments, labels compact.
    EXPECT_GT(one.SegmentCount, 1) << p.Name;
    EXPECT_LE(one.FinalCount, one.SegmentCount) << p.Name;
    // A label without pixels leaves a zero in seen, which shows a gap in the numbering.
    std::vector<uint8_t> seen(one.FinalCount, 0);
    for (int32_t v : one.Final) seen[v] = 1;
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](uint8_t b) { return b != 0; })) << p.Name;
    for (double v : one.Fitted) ASSERT_TRUE(std::isfinite(v)) << p.Name;
  }
}

TEST(WcRegionStages, TinyPicturesRunThrough) {
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{1, 3}, std::pair{3, 3}}) {
    Picture p = testing_wc::Blank("tiny", w, h, 0.6f, 0.4f, 0.3f);
    p.Planes[0][0] = 0.1f;
    // The scale 0.05 shrinks the two limits given to Segment to 0.15 and 0.05, less than one
    // pixel.
    const Stages stages = RunStages(p, 0.05);
    EXPECT_GE(stages.FinalCount, 1) << w << " x " << h;
    EXPECT_EQ(stages.Final.size(), static_cast<size_t>(w * h));
    EXPECT_EQ(stages.Pass.size(), static_cast<size_t>(stages.FinalCount));
  }
}

}  // namespace
}  // namespace gr
