// The state of one Pen Sketch run that its stages share: the settings, the
// darkness and luminance planes, the merged regions and the grid fields.
// Each part is filled by one stage and only read by the later ones.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/PenSketch.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"

namespace gr {
class EffectContext;
}

namespace gr::PenSketch {

// A merged region's cells: minX, minY, maxX, maxY on the small grid.
struct CellBox {
  int32_t MinX = 2147483647, MinY = 2147483647, MaxX = -1, MaxY = -1;
};

// Along-edge angle, coherence and edge strength of every grid cell.
struct GridFields {
  std::vector<float> Angle, Coherence, Edge;
};

struct Run {
  int32_t Width = 0, Height = 0;  // the source's size
  Settings Set;
  GridSize Grid;
  int32_t Seed = 0;
  std::vector<float> Luminance;  // 0 .. 1; the flow lines consume it
  std::vector<float> Darkness;   // 0 paper .. 1 darkest ink
  std::vector<int32_t> Labels;   // merged region of every grid cell
  int32_t RegionCount = 0;
  std::vector<float> Angles;    // hatch angle of every merged region
  std::vector<float> Textures;  // texture score of every merged region
  std::vector<CellBox> Boxes;
  GridFields Fields;
  const EffectContext* Context = nullptr;  // checkpoints of the flow lines; may be null
  WorkTeam Team;
  // Picture-sized planes no longer needed, reused instead of allocated anew
  // (fresh pages of a large plane cost more than filling it).
  std::vector<std::vector<float>> Spares;

  // A spare plane of the picture's size (any contents) or a new one.
  std::vector<float> TakePlane() {
    const size_t n = static_cast<size_t>(Width) * Height;
    if (Spares.empty()) return ZeroedVector<float>(n);
    std::vector<float> plane = std::move(Spares.back());
    Spares.pop_back();
    plane.resize(n);
    return plane;
  }
  void GivePlane(std::vector<float>&& plane) { Spares.push_back(std::move(plane)); }

  // Waits at the pause gate, then stops a cancelled run.
  void Checkpoint() const;

  bool Outside(float x, float y) const {
    return x < 0 || y < 0 || x >= static_cast<float>(Width) || y >= static_cast<float>(Height);
  }
  // The grid cell under a picture point, clamped to the grid.
  int32_t CellAt(float x, float y) const {
    return Clamp(ToInt32(y * Set.GridScale), 0, Grid.Height - 1) * Grid.Width +
           Clamp(ToInt32(x * Set.GridScale), 0, Grid.Width - 1);
  }
  int32_t RegionAt(float x, float y) const { return Labels[static_cast<size_t>(CellAt(x, y))]; }
  // Darkness under a picture point, clamped to the picture.
  float DarknessAt(Point p) const {
    return Darkness[static_cast<size_t>(Clamp(ToInt32(p.Y), 0, Height - 1)) * Width +
                    Clamp(ToInt32(p.X), 0, Width - 1)];
  }
  // Darkness under a point inside the picture.
  float DarknessInside(float x, float y) const {
    return Darkness[static_cast<size_t>(ToInt32(y)) * Width + ToInt32(x)];
  }
};

// body(i) for i in [0, count) on the team; a cancelled token stops the loop
// before it starts, whatever the worker count.
inline void ForEach(const WorkTeam& team, int64_t count, const std::function<void(int64_t)>& body) {
  team.Token().ThrowIfCancellationRequested();
  team.For(count, body);
}

// Blur on the plane itself, with scratch as its working plane.
void BlurInPlace(std::vector<float>& plane, int32_t width, int32_t height, float sigma, std::vector<float>& scratch,
                 const WorkTeam& team);

// The along-edge structure of the unblurred L* grid plane.
GridFields MakeGridFields(const std::vector<float>& light, int32_t gridWidth, int32_t gridHeight,
                          const WorkTeam& team);

// The hatching of merged region e.
RegionHatching PlanRegion(const Run& run, int32_t region);

// The flow lines of the run, traced on the calling thread; the run's
// luminance plane is used up.
std::vector<Polyline> TraceFlowLines(Run& run);

}  // namespace gr::PenSketch
