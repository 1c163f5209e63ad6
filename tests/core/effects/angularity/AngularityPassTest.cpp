/*
 * Tests the angularity pass, which redraws a picture from its own pixels before an effect sees it.
 * The settings are checked first as plain numbers; then small pictures go through RunPass, or
 * through Apply and EffectRunner, which take the degree from the context instead. The source
 * counts as a crop of FullSource, whose size sets the scale and the seed.
 */
#include "core/effects/angularity/AngularityPass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "AngularityPictures.h"
#include "support/TestPictures.h"
#include "core/Errors.h"
#include "core/effects/Angularity.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"

namespace gr {
namespace {

TEST(AngularityPass, StrengthAndReach) {
  struct Case {
    int32_t d;
    float s;
    int32_t radius;
  } cases[] = {{1, 0.04f, 16}, {25, 1.0f, 16}, {50, 2.0f, 26}, {75, 4.0f, 46}, {100, 8.0f, 86}};
  for (const Case& c : cases) {
    Angularity::PassSettings p = Angularity::SettingsFor(c.d, 800, 600, 800, 600);
    EXPECT_EQ(p.Strength, c.s) << c.d;
    EXPECT_EQ(p.Radius, c.radius) << c.d;
    EXPECT_EQ(Angularity::ReplacementRadius(c.s), c.radius) << c.d;
  }
}

TEST(AngularityPass, WorkingSizeFollowsTheWholePicture) {
  // A preview crop of a 4000 x 3000 picture is reduced by 1000 / 4000:
  // 112.5 rounds to the even 112.
  Angularity::PassSettings crop = Angularity::SettingsFor(60, 4000, 3000, 450, 450);
  EXPECT_EQ(crop.WorkWidth, 112);
  EXPECT_EQ(crop.WorkHeight, 112);
  Angularity::PassSettings whole = Angularity::SettingsFor(60, 4000, 3000, 4000, 3000);
  EXPECT_EQ(whole.WorkWidth, 1000);
  EXPECT_EQ(whole.WorkHeight, 750);
  // The seed comes from the size of the whole picture, not of the crop, so a preview and the full
  // result start from the same random state.
  EXPECT_EQ(whole.Seed, crop.Seed);
  EXPECT_EQ(whole.Seed, static_cast<int32_t>((4000u << 16) ^ 3000u ^ 0x9E3779B9u));
  // Never below 2 x 2.
  Angularity::PassSettings strip = Angularity::SettingsFor(60, 4000, 3000, 4, 3);
  // The factor of 1 / 4 alone would leave 1 x 0.75 here.
  EXPECT_EQ(strip.WorkWidth, 2);
  EXPECT_EQ(strip.WorkHeight, 2);
}

TEST(AngularityPass, OutlineSettingsOfAStrength) {
  Outlines::Settings at1 = Angularity::OutlineSettings(1.0f, 0.05f, 3.0f);
  EXPECT_DOUBLE_EQ(at1.Tolerance, 10.2);
  EXPECT_DOUBLE_EQ(at1.SmallArea, 120.0);
  EXPECT_DOUBLE_EQ(at1.FullArea, 1000.0);
  EXPECT_DOUBLE_EQ(at1.MaxDeviation, 12.0);
  EXPECT_DOUBLE_EQ(at1.MaxBend, 66.0);
  EXPECT_DOUBLE_EQ(at1.CornerLength, 3.0);
  Outlines::Settings at4 = Angularity::OutlineSettings(4.0f, 0.4f, 12.0f);
  EXPECT_DOUBLE_EQ(at4.Tolerance, 81.6);  // 4^1.5 = 8
  EXPECT_DOUBLE_EQ(at4.MaxBend, 33.0);
  EXPECT_DOUBLE_EQ(at4.SmallArea, 30.0);
}

// The whole picture the source is a crop of; a wide one keeps the working
// picture small, which keeps these tests quick. The pass reads only its
// size, so its pixels are not allocated.
std::shared_ptr<const PixelBuffer> WholeOf(int32_t width, int32_t height) {
  auto whole = std::make_shared<PixelBuffer>();
  whole->Width = width;
  whole->Height = height;
  return whole;
}

PixelBuffer RunPass(int32_t d, const PixelBuffer& source, std::shared_ptr<const PixelBuffer> whole = nullptr,
                CancelToken cancel = {}) {
  EffectContext context;
  context.FullSource = std::move(whole);
  context.Cancel = cancel;
  return Angularity::Pass(d, source, context);
}

TEST(AngularityPass, UniformPictureComesBackUnchanged) {
  auto source = std::make_shared<const PixelBuffer>(test::Filled(40, 30, 0xFF3366CCu));
  EffectContext context;
  context.Angularity = 60;
  context.FullSource = WholeOf(400, 300);
  std::shared_ptr<const PixelBuffer> result = Angularity::Apply(300, source, context);
  // This compares pointers: a new buffer shows that the pass ran and did not just hand the source
  // through. The next line compares the pixels.
  EXPECT_NE(result, source);
  EXPECT_EQ(*result, *source);
}

// The preview crop of a 4000 x 3000 picture works at 112 x 112.
TEST(AngularityPass, PreviewCropOfALargePicture) {
  PixelBuffer crop = test::Shapes(450, 450);
  PixelBuffer result = RunPass(60, crop, WholeOf(4000, 3000));
  EXPECT_EQ(result.Width, 450);
  EXPECT_EQ(result.Height, 450);
  EXPECT_NE(result, crop);
}

// Every output pixel is a copy of some source pixel, alpha included.
TEST(AngularityPass, CopiesSourcePixelsOnly) {
  PixelBuffer source = test::Shapes(160, 120);
  for (int32_t y = 0; y < 120; ++y) {
    for (int32_t x = 100; x < 160; ++x) {
      uint32_t& p = source.Pixels[y * 160 + x];
      // A third of these pixels become fully transparent; the rest get alpha 128 and halved
      // channels of at most 127, which keeps them valid as premultiplied colours. The mask clears
      // the bit that the shift carries into the next channel: an odd red would otherwise add 128
      // to green.
      p = (x + y) % 3 == 0 ? 0u : (((p & 0x00FFFFFFu) >> 1) & 0x007F7F7Fu) | 0x80000000u;
    }
  }
  PixelBuffer result = RunPass(100, source, WholeOf(640, 480));
  std::unordered_set<uint32_t> colours(source.Pixels.begin(), source.Pixels.end());
  size_t changed = 0;
  for (size_t i = 0; i < result.Pixels.size(); ++i) {
    ASSERT_TRUE(colours.count(result.Pixels[i])) << i;
    changed += result.Pixels[i] != source.Pixels[i];
  }
  // Returning the source untouched would also satisfy the copy check, so some pixel has to differ.
  EXPECT_GT(changed, 0u);
}

TEST(AngularityPass, SameBytesForOneAndEightWorkersAndForARepeat) {
  PixelBuffer source = test::Shapes(200, 150);
  for (int32_t d : {30, 100}) {
    PixelBuffer one, eight, again;
    {
      test::ScopedCores cores(1);
      one = RunPass(d, source, WholeOf(800, 600));
    }
    {
      test::ScopedCores cores(8);
      eight = RunPass(d, source, WholeOf(800, 600));
      again = RunPass(d, source, WholeOf(800, 600));
    }
    EXPECT_EQ(one, eight) << d;
    EXPECT_EQ(eight, again) << d;
  }
}

TEST(AngularityPass, StopsWhenCancelled) {
  CancelSource cancel;
  cancel.Cancel();
  // With one worker a loop does not look at the token itself, so that case needs checkpoints
  // inside the pass.
  for (int cores : {1, 8}) {
    test::ScopedCores scoped(cores);
    EXPECT_THROW(RunPass(60, test::Shapes(64, 48), WholeOf(640, 480), cancel.Token()), OperationCanceled);
  }
}

uint64_t Fnv1a(const std::vector<uint32_t>& pixels) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint32_t p : pixels) {
    // Bytes are taken from the lowest up by shifting, so the hash does not depend on the byte
    // order of the machine.
    for (int i = 0; i < 4; ++i) h = (h ^ ((p >> (8 * i)) & 255)) * 0x100000001B3ull;
  }
  return h;
}

// Pins the result on a small generated picture, so that an accidental
// change of a constant or of the order of operations shows up.
TEST(AngularityPass, PinnedResult) {
  PixelBuffer result = RunPass(60, test::Shapes(96, 72), WholeOf(384, 288));
  EXPECT_EQ(Fnv1a(result.Pixels), 0xDA9347C0EC200FA9ull);
}

// What the stand-in effect received.
struct Seen {
  // Kept only to compare addresses: the redrawn buffer may be gone once the run ends, so its
  // pixels are read from copy.
  const PixelBuffer* source = nullptr;
  PixelBuffer copy;
};

EffectEntry Recorder(Seen& seen) {
  // The function holds seen by reference, so seen must outlive the registered entry; the test
  // below declares it first, so it is destroyed last.
  EffectFunc f = [&seen](const PixelBuffer& source, int32_t, int32_t, int32_t, int32_t, int32_t, EffectContext&) {
    seen.source = &source;
    seen.copy = source;
    return source;
  };
  return {f, f};
}

TEST(AngularityPass, TheRunnerHandsEligibleEffectsTheRedrawnPicture) {
  const PixelBuffer source = test::Shapes(120, 90);
  for (int32_t id : {300, 302}) {
    Seen seen;
    EffectRegistry::ScopedReplacement effect(id, Recorder(seen));
    EffectContext context;
    context.Angularity = 60;
    context.FullSource = WholeOf(480, 360);
    EffectRunner::Run(id, source, {50, 50, 50, 50, 50}, &context);
    // An eligible effect must get another buffer with other pixels and the same width; any other
    // effect must get the caller's own object, not a copy.
    if (Angularity::AppliesTo(id)) {
      EXPECT_NE(seen.source, &source) << id;
      EXPECT_NE(seen.copy, source) << id;
      EXPECT_EQ(seen.copy.Width, source.Width) << id;
    } else {
      EXPECT_EQ(seen.source, &source) << id;
    }
  }
}

}  // namespace
}  // namespace gr
