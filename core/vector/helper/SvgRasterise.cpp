// The drawing of SVG files in the renderer's child process. It lives with
// the helper program, not in the core, so that only the programs that draw
// SVG themselves load librsvg and the many libraries behind it.
#include <algorithm>
#include <cmath>

#include "core/image/Numerics.h"
#include "core/vector/SvgFile.h"
#include "core/vector/SvgRenderer.h"

namespace gr::SvgFile {

std::optional<PixelBuffer> RasteriseHere(std::string_view text, int size) {
  size = OpenSize(size);
  std::optional<SvgRenderer> renderer = SvgRenderer::Load(text);
  if (!renderer) return std::nullopt;
  const Rect bounds = renderer->Bounds();
  const double w = bounds.Width(), h = bounds.Height();
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  const double longest = std::max(w, h);
  double f = Scale(static_cast<float>(longest), true, size);
  if (f * longest > MaxSide) f = MaxSide / longest;
  // A side that scales below a pixel still opens at one.
  const int32_t pw = std::clamp(static_cast<int32_t>(std::ceil(w * f - 0.01)), 1, MaxSide);
  const int32_t ph = std::clamp(static_cast<int32_t>(std::ceil(h * f - 0.01)), 1, MaxSide);
  PixelBuffer buffer(pw, ph);
  if (!renderer->Draw(buffer, Matrix::Scale(F(f), F(f)) * Matrix::Translate(-bounds.Left, -bounds.Top)))
    return std::nullopt;
  return buffer;
}

}  // namespace gr::SvgFile
