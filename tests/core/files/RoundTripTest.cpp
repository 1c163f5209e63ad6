// Pictures written in every format the program reads come back with the
// same pixels (lossless formats) or close to them (lossy ones), at full
// size and reduced.
#include <gtest/gtest.h>
#include <png.h>

#include <functional>

#include "FilesTestSupport.h"
#include "TestPictureWriters.h"
#include "core/files/AreaReducer.h"
#include "core/files/PictureEncoders.h"
#include "core/files/PictureFile.h"
#include "core/files/WicDecoder.h"

namespace gr {
namespace {

using namespace testing_files;

// A picture of n colours (opaque, or with index 0 transparent).
PixelBuffer Paletted(int width, int height, int n, bool transparent) {
  // The colour of a pixel depends only on its index, so at most n colours occur. As 37 is odd, i *
  // 37 modulo 256 differs for each i below 256, so no two indices share a colour as long as n is
  // at most 256.
  PixelBuffer picture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int i = (x * 3 + y * 5 + x * y) % n;
      uint32_t p = 0xFF000000u | static_cast<uint32_t>(i * 37 % 256) << 16 | static_cast<uint32_t>(i * 91 % 256) << 8 |
                   static_cast<uint32_t>(255 - i * 13 % 256);
      // A transparent pixel is 0 in all four channels, the premultiplied form; otherwise index 0
      // is opaque blue, 0xFF0000FF.
      picture.Pixels[static_cast<size_t>(y) * width + x] = transparent && i == 0 ? 0 : p;
    }
  }
  return picture;
}

// The picture reduced as the decoder reduces a file of it.
PixelBuffer Reduced(const PixelBuffer& picture, int maxSide) {
  // The size comes from the decoder's own function, so the expected picture cannot differ from the
  // decoded one merely by rounding of the sides.
  auto [width, height] = WicDecoder::ReducedSize(picture.Width, picture.Height, maxSide);
  PixelBuffer out(width, height);
  AreaReducer reducer(picture.Width, picture.Height, out);
  for (int y = 0; y < picture.Height; ++y) {
    // Each source row is copied into the storage the reducer hands out and then reported as
    // finished, from the top row down.
    std::copy_n(picture.Pixels.data() + static_cast<size_t>(y) * picture.Width, picture.Width, reducer.Row(y));
    reducer.Done(y);
  }
  return out;
}

// libpng with a chosen layout; rows of straight B, G, R, A turned into it.
void WritePngWith(const std::filesystem::path& path, const PixelBuffer& picture, int colourType, int depth,
                  bool interlaced) {
  FILE* file = std::fopen(path.c_str(), "wb");
  // ASSERT_NE returns from the function on failure, which compiles only because this helper
  // returns void.
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, picture.Width, picture.Height, depth, colourType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Asks libpng for the channel count of the chosen colour type. The sample size is one or two
  // bytes, so depth has to be 8 or 16.
  const int channels = png_get_channels(png, info), bytes = depth / 8;
  // Sized for all rows before any pointer is taken; growing the outer vector or a finished row
  // later could invalidate the pointers passed to libpng.
  std::vector<std::vector<uint8_t>> rows(picture.Height);
  std::vector<png_bytep> pointers;
  // PNG stores colours not multiplied by alpha, whereas the buffer holds them premultiplied.
  const auto straight = picture.ReadUnpremultiplied();
  for (int y = 0; y < picture.Height; ++y) {
    for (int x = 0; x < picture.Width; ++x) {
      const uint32_t p = straight[static_cast<size_t>(y) * picture.Width + x];
      const uint8_t r = p >> 16, g = p >> 8, b = p, a = p >> 24;
      // Grey layouts take green as the grey value, which is right only for pictures whose three
      // colours are equal. With three channels the alpha sample is left unused.
      std::vector<uint8_t> samples = channels >= 3 ? std::vector<uint8_t>{r, g, b, a} : std::vector<uint8_t>{g, a};
      for (int c = 0; c < channels; ++c) {
        // Writing the byte twice gives 0xAB as 0xABAB, which reduces to the same 8-bit value and
        // reads alike in either byte order.
        for (int k = 0; k < bytes; ++k) rows[y].push_back(samples[c]);  // 16-bit samples as v × 257
      }
    }
    pointers.push_back(rows[y].data());
  }
  // Takes all rows at once because libpng goes over them several times for an interlaced file.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// One row of the round-trip table: the pixels that must come back and a function that writes the
// file to a given path. The tolerances are the largest difference allowed in a channel.
struct Case {
  const char* name;
  PixelBuffer expected;
  std::function<void(const std::filesystem::path&)> write;
  int tolerance;         // 0 = exact
  int reducedTolerance;  // against the picture reduced by the program's reducer
};

// The writers outlive this function, so they capture the pictures by copy; the second TIFF page is
// passed as the address of the lambda's own copy. Most widths are odd so that rows need padding:
// 37 pixels of 24 bits take 111 bytes, which BMP fills up to 112.
std::vector<Case> Cases() {
  const PixelBuffer opaque = Pattern(37, 23), translucent = Pattern(41, 19, true);
  const PixelBuffer gray = [] {
    PixelBuffer g(30, 20);
    for (size_t i = 0; i < g.Pixels.size(); ++i) {
      const uint32_t v = static_cast<uint32_t>(i * 7 % 256);
      // Alpha runs from 255 down to 56 and never reaches 0, where the grey value would be lost in
      // premultiplying.
      g.Pixels[i] = PixelPacking::Premultiply(v, v, v, static_cast<uint32_t>(255 - i % 200));
    }
    return g;
  }();
  const PixelBuffer sixteen = Paletted(29, 17, 16, false), two = Paletted(35, 9, 2, false);
  const PixelBuffer gifColours = Paletted(27, 21, 200, true);
  PixelBuffer onScreen(40, 30);  // the frame at (5, 4) on a transparent screen
  for (int y = 0; y < 21; ++y) {
    // Frame pixel (0, 0) lands at index 4 * 40 + 5 = 165 of the screen; everything outside the 27
    // x 21 frame stays transparent.
    for (int x = 0; x < 27; ++x) onScreen.Pixels[static_cast<size_t>(y + 4) * 40 + x + 5] = gifColours.Pixels[y * 27 + x];
  }
  // For formats encoded in memory: the file content is made while the table is built and kept by
  // the returned function until the test asks for it.
  auto bytes = [](std::vector<uint8_t> data) {
    return [data](const std::filesystem::path& path) { WriteBytes(path, data); };
  };
  return {
      {"library PNG, opaque", opaque, bytes(*PictureEncoders::EncodePng(opaque)), 0, 0},
      {"library PNG, translucent", translucent, bytes(*PictureEncoders::EncodePng(translucent)), 0, 0},
      {"interlaced PNG", translucent,
       [=](const auto& p) { WritePngWith(p, translucent, PNG_COLOR_TYPE_RGB_ALPHA, 8, true); }, 0, 0},
      {"16-bit grey PNG with alpha", gray,
       [=](const auto& p) { WritePngWith(p, gray, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false); }, 0, 0},
      {"JPEG", opaque, [=](const auto& p) { PictureFile::Save(opaque, p, 95, 300); }, 40, 40},
      {"lossy WebP", translucent, [=](const auto& p) { PictureFile::Save(translucent, p, 95, 300); }, 48, 48},
      // libwebp reduces while decoding with its own scaler.
      {"lossless WebP", translucent, bytes(WebpLossless(translucent)), 0, 2},
      {"TIFF, RGB", opaque, [=](const auto& p) { WriteTiff(p, opaque, false, 5); }, 0, 0},
      {"TIFF, straight alpha, two pages", translucent,
       [=](const auto& p) { WriteTiff(p, translucent, true, 4, &opaque); }, 0, 0},
      {"GIF", gifColours, [=](const auto& p) { WriteGif(p, gifColours, 27, 21, 0, 0, false); }, 0, 0},
      {"interlaced GIF", gifColours, [=](const auto& p) { WriteGif(p, gifColours, 27, 21, 0, 0, true); }, 0, 0},
      {"GIF frame on a larger screen", onScreen, [=](const auto& p) { WriteGif(p, gifColours, 40, 30, 5, 4, false); },
       0, 0},
      {"BMP, 24 bits", opaque, bytes(Bmp24(opaque, false)), 0, 0},
      {"BMP, 24 bits top-down", opaque, bytes(Bmp24(opaque, true)), 0, 0},
      {"BMP, 32 bits with alpha", translucent, bytes(Bmp32Alpha(translucent)), 0, 0},
      {"BMP, 4 bits", sixteen, bytes(BmpIndexed(sixteen, 4)), 0, 0},
      {"BMP, 8 bits", sixteen, bytes(BmpIndexed(sixteen, 8)), 0, 0},
      {"BMP, 1 bit", two, bytes(BmpIndexed(two, 1)), 0, 0},
  };
}

// Each case is read twice, once at full size through PictureFile and once by the decoder with a
// limit of 16 for the longer side. A failed ASSERT ends the whole test, so the trace is what tells
// which case was running.
TEST(RoundTrip, EveryFormatReadsBack) {
  test::TempDir folder;
  int n = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The counter gives each case its own file. The names carry no extension, so the reader has to
    // recognise the format from the content.
    const auto path = folder / ("picture" + std::to_string(n++));
    c.write(path);
    const auto opened = PictureFile::Open(path, 0);
    ASSERT_TRUE(opened.has_value());
    // From must be empty because the limit 0 asks for the full size.
    EXPECT_FALSE(opened->From.has_value());
    ASSERT_EQ(opened->Buffer->Width, c.expected.Width);
    ASSERT_EQ(opened->Buffer->Height, c.expected.Height);
    if (c.tolerance == 0) {
      EXPECT_TRUE(opened->Buffer->Pixels == c.expected.Pixels);
    } else {
      EXPECT_LE(MaxChannelDifference(*opened->Buffer, c.expected), c.tolerance);
    }
    // Reduced while decoding: the same as reducing the picture itself.
    const auto reduced = WicDecoder::Decode(path, 16);
    ASSERT_TRUE(reduced.has_value());
    const PixelBuffer expected = Reduced(c.expected, 16);
    EXPECT_EQ(reduced->Width, expected.Width);
    EXPECT_EQ(reduced->Height, expected.Height);
    EXPECT_LE(MaxChannelDifference(*reduced, expected), c.reducedTolerance);
  }
}

TEST(RoundTrip, AvifReadsBack) {
  const PixelBuffer translucent = Pattern(33, 18, true);
  const auto bytes = AvifLossless(translucent);
  // An empty result from the encoder means AVIF cannot be written on this machine, which is
  // reported as skipped and not as a failure.
  if (bytes.empty()) GTEST_SKIP() << "libavif has no AV1 encoder here, so no AVIF file can be made";
  test::TempDir folder;
  WriteBytes(folder / "a.avif", bytes);
  const auto opened = PictureFile::Open(folder / "a.avif", 0);
  ASSERT_TRUE(opened.has_value());
  EXPECT_LE(MaxChannelDifference(*opened->Buffer, translucent), 2);
  const auto reduced = WicDecoder::Decode(folder / "a.avif", 20);
  ASSERT_TRUE(reduced.has_value());
  // The longer side, 33, becomes 20, and 18 * 20 / 33 = 10.9 is rounded to 11.
  EXPECT_EQ(reduced->Width, 20);
  EXPECT_EQ(reduced->Height, 11);
  EXPECT_LE(MaxChannelDifference(*reduced, Reduced(translucent, 20)), 2);
}

TEST(RoundTrip, RunLengthBitmap) {
  // 4 × 3, bottom-up, 8 bits: a run, a literal run, a delta that skips to
  // the top row, end of bitmap. Skipped pixels stay transparent.
  const std::vector<uint32_t> palette{0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  // Pairs are a count and a palette index; a leading 0 makes the pair a command. 0 0 ends the
  // line, 0 1 ends the bitmap, 0 3 announces three literal indices padded to an even length, and 0
  // 2 moves by the next two bytes, here one to the right and no row up.
  const std::vector<uint8_t> data{3, 1, 0, 0,        // bottom row: 1 1 1, end of line
                                  0, 3, 2, 3, 1, 0,  // middle row: literal 2 3 1 (padded)
                                  0, 0,              // end of line
                                  0, 2, 1, 0, 2, 2,  // one to the right, then 2 2
                                  0, 1};
  auto file = BmpHeader(4, 3, 8, 1, palette, {}, data.size());
  file.insert(file.end(), data.begin(), data.end());
  test::TempDir folder;
  WriteBytes(folder / "rle.bmp", file);
  const auto opened = PictureFile::Open(folder / "rle.bmp", 0);
  ASSERT_TRUE(opened.has_value());
  const uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;
  // Rows are listed from the top, the reverse of the file order. The unwritten pixels must be 0;
  // filling them with palette entry 0 would give opaque black, 0xFF000000, and fail.
  EXPECT_EQ(opened->Buffer->Pixels, (std::vector<uint32_t>{0, green, green, 0,         //
                                                          green, blue, red, 0,        //
                                                          red, red, red, 0}));
}

// 2100 * 2100 makes 4,410,000 pixels, just enough to need a second band; a smaller picture would
// not test the seam.
TEST(RoundTrip, TiffInSeveralBands) {
  // Over four million pixels: read in two bands of whole strips.
  const PixelBuffer picture = Pattern(2100, 2100);
  test::TempDir folder;
  WriteTiff(folder / "big.tif", picture, false, 16);
  const auto opened = PictureFile::Open(folder / "big.tif", 0);
  ASSERT_TRUE(opened.has_value());
  // Compared without tolerance, so a row dropped, repeated or shifted where the two bands meet
  // would show.
  EXPECT_TRUE(opened->Buffer->Pixels == picture.Pixels);
}

}  // namespace
}  // namespace gr
