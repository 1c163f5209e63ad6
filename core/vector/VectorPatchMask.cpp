// Patch masks are stored as PNG bytes: written here as an 8-bit grey PNG,
// read back through Cairo's PNG reader after the header's size was checked.
#include <cairo.h>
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
// Cairo's image surfaces end at 32767 pixels a side.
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

cairo_status_t ReadBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* reading = static_cast<Reading*>(closure);
  if (reading->Bytes->size() - reading->Offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reading->Bytes->data() + reading->Offset, length);
  reading->Offset += length;
  return CAIRO_STATUS_SUCCESS;
}

// The mask as a premultiplied picture, or nothing when it is no PNG of an
// acceptable size or does not decode.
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
  Reading reading{&bytes};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadBytes, &reading);
  std::optional<PixelBuffer> result;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    cairo_format_t format = cairo_image_surface_get_format(surface);
    if (data != nullptr && (format == CAIRO_FORMAT_ARGB32 || format == CAIRO_FORMAT_RGB24)) {
      PixelBuffer picture(w, h);
      for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        uint32_t* out = picture.Pixels.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) out[x] = format == CAIRO_FORMAT_RGB24 ? row[x] | 0xFF000000u : row[x];
      }
      result = std::move(picture);
    }
  }
  cairo_surface_destroy(surface);
  return result;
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
