#include "core/effects/photolab/Texture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "support/FilterPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

// A texture whose grey bytes are the given values (w x h, row-major).
std::shared_ptr<const Texture> GreyTexture(const std::vector<uint32_t>& greys, int32_t w, int32_t h) {
  PixelBuffer picture(w, h);
  for (size_t i = 0; i < greys.size(); ++i) picture.Pixels[i] = 0xFF000000u | greys[i] * 0x010101u;
  return std::make_shared<const Texture>("test", std::make_shared<const PixelBuffer>(picture));
}

TEST(Texture, GreyBytesAndMean) {
  PixelBuffer picture(3, 1);
  picture.Pixels = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  const Texture texture("t", std::make_shared<const PixelBuffer>(picture));
  auto grey = texture.Grey();
  // 0.299 x 255 = 76.2, 0.587 x 255 = 149.7, 0.114 x 255 = 29.1
  EXPECT_EQ(grey->Grey, (std::vector<uint8_t>{76, 150, 29}));
  EXPECT_EQ(grey->Mean, 85);  // 255 / 3 rounded down
  EXPECT_EQ(texture.Grey(), grey);  // made once
}

TEST(Texture, ScaledTileInterpolatesWithWrapAround) {
  auto texture = GreyTexture({0, 100, 200, 50}, 2, 2);
  const Texture::Tile tile = texture->ScaledTile(2.0f);
  ASSERT_EQ(tile.Width, 4);
  ASSERT_EQ(tile.Height, 4);
  auto at = [&](int x, int y) { return tile.Bytes[static_cast<size_t>(y) * 4 + x]; };
  EXPECT_EQ(at(0, 0), 0);
  EXPECT_EQ(at(2, 0), 100);
  EXPECT_EQ(at(0, 2), 200);
  EXPECT_EQ(at(1, 0), 50);
  EXPECT_EQ(at(1, 1), 88);  // (125 + 50) / 2 = 87.5, to even
  EXPECT_EQ(at(3, 3), 88);  // wraps to the first row and column
  EXPECT_EQ(at(3, 0), 50);  // between 100 and the wrapped 0
  // A tiny scale leaves one texel, the top-left grey.
  const Texture::Tile one = texture->ScaledTile(0.01f);
  EXPECT_EQ(one.Width, 1);
  EXPECT_EQ(one.Height, 1);
  EXPECT_EQ(one.Bytes[0], 0);
}

TEST(Texture, ShiftTableMovesByTheTexelsDistanceFromTheMean) {
  const std::vector<uint8_t> table = Texture::ShiftTable(100, 50);
  auto entry = [&](int t, int v) { return table[static_cast<size_t>(t) * 256 + v]; };
  EXPECT_EQ(entry(100, 37), 37);   // at the mean: unchanged
  EXPECT_EQ(entry(60, 37), 57);    // darker texel lightens: (100 - 60) x 0.5
  EXPECT_EQ(entry(140, 37), 17);   // brighter texel darkens
  EXPECT_EQ(entry(255, 10), 0);    // clamped
  EXPECT_EQ(entry(0, 250), 255);
  EXPECT_EQ(entry(99, 10), 10);    // 10.5 rounds to even
  EXPECT_EQ(entry(97, 10), 12);    // 11.5 rounds to even
  const std::vector<uint8_t> identity = Texture::ShiftTable(100, 0);
  for (int t = 0; t < 256; ++t)
    for (int v = 0; v < 256; ++v) ASSERT_EQ(identity[static_cast<size_t>(t) * 256 + v], v);
}

TEST(Texture, StrengthZeroIsTheIdentity) {
  const PixelBuffer picture = test::Noise(70, 50, 1, true);
  const auto& builtins = Texture::Builtins();
  EXPECT_EQ(builtins[0]->Apply(picture, 0, 1.3f), picture);
  EXPECT_EQ(builtins[3]->ApplyScaled(picture, 0, 0.4f, 17), picture);
}

TEST(Texture, EachPixelShiftsByItsTexel) {
  auto texture = GreyTexture({10, 20, 30, 40, 50, 60}, 3, 2);  // mean 35
  PixelBuffer picture(5, 3);
  picture.Pixels.assign(picture.Pixels.size(), 0xFF808080u);
  picture.Pixels[1] = 0;           // transparent: copied as it is
  picture.Pixels[2] = 0x40202020u; // translucent: colour held at its alpha
  const PixelBuffer out = texture->ApplyScaled(picture, 100, 1.0f, 1);
  auto expected = [&](int x, int y) {
    const int grey = 10 + 10 * (((x + 1) % 3) + 3 * ((y + 1) % 2));
    const uint32_t v = static_cast<uint32_t>(std::clamp(128 + 35 - grey, 0, 255));
    return 0xFF000000u | v * 0x010101u;
  };
  EXPECT_EQ(test::At(out, 0, 0), expected(0, 0));
  EXPECT_EQ(test::At(out, 4, 2), expected(4, 2));
  EXPECT_EQ(test::At(out, 3, 1), expected(3, 1));
  EXPECT_EQ(out.Pixels[1], 0u);
  // 0x20 + (35 - 40) = 27 stays below 0x40; a strong lift is held at it.
  EXPECT_EQ(out.Pixels[2], 0x401B1B1Bu);
  const PixelBuffer lifted = GreyTexture({0}, 1, 1)->ApplyScaled(picture, 100, 1.0f, 0);
  EXPECT_EQ(lifted.Pixels[2], 0x40202020u);  // mean 0: no shift at all
  // Pixel (2, 0) reads texel 255 (above mean 127) from offset 1, texel 0 from offset 0.
  const PixelBuffer strong = GreyTexture({0, 255}, 2, 1)->ApplyScaled(picture, 300, 1.0f, 1);
  EXPECT_EQ(strong.Pixels[2], 0x40000000u);  // darkened to 0
  const PixelBuffer bright = GreyTexture({0, 255}, 2, 1)->ApplyScaled(picture, 300, 1.0f, 0);
  EXPECT_EQ(bright.Pixels[2], 0x40404040u);  // lifted past the alpha, held there
}

TEST(Texture, BuiltinsAreSixTileableSurfaces) {
  const auto& builtins = Texture::Builtins();
  ASSERT_EQ(builtins.size(), 6u);
  const char* names[] = {"Canvas", "Paper", "Impasto", "watercolor", "cardboard", "fabric"};
  for (size_t k = 0; k < builtins.size(); ++k) {
    const Texture& texture = *builtins[k];
    EXPECT_EQ(texture.Name, names[k]);
    ASSERT_EQ(texture.Picture->Width, 1024);
    ASSERT_EQ(texture.Picture->Height, 1024);
    auto grey = texture.Grey();
    auto at = [&](int x, int y) { return static_cast<int>(grey->Grey[static_cast<size_t>(y) * 1024 + x]); };
    // Mean difference between neighbouring columns (rows) inside the tile,
    // and across the wrapped edge: the seam must be no rougher than the
    // roughest neighbours inside.
    for (bool columns : {true, false}) {
      double roughest = 0.0, seam = 0.0;
      for (int k2 = 0; k2 < 1024; ++k2) {
        const int next = (k2 + 1) % 1024;
        double sum = 0.0;
        for (int i = 0; i < 1024; ++i) sum += std::abs(columns ? at(k2, i) - at(next, i) : at(i, k2) - at(i, next));
        if (next == 0) seam = sum / 1024; else roughest = std::max(roughest, sum / 1024);
      }
      EXPECT_LE(seam, roughest) << texture.Name << (columns ? " columns" : " rows");
    }
    // A surface, not a flat grey.
    EXPECT_GT(grey->Mean, 60);
    EXPECT_LT(grey->Mean, 240);
  }
  // LoadTile makes a new texture of the same picture.
  auto canvas = Texture::LoadTile("Canvas");
  EXPECT_EQ(*canvas->Picture, *builtins[0]->Picture);
  EXPECT_THROW(Texture::LoadTile("Marble"), IoError);
}

TEST(Texture, ScaleOneOffsetZeroReadsTheTexturesOwnGrey) {
  const Texture& paper = *Texture::Builtins()[1];
  const PixelBuffer picture = test::Filled(1100, 3, 0xFF808080u);
  const PixelBuffer out = paper.ApplyScaled(picture, 100, 1.0f, 0);
  const std::vector<uint8_t> table = Texture::ShiftTable(paper.Grey()->Mean, 100);
  for (int x : {0, 5, 1023, 1024, 1099}) {
    const uint8_t texel = paper.Grey()->Grey[static_cast<size_t>(2) * 1024 + x % 1024];
    EXPECT_EQ(test::At(out, x, 2) & 0xFFu, table[static_cast<size_t>(texel) * 256 + 0x80]) << x;
  }
}

TEST(Texture, TheSameOffsetRepeatsARandomOneDoesNot) {
  const Texture& canvas = *Texture::Builtins()[0];
  const PixelBuffer picture = test::Noise(64, 48, 2);
  EXPECT_EQ(canvas.ApplyScaled(picture, 80, 1.5f, 9), canvas.ApplyScaled(picture, 80, 1.5f, 9));
  const PixelBuffer first = canvas.Apply(picture, 80, 1.5f);
  bool differs = false;
  for (int attempt = 0; attempt < 5 && !differs; ++attempt) differs = canvas.Apply(picture, 80, 1.5f) != first;
  EXPECT_TRUE(differs);
}

// A fixed seed fixes the start offset, so a seeded application repeats.
TEST(Texture, TheSameSeedRepeatsThePicture) {
  const Texture& canvas = *Texture::Builtins()[0];
  const PixelBuffer picture = test::Noise(64, 48, 2);
  const PixelBuffer seeded = canvas.Apply(picture, 80, 1.5f, 7);
  for (int attempt = 0; attempt < 5; ++attempt) EXPECT_EQ(canvas.Apply(picture, 80, 1.5f, 7), seeded);
  EXPECT_NE(canvas.Apply(picture, 80, 1.5f, 8), seeded);
}

TEST(Texture, OneAndEightWorkersGiveTheSameBytes) {
  const Texture& impasto = *Texture::Builtins()[2];
  const PixelBuffer picture = test::Noise(400, 300, 3, true);
  const auto [one, eight] = test::WithOneAndEightWorkers([&] { return impasto.ApplyScaled(picture, 70, 0.7f, 33); });
  EXPECT_EQ(one, eight);
}

TEST(Texture, FirstUseFromManyThreadsGivesOneGreyCopy) {
  const Texture texture("t", std::make_shared<const PixelBuffer>(test::Noise(300, 300, 4)));
  std::vector<std::shared_ptr<const Texture::GreyBytes>> seen(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = texture.Grey(); });
  for (auto& thread : threads) thread.join();
  for (const auto& grey : seen) EXPECT_EQ(grey, seen[0]);
}

TEST(Texture, ScalesAndOffsetsOutsideTheContractAreRefused) {
  const Texture& canvas = *Texture::Builtins()[0];
  const PixelBuffer picture = test::Filled(4, 4, 0xFF000000u);
  for (float scale : {0.0f, -1.0f, NAN, INFINITY, 1e6f}) EXPECT_THROW(canvas.ApplyScaled(picture, 50, scale, 0), ArgumentError);
  EXPECT_THROW(canvas.ApplyScaled(picture, 50, 1.0f, -1), ArgumentError);
}

}  // namespace
}  // namespace gr
