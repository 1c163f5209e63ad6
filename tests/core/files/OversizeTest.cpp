// Pictures over the pixel limit open reduced to the largest size within it,
// straight from the file, or are refused before any pixel memory is taken.
#include <gtest/gtest.h>
#include <zlib.h>

#include "FilesTestSupport.h"
#include "TestPictureWriters.h"
#include "core/Errors.h"
#include "core/files/PictureFile.h"
#include "core/files/PictureLimit.h"
#include "core/files/WicDecoder.h"

namespace gr {
namespace {

using namespace testing_files;

void PutBig(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBig(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  PutBig(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// An opaque PNG of one colour, small on disk however large: one row is
// deflated on its own, ending on a full flush, and repeated for every row.
std::vector<uint8_t> UniformPng(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> row(1 + size_t{width} * 3);
  for (size_t x = 0; x < width; ++x) row[1 + 3 * x] = r, row[2 + 3 * x] = g, row[3 + 3 * x] = b;
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> block(deflateBound(&stream, row.size()) + 64);
  stream.next_in = row.data();
  stream.avail_in = static_cast<uInt>(row.size());
  stream.next_out = block.data();
  stream.avail_out = static_cast<uInt>(block.size());
  EXPECT_EQ(deflate(&stream, Z_FULL_FLUSH), Z_OK);
  block.resize(stream.total_out);
  deflateEnd(&stream);

  std::vector<uint8_t> data{0x78, 0x01};
  uLong adler = adler32(0, nullptr, 0);
  const uLong rowAdler = adler32(1, row.data(), static_cast<uInt>(row.size()));
  for (uint32_t y = 0; y < height; ++y) {
    data.insert(data.end(), block.begin(), block.end());
    adler = adler32_combine(adler, rowAdler, static_cast<z_off_t>(row.size()));
  }
  data.push_back(0x03);  // an empty final block
  data.push_back(0x00);
  PutBig(data, static_cast<uint32_t>(adler));

  std::vector<uint8_t> file{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> header;
  PutBig(header, width);
  PutBig(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  PutChunk(file, "IHDR", header);
  PutChunk(file, "IDAT", data);
  PutChunk(file, "IEND", {});
  return file;
}

TEST(Oversize, ThirtyByTwentyThousandOpensReduced) {
  test::TempDir folder;
  WriteBytes(folder / "huge.png", UniformPng(30000, 20000, 200, 100, 50));
  EXPECT_LT(std::filesystem::file_size(folder / "huge.png"), 8u << 20);

  const auto opened = PictureFile::Open(folder / "huge.png", 0);
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->From.has_value());
  EXPECT_EQ(*opened->From, (std::pair<int32_t, int32_t>{30000, 20000}));
  EXPECT_EQ(opened->Buffer->Width, 28354);
  EXPECT_EQ(opened->Buffer->Height, 18903);
  const auto& pixels = opened->Buffer->Pixels;
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0xFFC86432u), static_cast<ptrdiff_t>(pixels.size()));

  // The simple loader checks the size first and refuses.
  try {
    PixelBuffer::Load(folder / "huge.png");
    ADD_FAILURE() << "loaded";
  } catch (const PictureTooLargeException& error) {
    EXPECT_EQ(error.Width, 30000);
    EXPECT_EQ(error.Height, 20000);
  }
}

TEST(Oversize, PictureThatCannotBeReducedIsRefused) {
  // 20,000,000 × 30: the rows are too long to be reduced while streaming,
  // so nothing is decoded and nothing is allocated. The file is sparse: it
  // has the length of its rows without holding them on disk.
  test::TempDir folder;
  const std::vector<uint8_t> header = BmpHeader(20'000'000, 30, 24, 0);
  WriteBytes(folder / "wide.bmp", header);
  std::filesystem::resize_file(folder / "wide.bmp", header.size() + uint64_t{60'000'000} * 30);
  try {
    PictureFile::Open(folder / "wide.bmp", 0);
    ADD_FAILURE() << "opened";
  } catch (const PictureTooLargeException& error) {
    EXPECT_EQ(error.Width, 20'000'000);
    EXPECT_EQ(error.Height, 30);
  }
  EXPECT_THROW(PixelBuffer::Load(folder / "wide.bmp"), PictureTooLargeException);
}

TEST(Oversize, TheLimitIsInclusive) {
  EXPECT_TRUE(FitsPictureLimit(26800, 20000));  // exactly 536,000,000 pixels
  EXPECT_FALSE(FitsPictureLimit(26801, 20000));
  EXPECT_FALSE(FitsPictureLimit(70000, 70000));
  EXPECT_NO_THROW(CheckPictureLimit(26800, 20000));
  EXPECT_THROW(CheckPictureLimit(30000, 20000), PictureTooLargeException);
}

TEST(ReducedDecoding, Sizes) {
  const struct {
    int width, height, maxSide, reducedWidth, reducedHeight;
  } cases[] = {
      {30000, 20000, 28354, 28354, 18903}, {20000, 30000, 28354, 18903, 28354}, {100, 50, 1000, 100, 50},
      {1, 10000, 100, 1, 100},             {10000, 1, 100, 100, 1},            {3, 3, 2, 2, 2},
      {5, 2, 2, 2, 1},                     {7, 7, 7, 7, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WicDecoder::ReducedSize(c.width, c.height, c.maxSide), (std::pair{c.reducedWidth, c.reducedHeight}))
        << c.width << " x " << c.height << " to " << c.maxSide;
  }
}

TEST(ReducedDecoding, EveryTargetPixelAveragesTheAreaItCovers) {
  // Blue = 10x + 100y on 3 × 3, reduced to 2 × 2: each target pixel covers
  // 1.5 × 1.5 source pixels, so the averages are the plane's values at
  // (1/3, 1/3), (5/3, 1/3), (1/3, 5/3) and (5/3, 5/3), rounded.
  PixelBuffer source(3, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) source.Pixels[y * 3 + x] = 0xFF000000u | static_cast<uint32_t>(10 * x + 100 * y);
  }
  test::TempDir folder;
  WriteBytes(folder / "plane.bmp", Bmp24(source, false));
  const auto reduced = WicDecoder::Decode(folder / "plane.bmp", 2);
  ASSERT_TRUE(reduced.has_value());
  EXPECT_EQ(reduced->Pixels, (std::vector<uint32_t>{0xFF000025, 0xFF000032, 0xFF0000AA, 0xFF0000B7}));
}

TEST(ReducedDecoding, NeverEnlargesAndKeepsOneColumn) {
  test::TempDir folder;
  const PixelBuffer small = Pattern(100, 50);
  WriteBytes(folder / "small.bmp", Bmp24(small, false));
  auto same = WicDecoder::Decode(folder / "small.bmp", 1000);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->Pixels, small.Pixels);
  auto own = WicDecoder::Decode(folder / "small.bmp", 0);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->Pixels, small.Pixels);

  PixelBuffer column(1, 10000);
  for (int y = 0; y < 10000; ++y) column.Pixels[y] = 0xFF000000u | static_cast<uint32_t>(y / 100 % 2 ? 200 : 0);
  WriteBytes(folder / "column.bmp", Bmp24(column, true));
  auto thin = WicDecoder::Decode(folder / "column.bmp", 100);
  ASSERT_TRUE(thin.has_value());
  EXPECT_EQ(thin->Width, 1);
  EXPECT_EQ(thin->Height, 100);
  EXPECT_EQ(thin->Pixels[0], 0xFF000000u);   // rows 0-99 are black
  EXPECT_EQ(thin->Pixels[1], 0xFF0000C8u);   // rows 100-199 are blue 200
}

TEST(ReducedDecoding, MissingAndUnknownFilesGiveNone) {
  test::TempDir folder;
  WriteBytes(folder / "text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  for (int maxSide : {0, 100}) {
    EXPECT_FALSE(WicDecoder::Decode(folder / "missing.jpg", maxSide).has_value());
    EXPECT_FALSE(WicDecoder::Decode(folder / "text.png", maxSide).has_value());
  }
}

}  // namespace
}  // namespace gr
