// A JPEG whose data ends early or is damaged gives no picture, the same way
// the other formats' damaged files do, instead of one with made-up pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>  // needs FILE and size_t first

#include "FilesTestSupport.h"
#include "core/Errors.h"
#include "core/files/PictureEncoders.h"
#include "core/files/PictureFile.h"
#include "core/files/PictureReader.h"
#include "core/files/WicDecoder.h"

namespace gr {
namespace {

using namespace testing_files;

// Where the entropy-coded data of the first scan starts: after the SOS
// segment.
size_t ScanStart(const std::vector<uint8_t>& jpeg) {
  for (size_t p = 2; p + 4 <= jpeg.size();) {
    const size_t length = size_t{jpeg[p + 2]} << 8 | jpeg[p + 3];
    if (jpeg[p + 1] == 0xDA) return p + 2 + length;
    p += 2 + length;
  }
  return jpeg.size();
}

// A progressive JPEG of the picture (opaque) from libjpeg itself.
std::vector<uint8_t> ProgressiveJpeg(const PixelBuffer& picture) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(picture.Width);
  info.image_height = static_cast<JDIMENSION>(picture.Height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  for (int y = 0; y < picture.Height; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(reinterpret_cast<const uint8_t*>(&picture.Pixels[static_cast<size_t>(y) * picture.Width]));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

// Where the n-th start-of-scan marker (0-based) stands.
size_t ScanMarker(const std::vector<uint8_t>& jpeg, int n) {
  for (size_t p = 2; p + 1 < jpeg.size(); ++p) {
    if (jpeg[p] == 0xFF && jpeg[p + 1] == 0xDA && n-- == 0) return p;
  }
  return jpeg.size();
}

void ExpectUnreadable(const std::filesystem::path& path, const char* what) {
  EXPECT_FALSE(PictureFile::Open(path, 0).has_value()) << what;
  EXPECT_THROW(PixelBuffer::Load(path), IoError) << what;
  EXPECT_FALSE(WicDecoder::Decode(path, 40).has_value()) << what;
}

TEST(JpegDamage, DataThatEndsEarlyOrIsDamagedGivesNothing) {
  const auto jpeg = PictureEncoders::EncodeJpeg(Pattern(160, 120), 90);
  ASSERT_TRUE(jpeg.has_value());
  test::TempDir folder;
  WriteBytes(folder / "whole.jpg", *jpeg);
  ASSERT_TRUE(PictureFile::Open(folder / "whole.jpg", 0).has_value());

  const size_t start = ScanStart(*jpeg);
  ASSERT_LT(start + 100, jpeg->size());
  for (size_t length : {start + 10, (start + jpeg->size()) / 2, jpeg->size() - 40}) {
    std::vector<uint8_t> cut(jpeg->begin(), jpeg->begin() + static_cast<std::ptrdiff_t>(length));
    WriteBytes(folder / "cut.jpg", cut);
    ExpectUnreadable(folder / "cut.jpg", ("cut at " + std::to_string(length)).c_str());
  }

  // A restart marker in the middle of data that has none, and a stretch of
  // the data overwritten by an end-of-image marker.
  std::vector<uint8_t> marker = *jpeg;
  const size_t middle = (start + jpeg->size()) / 2;
  marker.insert(marker.begin() + static_cast<std::ptrdiff_t>(middle), {0xFF, 0xD3});
  WriteBytes(folder / "marker.jpg", marker);
  ExpectUnreadable(folder / "marker.jpg", "restart marker");
  std::vector<uint8_t> ended = *jpeg;
  ended[middle] = 0xFF, ended[middle + 1] = 0xD9;
  WriteBytes(folder / "ended.jpg", ended);
  ExpectUnreadable(folder / "ended.jpg", "end marker in the data");
}

TEST(JpegDamage, ProgressiveDataThatEndsBetweenScansGivesNothing) {
  const auto jpeg = ProgressiveJpeg(Pattern(96, 64));
  test::TempDir folder;
  WriteBytes(folder / "whole.jpg", jpeg);
  ASSERT_TRUE(PictureFile::Open(folder / "whole.jpg", 0).has_value());
  for (int scan : {1, 4}) {
    const size_t at = ScanMarker(jpeg, scan);
    ASSERT_LT(at, jpeg.size());
    WriteBytes(folder / "cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at)));
    ExpectUnreadable(folder / "cut.jpg", ("before scan " + std::to_string(scan)).c_str());
  }
}

TEST(JpegDamage, OnlyTheEndMarkerMissingStillOpens) {
  // Every coded bit is there; a decoder reading ahead finds the file's end.
  const auto jpeg = PictureEncoders::EncodeJpeg(Pattern(160, 120), 90);
  ASSERT_TRUE(jpeg.has_value());
  test::TempDir folder;
  WriteBytes(folder / "whole.jpg", *jpeg);
  WriteBytes(folder / "open.jpg", std::vector<uint8_t>(jpeg->begin(), jpeg->end() - 2));
  const auto whole = PictureFile::Open(folder / "whole.jpg", 0);
  const auto open = PictureFile::Open(folder / "open.jpg", 0);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->Buffer->Pixels, whole->Buffer->Pixels);
}

// Sets the size in the frame header (SOF0 or SOF2).
void DeclareSize(std::vector<uint8_t>& jpeg, int width, int height) {
  for (size_t p = 2; p + 9 < jpeg.size(); ++p) {
    if (jpeg[p] == 0xFF && (jpeg[p + 1] == 0xC0 || jpeg[p + 1] == 0xC2)) {
      jpeg[p + 5] = static_cast<uint8_t>(height >> 8), jpeg[p + 6] = static_cast<uint8_t>(height);
      jpeg[p + 7] = static_cast<uint8_t>(width >> 8), jpeg[p + 8] = static_cast<uint8_t>(width);
      return;
    }
  }
  ADD_FAILURE() << "no frame header";
}

// A picture in several scans holds the coefficients of every block until
// its last scan: a file that cannot hold even one bit a block is refused at
// its header, before those gigabytes are taken, and the coefficients count
// against the picture limit.
TEST(JpegDamage, ProgressiveFileTooShortForItsBlocksIsRefusedAtItsHeader) {
  test::TempDir folder;
  std::vector<uint8_t> jpeg = ProgressiveJpeg(Pattern(64, 48));
  WriteBytes(folder / "small.jpg", jpeg);
  const std::unique_ptr<PictureReader> small = PictureReader::Open(folder / "small.jpg");
  ASSERT_NE(small, nullptr);
  // 4:2:0: 8 x 6 luminance blocks and 4 x 3 of each colour, 128 bytes each.
  EXPECT_EQ(small->WorkingPixels(), 64 * 48 + (48 + 12 + 12) * 128 / 4);
  DeclareSize(jpeg, 23000, 23000);
  WriteBytes(folder / "huge.jpg", jpeg);
  EXPECT_EQ(PictureReader::Open(folder / "huge.jpg"), nullptr);
  ExpectUnreadable(folder / "huge.jpg", "23000 x 23000 in a few hundred bytes");
}

}  // namespace
}  // namespace gr
