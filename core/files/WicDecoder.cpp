#include "core/files/WicDecoder.h"

#include <algorithm>
#include <new>

#include "core/files/AreaReducer.h"
#include "core/files/PictureLimit.h"
#include "core/image/Numerics.h"

namespace gr::WicDecoder {
namespace {

// Rows straight into the result.
class DirectSink final : public RowSink {
 public:
  explicit DirectSink(PixelBuffer& target) : Target(target) {}
  uint32_t* Row(int y) override { return Target.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Target.Width); }
  void Done(int) override {}
  uint32_t* Whole() override { return Target.Pixels.data(); }

 private:
  PixelBuffer& Target;
};

int ScaledSide(double side) { return std::max(1, RoundToInt32(side)); }

std::optional<PixelBuffer> Run(PictureReader& reader, int width, int height) {
  const int sourceWidth = reader.Width(), sourceHeight = reader.Height();
  const bool reduce = width != sourceWidth || height != sourceHeight;
  if (reduce && !reader.ScaleTo(width, height) &&
      !AreaReducer::Accepts(sourceWidth, sourceHeight, width, height)) {
    return std::nullopt;
  }
  PixelBuffer result(width, height);
  if (reduce && (reader.Width() != width || reader.Height() != height)) {
    AreaReducer reducer(sourceWidth, sourceHeight, result);
    if (!reader.ReadRows(reducer)) return std::nullopt;
  } else {
    DirectSink sink(result);
    if (!reader.ReadRows(sink)) return std::nullopt;
  }
  return result;
}

}  // namespace

std::pair<int, int> ReducedSize(int width, int height, int maxSide) {
  double r = static_cast<double>(maxSide) / std::max(width, height);
  if (r > 1) r = 1;
  return {ScaledSide(r * width), ScaledSide(height * r)};
}

std::optional<PixelBuffer> DecodeReader(PictureReader& reader, int maxSide) {
  try {
    auto [width, height] = maxSide >= 1 ? ReducedSize(reader.Width(), reader.Height(), maxSide)
                                        : std::pair{reader.Width(), reader.Height()};
    if (!FitsPictureLimit(width, height)) return std::nullopt;
    return Run(reader, width, height);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

std::optional<PixelBuffer> Decode(const std::filesystem::path& path, int maxSide, unsigned formats) {
  try {
    auto reader = PictureReader::Open(path, formats);
    if (!reader) return std::nullopt;
    return DecodeReader(*reader, maxSide);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace gr::WicDecoder
