// Writers of test files in the formats the program only reads, made with
// the same libraries (giflib, libtiff, libavif, libwebp) or by hand (BMP).
#pragma once

#include <avif/avif.h>
#include <gif_lib.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <filesystem>
#include <map>
#include <vector>

#include "FilesTestSupport.h"

namespace gr::testing_files {

// Emits the low bytes of value, least significant first, and drops the bits above them. A pixel
// 0xAARRGGBB written with 3 bytes therefore comes out as B, G, R, the order bitmaps store.
inline void PutLittle(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A bitmap's file and info headers (40 bytes, or 108 with masks) for pixel
// data that follows directly (after the palette, if any).
inline std::vector<uint8_t> BmpHeader(int width, int height, int bits, uint32_t compression,
                                      const std::vector<uint32_t>& palette = {},
                                      const std::vector<uint32_t>& masks = {}, uint64_t dataSize = 0) {
  // The 40-byte header has no room for masks; the 108-byte one holds four of them right after its
  // first 40 bytes.
  const uint32_t infoSize = masks.empty() ? 40 : 108;
  // Where the pixels start: a 40-byte header with two palette colours gives 14 + 40 + 8 = 62.
  const uint32_t offset = 14 + infoSize + static_cast<uint32_t>(palette.size() * 4);
  std::vector<uint8_t> out{'B', 'M'};
  PutLittle(out, offset + dataSize, 4);
  PutLittle(out, 0, 4);
  PutLittle(out, offset, 4);
  PutLittle(out, infoSize, 4);
  PutLittle(out, static_cast<uint32_t>(width), 4);
  // A negative height marks top-down rows; the cast keeps its two's complement bits, so -2 is
  // stored as 0xFFFFFFFE.
  PutLittle(out, static_cast<uint32_t>(height), 4);
  PutLittle(out, 1, 2);
  PutLittle(out, static_cast<uint32_t>(bits), 2);
  PutLittle(out, compression, 4);
  PutLittle(out, dataSize, 4);
  PutLittle(out, 2835, 4);
  PutLittle(out, 2835, 4);
  // The count has to be stated because a palette may hold fewer than 2^bits colours, and 0 would
  // mean the full number.
  PutLittle(out, palette.size(), 4);
  PutLittle(out, 0, 4);
  if (!masks.empty()) {
    for (uint32_t mask : masks) PutLittle(out, mask, 4);
    // Zeroes the header fields after the masks, so that the header ends exactly where offset says.
    out.resize(14 + infoSize, 0);
  }
  for (uint32_t colour : palette) PutLittle(out, colour, 4);
  return out;
}

// Opaque 24-bit rows, bottom-up unless topDown.
inline std::vector<uint8_t> Bmp24(const PixelBuffer& picture, bool topDown) {
  // Rows are padded to a multiple of 4 bytes: width 3 gives 9 bytes of colour and a stride of (9 +
  // 3) / 4 * 4 = 12.
  const size_t stride = (static_cast<size_t>(picture.Width) * 3 + 3) / 4 * 4;
  auto out = BmpHeader(picture.Width, topDown ? -picture.Height : picture.Height, 24, 0, {}, {},
                       stride * static_cast<size_t>(picture.Height));
  for (int i = 0; i < picture.Height; ++i) {
    const int y = topDown ? i : picture.Height - 1 - i;
    const size_t start = out.size();
    for (int x = 0; x < picture.Width; ++x) PutLittle(out, picture.Pixels[static_cast<size_t>(y) * picture.Width + x], 3);
    out.resize(start + stride, 0);
  }
  return out;
}

// 32-bit rows with straight alpha under explicit masks.
inline std::vector<uint8_t> Bmp32Alpha(const PixelBuffer& picture) {
  // Compression 3 announces masks, given in the order red, green, blue, alpha. They match a pixel
  // 0xAARRGGBB stored as B, G, R, A. Four-byte pixels need no row padding.
  auto out = BmpHeader(picture.Width, picture.Height, 32, 3, {}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
                       static_cast<size_t>(picture.Width) * picture.Height * 4);
  const auto straight = picture.ReadUnpremultiplied();
  for (int y = picture.Height - 1; y >= 0; --y) {
    for (int x = 0; x < picture.Width; ++x) PutLittle(out, straight[static_cast<size_t>(y) * picture.Width + x], 4);
  }
  return out;
}

// The picture's colours as a palette (at most 2^bits of them) and packed
// indices in bottom-up rows.
inline std::vector<uint8_t> BmpIndexed(const PixelBuffer& picture, int bits) {
  std::map<uint32_t, uint32_t> index;
  std::vector<uint32_t> palette;
  for (uint32_t p : picture.Pixels) {
    // The size is read before the push, so a new colour is mapped to the place it is about to
    // take; a repeated one leaves map and palette alone. The key keeps the alpha that the palette
    // entry drops.
    if (index.emplace(p, static_cast<uint32_t>(palette.size())).second) palette.push_back(p & 0xFFFFFF);
  }
  // Rounds the row up to whole 32-bit units: 10 pixels of 4 bits are 40 bits, which take 2 units
  // or 8 bytes.
  const size_t stride = (static_cast<size_t>(picture.Width) * bits + 31) / 32 * 4;
  auto out = BmpHeader(picture.Width, picture.Height, bits, 0, palette, {}, stride * picture.Height);
  for (int y = picture.Height - 1; y >= 0; --y) {
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < picture.Width; ++x) {
      const uint32_t i = index[picture.Pixels[static_cast<size_t>(y) * picture.Width + x]];
      const int bit = x * bits;
      // The leftmost pixel takes the highest bits of a byte. With 4 bits, x = 0 shifts by 4 and x
      // = 1 by 0; with 1 bit, x = 9 goes to byte 1 shifted by 6. This needs bits to divide 8, so
      // that no index straddles two bytes.
      row[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(i << (8 - bits - bit % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// libtiff: 8-bit RGB, or RGBA with unassociated (straight) alpha, in strips
// of rowsPerStrip rows; a second page follows when secondPage is given.
inline void WriteTiff(const std::filesystem::path& path, const PixelBuffer& picture, bool alpha, int rowsPerStrip,
                      const PixelBuffer* secondPage = nullptr) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  // ASSERT macros return from the function they stand in, which is why the writer is void; the
  // calling test runs on unless it checks for the failure itself.
  ASSERT_NE(tiff, nullptr);
  for (const PixelBuffer* page : {&picture, secondPage}) {
    if (page == nullptr) break;
    const int samples = alpha ? 4 : 3;
    // Tags belong to the current directory, and TIFFWriteDirectory starts an empty one, so the
    // whole set is given again for the second page. They must precede the first scanline.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page->Width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page->Height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (alpha) {
      // Declares the fourth sample as straight alpha, in agreement with the unpremultiplied pixels
      // written below.
      const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<uint8_t> row(static_cast<size_t>(page->Width) * samples);
    const auto straight = page->ReadUnpremultiplied();
    for (int y = 0; y < page->Height; ++y) {
      for (int x = 0; x < page->Width; ++x) {
        const uint32_t p = straight[static_cast<size_t>(y) * page->Width + x];
        uint8_t* s = &row[static_cast<size_t>(x) * samples];
        s[0] = static_cast<uint8_t>(p >> 16), s[1] = static_cast<uint8_t>(p >> 8), s[2] = static_cast<uint8_t>(p);
        if (alpha) s[3] = static_cast<uint8_t>(p >> 24);
      }
      // Compressed strips can't be written at random, so the rows go out in order from 0.
      ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0), 1);
    }
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
}

// giflib: the picture's colours (at most 256, 0 = transparent) as one
// frame at (left, top) on a screen of the given size; a second frame of
// black follows.
inline void WriteGif(const std::filesystem::path& path, const PixelBuffer& frame, int screenWidth, int screenHeight,
                     int left, int top, bool interlaced) {
  std::map<uint32_t, int> index;
  std::vector<GifColorType> colours;
  // Stays -1 when no pixel is 0, and then no transparency extension is written.
  int transparent = -1;
  for (uint32_t p : frame.Pixels) {
    if (index.emplace(p, static_cast<int>(colours.size())).second) {
      if (p == 0) transparent = static_cast<int>(colours.size());
      colours.push_back({static_cast<GifByteType>(p >> 16), static_cast<GifByteType>(p >> 8), static_cast<GifByteType>(p)});
    }
  }
  ASSERT_LE(colours.size(), 256u);
  // giflib wants a power of two as the colour count, and GifMakeMapObject copies 256 entries from
  // this array, so the unused ones must exist.
  colours.resize(256);
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  ASSERT_NE(gif, nullptr);
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  // The transparency extension belongs to GIF89a. The version has to be chosen before the screen
  // descriptor, which writes the file's signature.
  EGifSetGifVersion(gif, true);
  ASSERT_EQ(EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, map), GIF_OK);
  if (transparent >= 0) {
    // Flag bit 0 turns transparency on, two zero bytes are the delay, and the last is the
    // transparent index. The extension applies to the next image only, hence its place before the
    // first descriptor.
    const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(transparent)};
    ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control), GIF_OK);
  }
  ASSERT_EQ(EGifPutImageDesc(gif, left, top, frame.Width, frame.Height, interlaced, nullptr), GIF_OK);
  std::vector<int> order;
  if (interlaced) {
    for (int pass : {0, 1, 2, 3}) {
      // giflib writes lines as they come, so the caller supplies interlaced order. For height 10
      // the passes give 0, 8; then 4; then 2, 6; then 1, 3, 5, 7, 9.
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int y = start[pass]; y < frame.Height; y += step[pass]) order.push_back(y);
    }
  } else {
    for (int y = 0; y < frame.Height; ++y) order.push_back(y);
  }
  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  for (int y : order) {
    for (int x = 0; x < frame.Width; ++x) line[x] = static_cast<GifPixelType>(index[frame.Pixels[static_cast<size_t>(y) * frame.Width + x]]);
    ASSERT_EQ(EGifPutLine(gif, line.data(), frame.Width), GIF_OK);
  }
  // A second frame that must not show.
  ASSERT_EQ(EGifPutImageDesc(gif, 0, 0, screenWidth, screenHeight, false, nullptr), GIF_OK);
  // Asking count first keeps operator[] from adding an entry; without opaque black among the
  // colours, index 0 is used.
  std::vector<GifPixelType> black(static_cast<size_t>(screenWidth), static_cast<GifPixelType>(index.count(0xFF000000u) ? index[0xFF000000u] : 0));
  for (int y = 0; y < screenHeight; ++y) ASSERT_EQ(EGifPutLine(gif, black.data(), screenWidth), GIF_OK);
  // The screen descriptor took its own copy of the map, so this one is the function's to free.
  GifFreeMapObject(map);
  ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
}

// libwebp lossless, straight alpha.
inline std::vector<uint8_t> WebpLossless(const PixelBuffer& picture) {
  const auto straight = picture.ReadUnpremultiplied();
  uint8_t* output = nullptr;
  // On a little-endian machine a pixel 0xAARRGGBB lies in memory as B, G, R, A. A failed encoding
  // returns size 0 and so an empty vector.
  const size_t size = WebPEncodeLosslessBGRA(reinterpret_cast<const uint8_t*>(straight.data()), picture.Width,
                                             picture.Height, picture.Width * 4, &output);
  std::vector<uint8_t> bytes(output, output + size);
  WebPFree(output);
  return bytes;
}

// libavif lossless (identity matrix, 4:4:4); empty when no AV1 encoder is
// available.
inline std::vector<uint8_t> AvifLossless(const PixelBuffer& picture) {
  if (avifCodecName(AVIF_CODEC_CHOICE_AUTO, AVIF_CODEC_FLAG_CAN_ENCODE) == nullptr) return {};
  const auto straight = picture.ReadUnpremultiplied();
  avifImage* image = avifImageCreate(static_cast<uint32_t>(picture.Width), static_cast<uint32_t>(picture.Height), 8,
                                     AVIF_PIXEL_FORMAT_YUV444);
  // The identity matrix stores the colour channels themselves instead of mixing them into luma and
  // chroma, which needs full-resolution planes and full range to stay exact. Both are set before
  // the conversion reads them.
  image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
  image->yuvRange = AVIF_RANGE_FULL;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image);
  rgb.format = AVIF_RGB_FORMAT_BGRA;
  rgb.depth = 8;
  // The conversion only reads these pixels, so the const_cast changes nothing; rgb borrows them,
  // and straight must outlive the call.
  rgb.pixels = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(straight.data()));
  rgb.rowBytes = static_cast<uint32_t>(picture.Width * 4);
  std::vector<uint8_t> bytes;
  // A failed conversion or encoding also ends in an empty result, with the image still destroyed
  // below.
  if (avifImageRGBToYUV(image, &rgb) == AVIF_RESULT_OK) {
    avifEncoder* encoder = avifEncoderCreate();
    encoder->minQuantizer = encoder->maxQuantizer = AVIF_QUANTIZER_LOSSLESS;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    encoder->speed = AVIF_SPEED_FASTEST;
    avifRWData output = AVIF_DATA_EMPTY;
    if (avifEncoderWrite(encoder, image, &output) == AVIF_RESULT_OK) bytes.assign(output.data, output.data + output.size);
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
  }
  avifImageDestroy(image);
  return bytes;
}

}  // namespace gr::testing_files
