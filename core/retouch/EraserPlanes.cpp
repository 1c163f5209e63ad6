#include "core/retouch/EraserPlanes.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "core/Errors.h"
#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"

namespace gr::SmartEraser {
namespace {

constexpr int32_t kTile = 64;
// Planes smaller than this are cheaper on the calling thread than on a team.
constexpr int64_t kParallelCells = 65536;

// One direction of the chamfer pass over the skewed tile (column c, row r):
// rows 64r .. 64r + 63, and in row y the columns 64c - y .. 64c - y + 63, so
// every cell's upper-right neighbour lies in this tile or an earlier one.
void ForwardTile(std::vector<int32_t>& d, int32_t w, int32_t h, int32_t c, int32_t r) {
  const int32_t yEnd = std::min(h, (r + 1) * kTile);
  for (int32_t y = r * kTile; y < yEnd; ++y) {
    const int32_t xStart = std::max(0, c * kTile - y), xEnd = std::min(w, c * kTile - y + kTile);
    int32_t* row = d.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    const int32_t* up = y > 0 ? row - w : nullptr;
    for (int32_t x = xStart; x < xEnd; ++x) {
      int32_t v = row[x];
      if (v == 0) continue;
      if (x > 0) v = std::min(v, row[x - 1] + 3);
      if (up != nullptr) {
        v = std::min(v, up[x] + 3);
        if (x > 0) v = std::min(v, up[x - 1] + 4);
        if (x + 1 < w) v = std::min(v, up[x + 1] + 4);
      }
      row[x] = v;
    }
  }
}

void BackwardTile(std::vector<int32_t>& d, int32_t w, int32_t h, int32_t c, int32_t r) {
  const int32_t yEnd = std::min(h, (r + 1) * kTile);
  for (int32_t y = yEnd - 1; y >= r * kTile; --y) {
    const int32_t xStart = std::max(0, c * kTile - y), xEnd = std::min(w, c * kTile - y + kTile);
    int32_t* row = d.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    const int32_t* down = y + 1 < h ? row + w : nullptr;
    for (int32_t x = xEnd - 1; x >= xStart; --x) {
      int32_t v = row[x];
      if (v == 0) continue;
      if (x + 1 < w) v = std::min(v, row[x + 1] + 3);
      if (down != nullptr) {
        v = std::min(v, down[x] + 3);
        if (x > 0) v = std::min(v, down[x - 1] + 4);
        if (x + 1 < w) v = std::min(v, down[x + 1] + 4);
      }
      row[x] = v;
    }
  }
}

// The shared state of one parallel wavefront. Tiles are numbered in the
// order of the pass (a reverse pass numbers them from the last one), so
// the predecessors of a tile are always its left and upper neighbours here.
class Wavefront {
 public:
  Wavefront(int32_t columns, int32_t rows, int32_t rounds)
      : Columns(columns), Rows(rows), Rounds(rounds),
        Total(int64_t{columns} * rows * rounds),
        Pending(static_cast<size_t>(Total)) {
    for (int32_t k = 0; k < rounds; ++k) {
      for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
          int32_t count = (c > 0) + (r > 0);
          if (k > 0) count += 1 + (c + 1 < columns) + (r + 1 < rows);
          Pending[Slot(c, r, k)] = count;
        }
      }
    }
    Ready.push_back(0);
  }

  // One worker: takes ready tiles until every tile of every round has run
  // or some tile has failed. Waits on the condition variable, not a spin,
  // while no tile is ready.
  void Work(const std::function<void(int64_t)>& run) {
    std::unique_lock lock(Mutex);
    for (;;) {
      Wake.wait(lock, [&] { return Failed || Done == Total || !Ready.empty(); });
      if (Failed || Done == Total) return;
      // The tile released last is the one whose neighbour just ran here,
      // still in this core's cache.
      const int64_t slot = Ready.back();
      Ready.pop_back();
      lock.unlock();
      try {
        run(slot % (int64_t{Columns} * Rows));
      } catch (...) {
        lock.lock();
        Failed = true;
        Wake.notify_all();
        throw;
      }
      lock.lock();
      const size_t before = Ready.size();
      Finish(slot);
      ++Done;
      // This worker takes one released tile itself; only the others need
      // a waiting worker.
      if (Done == Total) {
        Wake.notify_all();
      } else {
        for (size_t extra = Ready.size() - before; extra > 1; --extra) Wake.notify_one();
      }
    }
  }

 private:
  size_t Slot(int32_t c, int32_t r, int32_t k) const {
    return static_cast<size_t>(c) + static_cast<size_t>(Columns) * (static_cast<size_t>(r) + static_cast<size_t>(Rows) * static_cast<size_t>(k));
  }

  void Release(int32_t c, int32_t r, int32_t k) {
    const size_t s = Slot(c, r, k);
    if (--Pending[s] == 0) Ready.push_back(static_cast<int64_t>(s));
  }

  // Counts a finished tile off its successors in this round, its own next
  // round and its predecessors' next round (which must not overwrite what
  // this round still read).
  void Finish(int64_t slot) {
    const int64_t perRound = int64_t{Columns} * Rows;
    const int32_t k = static_cast<int32_t>(slot / perRound);
    const int32_t tile = static_cast<int32_t>(slot % perRound);
    const int32_t c = tile % Columns, r = tile / Columns;
    if (c + 1 < Columns) Release(c + 1, r, k);
    if (r + 1 < Rows) Release(c, r + 1, k);
    if (k + 1 < Rounds) {
      Release(c, r, k + 1);
      if (c > 0) Release(c - 1, r, k + 1);
      if (r > 0) Release(c, r - 1, k + 1);
    }
  }

  const int32_t Columns, Rows, Rounds;
  const int64_t Total;
  std::vector<int32_t> Pending;
  std::deque<int64_t> Ready;
  int64_t Done = 0;
  bool Failed = false;
  std::mutex Mutex;
  std::condition_variable Wake;
};

}  // namespace

std::string Rect::ToString() const { return fmt::format("Rect {{ X0 = {}, Y0 = {}, X1 = {}, Y1 = {} }}", X0, Y0, X1, Y1); }

Rect Intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.X0, b.X0), std::max(a.Y0, b.Y0), std::min(a.X1, b.X1), std::min(a.Y1, b.Y1)};
  if (r.X0 >= r.X1 || r.Y0 >= r.Y1) return {};
  return r;
}

Rect Union(const Rect& a, const Rect& b) {
  return {std::min(a.X0, b.X0), std::min(a.Y0, b.Y0), std::max(a.X1, b.X1), std::max(a.Y1, b.Y1)};
}

void DistancePass(int32_t columns, int32_t rows, bool reverse, bool parallel,
                  const std::function<void(int32_t)>& action, int32_t rounds) {
  if (columns <= 0 || rows <= 0 || rounds <= 0) return;
  const int32_t count = columns * rows;
  const int32_t limit = rounds == 1 ? std::min(columns, rows) : count;
  const int32_t workers = std::min(Parallelism::WorkerCount(), limit);
  if (!parallel || workers < 2) {
    for (int32_t k = 0; k < rounds; ++k) {
      for (int32_t i = 0; i < count; ++i) action(reverse ? count - 1 - i : i);
    }
    return;
  }
  Wavefront wave(columns, rows, rounds);
  const std::function<void(int64_t)> run = [&](int64_t tile) {
    const int32_t i = static_cast<int32_t>(tile);
    action(reverse ? count - 1 - i : i);
  };
  WorkTeam team;
  team.For(workers, [&](int64_t) { wave.Work(run); });
}

void CheckPlane(size_t size, int32_t w, int32_t h, const char* name) {
  if (w < 0 || h < 0 || size != static_cast<size_t>(w) * static_cast<size_t>(h)) {
    throw ArgumentError(fmt::format("the {} plane holds {} elements, not {} x {}", name, size, w, h));
  }
}

std::vector<int32_t> Dilate(const std::vector<uint8_t>& hole, int32_t w, int32_t h, bool inside) {
  CheckPlane(hole.size(), w, h, "hole");
  std::vector<int32_t> d(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  if (d.empty()) return d;
  const bool parallel = int64_t{w} * h >= kParallelCells;
  const auto seed = [&](int64_t y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
    for (size_t i = row; i < row + static_cast<size_t>(w); ++i) {
      if ((hole[i] != 0) == inside) d[i] = kUnreached;
    }
  };
  if (parallel) {
    WorkTeam().For(h, seed);
  } else {
    for (int32_t y = 0; y < h; ++y) seed(y);
  }
  const int32_t columns = (w + h + 62) / kTile, rows = (h + kTile - 1) / kTile;
  DistancePass(columns, rows, false, parallel,
               [&](int32_t t) { ForwardTile(d, w, h, t % columns, t / columns); });
  DistancePass(columns, rows, true, parallel,
               [&](int32_t t) { BackwardTile(d, w, h, t % columns, t / columns); });
  return d;
}

int32_t HoleSize(const std::vector<uint8_t>& hole, int32_t w, int32_t h) {
  const std::vector<int32_t> d = Dilate(hole, w, h, true);
  std::vector<int32_t> rowMax(static_cast<size_t>(std::max(h, 0)), 0);
  const auto scan = [&](int64_t y) {
    const int32_t* row = d.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    int32_t best = 0;
    for (int32_t x = 0; x < w; ++x) {
      if (row[x] < 0x0FFFFFFF) best = std::max(best, row[x]);
    }
    rowMax[static_cast<size_t>(y)] = best;
  };
  if (int64_t{w} * h >= kParallelCells) {
    WorkTeam().For(h, scan);
  } else {
    for (int32_t y = 0; y < h; ++y) scan(y);
  }
  const int32_t most = rowMax.empty() ? 0 : *std::max_element(rowMax.begin(), rowMax.end());
  return 2 * most / 3 + 1;
}

}  // namespace gr::SmartEraser
