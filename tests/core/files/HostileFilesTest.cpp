// Crafted files that declare more than they hold, and inputs that are not
// files at all: a reader refuses them before anyone takes memory for the
// picture, or the estimate refuses the effect run; nothing waits for ever.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FilesTestSupport.h"
#include "TestPictureWriters.h"
#include "core/Errors.h"
#include "core/effects/EffectMemory.h"
#include "core/effects/EffectRegistry.h"
#include "core/files/PictureFile.h"
#include "core/files/PictureReader.h"
#include "core/files/RegularFile.h"
#include "core/files/TextFile.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using namespace testing_files;

void PutBig(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

std::vector<uint8_t> PngFile(uint32_t width, uint32_t height, const std::vector<std::vector<uint8_t>>& idats) {
  std::vector<uint8_t> file{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto sink = [&file](const uint8_t* data, size_t size) { file.insert(file.end(), data, data + size); };
  std::vector<uint8_t> header;
  PutBig(header, width);
  PutBig(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  PictureFile::WriteChunk(sink, "IHDR", header);
  for (const auto& data : idats) PictureFile::WriteChunk(sink, "IDAT", data);
  PictureFile::WriteChunk(sink, "IEND", {});
  return file;
}

// The rows of a width × height RGB picture of zeros, deflated whole.
std::vector<uint8_t> ZeroRows(uint32_t width, uint32_t height) {
  std::vector<uint8_t> raw(static_cast<size_t>(height) * (1 + size_t{width} * 3), 0);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  EXPECT_EQ(compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  packed.resize(size);
  return packed;
}

// The file opens as a 23000 × 23000 picture, and no effect run on it fits
// in 2 GB, the size of the picture itself.
void ExpectEveryRunRefused(const std::vector<uint8_t>& file) {
  test::TempDir folder;
  WriteBytes(folder / "bomb", file);
  auto reader = PictureReader::Open(folder / "bomb");
  ASSERT_NE(reader, nullptr);
  const int width = reader->Width(), height = reader->Height();
  EXPECT_EQ(width, 23000);
  EXPECT_EQ(height, 23000);
  for (int32_t id : EffectRegistry::Ids()) {
    const uint64_t needed = EffectMemory::Estimate(id, width, height, false, false);
    EXPECT_THROW(EffectMemory::Check(id, width, height, needed, uint64_t{2} << 30), OutOfMemory) << "effect " << id;
  }
}

TEST(HostileFiles, UncompressedBitmapTooShortForItsRowsIsRefused) {
  test::TempDir folder;
  const struct {
    int width, height, bits;
  } headers[] = {{23000, 23000, 24}, {536'000'000, 1, 24}, {20000, 20000, 32}, {30000, 17000, 1}};
  for (const auto& h : headers) {
    WriteBytes(folder / "huge.bmp", BmpHeader(h.width, h.height, h.bits, 0, h.bits == 1 ? std::vector<uint32_t>{0, 0xFFFFFF} : std::vector<uint32_t>{}));
    EXPECT_EQ(PictureReader::Open(folder / "huge.bmp"), nullptr) << h.width << " x " << h.height;
    EXPECT_THROW(PixelBuffer::Load(folder / "huge.bmp"), IoError);
  }
  // A whole file opens; one byte less is refused.
  std::vector<uint8_t> file = Bmp24(Pattern(37, 21), false);
  WriteBytes(folder / "small.bmp", file);
  auto reader = PictureReader::Open(folder / "small.bmp");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Width(), 37);
  EXPECT_EQ(PixelBuffer::Load(folder / "small.bmp"), Pattern(37, 21));
  file.pop_back();
  WriteBytes(folder / "small.bmp", file);
  EXPECT_EQ(PictureReader::Open(folder / "small.bmp"), nullptr);
}

TEST(HostileFiles, PngWithoutTheImageDataItDeclaresIsRefused) {
  test::TempDir folder;
  // One row's worth of data under a 23000 × 23000 header.
  WriteBytes(folder / "bomb.png", PngFile(23000, 23000, {ZeroRows(23000, 1)}));
  EXPECT_LT(fs::file_size(folder / "bomb.png"), 200u);
  EXPECT_EQ(PictureReader::Open(folder / "bomb.png"), nullptr);
  EXPECT_FALSE(PictureFile::Open(folder / "bomb.png", 0).has_value());
  // No image data chunk at all, and one whose length runs past the end.
  WriteBytes(folder / "empty.png", PngFile(23000, 23000, {{}}));
  EXPECT_EQ(PictureReader::Open(folder / "empty.png"), nullptr);
  std::vector<uint8_t> lying = PngFile(23000, 23000, {});
  lying.resize(lying.size() - 12);  // without IEND
  PutBig(lying, 0x7FFFFFFF);
  lying.insert(lying.end(), {'I', 'D', 'A', 'T'});
  lying.resize(lying.size() + 4000, 0);
  WriteBytes(folder / "lying.png", lying);
  EXPECT_EQ(PictureReader::Open(folder / "lying.png"), nullptr);
}

// Over the limit, the user is told the picture is too large, not that it
// cannot be decoded; under it, a header without its data still cannot be.
TEST(HostileFiles, PngHeaderOverTheLimitIsTooLarge) {
  test::TempDir folder;
  WriteBytes(folder / "huge.png", PngFile(60000, 60000, {ZeroRows(1000, 1)}));
  try {
    PictureFile::Open(folder / "huge.png", 0);
    ADD_FAILURE() << "opened";
  } catch (const PictureTooLargeException& error) {
    EXPECT_EQ(std::string(error.what()), "The picture is too large (60000 x 60000 pixels).");
  }
  WriteBytes(folder / "bomb.png", PngFile(23000, 23000, {ZeroRows(23000, 1)}));
  EXPECT_FALSE(PictureFile::Open(folder / "bomb.png", 0).has_value());
}

TEST(HostileFiles, PngDataSpreadOverManyChunksIsCountedWhole) {
  // All rows in chunks of 16 bytes: the data is found across them.
  const std::vector<uint8_t> packed = ZeroRows(256, 256);
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 0; at < packed.size(); at += 16) {
    pieces.emplace_back(packed.begin() + static_cast<ptrdiff_t>(at),
                        packed.begin() + static_cast<ptrdiff_t>(std::min(packed.size(), at + 16)));
  }
  ASSERT_GT(pieces.size(), 2u);
  test::TempDir folder;
  WriteBytes(folder / "pieces.png", PngFile(256, 256, pieces));
  const PixelBuffer opened = PixelBuffer::Load(folder / "pieces.png");
  EXPECT_EQ(opened, test::Filled(256, 256, 0xFF000000u));
  // The same data declared as a far larger picture is not enough.
  WriteBytes(folder / "pieces.png", PngFile(25600, 25600, pieces));
  EXPECT_EQ(PictureReader::Open(folder / "pieces.png"), nullptr);
}

// Sets a short or long value of a tag in the first directory of a
// little-endian TIFF file.
void PatchTiffTag(std::vector<uint8_t>& file, uint16_t tag, uint32_t value) {
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(file[at] | file[at + 1] << 8); };
  const size_t directory = u16(4) | u16(6) << 16;
  for (size_t entry = directory + 2; entry < directory + 2 + 12 * u16(directory); entry += 12) {
    if (u16(entry) != tag) continue;
    const int bytes = u16(entry + 2) == 3 ? 2 : 4;
    for (int i = 0; i < bytes; ++i) file[entry + 8 + i] = static_cast<uint8_t>(value >> (8 * i));
    return;
  }
  ADD_FAILURE() << "no tag " << tag;
}

TEST(HostileFiles, UncompressedTiffTooShortForItsSamplesIsRefused) {
  // A 16 × 16 file in one uncompressed strip opens; the same file claiming
  // 23000 × 23000 in that strip is refused.
  test::TempDir folder;
  TIFF* tiff = TIFFOpen((folder / "plain.tif").c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 16);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 16);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint8_t> row(16 * 3, 200);
  for (uint32_t y = 0; y < 16; ++y) ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
  TIFFClose(tiff);
  auto reader = PictureReader::Open(folder / "plain.tif");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Width(), 16);

  std::vector<uint8_t> file = ReadBytes(folder / "plain.tif");
  ASSERT_EQ(file[0], 'I');
  for (uint16_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP}) PatchTiffTag(file, tag, 23000);
  WriteBytes(folder / "huge.tif", file);
  EXPECT_EQ(PictureReader::Open(folder / "huge.tif"), nullptr);
}

TEST(HostileFiles, HugeScreenOfATinyGifIsRefusedByTheEstimate) {
  // 43 bytes: a 23000 × 23000 screen, a 1 × 1 frame. The picture is real
  // (the screen is transparent around the frame), the effect runs are not.
  const std::vector<uint8_t> gif = {
      'G', 'I', 'F', '8', '9', 'a', 0xD8, 0x59, 0xD8, 0x59, 0x80, 0, 0,  // screen, two colours
      0, 0, 0, 0xFF, 0xFF, 0xFF,                                          // the colours
      0x21, 0xF9, 4, 0, 0, 0, 0, 0,                                       // graphics control
      0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,                                    // a 1 × 1 frame
      2, 2, 0x44, 0x01, 0,                                                // its pixel
      0x3B};
  ASSERT_EQ(gif.size(), 43u);
  ExpectEveryRunRefused(gif);
}

TEST(HostileFiles, HugeRunLengthBitmapIsRefusedByTheEstimate) {
  // Runs of 255 pixels can fill any size from a few bytes, so the picture
  // is real; the effect runs on it are not.
  std::vector<uint8_t> runs;
  for (int i = 0; i < 500; ++i) runs.insert(runs.end(), {255, 1});
  runs.insert(runs.end(), {0, 1});
  std::vector<uint8_t> file = BmpHeader(23000, 23000, 8, 1, {0x000000, 0xFFFFFF}, {}, runs.size());
  file.insert(file.end(), runs.begin(), runs.end());
  ASSERT_LT(file.size(), 1100u);
  ExpectEveryRunRefused(file);
}

TEST(HostileFiles, InputsThatAreNotRegularFilesAreRefusedAtOnce) {
  // Opening a FIFO for reading would wait for a writer for ever.
  test::TempDir folder;
  for (const char* name : {"pipe.png", "pipe.svg", "pipe.txt"}) {
    ASSERT_EQ(mkfifo((folder / name).c_str(), 0600), 0);
  }
  EXPECT_EQ(PictureReader::Open(folder / "pipe.png"), nullptr);
  EXPECT_FALSE(ReadFileBytes(folder / "pipe.png").has_value());
  EXPECT_FALSE(PictureFile::Open(folder / "pipe.png", 0).has_value());
  EXPECT_THROW(PictureFile::Open(folder / "pipe.svg", 0), IoError);
  EXPECT_THROW(TextFile::ReadLines(folder / "pipe.txt"), IoError);
  EXPECT_THROW(PixelBuffer::Load(folder / "pipe.png"), IoError);
  // A device that never ends.
  EXPECT_THROW(TextFile::ReadLines("/dev/zero"), IoError);
  EXPECT_FALSE(ReadFileBytes("/dev/zero").has_value());
  EXPECT_EQ(PictureReader::Open("/dev/zero"), nullptr);
  EXPECT_EQ(RegularFile::Open(folder.Path()), -1);
}

TEST(HostileFiles, TextFilesOverTheCapAreNotRead) {
  test::TempDir folder;
  // Sparse: the length without the bytes on disk.
  WriteBytes(folder / "huge.txt", {'a', '\n'});
  fs::resize_file(folder / "huge.txt", RegularFile::MaxTextBytes + 1);
  try {
    TextFile::ReadLines(folder / "huge.txt");
    ADD_FAILURE() << "read";
  } catch (const IoError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read " + (folder / "huge.txt").string());
  }
  EXPECT_FALSE(RegularFile::Read(folder / "huge.txt", RegularFile::MaxTextBytes).has_value());
  // The refusal is the size's alone: a sparse file of several read chunks
  // reads whole under a cap of its size and not under one byte less.
  const uint64_t several = 3 * 65536 + 1;
  WriteBytes(folder / "several.txt", {'a', '\n'});
  fs::resize_file(folder / "several.txt", several);
  const std::optional<std::string> whole = RegularFile::Read(folder / "several.txt", several);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), several);
  EXPECT_EQ(whole->substr(0, 3), std::string("a\n\0", 3));
  EXPECT_FALSE(RegularFile::Read(folder / "several.txt", several - 1).has_value());
  // A small file reads whole, and a cap below its size refuses it.
  WriteBytes(folder / "small.txt", {'o', 'k'});
  EXPECT_EQ(RegularFile::Read(folder / "small.txt", 2), "ok");
  EXPECT_FALSE(RegularFile::Read(folder / "small.txt", 1).has_value());
}

}  // namespace
}  // namespace gr
