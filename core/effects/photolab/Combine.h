// Blending one picture over another (an effect result over its source, or
// the reverse) at an amount, in one of four modes. The two are aligned on
// the centres of their content rectangles: a picture may carry a note of
// where its picture proper lies inside a larger canvas (a framed result
// does), so that a framed result still lines up with the unframed source.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/image/PixelBuffer.h"

namespace gr::Combine {

// An integer rectangle; right and bottom exclusive.
struct IntRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool operator==(const IntRect&) const = default;
  std::string ToString() const;
};

// Where the picture proper lies inside the picture it annotates.
struct Content {
  IntRect Rect;
  bool operator==(const Content&) const = default;
  std::string ToString() const;
};

// The process-wide notes, keyed by the picture object: an entry lasts as
// long as its picture and is gone once the last owner lets it go. Safe for
// use from any thread.
void SetContent(const std::shared_ptr<const PixelBuffer>& picture, const Content& content);
// The note of that picture object, if it has one that still lives.
std::optional<Content> FindContent(const PixelBuffer& picture);
// How many notes the table holds for pictures that still live.
size_t ContentCount();

// The noted rectangle, or (0, 0, width, height).
IntRect ContentRect(const PixelBuffer& picture);

struct IntPoint {
  int32_t X = 0, Y = 0;
  bool operator==(const IntPoint&) const = default;
};
// ((left + (right - left) / 2), (top + (bottom - top) / 2)), integer division.
IntPoint Centre(const IntRect& rect);

// The blend modes; every other value is normal.
enum Mode : int32_t { Normal = 0, Multiply = 1, Darken = 2, Lighten = 3 };

// Overlay b laid over base a with its content centre on a's: a new picture
// covering both, a at its own place, b drawn over it at the amount (0..1)
// in the mode (1 multiply, 2 the darker of the two by Rec. 709 luma mixed
// in by the amount, 3 the lighter, others source-over). The result keeps a's
// content rectangle, moved with a, when a has one smaller than itself.
std::shared_ptr<const PixelBuffer> Blend(const PixelBuffer& a, const PixelBuffer& b, float amount, int32_t mode);

}  // namespace gr::Combine
