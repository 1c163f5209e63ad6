// Region segmentation: grid steps, merging, the focus and blend switches,
// the majority clean-up and worker independence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "core/ClassicPainting/CpMath.h"
#include "core/Errors.h"
#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"
#include "core/image/DelphiRandom.h"

namespace gr {
namespace {

using Planes = std::vector<std::vector<float>>;

// Labels has one entry per pixel, row by row, and Colours three floats per region, so the colour
// of label n starts at 3 n. Count starts at -1, which no successful segmentation returns.
struct Regions {
  std::vector<int> Labels;
  int Count = -1;
  std::vector<float> Colours;
};

// The defaults leave the blend and the focus off, and a minimum area of 1 forces no merges, so a
// test turns on just the stage it is about.
struct Settings {
  float Step = 6;
  float MergeLimit = 10;
  float MinArea = 1;
  float SigmaS = 2;
  float BlendSigma = 0;
  float FocusX = 0, FocusY = 0, HalfDiagonal = 100, FocusWeight = 0;
};

// Each call gets fresh result vectors, so nothing carries over between two runs that are compared.
// Without a team the kernel is handed null and has to give the same result.
Regions Segment(const Planes& planes, int width, int height, const Settings& s, const WorkTeam* team = nullptr) {
  Regions r;
  CpMath::Kernel90(planes, width, height, s.Step, s.MergeLimit, s.MinArea, s.SigmaS, s.BlendSigma, team, r.Labels,
                   r.Count, r.Colours, s.FocusX, s.FocusY, s.HalfDiagonal, s.FocusWeight);
  return r;
}

Planes Uniform(int width, int height, float r, float g, float b) {
  size_t n = static_cast<size_t>(width) * height;
  return Planes{std::vector<float>(n, r), std::vector<float>(n, g), std::vector<float>(n, b)};
}

// Smooth colour waves with a little noise: many distinct superpixels.
Planes Textured(int width, int height, int seed) {
  // The fixed seed makes the picture the same on each call. Three numbers are drawn per pixel, in
  // the order red, green, blue; changing that order or the loops would change the noise and with
  // it the region counts the tests compare.
  DelphiRandom random(seed);
  Planes planes = Uniform(width, height, 0, 0, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      size_t p = static_cast<size_t>(y) * width + x;
      planes[0][p] = 0.5f + 0.4f * std::sin(x * 0.11f + y * 0.05f) + 0.05f * static_cast<float>(random.NextDouble());
      planes[1][p] = 0.5f + 0.4f * std::cos(y * 0.13f) + 0.05f * static_cast<float>(random.NextDouble());
      planes[2][p] = 0.3f + 0.3f * ((x / 17 + y / 23) % 2) + 0.05f * static_cast<float>(random.NextDouble());
    }
  }
  return planes;
}

// Four quadrants of strongly different colours, 24 x 24.
Planes Quadrants() {
  const float colours[4][3] = {{0.9f, 0.1f, 0.1f}, {0.1f, 0.8f, 0.2f}, {0.1f, 0.2f, 0.9f}, {0.95f, 0.95f, 0.9f}};
  Planes planes = Uniform(24, 24, 0, 0, 0);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      // Quadrants are numbered row by row: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
      // The merge test relies on the regions coming out in this same order.
      int q = (y >= 12 ? 2 : 0) + (x >= 12 ? 1 : 0);
      for (int c = 0; c < 3; ++c) planes[static_cast<size_t>(c)][static_cast<size_t>(y * 24 + x)] = colours[q][c];
    }
  }
  return planes;
}

TEST(Regions, GridStepRoundsHalfToEvenAndIsAtLeastThree) {
  // A uniform picture without merging keeps every grid cell: the count tells
  // the step. 20 x 20: step 3 -> 7 x 7, 4 -> 5 x 5, 5 or 6 -> 4 x 4, 8 -> 3 x 3.
  struct Case {
    float Step;
    int Count;
  };
  const Planes planes = Uniform(20, 20, 0.4f, 0.5f, 0.6f);
  // The count is the number of cells per side, rounded up, squared: 4.5 rounds to the even 4 and
  // gives 5 x 5 = 25, where rounding up to 5 would give 16. Likewise 6.5 becomes 6 and gives 16,
  // not the 9 of step 7. Results below 3 are raised to 3.
  for (const Case& c : {Case{2.4f, 49}, Case{1, 49}, Case{-7, 49}, Case{2.5f, 49}, Case{3.5f, 25}, Case{4.5f, 25},
                        Case{4.6f, 16}, Case{6.5f, 16}, Case{7.5f, 9}, Case{40, 1}}) {
    Settings s;
    s.Step = c.Step;
    // A negative limit turns merging off even between identical colours, whereas a limit of 0
    // still merges those.
    s.MergeLimit = -1;
    Regions r = Segment(planes, 20, 20, s);
    EXPECT_EQ(r.Count, c.Count) << c.Step;
  }
}

TEST(Regions, PictureSmallerThanOneStepIsOneRegionWithItsMeanColour) {
  const Planes planes = Textured(7, 5, 3);
  Settings s;
  s.Step = 10;
  s.MergeLimit = -1;
  Regions r = Segment(planes, 7, 5, s);
  EXPECT_EQ(r.Count, 1);
  EXPECT_EQ(r.Labels, std::vector<int>(35, 0));
  ASSERT_EQ(r.Colours.size(), 3u);
  for (size_t c = 0; c < 3; ++c) {
    double sum = 0;
    for (float v : planes[c]) sum += v;
    // The mean is summed in double, in pixel order, and rounded to float once. The comparison is
    // exact, so a kernel that summed in float could fail here.
    EXPECT_EQ(r.Colours[c], static_cast<float>(sum / 35)) << c;
  }
}

TEST(Regions, UniformPictureMergesIntoOneRegion) {
  for (float limit : {0.0f, 5.0f}) {
    Settings s;
    // Neither 30 nor 22 is a multiple of 4, so the cells at the right and bottom edges are cut off
    // and have to merge like the whole ones.
    s.Step = 4;
    s.MergeLimit = limit;
    Regions r = Segment(Uniform(30, 22, 0.2f, 0.7f, 0.3f), 30, 22, s);
    EXPECT_EQ(r.Count, 1) << limit;
    EXPECT_EQ(r.Labels, std::vector<int>(30 * 22, 0));
    EXPECT_FLOAT_EQ(r.Colours[1], 0.7f);
  }
}

TEST(Regions, MergeLimitDecidesHowFarRegionsMerge) {
  // Cells of 6 pixels tile the quadrants exactly: 16 superpixels.
  const Planes planes = Quadrants();
  struct Case {
    float Limit;
    int Count;
  };
  // Each quadrant is 2 x 2 cells of one colour. Limit 5 joins those equal cells but not the
  // strongly different quadrants, leaving 4; the huge limit joins these too.
  for (const Case& c : {Case{-1, 16}, Case{5, 4}, Case{1e9f, 1}}) {
    Settings s;
    s.MergeLimit = c.Limit;
    Regions r = Segment(planes, 24, 24, s);
    EXPECT_EQ(r.Count, c.Count) << c.Limit;
    // Counting the distinct labels makes sure that Count includes no region without pixels.
    std::set<int> used(r.Labels.begin(), r.Labels.end());
    EXPECT_EQ(static_cast<int>(used.size()), c.Count) << c.Limit;
  }
  // With the quadrants as regions, in superpixel order, each with its colour.
  Settings s;
  s.MergeLimit = 5;
  Regions r = Segment(planes, 24, 24, s);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      int q = (y >= 12 ? 2 : 0) + (x >= 12 ? 1 : 0);
      ASSERT_EQ(r.Labels[static_cast<size_t>(y * 24 + x)], q) << x << "," << y;
    }
  }
  for (int q = 0; q < 4; ++q) {
    for (int c = 0; c < 3; ++c) {
      // Reads the colour at the quadrant's top left pixel: for q = 3 the index is 12 x 24 + 12 =
      // 300, which is pixel (12, 12).
      EXPECT_FLOAT_EQ(r.Colours[static_cast<size_t>(3 * q + c)],
                      planes[static_cast<size_t>(c)][static_cast<size_t>((q / 2) * 12 * 24 + (q % 2) * 12)]);
    }
  }
}

TEST(Regions, LargerMinimumAreaMergesMore) {
  const Planes planes = Textured(96, 80, 5);
  Settings s;
  s.MergeLimit = 3;
  int small = Segment(planes, 96, 80, s).Count;
  // The picture has 7680 pixels, so at most one region can reach 4000 and the smaller ones are
  // pushed to merge beyond the limit of 3.
  s.MinArea = 4000;
  int large = Segment(planes, 96, 80, s).Count;
  EXPECT_LT(large, small);
  EXPECT_GE(large, 1);
}

TEST(Regions, BlendSigmaZeroSkipsTheBlend) {
  const Planes planes = Textured(96, 80, 7);
  Settings s;
  s.MergeLimit = 4;
  s.SigmaS = 6;
  Regions off = Segment(planes, 96, 80, s);
  // A negative sigma has to act as off too, with labels and colours equal to those of 0.
  s.BlendSigma = -2;
  Regions negative = Segment(planes, 96, 80, s);
  EXPECT_EQ(negative.Labels, off.Labels);
  EXPECT_EQ(negative.Colours, off.Colours);
  s.BlendSigma = 6;
  Regions on = Segment(planes, 96, 80, s);
  EXPECT_NE(on.Labels, off.Labels);
}

TEST(Regions, FocusWeightZeroSkipsTheFocus) {
  const Planes planes = Textured(96, 80, 9);
  Settings s;
  s.MergeLimit = 4;
  s.MinArea = 400;
  s.FocusX = 48;
  s.FocusY = 40;
  Regions off = Segment(planes, 96, 80, s);
  // Without the weight, neither the point nor the distance scale matter
  // (a zero distance scale would divide by zero if it were used).
  Settings other = s;
  other.FocusX = -1000;
  other.HalfDiagonal = 0;
  EXPECT_EQ(Segment(planes, 96, 80, other).Labels, off.Labels);
  other.FocusWeight = -3;
  EXPECT_EQ(Segment(planes, 96, 80, other).Labels, off.Labels);
  // A focus weight makes regions away from the focus cheaper to merge.
  s.HalfDiagonal = 62.5f;
  s.FocusWeight = 8;
  Regions on = Segment(planes, 96, 80, s);
  EXPECT_LT(on.Count, off.Count);
}

// A label map drawn from rows of characters.
std::vector<int> Map(const std::vector<const char*>& rows) {
  // One digit per pixel, so labels run from 0 to 9. The rows are joined without a break, and the
  // width is later taken from the first row, so all rows of a map need the same length.
  std::vector<int> labels;
  for (const char* row : rows)
    for (const char* c = row; *c; ++c) labels.push_back(*c - '0');
  return labels;
}

TEST(Regions, MajorityNeedsFiveOfNine) {
  struct Case {
    const char* What;
    std::vector<const char*> In;
    std::vector<const char*> Out;
  };
  // The vote is over the 3 x 3 window, with coordinates clamped at the border. For the line in the
  // top row, that row counts twice: its pixels see 6 ones and stay, while the row below sees 3
  // ones and 6 zeros and stays 0. A one-pixel line inside has only 3 of 9 and disappears.
  const Case cases[] = {
      {"a one-pixel line inside loses its label",
       {"00100", "00100", "00100", "00100"},
       {"00000", "00000", "00000", "00000"}},
      {"a line along the border keeps it (6 of 9 with the clamped row)",
       {"11111", "00000", "00000", "00000"},
       {"11111", "00000", "00000", "00000"}},
      {"a line down the first column keeps it",
       {"1000", "1000", "1000", "1000"},
       {"1000", "1000", "1000", "1000"}},
      {"a two-pixel line keeps it",
       {"001100", "001100", "001100"},
       {"001100", "001100", "001100"}},
      {"a lone pixel takes the surrounding label",
       {"000", "020", "000"},
       {"000", "000", "000"}},
      {"four, four and one: nobody reaches five, every pixel keeps its own",
       {"0011", "0011", "2233", "2233"},
       {"0011", "0011", "2233", "2233"}},
      {"the majority label replaces a minority",
       {"0000", "0120", "0300", "0000"},
       {"0000", "0000", "0000", "0000"}},
  };
  for (const Case& c : cases) {
    std::vector<int> in = Map(c.In), out;
    int width = static_cast<int>(std::strlen(c.In[0]));
    int height = static_cast<int>(c.In.size());
    // The output vector comes in empty, so the call has to size it as well as fill it.
    CpMath::Kernel90Majority(in, out, width, height, nullptr);
    EXPECT_EQ(out, Map(c.Out)) << c.What;
  }
  std::vector<int> out;
  // Five labels cannot fill 2 x 3 pixels; the mismatch must be caught before the window reads past
  // the end.
  EXPECT_THROW(CpMath::Kernel90Majority(std::vector<int>(5), out, 2, 3, nullptr), ArgumentError);
}

TEST(Regions, OneAndEightWorkersGiveIdenticalRegions) {
  const int w = 203, h = 157;  // above the band threshold, odd sizes
  const Planes planes = Textured(w, h, 11);
  Settings s;
  // Step 7.3 rounds to 7, and 157 rows leave a last row of cells only 3 pixels high. Merging,
  // minimum area, blend and focus are all switched on, so a stage that depended on the number of
  // workers would show up.
  s.Step = 7.3f;
  s.MergeLimit = 6;
  s.MinArea = 150;
  s.SigmaS = 6;
  s.BlendSigma = 5;
  s.FocusX = 90;
  s.FocusY = 70;
  s.HalfDiagonal = 128;
  s.FocusWeight = 4;
  Parallelism::Cores = 1;
  WorkTeam one;
  Regions a = Segment(planes, w, h, s, &one);
  Parallelism::Cores = 8;
  WorkTeam eight;
  Regions b = Segment(planes, w, h, s, &eight);
  // Restored before the first ASSERT, so that a failure cannot leave the static at 8 for other
  // tests.
  Parallelism::Cores = 0;
  // Guards against a trivial pass: one region covering the picture would be identical for any
  // number of workers.
  EXPECT_GT(a.Count, 3);
  EXPECT_EQ(a.Count, b.Count);
  EXPECT_EQ(a.Labels, b.Labels);
  ASSERT_EQ(a.Colours.size(), b.Colours.size());
  EXPECT_EQ(std::memcmp(a.Colours.data(), b.Colours.data(), a.Colours.size() * sizeof(float)), 0);
  EXPECT_EQ(Segment(planes, w, h, s).Labels, a.Labels);
}

TEST(Regions, LabelsAndColoursCoverTheRegions) {
  const Planes planes = Textured(64, 48, 13);
  Settings s;
  s.MergeLimit = 5;
  Regions r = Segment(planes, 64, 48, s);
  ASSERT_EQ(r.Labels.size(), 64u * 48u);
  EXPECT_EQ(r.Colours.size(), 3u * static_cast<size_t>(r.Count));
  for (int label : r.Labels) {
    // Labels are used to index the region colours, so one outside 0 to Count - 1 would read past
    // the end of Colours.
    ASSERT_GE(label, 0);
    ASSERT_LT(label, r.Count);
  }
}

TEST(Regions, BadSizesAreArgumentErrors) {
  std::vector<int> labels;
  int count = 0;
  std::vector<float> colours;
  auto run = [&](const Planes& planes, int width, int height) {
    CpMath::Kernel90(planes, width, height, 5, 5, 1, 2, 0, nullptr, labels, count, colours, 0, 0, 1, 0);
  };
  EXPECT_THROW(run(Uniform(4, 4, 0, 0, 0), 0, 4), ArgumentError);
  // The sign has to be checked before the sizes are multiplied: -4 converted to size_t becomes a
  // huge number.
  EXPECT_THROW(run(Uniform(4, 4, 0, 0, 0), 4, -4), ArgumentError);
  // The planes hold 16 values each, but 4 x 5 needs 20.
  EXPECT_THROW(run(Uniform(4, 4, 0, 0, 0), 4, 5), ArgumentError);
  Planes two = Uniform(4, 4, 0, 0, 0);
  two.pop_back();
  EXPECT_THROW(run(two, 4, 4), ArgumentError);
  // A successful run stores at least 1, so the 0 shows that the arguments are checked before the
  // count is written.
  EXPECT_EQ(count, 0);  // nothing stored
}

}  // namespace
}  // namespace gr
