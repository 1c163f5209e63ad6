// Pictures tagged with an orientation open upright, in all eight ways, at
// full size and reduced, and are saved upright without the tag.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <string>

#include "FilesTestSupport.h"
#include "core/files/ExifOrientation.h"
#include "core/files/PictureEncoders.h"
#include "core/files/PictureFile.h"
#include "core/files/PictureReader.h"
#include "core/files/WicDecoder.h"

namespace gr {
namespace {

using namespace testing_files;

// The upright picture by the EXIF definitions: which stored pixel shows at
// upright (x, y) for a stored picture of w x h.
PixelBuffer Upright(const PixelBuffer& stored, int orientation) {
  const int w = stored.Width, h = stored.Height;
  // Orientations 5 to 8 swap the sides, so a stored 40 x 24 picture becomes 24 x 40; 1 to 4 keep
  // them.
  const bool turned = orientation >= 5;
  PixelBuffer upright(turned ? h : w, turned ? w : h);
  for (int y = 0; y < upright.Height; ++y) {
    for (int x = 0; x < upright.Width; ++x) {
      int sx = x, sy = y;
      // The mapping runs backwards, from an upright position to the stored pixel that fills it, so
      // no target pixel is left unset. With orientation 6 and 40 x 24 stored, upright (23, 0)
      // gives sx = 0 and sy = 24 - 1 - 23 = 0: the stored top left corner shows at the top right.
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        default: break;
      }
      // The target index steps by the upright width and the source index by the stored width;
      // mixing them up would shear the picture once the sides are swapped.
      upright.Pixels[static_cast<size_t>(y) * upright.Width + x] = stored.Pixels[static_cast<size_t>(sy) * w + sx];
    }
  }
  return upright;
}

// Little-endian EXIF data ("Exif", two zeros, TIFF header) whose first
// directory holds a resolution entry and the orientation.
std::vector<uint8_t> Exif(int orientation) {
  // The directory offset 8 counts from the TIFF header at byte 6, not from "Exif", so the data
  // stays valid when TaggedWebp drops the six-byte prefix.
  std::vector<uint8_t> exif{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
  const uint8_t entries[] = {0x28, 0x01, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,  // ResolutionUnit
                             0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<uint8_t>(orientation), 0, 0, 0};
  exif.insert(exif.end(), std::begin(entries), std::end(entries));
  // A zero offset to a next directory ends the list. The whole block is 16 + 24 + 4 = 44 bytes.
  exif.insert(exif.end(), {0, 0, 0, 0});
  return exif;
}

// The JPEG with an APP1 segment of EXIF data after its start marker.
std::vector<uint8_t> TaggedJpeg(const std::vector<uint8_t>& jpeg, int orientation) {
  const auto exif = Exif(orientation);
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  // The segment length counts its own two bytes but not the marker, here 44 + 2 = 46, and is
  // written high byte first although the EXIF data inside is little-endian.
  const size_t length = exif.size() + 2;
  out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

void PutLittle32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A lossless WebP in the extended container with an EXIF chunk.
std::vector<uint8_t> TaggedWebp(const PixelBuffer& picture, int orientation) {
  uint8_t* encoded = nullptr;
  // The encoder allocates the output, which must go back through WebPFree once it is copied. A
  // 0xAARRGGBB pixel lies in little-endian memory as blue, green, red, alpha, hence the BGRA call.
  const size_t size = WebPEncodeLosslessBGRA(reinterpret_cast<const uint8_t*>(picture.Pixels.data()), picture.Width,
                                             picture.Height, picture.Width * 4, &encoded);
  std::vector<uint8_t> body{'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
  PutLittle32(body, 10);
  // The extended header holds each side less one in 24 bits, so 20 x 12 is stored as 19 and 11.
  const uint32_t w = static_cast<uint32_t>(picture.Width - 1), h = static_cast<uint32_t>(picture.Height - 1);
  body.insert(body.end(), {0x08, 0, 0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                           static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                           static_cast<uint8_t>(h >> 16)});
  // The encoder returns a complete file. Its first 12 bytes, the RIFF head with the old length,
  // are dropped because the head is rebuilt below for the longer body.
  body.insert(body.end(), encoded + 12, encoded + size);  // the image chunk
  WebPFree(encoded);
  const auto exif = Exif(orientation);
  body.insert(body.end(), {'E', 'X', 'I', 'F'});
  // The WebP chunk starts at the TIFF header, without the "Exif" prefix that JPEG needs: 44 - 6 =
  // 38 bytes.
  PutLittle32(body, static_cast<uint32_t>(exif.size() - 6));
  body.insert(body.end(), exif.begin() + 6, exif.end());
  // RIFF chunks start at even offsets, and the padding byte is not counted in the chunk's own
  // length. With 38 bytes of EXIF data none is needed.
  if (body.size() % 2 != 0) body.push_back(0);
  std::vector<uint8_t> file{'R', 'I', 'F', 'F'};
  PutLittle32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// A failed ASSERT returns from this helper only; the calling test goes on and then compares
// whatever it can decode.
void WriteTaggedTiff(const std::filesystem::path& path, const PixelBuffer& picture, int orientation) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  // The layout fields have to be set before the first scanline is written, because libtiff fixes
  // them at that point.
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.Width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.Height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The 13 rows of the test picture make strips of 4, 4, 4 and 1 rows, so turning has to work
  // across strip borders and with a short last strip.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);  // several bands of strips
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
  std::vector<uint8_t> row(static_cast<size_t>(picture.Width) * 3);
  for (int y = 0; y < picture.Height; ++y) {
    for (int x = 0; x < picture.Width; ++x) {
      const uint32_t p = picture.Pixels[static_cast<size_t>(y) * picture.Width + x];
      row[3 * x] = static_cast<uint8_t>(p >> 16), row[3 * x + 1] = static_cast<uint8_t>(p >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(p);
    }
    ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0), 1);
  }
  TIFFClose(tiff);
}

// Uses EXPECT because ASSERT cannot leave a function that returns a value. A failed decode yields
// an empty buffer, so the caller's comparison can still run. A maxSide of 0 asks for the full
// size.
PixelBuffer Decoded(const std::filesystem::path& path, int maxSide = 0) {
  auto picture = WicDecoder::Decode(path, maxSide);
  EXPECT_TRUE(picture.has_value()) << path;
  return picture ? std::move(*picture) : PixelBuffer();
}

TEST(Orientation, ExifTagIsFound) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    EXPECT_EQ(ExifOrientation(Exif(orientation)), orientation);
  }
  auto big = Exif(6);
  big[6] = big[7] = 'M';  // now read big-endian: the entries do not parse as the tag
  EXPECT_EQ(ExifOrientation(big), 1);
  // Values run from 1 to 8; a tag outside that range counts as 1, the same answer as for no tag.
  EXPECT_EQ(ExifOrientation(Exif(9)), 1);
  auto cut = Exif(6);
  // The first entry ends at byte 28, so 30 bytes keep the orientation entry's tag number but cut
  // off its type and value.
  cut.resize(30);
  EXPECT_EQ(ExifOrientation(cut), 1);
  EXPECT_EQ(ExifOrientation({}), 1);
}

TEST(Orientation, TaggedJpegOpensUprightInAllEightWays) {
  // 40 x 24 stored: a 6-tagged photo opens 24 x 40 with its top row on the right.
  const PixelBuffer stored = Pattern(40, 24);
  const auto jpeg = PictureEncoders::EncodeJpeg(stored, 95);
  ASSERT_TRUE(jpeg.has_value());
  test::TempDir folder;
  WriteBytes(folder / "plain.jpg", *jpeg);
  // JPEG is lossy, so the reference is the decoded untagged file and not the stored pattern. The
  // tagged files carry the same compressed data and must differ from it by the turn alone.
  const PixelBuffer plain = Decoded(folder / "plain.jpg");
  // The long side 40 goes down to 15, and 24 x 15 / 40 gives 9, so this reference is 15 x 9.
  const PixelBuffer plainReduced = Decoded(folder / "plain.jpg", 15);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const auto path = folder / ("tagged" + std::to_string(orientation) + ".jpg");
    WriteBytes(path, TaggedJpeg(*jpeg, orientation));
    const auto opened = PictureFile::Open(path, 0);
    ASSERT_TRUE(opened.has_value()) << orientation;
    EXPECT_EQ(opened->Buffer->Pixels, Upright(plain, orientation).Pixels) << orientation;
    EXPECT_EQ(opened->Buffer->Width, orientation >= 5 ? 24 : 40) << orientation;
    EXPECT_EQ(PixelBuffer::Load(path).Pixels, opened->Buffer->Pixels) << orientation;
    // Reduced while streaming: the same as the upright reduced picture.
    const PixelBuffer reduced = Decoded(path, 15);
    const PixelBuffer expected = Upright(plainReduced, orientation);
    // The pixel lists are flat and as long for 15 x 9 as for 9 x 15, so the width is checked on
    // its own.
    EXPECT_EQ(reduced.Width, expected.Width) << orientation;
    EXPECT_EQ(reduced.Pixels, expected.Pixels) << orientation;
  }
}

TEST(Orientation, TaggedWebpOpensUpright) {
  const PixelBuffer stored = Pattern(20, 12);
  test::TempDir folder;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const auto path = folder / ("tagged" + std::to_string(orientation) + ".webp");
    WriteBytes(path, TaggedWebp(stored, orientation));
    const auto opened = PictureFile::Open(path, 0);
    ASSERT_TRUE(opened.has_value()) << orientation;
    EXPECT_EQ(opened->Buffer->Pixels, Upright(stored, orientation).Pixels) << orientation;
    // 20 x 12 reduced to a longest side of 10 is 10 x 6, which is 6 wide once turned.
    EXPECT_EQ(Decoded(path, 10).Width, orientation >= 5 ? 6 : 10) << orientation;
  }
}

// TIFF rows are stored without loss, so the result is compared with the pattern itself. For 5 to 8
// the expected picture is 13 x 21; a mirrored 21 x 13 one would have its pixels in another order.
TEST(Orientation, TiffOrientationsTurnInsteadOfMirroring) {
  const PixelBuffer stored = Pattern(21, 13);
  test::TempDir folder;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const auto path = folder / ("tagged" + std::to_string(orientation) + ".tif");
    WriteTaggedTiff(path, stored, orientation);
    EXPECT_EQ(Decoded(path).Pixels, Upright(stored, orientation).Pixels) << orientation;
  }
}

TEST(Orientation, SavedPicturesAreUprightWithoutTheTag) {
  const PixelBuffer stored = Pattern(40, 24);
  const auto jpeg = PictureEncoders::EncodeJpeg(stored, 95);
  ASSERT_TRUE(jpeg.has_value());
  test::TempDir folder;
  WriteBytes(folder / "turned.jpg", TaggedJpeg(*jpeg, 6));
  const auto opened = PictureFile::Open(folder / "turned.jpg", 0);
  ASSERT_TRUE(opened.has_value());
  for (const char* name : {"saved.jpg", "saved.webp", "saved.png"}) {
    PictureFile::Save(*opened->Buffer, folder / name, 95, 300);
    auto reader = PictureReader::Open(folder / name);
    ASSERT_NE(reader, nullptr) << name;
    // Orientation 1 together with 24 x 40 shows that the pixels themselves were turned. Had the
    // tag 6 been kept as well, the saved picture would be turned a second time on opening.
    EXPECT_EQ(reader->Orientation(), 1) << name;
    EXPECT_EQ(reader->Width(), 24) << name;
    EXPECT_EQ(reader->Height(), 40) << name;
  }
}

}  // namespace
}  // namespace gr
