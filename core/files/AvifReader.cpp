// AVIF through libavif: the first image, converted from YUV to B, G, R, A in
// bands of rows so that a reduced decode holds only the compressed planes.
#include <avif/avif.h>

#include <algorithm>
#include <vector>

#include "core/effects/Parallelism.h"
#include "core/files/PictureLimit.h"
#include "core/files/PictureReader.h"
#include "core/files/PixelPacking.h"

namespace gr {
namespace {

constexpr uint32_t BandRows = 64;  // even, as 4:2:0 views need

class AvifReader final : public PictureReader {
 public:
  ~AvifReader() override {
    if (Decoder != nullptr) avifDecoderDestroy(Decoder);
  }

  bool Start(const std::filesystem::path& path) {
    auto bytes = ReadFileBytes(path);
    if (!bytes) return false;
    Bytes = std::move(*bytes);
    avifROData data{Bytes.data(), Bytes.size()};
    if (!avifPeekCompatibleFileType(&data)) return false;
    Decoder = avifDecoderCreate();
    if (Decoder == nullptr) return false;
    Decoder->maxThreads = Parallelism::WorkerCount();
    Decoder->ignoreExif = AVIF_TRUE;
    Decoder->ignoreXMP = AVIF_TRUE;
    if (avifDecoderSetIOMemory(Decoder, Bytes.data(), Bytes.size()) != AVIF_RESULT_OK ||
        avifDecoderParse(Decoder) != AVIF_RESULT_OK) {
      return false;
    }
    const avifImage* image = Decoder->image;
    if (image->width == 0 || image->height == 0 || image->width > INT32_MAX || image->height > INT32_MAX) return false;
    PictureWidth = static_cast<int>(image->width);
    PictureHeight = static_cast<int>(image->height);
    return true;
  }

  bool ReadRows(RowSink& sink) override {
    // The decoded planes are as large as the picture.
    if (!FitsPictureLimit(PictureWidth, PictureHeight)) return false;
    if (avifDecoderNextImage(Decoder) != AVIF_RESULT_OK) return false;
    const avifImage* image = Decoder->image;
    if (static_cast<int>(image->width) != PictureWidth || static_cast<int>(image->height) != PictureHeight) {
      return false;
    }
    const size_t width = static_cast<size_t>(PictureWidth);
    std::vector<uint32_t> band;
    avifImage* view = avifImageCreateEmpty();
    if (view == nullptr) return false;
    bool ok = true;
    for (uint32_t top = 0; ok && top < image->height; top += BandRows) {
      const uint32_t rows = std::min(BandRows, image->height - top);
      avifCropRect rect{0, top, image->width, rows};
      ok = avifImageSetViewRect(view, image, &rect) == AVIF_RESULT_OK;
      if (!ok) break;
      avifRGBImage rgb;
      avifRGBImageSetDefaults(&rgb, view);
      rgb.format = AVIF_RGB_FORMAT_BGRA;
      rgb.depth = 8;
      uint32_t* whole = sink.Whole();
      uint32_t* target = whole != nullptr ? whole + top * width : nullptr;
      if (target == nullptr) {
        band.resize(width * rows);
        target = band.data();
      }
      rgb.pixels = reinterpret_cast<uint8_t*>(target);
      rgb.rowBytes = static_cast<uint32_t>(width * 4);
      ok = avifImageYUVToRGB(view, &rgb) == AVIF_RESULT_OK;
      for (uint32_t i = 0; ok && i < rows; ++i) {
        uint32_t* source = target + i * width;
        uint32_t* row = sink.Row(static_cast<int>(top + i));
        for (size_t x = 0; x < width; ++x) source[x] = PixelPacking::PremultiplyPacked(source[x]);
        if (row != source) std::copy(source, source + width, row);
        sink.Done(static_cast<int>(top + i));
      }
    }
    avifImageDestroy(view);
    return ok;
  }

 private:
  std::vector<uint8_t> Bytes;
  avifDecoder* Decoder = nullptr;
};

}  // namespace

std::unique_ptr<PictureReader> OpenAvifReader(const std::filesystem::path& path) {
  return StartReader<AvifReader>(path);
}

}  // namespace gr
