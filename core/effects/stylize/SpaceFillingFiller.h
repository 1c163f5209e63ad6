// The placement of the space-filling effects: analyses the work canvas
// (edges, window colour variance, calm candidate windows), then places
// shapes from the largest size down in geometric steps without letting two
// share a pixel, and plugs the remaining gaps with small shapes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "core/effects/stylize/SpaceFilling.h"
#include "core/image/DelphiRandom.h"
#include "core/image/Numerics.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;
class WorkTeam;

namespace SpaceFilling {

// What the five sliders become on a w x h work canvas (each slider held to
// 0 ... 100 first, so that window sums stay exact and the tries bounded).
struct Settings {
  int32_t BaseTries = 0;
  int32_t Angles = 1;
  int32_t Partitions = 16;
  int32_t Seed = 1969;
  float MaxSize = 0, MinSize = 0;
  float Tolerance2 = 0;
  int64_t FullCount = 0;
  bool operator==(const Settings&) const = default;
};
Settings SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t width, int32_t height,
                     bool wholePicture, const Style& style);

// The sizes of the levels, largest first.
std::vector<float> LevelSizes(const Settings& settings);

// A pixel that stopped a shape, or none.
struct Hit {
  int32_t X = -1, Y = -1;
};

// The last few pixels that stopped turns of one sample's shape: the next
// turn is stopped by one of them more often than by the last alone.
struct Hits {
  static constexpr int kKept = 3;
  Hit Kept[kKept];
  int Count = 0, Next = 0;
  void Add(const Hit& hit) {
    Kept[Next] = hit;
    Next = (Next + 1) % kKept;
    Count = std::min(Count + 1, kKept);
  }
};

template <typename T>
class Filler {
 public:
  // Settings, seeds and the whole analysis of the canvas (which must outlive
  // the filler).
  Filler(const PixelBuffer& canvas, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
         EffectContext& context, const Style& style);

  // The whole placement; called once.
  std::vector<Placed> Fill();

  // The shapes placed up to the last finished level (live view), or empty.
  std::shared_ptr<const std::vector<Placed>> Snapshot() const { return Published.load(); }

  // --- The analysis, open for tests ------------------------------------------
  const Settings& Setup() const { return S; }
  const std::vector<float>& Gradient() const { return GradientMap; }
  const std::vector<std::pair<int32_t, int32_t>>& EdgePoints() const { return Edges; }
  const std::vector<Candidate>& Candidates() const { return Ranked; }
  uint32_t WindowSum(int k, int32_t x0, int32_t y0, int32_t x1, int32_t y1) const;
  float WindowVariance(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const;
  bool Used(int32_t x, int32_t y) const { return Bit(UsedBits, x, y); }

 private:
  void BuildGradient(const WorkTeam& team);
  void BuildSums(const WorkTeam& team);
  void OrderCandidates(const WorkTeam& team);
  bool Calm(int32_t x, int32_t y, int32_t m) const;

  void PlaceRanked(float d);
  int32_t PlaceLevel(float d, float v, float g, float h, int32_t tries);
  struct Round;
  // Draws the positions of one partition's samples in order, judging them
  // a chunk at a time unless another worker has taken the chunk first.
  void DrawPartition(Round& round, int32_t partition) const;
  // Judges the oldest drawn chunk of the partition nobody has taken yet;
  // false when there is none.
  bool JudgeChunk(Round& round, int32_t partition) const;
  void JudgeSample(Round& round, int32_t partition, int32_t n) const;
  // One draw of a position: where, the generator state after it, and the
  // used-mask bit of its pixel.
  // A draw on an edge point's circle whose pixel was found without the
  // exact sine and cosine keeps its angle and point instead of its place,
  // which is made only when the draw is taken.
  // Half a cache line, so that the draws kept ahead are cheap to pass on.
  struct Draw {
    float X = 0, Y = 0;
    uint32_t State = 0;
    uint32_t Word = 0;
    float Angle = 0;
    int32_t EdgeX = 0, EdgeY = 0;
    uint8_t Bit = 0;
    bool Placeless = false;
  };
  // Draws already made from the generator's current state, oldest first.
  // They stay valid while nothing else draws from that state and the
  // placement between two samples changes none of what a draw reads.
  struct Ahead {
    static constexpr unsigned kSize = 4;
    Draw Made[kSize];
    unsigned First = 0, Count = 0;
  };
  // What every draw of one round's samples shares: the level's size, edge
  // share and margin, the states below which a draw goes to an edge point,
  // and the divisions of the edge and open-cell counts.
  // How one axis holds a draw's coordinate within the margin: below Low it
  // becomes LowValue, above High HighValue (doubles, as the comparisons
  // are made), with the pixels of those two values; and the same for a
  // cell's pixel k, whose centre k + 0.5 is held when k < LowCell or
  // k > HighCell.
  struct Axis {
    double Low = 0, High = 0;
    float LowValue = 0, HighValue = 0;
    int32_t LowPixel = 0, HighPixel = 0, LowCell = 0, HighCell = 0, Last = 0;
  };
  struct DrawSetup {
    float S = 0, V = 0, M = 0;
    uint64_t EdgeBelow = 0;
    Remainder32 EdgeCount, CellCount;
    Axis AxisX, AxisY;
    // Whether an edge draw's pixel may be found from a close sine and
    // cosine: the canvas is small enough for floats to be finer than the
    // margin kept from the pixels' borders.
    bool CloseAngles = false;
  };
  DrawSetup SetupDraws(float s, float v) const;
  Axis AxisFor(float m, int32_t extent) const;
  std::pair<float, float> EdgePlace(const DrawSetup& setup, float angle, int32_t ex, int32_t ey) const;
  std::pair<float, float> SamplePosition(const DrawSetup& setup, uint32_t& state, Ahead& ahead) const;
  // Makes the draw in place: a draw returned by value was copied out of the
  // stores that made it before they could be forwarded.
  void DrawOnce(const DrawSetup& setup, uint32_t state, Draw& d) const;
  struct Judged {
    bool Ok = false;
    uint32_t Colour = 0;
    float Score = 0;
  };
  Judged Evaluate(float x, float y, float s, float cos, float sin, float g, float h, Hits* hits = nullptr) const;
  bool Stopped(const T& shape, const Box& b, int32_t step, bool sized, float g, Hits* hits) const;
  bool StopsEveryTurn(float x, float y, float s, int32_t step) const;
  void SetEdgeLimit(float g, const WorkTeam& team);
  bool Bit(const std::vector<uint64_t>& bits, int32_t x, int32_t y) const {
    return (bits[static_cast<size_t>(y) * Words + static_cast<size_t>(x >> 6)] >> (x & 63)) & 1u;
  }
  bool Fits(float x, float y, float s, float cos, float sin) const;
  void Commit(const Placed& shape);
  void Occupy(size_t i);
  // Counts pixels newly taken in a cell.
  void Take(size_t cell, int32_t pixels);
  bool CellsFree(const Box& box) const;
  void RefreshCells();
  Box PixelBox(const T& shape, float x, float y, float s, bool exact) const;
  void FillGaps();
  std::pair<float, float> Rotate(float angle) const;
  void Publish();

  const PixelBuffer& Canvas;
  EffectContext& Context;
  Style St;
  Settings S;
  DelphiRandom SortRandom;
  int32_t W, H;

  std::vector<float> GradientMap;
  std::vector<std::pair<int32_t, int32_t>> Edges;
  // The edge points as x + 65536 y, when the canvas is small enough: half
  // the cache lines of the pairs for the placement's random reads.
  std::vector<uint32_t> EdgeCodes;
  // Tables B, G, R, B², G², R² and strong edges, interleaved per entry.
  static constexpr size_t kTables = 7;
  std::vector<uint32_t> Sums;
  std::vector<Candidate> Ranked;
  size_t Cursor = 0;

  // One bit per pixel, rows of Words words: the pixels taken by a shape (or
  // too transparent to take), and those or the ones whose gradient exceeds
  // EdgeLimit. Bits rather than bytes, so that the random probes of the
  // placement stay in the cache.
  size_t Words = 0;
  std::vector<uint64_t> UsedBits, Stop;
  float EdgeLimit = std::numeric_limits<float>::quiet_NaN();
  int64_t UsedCount = 0;
  int32_t CellsX = 0, CellCount = 0;
  // Per cell its taken and whole pixel counts; the cells not yet full
  // first, as column + 65536 row, so that a draw needs no division.
  std::vector<int32_t> CellUsed, CellPixels;
  std::vector<uint32_t> CellOrder;
  int32_t ActiveCells = 0;
  // Each cell's place in CellOrder, and the cells filled up since the order
  // was last refreshed.
  std::vector<int32_t> CellPlace;
  std::vector<int32_t> Filled;

  std::vector<Placed> PlacedList;
  std::atomic<std::shared_ptr<const std::vector<Placed>>> Published;
};

// The placed shapes drawn over the canvas (the background, else white when
// the work canvas is opaque, else transparent), with the context's shape
// contours when it asks for them.
template <typename T>
PixelBuffer Render(const PixelBuffer& work, const std::vector<Placed>& placed, const EffectContext& context,
                   const Style& style);

// The live view of a filler's placement: the canvas with the shapes of the
// finished levels; each call draws only what was added since the last.
template <typename T>
std::function<PixelBuffer()> LiveView(std::shared_ptr<const PixelBuffer> work,
                                      std::shared_ptr<const Filler<T>> filler, const EffectContext& context);

}  // namespace SpaceFilling
}  // namespace gr
