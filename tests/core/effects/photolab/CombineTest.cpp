#include "core/effects/photolab/Combine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/image/Blend.h"
#include "support/FilterPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using Combine::Content;
using Combine::IntRect;

std::shared_ptr<const PixelBuffer> Noted(PixelBuffer picture, IntRect rect) {
  auto shared = std::make_shared<const PixelBuffer>(std::move(picture));
  Combine::SetContent(shared, Content{rect});
  return shared;
}

TEST(Combine, SameSizeWithoutNotesLaysBOverA) {
  const PixelBuffer a = test::Noise(12, 9, 1), b = test::Noise(12, 9, 2);
  auto out = Combine::Blend(a, b, 1.0f, 0);
  EXPECT_EQ(*out, b);
  EXPECT_FALSE(Combine::FindContent(*out));
  // Amount 0 in the normal and multiply modes leaves a.
  EXPECT_EQ(*Combine::Blend(a, b, 0.0f, 0), a);
  EXPECT_EQ(*Combine::Blend(a, b, 0.0f, 1), a);
}

TEST(Combine, MultiplyAtFullAmountIsTheMultiplyFormula) {
  const PixelBuffer a = test::Noise(10, 10, 3, true), b = test::Noise(10, 10, 4, true);
  auto out = Combine::Blend(a, b, 1.0f, 1);
  // The drawing library rounds its steps apart: within one of the formula.
  for (size_t i = 0; i < a.Pixels.size(); ++i) {
    const uint32_t expected = Blend::Multiply(b.Pixels[i], a.Pixels[i]);
    for (int shift = 0; shift < 32; shift += 8) {
      const int got = static_cast<int>((out->Pixels[i] >> shift) & 0xFFu);
      EXPECT_NEAR(got, static_cast<int>((expected >> shift) & 0xFFu), 1) << i;
    }
  }
}

TEST(Combine, ALargerBGrowsTheOutputAroundA) {
  const PixelBuffer a = test::Filled(4, 4, 0xFF0000FFu), b = test::Filled(10, 8, 0x80800000u);
  // Centres (2, 2) and (5, 4): b goes to (-3, -2) of a, so a lies at (3, 2).
  auto out = Combine::Blend(a, b, 1.0f, 0);
  ASSERT_EQ(out->Width, 10);
  ASSERT_EQ(out->Height, 8);
  EXPECT_EQ(test::At(*out, 0, 0), 0x80800000u);  // only b there
  EXPECT_EQ(test::At(*out, 3, 2), Blend::SourceOver(0x80800000u, 0xFF0000FFu));
  EXPECT_EQ(test::At(*out, 6, 5), Blend::SourceOver(0x80800000u, 0xFF0000FFu));
  EXPECT_EQ(test::At(*out, 7, 6), 0x80800000u);
  // Darken at amount 0 keeps what lies below b: a where it is, transparency around it.
  auto kept = Combine::Blend(a, b, 0.0f, 2);
  EXPECT_EQ(test::At(*kept, 0, 0), 0u);
  EXPECT_EQ(test::At(*kept, 4, 3), 0xFF0000FFu);
}

TEST(Combine, BlendOffsetsFollowTheContentCentres) {
  struct Case {
    int32_t aw, ah;
    IntRect aRect;  // all zero: no note
    int32_t bw, bh;
    int32_t width, height;  // of the output
    int32_t ax, ay, bx, by; // where a and b land in it
  };
  const Case cases[] = {
      {20, 20, {4, 6, 14, 16}, 10, 10, 20, 20, 0, 0, 4, 6},
      {20, 20, {0, 0, 6, 6}, 10, 10, 22, 22, 2, 2, 0, 0},
      {7, 5, {}, 3, 3, 7, 5, 0, 0, 2, 1},
      {3, 3, {}, 8, 2, 8, 3, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    PixelBuffer plainA = test::Filled(c.aw, c.ah, 0xFF000000u);
    std::shared_ptr<const PixelBuffer> a =
        c.aRect == IntRect{} ? std::make_shared<const PixelBuffer>(plainA) : Noted(plainA, c.aRect);
    const PixelBuffer b = test::Filled(c.bw, c.bh, 0xFFFFFFFFu);
    auto out = Combine::Blend(*a, b, 1.0f, 0);
    ASSERT_EQ(out->Width, c.width) << c.aw;
    ASSERT_EQ(out->Height, c.height) << c.aw;
    EXPECT_EQ(test::At(*out, c.bx, c.by), 0xFFFFFFFFu);
    EXPECT_EQ(test::At(*out, c.bx + c.bw - 1, c.by + c.bh - 1), 0xFFFFFFFFu);
    if (c.bx > 0) {
      EXPECT_NE(test::At(*out, c.bx - 1, c.by), 0xFFFFFFFFu);
    }
    // The note moves with a; an unnoted a leaves the output unnoted.
    if (c.aRect == IntRect{}) {
      EXPECT_FALSE(Combine::FindContent(*out));
    } else {
      const IntRect moved{c.aRect.Left + c.ax, c.aRect.Top + c.ay, c.aRect.Right + c.ax, c.aRect.Bottom + c.ay};
      EXPECT_EQ(Combine::ContentRect(*out), moved);
    }
  }
}

TEST(Combine, DarkenAndLightenPickByLumaAndMixByTheAmount) {
  // Pure green is lighter by luma than pure red.
  const PixelBuffer red = test::Filled(2, 2, 0xFFFF0000u), green = test::Filled(2, 2, 0xFF00FF00u);
  EXPECT_EQ(Combine::Blend(red, green, 1.0f, 2)->Pixels[0], 0xFFFF0000u);
  EXPECT_EQ(Combine::Blend(red, green, 1.0f, 3)->Pixels[0], 0xFF00FF00u);
  EXPECT_EQ(Combine::Blend(green, red, 1.0f, 2)->Pixels[0], 0xFFFF0000u);
  EXPECT_EQ(Combine::Blend(red, green, 0.0f, 3)->Pixels[0], 0xFFFF0000u);
  // Half way: 127.5 each way, rounded to even.
  EXPECT_EQ(Combine::Blend(red, green, 0.5f, 3)->Pixels[0], 0xFF808000u);
  // Equal luma: lighten takes b, darken too.
  const PixelBuffer grey = test::Filled(2, 2, 0xFF404040u), same = test::Filled(2, 2, 0xFF404040u);
  EXPECT_EQ(Combine::Blend(grey, same, 1.0f, 2)->Pixels[0], 0xFF404040u);
  // An amount that is not a number mixes nothing in.
  EXPECT_EQ(Combine::Blend(red, green, NAN, 3)->Pixels[0], 0xFFFF0000u);
  EXPECT_EQ(Combine::Blend(red, green, NAN, 0)->Pixels[0], 0xFFFF0000u);
  // Colour bytes never rise above the alpha.
  auto mixed = Combine::Blend(test::Noise(30, 30, 5, true), test::Noise(30, 30, 6, true), 0.37f, 3);
  for (uint32_t p : mixed->Pixels)
    for (int shift = 0; shift < 24; shift += 8) ASSERT_LE((p >> shift) & 0xFFu, p >> 24);
}

TEST(Combine, OneAndEightWorkersGiveTheSameBytes) {
  const PixelBuffer a = test::Noise(300, 260, 7, true), b = test::Noise(280, 300, 8, true);
  for (int32_t mode : {0, 1, 2, 3}) {
    const auto [one, eight] = test::WithOneAndEightWorkers([&] { return *Combine::Blend(a, b, 0.6f, mode); });
    EXPECT_EQ(one, eight) << mode;
  }
}

TEST(Combine, NotesLastAsLongAsTheirPictures) {
  const size_t before = Combine::ContentCount();
  auto picture = Noted(PixelBuffer(5, 5), {1, 1, 3, 3});
  EXPECT_EQ(Combine::ContentCount(), before + 1);
  EXPECT_EQ(Combine::ContentRect(*picture), (IntRect{1, 1, 3, 3}));
  // A copy is another picture: it has no note.
  const PixelBuffer copy = *picture;
  EXPECT_EQ(Combine::ContentRect(copy), (IntRect{0, 0, 5, 5}));
  picture.reset();
  EXPECT_EQ(Combine::ContentCount(), before);
  EXPECT_EQ((Content{IntRect{1, 2, 3, 4}}.ToString()), "Content { Rect = IntRect { Left = 1, Top = 2, Right = 3, Bottom = 4 } }");
  EXPECT_EQ(Combine::Centre({1, 2, 6, 9}), (Combine::IntPoint{3, 5}));
}

TEST(Combine, NotesAreSafeFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < 200; ++k) {
        auto picture = Noted(PixelBuffer(4, 4), {0, 0, t % 4 + 1, 2});
        ASSERT_EQ(Combine::ContentRect(*picture).Right, t % 4 + 1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace gr
