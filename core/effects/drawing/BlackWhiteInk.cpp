#include "core/effects/drawing/BlackWhiteInk.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/drawing/DrawingLoops.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"

namespace gr::BlackWhiteInk {

Settings Settings::From(int32_t p1, int32_t p2, int32_t p3, int32_t p4) {
  Settings s;
  s.Detail = 192 - int64_t{RoundToInt32(p1 * 2.55)};
  s.Light = (int64_t{RoundToInt32(p2 * 2.55)} - 15) * 5;
  s.OffsetShift = int64_t{p4} * 2 - 100;
  s.Strength = RoundToInt32(p3 * 2.55);
  s.Simplifies = p3 > 0;
  return s;
}

std::vector<int32_t> MeanRows(int32_t height) {
  int32_t count = std::min(height, 50);
  int32_t step = std::max(height / 50, 1);
  std::vector<int32_t> rows(static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) rows[i] = std::min(i * step, height - 1);
  return rows;
}

namespace {

constexpr uint32_t kSeeThrough = 0x09FFFFFFu;  // above it, alpha is at least 10

size_t At(int64_t x, int64_t y, int32_t width) { return static_cast<size_t>(y * width + x); }

// A window pass over rows -radius ... radius, parallel over bands of rows:
// each band computes the row values (`perRow` times width of them) of the
// rows it needs, clamped to the picture, then combines them; row(dy) gives
// the values of row clamp(y + dy). Only the band's rows are held at a time.
template <typename RowPass, typename ColumnPass>
void WindowByBands(int32_t width, int32_t height, int32_t radius, int32_t perRow, const CancelToken& cancel,
                   RowPass rowPass, ColumnPass columnPass) {
  constexpr int32_t kBand = 32;
  const int64_t bands = (height + kBand - 1) / kBand;
  const size_t rowLength = static_cast<size_t>(width) * perRow;
  cancel.ThrowIfCancellationRequested();
  // Each worker keeps its rows' storage over its bands: storage freed band
  // by band goes back to the system, and each return stops every processor.
  WorkTeam(cancel).ForRanges(bands, [&](int64_t firstBand, int64_t lastBand) {
    std::vector<int32_t> rows;
    for (int64_t band = firstBand; band < lastBand; ++band) {
      const int32_t first = static_cast<int32_t>(band) * kBand, end = std::min(first + kBand, height);
      const int32_t top = first - radius, count = end - first + 2 * radius;
      rows.resize(rowLength * count);
      for (int32_t k = 0; k < count; ++k) rowPass(Clamp(top + k, 0, height - 1), &rows[rowLength * k]);
      for (int32_t y = first; y < end; ++y) {
        columnPass(y, [&](int32_t dy) { return &rows[rowLength * (y + dy - top)]; });
      }
    }
  });
}

// Integer luminance of the stored (premultiplied) channels; nearly transparent
// pixels count as paper.
std::vector<uint8_t> Grey(const PixelBuffer& source, const CancelToken& cancel) {
  std::vector<uint8_t> grey = ZeroedVector<uint8_t>(source.Pixels.size());
  DrawingLoops::ForRows(cancel, source.Height, [&](int64_t y) {
    for (int32_t x = 0; x < source.Width; ++x) {
      uint32_t p = source.Pixels[At(x, y, source.Width)];
      uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      grey[At(x, y, source.Width)] = p > kSeeThrough ? static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000) : 255;
    }
  });
  return grey;
}

// The 3 x 3 mean of the grey picture.
std::vector<uint8_t> Smooth(const std::vector<uint8_t>& grey, int32_t width, int32_t height,
                            const CancelToken& cancel) {
  std::vector<int32_t> sums = BoxSum(grey, width, height, 1, cancel);
  std::vector<uint8_t> box = ZeroedVector<uint8_t>(sums.size());
  DrawingLoops::ForRows(cancel, height, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * width; i < static_cast<size_t>(y + 1) * width; ++i) {
      box[i] = static_cast<uint8_t>(sums[i] / 9);
    }
  });
  return box;
}

// The mean of the smoothed picture over a few sampled rows.
int64_t MeanBrightness(const std::vector<uint8_t>& box, int32_t width, int32_t height) {
  std::vector<int32_t> rows = MeanRows(height);
  int64_t sum = 0;
  for (int32_t y : rows) {
    for (int32_t x = 0; x < width; ++x) sum += box[At(x, y, width)];
  }
  return sum / (static_cast<int64_t>(rows.size()) * width);
}

// Paper where a pixel is brighter than a quarter of its ring's mean plus the
// offsets and also stands out from the pixels just below and around it.
std::vector<uint8_t> Ink(const std::vector<uint8_t>& box, const std::vector<int32_t>& wide,
                         const std::vector<int32_t>& near, int32_t width, int32_t height, int64_t offset,
                         const Settings& settings, const CancelToken& cancel) {
  std::vector<uint8_t> ink = ZeroedVector<uint8_t>(box.size());
  DrawingLoops::ForRows(cancel, height, [&](int64_t y) {
    int64_t belowRow = std::min<int64_t>(y + 2, height - 1);
    for (int32_t x = 0; x < width; ++x) {
      size_t i = At(x, y, width);
      int64_t v = box[i];
      int64_t below = box[At(x, belowRow, width)];
      int64_t threshold = ((wide[i] - v) / 20 + offset + settings.Detail) / 6;
      bool paper = v > threshold && 93 * v - 12 * below - 3 * int64_t{near[i]} >= settings.Light;
      ink[i] = paper ? 255 : 0;
    }
  });
  return ink;
}

// Ink that the live view may be reading at the same moment.
void Store(std::vector<uint8_t>& ink, size_t i, uint8_t value) {
  std::atomic_ref<uint8_t>(ink[i]).store(value, std::memory_order_relaxed);
}

// One vote over the 7 x 7 tent window of the previous ink: paper with too
// little paper around turns to ink and the reverse. Returns the changes.
// Per pixel the row pass keeps T = sum of the seven values and S = their
// sum weighted by |dx|; the window is then the sum of (7 - |dy|) T - S.
int64_t Vote(const std::vector<uint8_t>& previous, std::vector<uint8_t>& ink, int32_t width, int32_t height,
             int64_t low, int64_t high, const CancelToken& cancel) {
  std::atomic<int64_t> changes{0};
  auto rowSums = [&](int32_t y, int32_t* out) {
    for (int32_t x = 0; x < width; ++x) {
      int32_t t = 0, s = 0;
      for (int32_t dx = -3; dx <= 3; ++dx) {
        int32_t value = previous[At(Clamp(x + dx, 0, width - 1), y, width)];
        t += value;
        s += std::abs(dx) * value;
      }
      out[x] = t;
      out[width + x] = s;
    }
  };
  auto vote = [&](int32_t y, auto row) {
    int64_t rowChanges = 0;
    for (int32_t x = 0; x < width; ++x) {
      int64_t w = 0;
      for (int32_t dy = -3; dy <= 3; ++dy) w += (7 - std::abs(dy)) * int64_t{row(dy)[x]} - row(dy)[width + x];
      size_t i = At(x, y, width);
      if (previous[i] > 128 && w <= low) {
        Store(ink, i, 0);
        ++rowChanges;
      } else if (previous[i] <= 128 && w >= high) {
        Store(ink, i, 255);
        ++rowChanges;
      }
    }
    changes.fetch_add(rowChanges, std::memory_order_relaxed);
  };
  WindowByBands(width, height, 3, 2, cancel, rowSums, vote);
  return changes.load();
}

// In scan order and in place: ink where five or more of the 3 x 3 block are
// ink, pixels earlier in the scan counting with their new value. A row's
// count is what it reads of rows already final (the one above, the one below
// still as it was, each once per window row that falls on it), plus, for each
// window row that falls on the row itself, its old pixels at and right of x
// and its new pixel left of x; only that last term waits for the scan.
void Majority(std::vector<uint8_t>& ink, int32_t width, int32_t height) {
  const size_t w = static_cast<size_t>(width);
  std::vector<uint8_t> dark(w), base(w);
  // Dark pixels (below 128) of a row, summed over the window's three columns.
  auto addWindow = [&](const uint8_t* row) {
    for (size_t x = 0; x < w; ++x) {
      const size_t left = x > 0 ? x - 1 : 0, right = x + 1 < w ? x + 1 : w - 1;
      base[x] = static_cast<uint8_t>(base[x] + (row[left] < 128) + (row[x] < 128) + (row[right] < 128));
    }
  };
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = ink.data() + static_cast<size_t>(y) * w;
    std::fill(base.begin(), base.end(), uint8_t{0});
    int32_t onItself = 1;
    for (int32_t other : {y - 1, y + 1}) {
      const int32_t clamped = Clamp(other, 0, height - 1);
      if (clamped == y) {
        ++onItself;
      } else {
        addWindow(ink.data() + static_cast<size_t>(clamped) * w);
      }
    }
    // The old pixels at and right of x: at x = 0 the left column is x itself.
    for (size_t x = 0; x < w; ++x) dark[x] = row[x] < 128;
    for (size_t x = 0; x < w; ++x) {
      const size_t right = x + 1 < w ? x + 1 : w - 1;
      const int32_t old = dark[x] + dark[right] + (x == 0 ? dark[0] : 0);
      base[x] = static_cast<uint8_t>(base[x] + onItself * old);
    }
    int32_t leftIsDark = 0;
    for (size_t x = 0; x < w; ++x) {
      leftIsDark = base[x] + onItself * leftIsDark >= 5 ? 1 : 0;
      Store(ink, static_cast<size_t>(y) * w + x, leftIsDark ? 0 : 255);
    }
  }
}

// Transparent where the source was, else opaque grey ink or paper.
PixelBuffer Finish(const PixelBuffer& source, const std::vector<uint8_t>& ink) {
  PixelBuffer result(source.Width, source.Height);
  WorkTeam().ForRanges(static_cast<int64_t>(ink.size()), [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      result.Pixels[i] = source.Pixels[i] > kSeeThrough ? 0xFF000000u + ink[i] * 0x010101u : 0u;
    }
  });
  return result;
}

}  // namespace

std::vector<int32_t> BoxSum(const std::vector<uint8_t>& map, int32_t width, int32_t height, int32_t radius,
                            const CancelToken& cancel) {
  std::vector<int32_t> sums = ZeroedVector<int32_t>(map.size());
  auto rowSums = [&](int32_t y, int32_t* out) {
    auto value = [&](int32_t x) { return int32_t{map[At(Clamp(x, 0, width - 1), y, width)]}; };
    int32_t running = 0;
    for (int32_t k = -radius; k <= radius; ++k) running += value(k);
    for (int32_t x = 0; x < width; ++x) {
      out[x] = running;
      running += value(std::min(x + radius + 1, width - 1)) - value(std::max(x - radius, 0));
    }
  };
  auto columnSums = [&](int32_t y, auto row) {
    for (int32_t x = 0; x < width; ++x) {
      int32_t sum = 0;
      for (int32_t k = -radius; k <= radius; ++k) sum += row(k)[x];
      sums[At(x, y, width)] = sum;
    }
  };
  WindowByBands(width, height, radius, 1, cancel, rowSums, columnSums);
  return sums;
}

void Simplify(std::vector<uint8_t>& ink, int32_t width, int32_t height, int64_t strength,
              const EffectContext& context) {
  int64_t low = 160 * strength;
  int64_t high = 160 * (255 - strength);
  int32_t limit = context.FullWidth > 0 ? 3 : 15;
  std::vector<uint8_t> previous = ink;
  for (int32_t i = 1; i <= limit; ++i) {
    if (Vote(previous, ink, width, height, low, high, context.Cancel) <= 10) break;
    previous = ink;
    context.ReportProgress(60 + RoundToInt32(static_cast<double>(i) / limit * 40));
  }
  if (context.FullWidth <= 0) Majority(ink, width, height);
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  if (source.Width == 0 || source.Height == 0) return source.Clone();
  const int32_t width = source.Width, height = source.Height;
  const Settings settings = Settings::From(p1, p2, p3, p4);
  const CancelToken& cancel = context.Cancel;

  std::vector<uint8_t> box = Smooth(Grey(source, cancel), width, height, cancel);
  int64_t offset = settings.Offset(MeanBrightness(box, width, height));
  context.ReportProgress(10);
  std::vector<int32_t> wide = BoxSum(box, width, height, 4, cancel);
  context.ReportProgress(30);
  std::vector<int32_t> near = BoxSum(box, width, height, 2, cancel);
  auto ink = std::make_shared<std::vector<uint8_t>>(Ink(box, wide, near, width, height, offset, settings, cancel));
  context.ReportProgress(60);

  context.SetLiveViewPixels(ink, width, height);
  if (settings.Simplifies) Simplify(*ink, width, height, settings.Strength, context);
  PixelBuffer result = Finish(source, *ink);
  context.ReportProgress(100);
  return result;
}

static const EffectRegistration registration{200, &Apply};

}  // namespace gr::BlackWhiteInk
