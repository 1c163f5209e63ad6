// Redrawing the full-size source from the label maps of its reduced form:
// a pixel whose fine label disagrees with its coarse one, or that lies near
// a border and is closer in colour to a neighbouring region, is replaced by
// a copy of a nearby source pixel from inside its own region.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/effects/WorkTeam.h"
#include "core/effects/angularity/AngularityPass.h"
#include "core/image/Numerics.h"

namespace gr::Angularity {
namespace {

struct Offset {
  int32_t X, Y, Distance;
};

// Every (x, y) with 0 < x^2 + y^2 <= r^2, nearest first, then by y, then x.
std::vector<Offset> DiscOffsets(int32_t r) {
  std::vector<Offset> offsets;
  for (int32_t y = -r; y <= r; ++y) {
    for (int32_t x = -r; x <= r; ++x) {
      int32_t d = x * x + y * y;
      if (d > 0 && d <= r * r) offsets.push_back({x, y, d});
    }
  }
  std::sort(offsets.begin(), offsets.end(), [](const Offset& a, const Offset& b) {
    if (a.Distance != b.Distance) return a.Distance < b.Distance;
    return a.Y != b.Y ? a.Y < b.Y : a.X < b.X;
  });
  return offsets;
}

using Colour = std::array<int32_t, 3>;

int32_t ColourDistance(uint32_t pixel, const Colour& mean) {
  int32_t dr = static_cast<int32_t>((pixel >> 16) & 255) - mean[0];
  int32_t dg = static_cast<int32_t>((pixel >> 8) & 255) - mean[1];
  int32_t db = static_cast<int32_t>(pixel & 255) - mean[2];
  return dr * dr + dg * dg + db * db;
}

// The working-size analysis the redraw consults.
class WorkingMaps {
 public:
  WorkingMaps(const PixelBuffer& resized, const Simplified& maps, int32_t tw, int32_t th, int32_t radius)
      : Coarse(maps.Coarse), Fine(maps.Fine), W(tw), H(th), Offsets(DiscOffsets(radius)),
        Interior(static_cast<size_t>(tw) * th), NearEdge(static_cast<size_t>(tw) * th) {
    FindInterior();
    FindNearEdge();
    Average(resized);
  }

  // The index of the offset that replaces a pixel of region l seen at
  // working pixel (cx, cy): the first whose pixel is of region l, interior
  // and not near an edge; else the first interior one; else the first one
  // of region l at all; -1 for none.
  int32_t Search(int32_t cx, int32_t cy, int32_t l) const {
    // The offsets are ordered by distance, so once they reach beyond the
    // farthest corner of the box of a kind of pixel, none of that kind can
    // follow; this ends the scan early without changing what it finds.
    const int64_t reachBest = Boxes[l][kBest].Reach(cx, cy);
    const int64_t reachInterior = Boxes[l][kInterior].Reach(cx, cy);
    const int64_t reachAny = Boxes[l][kAny].Reach(cx, cy);
    int32_t interior = -1, any = -1;
    for (size_t k = 0; k < Offsets.size(); ++k) {
      const Offset& o = Offsets[k];
      if (o.Distance > reachBest) {
        if (interior >= 0) return interior;
        if (o.Distance > reachInterior && (any >= 0 || o.Distance > reachAny)) return any;
      }
      int32_t x = cx + o.X, y = cy + o.Y;
      if (x < 0 || x >= W || y < 0 || y >= H) continue;
      size_t i = static_cast<size_t>(y) * W + x;
      if (Coarse[i] != l) continue;
      if (Interior[i] && !NearEdge[i]) return static_cast<int32_t>(k);
      if (Interior[i] && interior < 0) interior = static_cast<int32_t>(k);
      if (any < 0) any = static_cast<int32_t>(k);
    }
    return interior >= 0 ? interior : any;
  }

  // Whether a working pixel of the 7 x 7 around (cx, cy) belongs to another
  // region whose mean is closer to the pixel than region l's.
  bool CloserRegionNear(uint32_t pixel, int32_t cx, int32_t cy, int32_t l) const {
    int32_t own = ColourDistance(pixel, Means[l]);
    for (int32_t y = std::max(0, cy - 3); y <= std::min(H - 1, cy + 3); ++y) {
      for (int32_t x = std::max(0, cx - 3); x <= std::min(W - 1, cx + 3); ++x) {
        int32_t other = Coarse[static_cast<size_t>(y) * W + x];
        if (other != l && ColourDistance(pixel, Means[other]) < own) return true;
      }
    }
    return false;
  }

  int32_t FineAtCentre(int32_t x, int32_t y) const {
    return Fine[static_cast<size_t>(4 * y + 2) * (4 * W) + (4 * x + 2)];
  }

  const std::vector<int32_t>& Coarse;
  const std::vector<int32_t>& Fine;
  const int32_t W, H;
  const std::vector<Offset> Offsets;
  std::vector<uint8_t> Interior;
  std::vector<uint8_t> NearEdge;

 private:
  // The bounding box of a region's pixels of one kind: all of them, the
  // interior ones, and the interior ones away from edges.
  enum Kind { kAny, kInterior, kBest };
  struct Box {
    int32_t Left = std::numeric_limits<int32_t>::max(), Top = std::numeric_limits<int32_t>::max();
    int32_t Right = -1, Bottom = -1;
    void Add(int32_t x, int32_t y) {
      Left = std::min(Left, x), Right = std::max(Right, x);
      Top = std::min(Top, y), Bottom = std::max(Bottom, y);
    }
    // The squared distance from (x, y) to the farthest corner; -1 when empty.
    int64_t Reach(int32_t x, int32_t y) const {
      if (Right < 0) return -1;
      int64_t dx = std::max(x - Left, Right - x), dy = std::max(y - Top, Bottom - y);
      return dx * dx + dy * dy;
    }
  };

  void FindInterior() {
    for (int32_t y = 1; y + 1 < H; ++y) {
      for (int32_t x = 1; x + 1 < W; ++x) {
        size_t i = static_cast<size_t>(y) * W + x;
        int32_t l = Coarse[i];
        bool all = true;
        for (int32_t dy = -1; dy <= 1 && all; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) {
            if (Coarse[i + static_cast<ptrdiff_t>(dy) * W + dx] != l) {
              all = false;
              break;
            }
          }
        }
        Interior[i] = all;
      }
    }
  }

  void FindNearEdge() {
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        if (Coarse[static_cast<size_t>(y) * W + x] == FineAtCentre(x, y)) continue;
        for (int32_t ny = std::max(0, y - 3); ny <= std::min(H - 1, y + 3); ++ny) {
          for (int32_t nx = std::max(0, x - 3); nx <= std::min(W - 1, x + 3); ++nx) {
            NearEdge[static_cast<size_t>(ny) * W + nx] = 1;
          }
        }
      }
    }
  }

  // Mean straight colour and boxes of every coarse region.
  void Average(const PixelBuffer& resized) {
    int32_t regions = *std::max_element(Coarse.begin(), Coarse.end()) + 1;
    std::vector<std::array<int64_t, 3>> sums(regions, {0, 0, 0});
    std::vector<int64_t> counts(regions);
    Boxes.assign(regions, {});
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        size_t i = static_cast<size_t>(y) * W + x;
        int32_t l = Coarse[i];
        uint32_t pixel = resized.Pixels[i];
        sums[l][0] += (pixel >> 16) & 255, sums[l][1] += (pixel >> 8) & 255, sums[l][2] += pixel & 255;
        ++counts[l];
        Boxes[l][kAny].Add(x, y);
        if (Interior[i]) Boxes[l][kInterior].Add(x, y);
        if (Interior[i] && !NearEdge[i]) Boxes[l][kBest].Add(x, y);
      }
    }
    Means.resize(regions);
    for (int32_t l = 0; l < regions; ++l) {
      for (int c = 0; c < 3; ++c) {
        Means[l][c] = counts[l] > 0 ? static_cast<int32_t>(sums[l][c] / counts[l]) : 0;
      }
    }
  }

  std::vector<Colour> Means;
  std::vector<std::array<Box, 3>> Boxes;
};

// The replacement offset of every (working pixel, label) that the redraw can
// ask for: the labels of the pixel's fine block that differ from its coarse
// label, and the coarse label itself near an edge. Depends on the working
// maps only, so it is found once per working pixel rather than per output
// pixel.
class Replacements {
 public:
  Replacements(const WorkingMaps& maps, const WorkTeam& team) : Maps(maps), Rows(maps.H) {
    team.For(maps.H, [&](int64_t y) { FillRow(static_cast<int32_t>(y)); });
  }

  int32_t Find(int32_t cx, int32_t cy, int32_t l) const {
    const Row& row = Rows[cy];
    for (int32_t e = row.Start[cx]; e < row.Start[cx + 1]; ++e) {
      if (row.Labels[e] == l) return row.Offsets[e];
    }
    return -1;
  }

 private:
  struct Row {
    std::vector<int32_t> Start, Labels, Offsets;
  };

  void FillRow(int32_t cy) {
    Row& row = Rows[cy];
    const int32_t w = Maps.W;
    row.Start.resize(w + 1);
    for (int32_t cx = 0; cx < w; ++cx) {
      row.Start[cx] = static_cast<int32_t>(row.Labels.size());
      size_t i = static_cast<size_t>(cy) * w + cx;
      int32_t coarse = Maps.Coarse[i];
      auto add = [&](int32_t l) {
        for (size_t e = row.Start[cx]; e < row.Labels.size(); ++e) {
          if (row.Labels[e] == l) return;
        }
        row.Labels.push_back(l);
        row.Offsets.push_back(Maps.Search(cx, cy, l));
      };
      if (Maps.NearEdge[i]) add(coarse);
      for (int32_t fy = 4 * cy; fy < 4 * cy + 4; ++fy) {
        for (int32_t fx = 4 * cx; fx < 4 * cx + 4; ++fx) {
          int32_t l = Maps.Fine[static_cast<size_t>(fy) * (4 * w) + fx];
          if (l != coarse) add(l);
        }
      }
    }
    row.Start[w] = static_cast<int32_t>(row.Labels.size());
  }

  const WorkingMaps& Maps;
  std::vector<Row> Rows;
};

}  // namespace

PixelBuffer Render(const PixelBuffer& source, const PixelBuffer& resized, const Simplified& maps, int32_t tw,
                   int32_t th, float s, const CancelToken& cancel) {
  const int32_t sw = source.Width, sh = source.Height;
  const int32_t radius = ReplacementRadius(s);
  WorkTeam team(cancel);
  const WorkingMaps working(resized, maps, tw, th, radius);
  const Replacements replacements(working, team);

  // Fine cell of every output column and row, and the output shift of every
  // working offset.
  std::vector<int32_t> fineX(sw), fineY(sh), shiftX(2 * radius + 1), shiftY(2 * radius + 1);
  for (int32_t x = 0; x < sw; ++x) fineX[x] = std::min(4 * tw - 1, ToInt32((x + 0.5) * (4 * tw) / sw));
  for (int32_t y = 0; y < sh; ++y) fineY[y] = std::min(4 * th - 1, ToInt32((y + 0.5) * (4 * th) / sh));
  for (int32_t o = -radius; o <= radius; ++o) {
    shiftX[o + radius] = RoundToInt32(static_cast<double>(o * sw) / tw);
    shiftY[o + radius] = RoundToInt32(static_cast<double>(o * sh) / th);
  }

  PixelBuffer out = source.Clone();
  team.For(sh, [&](int64_t row) {
    cancel.ThrowIfCancellationRequested();
    const int32_t y = static_cast<int32_t>(row);
    const int32_t fy = fineY[y], cy = fy / 4;
    const uint32_t* in = source.Pixels.data() + static_cast<size_t>(y) * sw;
    uint32_t* dst = out.Pixels.data() + static_cast<size_t>(y) * sw;
    for (int32_t x = 0; x < sw; ++x) {
      const int32_t fx = fineX[x], cx = fx / 4;
      const int32_t l = maps.Fine[static_cast<size_t>(fy) * (4 * tw) + fx];
      const size_t c = static_cast<size_t>(cy) * tw + cx;
      if (working.Coarse[c] == l) {
        if (!working.NearEdge[c] || !working.CloserRegionNear(in[x], cx, cy, l)) continue;
      }
      int32_t k = replacements.Find(cx, cy, l);
      if (k < 0) continue;
      const Offset& o = working.Offsets[k];
      int32_t sx = Clamp(x + shiftX[o.X + radius], 0, sw - 1);
      int32_t sy = Clamp(y + shiftY[o.Y + radius], 0, sh - 1);
      dst[x] = source.Pixels[static_cast<size_t>(sy) * sw + sx];
    }
  });
  return out;
}

}  // namespace gr::Angularity
