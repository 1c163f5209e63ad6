// WebP through libwebp: still pictures decode in one piece (scaled inside
// the decoder when asked), animations give their first frame on the canvas;
// the EXIF orientation is read for the caller.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/files/ExifOrientation.h"
#include "core/files/PictureReader.h"
#include "core/files/PixelPacking.h"

namespace gr {
namespace {

// Keeps the encoded file in Bytes and decodes it on demand into premultiplied 32-bit pixels. Start
// must succeed first, as it takes the size, the animation flag and the orientation from the data.
// ScaleTo may then change the size to deliver, and ReadRows decodes the whole picture in one call
// before passing it to the sink row by row.
class WebpReader final : public PictureReader {
 public:
  bool Start(const std::filesystem::path& path) {
    auto bytes = ReadFileBytes(path);
    if (!bytes) return false;
    return Start(std::move(*bytes));
  }

  bool Start(std::vector<uint8_t> bytes) {
    Bytes = std::move(bytes);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(Bytes.data(), Bytes.size(), &features) != VP8_STATUS_OK) return false;
    PictureWidth = features.width;
    PictureHeight = features.height;
    Animated = features.has_animation != 0;
    ReadOrientation();
    return PictureWidth > 0 && PictureHeight > 0;
  }

  // Only records the size, which DecodeStill hands to libwebp later. An animation refuses and
  // keeps its size, because DecodeFirstFrame copies a canvas exactly as large as the file states.
  bool ScaleTo(int width, int height) override {
    if (Animated) return false;
    Scaled = true;
    PictureWidth = width;
    PictureHeight = height;
    return true;
  }

  bool ReadRows(RowSink& sink) override {
    const size_t width = static_cast<size_t>(PictureWidth);
    const size_t count = width * static_cast<size_t>(PictureHeight);
    std::vector<uint32_t> whole;
    // A sink that holds the whole picture lends its own memory to the decoder; null means the
    // pixels need a buffer here first.
    uint32_t* target = sink.Whole();
    if (target == nullptr) {
      whole.resize(count);
      target = whole.data();
    }
    if (!(Animated ? DecodeFirstFrame(target, count) : DecodeStill(target, count))) return false;
    for (int y = 0; y < PictureHeight; ++y) {
      uint32_t* source = target + y * width;
      uint32_t* row = sink.Row(y);
      // Both decoding paths ask for MODE_BGRA, which is straight colour, so the pixels are
      // premultiplied in place before any copy.
      for (size_t x = 0; x < width; ++x) source[x] = PixelPacking::PremultiplyPacked(source[x]);
      // The two pointers are equal when the sink's row lies in the memory Whole gave, and the row
      // is then already in place.
      if (row != source) std::copy(source, source + width, row);
      sink.Done(y);
    }
    return true;
  }

 private:
  // The orientation of the EXIF chunk, when the file has one.
  void ReadOrientation() {
    // Refers to Bytes without copying. If no demuxer can be made, the orientation stays as it was
    // and Start can still succeed.
    const WebPData data{Bytes.data(), Bytes.size()};
    WebPDemuxer* demuxer = WebPDemux(&data);
    if (demuxer == nullptr) return;
    WebPChunkIterator chunk;
    if ((WebPDemuxGetI(demuxer, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) != 0 &&
        WebPDemuxGetChunk(demuxer, "EXIF", 1, &chunk)) {
      PictureOrientation = ExifOrientation({chunk.chunk.bytes, chunk.chunk.size});
      WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demuxer);
  }

  bool DecodeStill(uint32_t* target, size_t count) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return false;
    if (Scaled) {
      config.options.use_scaling = 1;
      config.options.scaled_width = PictureWidth;
      config.options.scaled_height = PictureHeight;
    }
    config.options.use_threads = 1;
    config.output.colorspace = MODE_BGRA;
    // libwebp writes straight into target, so stride and size must describe it in bytes: a width
    // of 100 gives a stride of 400.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(target);
    config.output.u.RGBA.stride = PictureWidth * 4;
    config.output.u.RGBA.size = count * 4;
    bool ok = WebPDecode(Bytes.data(), Bytes.size(), &config) == VP8_STATUS_OK;
    // Leaves target alone, since external memory belongs to whoever supplied it.
    WebPFreeDecBuffer(&config.output);
    return ok;
  }

  bool DecodeFirstFrame(uint32_t* target, size_t count) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return false;
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    WebPData data{Bytes.data(), Bytes.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr) return false;
    WebPAnimInfo info;
    uint8_t* frame = nullptr;
    int timestamp = 0;
    // The canvas must match the size target was made for, or the copy of count * 4 bytes would not
    // fit the frame.
    bool ok = WebPAnimDecoderGetInfo(decoder, &info) &&
              static_cast<int>(info.canvas_width) == PictureWidth &&
              static_cast<int>(info.canvas_height) == PictureHeight &&
              WebPAnimDecoderGetNext(decoder, &frame, &timestamp) && frame != nullptr;
    // The frame belongs to the decoder, so it is copied out before the decoder is deleted.
    if (ok) std::memcpy(target, frame, count * 4);
    WebPAnimDecoderDelete(decoder);
    return ok;
  }

  std::vector<uint8_t> Bytes;
  bool Animated = false;
  bool Scaled = false;
};

}  // namespace

std::unique_ptr<PictureReader> OpenWebpReader(const std::filesystem::path& path) {
  return StartReader<WebpReader>(path);
}

std::unique_ptr<PictureReader> OpenWebpBytes(std::span<const uint8_t> bytes) {
  auto reader = std::make_unique<WebpReader>();
  // The reader gets its own copy, so the caller's bytes need not outlive this call.
  if (!reader->Start(std::vector<uint8_t>(bytes.begin(), bytes.end()))) return nullptr;
  return reader;
}

}  // namespace gr
