// Many small marks drawn onto a picture on several workers, with exactly the
// pixels an untransformed Canvas gives when it draws them one after another.
// Each queued mark's coverage is rasterised alone by Cairo into an 8-bit mask
// of its own (the coverage of a path does not depend on what lies under it);
// then strips of the picture blend, each on its own, the marks that reach
// them in the order they were queued, with Cairo's own integer blending.
// Antialiased fills and strokes with source-over or multiply go this way;
// anything else is drawn by a canvas in its turn. One thread drives a batch;
// the pixels must stay in place while it lives.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/image/Canvas.h"

namespace gr {

class MarkBatch {
 public:
  MarkBatch(uint32_t* pixels, int width, int height, WorkTeam team = WorkTeam());
  explicit MarkBatch(PixelBuffer& picture, WorkTeam team = WorkTeam())
      : MarkBatch(picture.Pixels.data(), picture.Width, picture.Height, std::move(team)) {}
  ~MarkBatch();
  MarkBatch(const MarkBatch&) = delete;
  MarkBatch& operator=(const MarkBatch&) = delete;

  // Queues Canvas::DrawPath(path, paint).
  void DrawPath(const Path& path, const Paint& paint);
  // Queues SkiaDraw::FillPath(path, paint); the path gains its guard point.
  void FillPath(Path& path, const Paint& paint);
  // Queues SkiaDraw::StrokePath(path, stroke, fill); fill's colour is set.
  void StrokePath(const Path& path, const Paint& stroke, Paint& fill);

  // Draws every queued mark into the pixels and empties the queue. Marks
  // are also drawn when the queue grows large, so draw only while the
  // pixels may be written.
  void Flush();
  size_t Pending() const { return Count; }

  // The premultiplied pixel Cairo paints for a straight colour 0xAARRGGBB.
  static uint32_t Premultiplied(uint32_t colour);

 private:
  struct Mark {
    int32_t Left, Top, Cols, Rows;
    size_t Offset;     // of its coverage, rows of Cols bytes
    size_t FirstSpan;  // of its rows' spans
    uint32_t Source;  // premultiplied
    BlendMode Blend;
  };
  // False when the canvas must draw the mark; ink bounds the path's points.
  bool Queue(const Path& path, const Paint& paint, const Rect& ink);
  void DrawDirect(const Path& path, const Paint& paint);
  void Rasterise();
  std::vector<uint8_t> TakeWindow();
  void GiveBackWindow(std::vector<uint8_t> window);
  // Bytes per row of a picture-wide 8-bit mask.
  int64_t WindowStride() const { return (int64_t{Width} + 3) / 4 * 4; }
  void Blend();

  uint32_t* Pixels;
  int Width, Height;
  WorkTeam Team;
  std::unique_ptr<Canvas> Direct;
  std::vector<Mark> Marks;
  std::vector<Path> Paths;
  std::vector<Paint> MaskPaints;
  // Every byte a flush reads was written by its rasterising first, so the
  // storage is neither cleared nor kept when it grows: its pages are first
  // touched by the workers that write the masks.
  std::unique_ptr<uint8_t[]> Coverage;
  size_t CoverageCapacity = 0;
  // Clear windows of earlier runs (see Rasterise), kept for the next ones.
  std::mutex WindowsLock;
  std::vector<std::vector<uint8_t>> Windows;
  // The columns of a mask row that hold coverage.
  struct RowSpan {
    int32_t First, Last;
  };
  std::vector<RowSpan> Spans;
  // Per tile of a flush, the marks that reach it in their order.
  std::vector<std::vector<size_t>> Tiles;
  size_t Count = 0;
  size_t CoverageBytes = 0;
  size_t SpanCount = 0;
};

}  // namespace gr
