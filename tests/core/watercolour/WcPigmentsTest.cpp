/*
 * Pins the pigment table and the colour conversion matrices to their expected values. Table is
 * indexed by pigment number, and each entry holds scalar constants together with absorption and
 * scattering curves. Spot values are compared exactly, so a changed digit in a checked entry shows
 * up, while the matrix tests check sums over whole rows and products within a tolerance.
 */
#include "core/watercolour/WcPigments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace gr {
namespace {

using WcPigments::RgbToSpectrum;
using WcPigments::SpectrumToRgb;
using WcPigments::Table;

TEST(WcPigments, TableHoldsTheNamedPigmentsWithTheirConstants) {
  struct Row {
    int index;
    const char* name;
    float density, staining, granulation;
  };
  const Row rows[] = {{0, "quinacridone_rose", 0.02f, 4, 0.1f},   {2, "cadmium_yellow", 0.06f, 1.5f, 0.3f},
                      {7, "phthalo_blue", 0.015f, 10, 0.05f},     {9, "burnt_sienna", 0.06f, 2, 0.4f},
                      {12, "cobalt_blue", 0.08f, 1.5f, 0.8f}};
  for (const Row& row : rows) {
    const auto& p = Table()[row.index];
    EXPECT_EQ(std::string(p.Name), row.name);
    EXPECT_EQ(p.Density, row.density) << row.name;
    EXPECT_EQ(p.Staining, row.staining) << row.name;
    EXPECT_EQ(p.Granulation, row.granulation) << row.name;
  }
}

TEST(WcPigments, CurvesHoldTheirSpotValues) {
  EXPECT_EQ(Table()[0].Absorption[0], 0.20274892f);
  EXPECT_EQ(Table()[2].Absorption[10], 7.579814f);
  EXPECT_EQ(Table()[12].Absorption[30], 0.3989201f);
  EXPECT_EQ(Table()[4].Scattering[30], 0.25470355f);
  EXPECT_EQ(Table()[9].Scattering[28], 0.123648606f);
  // Stepped scattering curves.
  EXPECT_EQ(Table()[2].Scattering[12], 0.25f);
  // The step is checked on both sides, at samples 12 and 13, so a curve shifted by one sample
  // fails.
  EXPECT_EQ(Table()[2].Scattering[13], 0.4f);
  EXPECT_EQ(Table()[11].Scattering[14], 0.55f);
  EXPECT_EQ(Table()[11].Scattering[15], 0.75f);
  for (float s : Table()[7].Scattering) EXPECT_EQ(s, 0.004f);
}

TEST(WcPigments, MatricesHoldTheirSpotValues) {
  EXPECT_EQ(SpectrumToRgb[0][0], 0.0004042921228151003);
  EXPECT_EQ(SpectrumToRgb[1][28], -3.650477591491437e-05);
  EXPECT_EQ(SpectrumToRgb[2][30], -3.831395337675633e-05);
  EXPECT_EQ(RgbToSpectrum[0][0], 0.03642944165411659);
  EXPECT_EQ(RgbToSpectrum[15][1], 1.1022583258439262);
  EXPECT_EQ(RgbToSpectrum[30][2], 0.01616674978291762);
  EXPECT_EQ(WcPigments::PaperWhite, (std::array<double, 3>{0.925, 0.902, 0.89}));
}

// Rows summing to 1 mean that a flat spectrum of value r turns into red, green and blue of r each.
TEST(WcPigments, EachSpectrumToRgbRowSumsToOne) {
  for (const auto& row : SpectrumToRgb) {
    double sum = 0;
    for (double w : row) sum += w;
    EXPECT_NEAR(sum, 1.0, 1e-9);
  }
}

// Taking a colour to a spectrum and back returns it, within 5e-6. One matrix is stored as
// [channel][sample] and the other as [sample][channel], which is why c changes place.
TEST(WcPigments, SpectrumToRgbTimesRgbToSpectrumIsTheIdentity) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int c = 0; c < WcPigments::kSamples; ++c) sum += SpectrumToRgb[i][c] * RgbToSpectrum[c][j];
      EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 5e-6) << i << "," << j;
    }
}

}  // namespace
}  // namespace gr
