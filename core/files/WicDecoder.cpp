/*
 * Produces a picture upright and at its final size by chaining row sinks. DecodeReader works out
 * the upright size from the stored one and checks it against the limit; Run then has the reader
 * push its rows, through an AreaReducer if the size still differs, into DirectSink or
 * OrientingSink, which write the result. Decode only adds opening the file. Running out of memory
 * gives no picture instead of an exception.
 */
#include "core/files/WicDecoder.h"

#include <algorithm>
#include <new>
#include <vector>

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

// Rows in stored order into the upright picture: bands of rows are kept
// and written out turned or mirrored, so a turned picture is written a few
// pixels at a time along its rows rather than one pixel per row.
class OrientingSink final : public RowSink {
 public:
  OrientingSink(PixelBuffer& upright, int orientation, int storedWidth, int storedHeight)
      : Upright(upright), StoredWidth(storedWidth), StoredHeight(storedHeight),
        Band(static_cast<size_t>(storedWidth) * BandRows) {
    // Stored pixel (0, 0) lands at Origin, and StepX and StepY are the index changes for one
    // stored column and one stored row. With orientation 6 and 4 x 3 stored pixels the stride is
    // 3, Origin 2, StepX 3 and StepY -1: the first pixel goes to index 2, the top right corner,
    // and the last to 2 + 9 - 2 = 9, the bottom left.
    const int64_t w = storedWidth, h = storedHeight, stride = upright.Width;
    switch (orientation) {
      case 2: Origin = w - 1, StepX = -1, StepY = stride; break;
      case 3: Origin = (h - 1) * stride + w - 1, StepX = -1, StepY = -stride; break;
      case 4: Origin = (h - 1) * stride, StepX = 1, StepY = -stride; break;
      case 5: Origin = 0, StepX = stride, StepY = 1; break;
      case 6: Origin = h - 1, StepX = stride, StepY = -1; break;
      case 7: Origin = (w - 1) * stride + h - 1, StepX = -stride, StepY = -1; break;
      case 8: Origin = (w - 1) * stride, StepX = -stride, StepY = 1; break;
      default: Origin = 0, StepX = 1, StepY = stride; break;
    }
  }

  // Rows share 16 slots, so row 16 overwrites row 0. They must come in order, each finished with
  // Done before the next band begins.
  uint32_t* Row(int y) override { return Band.data() + static_cast<size_t>(y % BandRows) * StoredWidth; }

  void Done(int y) override {
    // Writes out only when the band is full or the picture ends: 40 rows go out after rows 15, 31
    // and 39, the last time with first = 32 and rows = 8.
    if (y % BandRows != BandRows - 1 && y != StoredHeight - 1) return;
    const int first = y - y % BandRows, rows = y - first + 1;
    uint32_t* pixels = Upright.Pixels.data();
    if (StepX == 1 || StepX == -1) {
      for (int i = 0; i < rows; ++i) {
        const uint32_t* source = Band.data() + static_cast<size_t>(i) * StoredWidth;
        uint32_t* out = pixels + Origin + (first + i) * StepY;
        for (int x = 0; x < StoredWidth; ++x) out[x * StepX] = source[x];
      }
      return;
    }
    // Each stored column becomes part of an upright row, so the inner loop writes up to 16
    // neighbouring pixels.
    for (int x = 0; x < StoredWidth; ++x) {
      uint32_t* out = pixels + Origin + x * StepX + first * StepY;
      for (int i = 0; i < rows; ++i) out[i * StepY] = Band[static_cast<size_t>(i) * StoredWidth + x];
    }
  }

 private:
  static constexpr int BandRows = 16;
  PixelBuffer& Upright;
  const int StoredWidth, StoredHeight;
  std::vector<uint32_t> Band;
  // Where stored pixel (x, y) goes: Origin + x StepX + y StepY.
  int64_t Origin = 0, StepX = 1, StepY = 0;
};

// A very thin picture keeps one pixel: 1000 x 1 reduced to 100 would otherwise have a height of 0.
int ScaledSide(double side) { return std::max(1, RoundToInt32(side)); }

// Orientations 5 to 8 exchange width and height.
bool Turned(const PictureReader& reader) { return reader.Orientation() >= 5; }

// Decodes to the upright width x height: rows as stored are reduced to the
// stored form of that size and then set upright.
std::optional<PixelBuffer> Run(PictureReader& reader, int width, int height) {
  const int storedWidth = Turned(reader) ? height : width, storedHeight = Turned(reader) ? width : height;
  // The answer is not needed, because the size is read back below and any remaining difference is
  // left to the AreaReducer.
  if (reader.Width() != storedWidth || reader.Height() != storedHeight) reader.ScaleTo(storedWidth, storedHeight);
  const int sourceWidth = reader.Width(), sourceHeight = reader.Height();
  const bool reduce = sourceWidth != storedWidth || sourceHeight != storedHeight;
  if (reduce && !AreaReducer::Accepts(sourceWidth, sourceHeight, storedWidth, storedHeight)) return std::nullopt;
  PixelBuffer result(width, height);
  DirectSink direct(result);
  std::optional<OrientingSink> oriented;
  // Takes the stored size after reduction, since the reducer comes before it and hands it rows of
  // that size.
  if (reader.Orientation() != 1) oriented.emplace(result, reader.Orientation(), storedWidth, storedHeight);
  RowSink& sink = oriented ? static_cast<RowSink&>(*oriented) : direct;
  if (reduce) {
    AreaReducer reducer(sourceWidth, sourceHeight, storedWidth, storedHeight, sink);
    // On failure the partly written result is dropped with the function.
    if (!reader.ReadRows(reducer)) return std::nullopt;
  } else {
    if (!reader.ReadRows(sink)) return std::nullopt;
  }
  return result;
}

}  // namespace

std::pair<int, int> ReducedSize(int width, int height, int maxSide) {
  // For 4000 x 3000 and a maximum side of 1000, r is 0.25 and the size 1000 x 750.
  double r = static_cast<double>(maxSide) / std::max(width, height);
  if (r > 1) r = 1;
  return {ScaledSide(r * width), ScaledSide(height * r)};
}

std::optional<PixelBuffer> DecodeReader(PictureReader& reader, int maxSide) {
  try {
    const int uprightWidth = Turned(reader) ? reader.Height() : reader.Width();
    const int uprightHeight = Turned(reader) ? reader.Width() : reader.Height();
    auto [width, height] = maxSide >= 1 ? ReducedSize(uprightWidth, uprightHeight, maxSide)
                                        : std::pair{uprightWidth, uprightHeight};
    // Tests the final size before Run allocates it, so a larger original can still be decoded
    // reduced.
    if (!FitsPictureLimit(width, height)) return std::nullopt;
    return Run(reader, width, height);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

std::optional<PixelBuffer> Decode(const std::filesystem::path& path, int maxSide, unsigned formats) {
  // Opening the reader can run out of memory too, outside the handlers in DecodeReader.
  try {
    auto reader = PictureReader::Open(path, formats);
    if (!reader) return std::nullopt;
    return DecodeReader(*reader, maxSide);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace gr::WicDecoder
