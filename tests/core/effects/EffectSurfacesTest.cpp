// Every built effect is refused, before it runs or allocates anything, on a
// picture whose drawing surfaces would be too large, and accepted just below.
#include "core/effects/EffectSurfaces.h"

#include <gtest/gtest.h>

#include "core/Errors.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/image/SurfaceLimit.h"

namespace gr {
namespace {

bool Refused(int32_t id, int32_t width, int32_t height) {
  try {
    EffectSurfaces::Check(id, width, height);
    return false;
  } catch (const PictureTooLargeException& error) {
    EXPECT_EQ(error.Width, width);
    EXPECT_EQ(error.Height, height);
    return true;
  }
}

// The largest square side whose surfaces the effect accepts.
int32_t LargestSquare(int32_t id) {
  int32_t fits = 1, refused = 1 << 20;
  while (refused - fits > 1) {
    const int32_t side = fits + (refused - fits) / 2;
    (Refused(id, side, side) ? refused : fits) = side;
  }
  return fits;
}

TEST(EffectSurfaces, EveryEffectIsCheckedJustAboveItsLimit) {
  const auto ids = EffectRegistry::Ids();
  ASSERT_FALSE(ids.empty());
  for (int32_t id : ids) {
    const int32_t side = LargestSquare(id);
    EXPECT_FALSE(Refused(id, side, side)) << id;
    EXPECT_TRUE(Refused(id, side + 1, side + 1)) << id;
    const auto [width, height] = EffectSurfaces::Largest(id, side + 1, side + 1);
    EXPECT_FALSE(FitsDrawingSurface(width, height)) << id;
    if (id == 100) continue;
    // The others draw at the picture's own size: a side past the surface's
    // is refused, and so is a square past its bytes.
    EXPECT_EQ(side, 23170) << id;
    EXPECT_TRUE(Refused(id, MaxSurfaceSide + 1, 8)) << id;
    EXPECT_FALSE(Refused(id, MaxSurfaceSide, 8)) << id;
  }
}

TEST(EffectSurfaces, PencilSketchOneDrawsOnTheTurnedPicture) {
  // 20,000 x 20,000 turns into 27,321 x 27,321, more than Cairo addresses.
  EXPECT_EQ(EffectSurfaces::Largest(100, 20000, 20000), (std::pair<int64_t, int64_t>{27321, 27321}));
  EXPECT_TRUE(Refused(100, 20000, 20000));
  EXPECT_FALSE(Refused(100, 4000, 3000));
  EXPECT_EQ(LargestSquare(100), 16961);
}

TEST(EffectSurfaces, TheRunnerRefusesBeforeTheEffectRuns) {
  int calls = 0;
  EffectRegistry::ScopedReplacement stand(100, {[&calls](const PixelBuffer& source, int32_t, int32_t, int32_t,
                                                         int32_t, int32_t, EffectContext&) {
                                                  ++calls;
                                                  return source.Clone();
                                                },
                                                nullptr});
  PixelBuffer huge;  // only its size is ever looked at
  huge.Width = 20000;
  huge.Height = 20000;
  EXPECT_THROW(EffectRunner::Run(100, huge, {50, 50, 50, 50, 50}, nullptr, false), PictureTooLargeException);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace gr
