// The vector form of a line-halftone run: every line is cut into pieces of
// a fixed length, each piece's outline is traced at half-pixel resolution
// and simplified into straight segments, and each piece becomes one shape,
// dark grey or a gradient between the colours it shares with the pieces
// beside it, so colours change smoothly along a line.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/vector/SharedArray.h"
#include "core/vector/VectorLoop.h"
#include "core/vector/VectorShape.h"

namespace gr {

class VectorPicture;

// The line data of one run; an immutable record. Arrays are shared between
// copies and compared by identity.
class HalftoneShapes {
 public:
  using InkPlanes = std::array<std::vector<uint8_t>, 3>;

  int32_t W = 0;
  int32_t H = 0;
  // Half width of the line band at each pixel; -1 at transparent pixels.
  SharedArray<float> HalfWidth = EmptyArray<float>();
  // Line coordinate: line n has its centre where it equals n.
  SharedArray<float> Line = EmptyArray<float>();
  // Local distance between line centres in pixels (1 at transparent pixels).
  SharedArray<float> Pitch = EmptyArray<float>();
  float Spacing = 0;
  // Direction along the lines.
  float Tx = 1;
  float Ty = 0;
  // Where the picture lies in the whole picture (preview crops).
  int32_t Ox = 0;
  int32_t Oy = 0;
  // The blurred red, green and blue of the picture; none in grey mode.
  std::shared_ptr<const InkPlanes> Ink;
  float Colour = 0;

  bool operator==(const HalftoneShapes& other) const;
  std::string ToString() const;

  // One piece of one line, gathered from the pixels inside its band.
  struct Brick {
    std::array<int64_t, 3> Sums{};
    int32_t Line = 0;
    int32_t Segment = 0;
    int32_t MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;  // MinY: the row of its first pixel
    int32_t Count = 0;
  };
  using BrickIndex = std::unordered_map<uint64_t, size_t>;
  static uint64_t BrickKey(int32_t line, int32_t segment);

  // Every piece's shape in the order the pieces were met, on a white
  // backdrop without seam strokes; pieces are traced on the workers.
  std::shared_ptr<VectorPicture> Build(const CancelToken& token) const;

  // The pieces in the order their first pixel is met, row by row.
  std::vector<Brick> Gather(BrickIndex& index, float cellLength, const CancelToken& token) const;
  // One piece's shape, or none when its outline keeps no loop.
  std::optional<VectorShape> Trace(const Brick& brick, const std::vector<Brick>& bricks, const BrickIndex& index,
                                   float cellLength, int32_t margin) const;

  // The three fields sampled bilinearly at (x, y), neighbours clamped to the picture.
  struct Fields {
    float HalfWidth, Line, Pitch;
  };
  Fields Sample(float x, float y) const;

  // Marching squares over a grid of values (positive inside); node (j, i)
  // lies at pixel (x0 + j / 2, y0 + i / 2) and at that plus 0.5 in vector
  // coordinates (pixel centres).
  class Tracer {
   public:
    Tracer(std::vector<float> grid, int32_t cols, int32_t rows, float x0, float y0);
    std::vector<LoopRef> Trace();

    // Grid edges: the top edge of a cell and its left edge; the right edge is
    // the left edge of the cell beside it, the bottom the top of the one below.
    int32_t EdgeId(int32_t col, int32_t row, int32_t edge) const;
    // Keeps the indices 0 ... points.size() of the ring closed by point 0
    // that lie more than 0.2 pixel off the chords of the others.
    static std::vector<bool> Simplify(const std::vector<Point>& points);

   private:
    float Value(int32_t col, int32_t row, int32_t corner) const;
    bool In(int32_t col, int32_t row, int32_t corner) const;
    int32_t EdgeSign(int32_t col, int32_t row, int32_t edge) const;
    int32_t NextEdge(int32_t col, int32_t row, int32_t entry) const;
    Point EdgePoint(int32_t col, int32_t row, int32_t edge) const;
    void TraceLoop(int32_t col, int32_t row, int32_t entry);

    std::vector<float> Grid;
    int32_t Cols, Rows;
    float X0, Y0;
    std::vector<bool> Visited;
    std::vector<uint8_t> Inside;  // value > 0, one byte per node
    std::vector<Point> Points;
    std::vector<LoopRef> Loops;
  };

 private:
  uint32_t ColourAt(const Brick& brick, int32_t segment, const std::vector<Brick>& bricks,
                    const BrickIndex& index) const;
  Point PointAt(int32_t segment, float cellLength) const;
};

}  // namespace gr
