/*
 * Turns a PixelBuffer into a complete JPEG, WebP or PNG file held in a byte vector. Each encoder
 * first refuses a buffer with bad sides, then hands the pixels to its library and collects the
 * output through callbacks. libjpeg and libpng report failure by a long jump, which ends here as
 * an empty result, while libwebp returns status values. JPEG takes the pixels as stored, WebP
 * takes straight colours, and PNG needs straight colours only when some pixel is not opaque.
 */
#include "core/files/PictureEncoders.h"

#include <png.h>
#include <webp/encode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>  // needs FILE and size_t first

#include "core/files/PixelPacking.h"

namespace gr::PictureEncoders {
namespace {

// Also true when the pixel count does not match the sides, because RowOf and the libraries read
// rows without a bounds check.
bool Empty(const PixelBuffer& buffer) {
  return buffer.Width <= 0 || buffer.Height <= 0 ||
         buffer.Pixels.size() != static_cast<size_t>(buffer.Width) * static_cast<size_t>(buffer.Height);
}

const uint32_t* RowOf(const PixelBuffer& buffer, int y) {
  return buffer.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(buffer.Width);
}

// libjpeg's output into a growing vector.
struct JpegOutput {
  // Must stay the first member: the callbacks cast info->dest, which points at Manager, back to
  // the whole JpegOutput.
  jpeg_destination_mgr Manager;
  std::vector<uint8_t>* Bytes;
  static constexpr size_t Block = 1 << 16;

  static void Init(j_compress_ptr info) {
    auto* self = reinterpret_cast<JpegOutput*>(info->dest);
    self->Bytes->resize(Block);
    self->Manager.next_output_byte = self->Bytes->data();
    self->Manager.free_in_buffer = self->Bytes->size();
  }
  // libjpeg calls this when the block is full, so the whole vector counts as used. Resizing may
  // move the storage, hence both fields are set anew: 65536 bytes become 131072, with writing
  // resumed at offset 65536.
  static boolean Grow(j_compress_ptr info) {
    auto* self = reinterpret_cast<JpegOutput*>(info->dest);
    const size_t used = self->Bytes->size();
    self->Bytes->resize(used * 2);
    self->Manager.next_output_byte = self->Bytes->data() + used;
    self->Manager.free_in_buffer = self->Bytes->size() - used;
    return TRUE;
  }
  // Cuts the unused tail: 131072 bytes with 31072 still free leave a file of 100000.
  static void Term(j_compress_ptr info) {
    auto* self = reinterpret_cast<JpegOutput*>(info->dest);
    self->Bytes->resize(self->Bytes->size() - self->Manager.free_in_buffer);
  }
};

struct JpegErrors {
  // First member for the same reason as in JpegOutput: info->err is cast back to reach Jump.
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};
// libjpeg requires that error_exit does not return to it.
[[noreturn]] void JumpOnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->Jump, 1); }
void Silence(j_common_ptr) {}

[[noreturn]] void JumpOnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnorePngWarning(png_structp, png_const_charp) {}
void AppendPng(png_structp png, png_bytep data, png_size_t length) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + length);
}
void FlushPng(png_structp) {}

// The vectors belong to EncodePng, so a jump back to this setjmp skips no destructor of theirs.
bool WritePngRows(png_structp png, png_infop info, const PixelBuffer& buffer, bool opaque,
                  const std::vector<uint32_t>& straight) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(buffer.Width), static_cast<png_uint_32>(buffer.Height), 8,
               opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // A 0xAARRGGBB value lies in little-endian memory as B, G, R, A, while PNG stores red first.
  png_set_bgr(png);
  if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the alpha byte
  const size_t width = static_cast<size_t>(buffer.Width);
  for (int y = 0; y < buffer.Height; ++y) {
    // At alpha 255 premultiplied and straight colours are equal, so opaque rows come directly from
    // the buffer; straight is empty then.
    const uint32_t* source = opaque ? RowOf(buffer, y) : straight.data() + static_cast<size_t>(y) * width;
    png_write_row(png, reinterpret_cast<png_const_bytep>(source));
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeJpeg(const PixelBuffer& buffer, int quality) {
  if (Empty(buffer) || buffer.Width > JPEG_MAX_DIMENSION || buffer.Height > JPEG_MAX_DIMENSION) return std::nullopt;
  std::vector<uint8_t> bytes;
  jpeg_compress_struct info{};
  JpegErrors errors{};
  JpegOutput output{};
  info.err = jpeg_std_error(&errors.Manager);
  errors.Manager.error_exit = JumpOnJpegError;
  errors.Manager.output_message = Silence;
  jpeg_create_compress(&info);
  if (setjmp(errors.Jump)) {
    jpeg_destroy_compress(&info);
    return std::nullopt;
  }
  output.Bytes = &bytes;
  output.Manager.init_destination = JpegOutput::Init;
  output.Manager.empty_output_buffer = JpegOutput::Grow;
  output.Manager.term_destination = JpegOutput::Term;
  info.dest = &output.Manager;
  info.image_width = static_cast<JDIMENSION>(buffer.Width);
  info.image_height = static_cast<JDIMENSION>(buffer.Height);
  info.input_components = 4;
  // Four bytes per pixel, the last ignored. The colour space must be set before jpeg_set_defaults,
  // which chooses the file's colour space from it.
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  // Must follow jpeg_set_defaults, which resets the quality. TRUE limits the quantisation values
  // to 255, as baseline JPEG needs.
  jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&info, TRUE);
  // The library advances next_scanline with each row written.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(RowOf(buffer, static_cast<int>(info.next_scanline))));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return bytes;
}

std::optional<std::vector<uint8_t>> EncodeWebp(const PixelBuffer& buffer, int quality) {
  if (Empty(buffer) || buffer.Width > WEBP_MAX_DIMENSION || buffer.Height > WEBP_MAX_DIMENSION) return std::nullopt;
  WebPConfig config;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(std::clamp(quality, 0, 100)))) {
    return std::nullopt;
  }
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return std::nullopt;
  picture.width = buffer.Width;
  picture.height = buffer.Height;
  picture.use_argb = 1;
  const std::vector<uint32_t> straight = buffer.ReadUnpremultiplied();
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  // The stride is in bytes. A failed import skips the encoding.
  bool ok = WebPPictureImportBGRA(&picture, reinterpret_cast<const uint8_t*>(straight.data()), buffer.Width * 4) &&
            WebPEncode(&config, &picture);
  std::optional<std::vector<uint8_t>> bytes;
  // Copied before WebPMemoryWriterClear frees the writer's memory; both releases below run on
  // failure too.
  if (ok) bytes.emplace(writer.mem, writer.mem + writer.size);
  WebPPictureFree(&picture);
  WebPMemoryWriterClear(&writer);
  return bytes;
}

std::optional<std::vector<uint8_t>> EncodePng(const PixelBuffer& buffer) {
  if (Empty(buffer)) return std::nullopt;
  std::vector<uint8_t> bytes;
  const bool opaque = PixelPacking::AllOpaque(buffer);
  const std::vector<uint32_t> straight = opaque ? std::vector<uint32_t>() : buffer.ReadUnpremultiplied();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnPngError, IgnorePngWarning);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  bool ok = info != nullptr;
  if (ok) {
    png_set_write_fn(png, &bytes, AppendPng, FlushPng);
    ok = WritePngRows(png, info, buffer, opaque, straight);
  }
  // Reached with a null info as well, so the write struct is released on each path after its
  // creation.
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::nullopt;
  return bytes;
}

}  // namespace gr::PictureEncoders
