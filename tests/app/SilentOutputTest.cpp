// What the headless mode writes: JPEG pictures at quality 90 carrying a
// resolution of 300 dots per inch.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/automation/Silent.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/files/PictureFile.h"
#include "support/TempDir.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The first entry (the DC step) of each quantisation table, in file order.
std::vector<int32_t> QuantisationSteps(const std::vector<uint8_t>& jpeg) {
  std::vector<int32_t> steps;
  size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] != 0xDA) {
    size_t length = size_t{jpeg[p + 2]} << 8 | jpeg[p + 3];
    if (jpeg[p + 1] == 0xDB) {
      // Tables of 8-bit steps, each a byte of precision and number, then 64 steps.
      for (size_t t = p + 4; t + 65 <= p + 2 + length; t += 65) steps.push_back(jpeg[t + 1]);
    }
    p += 2 + length;
  }
  return steps;
}

TEST(SilentOutput, JpegAtQualityNinetyAndThreeHundredDotsPerInch) {
  test::TempDir folder;
  const std::string input = (folder / "in.png").string(), output = (folder / "out.jpg").string();
  PictureFile::Save(test::Filled(24, 16, 0xFF808080u), input, 90, 72);
  EffectRegistry::ScopedReplacement standIn(
      501, EffectEntry{nullptr, [](const PixelBuffer& source, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   EffectContext&) { return test::Filled(source.Width, source.Height, 0xFF406080u); }});
  ASSERT_EQ(Silent::Run({"--silent", input, output, "1", "1", "1", "1", "1", "501"}).ExitCode, 0);
  std::vector<uint8_t> jpeg = ReadBytes(output);
  ASSERT_GT(jpeg.size(), 80u);
  // The standard tables scaled for quality 90 (to a fifth): 16 -> 3, 17 -> 3.
  EXPECT_EQ(QuantisationSteps(jpeg), (std::vector<int32_t>{3, 3}));
  // The resolution entries of the segment at offset 2, little-endian.
  EXPECT_EQ(std::vector<uint8_t>(jpeg.begin() + 62, jpeg.begin() + 66), (std::vector<uint8_t>{0x2C, 0x01, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(jpeg.begin() + 70, jpeg.begin() + 74), (std::vector<uint8_t>{0x2C, 0x01, 0, 0}));
}

}  // namespace
}  // namespace gr
