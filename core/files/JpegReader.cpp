// JPEG through libjpeg-turbo, one scanline at a time, straight into the
// pixel layout (its BGRA output is the buffer's byte order). Damaged data
// makes the picture unreadable; the EXIF orientation is read for the caller.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include <jpeglib.h>  // needs FILE and size_t first
#include <jerror.h>

#include "core/files/ExifOrientation.h"
#include "core/files/PictureLimit.h"
#include "core/files/PictureReader.h"
#include "core/files/RegularFile.h"
#include "core/files/PixelPacking.h"

namespace gr {
namespace {

struct JpegErrors {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  // The library met damaged data and made up the pixels it could not read.
  bool Damaged = false;
  // The picture comes in several scans, so data that ends between two of
  // them leaves it unfinished without any other warning.
  bool MultipleScans = false;
};

[[noreturn]] void JumpOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->Jump, 1);
}

// The library reports damaged data as warnings and goes on with grey or
// repeated pixels; those warnings make the picture unreadable. Warnings about
// markers alone (an unknown version, a colour transform, profile chunks)
// leave the pixels whole.
void NoteWarning(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
      // In a single scan, running out of data that the picture still needs
      // is reported as a hit marker; reading ahead past the last bits (a
      // missing end marker) takes nothing from it.
      if (errors->MultipleScans) errors->Damaged = true;
      break;
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      errors->Damaged = true;
      break;
    default:
      break;
  }
}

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
    FileBytes = RegularFile::Size(File);
    if (setjmp(Errors.Jump)) return false;
    jpeg_stdio_src(&Info, File);
    return ReadHeader();
  }

  // The same over bytes in memory, which must outlive the reader.
  bool Start(std::span<const uint8_t> bytes) {
    Prepare();
    if (bytes.empty()) return false;
    FileBytes = static_cast<int64_t>(bytes.size());
    if (setjmp(Errors.Jump)) return false;
    jpeg_mem_src(&Info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    return ReadHeader();
  }

  // The decoder's own reduction by 1/2, 1/4 or 1/8 (its inverse transform
  // on fewer coefficients), the strongest that stays at least as large as
  // asked; the rest is left to the caller.
  bool ScaleTo(int width, int height) override {
    for (unsigned eighths : {1u, 2u, 4u}) {
      Info.scale_num = eighths;
      Info.scale_denom = 8;
      jpeg_calc_output_dimensions(&Info);
      if (static_cast<int>(Info.output_width) >= width && static_cast<int>(Info.output_height) >= height) {
        PictureWidth = static_cast<int>(Info.output_width);
        PictureHeight = static_cast<int>(Info.output_height);
        return true;
      }
    }
    Info.scale_num = Info.scale_denom = 1;
    return false;
  }

  int64_t WorkingPixels() const override {
    return int64_t{PictureWidth} * PictureHeight + CoefficientBytes() / 4;
  }

  bool ReadRows(RowSink& sink) override {
    // The coefficient buffers are taken when decompression starts.
    if (WorkingPixels() > MaxPicturePixels) return false;
    const bool cmyk = Info.jpeg_color_space == JCS_CMYK || Info.jpeg_color_space == JCS_YCCK;
    std::vector<uint8_t> scratch;
    if (cmyk) scratch.resize(static_cast<size_t>(PictureWidth) * 4);
    if (setjmp(Errors.Jump)) return false;
    Info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    Info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&Info);
    if (static_cast<int>(Info.output_width) != PictureWidth ||
        static_cast<int>(Info.output_height) != PictureHeight || Errors.Damaged) {
      return false;
    }
    for (int y = 0; y < PictureHeight; ++y) {
      uint32_t* row = sink.Row(y);
      JSAMPROW target = cmyk ? scratch.data() : reinterpret_cast<JSAMPROW>(row);
      if (jpeg_read_scanlines(&Info, &target, 1) != 1 || Errors.Damaged) return false;
      if (cmyk) ConvertCmyk(scratch.data(), row);
      sink.Done(y);
    }
    jpeg_finish_decompress(&Info);
    return !Errors.Damaged;
  }

 private:
  void Prepare() {
    Info.err = jpeg_std_error(&Errors.Manager);
    Errors.Manager.error_exit = JumpOnError;
    Errors.Manager.emit_message = NoteWarning;
    jpeg_create_decompress(&Info);
    jpeg_save_markers(&Info, JPEG_APP0 + 1, 0xFFFF);
  }

  // Called after the caller's setjmp, which catches the library's errors.
  bool ReadHeader() {
    if (jpeg_read_header(&Info, TRUE) != JPEG_HEADER_OK) return false;
    PictureWidth = static_cast<int>(Info.image_width);
    PictureHeight = static_cast<int>(Info.image_height);
    Errors.MultipleScans = jpeg_has_multiple_scans(&Info);
    for (jpeg_saved_marker_ptr marker = Info.marker_list; marker != nullptr; marker = marker->next) {
      const std::span<const uint8_t> data(marker->data, marker->data_length);
      if (marker->marker == JPEG_APP0 + 1 && data.size() >= 6 && std::memcmp(data.data(), "Exif\0\0", 6) == 0) {
        PictureOrientation = ExifOrientation(data);
        break;
      }
    }
    if (PictureWidth <= 0 || PictureHeight <= 0) return false;
    // Every block of every component is coded in the first scans, at one bit
    // at the very least with Huffman codes: a file shorter than that cannot
    // hold the picture it declares, and is refused before the decoder takes
    // memory for the coefficients of all its blocks.
    if (Errors.MultipleScans && !Info.arith_code && FileBytes >= 0 && FileBytes * 8 < Blocks()) return false;
    return true;
  }

  // The 8 x 8 blocks of all components at the picture's full size.
  int64_t Blocks() const {
    int64_t blocks = 0;
    for (int c = 0; c < Info.num_components; ++c) {
      const jpeg_component_info& component = Info.comp_info[c];
      blocks += int64_t{component.width_in_blocks} * component.height_in_blocks;
    }
    return blocks;
  }

  // What a picture in several scans keeps until its last scan: 64
  // coefficients of 2 bytes a block, whatever the output size.
  int64_t CoefficientBytes() const { return Errors.MultipleScans ? Blocks() * 128 : 0; }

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
  // The length of the file or bytes; -1 when unknown.
  int64_t FileBytes = -1;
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
