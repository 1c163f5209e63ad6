/*
 * Walks a decoded image from top to bottom, has libavif convert each band together with its margin
 * rows, and passes just the band's own rows to the sink, premultiplied. One view and one buffer
 * serve all the bands, so the converted pixels take 80 rows of memory at most. A failed libavif
 * call ends the loop, and rows handed over before it stay with the sink.
 */
#include "core/files/AvifRows.h"

#include <algorithm>
#include <vector>

#include "core/files/PixelPacking.h"

namespace gr {
namespace {

// Both even, as the views of 4:2:0 images need; the margin is wider than
// any chroma upsampling filter reaches.
constexpr uint32_t BandRows = 64;
constexpr uint32_t MarginRows = 8;

}  // namespace

bool ConvertAvifRows(const avifImage& image, RowSink& sink) {
  const size_t width = image.width;
  std::vector<uint32_t> band;
  avifImage* view = avifImageCreateEmpty();
  if (view == nullptr) return false;
  bool ok = true;
  for (uint32_t top = 0; ok && top < image.height; top += BandRows) {
    const uint32_t rows = std::min(BandRows, image.height - top);
    const uint32_t first = top > MarginRows ? top - MarginRows : 0;
    const uint32_t end = std::min(image.height, top + rows + MarginRows);
    // With 150 rows, the bands start at 0, 64 and 128 and convert rows 0 to 71, 56 to 135 and 120
    // to 149.
    avifCropRect rect{0, first, image.width, end - first};
    ok = avifImageSetViewRect(view, &image, &rect) == AVIF_RESULT_OK;
    if (!ok) break;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, view);
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.depth = 8;
    band.resize(width * (end - first));
    rgb.pixels = reinterpret_cast<uint8_t*>(band.data());
    rgb.rowBytes = static_cast<uint32_t>(width * 4);
    ok = avifImageYUVToRGB(view, &rgb) == AVIF_RESULT_OK;
    for (uint32_t i = 0; ok && i < rows; ++i) {
      const uint32_t* source = band.data() + (top - first + i) * width;
      uint32_t* row = sink.Row(static_cast<int>(top + i));
      for (size_t x = 0; x < width; ++x) row[x] = PixelPacking::PremultiplyPacked(source[x]);
      sink.Done(static_cast<int>(top + i));
    }
  }
  avifImageDestroy(view);
  return ok;
}

}  // namespace gr
