// The geometric half of the general SVG reader: element outlines, fills and
// strokes, and the build that maps the document onto the picture and turns
// every outline into non-overlapping loops.
//
// Fill rules and self-intersections are resolved by a Clipper union of the
// outline flattened to kTolerance picture pixels. Where that union covers
// exactly what the even-odd filling of the outline's own contours covers
// (always for even-odd outlines, and for nonzero ones without overlapping
// turns), the contours are kept with their curves; otherwise the shape gets
// the union's straight-edged contours. Strokes are outlined by our own
// stroker on the centre line flattened to the same tolerance, so their
// outlines are straight-edged.
#include <algorithm>
#include <cmath>

#include "core/image/Numerics.h"
#include "core/vector/PolygonUnion.h"
#include "core/vector/SvgFile.h"
#include "core/vector/SvgGeometry.h"
#include "core/vector/SvgImport.h"
#include "core/vector/SvgStroker.h"

namespace gr::SvgFile {
namespace {

using SvgGeometry::Contour;
using SvgGeometry::PointD;
using SvgGeometry::Polygon;

// Largest distance, in picture pixels, of a flattened curve from the curve.
constexpr double kTolerance = 0.1;
// The same for the outlines that only decide the document box.
constexpr double kBoxTolerance = 0.01;
// Above this estimate of its work (PolygonUnion::UnionCost) an outline's
// union could take seconds, and the document goes to the renderer: about
// 0.3 s for a star of 1,500 points that crosses itself everywhere.
constexpr int64_t kMaxUnionCost = 1'000'000'000;

// An outline whose union is beyond the cost cap.
struct UnionTooCostly {};

// What the resolving of outlines needs besides the outline: the area of
// the picture that matters (the picture and as much again on every side;
// geometry beyond it is kept only coarsely) and the budget.
struct Resolving {
  SvgGeometry::BoundsD Visible;
  const OpenBudget* Budget = nullptr;
};

// Outlines of at most this many points cannot reach the cap: n edges, at
// most n bands of n edges, and at most n * n / 2 crossings of n edges each.
constexpr size_t kFewPoints = 1000;
static_assert(kFewPoints + kFewPoints * kFewPoints + kFewPoints * kFewPoints * kFewPoints / 2 < kMaxUnionCost);

std::optional<std::vector<Polygon>> CheckedUnion(const std::vector<Polygon>& polygons, bool evenOdd,
                                                 const Resolving& resolving) {
  if (resolving.Budget) resolving.Budget->Check();
  size_t points = 0;
  for (const Polygon& polygon : polygons) points += polygon.size();
  if (points > kFewPoints && PolygonUnion::UnionCost(polygons, kMaxUnionCost) > kMaxUnionCost) throw UnionTooCostly{};
  return PolygonUnion::Union(polygons, evenOdd);
}

// The largest factor by which the matrix stretches a length.
double Stretch(const Matrix& m) {
  const double a = m.ScaleX, b = m.SkewY, c = m.SkewX, d = m.ScaleY;
  const double sum = a * a + b * b + c * c + d * d, det = a * d - b * c;
  return std::sqrt((sum + std::sqrt(std::max(0.0, sum * sum - 4 * det * det))) / 2);
}

PointD Map(const Matrix& m, PointD p) {
  return {m.ScaleX * p.X + m.SkewX * p.Y + m.TransX, m.SkewY * p.X + m.ScaleY * p.Y + m.TransY};
}

double SignedArea(const Polygon& polygon) {
  double area = 0;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
    area += polygon[j].X * polygon[i].Y - polygon[i].X * polygon[j].Y;
  return area / 2;
}

// The stroke's pieces in the space that the matrix maps to, flattened for
// that space's tolerance; nothing when the matrix collapses the stroke.
// With a visible box (in the space the matrix maps to), curves far from
// it are flattened coarsely and pieces that do not meet it are left out.
std::optional<std::vector<Polygon>> StrokePieces(const Import::Outline& outline, const Matrix& matrix,
                                                 double tolerance, const SvgGeometry::BoundsD* visible = nullptr) {
  const double stretch = Stretch(matrix);
  if (!(stretch > 0) || !std::isfinite(stretch)) return std::nullopt;
  const double userTolerance = tolerance / stretch;
  std::optional<SvgGeometry::BoundsD> userVisible;
  if (visible) {
    // The box in user space: the bounds of its corners mapped back, widened
    // by the farthest a join or cap reaches from the centre line.
    const double a = matrix.ScaleX, b = matrix.SkewY, c = matrix.SkewX, d = matrix.ScaleY;
    const double det = a * d - b * c;
    if (det != 0 && std::isfinite(det)) {
      auto back = [&](PointD p) {
        const double x = p.X - matrix.TransX, y = p.Y - matrix.TransY;
        return PointD{(d * x - c * y) / det, (a * y - b * x) / det};
      };
      const double reach = outline.Pen.StrokeWidth / 2.0 * std::max(1.5, static_cast<double>(outline.Pen.MiterLimit)) +
                           userTolerance;
      SvgGeometry::BoundsD box{INFINITY, INFINITY, -INFINITY, -INFINITY};
      for (PointD corner : {PointD{visible->Left, visible->Top}, PointD{visible->Right, visible->Top},
                            PointD{visible->Left, visible->Bottom}, PointD{visible->Right, visible->Bottom}}) {
        const PointD p = back(corner);
        box.Left = std::min(box.Left, p.X - reach), box.Right = std::max(box.Right, p.X + reach);
        box.Top = std::min(box.Top, p.Y - reach), box.Bottom = std::max(box.Bottom, p.Y + reach);
      }
      if (std::isfinite(box.Left) && std::isfinite(box.Right) && std::isfinite(box.Top) && std::isfinite(box.Bottom))
        userVisible = box;
    }
  }
  std::vector<Polygon> pieces = SvgStroker::Pieces(
      SvgGeometry::Flatten(outline.Geometry, userTolerance, userVisible ? &*userVisible : nullptr), outline.Pen,
      userTolerance);
  for (Polygon& piece : pieces)
    for (PointD& p : piece) p = Map(matrix, p);
  if (visible) {
    std::erase_if(pieces, [visible](const Polygon& piece) {
      for (const PointD& p : piece)
        if (!(p.X < visible->Left || p.X > visible->Right || p.Y < visible->Top || p.Y > visible->Bottom)) return false;
      // Every point outside: the piece misses the box only when they all lie beyond one side.
      auto allBeyond = [&](auto beyond) { return std::all_of(piece.begin(), piece.end(), beyond); };
      return allBeyond([&](const PointD& p) { return p.X < visible->Left; }) ||
             allBeyond([&](const PointD& p) { return p.X > visible->Right; }) ||
             allBeyond([&](const PointD& p) { return p.Y < visible->Top; }) ||
             allBeyond([&](const PointD& p) { return p.Y > visible->Bottom; });
    });
  }
  return pieces;
}

int32_t BoxArea(double width, double height) { return RoundToInt32(static_cast<double>(F(F(width) * F(height)))); }

int32_t PolygonArea(const std::vector<Polygon>& polygons) {
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (const Polygon& polygon : polygons) {
    for (const PointD& p : polygon) {
      left = std::min(left, p.X), right = std::max(right, p.X);
      top = std::min(top, p.Y), bottom = std::max(bottom, p.Y);
    }
  }
  return right >= left ? BoxArea(right - left, bottom - top) : 0;
}

struct Resolved {
  std::vector<LoopRef> Loops;
  int32_t Area = 0;
};

Resolved LoopsOfPolygons(const std::vector<Polygon>& polygons) {
  return {LoopBuilder::FromPath(SvgGeometry::FromPolygons(polygons)), PolygonArea(polygons)};
}

Resolved LoopsOfCurves(const Path& path) {
  const Rect bounds = path.Bounds();
  return {LoopBuilder::FromPath(path), BoxArea(bounds.Width(), bounds.Height())};
}

// The loops of a fill outline in picture space.
Resolved ResolveFill(const Path& path, const Resolving& resolving) {
  const std::vector<Contour> contours = SvgGeometry::Flatten(path, kTolerance, &resolving.Visible);
  std::vector<Polygon> polygons;
  polygons.reserve(contours.size());
  for (const Contour& contour : contours) polygons.push_back(contour.Points);
  const bool evenOdd = path.Rule == FillRule::EvenOdd;
  const std::optional<std::vector<Polygon>> united = CheckedUnion(polygons, evenOdd, resolving);
  if (!united) return LoopsOfCurves(path);
  if (united->empty()) return {};
  bool keepCurves = evenOdd;
  if (!keepCurves) {
    const std::optional<std::vector<Polygon>> alternating = CheckedUnion(polygons, true, resolving);
    if (alternating) {
      const double area = PolygonUnion::Area(*united);
      keepCurves = std::fabs(area - PolygonUnion::Area(*alternating)) <= 1e-6 * area + 1e-4;
    }
  }
  if (!keepCurves) return LoopsOfPolygons(*united);
  // Contours that enclose nothing (a line, a spike there and back) go.
  std::vector<bool> keep(contours.size(), true);
  for (size_t i = 0; i < contours.size(); ++i) {
    if (std::fabs(SignedArea(contours[i].Points)) >= 1e-6) continue;
    const std::optional<std::vector<Polygon>> alone = CheckedUnion({contours[i].Points}, true, resolving);
    keep[i] = alone && !alone->empty();
  }
  return LoopsOfCurves(SvgGeometry::SelectContours(path, contours, keep));
}

Resolved ResolveStroke(const Import::Outline& outline, const Matrix& toPicture, const Resolving& resolving) {
  const std::optional<std::vector<Polygon>> pieces = StrokePieces(outline, toPicture, kTolerance, &resolving.Visible);
  if (!pieces || pieces->empty()) return {};
  const std::optional<std::vector<Polygon>> united = CheckedUnion(*pieces, false, resolving);
  return united ? LoopsOfPolygons(*united) : Resolved{};
}

}  // namespace

std::optional<Path> Import::ReadShape(const Tag& tag, Style& style) const {
  auto length = [&tag](std::string_view name, float fallback = 0.0f) { return ParseLength(tag.Get(name), fallback); };
  const std::string& name = tag.Name;
  Path path;
  if (name == "rect") {
    const float w = length("width"), h = length("height");
    float rx = length("rx", -1.0f), ry = length("ry", -1.0f);
    if (rx < 0) rx = ry > 0 ? ry : 0.0f;
    if (ry < 0) ry = rx;
    if (!(w > 0) || !(h > 0)) return std::nullopt;
    const float x = length("x"), y = length("y");
    const Rect rect{x, y, x + w, y + h};
    if (rx > 0 || ry > 0) {
      SvgGeometry::AddRoundRect(path, rect, rx, ry);
    } else {
      path.AddRect(rect);
    }
  } else if (name == "circle") {
    const float r = length("r");
    if (!(r > 0)) return std::nullopt;
    const float cx = length("cx"), cy = length("cy");
    SvgGeometry::AddOval(path, {cx - r, cy - r, cx + r, cy + r});
  } else if (name == "ellipse") {
    const float rx = length("rx"), ry = length("ry");
    if (!(rx > 0) || !(ry > 0)) return std::nullopt;
    const float cx = length("cx"), cy = length("cy");
    SvgGeometry::AddOval(path, {cx - rx, cy - ry, cx + rx, cy + ry});
  } else if (name == "line") {
    path.MoveTo(length("x1"), length("y1"));
    path.LineTo(length("x2"), length("y2"));
    style.Fill = "none";
  } else if (name == "polyline" || name == "polygon") {
    const std::vector<float> numbers = Numbers(tag.Get("points"));
    if (numbers.size() < 4) return std::nullopt;
    std::vector<Point> points;
    for (size_t i = 0; i + 1 < numbers.size(); i += 2) points.push_back({numbers[i], numbers[i + 1]});
    path.AddPolygon(points, name == "polygon");
  } else if (name == "path") {
    const std::string& data = tag.Get("d");
    if (data.empty()) return std::nullopt;
    std::optional<Path> parsed = SvgGeometry::ParsePathData(data);
    if (!parsed) return std::nullopt;
    path = std::move(*parsed);
  } else {
    return std::nullopt;
  }
  return path;
}

void Import::AddShape(const Path& path, const Style& style) {
  if (path.IsEmpty() || style.Hidden) return;
  // Opacities only decide whether a paint is emitted; emitted shapes are opaque.
  if (F(style.Opacity * style.FillOpacity) > 0.02f) {
    if (std::optional<uint32_t> colour = ParseColour(style.Fill)) {
      Path fill = path;
      if (style.EvenOdd) fill.Rule = FillRule::EvenOdd;
      AddPath(fill, style.Transform, *colour);
    }
  }
  if (style.StrokeWidth > 0 && F(style.Opacity * style.StrokeOpacity) > 0.02f) {
    if (std::optional<uint32_t> colour = ParseColour(style.Stroke)) {
      Outline stroke;
      stroke.Geometry = path;
      stroke.Color = *colour;
      stroke.IsStroke = true;
      stroke.Pen.Style = PaintStyle::Stroke;
      stroke.Pen.StrokeWidth = style.StrokeWidth;
      stroke.Pen.Cap = style.LineCap;
      stroke.Pen.Join = style.LineJoin;
      stroke.Pen.MiterLimit = style.MiterLimit;
      stroke.ToDocument = style.Transform;
      Shapes.push_back(std::move(stroke));
    }
  }
}

void Import::AddPath(const Path& path, const Matrix& matrix, uint32_t colour) {
  Outline outline;
  outline.Geometry = path;
  outline.Geometry.Transform(matrix);
  if (outline.Geometry.IsEmpty()) return;
  outline.Color = colour;
  Shapes.push_back(std::move(outline));
}

std::optional<VectorPicture> Import::Build(int size) {
  if (Shapes.empty()) return std::nullopt;
  double x0, y0, x1, y1;
  if (HasViewBox) {
    x0 = ViewBox.Left, y0 = ViewBox.Top, x1 = ViewBox.Right, y1 = ViewBox.Bottom;
  } else if (Width > 0 && Height > 0) {
    x0 = y0 = 0, x1 = Width, y1 = Height;
  } else {
    // The bounds of everything drawn, widened to whole units.
    bool any = false;
    double left = 0, top = 0, right = 0, bottom = 0;
    auto include = [&](double l, double t, double r, double b) {
      if (!std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) || !std::isfinite(b)) return;
      left = any ? std::min(left, l) : l, top = any ? std::min(top, t) : t;
      right = any ? std::max(right, r) : r, bottom = any ? std::max(bottom, b) : b;
      any = true;
    };
    for (const Outline& outline : Shapes) {
      if (!outline.IsStroke) {
        if (auto b = SvgGeometry::TightBounds(outline.Geometry)) include(b->Left, b->Top, b->Right, b->Bottom);
        continue;
      }
      if (auto pieces = StrokePieces(outline, outline.ToDocument, kBoxTolerance))
        for (const Polygon& piece : *pieces)
          for (const PointD& p : piece) include(p.X, p.Y, p.X, p.Y);
    }
    if (!any) return std::nullopt;
    x0 = std::floor(left), y0 = std::floor(top), x1 = std::ceil(right), y1 = std::ceil(bottom);
  }
  float width = Width, height = Height;
  if (!(width > 0) || !(height > 0)) {
    width = F(x1 - x0);
    height = F(y1 - y0);
  }
  const double bw = x1 - x0, bh = y1 - y0;
  if (!(bw > 0) || !(bh > 0) || !(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
    return std::nullopt;

  const float longest = std::max(width, height);
  float u = Scale(longest, true, size);
  if (static_cast<double>(u) * longest > MaxSide) u = F(MaxSide / static_cast<double>(longest));
  const float fit = F(std::min(width / bw, height / bh));
  const float k = fit * u;
  // The box fitted into the document keeping its aspect, and centred.
  const Matrix toPicture = Matrix::Translate(F((width - bw * fit) * 0.5 * u), F((height - bh * fit) * 0.5 * u)) *
                           Matrix::Scale(k, k) * Matrix::Translate(F(-x0), F(-y0));

  // A side that scales below a pixel still opens at one.
  auto side = [u](float length) {
    return std::clamp(static_cast<int32_t>(std::ceil(static_cast<double>(length) * u - 0.01)), 1, MaxSide);
  };
  const int32_t pictureWidth = side(width), pictureHeight = side(height);
  const double reach = std::max(pictureWidth, pictureHeight);
  const Resolving resolving{{-reach, -reach, pictureWidth + reach, pictureHeight + reach}, Budget};

  std::vector<VectorShape> shapes;
  for (const Outline& outline : Shapes) {
    Resolved resolved;
    try {
      if (outline.IsStroke) {
        resolved = ResolveStroke(outline, toPicture * outline.ToDocument, resolving);
      } else {
        Path path = outline.Geometry;
        path.Transform(toPicture);
        resolved = ResolveFill(path, resolving);
      }
    } catch (const UnionTooCostly&) {
      UnionTooLarge = true;
      return std::nullopt;
    }
    if (resolved.Loops.empty()) continue;
    VectorShape shape;
    shape.Color = outline.Color;
    shape.Area = resolved.Area;
    shape.Loops = MakeArray(std::move(resolved.Loops));
    shapes.push_back(std::move(shape));
  }
  if (shapes.empty()) return std::nullopt;

  VectorPicture picture;
  picture.Width = pictureWidth;
  picture.Height = pictureHeight;
  picture.Shapes = MakeArray(std::move(shapes));
  picture.Stroke = 1.0f;
  return picture;
}

}  // namespace gr::SvgFile
