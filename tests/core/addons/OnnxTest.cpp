/*
 * Checks how the inference runtime is loaded, leased, refused and let go, through Onnx itself and
 * through EraserNet::Guess. Each RunnerTest starts with a fresh add-on root and the runtime shut
 * down, lays its files with Put or Install and only then asks for a session, because a failed load
 * is remembered until a shutdown. A living lease holds the runtime, so the tests end their leases
 * before they expect ReleaseAll or Uninstall to succeed. The Compose test at the end works on
 * plain arrays and needs neither files nor runtime.
 */
#include "core/addons/Onnx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/Errors.h"
#include "core/addons/EraserNet.h"
#include "tests/core/addons/NetworkFixture.h"

namespace gr {
namespace {

using test::NetworkFolders;

// The colour the stand-in eraser network paints its holes with.
constexpr uint32_t HoleColour = 0xFFC8285A;

// Pixels are 0xAARRGGBB, row by row; Hole has one byte for each pixel at the same index.
struct Picture {
  std::vector<uint32_t> Pixels;
  std::vector<uint8_t> Hole;
};

// Opaque pixels that differ everywhere, and a hole of w × h at (x, y).
Picture MakePicture(int32_t width, int32_t height, int32_t x, int32_t y, int32_t w, int32_t h) {
  Picture picture;
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t column = 0; column < width; ++column) {
      // Column 2 of row 1 gets red 74, green 59 and blue 33, so 0xFF4A3B21.
      picture.Pixels.push_back(0xFF000000u | uint32_t(column * 37 % 256) << 16 | uint32_t(row * 59 % 256) << 8 |
                               uint32_t((column + row) * 11 % 256));
      const bool inside = column >= x && column < x + w && row >= y && row < y + h;
      picture.Hole.push_back(inside ? 1 : 0);
    }
  }
  return picture;
}

class RunnerTest : public NetworkFolders {};

TEST_F(RunnerTest, GuessKeepsKnownPixelsAndPaintsTheHole) {
  GR_NEED_RUNTIME();
  Install(AddOn::EraserNN, "eraser.onnx");
  Picture picture = MakePicture(24, 16, 5, 3, 9, 7);
  // Pixel 0 lies outside the rectangle (columns 5 to 13, rows 3 to 9), so this byte alone makes it
  // hole.
  picture.Hole[0] = 255;  // any non-zero byte is hole
  const auto guess = EraserNet::Guess(picture.Pixels, picture.Hole, 24, 16);
  ASSERT_TRUE(guess.has_value());
  ASSERT_EQ(guess->size(), picture.Pixels.size());
  for (size_t i = 0; i < guess->size(); ++i) {
    EXPECT_EQ((*guess)[i], picture.Hole[i] != 0 ? HoleColour : picture.Pixels[i]) << "pixel " << i;
  }
}

TEST_F(RunnerTest, GuessNeedsEightPixelsAndFullOpacity) {
  GR_NEED_RUNTIME();
  Install(AddOn::EraserNN, "eraser.onnx");
  struct Case {
    int32_t Width, Height;
    int32_t Translucent;  // index of a pixel at alpha 254, or -1
    bool Answers;
  };
  // 8 x 8 is the smallest size that answers, and 7 on either side is refused. In 20 x 9, index 77
  // is column 17 of row 3 and 179 is the last pixel; both lie outside the hole, so known pixels
  // must be opaque too, up to the very end.
  for (const Case& c : {Case{8, 8, -1, true}, Case{7, 8, -1, false}, Case{8, 7, -1, false}, Case{20, 9, 77, false},
                        Case{20, 9, 179, false}}) {
    Picture picture = MakePicture(c.Width, c.Height, 2, 2, 3, 3);
    if (c.Translucent >= 0) picture.Pixels[c.Translucent] = 0xFE808080;
    EXPECT_EQ(EraserNet::Guess(picture.Pixels, picture.Hole, c.Width, c.Height).has_value(), c.Answers)
        << c.Width << " x " << c.Height << ", translucent " << c.Translucent;
  }
}

TEST_F(RunnerTest, NoUsableRuntimeMeansNoSession) {
  // A library that is no inference runtime: it loads, but has no entry.
  const std::filesystem::path other = "/lib/x86_64-linux-gnu/libz.so.1";
  struct Case {
    const char* What;
    std::function<void(RunnerTest&)> Lay;
  };
  const std::vector<Case> cases = {
      {"no runtime", [](RunnerTest& t) { t.Put(AddOn::EraserNN, test::Model("eraser.onnx"), "eraser.onnx"); }},
      {"a runtime the table does not know",
       [&](RunnerTest& t) {
         t.Put(AddOn::EraserNN, test::Model("eraser.onnx"), "eraser.onnx");
         t.Put(AddOn::EraserNN, std::filesystem::is_regular_file(test::RuntimeLibrary()) ? test::RuntimeLibrary() : other,
               Onnx::LibraryName, false);
       }},
      {"a library without the runtime's entry",
       [&](RunnerTest& t) {
         t.Put(AddOn::EraserNN, test::Model("eraser.onnx"), "eraser.onnx");
         // The table knows this file, so its digest matches and the missing entry is what has to
         // stop it.
         t.Put(AddOn::EraserNN, other, Onnx::LibraryName);
       }},
      {"a model the table does not know",
       [](RunnerTest& t) { t.Put(AddOn::EraserNN, test::Model("eraser.onnx"), "eraser.onnx", false); }},
  };
  for (const Case& c : cases) {
    // Files, digests and the cached outcome are all reset; without the shutdown, the failure of
    // one case could answer for the next.
    std::filesystem::remove_all(Root.Path() / AddOn::EraserNN.Id);
    Known.clear();
    Publish();
    Onnx::Shutdown();
    c.Lay(*this);
    {
      // The block ends the lease before ReleaseAll is tried below.
      Onnx::Lease lease(AddOn::EraserNN);
      EXPECT_FALSE(lease.HasSession()) << c.What;
    }
    const Picture picture = MakePicture(16, 16, 4, 4, 4, 4);
    EXPECT_FALSE(EraserNet::Guess(picture.Pixels, picture.Hole, 16, 16).has_value()) << c.What;
    // Nothing holds the runtime: it lets go at once.
    bool ran = false;
    EXPECT_TRUE(Onnx::ReleaseAll([&] { ran = true; }, 1)) << c.What;
    EXPECT_TRUE(ran);
  }
}

TEST_F(RunnerTest, AFailedModelStaysFailedUntilShutdown) {
  GR_NEED_RUNTIME();
  // Install also makes the digest known, so it is the loading of the model that fails, not the
  // digest check.
  Install(AddOn::EraserNN, "corrupt.onnx");
  const Picture picture = MakePicture(16, 16, 4, 4, 4, 4);
  EXPECT_FALSE(EraserNet::Guess(picture.Pixels, picture.Hole, 16, 16).has_value());
  // A good model in its place is not tried: the failure is cached.
  Put(AddOn::EraserNN, test::Model("eraser.onnx"), AddOn::EraserNN.File);
  EXPECT_FALSE(EraserNet::Guess(picture.Pixels, picture.Hole, 16, 16).has_value());
  EXPECT_FALSE(Onnx::Lease(AddOn::EraserNN).HasSession());
  // No file changes between the last refusal and the next guess, so the shutdown alone makes the
  // difference.
  Onnx::Shutdown();
  EXPECT_TRUE(EraserNet::Guess(picture.Pixels, picture.Hole, 16, 16).has_value());
}

TEST_F(RunnerTest, RuntimeErrorsThrowAndReleaseTheLease) {
  GR_NEED_RUNTIME();
  Install(AddOn::EraserNN, "eraser.onnx");
  // Three colour planes of 8 x 8 values, one byte each.
  std::vector<uint8_t> image(3 * 64, 9);
  {
    Onnx::Lease lease(AddOn::EraserNN);
    ASSERT_TRUE(lease.HasSession());
    // The mask is missing.
    EXPECT_THROW(Onnx::Run<int>(lease, {{"image", image.data(), 3}}, 8, 8, Onnx::ElementType::UInt8, 1,
                                [](const void*) { return 1; }),
                 InvalidOperation);
  }
  // Succeeds only if the failed run left no hold on the runtime behind.
  EXPECT_TRUE(Onnx::ReleaseAll([] {}, 1));
}

TEST_F(RunnerTest, ReleaseAllWaitsForTheLease) {
  GR_NEED_RUNTIME();
  Install(AddOn::EraserNN, "eraser.onnx");
  // With 0 as the second argument it gives up even when no lease is held, which is why the other
  // calls pass at least 1.
  EXPECT_FALSE(Onnx::ReleaseAll([] {}, 0));

  // Held by pointer, so that reset can end the lease in the middle of the test.
  auto lease = std::make_unique<Onnx::Lease>(AddOn::EraserNN);
  ASSERT_TRUE(lease->HasSession());
  bool ran = false;
  EXPECT_FALSE(Onnx::ReleaseAll([&] { ran = true; }, 2));
  EXPECT_FALSE(ran);

  std::atomic<bool> released{false};
  // The lease may end before or after the waiter's first try, and both orders must succeed. The
  // plain bool ran is read again only after the join, so the two threads do not race on it.
  std::thread waiter([&] { released = Onnx::ReleaseAll([&] { ran = true; }, 50); });
  lease.reset();
  waiter.join();
  EXPECT_TRUE(released);
  EXPECT_TRUE(ran);
  // Shut down, it loads again on the next request.
  EXPECT_TRUE(Onnx::Lease(AddOn::EraserNN).HasSession());
}

TEST_F(RunnerTest, RemovingTheAddOnWaitsForItsNetwork) {
  GR_NEED_RUNTIME();
  Install(AddOn::EraserNN, "eraser.onnx");
  auto lease = std::make_unique<Onnx::Lease>(AddOn::EraserNN);
  ASSERT_TRUE(lease->HasSession());
  // A refused removal must leave the files in place; once the lease has ended, the whole folder
  // goes.
  EXPECT_FALSE(AddOn::EraserNN.Uninstall());
  EXPECT_TRUE(std::filesystem::exists(Root.Path() / AddOn::EraserNN.Id / AddOn::EraserNN.File));
  lease.reset();
  EXPECT_TRUE(AddOn::EraserNN.Uninstall());
  EXPECT_FALSE(std::filesystem::exists(Root.Path() / AddOn::EraserNN.Id));
}

TEST_F(RunnerTest, ProcessorOnly) {
  GR_NEED_RUNTIME();
  Install(AddOn::UpscaleNN, "upscaler-x4.onnx");
  Onnx::Lease lease(AddOn::UpscaleNN);
  ASSERT_TRUE(lease.HasSession());
  EXPECT_FALSE(Onnx::UsesGpu(AddOn::UpscaleNN));
  // There is no GPU session to give up, so DropGpu reports false.
  EXPECT_FALSE(Onnx::DropGpu(AddOn::UpscaleNN));
}

TEST(EraserNetCompose, HolePixelsFromTheOutputPlanes) {
  const std::vector<uint32_t> pixels = {0xFF010203, 0xFF040506, 0xFF070809};
  const std::vector<uint8_t> hole = {0, 1, 0};
  // Whole planes follow one another: red 10 to 12, green 20 to 22, blue 30 to 32. The hole at
  // index 1 takes 11, 21 and 31, which is 0xFF0B151F, and its neighbours keep their own pixels.
  const std::vector<uint8_t> output = {10, 11, 12, 20, 21, 22, 30, 31, 32};
  EXPECT_EQ(EraserNet::Compose(output.data(), pixels, hole, 3),
            (std::vector<uint32_t>{0xFF010203, 0xFF0B151F, 0xFF070809}));
}

}  // namespace
}  // namespace gr
