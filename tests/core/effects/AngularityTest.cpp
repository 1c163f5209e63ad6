#include "core/effects/Angularity.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/effects/EffectContext.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

TEST(Angularity, EligibleEffects) {
  for (int32_t id : {100, 101, 102, 103, 104, 200, 202, 203, 204, 300, 301, 306, 307, 308, 309, 500, 501, 502, 503}) {
    EXPECT_TRUE(Angularity::AppliesTo(id)) << id;
  }
  for (int32_t id : {105, 106, 201, 302, 305, 310, 313, 400, 406, 504, 510, 600, 615, 0}) {
    EXPECT_FALSE(Angularity::AppliesTo(id)) << id;
  }
}

// Whatever the strength, the very object comes back where the pass has
// nothing to do: strength 0 (also from a negative value), an ineligible
// effect, a picture one pixel wide or high.
TEST(Angularity, ReturnsTheSourceItselfWhenOff) {
  struct Case {
    int32_t id;
    int32_t strength;
    int32_t width, height;
  } cases[] = {{100, 0, 16, 16},  {100, -5, 16, 16}, {201, 50, 16, 16}, {302, 100, 16, 16},
               {600, 150, 16, 16}, {100, 150, 1, 16}, {500, 60, 16, 1}};
  for (const auto& c : cases) {
    auto source = std::make_shared<const PixelBuffer>(test::Filled(c.width, c.height, 0xFF204060u));
    EffectContext context;
    context.Angularity = c.strength;
    EXPECT_EQ(Angularity::Apply(c.id, source, context), source) << c.id << " at " << c.strength;
  }
}

}  // namespace
}  // namespace gr
