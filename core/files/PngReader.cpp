// PNG through libpng, row by row: every colour type and depth is expanded
// to 8-bit B, G, R, A and premultiplied. Interlaced files need the whole
// picture before the first row is final.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "core/files/PictureLimit.h"
#include "core/files/PictureReader.h"
#include "core/files/PixelPacking.h"
#include "core/files/RegularFile.h"

namespace gr {
namespace {

[[noreturn]] void JumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

class PngReader final : public PictureReader {
 public:
  ~PngReader() override {
    png_destroy_read_struct(&Png, &Info, nullptr);
    if (File != nullptr) std::fclose(File);
  }

  bool Start(const std::filesystem::path& path) {
    File = RegularFile::OpenStream(path);
    return ReadHeader();
  }

  // The same over bytes in memory (an embedded picture), which must outlive
  // the reader; they are only ever read.
  bool Start(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return false;
    File = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    MemorySize = static_cast<int64_t>(bytes.size());
    return ReadHeader();
  }

  bool ReadHeader() {
    if (File == nullptr) return false;
    Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, IgnoreWarning);
    if (Png == nullptr) return false;
    Info = png_create_info_struct(Png);
    if (Info == nullptr) return false;
    if (setjmp(png_jmpbuf(Png))) return false;
    // The size is checked by the program's own limit, not libpng's default.
    png_set_user_limits(Png, 0x7fffffff, 0x7fffffff);
    png_init_io(Png, File);
    png_read_info(Png, Info);
    PictureWidth = static_cast<int>(png_get_image_width(Png, Info));
    PictureHeight = static_cast<int>(png_get_image_height(Png, Info));
    return PictureWidth > 0 && PictureHeight > 0 && HoldsImageData();
  }

  bool ReadRows(RowSink& sink) override {
    std::vector<uint32_t> whole;
    if (setjmp(png_jmpbuf(Png))) return false;
    const bool alpha = Expand();
    const bool interlaced = png_get_interlace_type(Png, Info) != PNG_INTERLACE_NONE;
    const int passes = png_set_interlace_handling(Png);
    png_read_update_info(Png, Info);
    if (png_get_rowbytes(Png, Info) != static_cast<size_t>(PictureWidth) * 4) return false;
    const size_t width = static_cast<size_t>(PictureWidth);
    if (!interlaced) {
      for (int y = 0; y < PictureHeight; ++y) {
        uint32_t* row = sink.Row(y);
        png_read_row(Png, reinterpret_cast<png_bytep>(row), nullptr);
        if (alpha) Premultiply(row, width);
        sink.Done(y);
      }
    } else {
      if (!FitsPictureLimit(PictureWidth, PictureHeight)) return false;
      uint32_t* target = sink.Whole();
      if (target == nullptr) {
        whole.resize(width * static_cast<size_t>(PictureHeight));
        target = whole.data();
      }
      for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < PictureHeight; ++y) {
          png_read_row(Png, reinterpret_cast<png_bytep>(target + y * width), nullptr);
        }
      }
      for (int y = 0; y < PictureHeight; ++y) {
        uint32_t* source = target + y * width;
        uint32_t* row = sink.Row(y);
        if (alpha) Premultiply(source, width);
        if (row != source) std::copy(source, source + width, row);
        sink.Done(y);
      }
    }
    png_read_end(Png, nullptr);
    return true;
  }

 private:
  // Sets the transforms to 8-bit B, G, R, A; true when the picture has alpha.
  bool Expand() {
    const int colourType = png_get_color_type(Png, Info);
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 ||
                       png_get_valid(Png, Info, PNG_INFO_tRNS) != 0;
    png_set_expand(Png);
    png_set_scale_16(Png);
    png_set_gray_to_rgb(Png);
    png_set_bgr(Png);
    if (!alpha) png_set_filler(Png, 0xFF, PNG_FILLER_AFTER);
    return alpha;
  }

  // libpng stops right behind the header of the first image data chunk. The
  // image data chunks from there must hold enough compressed bytes for the
  // declared picture: deflate expands at most 1032 times, so a header that
  // declares gigabytes over a few bytes of data is refused before anyone
  // takes memory for the picture.
  bool HoldsImageData() {
    const uint64_t bits = uint64_t{png_get_channels(Png, Info)} * png_get_bit_depth(Png, Info);
    const uint64_t needed = static_cast<uint64_t>(PictureWidth) * static_cast<uint64_t>(PictureHeight) * bits / 8 / 1032;
    const off_t data = ftello(File);
    uint8_t header[8];
    if (data < 8 || fseeko(File, data - 8, SEEK_SET) != 0) return false;
    uint64_t held = 0;
    while (held < needed && std::fread(header, 1, sizeof header, File) == sizeof header &&
           std::memcmp(header + 4, "IDAT", 4) == 0) {
      const uint32_t length = uint32_t{header[0]} << 24 | uint32_t{header[1]} << 16 | uint32_t{header[2]} << 8 | header[3];
      held += length;
      if (fseeko(File, static_cast<off_t>(length) + 4, SEEK_CUR) != 0) break;
    }
    // A seek past the end succeeds, so the file's size bounds what is held.
    const int64_t size = MemorySize >= 0 ? MemorySize : RegularFile::Size(File);
    if (size < data) return false;
    held = std::min<uint64_t>(held, static_cast<uint64_t>(size - data));
    return held >= needed && fseeko(File, data, SEEK_SET) == 0;
  }

  static void Premultiply(uint32_t* row, size_t width) {
    for (size_t x = 0; x < width; ++x) row[x] = PixelPacking::PremultiplyPacked(row[x]);
  }

  png_structp Png = nullptr;
  png_infop Info = nullptr;
  FILE* File = nullptr;
  // The length of the bytes read from memory; -1 for a file.
  int64_t MemorySize = -1;
};

}  // namespace

std::unique_ptr<PictureReader> OpenPngReader(const std::filesystem::path& path) {
  return StartReader<PngReader>(path);
}

std::unique_ptr<PictureReader> OpenPngBytes(std::span<const uint8_t> bytes) {
  auto reader = std::make_unique<PngReader>();
  if (!reader->Start(bytes)) return nullptr;
  return reader;
}

}  // namespace gr
