#include "core/effects/drawing/Stippling.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/FastRound.h"
#include "core/image/Canvas.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/SkiaDraw.h"

namespace gr::Stippling {

Settings Settings::From(int32_t darkening, int32_t dotSize, int32_t colour) {
  Settings s;
  s.CellSize = ToInt32(RoundEven(dotSize / 100.0 * 7)) + 1;
  s.Threshold = F(darkening / 255.0);
  s.ColourFactor = F(colour / 50.0);
  return s;
}

uint32_t ColourPixel(uint32_t pixel, float factor) {
  int32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  float grey = F(0.299 * r + 0.587 * g + 0.114 * b);
  auto channel = [&](int32_t c) {
    float v = Clamp(F((c - static_cast<double>(grey)) * factor + grey), 0.0f, 255.0f);
    return static_cast<uint32_t>(ToInt32(RoundEven(v)));
  };
  return (pixel & 0xFF000000u) | channel(r) << 16 | channel(g) << 8 | channel(b);
}

namespace {

// Three colour channels of one cell as bytes, red first.
struct Rgb {
  uint8_t C[3];
};

// Cells and pixels that the live view may be copying at the same moment.
uint8_t Load(uint8_t& byte) { return std::atomic_ref<uint8_t>(byte).load(std::memory_order_relaxed); }
uint32_t Load(uint32_t& pixel) { return std::atomic_ref<uint32_t>(pixel).load(std::memory_order_relaxed); }
void Store(uint8_t& byte, uint8_t value) { std::atomic_ref<uint8_t>(byte).store(value, std::memory_order_relaxed); }
void Store(uint32_t& pixel, uint32_t value) { std::atomic_ref<uint32_t>(pixel).store(value, std::memory_order_relaxed); }

// The diffusion works on the grid picture's own pixels; neighbours beyond
// the grid are skipped.
class PixelCells {
 public:
  explicit PixelCells(PixelBuffer& grid) : Grid(grid) {}
  Rgb Read(int32_t x, int32_t y) const {
    uint32_t p = Grid.Pixels[Index(x, y)];
    return {{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)}};
  }
  void Write(int32_t x, int32_t y, Rgb v) {
    uint32_t& p = Grid.Pixels[Index(x, y)];
    Store(p, (p & 0xFF000000u) | uint32_t{v.C[0]} << 16 | uint32_t{v.C[1]} << 8 | v.C[2]);
  }
  bool Holds(int32_t x, int32_t y) const { return x >= 0 && x < Grid.Width && y < Grid.Height; }
  static constexpr bool SkipsZeroError = false;

 private:
  size_t Index(int32_t x, int32_t y) const { return static_cast<size_t>(y) * Grid.Width + x; }
  PixelBuffer& Grid;
};

// A padded copy of the grid's colour bytes: one spare column on the left,
// two on the right and two spare rows below catch the error that falls
// beyond the grid and are never read back.
class ByteCells {
 public:
  // Only the spare cells start at 0; the grid's cells are all written by
  // the copy of the picture before the diffusion reads them.
  ByteCells(int32_t g, int32_t h)
      : Stride(g + 3), Bytes(std::make_shared_for_overwrite<uint8_t[]>(static_cast<size_t>(g + 3) * (h + 2) * 3)) {
    for (int32_t y = 0; y < h; ++y) {
      std::fill_n(&Bytes[Offset(-1, y)], 3, uint8_t{0});
      std::fill_n(&Bytes[Offset(g, y)], 6, uint8_t{0});
    }
    std::fill_n(&Bytes[Offset(-1, h)], 6 * static_cast<size_t>(Stride), uint8_t{0});
  }
  Rgb Read(int32_t x, int32_t y) const {
    const uint8_t* p = &Bytes[Offset(x, y)];
    return {{p[0], p[1], p[2]}};
  }
  void Write(int32_t x, int32_t y, Rgb v) {
    uint8_t* p = &Bytes[Offset(x, y)];
    for (int k = 0; k < 3; ++k) Store(p[k], v.C[k]);
  }
  bool Holds(int32_t, int32_t) const { return true; }
  static constexpr bool SkipsZeroError = true;

  size_t Offset(int32_t x, int32_t y) const { return (static_cast<size_t>(y) * Stride + (x + 1)) * 3; }
  const int32_t Stride;
  std::shared_ptr<uint8_t[]> Bytes;
};

// The colour bytes of a translucent cell are straight colours; a picture
// needs them scaled by their alpha.
uint32_t Premultiplied(uint32_t alpha, uint32_t r, uint32_t g, uint32_t b) {
  if (alpha == 255) return 0xFF000000u | r << 16 | g << 8 | b;
  auto scale = [alpha](uint32_t c) { return (c * alpha + 127) / 255; };
  return alpha << 24 | scale(r) << 16 | scale(g) << 8 | scale(b);
}

void PublishPixels(const std::shared_ptr<PixelBuffer>& grid, EffectContext& context) {
  context.LiveView = [grid] {
    PixelBuffer copy(grid->Width, grid->Height);
    for (size_t i = 0; i < copy.Pixels.size(); ++i) {
      uint32_t p = Load(grid->Pixels[i]);
      copy.Pixels[i] = Premultiplied(p >> 24, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    return copy;
  };
}

void PublishBuffer(const ByteCells& cells, const std::shared_ptr<PixelBuffer>& grid, EffectContext& context) {
  context.LiveView = [bytes = cells.Bytes, stride = cells.Stride, grid] {
    PixelBuffer copy(grid->Width, grid->Height);
    for (int32_t y = 0; y < grid->Height; ++y) {
      for (int32_t x = 0; x < grid->Width; ++x) {
        uint8_t* p = &bytes[(static_cast<size_t>(y) * stride + (x + 1)) * 3];
        size_t i = static_cast<size_t>(y) * grid->Width + x;
        copy.Pixels[i] = Premultiplied(Load(grid->Pixels[i]) >> 24, Load(p[0]), Load(p[1]), Load(p[2]));
      }
    }
    return copy;
  };
}

// Byte / 255 in double and in single precision, for the diffusion's reads.
struct UnitTables {
  double Double[256];
  float Single[256];
  UnitTables() {
    for (int i = 0; i < 256; ++i) {
      Double[i] = i / 255.0;
      Single[i] = F(Double[i]);
    }
  }
};
const UnitTables kUnit;

float Unit(uint8_t byte) { return kUnit.Single[byte]; }

// One share of error added to a neighbour's channels.
template <typename Cells>
void Spread(Cells& cells, int32_t x, int32_t y, const float error[3]) {
  if (!cells.Holds(x, y)) return;
  Rgb v = cells.Read(x, y);
  for (int k = 0; k < 3; ++k) {
    float sum = Clamp(F(kUnit.Double[v.C[k]] + error[k]), 0.0f, 1.0f);
    v.C[k] = static_cast<uint8_t>(RoundSmall(sum * 255.0));
  }
  cells.Write(x, y, v);
}

// Atkinson's error diffusion on the calling thread, rows top to bottom:
// each cell becomes blank paper or a dot whose strongest ink is full, and
// six neighbours receive an eighth of the error each.
template <typename Cells>
void Diffuse(Cells& cells, int32_t g, int32_t h, float threshold, const EffectContext& context) {
  for (int32_t y = 0; y < h; ++y) {
    if (y % 50 == 0) {
      context.Checkpoint();
      context.ReportProgress(RoundToInt32(static_cast<double>(y) / std::max(h - 1, 1) * 100));
    }
    for (int32_t x = 0; x < g; ++x) {
      Rgb v = cells.Read(x, y);
      float old[3] = {Unit(v.C[0]), Unit(v.C[1]), Unit(v.C[2])};
      float weakest = std::min({old[0], old[1], old[2]});
      float now[3] = {1.0f, 1.0f, 1.0f};
      if (!(weakest >= threshold)) {
        float ink = 1.0f - F(0.299 * old[0] + 0.587 * old[1] + 0.114 * old[2]);
        double depth = std::min(static_cast<double>(1.0f - weakest), std::max(0.6, static_cast<double>(ink)));
        float scale = F(std::max(0.01, depth));
        for (int k = 0; k < 3; ++k) now[k] = F(1.0 - (1.0 - old[k]) / scale);
      }
      float error[3];
      for (int k = 0; k < 3; ++k) {
        v.C[k] = static_cast<uint8_t>(RoundSmall(std::max(0.0, static_cast<double>(now[k])) * 255));
        error[k] = F(static_cast<double>(old[k] - now[k]) * 0.125);
      }
      cells.Write(x, y, v);
      if (Cells::SkipsZeroError && error[0] == 0.0f && error[1] == 0.0f && error[2] == 0.0f) continue;
      Spread(cells, x + 1, y, error);
      Spread(cells, x + 2, y, error);
      Spread(cells, x - 1, y + 1, error);
      Spread(cells, x, y + 1, error);
      Spread(cells, x + 1, y + 1, error);
      Spread(cells, x, y + 2, error);
    }
  }
}

void Dither(const std::shared_ptr<PixelBuffer>& grid, const Settings& settings, EffectContext& context) {
  for (uint32_t& p : grid->Pixels) Store(p, ColourPixel(p, settings.ColourFactor));
  PixelCells cells(*grid);
  Diffuse(cells, grid->Width, grid->Height, settings.Threshold, context);
}

void DitherParallel(const std::shared_ptr<PixelBuffer>& grid, const Settings& settings, EffectContext& context) {
  const int32_t g = grid->Width, h = grid->Height;
  WorkTeam().For(h, [&](int64_t y) {
    uint32_t* row = &grid->Pixels[static_cast<size_t>(y) * g];
    for (int32_t x = 0; x < g; ++x) Store(row[x], ColourPixel(row[x], settings.ColourFactor));
  });
  ByteCells cells(g, h);
  PixelCells pixels(*grid);
  WorkTeam().For(h, [&](int64_t y) {
    for (int32_t x = 0; x < g; ++x) cells.Write(x, static_cast<int32_t>(y), pixels.Read(x, static_cast<int32_t>(y)));
  });
  PublishBuffer(cells, grid, context);
  Diffuse(cells, g, h, settings.Threshold, context);
  WorkTeam().For(h, [&](int64_t y) {
    for (int32_t x = 0; x < g; ++x) pixels.Write(x, static_cast<int32_t>(y), cells.Read(x, static_cast<int32_t>(y)));
  });
}

// Every ink cell as an antialiased disc of the cell's diameter in its colour
// made opaque, on white; what lies beyond the last whole cell stays white.
PixelBuffer DrawDots(const PixelBuffer& grid, int32_t width, int32_t height, int32_t cell, EffectContext& context) {
  auto dots = std::make_shared<PixelBuffer>(width, height);
  // Cairo writes the pixels plainly, so the live view copies them only
  // between two rows of dots, under this lock.
  auto lock = std::make_shared<std::mutex>();
  context.LiveView = [dots, lock] {
    std::lock_guard hold(*lock);
    return dots->Clone();
  };
  {
    std::unique_lock hold(*lock);
    Canvas canvas(*dots);
    canvas.Clear(0xFFFFFFFFu);
    Paint paint;
    paint.AntiAlias = true;
    paint.Style = PaintStyle::Fill;
    Path dot;
    const float f = static_cast<float>(cell);
    for (int32_t i = 0; i < grid.Height; ++i) {
      for (int32_t j = 0; j < grid.Width; ++j) {
        uint32_t colour = grid.Pixels[static_cast<size_t>(i) * grid.Width + j];
        if ((colour & 0x00FFFFFFu) == 0x00FFFFFFu) continue;
        paint.Colour = colour | 0xFF000000u;
        dot.Rewind();
        dot.AddCircle((j + 0.5f) * f, (i + 0.5f) * f, 0.5f * f);
        SkiaDraw::FillPath(canvas, dot, paint);
      }
      canvas.Flush();
      hold.unlock();
      hold.lock();
    }
  }
  // The live view keeps its own picture; the caller gets another.
  std::lock_guard hold(*lock);
  return dots->Clone();
}

}  // namespace

PixelBuffer Run(const PixelBuffer& source, int32_t darkening, int32_t dotSize, int32_t colour, EffectContext& context,
                bool parallel) {
  const Settings settings = Settings::From(darkening, dotSize, colour);
  const int32_t f = settings.CellSize;
  // A cell size below 1 (dot sizes below -7) has no grid: the picture comes back as it is.
  if (f < 1) return source.Clone();
  const int32_t g = source.Width / f, h = source.Height / f;
  if (g <= 0 || h <= 0) return source.Clone();

  auto grid = std::make_shared<PixelBuffer>(f == 1 ? source.Clone()
                                                   : Resample::Resize(source, g, h, SamplingOptions::Mitchell(), false));
  PublishPixels(grid, context);
  if (parallel) {
    DitherParallel(grid, settings, context);
  } else {
    Dither(grid, settings, context);
  }
  context.ReportProgress(100);
  if (f > 1) return DrawDots(*grid, source.Width, source.Height, f, context);
  PixelBuffer result(g, h);
  WorkTeam().For(h, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * g; i < static_cast<size_t>(y + 1) * g; ++i) {
      uint32_t p = grid->Pixels[i];
      result.Pixels[i] = Premultiplied(p >> 24, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
  });
  return result;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t darkening, int32_t dotSize, int32_t colour, int32_t, int32_t,
                  EffectContext& context) {
  return Run(source, darkening, dotSize, colour, context, false);
}

PixelBuffer ApplyParallel(const PixelBuffer& source, int32_t darkening, int32_t dotSize, int32_t colour, int32_t,
                          int32_t, EffectContext& context) {
  return Run(source, darkening, dotSize, colour, context, true);
}

static const EffectRegistration registration{201, &Apply, &ApplyParallel};

}  // namespace gr::Stippling
