#include "core/effects/drawing/Crosshatch.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/Contours.h"
#include "core/effects/drawing/FastRound.h"
#include "core/effects/drawing/LiveCanvas.h"
#include "core/image/Canvas.h"
#include "core/image/LargeVectors.h"
#include "core/image/MarkBatch.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/SkiaDraw.h"
#include "core/image/StableMath.h"

namespace gr::Crosshatch {
namespace {

constexpr uint32_t kInk = 0x121212u;

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The running mean of one row of count samples: the sum starts over the
// first window, then adds the entering and subtracts the leaving sample.
void MeanLine(const float* from, float* to, int32_t count, int32_t radius) {
  float sum = 0.0f;
  int32_t inWindow = 0;
  for (int32_t i = 0; i <= radius && i < count; ++i) {
    sum += from[i];
    ++inWindow;
  }
  for (int32_t j = 0; j < count; ++j) {
    to[j] = F(static_cast<double>(sum) / inWindow);
    if (j + radius + 1 < count) {
      sum += from[j + radius + 1];
      ++inWindow;
    }
    if (j - radius >= 0) {
      sum -= from[j - radius];
      --inWindow;
    }
  }
}

// The vertical pass over the columns [first, last), row by row, so that the
// columns are read along memory; each column's sum runs exactly as MeanLine.
void MeanColumns(const float* from, float* to, int32_t w, int32_t h, int32_t first, int32_t last, int32_t radius) {
  int32_t n = last - first;
  std::vector<float> sums(n, 0.0f);
  int32_t inWindow = 0;
  auto row = [&](int32_t y) { return from + static_cast<size_t>(y) * w + first; };
  for (int32_t i = 0; i <= radius && i < h; ++i) {
    for (int32_t c = 0; c < n; ++c) sums[c] += row(i)[c];
    ++inWindow;
  }
  for (int32_t j = 0; j < h; ++j) {
    float* line = to + static_cast<size_t>(j) * w + first;
    for (int32_t c = 0; c < n; ++c) line[c] = F(static_cast<double>(sums[c]) / inWindow);
    if (j + radius + 1 < h) {
      for (int32_t c = 0; c < n; ++c) sums[c] += row(j + radius + 1)[c];
      ++inWindow;
    }
    if (j - radius >= 0) {
      for (int32_t c = 0; c < n; ++c) sums[c] -= row(j - radius)[c];
      --inWindow;
    }
  }
}

// BoxBlur with the caller's scratch plane of the same size.
void BoxBlurWith(std::vector<float>& plane, std::vector<float>& scratch, int32_t w, int32_t h, int32_t radius) {
  WorkTeam team;
  team.ForRanges(h, [&](int64_t first, int64_t last) {
    for (int64_t y = first; y < last; ++y) {
      size_t row = static_cast<size_t>(y) * w;
      MeanLine(plane.data() + row, scratch.data() + row, w, radius);
    }
  });
  team.ForRanges(w, [&](int64_t first, int64_t last) {
    MeanColumns(scratch.data(), plane.data(), w, h, static_cast<int32_t>(first), static_cast<int32_t>(last), radius);
  });
}

// The white page the hatching is drawn on: the canvas in its colours, or white.
PixelBuffer Paper(int32_t w, int32_t h, const EffectContext& context) {
  if (context.Background) return *context.BackgroundOnColour(w, h, 0xFFFFFFFFu);
  return FilledPicture(w, h, 0xFFFFFFFFu);
}

// Pens shared by every stroke of a run.
struct Pens {
  Paint Stroke;
  Paint Fill;
  Path StrokePath;
  Pens() {
    Stroke.AntiAlias = true;
    Stroke.Style = PaintStyle::Stroke;
    Stroke.Cap = StrokeCap::Round;
    Stroke.Blend = BlendMode::Multiply;
    Fill.AntiAlias = true;
    Fill.Style = PaintStyle::Fill;
    Fill.Blend = BlendMode::Multiply;
  }
};

// What the strokes follow: the tone and the edge direction of the picture.
struct Field {
  const std::vector<float>& Tone;
  const std::vector<float>& Orientation;
  int32_t W, H;
};

// One stroke as the walk decides it: its bent line of three points and its pen.
struct Stroke {
  float X0, Y0, X1, Y1, X2, Y2;
  float Width;
  uint32_t Colour;
};

// The stroke of one grid point, if any, added to strokes; the draws come in
// the order the pattern depends on.
void HatchPoint(std::vector<Stroke>& strokes, HatchRandom& rnd, const Field& field, const Settings& settings,
                int32_t layer, float step, float gx, float gy) {
  const Layer& layerSettings = Layers[layer];
  const std::vector<float>& tone = field.Tone;
  int32_t w = field.W, h = field.H;
  float x = F((rnd.Next() - 0.5) * step * 0.880000002682209 + gx);
  float y = F((rnd.Next() - 0.5) * step * 0.880000002682209 + gy);
  int32_t ix = RoundSmall(x), iy = RoundSmall(y);
  if (ix < 0 || ix >= w || iy < 0 || iy >= h) return;
  size_t at = static_cast<size_t>(iy) * w + ix;
  float v = tone[at];
  if (!((rnd.Next() - 0.5) * 0.07 + layerSettings.Threshold > v)) return;

  float t1 = F(StableMath::Sin(y * 0.015 + x * 0.012 + layer) * 0.2 + layerSettings.AngleDegrees * 0.0174533);
  float angle = F(static_cast<double>(field.Orientation[at]) + t1 + (rnd.Next() - 0.5) * 0.21000000163912774);
  float dark0 = F((static_cast<double>(layerSettings.Threshold) - v) / (layerSettings.Threshold + 0.001));
  float dark = Clamp01(dark0);
  float length =
      F(F((rnd.Next() * 0.9700000017881393 + 0.28) * settings.LengthScale * (dark * 0.35 + 0.7)) * 0.5);
  float cosA = F(StableMath::Cos(angle));
  float sinA = F(StableMath::Sin(angle));
  float e1 = Extent(tone, w, h, x, y, -cosA, -sinA, length, v);
  float e2 = Extent(tone, w, h, x, y, cosA, sinA, length, v);
  if (static_cast<double>(e1) + e2 < 1.5) return;

  uint32_t alpha = static_cast<uint32_t>(RoundToInt32(std::min(0.9f, F(dark0 * 0.46 + 0.28)) * 255.0)) & 0xFFu;
  Stroke& stroke = strokes.emplace_back();
  stroke.Colour = alpha << 24 | kInk;
  stroke.Width = F((rnd.Next() * 0.6 + 0.8) * settings.WeightScale);
  float bend = F((rnd.Next() - 0.5) * ((static_cast<double>(e1) + e2) * 0.09 + settings.WeightScale) *
                 0.9000000029802322);
  stroke.X0 = F(x - static_cast<double>(cosA) * e1), stroke.Y0 = F(y - static_cast<double>(sinA) * e1);
  stroke.X1 = F(x - static_cast<double>(sinA) * bend), stroke.Y1 = F(y + static_cast<double>(cosA) * bend);
  stroke.X2 = F(x + static_cast<double>(cosA) * e2), stroke.Y2 = F(y + static_cast<double>(sinA) * e2);
}

// One grid row of one layer, or the end of a layer (Layer < 0 after the last).
struct GridRow {
  int32_t Layer;
  float Step, Y;
  bool LayerEnd;
};

// Calls row(GridRow) for every grid row of every layer in the walk's order,
// each layer closed by a LayerEnd entry.
template <typename RowFunction>
void EachGridRow(int32_t h, const Settings& settings, RowFunction&& row) {
  for (int32_t layer = 0; layer < static_cast<int32_t>(Layers.size()); ++layer) {
    float step = F(Layers[layer].SpacingFactor * static_cast<double>(settings.Spacing));
    if (step < 1.6f) step = 1.6f;
    float first = F(step * 0.5);
    for (float gy = first; gy < static_cast<float>(h); gy = F(gy + step)) {
      if (!row(GridRow{layer, step, gy, false})) return;
    }
    if (!row(GridRow{layer, step, 0.0f, true})) return;
  }
}

// The strokes of one grid row, in the walk's order.
void WalkRow(std::vector<Stroke>& strokes, HatchRandom& rnd, const Field& field, const Settings& settings,
             const GridRow& row) {
  float first = F(row.Step * 0.5);
  for (float gx = first; gx < static_cast<float>(field.W); gx = F(gx + row.Step)) {
    HatchPoint(strokes, rnd, field, settings, row.Layer, row.Step, gx, row.Y);
  }
}

// What one grid row hands to the drawing: its strokes, or a layer's end.
struct RowStrokes {
  std::vector<Stroke> Strokes;
  int32_t Layer = 0;
  bool LayerEnd = false;
};

// The grid walk on a thread of its own, a bounded number of rows ahead of the
// drawing: the walk decides every draw of the generator and so runs in order,
// while the marks of the rows before it are rasterised on the workers.
class WalkAhead {
 public:
  WalkAhead(const Field& field, const Settings& settings, HatchRandom& rnd)
      : Thread([this, &field, &settings, &rnd](std::stop_token stop) { Walk(stop, field, settings, rnd); }) {}
  ~WalkAhead() {
    {
      std::lock_guard lock(Mutex);
      Thread.request_stop();
    }
    Space.notify_all();
  }

  // The next row in the walk's order; false after the last.
  bool Next(RowStrokes& row) {
    std::unique_lock lock(Mutex);
    Ready.wait(lock, [&] { return !Rows.empty() || Done; });
    if (Rows.empty()) {
      if (Failure) std::rethrow_exception(Failure);
      return false;
    }
    row = std::move(Rows.front());
    Rows.pop_front();
    Space.notify_one();
    return true;
  }

 private:
  static constexpr size_t kRowsAhead = 64;

  void Walk(std::stop_token stop, const Field& field, const Settings& settings, HatchRandom& rnd) {
    try {
      EachGridRow(field.H, settings, [&](const GridRow& grid) {
        RowStrokes row;
        row.Layer = grid.Layer;
        row.LayerEnd = grid.LayerEnd;
        if (!grid.LayerEnd) WalkRow(row.Strokes, rnd, field, settings, grid);
        std::unique_lock lock(Mutex);
        Space.wait(lock, [&] { return Rows.size() < kRowsAhead || stop.stop_requested(); });
        if (stop.stop_requested()) return false;
        Rows.push_back(std::move(row));
        Ready.notify_one();
        return true;
      });
    } catch (...) {
      std::lock_guard lock(Mutex);
      Failure = std::current_exception();
    }
    std::lock_guard lock(Mutex);
    Done = true;
    Ready.notify_one();
  }

  std::mutex Mutex;
  std::condition_variable Ready, Space;
  std::deque<RowStrokes> Rows;
  bool Done = false;
  std::exception_ptr Failure;
  // Last, so that it starts after the members it uses and stops before them.
  std::jthread Thread;
};

void DrawStrokes(MarkBatch& marks, Pens& pens, const std::vector<Stroke>& strokes) {
  for (const Stroke& stroke : strokes) {
    pens.Stroke.Colour = stroke.Colour;
    pens.Stroke.StrokeWidth = stroke.Width;
    Path& path = pens.StrokePath;
    path.Rewind();
    path.MoveTo(stroke.X0, stroke.Y0);
    path.LineTo(stroke.X1, stroke.Y1);
    path.LineTo(stroke.X2, stroke.Y2);
    marks.StrokePath(path, pens.Stroke, pens.Fill);
  }
}

// Lays every layer's strokes onto the paper, row by row of the grid. With
// more than one worker the walk runs ahead on a thread of its own; the marks
// and their order are the same either way.
void Hatch(LiveCanvas& paper, const Field& field, const Settings& settings, HatchRandom& rnd,
           const EffectContext& context) {
  WorkTeam team(context.Cancel);
  MarkBatch marks(paper.Picture(), team);
  Pens pens;
  auto draw = [&](const RowStrokes& row) {
    if (row.LayerEnd) {
      {
        auto hold = paper.Hold();
        marks.Flush();
      }
      context.ReportProgress(40 + 10 * row.Layer);
      return;
    }
    context.Checkpoint();
    auto hold = paper.Hold();
    DrawStrokes(marks, pens, row.Strokes);
  };
  if (team.Degree() < 2) {
    RowStrokes row;
    EachGridRow(field.H, settings, [&](const GridRow& grid) {
      row.Strokes.clear();
      row.Layer = grid.Layer;
      row.LayerEnd = grid.LayerEnd;
      if (!grid.LayerEnd) WalkRow(row.Strokes, rnd, field, settings, grid);
      draw(row);
      return true;
    });
    return;
  }
  WalkAhead walk(field, settings, rnd);
  for (RowStrokes row; walk.Next(row);) draw(row);
}

// Transparent where the source is, contour ink on top, grey without a canvas.
void Finish(PixelBuffer& result, const PixelBuffer& source, const std::vector<uint8_t>& ink, bool onCanvas) {
  WorkTeam().ForRanges(result.Height, [&](int64_t first, int64_t last) {
    for (size_t i = static_cast<size_t>(first) * result.Width; i < static_cast<size_t>(last) * result.Width; ++i) {
      uint32_t word = result.Pixels[i];
      uint32_t p = ink.empty() ? 0 : ink[i];
      if ((source.Pixels[i] >> 24) < 10) {
        result.Pixels[i] = 0;
      } else if (onCanvas) {
        result.Pixels[i] = 0xFF000000u | InkChannel(16, word, p) << 16 | InkChannel(8, word, p) << 8 |
                           InkChannel(0, word, p);
      } else {
        uint32_t g = (((word >> 16) & 0xFFu) + ((word >> 8) & 0xFFu) + (word & 0xFFu)) / 3;
        if (p > 0) g = (g * (255 - p) + 18 * p) / 255;
        result.Pixels[i] = 0xFF000000u | g * 0x010101u;
      }
    }
  });
}

}  // namespace

Settings SettingsFor(int32_t p1, int32_t p3, int32_t p4, int32_t p5) {
  Settings s;
  s.Contrast = F((p3 - 50) / 50.0);
  s.Spacing = F(30 - p1 / 100.0 * 28);
  if (s.Spacing < 1.6f) s.Spacing = 1.6f;
  s.LengthScale = F(p4 / 100.0 * 147 + 3);
  s.WeightScale = F(p5 / 100.0 * 3.2 + 0.3);
  s.Radius = Clamp(RoundToInt32(s.Spacing), 2, 24);
  return s;
}

std::vector<float> Tone(const PixelBuffer& source, float contrast) {
  PixelBuffer blurred = Resample::Blur(source, 1.0f);
  std::vector<float> tone = ZeroedVector<float>(blurred.Pixels.size());
  double soften = contrast * 0.45 + 0.5;
  double stretch = contrast * 0.5 + 1.2;
  WorkTeam().ForRanges(static_cast<int64_t>(tone.size()), [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      uint32_t p = blurred.Pixels[i];
      float b = F((0.299 * ((p >> 16) & 0xFFu) + 0.587 * ((p >> 8) & 0xFFu) + 0.114 * (p & 0xFFu)) / 255);
      double bd = b;
      float m = F((bd * bd * (3 - 2 * bd) - bd) * soften + bd);
      tone[i] = Clamp01(F((m - 0.5) * stretch + 0.5));
    }
  });
  return tone;
}

std::vector<float> Orientation(const std::vector<float>& tone, int32_t w, int32_t h, int32_t radius) {
  size_t n = static_cast<size_t>(w) * h;
  std::vector<float> jxx = ZeroedVector<float>(n), jxy = ZeroedVector<float>(n), jyy = ZeroedVector<float>(n);
  WorkTeam team;
  team.ForRanges(h, [&](int64_t first, int64_t last) {
    for (int64_t y = first; y < last; ++y) {
      int64_t up = std::max<int64_t>(y - 1, 0), down = std::min<int64_t>(y + 1, h - 1);
      for (int32_t x = 0; x < w; ++x) {
        size_t i = static_cast<size_t>(y) * w + x;
        float dx = tone[i - x + std::min(x + 1, w - 1)] - tone[i - x + std::max(x - 1, 0)];
        float dy = tone[static_cast<size_t>(down) * w + x] - tone[static_cast<size_t>(up) * w + x];
        jxx[i] = dx * dx;
        jxy[i] = dx * dy;
        jyy[i] = dy * dy;
      }
    }
  });
  std::vector<float> scratch = ZeroedVector<float>(n);
  BoxBlurWith(jxx, scratch, w, h, radius);
  BoxBlurWith(jxy, scratch, w, h, radius);
  BoxBlurWith(jyy, scratch, w, h, radius);
  float biasX = F(StableMath::Cos(1.5707963705062866) * 0.0007);
  float biasY = F(StableMath::Sin(1.5707963705062866) * 0.0007);
  // Each angle needs only its own tensor entries, so it takes jxx's place.
  team.ForRanges(static_cast<int64_t>(n), [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      float along = F(2.0 * jxy[i] + biasY);
      float across = F(static_cast<double>(jxx[i]) - jyy[i] + biasX);
      jxx[i] = F(FloatMath::Atan2(along, across) * 0.5 + 1.5707963);
    }
  });
  return jxx;
}

void BoxBlur(std::vector<float>& plane, int32_t w, int32_t h, int32_t radius) {
  std::vector<float> scratch = ZeroedVector<float>(plane.size());
  BoxBlurWith(plane, scratch, w, h, radius);
}


float Extent(const std::vector<float>& tone, int32_t w, int32_t h, float x, float y, float dx, float dy,
             float length, float tone0) {
  if (length < 1.5f) return length;
  float t = 1.5f;
  for (;;) {
    int32_t px = RoundSmall(F(static_cast<double>(dx) * t + x));
    int32_t py = RoundSmall(F(static_cast<double>(t) * dy + y));
    if (px < 0 || px >= w || py < 0 || py >= h ||
        std::fabs(static_cast<double>(tone[static_cast<size_t>(py) * w + px]) - tone0) > 0.16) {
      return t - 1.5f;
    }
    t = t + 1.5f;
    if (t > length) return length;
  }
}

uint32_t InkChannel(int32_t shift, uint32_t word, uint32_t ink) {
  uint32_t c = (word >> shift) & 0xFFu;
  return (c * (255 - ink) + 18 * ink) / 255;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  int32_t w = source.Width, h = source.Height;
  if (w < 2 || h < 2) return source.Clone();
  Settings settings = SettingsFor(p1, p3, p4, p5);
  std::vector<float> tone = Tone(source, settings.Contrast);
  context.StageCheckpoint(15);
  std::vector<float> orientation = Orientation(tone, w, h, settings.Radius);
  context.StageCheckpoint(30);

  HatchRandom rnd{static_cast<uint32_t>(context.RecordSeed(0)) ^ 0x9E3779B1u};
  LiveCanvas paper(Paper(w, h, context));
  paper.Publish(context);
  Hatch(paper, Field{tone, orientation, w, h}, settings, rnd, context);
  ReleaseStorage(tone);
  ReleaseStorage(orientation);

  std::vector<uint8_t> ink;
  if (p2 >= 1) ink = Contours::Detect(source, p2, p5, context);
  {
    auto hold = paper.Hold();
    Finish(paper.Picture(), source, ink, context.Background != nullptr);
  }
  context.ReportProgress(100);
  return paper.Snapshot();
}

}  // namespace gr::Crosshatch

namespace {
const gr::EffectRegistration registration{103, &gr::Crosshatch::Apply};
}  // namespace
