#include "core/brushes/BrushKit.h"

#include <optional>
#include <string>

#include "core/Assets.h"
#include "core/Errors.h"
#include "core/files/PictureReader.h"
#include "core/files/WicDecoder.h"

namespace gr::BrushKit {

PixelBuffer LoadImage(std::string_view name) {
  std::optional<PixelBuffer> picture;
  if (auto bytes = Assets::Find(name)) {
    // The embedded pictures are JPEGs; the reader works on the bytes in place.
    if (auto reader = OpenJpegBytes({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()})) {
      picture = WicDecoder::DecodeReader(*reader, 0);
    }
  }
  if (!picture) throw IoError("cannot decode " + std::string(name));
  return std::move(*picture);
}

}  // namespace gr::BrushKit
