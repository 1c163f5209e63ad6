// The fourteen classic painter effects through the runner: registration,
// same picture for the same seed and for any worker count, tiny and extreme
// inputs, and the parameter mapping of the abstract regions.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/ClassicPainting/ClassicPainters.h"
#include "core/ClassicPainting/Painter.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/vector/VectorPicture.h"
#include "support/FilterPictures.h"

namespace gr::ClassicPainting {
namespace {

// Runs a fixed set of effect ids on small synthetic pictures and checks sizes, repeatability,
// cancelling, recorded digests, vector output and crops. Photo draws the source, RunSeeded renders
// it with a fixed seed, and Digest reduces a result to one number for the pinned table. The
// parameterised tests take their ids from this array, while PinnedPictures lists them again by
// hand, so a new id has to go in both places. The crop and vector tests fill an EffectContext
// themselves, because its fields decide what they check.
constexpr int kIds[] = {507, 508, 600, 601, 602, 603, 604, 605, 606, 607, 608, 609, 610, 611};

// A photograph-like picture: a sky gradient, a warm disc, a dark bar.
PixelBuffer Photo(int w, int h) {
  PixelBuffer p(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The integer divisions keep the channels within a byte without a clamp: with 150 rows red
      // runs from 90 to 90 + 119 = 209 and blue falls from 230 to 171.
      uint32_t r = static_cast<uint32_t>(90 + 120 * y / std::max(1, h));
      uint32_t g = static_cast<uint32_t>(140 + 80 * x / std::max(1, w));
      uint32_t b = 230u - static_cast<uint32_t>(60 * y / std::max(1, h));
      const int dx = x - w / 3, dy = y - h / 2;
      // At 200 x 150 this is a disc of radius 37 around (66, 75). Below four rows h / 4 is 0 and
      // the strict comparison draws no disc, as in the 1 x 1 picture.
      if (dx * dx + dy * dy < (h / 4) * (h / 4)) {
        r = 230;
        g = 150;
        b = 60;
      }
      // Both bounds are exclusive: at width 200 the bar covers columns 134 to 152.
      if (x > 2 * w / 3 && x < 2 * w / 3 + w / 10) r = g = b = 40;
      p.Pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return p;
}

PixelBuffer RunSeeded(int id, const PixelBuffer& source, const std::vector<int32_t>& p, int32_t seed) {
  // A new context for each call keeps whatever one run leaves in it away from the next, so equal
  // arguments must give equal pictures.
  EffectContext context;
  context.FixedSeed = seed;
  return EffectRunner::Run(id, source, p, &context);
}

TEST(ClassicPainters, AllFourteenAreRegistered) {
  for (int id : kIds) EXPECT_TRUE(EffectRegistry::Find(id).has_value()) << id;
}

class ClassicPainterEffect : public ::testing::TestWithParam<int> {};

TEST_P(ClassicPainterEffect, SameSeedSamePictureForOneAndEightWorkers) {
  const int id = GetParam();
  const PixelBuffer source = Photo(200, 150);
  const std::vector<int32_t> p = {50, 50, 50, 50, 50};
  const auto [one, eight] = test::WithOneAndEightWorkers([&] { return RunSeeded(id, source, p, 7); });
  EXPECT_EQ(one.Width, 200);
  EXPECT_EQ(one.Height, 150);
  EXPECT_TRUE(one.Pixels == eight.Pixels);
  // A third run outside the helper, with the worker count left as it is by default, must agree
  // too.
  EXPECT_TRUE(RunSeeded(id, source, p, 7).Pixels == one.Pixels);
  // Without this, an effect that handed its source back unchanged would pass the comparisons
  // above.
  EXPECT_FALSE(one.Pixels == source.Pixels);
}

TEST_P(ClassicPainterEffect, TinyPicturesAndExtremeParametersRun) {
  const int id = GetParam();
  // One pixel, then a single column taller than it is wide by far, where neighbours exist in one
  // direction only.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 256}}) {
    const PixelBuffer out = RunSeeded(id, Photo(w, h), {50, 50, 50, 50, 50}, 3);
    EXPECT_EQ(out.Width, w);
    EXPECT_EQ(out.Height, h);
  }
  const PixelBuffer source = Photo(40, 30);
  // The last two values lie far outside what a caller would normally pass; the run must still
  // return a picture of full size, whatever it shows.
  for (int32_t v : {0, 100, 1000000, -1000000}) {
    const PixelBuffer out = RunSeeded(id, source, {v, v, v, v, v}, 3);
    EXPECT_EQ(out.Pixels.size(), source.Pixels.size()) << v;
  }
}

TEST_P(ClassicPainterEffect, ACancelledRunReturnsNoPicture) {
  CancelSource cancel;
  EffectContext context;
  // The token is taken before the cancel, so the run sees the request through a token that already
  // existed. It has to throw rather than return a half-painted picture.
  context.Cancel = cancel.Token();
  cancel.Cancel();
  EXPECT_ANY_THROW(EffectRunner::Run(GetParam(), Photo(60, 40), {50, 50, 50, 50, 50}, &context));
}

// Each TEST_P above runs once for each id, and the id is the parameter that GetParam returns.
INSTANTIATE_TEST_SUITE_P(Ids, ClassicPainterEffect, ::testing::ValuesIn(kIds));

// FNV-1a over the pixels' bytes, low byte first.
uint64_t Digest(const PixelBuffer& picture) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t p : picture.Pixels) {
    // Shifting instead of reading memory makes the digest independent of the machine's byte order.
    // A disc pixel 0xFFE6963C goes in as 3C, 96, E6, FF. The product wraps at 64 bits, which is
    // well defined for unsigned values.
    for (int k = 0; k < 4; ++k) h = (h ^ ((p >> (8 * k)) & 0xFF)) * 1099511628211ull;
  }
  return h;
}

// Every style's picture stays byte for byte what it was when recorded, so a
// change made for speed cannot move a single value unnoticed.
TEST(ClassicPainters, PinnedPictures) {
  // The digests hold for exactly this input: Photo(200, 150), five parameters of 50 and seed 7. A
  // change to Photo or to any of these values invalidates the whole table.
  const std::pair<int, uint64_t> pinned[] = {
      {507, 11597006269030709593ull},
      {508, 4912904633420453424ull},
      {600, 8059540988467963273ull},
      {601, 8645895265799500648ull},
      {602, 9779070436494885397ull},
      {603, 10281027347380108449ull},
      {604, 17662209934004935990ull},
      {605, 5109311814675642494ull},
      {606, 12390760629136929053ull},
      {607, 15256015950814869691ull},
      {608, 6703075264090292146ull},
      {609, 11721956945708698182ull},
      {610, 6260142657923504458ull},
      {611, 16978283651090606162ull},
  };
  const PixelBuffer source = Photo(200, 150);
  // The scalar kernels (processors without eight lanes) give the same bytes.
  for (const bool wide : {true, false}) {
    UseWideLanes(wide);
    for (const auto& [id, digest] : pinned) {
      const uint64_t got = Digest(RunSeeded(id, source, {50, 50, 50, 50, 50}, 7));
      EXPECT_EQ(got, digest) << id << (wide ? "" : " without wide lanes");
    }
  }
  // The switch outlives this test, so it is put back for the ones that follow. A digest mismatch
  // does not skip this line, as EXPECT_EQ carries on after a failure.
  UseWideLanes(true);
}

TEST(ClassicPainters, FitsCanvasOnlyOnAPartOfALargerPicture) {
  // An untouched context describes no crop. The positive case, a 40 x 30 part of 120 x 90, is
  // checked in the preview crop test below.
  EffectContext whole;
  EXPECT_FALSE(ClassicPainters::FitsCanvas(200, 150, whole));
}

TEST(ClassicPainters, AbstractOffersItsRegionsAsAVectorPicture) {
  const PixelBuffer source = Photo(80, 60);
  EffectContext context;
  context.FixedSeed = 1;
  const PixelBuffer raster = EffectRunner::Run(507, source, {50, 50, 50, 50, 50}, &context);
  // ASSERT rather than EXPECT, because the next lines call this function and then dereference its
  // result.
  ASSERT_TRUE(context.VectorLater);
  const std::shared_ptr<VectorPicture> vector = context.VectorLater();
  ASSERT_TRUE(vector);
  EXPECT_EQ(vector->Width, 80);
  EXPECT_EQ(vector->Height, 60);
  EXPECT_EQ(vector->Backdrop, 0xFFFFFFFFu);
  ASSERT_FALSE(Items(vector->Shapes).empty());
  // The top byte is alpha, so every region has to be fully opaque.
  for (const VectorShape& shape : Items(vector->Shapes)) EXPECT_EQ(shape.Color >> 24, 0xFFu);

  // The same context is used again: the first run merely offered a vector picture on demand, and
  // with this flag the run itself must leave one in Vector.
  context.VectorOutput = true;
  const PixelBuffer rendered = EffectRunner::Run(507, source, {50, 50, 50, 50, 50}, &context);
  EXPECT_EQ(rendered.Width, 80);
  EXPECT_EQ(rendered.Height, 60);
  EXPECT_TRUE(context.Vector);
  EXPECT_EQ(raster.Pixels.size(), rendered.Pixels.size());
}

TEST(ClassicPainters, AbstractPreviewCropWithoutVectorOutputHasNoVector) {
  const PixelBuffer whole = Photo(120, 90);
  PixelBuffer crop(40, 30);
  for (int y = 0; y < 30; ++y) {
    // The offsets must equal CropX and CropY below, so that the context describes truthfully where
    // the crop lies: columns 20 to 59 and rows 10 to 39.
    for (int x = 0; x < 40; ++x) crop.Pixels[static_cast<size_t>(y) * 40 + x] = test::At(whole, x + 20, y + 10);
  }
  EffectContext context;
  context.FullWidth = 120;
  context.FullHeight = 90;
  context.CropX = 20;
  context.CropY = 10;
  EXPECT_TRUE(ClassicPainters::FitsCanvas(40, 30, context));
  const PixelBuffer out = EffectRunner::Run(507, crop, {50, 50, 50, 50, 50}, &context);
  EXPECT_EQ(out.Width, 40);
  EXPECT_FALSE(context.Vector);
  EXPECT_FALSE(context.VectorLater);
}

TEST(ClassicPainters, CanalettoOnACropTakesItsToneMapFromTheWholePicture) {
  const PixelBuffer whole = Photo(120, 90);
  PixelBuffer crop(40, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) crop.Pixels[static_cast<size_t>(y) * 40 + x] = test::At(whole, x + 60, y + 40);
  }
  // Seed, crop and parameters are the same for each call, so a difference between two results can
  // come only from the full picture passed in.
  auto run = [&](std::shared_ptr<const PixelBuffer> full) {
    EffectContext context;
    context.FixedSeed = 1;
    context.FullWidth = 120;
    context.FullHeight = 90;
    context.CropX = 60;
    context.CropY = 40;
    context.FullSource = std::move(full);
    return EffectRunner::Run(611, crop, {50, 50, 50, 50, 50}, &context);
  };
  const PixelBuffer fromWhole = run(std::make_shared<const PixelBuffer>(whole));
  const PixelBuffer fromCrop = run(nullptr);
  EXPECT_EQ(fromWhole.Width, 40);
  // The crop alone has other tones than the whole picture.
  EXPECT_FALSE(fromWhole.Pixels == fromCrop.Pixels);
  // A second copy of the whole picture at another address gives the same result, so the content
  // counts and not the pointer.
  EXPECT_TRUE(run(std::make_shared<const PixelBuffer>(whole)).Pixels == fromWhole.Pixels);
}

}  // namespace
}  // namespace gr::ClassicPainting
