// What every drawing effect promises through the runner: it is registered
// under its id, leaves its source alone, repeats itself for a fixed seed,
// gives the same bytes with one and with eight workers, and stops when
// cancelled.
#include <gtest/gtest.h>

#include "core/Errors.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "DrawingPictures.h"

namespace gr {
namespace {

class DrawingEffect : public testing::TestWithParam<int32_t> {
 protected:
  // Cores is static, so a worker count set by one test would reach the next. TearDown also runs
  // after a failed assertion.
  void TearDown() override { Parallelism::Cores = 0; }

  // The id must be in the catalogue, as the lookup is dereferenced straight away.
  std::vector<int32_t> Defaults() const {
    auto info = EffectCatalog::Find(GetParam());
    return {info->Defaults.begin(), info->Defaults.end()};
  }

  // An empty list stands for the effect's defaults. The seed is fixed because results of two runs
  // are compared pixel by pixel.
  PixelBuffer Run(const PixelBuffer& source, int32_t seed, std::vector<int32_t> parameters = {}) const {
    EffectContext context;
    context.FixedSeed = seed;
    return EffectRunner::Run(GetParam(), source, parameters.empty() ? Defaults() : parameters, &context);
  }
};

TEST_P(DrawingEffect, IsRegisteredAndListed) {
  EXPECT_TRUE(EffectRegistry::Find(GetParam()).has_value());
  EXPECT_TRUE(EffectCatalog::InCategory(GetParam()));
  EXPECT_TRUE(EffectRunner::UsesBackground(GetParam()));
}

TEST_P(DrawingEffect, LeavesItsSourceAloneAndKeepsItsSize) {
  // The translucent corner gives the premultiplied check something to test: in an opaque picture
  // no channel can exceed an alpha of 255.
  const PixelBuffer source = test::Photo(70, 50, true);
  const PixelBuffer copy = source;
  PixelBuffer result = Run(source, 1);
  EXPECT_EQ(source, copy);
  EXPECT_EQ(result.Width, 70);
  EXPECT_EQ(result.Height, 50);
  EXPECT_TRUE(test::Premultiplied(result));
}

TEST_P(DrawingEffect, RepeatsItselfForAFixedSeed) {
  const PixelBuffer source = test::Photo(64, 48);
  EXPECT_EQ(Run(source, 77), Run(source, 77));
}

TEST_P(DrawingEffect, OneAndEightWorkersGiveTheSameBytes) {
  const PixelBuffer source = test::Photo(96, 80, true);
  std::vector<int32_t> parameters = Defaults();
  if (GetParam() == 200) parameters[2] = 40;  // with the simplification
  Parallelism::Cores = 1;
  PixelBuffer single = Run(source, 5, parameters);
  Parallelism::Cores = 8;
  PixelBuffer eight = Run(source, 5, parameters);
  EXPECT_EQ(single, eight);
}

TEST_P(DrawingEffect, ACancelledRunStops) {
  CancelSource cancel;
  // Cancelled before the run starts, so the outcome does not depend on timing.
  cancel.Cancel();
  EffectContext context;
  context.Cancel = cancel.Token();
  EXPECT_THROW(EffectRunner::Run(GetParam(), test::Photo(40, 40), Defaults(), &context), OperationCanceled);
}

// The id becomes the suffix of the test name. GoogleTest wants suffixes that are unique and made
// of letters, digits and underscores, so a negative id would need another naming. Ids 103 and 202
// go through similar checks in their own test files.
INSTANTIATE_TEST_SUITE_P(Ids, DrawingEffect, testing::Values(100, 101, 102, 200, 201),
                         [](const testing::TestParamInfo<int32_t>& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace gr
