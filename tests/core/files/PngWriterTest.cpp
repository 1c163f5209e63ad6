/*
 * Checks the PNG writer from its smallest parts up to whole files. Row filtering, strip height and
 * the checksums are called directly and compared with worked values or with zlib, while written
 * files are split into chunks, inflated and loaded again. The writer divides a picture into strips
 * of rows, each compressed on its own, and stores them as separate IDAT chunks between a chunk
 * with the zlib header and one with the checksum. Joined in order, these chunks must form one
 * valid zlib stream, whatever the number of workers.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "FilesTestSupport.h"
#include "core/Errors.h"
#include "core/effects/Parallelism.h"
#include "core/files/PictureFile.h"

namespace gr {
namespace {

using namespace testing_files;

// windowBits selects the wrapping: 15 expects a zlib header and checksum, -15 a bare deflate
// stream. The input must be complete, since anything but Z_STREAM_END at the end fails the test.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& data, int windowBits) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, windowBits), Z_OK);
  std::vector<uint8_t> out(1 << 20);
  stream.next_in = const_cast<uint8_t*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  int status = Z_OK;
  while (status == Z_OK) {
    // The buffer doubles when full. The output pointer is then set again from total_out on each
    // pass, because resizing may move the storage.
    if (stream.total_out == out.size()) out.resize(out.size() * 2);
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  EXPECT_EQ(status, Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// The concatenated IDAT data of a PNG file.
std::vector<uint8_t> ImageData(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> data;
  for (const auto& chunk : chunks) {
    // The chunks are joined in file order, since PNG treats all IDAT data as one stream and gives
    // the borders between chunks no meaning.
    if (chunk.Type == "IDAT") data.insert(data.end(), chunk.Data.begin(), chunk.Data.end());
  }
  return data;
}

TEST(PngWriter, OneOpaquePixelIsOneStripFilteredUp) {
  test::TempDir folder;
  PixelBuffer one(1, 1);
  // The pixel is alpha, red, green, blue from the high byte down, so the file must hold 33 66 99.
  one.Pixels[0] = 0xFF336699;
  PictureFile::WritePng(one, folder / "one.png", 300);
  const auto file = ReadBytes(folder / "one.png");
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 8),
            (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));

  const auto chunks = PngChunks(file);
  std::vector<std::string> types;
  for (const auto& chunk : chunks) {
    types.push_back(chunk.Type);
    std::vector<uint8_t> typed(chunk.Type.begin(), chunk.Type.end());
    typed.insert(typed.end(), chunk.Data.begin(), chunk.Data.end());
    // The CRC covers the chunk type and its data but not the length. It is checked against zlib
    // and against the program's own function.
    EXPECT_EQ(chunk.Crc, crc32(0, typed.data(), static_cast<uInt>(typed.size()))) << chunk.Type;
    EXPECT_EQ(chunk.Crc, PictureFile::Crc32(typed)) << chunk.Type;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "pHYs", "IDAT", "IDAT", "IDAT", "IEND"}));
  // Width 1, height 1, 8 bits a sample and colour type 2, RGB without alpha, because the picture
  // is opaque.
  EXPECT_EQ(chunks[0].Data, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
  EXPECT_EQ(chunks[2].Data, (std::vector<uint8_t>{0x78, 0x01}));
  // The strip alone is a raw deflate stream of the filtered row.
  EXPECT_EQ(Inflate(chunks[3].Data, -15), (std::vector<uint8_t>{2, 0x33, 0x66, 0x99}));
  const std::vector<uint8_t> raw{2, 0x33, 0x66, 0x99};
  // The checksum is stored high byte first and covers the uncompressed row including its filter
  // byte, 2. With no row above, Up leaves the three colour bytes unchanged.
  EXPECT_EQ(Big32(chunks[4].Data.data()), adler32(1, raw.data(), 4));
  EXPECT_EQ(Inflate(ImageData(chunks), 15), raw);
}

// Dots per inch divided by 0.0254 and rounded to nearest: 72 gives 2834.6, hence 2835, and 300
// gives 11811.02, hence 11811. The chunk holds the value for both axes and then unit 1, the metre.
TEST(PngWriter, ResolutionChunkInPixelsPerMetre) {
  test::TempDir folder;
  const struct {
    int dpi;
    uint32_t perMetre;
  } cases[] = {{300, 11811}, {72, 2835}, {96, 3780}, {10, 394}, {4800, 188976}};
  for (const auto& c : cases) {
    PictureFile::WritePng(Pattern(3, 2), folder / "dpi.png", c.dpi);
    const auto chunks = PngChunks(ReadBytes(folder / "dpi.png"));
    ASSERT_EQ(chunks[1].Type, "pHYs");
    ASSERT_EQ(chunks[1].Data.size(), 9u);
    EXPECT_EQ(Big32(&chunks[1].Data[0]), c.perMetre) << c.dpi;
    EXPECT_EQ(Big32(&chunks[1].Data[4]), c.perMetre) << c.dpi;
    EXPECT_EQ(chunks[1].Data[8], 1) << c.dpi;
  }
}

// The expected heights fit 1048576 / width rounded down, limited to the picture height and then
// raised to at least 8. Width 4000 gives 262, width 600000 would give 1 and becomes 8, and a 10 x
// 5 picture gets 8 although it has fewer rows.
TEST(PngWriter, StripHeights) {
  const struct {
    int width, height, strip;
  } cases[] = {{4000, 3000, 262}, {600000, 100, 8}, {10, 5, 8}, {1, 1, 8}, {1000, 100000, 1048}, {1000, 20, 20}};
  for (const auto& c : cases) {
    EXPECT_EQ(PictureFile::StripHeight(c.width, c.height), c.strip) << c.width << " x " << c.height;
  }
}

TEST(PngWriter, WidePictureIsWrittenInTwelveStripsAndReadsBack) {
  test::TempDir folder;
  const PixelBuffer picture = Pattern(4000, 3000);
  PictureFile::WritePng(picture, folder / "wide.png", 300);
  const auto chunks = PngChunks(ReadBytes(folder / "wide.png"));
  int idat = 0;
  for (const auto& chunk : chunks) idat += chunk.Type == "IDAT";
  EXPECT_EQ(idat, 1 + 12 + 1);  // zlib header, 11 strips of 262 rows and one of 118, checksum
  const PixelBuffer back = PixelBuffer::Load(folder / "wide.png");
  EXPECT_EQ(back.Width, 4000);
  EXPECT_EQ(back.Height, 3000);
  EXPECT_TRUE(back.Pixels == picture.Pixels);
}

TEST(PngWriter, TranslucentPictureIsRgbaWithStraightColours) {
  test::TempDir folder;
  PixelBuffer picture(2, 1);
  // The first pixel is premultiplied with alpha 128. Dividing its 16, 32, 64 by 128/255 gives
  // 31.9, 63.75, 127.5, stored as 32, 64, 128; multiplying on loading leads back to 16, 32, 64.
  picture.Pixels = {0x80102040, 0xFF0A0B0C};
  PictureFile::WritePng(picture, folder / "alpha.png", 72);
  const auto chunks = PngChunks(ReadBytes(folder / "alpha.png"));
  EXPECT_EQ(chunks[0].Data[9], 6);
  const auto raw = Inflate(ImageData(chunks), 15);
  ASSERT_EQ(raw.size(), 9u);
  // Unfilter the single row (previous row is zeros) whatever filter was chosen.
  std::vector<uint8_t> row(raw.begin() + 1, raw.end());
  // Runs forward in place, so the byte four positions to the left, the same channel of the
  // previous pixel, is already restored when it is added.
  for (size_t i = 0; i < row.size(); ++i) {
    const int a = i >= 4 ? row[i - 4] : 0;
    if (raw[0] == 1 || raw[0] == 4) row[i] = static_cast<uint8_t>(row[i] + a);  // Paeth reduces to Sub here
  }
  EXPECT_EQ(row, (std::vector<uint8_t>{32, 64, 128, 128, 0x0A, 0x0B, 0x0C, 0xFF}));
  const PixelBuffer back = PixelBuffer::Load(folder / "alpha.png");
  EXPECT_EQ(back.Pixels, picture.Pixels);
}

TEST(PngWriter, TranslucentPatternRoundTripsExactly) {
  test::TempDir folder;
  const PixelBuffer picture = Pattern(300, 40, true);
  PictureFile::WritePng(picture, folder / "pattern.png", 300);
  EXPECT_EQ(PixelBuffer::Load(folder / "pattern.png").Pixels, picture.Pixels);
}

// Strips may finish in a different order with more workers, but the file must be identical. At
// width 1200 the strips have 873, 873 and 54 rows.
TEST(PngWriter, SameBytesForOneAndEightWorkers) {
  test::TempDir folder;
  const PixelBuffer picture = Pattern(1200, 1800, true);  // three strips of 873 rows or fewer
  Parallelism::Cores = 1;
  PictureFile::WritePng(picture, folder / "one.png", 300);
  Parallelism::Cores = 8;
  PictureFile::WritePng(picture, folder / "eight.png", 300);
  // The core count is global state, so the 8 must not stay set for later tests in the same
  // process.
  Parallelism::Cores = 0;
  EXPECT_EQ(ReadBytes(folder / "one.png"), ReadBytes(folder / "eight.png"));
}

TEST(PngWriter, AdlerMatchesZlib) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(200000);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  // 5552 is the number of bytes zlib sums before it must reduce to avoid 32-bit overflow, and
  // 65521 is the Adler modulus; the lengths fall on and around these. Length 0 must give 1.
  for (size_t length : {0u, 1u, 5551u, 5552u, 5553u, 65521u, 200000u}) {
    std::span<const uint8_t> part(bytes.data(), length);
    EXPECT_EQ(PictureFile::Adler32(part), adler32(1, bytes.data(), static_cast<uInt>(length))) << length;
  }
  std::vector<uint8_t> ones(100000, 0xFF);  // the largest sums
  EXPECT_EQ(PictureFile::Adler32(ones), adler32(1, ones.data(), static_cast<uInt>(ones.size())));
}

// Joins the checksums of two neighbouring parts using only the length of the second. The lengths
// include 65521 and 131042, which are 0 modulo 65521, and parts of zero bytes. No pair exceeds the
// 150000 bytes available.
TEST(PngWriter, AdlerCombineMatchesZlib) {
  std::mt19937 random(11);
  std::vector<uint8_t> bytes(150000);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  const struct {
    size_t a, b;
  } cases[] = {{0, 0}, {0, 10}, {10, 0}, {1, 1}, {70000, 65521}, {3, 131042}, {65520, 65522}, {100, 149900}};
  for (const auto& c : cases) {
    const uint32_t adlerA = PictureFile::Adler32(std::span<const uint8_t>(bytes.data(), c.a));
    const uint32_t adlerB = PictureFile::Adler32(std::span<const uint8_t>(bytes.data() + c.a, c.b));
    const uint32_t whole = PictureFile::Adler32(std::span<const uint8_t>(bytes.data(), c.a + c.b));
    EXPECT_EQ(PictureFile::AdlerCombine(adlerA, adlerB, c.b), whole) << c.a << " + " << c.b;
    EXPECT_EQ(PictureFile::AdlerCombine(adlerA, adlerB, c.b), adler32_combine(adlerA, adlerB, static_cast<z_off_t>(c.b)));
  }
}

TEST(PngWriter, FilterChoice) {
  // The filter with the smallest sum of absolute signed bytes wins. In "sub", Sub gives 270 and Up
  // 546; in "paeth", Paeth gives 40, Up 100 and Sub 278. In "signed", Up gives 1 + 1 = 2, where
  // unsigned counting would make it 510.
  const struct {
    const char* name;
    int bytesPerPixel;
    std::vector<uint8_t> current, previous;
    uint8_t type;
    std::vector<uint8_t> filtered;
  } cases[] = {
      // All three sums equal: Up wins.
      {"tie", 3, {10, 20, 30}, {0, 0, 0}, 2, {10, 20, 30}},
      // A row equal to the one above.
      {"up", 3, {50, 60, 70, 80, 90, 100}, {50, 60, 70, 80, 90, 100}, 2, {0, 0, 0, 0, 0, 0}},
      // A flat row under a noisy one: Sub leaves only the first pixel.
      {"sub", 3, {90, 90, 90, 90, 90, 90}, {0, 200, 13, 180, 7, 250}, 1, {90, 90, 90, 0, 0, 0}},
      // Stripes continued from above on the left, a flat run on the right:
      // only Paeth predicts both.
      {"paeth", 1, {0, 200, 0, 200, 90, 90, 90, 90}, {0, 200, 0, 200, 50, 60, 70, 80}, 4, {0, 0, 0, 0, 40, 0, 0, 0}},
      // Differences wrap modulo 256 and count as signed bytes: 255 is -1.
      {"signed", 1, {0, 100}, {1, 101}, 2, {255, 255}},
  };
  for (const auto& c : cases) {
    // The output needs one byte more than the row for the filter type, and the scratch space is
    // three times the row length.
    std::vector<uint8_t> out(c.current.size() + 1), scratch(c.current.size() * 3);
    PictureFile::FilterRow(c.current, c.previous, out, c.bytesPerPixel, scratch);
    EXPECT_EQ(out[0], c.type) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), c.filtered) << c.name;
  }
}

// Refusal must come without leaving a file at the target path, not even an empty one.
TEST(PngWriter, EmptyPictureIsRefused) {
  test::TempDir folder;
  EXPECT_THROW(PictureFile::WritePng(PixelBuffer(), folder / "empty.png", 300), IoError);
  EXPECT_FALSE(std::filesystem::exists(folder / "empty.png"));
}

}  // namespace
}  // namespace gr
