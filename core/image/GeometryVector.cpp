// The transforms on vector pictures: every point of the shapes mapped, the
// frame resized, moved or turned, and masked patches carried along.
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "core/Errors.h"
#include "core/image/Canvas.h"
#include "core/image/Geometry.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::Geometry {
namespace {

// Carries a vector picture through a change of frame by running its points through one function.
// ResizeVector, CropVector and RotateVector each choose that function and hand it to
// TransformVector, which maps the shapes and the overlay through MapShapes. TransformVector copies
// the patches over untouched, so each of the three then puts its own patch array into the result.
// Patch shapes are held relative to their patch's corner, which is why a crop moves only the
// corner while a resize or a turn maps those shapes too. The picture passed in is not changed.
constexpr double kRadiansPerDegree = 0.017453292519943295;

void RequireFrame(int32_t width, int32_t height, const char* what) {
  if (width < 1 || height < 1) throw ArgumentError(fmt::format("{}: the size {} x {} is empty", what, width, height));
}

// The reference points into the picture's own array, so it must not outlive the picture. An empty
// array is accepted; only a missing one throws.
const std::vector<VectorPatch>& PatchesOf(const VectorPicture& picture, const char* what) {
  if (!picture.Patches) throw ArgumentError(fmt::format("{}: the picture has no patch array", what));
  return *picture.Patches;
}

// A patch side after scaling: below 2 it becomes 1.
int32_t PatchSide(double side) {
  // The rounding comes before the test, so 0.3 gives 0 and then 1: a patch that shrinks to nothing
  // keeps a side of one pixel.
  int32_t value = RoundToInt32(side);
  return value < 2 ? 1 : value;
}

// Subtracts in double because the difference of two int32 values may not fit in int32; a double
// holds it exactly, and ToInt32 makes the way back.
int32_t Shifted(int32_t value, int32_t by) {
  return ToInt32(static_cast<double>(value) - static_cast<double>(by));
}

// The mask of a patch as opaque grey pixels, all black where it has none.
PixelBuffer GreyMask(const VectorPatch& patch) {
  PixelBuffer grey(patch.Width, patch.Height);
  std::optional<std::vector<uint8_t>> coverage = patch.DecodeMask();
  for (size_t i = 0; i < grey.Pixels.size(); ++i) {
    uint32_t g = coverage ? (*coverage)[i] : 0u;
    // A level of 0x80 becomes 0xFF808080. As g is at most 255, the product stays within the low 24
    // bits and cannot carry into the alpha.
    grey.Pixels[i] = 0xFF000000u + g * 0x010101u;
  }
  return grey;
}

}  // namespace

SharedArray<VectorShape> MapShapes(const SharedArray<VectorShape>& shapes, const PointMap& map) {
  if (!shapes) throw ArgumentError("MapShapes: no shape array");
  // Neighbouring shapes may hold one loop object; they get one mapped loop.
  std::unordered_map<const VectorLoop*, LoopRef> mapped;
  std::vector<VectorShape> result;
  result.reserve(shapes->size());
  for (const VectorShape& shape : *shapes) {
    VectorShape copy;
    copy.Color = shape.Color;
    copy.Area = shape.Area;
    copy.Color2 = shape.Color2;
    copy.From = map(shape.From);
    copy.To = map(shape.To);
    std::vector<LoopRef> loops;
    loops.reserve(Items(shape.Loops).size());
    for (const LoopRef& loop : Items(shape.Loops)) {
      if (!loop) {
        loops.push_back(nullptr);  // a missing loop draws nothing either way
        continue;
      }
      // An entry is created empty and filled just below when the loop is seen for the first time;
      // later shapes take the stored one, so two shapes with a common border still share one
      // object. The raw pointer is a sound key because the source shapes hold their loops for the
      // whole call. The table lasts for one call, so sharing between two calls is not carried
      // over.
      auto [at, inserted] = mapped.try_emplace(loop.get());
      if (inserted) {
        std::vector<VectorSegment> segments;
        segments.reserve(loop->Segments.size());
        for (const VectorSegment& segment : loop->Segments) {
          // Control points go through the map like end points. For the scalings, shifts and turns
          // used here that gives exactly the mapped curve, apart from rounding.
          segments.push_back({segment.Curve, map(segment.C1), map(segment.C2), map(segment.End)});
        }
        at->second = std::make_shared<const VectorLoop>(std::move(segments), map(loop->Start));
      }
      loops.push_back(at->second);
    }
    copy.Loops = MakeArray(std::move(loops));
    result.push_back(std::move(copy));
  }
  return MakeArray(std::move(result));
}

// Copies the picture and replaces the frame, the shapes and the overlay's shapes. Stroke, backdrop
// and patches stay in the old picture's terms until the caller changes them. A missing shape array
// throws in MapShapes, but an overlay without shapes is simply copied.
VectorPicture TransformVector(const VectorPicture& picture, int32_t width, int32_t height, const PointMap& map) {
  VectorPicture result = picture;
  result.Width = width;
  result.Height = height;
  result.Shapes = MapShapes(picture.Shapes, map);
  if (picture.Overlay && picture.Overlay->Shapes) {
    VectorOverlay overlay = *picture.Overlay;
    // An overlay that uses the picture's own array gets the mapped array as well, so the two stay
    // one array and the work is done once.
    overlay.Shapes = picture.Overlay->Shapes == picture.Shapes ? result.Shapes : MapShapes(overlay.Shapes, map);
    result.Overlay = std::move(overlay);
  }
  return result;
}

// Each axis has its own factor, but a stroke has a single width and takes the mean of both. From
// 100 x 50 to 200 x 150 the factors are 2 and 3, the mean is 2.5, and a stroke of 2 becomes 5.
VectorPicture ResizeVector(const VectorPicture& picture, int32_t width, int32_t height) {
  RequireFrame(width, height, "ResizeVector");
  // The old sides are divisors below, so an empty source must be refused first.
  RequireFrame(picture.Width, picture.Height, "ResizeVector (source)");
  const float sx = F(static_cast<double>(width) / picture.Width);
  const float sy = F(static_cast<double>(height) / picture.Height);
  const float mean = F((static_cast<double>(sx) + sy) * 0.5);
  const PointMap scale = [sx, sy](Point p) {
    return Point{F(static_cast<double>(p.X) * sx), F(static_cast<double>(p.Y) * sy)};
  };
  const std::vector<VectorPatch>& patches = PatchesOf(picture, "ResizeVector");
  VectorPicture result = TransformVector(picture, width, height, scale);
  result.Stroke = F(static_cast<double>(picture.Stroke) * mean);
  std::vector<VectorPatch> resized;
  resized.reserve(patches.size());
  for (const VectorPatch& patch : patches) {
    VectorPatch copy = patch;
    // Scaling about the origin also suits points relative to the patch corner, since (X + p) * sx
    // is X * sx + p * sx.
    copy.Shapes = MapShapes(patch.Shapes, scale);
    copy.X = RoundToInt32(static_cast<double>(patch.X) * sx);
    copy.Y = RoundToInt32(static_cast<double>(patch.Y) * sy);
    copy.Width = PatchSide(static_cast<double>(patch.Width) * sx);
    copy.Height = PatchSide(static_cast<double>(patch.Height) * sy);
    copy.Stroke = F(static_cast<double>(patch.Stroke) * mean);
    resized.push_back(std::move(copy));
  }
  result.Patches = MakeArray(std::move(resized));
  return result;
}

// The new frame may reach beyond the old one, and nothing is clipped: shapes and patches outside
// it stay in the arrays. With x = 10, a shape point at 25 moves to 15 and a patch at 4 moves to
// -6. The patch's own shapes and mask are left alone because they follow its corner.
VectorPicture CropVector(const VectorPicture& picture, int32_t x, int32_t y, int32_t width, int32_t height) {
  RequireFrame(width, height, "CropVector");
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  const std::vector<VectorPatch>& patches = PatchesOf(picture, "CropVector");
  VectorPicture result =
      TransformVector(picture, width, height, [fx, fy](Point p) { return Point{p.X - fx, p.Y - fy}; });
  std::vector<VectorPatch> moved;
  moved.reserve(patches.size());
  for (const VectorPatch& patch : patches) {
    VectorPatch copy = patch;
    copy.X = Shifted(patch.X, x);
    copy.Y = Shifted(patch.Y, y);
    moved.push_back(std::move(copy));
  }
  result.Patches = MakeArray(std::move(moved));
  return result;
}

// Adds the input origin (ix, iy), turns about the old centre (cx, cy), moves to the new centre
// (nx, ny) and takes off the output origin (ox, oy). With cos 0, sin 1, old centre (50, 25), new
// centre (25, 50) and no origins, (0, 0) has dx = -50 and dy = -25 and lands on (50, 0): a
// positive angle turns clockwise with y pointing down.
Point RotatePoint(Point p, float cos, float sin, double cx, double cy, double nx, double ny, double ix, double iy,
                  double ox, double oy) {
  const float dx = F(p.X + ix - cx);
  const float dy = F(p.Y + iy - cy);
  const double c = cos, s = sin;
  // The order of the terms decides how the sums round, so regrouping them can change the last bits
  // of the result.
  return {F(static_cast<double>(dx) * c + nx - static_cast<double>(dy) * s - ox),
          F(static_cast<double>(dx) * s + ny + c * dy - oy)};
}

// Turns the patch's box, takes the upright whole-pixel box around it as the new patch, redraws the
// mask inside that box and maps the shapes to its corner.
VectorPatch RotatePatch(const VectorPatch& patch, float degrees, float cos, float sin, double cx, double cy,
                        double nx, double ny) {
  auto turn = [&](double x, double y) {
    return RotatePoint(Point{static_cast<float>(x), static_cast<float>(y)}, cos, sin, cx, cy, nx, ny, 0, 0, 0, 0);
  };
  const double x0 = patch.X, y0 = patch.Y;
  const double x1 = x0 + patch.Width, y1 = y0 + patch.Height;
  const Point corners[4] = {turn(x0, y0), turn(x1, y0), turn(x1, y1), turn(x0, y1)};
  float minX = corners[0].X, maxX = corners[0].X, minY = corners[0].Y, maxY = corners[0].Y;
  for (const Point& corner : corners) {
    minX = std::min(minX, corner.X), maxX = std::max(maxX, corner.X);
    minY = std::min(minY, corner.Y), maxY = std::max(maxY, corner.Y);
  }
  // Rounding outward keeps all four turned corners inside: a span from 2.3 to 7.1 gives left 2 and
  // width 8 - 2 = 6.
  const int32_t left = ToInt32(std::floor(minX)), top = ToInt32(std::floor(minY));
  int32_t width = ToInt32(std::ceil(static_cast<double>(maxX)) - left);
  int32_t height = ToInt32(std::ceil(static_cast<double>(maxY)) - top);
  if (width < 2) width = 1;
  if (height < 2) height = 1;

  PixelBuffer mask(width, height);
  {
    Canvas canvas(mask);
    // Black stands for no coverage, so whatever the turned mask does not reach stays uncovered,
    // and an empty patch ends up with a fully uncovered mask.
    canvas.Clear(0xFF000000u);
    if (patch.Width > 0 && patch.Height > 0) {
      // The last call acts on the points first: the old centre goes to the origin, the turn
      // follows, then the shift to the new centre as seen from the new patch corner. This is the
      // path RotatePoint takes, so degrees must be the angle behind cos and sin or mask and shapes
      // drift apart.
      canvas.Translate(F(nx - left), F(ny - top));
      canvas.RotateDegrees(degrees);
      canvas.Translate(F(-cx), F(-cy));
      canvas.DrawImage(GreyMask(patch), static_cast<float>(patch.X), static_cast<float>(patch.Y),
                       SamplingOptions::Mitchell());
    }
    // The drawing must be finished before the loop below reads the pixels.
    canvas.Flush();
  }
  // The mask writer takes the coverage from the alpha channel: the red of
  // the opaque grey becomes the alpha of a grey of the same level.
  for (uint32_t& pixel : mask.Pixels) {
    uint32_t g = (pixel >> 16) & 255u;
    // 0xFF404040 becomes 0x40404040. No colour channel exceeds the alpha, as premultiplied pixels
    // require.
    pixel = g << 24 | g * 0x010101u;
  }

  VectorPatch result = patch;
  result.X = left;
  result.Y = top;
  result.Width = width;
  result.Height = height;
  result.Mask = VectorPatch::EncodeMask(mask);
  // The old corner is added before the turn and the new one subtracted after it: for a patch at
  // (10, 20), its point (1, 2) is turned as (11, 22).
  const double ix = patch.X, iy = patch.Y, ox = left, oy = top;
  result.Shapes = MapShapes(patch.Shapes, [=](Point p) { return RotatePoint(p, cos, sin, cx, cy, nx, ny, ix, iy, ox, oy); });
  return result;
}

VectorPicture RotateVector(const VectorPicture& picture, float degrees, bool crop) {
  RequireFrame(picture.Width, picture.Height, "RotateVector");
  const Size size = RotatedSize(picture.Width, picture.Height, degrees, crop);
  const double theta = F(static_cast<double>(degrees) * kRadiansPerDegree);
  // One pair of values serves the shapes, the patches and the corner test, so they all turn by the
  // same amount.
  const float cos = F(StableMath::Cos(theta)), sin = F(StableMath::Sin(theta));
  const double cx = picture.Width * 0.5, cy = picture.Height * 0.5;
  const double nx = size.Width * 0.5, ny = size.Height * 0.5;

  // Where the new frame's corners come from in the old picture.
  bool uncovered = false;
  const double corners[4][2] = {{-nx, -ny}, {size.Width - nx, -ny}, {size.Width - nx, size.Height - ny},
                                {-nx, size.Height - ny}};
  for (const auto& corner : corners) {
    const double u = corner[0], v = corner[1];
    // This is the inverse turn. For a 100 x 100 picture turned by 45 degrees into a 142 x 142
    // frame, the corner (-71, -71) comes from about x = -50, far outside the picture.
    const double sx = u * cos + cx + v * sin;
    const double sy = v * cos + (cy - u * sin);
    // The half pixel of slack absorbs rounding in the frame size and the angle. Testing the
    // corners is enough: the old frame is convex, so with all four inside it the whole new frame
    // is.
    if (sx < -0.5 || sx > picture.Width + 0.5 || sy < -0.5 || sy > picture.Height + 0.5) uncovered = true;
  }

  const std::vector<VectorPatch>& patches = PatchesOf(picture, "RotateVector");
  std::vector<VectorPatch> rotated;
  rotated.reserve(patches.size());
  for (const VectorPatch& patch : patches) rotated.push_back(RotatePatch(patch, degrees, cos, sin, cx, cy, nx, ny));

  VectorPicture turned = picture;
  if (uncovered && picture.Backdrop != 0 && !picture.Outline) {
    // The backdrop would fill the whole new frame; as a shape it covers only
    // where the old picture lies.
    const float w = static_cast<float>(picture.Width), h = static_cast<float>(picture.Height);
    VectorShape backdrop;
    backdrop.Color = picture.Backdrop;
    // The product is taken in double because two int32 sides can multiply beyond int32.
    backdrop.Area = ToInt32(static_cast<double>(picture.Width) * picture.Height);
    backdrop.Loops = MakeArray(std::vector<LoopRef>{std::make_shared<const VectorLoop>(
        std::vector<VectorSegment>{VectorSegment::Line({w, 0.0f}), VectorSegment::Line({w, h}),
                                   VectorSegment::Line({0.0f, h})},
        Point{0.0f, 0.0f})});
    std::vector<VectorShape> shapes;
    // The array is read just below, before MapShapes could make its own check.
    if (!picture.Shapes) throw ArgumentError("RotateVector: the picture has no shape array");
    shapes.reserve(picture.Shapes->size() + 1);
    // It goes first, so that shapes drawn in array order lie over it.
    shapes.push_back(std::move(backdrop));
    shapes.insert(shapes.end(), picture.Shapes->begin(), picture.Shapes->end());
    // The rectangle is still in old coordinates and is turned with the rest below. An overlay that
    // shared the old array no longer matches this one, so it is mapped separately and does not
    // receive the rectangle.
    turned.Shapes = MakeArray(std::move(shapes));
    turned.Backdrop = 0;
  }
  VectorPicture result = TransformVector(turned, size.Width, size.Height, [=](Point p) {
    return RotatePoint(p, cos, sin, cx, cy, nx, ny, 0, 0, 0, 0);
  });
  result.Patches = MakeArray(std::move(rotated));
  return result;
}

}  // namespace gr::Geometry
