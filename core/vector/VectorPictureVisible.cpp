// What the SVG writer may leave out: shapes that later fully opaque patches
// hide completely, and patches that show nothing.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/image/Numerics.h"
#include "core/image/SurfaceLimit.h"
#include "core/vector/VectorPens.h"
#include "core/vector/VectorPicture.h"

namespace gr {

// Finds the shapes and patches that need not be written because later patches hide them.
// VisibleParts starts with everything shown and walks the patches from last to first, testing each
// against a map of hidden pixels before adding its own pixels to it; the picture's shapes are then
// tested against the finished map. IsCovered tries a shape's bounding box first and paints the
// shape if that does not settle it, while AllCovered scans a rectangle of the map.
VectorPicture::Visibility VectorPicture::VisibleParts() const {
  Visibility result;
  result.Shapes.assign(Items(Shapes).size(), true);
  const std::vector<VectorPatch>& patches = Items(Patches);
  for (const VectorPatch& patch : patches) result.Patches.emplace_back(std::vector<bool>(Items(patch.Shapes).size(), true));
  if (patches.empty()) return result;

  std::vector<uint8_t> covered(static_cast<size_t>(std::max(Width, 0)) * static_cast<size_t>(std::max(Height, 0)));
  bool any = false;
  // A patch is tested only against the patches drawn over it.
  for (size_t i = patches.size(); i-- > 0;) {
    const VectorPatch& patch = patches[i];
    std::vector<bool>& flags = *result.Patches[i];
    const std::vector<VectorShape>& shapes = Items(patch.Shapes);
    bool anyShown = false;
    for (size_t j = 0; j < shapes.size(); ++j) {
      flags[j] = !any || !IsCovered(covered, shapes[j], patch.X, patch.Y, patch.Stroke);
      anyShown = anyShown || flags[j];
    }
    if (!anyShown &&
        (patch.Backdrop == 0 || (any && AllCovered(covered, patch.X, patch.Y, patch.Width, patch.Height)))) {
      // This ends the life of the vector behind flags, which must not be used from here on.
      result.Patches[i].reset();
    }
    // Only fully opaque patches with a backdrop hide what lies beneath them.
    if (patch.Opacity >= 0.996f && patch.Backdrop != 0 && !Outline) {
      std::optional<std::vector<uint8_t>> mask = patch.DecodeMask();
      // Without a decoded mask the patch hides nothing, but it is still written.
      if (!mask) continue;
      for (int32_t row = 0; row < patch.Height; ++row) {
        int64_t y = static_cast<int64_t>(patch.Y) + row;
        if (y < 0 || y >= Height) continue;
        for (int32_t column = 0; column < patch.Width; ++column) {
          int64_t x = static_cast<int64_t>(patch.X) + column;
          if (x < 0 || x >= Width) continue;
          // Any lower mask value lets some of the picture beneath show through.
          if ((*mask)[static_cast<size_t>(row) * patch.Width + column] == 255) {
            covered[static_cast<size_t>(y) * Width + static_cast<size_t>(x)] = 255;
          }
        }
      }
      any = true;
    }
  }
  if (any) {
    const std::vector<VectorShape>& shapes = Items(Shapes);
    for (size_t j = 0; j < shapes.size(); ++j) result.Shapes[j] = !IsCovered(covered, shapes[j], 0, 0, Stroke);
  }
  return result;
}

// True means the shape may be left out. The offsets lead from the shape's coordinates to the
// picture's.
bool VectorPicture::IsCovered(const std::vector<uint8_t>& covered, const VectorShape& shape, int32_t dx, int32_t dy,
                              float stroke) const {
  float minX = std::numeric_limits<float>::infinity(), minY = minX;
  float maxX = -minX, maxY = -minX;
  bool anyPoint = false;
  auto add = [&](const Point& p) {
    minX = std::min(minX, p.X);
    minY = std::min(minY, p.Y);
    maxX = std::max(maxX, p.X);
    maxY = std::max(maxY, p.Y);
    anyPoint = true;
  };
  for (const LoopRef& loop : Items(shape.Loops)) {
    if (!loop) continue;
    add(loop->Start);
    for (const VectorSegment& segment : loop->Segments) {
      add(segment.End);
      if (segment.Curve) {
        // A curve stays within the hull of its end and control points, so these bound it without
        // flattening.
        add(segment.C1);
        add(segment.C2);
      }
    }
  }
  if (!anyPoint) return true;
  // Half the stroke plus a pixel to spare. With stroke 1 the margin is 1.5, so x from 10.2 to 19.5
  // gives the columns 8 to 21, a width of 13 and a stride of 16.
  float e = F(stroke * 0.5f + 1.0f);
  // Wide integers: a far-off point must not wrap around into the picture.
  int64_t x0 = ToInt32(std::floor(F(minX - e))), y0 = ToInt32(std::floor(F(minY - e)));
  int64_t x1 = ToInt32(std::ceil(F(maxX + e))), y1 = ToInt32(std::ceil(F(maxY + e)));
  int64_t w = x1 - x0, h = y1 - y0;
  if (w <= 0 || h <= 0) return true;
  int64_t left = dx + x0, top = dy + y0;
  // The map knows nothing outside the picture, so a box that reaches over the edge keeps its
  // shape.
  if (left < 0 || top < 0 || dx + x1 > Width || dy + y1 > Height) return false;
  if (AllCovered(covered, static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(w),
                 static_cast<int32_t>(h))) {
    return true;
  }

  // Painted without antialiasing into a box-sized mask, fill and seam stroke.
  CheckDrawingSurface(w, h, 1);
  // Rows of an 8-bit mask padded to 4 bytes, as the canvas's masks are.
  const int stride = static_cast<int>((w + 3) / 4 * 4);
  std::vector<unsigned char> painted(static_cast<size_t>(stride) * static_cast<size_t>(h));
  {
    Canvas canvas = Canvas::OverMask(painted.data(), static_cast<int>(w), static_cast<int>(h), stride);
    Pens pens(canvas, 1.0f, Matrix::Translate(static_cast<float>(-x0), static_cast<float>(-y0)), false);
    VectorShape white = shape;
    // White without a second colour makes painted pixels non-zero in the mask, whatever the
    // shape's own colours are.
    white.Color = 0xFFFFFFFFu;
    white.Color2 = 0;
    pens.Fill(white, false);
    pens.Stroke(white, 0xFFFFFFFFu, stroke);
    // The pixels must be in the buffer before the loop below reads them.
    canvas.Flush();
  }
  for (int64_t row = 0; row < h; ++row) {
    const unsigned char* line = painted.data() + row * stride;
    const uint8_t* under = covered.data() + static_cast<size_t>(top + row) * Width + left;
    for (int64_t column = 0; column < w; ++column) {
      if (line[column] != 0 && under[column] != 255) return false;
    }
  }
  return true;
}

bool VectorPicture::AllCovered(const std::vector<uint8_t>& covered, int32_t x, int32_t y, int32_t width,
                               int32_t height) const {
  // Keeps the scan inside the map; the sums are 64-bit so that they cannot wrap.
  if (x < 0 || y < 0 || static_cast<int64_t>(x) + width > Width || static_cast<int64_t>(y) + height > Height)
    return false;
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* line = covered.data() + static_cast<size_t>(y + row) * Width + x;
    if (!std::all_of(line, line + width, [](uint8_t b) { return b == 255; })) return false;
  }
  return true;
}

}  // namespace gr
