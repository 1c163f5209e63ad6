// Patch masks are stored as PNG bytes: written here as an 8-bit grey PNG,
// read back through libpng after the header's size was checked.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/Errors.h"
#include "core/image/Sampling.h"
#include "core/vector/VectorPatch.h"

namespace gr {
namespace {

// The largest picture the program decodes, in pixels.
constexpr int64_t kPixelLimit = 536'000'000;
// No mask is wider or taller than a drawing surface.
constexpr uint32_t kMaxSide = 32767;
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t GetBigEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
  PutBigEndian(out, static_cast<uint32_t>(crc));
}

struct Reading {
  const std::vector<uint8_t>* Bytes;
  size_t Offset = 0;
};

void ReadBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
  if (reading->Bytes->size() - reading->Offset < length) png_error(png, "the mask ends early");
  std::memcpy(data, reading->Bytes->data() + reading->Offset, length);
  reading->Offset += length;
}

[[noreturn]] void JumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

// One colour channel times alpha / 255, rounded to nearest.
uint32_t Times(uint32_t channel, uint32_t alpha) {
  uint32_t t = channel * alpha + 0x80;
  return (t + (t >> 8)) >> 8;
}

// The mask as a premultiplied picture, or nothing when it is no PNG of an
// acceptable size or does not decode. Every colour type and depth becomes
// 8-bit colour (16-bit samples keep their high byte) with alpha from an
// alpha channel or transparency chunk.
std::optional<PixelBuffer> DecodePng(const std::vector<uint8_t>& bytes) {
  // Signature, then the IHDR chunk: its size is checked before anything is
  // allocated for the pixels.
  if (bytes.size() < 33 || !std::equal(kSignature, kSignature + 8, bytes.begin()) ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  uint32_t width = GetBigEndian(bytes.data() + 16), height = GetBigEndian(bytes.data() + 20);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
      static_cast<int64_t>(width) * height > kPixelLimit) {
    return std::nullopt;
  }
  // Everything that lives across the jump back from an error is made first.
  // The samples are read into the picture's own pixels, then packed in place.
  PixelBuffer picture(static_cast<int32_t>(width), static_cast<int32_t>(height));
  auto* samples = reinterpret_cast<uint8_t*>(picture.Pixels.data());
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = samples + static_cast<size_t>(y) * width * 4;
  Reading reading{&bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, IgnoreWarning);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &reading, ReadBytes);
  png_read_info(png, info);
  const int colourType = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (depth < 8) png_set_packing(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  const int expanded = png_get_color_type(png, info);
  if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height ||
      png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4 ||
      (expanded != PNG_COLOR_TYPE_RGB && expanded != PNG_COLOR_TYPE_RGB_ALPHA)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_read_image(png, rows.data());
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);

  const bool alpha = expanded == PNG_COLOR_TYPE_RGB_ALPHA;
  for (size_t i = 0; i < picture.Pixels.size(); ++i) {
    const uint8_t* p = samples + i * 4;
    const uint32_t a = alpha ? p[3] : 255u;
    uint32_t r = p[0], g = p[1], b = p[2];
    if (a == 0) {
      r = g = b = 0;
    } else if (a != 255) {
      r = Times(r, a), g = Times(g, a), b = Times(b, a);
    }
    picture.Pixels[i] = a << 24 | r << 16 | g << 8 | b;
  }
  return picture;
}

}  // namespace

SharedArray<uint8_t> VectorPatch::EncodeMask(const PixelBuffer& mask) {
  if (mask.Width <= 0 || mask.Height <= 0 || static_cast<uint32_t>(mask.Width) > 0x7FFFFFFFu)
    throw ArgumentError("a mask cannot be " + std::to_string(mask.Width) + " x " + std::to_string(mask.Height));
  // Rows of one filter byte (none) and the grey level, which is the alpha.
  const size_t w = static_cast<size_t>(mask.Width);
  std::vector<uint8_t> raw((w + 1) * static_cast<size_t>(mask.Height));
  for (int32_t y = 0; y < mask.Height; ++y) {
    uint8_t* row = raw.data() + static_cast<size_t>(y) * (w + 1);
    row[0] = 0;
    const uint32_t* from = mask.Pixels.data() + static_cast<size_t>(y) * w;
    for (size_t x = 0; x < w; ++x) row[1 + x] = static_cast<uint8_t>(from[x] >> 24);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("cannot compress a patch mask");
  packed.resize(packedSize);

  std::vector<uint8_t> png(kSignature, kSignature + 8);
  std::vector<uint8_t> header;
  PutBigEndian(header, static_cast<uint32_t>(mask.Width));
  PutBigEndian(header, static_cast<uint32_t>(mask.Height));
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, deflate, adaptive filters, no interlace
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  return MakeArray(std::move(png));
}

std::optional<std::vector<uint8_t>> VectorPatch::DecodeMask() const {
  if (Width <= 0 || Height <= 0 || static_cast<int64_t>(Width) * Height > kPixelLimit) return std::nullopt;
  std::optional<PixelBuffer> image = DecodePng(Items(Mask));
  if (!image) return std::nullopt;
  if (image->Width != Width || image->Height != Height) {
    AffineMap toImage = AffineMap::RectToRect(0, 0, Width, Height, 0, 0, image->Width, image->Height);
    PixelBuffer stretched(Width, Height);
    ImageSampler sampler(*image, SamplingOptions::Mitchell(), TileMode::Clamp, toImage, 0, 0, Width, Height);
    for (int32_t y = 0; y < Height; ++y)
      sampler.RenderRow(y, stretched.Pixels.data() + static_cast<size_t>(y) * Width);
    image = std::move(stretched);
  }
  // Drawn over opaque black, a premultiplied pixel keeps its red channel.
  std::vector<uint8_t> coverage(image->Pixels.size());
  for (size_t i = 0; i < coverage.size(); ++i) coverage[i] = static_cast<uint8_t>(image->Pixels[i] >> 16);
  return coverage;
}

}  // namespace gr
