// TIFF through libtiff's RGBA interface (every photometric kind it knows),
// first page only, read in bands of whole strips or tiles, in stored order
// with the orientation tag for the caller.
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/files/PictureReader.h"

namespace gr {
namespace {

// libtiff reports to stderr unless told otherwise; failures come back as
// return values anyway.
void SilenceLibtiff() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

// A band holds at most this many pixels unless one strip is larger.
constexpr uint64_t BandPixels = 1u << 22;

class TiffReader final : public PictureReader {
 public:
  ~TiffReader() override {
    if (Tiff != nullptr) TIFFClose(Tiff);
  }

  bool Start(const std::filesystem::path& path) {
    SilenceLibtiff();
    Tiff = TIFFOpen(path.c_str(), "r");
    if (Tiff == nullptr) return false;
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(Tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(Tiff, TIFFTAG_IMAGELENGTH, &height)) {
      return false;
    }
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return false;
    PictureWidth = static_cast<int>(width);
    PictureHeight = static_cast<int>(height);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(Tiff, TIFFTAG_ORIENTATION, &orientation);
    PictureOrientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    if (!HoldsUncompressedData()) return false;
    char message[1024];
    return TIFFRGBAImageOK(Tiff, message) != 0;
  }

  bool ReadRows(RowSink& sink) override {
    char message[1024];
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, Tiff, 1, message)) return false;
    // The rows as stored: libtiff would only flip them, never transpose, so
    // the caller sets them upright.
    image.req_orientation = static_cast<uint16_t>(PictureOrientation);
    const size_t width = static_cast<size_t>(PictureWidth);
    const int band = BandRows();
    std::vector<uint32_t> raster;
    bool ok = true;
    for (int top = 0; ok && top < PictureHeight; top += band) {
      const int rows = std::min(band, PictureHeight - top);
      raster.resize(width * static_cast<size_t>(rows));
      image.row_offset = top;
      image.col_offset = 0;
      ok = TIFFRGBAImageGet(&image, raster.data(), static_cast<uint32_t>(width), static_cast<uint32_t>(rows)) != 0;
      for (int i = 0; ok && i < rows; ++i) {
        uint32_t* row = sink.Row(top + i);
        const uint32_t* source = raster.data() + static_cast<size_t>(i) * width;
        // libtiff packs R in the low byte and has already premultiplied
        // unassociated alpha.
        for (size_t x = 0; x < width; ++x) {
          uint32_t p = source[x];
          row[x] = (p & 0xFF00FF00u) | (p & 0xFF) << 16 | (p >> 16 & 0xFF);
        }
        sink.Done(top + i);
      }
    }
    TIFFRGBAImageEnd(&image);
    return ok;
  }

 private:
  // Uncompressed samples have a fixed size, so a file too short for them is
  // refused before anyone takes memory for the picture.
  bool HoldsUncompressedData() const {
    uint16_t compression = COMPRESSION_NONE, bits = 1, samples = 1;
    TIFFGetFieldDefaulted(Tiff, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_NONE) return true;
    TIFFGetFieldDefaulted(Tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(Tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    struct stat info {};
    if (fstat(TIFFFileno(Tiff), &info) != 0) return false;
    const auto pixels = static_cast<unsigned __int128>(PictureWidth) * static_cast<uint64_t>(PictureHeight);
    return pixels * bits * samples / 8 <= static_cast<uint64_t>(info.st_size);
  }

  // Whole strips or tile rows, so no strip is decoded twice, within the band
  // budget when possible.
  int BandRows() const {
    uint32_t unit = 0;
    if (TIFFIsTiled(Tiff)) {
      TIFFGetField(Tiff, TIFFTAG_TILELENGTH, &unit);
    } else {
      TIFFGetFieldDefaulted(Tiff, TIFFTAG_ROWSPERSTRIP, &unit);
    }
    const uint64_t height = static_cast<uint64_t>(PictureHeight);
    uint64_t rows = std::clamp<uint64_t>(unit, 1, height);
    const uint64_t budget = std::max<uint64_t>(1, BandPixels / static_cast<uint64_t>(PictureWidth));
    if (rows < budget) rows = std::min(height, (budget / rows) * rows);
    else if (rows * static_cast<uint64_t>(PictureWidth) > (1ull << 26)) rows = budget;
    return static_cast<int>(rows);
  }

  TIFF* Tiff = nullptr;
};

}  // namespace

std::unique_ptr<PictureReader> OpenTiffReader(const std::filesystem::path& path) {
  return StartReader<TiffReader>(path);
}

}  // namespace gr
