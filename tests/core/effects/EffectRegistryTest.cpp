#include "core/effects/EffectRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"

namespace gr {
namespace {

// Puts its first parameter into the pixel, which shows that the arguments arrive.
PixelBuffer OnePixel(const PixelBuffer&, int32_t p1, int32_t, int32_t, int32_t, int32_t, EffectContext&) {
  PixelBuffer result(1, 1);
  result.Pixels[0] = static_cast<uint32_t>(p1);
  return result;
}

// A width of 2 identifies this function in the checks.
PixelBuffer TwoPixels(const PixelBuffer&, int32_t, int32_t, int32_t, int32_t, int32_t, EffectContext&) {
  return PixelBuffer(2, 1);
}

// Registered the way every effect registers itself, from its own file.
const EffectRegistration registration{-7, &OnePixel};
const EffectRegistration parallelRegistration{-8, &OnePixel, &TwoPixels};

TEST(EffectRegistry, StaticRegistrationsAreListedInIdOrder) {
  std::vector<int32_t> ids = EffectRegistry::Ids();
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), -7), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), -8), 1);
}

// With one function given, both members call it; with two, the second becomes Alternative, seen
// here by its width of 2.
TEST(EffectRegistry, OneFunctionServesBothMembers) {
  std::optional<EffectEntry> entry = EffectRegistry::Find(-7);
  ASSERT_TRUE(entry.has_value());
  EffectContext context;
  EXPECT_EQ(entry->Normal(PixelBuffer(), 42, 0, 0, 0, 0, context).Pixels[0], 42u);
  EXPECT_EQ(entry->Alternative(PixelBuffer(), 43, 0, 0, 0, 0, context).Pixels[0], 43u);
  std::optional<EffectEntry> parallel = EffectRegistry::Find(-8);
  ASSERT_TRUE(parallel.has_value());
  EXPECT_EQ(parallel->Alternative(PixelBuffer(), 0, 0, 0, 0, 0, context).Width, 2);
}

TEST(EffectRegistry, AnIdCannotBeRegisteredTwice) {
  EXPECT_THROW(EffectRegistration(-7, &TwoPixels), ArgumentError);
  EffectContext context;
  // The refused attempt must leave the first function in place: width 1, not 2.
  EXPECT_EQ(EffectRegistry::Find(-7)->Normal(PixelBuffer(), 5, 0, 0, 0, 0, context).Width, 1);
}

TEST(EffectRegistry, ReplacementIsUndone) {
  EXPECT_FALSE(EffectRegistry::Find(-9).has_value());
  {
    EffectRegistry::ScopedReplacement added(-9, {&TwoPixels, &TwoPixels});
    // This id exists already, so leaving the block has to bring the old entry back, while -9 has
    // to vanish.
    EffectRegistry::ScopedReplacement replaced(-7, {&TwoPixels, &TwoPixels});
    EXPECT_TRUE(EffectRegistry::Find(-9).has_value());
    EffectContext context;
    EXPECT_EQ(EffectRegistry::Find(-7)->Normal(PixelBuffer(), 5, 0, 0, 0, 0, context).Width, 2);
  }
  EXPECT_FALSE(EffectRegistry::Find(-9).has_value());
  EffectContext context;
  EXPECT_EQ(EffectRegistry::Find(-7)->Normal(PixelBuffer(), 5, 0, 0, 0, 0, context).Width, 1);
}

}  // namespace
}  // namespace gr
