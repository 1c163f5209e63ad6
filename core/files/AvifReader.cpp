// AVIF through libavif: the first image, converted from YUV to B, G, R, A in
// bands of rows so that a reduced decode holds only the decoded planes.
#include <avif/avif.h>

#include <vector>

#include "core/effects/Parallelism.h"
#include "core/files/AvifRows.h"
#include "core/files/PictureLimit.h"
#include "core/files/PictureReader.h"

namespace gr {
namespace {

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
    return ConvertAvifRows(*image, sink);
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
