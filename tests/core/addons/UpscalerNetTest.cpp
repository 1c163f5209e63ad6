#include "core/addons/UpscalerNet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Errors.h"
#include "core/upscale/Upscaler.h"
#include "tests/core/addons/NetworkFixture.h"

namespace gr {
namespace {

using test::NetworkFolders;

// Opaque pixels whose channels run through every byte value across the picture.
std::vector<uint32_t> Gradient(int32_t width, int32_t height) {
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      pixels.push_back(0xFF000000u | uint32_t((x * 7 + y) % 256) << 16 | uint32_t((y * 5 + x * 3) % 256) << 8 |
                       uint32_t((x + y * 11) % 256));
    }
  }
  return pixels;
}

// The stand-in network maps each value v to 2 v - 0.25 and repeats it 4 × 4
// times; after clamping that is 2 b - 64 on bytes.
uint32_t Expected(uint32_t source) {
  auto channel = [](uint32_t b) { return uint32_t(std::clamp(int32_t(2 * b) - 64, 0, 255)); };
  return 0xFF000000u | channel((source >> 16) & 0xFF) << 16 | channel((source >> 8) & 0xFF) << 8 |
         channel(source & 0xFF);
}

void ExpectEnlarged(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                    const std::vector<uint32_t>& result) {
  ASSERT_EQ(result.size(), pixels.size() * 16);
  size_t wrong = 0;
  for (int32_t y = 0; y < 4 * height; ++y) {
    for (int32_t x = 0; x < 4 * width; ++x) {
      const uint32_t expected = Expected(pixels[size_t(y / 4) * width + x / 4]);
      if (result[size_t(y) * 4 * width + x] != expected && wrong++ < 5) {
        ADD_FAILURE() << "at " << x << ", " << y << ": " << std::hex << result[size_t(y) * 4 * width + x]
                      << " instead of " << expected;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

class UpscalerNetTest : public NetworkFolders {};

TEST_F(UpscalerNetTest, TilesCoverTheWholePictureInOrder) {
  GR_NEED_RUNTIME();
  Install(AddOn::UpscaleNN, "upscaler-x4.onnx");
  struct Case {
    int32_t Width, Height, Tile, Tiles;
  };
  for (const Case& c : {Case{1000, 1000, 384, 9}, Case{20, 10, 384, 1}, Case{50, 30, 16, 8}}) {
    const auto pixels = Gradient(c.Width, c.Height);
    std::vector<std::pair<int32_t, int32_t>> reports;
    const auto result = UpscalerNet::Upscale(
        pixels, c.Width, c.Height, c.Tile, [&](int32_t done, int32_t total) { reports.emplace_back(done, total); },
        {});
    ASSERT_TRUE(result.has_value()) << c.Width << " x " << c.Height;
    ExpectEnlarged(pixels, c.Width, c.Height, *result);
    ASSERT_EQ(reports.size(), size_t(c.Tiles));
    for (int32_t i = 0; i < c.Tiles; ++i) EXPECT_EQ(reports[i], std::make_pair(i + 1, c.Tiles));
  }
}

TEST_F(UpscalerNetTest, AnOutputOfAnotherSizeGivesNothing) {
  GR_NEED_RUNTIME();
  Install(AddOn::UpscaleNN, "upscaler-x2.onnx");
  int reports = 0;
  EXPECT_FALSE(UpscalerNet::Upscale(Gradient(40, 30), 40, 30, 384, [&](int32_t, int32_t) { ++reports; }, {}));
  EXPECT_EQ(reports, 0);
  // The session itself is fine and stays cached; only its answers are refused.
  EXPECT_TRUE(Onnx::Lease(AddOn::UpscaleNN).HasSession());
}

TEST_F(UpscalerNetTest, AFailedModelGivesNothing) {
  GR_NEED_RUNTIME();
  Install(AddOn::UpscaleNN, "corrupt.onnx");
  EXPECT_FALSE(UpscalerNet::Upscale(Gradient(40, 30), 40, 30, 384, {}, {}));
  Put(AddOn::UpscaleNN, test::Model("upscaler-x4.onnx"), AddOn::UpscaleNN.File);
  EXPECT_FALSE(UpscalerNet::Upscale(Gradient(40, 30), 40, 30, 384, {}, {}));
  Onnx::Shutdown();
  EXPECT_TRUE(UpscalerNet::Upscale(Gradient(40, 30), 40, 30, 384, {}, {}));
}

TEST_F(UpscalerNetTest, WithoutTheAddOnNothing) {
  EXPECT_FALSE(UpscalerNet::Upscale(Gradient(40, 30), 40, 30, 384, {}, {}));
}

TEST_F(UpscalerNetTest, CancelledBetweenTiles) {
  GR_NEED_RUNTIME();
  Install(AddOn::UpscaleNN, "upscaler-x4.onnx");
  CancelSource source;
  int reports = 0;
  EXPECT_THROW(UpscalerNet::Upscale(
                   Gradient(64, 64), 64, 64, 16,
                   [&](int32_t done, int32_t) {
                     ++reports;
                     if (done == 3) source.Cancel();
                   },
                   source.Token()),
               OperationCanceled);
  EXPECT_EQ(reports, 3);
  // The lease went with the error.
  EXPECT_TRUE(Onnx::ReleaseAll([] {}, 1));
}

TEST_F(UpscalerNetTest, TheBestUpscaleBlendsTheNetworkIn) {
  struct Installed {
    Upscaler::Network Previous = Upscaler::InstallNetwork(UpscalerNet::Upscale);
    ~Installed() { Upscaler::InstallNetwork(Previous); }
  } installed;
  PixelBuffer picture(24, 16);
  picture.Pixels = Gradient(24, 16);
  const PixelBuffer classic = Upscaler::Upscale(picture, 96, 64, 1, {}, {});
  // Without the add-on the best method is the classic enlargement.
  EXPECT_EQ(Upscaler::Upscale(picture, 96, 64, 2, {}, {}).Pixels, classic.Pixels);
  GR_NEED_RUNTIME();
  Install(AddOn::UpscaleNN, "upscaler-x4.onnx");
  // As the installer does: the runtime lets go, and the missing add-on is
  // looked for again.
  ASSERT_TRUE(Onnx::ReleaseAll([] {}, 1));
  const PixelBuffer best = Upscaler::Upscale(picture, 96, 64, 2, {}, {});
  ASSERT_EQ(best.Pixels.size(), classic.Pixels.size());
  // Half the stand-in network's 2 b - 64, half the classic value.
  size_t differ = 0;
  for (size_t i = 0; i < best.Pixels.size(); ++i) {
    const uint32_t network = Expected(picture.Pixels[(i / 96 / 4) * 24 + i % 96 / 4]);
    for (int shift : {0, 8, 16}) {
      const int32_t blend = int32_t((best.Pixels[i] >> shift) & 0xFF);
      const int32_t halves = (int32_t((network >> shift) & 0xFF) + int32_t((classic.Pixels[i] >> shift) & 0xFF));
      EXPECT_NEAR(2 * blend, halves, 2) << i;
    }
    differ += best.Pixels[i] != classic.Pixels[i];
  }
  EXPECT_GT(differ, best.Pixels.size() / 2);
}

TEST(UpscalerNetLimits, TooLargeForOneArrayIsRefusedBeforeAnything) {
  test::TempDir root;
  const std::string saved = AddOn::UserRoot;
  AddOn::UserRoot = root.Path().string();
  Onnx::Lease empty(AddOn::UpscaleNN);
  // 16 × 11586 × 11586 exceeds the largest array of 32-bit values; 11585 does not.
  EXPECT_FALSE(UpscalerNet::RunTiles(empty, {}, 11586, 11586, 384, {}, {}).has_value());
  EXPECT_THROW(UpscalerNet::RunTiles(empty, {}, 11585, 11585, 384, {}, {}), ArgumentError);
  EXPECT_THROW(UpscalerNet::RunTiles(empty, {0xFF000000u}, 1, 1, 0, {}, {}), ArgumentError);
  AddOn::UserRoot = saved;
  Onnx::Shutdown();
}

TEST(UpscalerNetToArgb, ClampsRoundsAndKeepsToTheCore) {
  // A tile whose core is the source pixel (1, 0) of a 3 × 1 picture, with
  // input columns 0..2: the output planes are 12 × 4, the core columns 4..7.
  UpscalerNet::Tile tile{1, 0, 2, 1, 0, 0, 3, 1};
  const size_t plane = 12 * 4;
  std::vector<float> data(3 * plane, 0.5f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Red at row 0: below 0, above 1, not a number, a tie at 0.5 × 255 = 127.5.
  data[4] = -0.3f;
  data[5] = 1.7f;
  data[6] = nan;
  data[7] = 0.5f;
  std::vector<uint32_t> output(12 * 4, 0);
  UpscalerNet::ToArgb(data.data(), tile, 3, output);
  EXPECT_EQ(output[4], 0xFF008080u);
  EXPECT_EQ(output[5], 0xFFFF8080u);
  EXPECT_EQ(output[6], 0xFF008080u);
  EXPECT_EQ(output[7], 0xFF808080u);  // 127.5 rounds to even: 128
  for (size_t i = 0; i < output.size(); ++i) {
    const bool core = i % 12 >= 4 && i % 12 < 8;
    EXPECT_EQ(output[i] != 0, core) << i;
  }
}

}  // namespace
}  // namespace gr
