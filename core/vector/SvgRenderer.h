// The SVG renderer behind the last fallback of SVG opening: a document
// loaded from text, with no base file, so that it reads no file or address
// outside the text (only data: references). Drawn with Cairo on a picture.
#pragma once

#include <optional>
#include <string_view>

#include "core/image/Matrix.h"
#include "core/image/PixelBuffer.h"

typedef struct _RsvgHandle RsvgHandle;

namespace gr {

class SvgRenderer {
 public:
  // The document, or nothing when it does not load.
  static std::optional<SvgRenderer> Load(std::string_view text);
  ~SvgRenderer();
  SvgRenderer(SvgRenderer&& other) noexcept;
  SvgRenderer& operator=(SvgRenderer&& other) noexcept;
  SvgRenderer(const SvgRenderer&) = delete;
  SvgRenderer& operator=(const SvgRenderer&) = delete;

  // The document's own area in user pixels from (0, 0): its width and height
  // at 96 dots per inch, else its view box size; empty when it has neither.
  Rect Bounds() const;

  // Draws the document filling its Bounds, placed by the matrix, over the
  // picture's pixels. False when drawing fails.
  bool Draw(PixelBuffer& picture, const Matrix& matrix) const;
  // Draws the document fitted into a width x height viewport at (0, 0), as
  // a viewer shows it at that size (aspect kept by its own rule).
  bool DrawFitted(PixelBuffer& picture) const;

 private:
  explicit SvgRenderer(RsvgHandle* handle) : Handle(handle) {}
  bool Render(PixelBuffer& picture, const Matrix& matrix, double width, double height) const;
  RsvgHandle* Handle = nullptr;
};

}  // namespace gr
