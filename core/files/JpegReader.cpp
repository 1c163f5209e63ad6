// JPEG through libjpeg-turbo, one scanline at a time, straight into the
// pixel layout (its BGRA output is the buffer's byte order).
#include <csetjmp>
#include <cstdio>
#include <span>
#include <vector>

#include <jpeglib.h>  // needs FILE and size_t first

#include "core/files/PictureReader.h"
#include "core/files/PixelPacking.h"

namespace gr {
namespace {

struct JpegErrors {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

[[noreturn]] void JumpOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->Jump, 1);
}
void Silence(j_common_ptr) {}

class JpegReader final : public PictureReader {
 public:
  ~JpegReader() override {
    jpeg_destroy_decompress(&Info);
    if (File != nullptr) std::fclose(File);
  }

  bool Start(const std::filesystem::path& path) {
    Prepare();
    File = std::fopen(path.c_str(), "rb");
    if (File == nullptr) return false;
    if (setjmp(Errors.Jump)) return false;
    jpeg_stdio_src(&Info, File);
    return ReadHeader();
  }

  // The same over bytes in memory, which must outlive the reader.
  bool Start(std::span<const uint8_t> bytes) {
    Prepare();
    if (bytes.empty()) return false;
    if (setjmp(Errors.Jump)) return false;
    jpeg_mem_src(&Info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    return ReadHeader();
  }

  bool ReadRows(RowSink& sink) override {
    const bool cmyk = Info.jpeg_color_space == JCS_CMYK || Info.jpeg_color_space == JCS_YCCK;
    std::vector<uint8_t> scratch;
    if (cmyk) scratch.resize(static_cast<size_t>(PictureWidth) * 4);
    if (setjmp(Errors.Jump)) return false;
    Info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    Info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&Info);
    if (static_cast<int>(Info.output_width) != PictureWidth ||
        static_cast<int>(Info.output_height) != PictureHeight) {
      return false;
    }
    for (int y = 0; y < PictureHeight; ++y) {
      uint32_t* row = sink.Row(y);
      JSAMPROW target = cmyk ? scratch.data() : reinterpret_cast<JSAMPROW>(row);
      if (jpeg_read_scanlines(&Info, &target, 1) != 1) return false;
      if (cmyk) ConvertCmyk(scratch.data(), row);
      sink.Done(y);
    }
    jpeg_finish_decompress(&Info);
    return true;
  }

 private:
  void Prepare() {
    Info.err = jpeg_std_error(&Errors.Manager);
    Errors.Manager.error_exit = JumpOnError;
    Errors.Manager.output_message = Silence;
    jpeg_create_decompress(&Info);
  }

  // Called after the caller's setjmp, which catches the library's errors.
  bool ReadHeader() {
    if (jpeg_read_header(&Info, TRUE) != JPEG_HEADER_OK) return false;
    PictureWidth = static_cast<int>(Info.image_width);
    PictureHeight = static_cast<int>(Info.image_height);
    return PictureWidth > 0 && PictureHeight > 0;
  }

  // Photoshop writes CMYK inverted (the Adobe marker says so); others not.
  void ConvertCmyk(const uint8_t* cmyk, uint32_t* row) const {
    const bool inverted = Info.saw_Adobe_marker;
    for (int x = 0; x < PictureWidth; ++x, cmyk += 4) {
      uint32_t c = cmyk[0], m = cmyk[1], ye = cmyk[2], k = cmyk[3];
      if (!inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
      row[x] = PixelPacking::Premultiply(PixelPacking::MulDiv255(c, k), PixelPacking::MulDiv255(m, k),
                                         PixelPacking::MulDiv255(ye, k), 255);
    }
  }

  jpeg_decompress_struct Info{};
  JpegErrors Errors{};
  FILE* File = nullptr;
};

}  // namespace

std::unique_ptr<PictureReader> OpenJpegReader(const std::filesystem::path& path) {
  return StartReader<JpegReader>(path);
}

std::unique_ptr<PictureReader> OpenJpegBytes(std::span<const uint8_t> bytes) {
  auto reader = std::make_unique<JpegReader>();
  if (!reader->Start(bytes)) return nullptr;
  return reader;
}

}  // namespace gr
