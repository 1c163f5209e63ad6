/*
 * Turns a pixel buffer into flat-coloured vector shapes and renders them back to pixels. Apply
 * calls Run and then the renderer; Run passes the picture through Smooth, a colour histogram, the
 * palette, one label per pixel, CleanLabels, the regions and the tracer, and sorts the resulting
 * shapes by area. Per-pixel steps read one buffer and write another, so rows can run in parallel
 * in whatever order. Large intermediates are released as soon as the next stage has consumed them.
 * The only state kept between runs is a mutex-guarded histogram cache, which lets a preview crop
 * use the palette of its whole picture.
 */
#include "core/vector/Vectorize.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/PauseGate.h"
#include "core/effects/painting/SmoothPainting.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/SimilaritySmooth.h"
#include "core/image/Sorting.h"
#include "core/image/StableMath.h"
#include "core/vector/VectorPalette.h"
#include "core/vector/VectorPicture.h"
#include "core/vector/VectorRegions.h"
#include "core/vector/VectorTrace.h"

namespace gr::Vectorize {
namespace {

constexpr double kPi = 3.141592653589793;
// Shares the byte range with palette indices, which stay far below it: Settings allows at most 102
// colours, so the highest index is 101. Test for it before indexing a palette with a label.
constexpr uint8_t kTransparent = 255;

// Rows first ... last - 1 on the team; a cancelled run stops here.
void ForRows(const WorkTeam& team, int32_t first, int32_t last, const std::function<void(int32_t)>& body) {
  team.Token().ThrowIfCancellationRequested();
  // Callers that skip the border pass 1 and h - 1, which is empty or negative for pictures under
  // three rows. They check only the width themselves and rely on this return.
  if (last <= first) return;
  team.For(last - first, [&](int64_t k) { body(first + static_cast<int32_t>(k)); });
}

int32_t Byte(uint32_t pixel, int shift) { return static_cast<int32_t>((pixel >> shift) & 0xFFu); }

// The eight neighbours of pixel i: top-left, top, top-right, left, right,
// bottom-left, bottom, bottom-right.
std::array<size_t, 8> Neighbours(size_t i, size_t w) {
  // Valid for interior pixels only: on the border the unsigned arithmetic would wrap or reach into
  // another row. Entries k and 7 - k lie opposite each other, which CleanLabels uses to find
  // lines.
  return {i - w - 1, i - w, i - w + 1, i - 1, i + 1, i + w - 1, i + w, i + w + 1};
}

// The one palette cache of the preview crops.
struct PaletteCache {
  std::mutex Lock;
  bool Filled = false;
  // Weak, so the cache does not keep a closed picture's pixels in memory. Once the picture is
  // gone, lock() yields null and the entry no longer matches.
  std::weak_ptr<const PixelBuffer> Picture;
  int32_t Smoothing = 0;
  std::shared_ptr<const VectorHistogram> Histogram;
};

PaletteCache& Cache() {
  static PaletteCache cache;
  return cache;
}

}  // namespace

// --- Settings ---------------------------------------------------------------------------------------

int32_t ClampParameter(int32_t value) { return Clamp(value, 0, 100); }

// Inputs are clamped before the formulas use them, so every result has a fixed range. The ramps t
// and u stay at 0 up to a parameter of 35 and reach 1 at 100; v falls from 1 to 0 between 0 and
// 35.
Settings::Settings(int32_t p1, int32_t p3, int32_t p4, int32_t p5) {
  p3 = ClampParameter(p3);
  p4 = ClampParameter(p4);
  p5 = ClampParameter(p5);
  const double s = p4 / 100.0;
  const double t = (std::max(0.0, s - 0.35) / 0.65) * (std::max(0.0, s - 0.35) / 0.65);
  const double k = p5;
  const double u = std::max(0.0, k / 100 - 0.35) / 0.65;
  const double v = std::max(0.0, 1 - k / 35);
  Colors = ClampParameter(p1) + 2;
  // Exponential, so equal steps of p3 multiply the area: 0 gives 1 pixel, 50 gives 100 and 100
  // gives 10000.
  MinArea = RoundToInt32(StableMath::Pow(10, 0.04 * p3));
  Tolerance = F(1 + 7 * s * s + 6 * t);
  double fit = 0.8 + 5.2 * s * s + 3 * t;
  // Stored squared: p4 = 0 gives 0.8 * 0.8 = 0.64, and p4 = 100 gives 9 * 9 = 81.
  FitError = F(fit * fit);
  CornerCos = F(StableMath::Cos((15 + 0.75 * k) * kPi / 180));
  // The second corner angle is wider by up to 25 degrees but capped at 88, which keeps its cosine
  // positive. For p5 = 40 the angles are 45 and 70 degrees; for p5 = 0 both are 15.
  CornerCos2 = F(StableMath::Cos(std::min(88.0, 15 + 0.75 * k + std::min(25.0, 0.75 * k)) * kPi / 180));
  double round = 1 - k / 100;
  Roundness = F(round * round * round);
  OutlineSmoothing = F(12 * u * u + 16 * t);
  // Ranges from 3 at p5 = 0 down to 1 at p5 = 35, and stays 1 above that.
  ToleranceBoost = F(1 + 2 * v * v);
}

// --- Smoothing chain ---------------------------------------------------------------------------------

PixelBuffer Despeckle(const PixelBuffer& source, const WorkTeam& team) {
  // Starting from a copy leaves the border and non-opaque pixels as they are. Reading only the
  // source keeps one replacement from influencing the next.
  PixelBuffer out = source.Clone();
  const int32_t w = source.Width, h = source.Height;
  if (w < 3) return out;
  const std::vector<uint32_t>& in = source.Pixels;
  ForRows(team, 1, h - 1, [&](int32_t y) {
    for (int32_t x = 1; x < w - 1; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if ((in[i] >> 24) != 255) continue;
      const int32_t centre = SmoothPainting::ChannelSum(in[i]);
      std::array<size_t, 8> around = Neighbours(i, static_cast<size_t>(w));
      std::array<int32_t, 8> sums{};
      int32_t low = 765, high = 0;
      for (int k = 0; k < 8; ++k) {
        sums[k] = SmoothPainting::ChannelSum(in[around[k]]);
        low = std::min(low, sums[k]);
        high = std::max(high, sums[k]);
      }
      // A pixel counts as a dot only when its channel sum lies more than 45 outside its
      // neighbours' range. With neighbours from 300 to 330, sums from 255 to 375 stay and 376 is
      // replaced.
      if (centre <= high + 45 && centre >= low - 45) continue;
      // Stable insertion sort of the neighbours by brightness.
      for (int k = 1; k < 8; ++k) {
        for (int j = k; j > 0 && sums[j - 1] > sums[j]; --j) {
          std::swap(sums[j - 1], sums[j]);
          std::swap(around[j - 1], around[j]);
        }
      }
      // A whole neighbouring pixel is copied, so no colour is mixed from separate channels. The
      // strict comparison in the sort leaves equally bright neighbours in reading order, which
      // makes the choice repeatable.
      out.Pixels[i] = in[around[3]];
    }
  });
  return out;
}

// Unsharp masking: each channel moves away from its 3 x 3 weighted mean by strength times the
// difference. Column summaries are computed once per row and shared by the up to three blocks that
// contain them.
std::vector<uint32_t> Sharpen(const PixelBuffer& source, float strength, const WorkTeam& team) {
  std::vector<uint32_t> out = CopiedVector(source.Pixels);
  const int32_t w = source.Width, h = source.Height;
  if (w < 3) return out;
  const std::vector<uint32_t>& in = source.Pixels;
  // Per column of the three rows: the (1, 2, 1) weighted channel sums, the
  // channel minima and maxima and the extremes of the channel sums; the 3 x 3
  // block of a pixel combines three neighbouring columns.
  struct Column {
    std::array<int32_t, 3> Weighted, Low, High;
    int32_t SumLow, SumHigh;
  };
  ForRows(team, 1, h - 1, [&](int32_t y) {
    // Allocated inside the row body so that rows running at the same time do not share it.
    std::vector<Column> columns(static_cast<size_t>(w));
    const uint32_t* rows[3] = {&in[static_cast<size_t>(y - 1) * w], &in[static_cast<size_t>(y) * w],
                               &in[static_cast<size_t>(y + 1) * w]};
    for (int32_t x = 0; x < w; ++x) {
      Column& c = columns[x];
      c.SumLow = 765;
      c.SumHigh = 0;
      for (int k = 0; k < 3; ++k) {
        c.Weighted[k] = 0;
        c.Low[k] = 255;
        c.High[k] = 0;
      }
      for (int r = 0; r < 3; ++r) {
        const uint32_t p = rows[r][x];
        for (int k = 0; k < 3; ++k) {
          int32_t v = Byte(p, 16 - 8 * k);
          c.Weighted[k] += (r == 1 ? 2 : 1) * v;
          c.Low[k] = std::min(c.Low[k], v);
          c.High[k] = std::max(c.High[k], v);
        }
        const int32_t sum = SmoothPainting::ChannelSum(p);
        c.SumLow = std::min(c.SumLow, sum);
        c.SumHigh = std::max(c.SumHigh, sum);
      }
    }
    for (int32_t x = 1; x < w - 1; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if ((in[i] >> 24) != 255) continue;
      const Column& l = columns[x - 1];
      const Column& m = columns[x];
      const Column& r = columns[x + 1];
      const int32_t sumLow = std::min({l.SumLow, m.SumLow, r.SumLow});
      const int32_t sumHigh = std::max({l.SumHigh, m.SumHigh, r.SumHigh});
      // Only the middle three fifths of the local brightness range move.
      const int32_t centre = SmoothPainting::ChannelSum(in[i]);
      // With block sums from 100 to 200, only centres from 120 to 180 go on. Pixels already near
      // either end are left alone, so the two sides of an edge keep their colours while the
      // transition between them steepens.
      if (5 * (centre - sumLow) < sumHigh - sumLow || 5 * (sumHigh - centre) < sumHigh - sumLow) continue;
      uint32_t value = 0xFF000000u;
      for (int k = 0; k < 3; ++k) {
        const int32_t v = Byte(in[i], 16 - 8 * k);
        const int32_t weighted = l.Weighted[k] + 2 * m.Weighted[k] + r.Weighted[k];
        // The weights add up to 16. For v = 120, a weighted sum of 1600 and strength 1, the result
        // is 120 + (120 - 100) = 140.
        const int32_t lifted = v + RoundToInt32(static_cast<double>(v - weighted / 16) * strength);
        const int32_t low = std::min({l.Low[k], m.Low[k], r.Low[k]});
        const int32_t high = std::max({l.High[k], m.High[k], r.High[k]});
        // Clamping to the block's own extremes prevents halos and also keeps the value within a
        // byte; otherwise it would spill into the other channels' bits.
        value |= static_cast<uint32_t>(Clamp(lifted, low, high)) << (16 - 8 * k);
      }
      out[i] = value;
    }
  });
  return out;
}

std::shared_ptr<const std::vector<uint32_t>> Smooth(const PixelBuffer& source, int32_t smoothing,
                                                     EffectContext& context, bool live) {
  const int32_t a = smoothing;
  // A shared_ptr with a pointer but no owner: it is not null, yet it does not keep the pixels
  // alive. The source must therefore outlive the result.
  if (a <= 0) return std::shared_ptr<const std::vector<uint32_t>>(std::shared_ptr<void>(), &source.Pixels);
  const WorkTeam team(context.Cancel);
  // Dots go before the blur, which would otherwise spread them into their surroundings.
  PixelBuffer b = Despeckle(source, team);
  b = Resample::Bands(b, F(0.016 * a + 0.4));
  // One pass below 40, two from 40 to 79 and three from 80.
  const int32_t passes = a / 40 + 1;
  auto perPass = [&](int pass) {
    context.Checkpoint();
    // Maps the passes onto progress 5 to 30; with two passes, pass 1 reports 5 + 25 / 2 = 17.
    context.ReportProgress(5 + (25 * pass) / passes);
  };
  b = SimilaritySmooth::Apply(b, a / 15 + 1, 30, passes, 1.5f, F(0.8 * a + 20), ParallelOptions{}, perPass, false,
                              live ? &context : nullptr);
  // Stronger smoothing is answered by stronger sharpening: 1 up to 40, 1.75 at 70 and 2.5 at 100.
  const float strength = a <= 40 ? 1.0f : F((a - 40) / 60.0 * 1.5 + 1);
  return std::make_shared<const std::vector<uint32_t>>(Sharpen(b, strength, team));
}

std::shared_ptr<const VectorHistogram> CachedHistogram(const std::shared_ptr<const PixelBuffer>& full,
                                                       int32_t smoothing, EffectContext& context) {
  PaletteCache& cache = Cache();
  {
    std::lock_guard lock(cache.Lock);
    // Compares the identity of the buffer object, not its contents, so a picture edited in place
    // would still match.
    if (cache.Filled && cache.Smoothing == smoothing && cache.Picture.lock() == full) return cache.Histogram;
  }
  // Computed outside the lock: two previews may both compute, the later wins.
  auto smoothed = Smooth(*full, smoothing, context, false);
  // The cache is written only after this succeeds, so a cancelled computation leaves the previous
  // entry intact.
  auto histogram = std::make_shared<const VectorHistogram>(VectorPalette::Histogram(*smoothed, full->Pixels));
  std::lock_guard lock(cache.Lock);
  cache.Filled = true;
  cache.Picture = full;
  cache.Smoothing = smoothing;
  cache.Histogram = histogram;
  return histogram;
}

// --- Labels ------------------------------------------------------------------------------------------

std::vector<uint8_t> CleanLabels(const std::vector<uint8_t>& labels, const std::vector<uint32_t>& smoothed,
                                 const VectorPalette& palette, int32_t width, int32_t height, const WorkTeam& team) {
  std::vector<uint8_t> out = CopiedVector(labels);
  if (width < 3) return out;
  ForRows(team, 1, height - 1, [&](int32_t y) {
    for (int32_t x = 1; x < width - 1; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      const uint8_t d = labels[i];
      if (d == kTransparent) continue;
      const std::array<size_t, 8> around = Neighbours(i, static_cast<size_t>(width));
      std::array<uint8_t, 8> n{};
      int32_t same = 0;
      for (int k = 0; k < 8; ++k) {
        n[k] = labels[around[k]];
        if (n[k] == d) ++same;
      }
      if (same == 8) continue;
      // A pixel on a line of its own label stays.
      if ((n[0] == d && n[7] == d) || (n[1] == d && n[6] == d) || (n[2] == d && n[5] == d) ||
          (n[3] == d && n[4] == d)) {
        continue;
      }
      const uint32_t c = VectorPalette::StraightColour(smoothed[i]);
      const int32_t r = Byte(c, 16), g = Byte(c, 8), b = Byte(c, 0);
      auto distance = [&](int32_t e) {
        return VectorPalette::WeightedDistance(r, g, b, palette.R[e], palette.G[e], palette.B[e]);
      };
      // Candidates may be at most 9000 farther from the smoothed colour than the current label is,
      // so a majority cannot impose a clearly different colour.
      const int32_t limit = distance(d) + 9000;
      int32_t best = -1, bestCount = 0;
      for (int k = 0; k < 8; ++k) {
        const uint8_t e = n[k];
        if (e == d || e == kTransparent || distance(e) > limit) continue;
        int32_t count = 0;
        for (int j = 0; j < 8; ++j) count += n[j] == e ? 1 : 0;
        // Ties go to the lower label, whatever the order of the neighbours.
        if (count > bestCount || (count == bestCount && e < best)) {
          best = e;
          bestCount = count;
        }
      }
      // The winner needs two more neighbours than the pixel's own label has: with one of its own,
      // three are required. From four of its own upwards no change is possible, as 4 + 6 exceeds
      // the eight neighbours.
      if (best >= 0 && bestCount >= same + 2) out[i] = static_cast<uint8_t>(best);
    }
  });
  return out;
}

void ShowLabels(std::shared_ptr<const std::vector<uint8_t>> labels, const VectorPalette& palette, int32_t width,
                int32_t height, EffectContext& context) {
  const std::array<uint32_t, VectorPalette::MaxColors> colours = palette.Colors();
  // The closure owns a share of the labels and a copy of the colours, so it stays usable after Run
  // has dropped its labels and palette.
  context.LiveView = [labels = std::move(labels), colours, width, height] {
    PixelBuffer view(width, height);
    for (size_t i = 0; i < view.Pixels.size(); ++i) {
      uint8_t label = (*labels)[i];
      view.Pixels[i] = label == kTransparent ? 0u : colours[label];
    }
    return view;
  };
}

// --- The pipeline ---------------------------------------------------------------------------------------

VectorPicture Run(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  const int32_t w = source.Width, h = source.Height;
  const WorkTeam team(context.Cancel);
  const Settings settings(p1, p3, p4, p5);
  const int32_t smoothing = ClampParameter(p2);
  context.ReportProgress(2);

  std::shared_ptr<const VectorHistogram> histogram;
  // A different size marks the source as a preview crop. Its palette then comes from the whole
  // picture, so the preview's colours do not depend on which part is shown.
  if (context.FullSource &&
      (context.FullSource->Width != source.Width || context.FullSource->Height != source.Height)) {
    histogram = CachedHistogram(context.FullSource, smoothing, context);
  }
  std::shared_ptr<const std::vector<uint32_t>> smoothed = Smooth(source, smoothing, context, true);
  context.ReportProgress(32);

  if (!histogram) histogram = std::make_shared<const VectorHistogram>(VectorPalette::Histogram(*smoothed, source.Pixels));
  VectorPalette palette;
  palette.Build(*histogram, settings.Colors);
  histogram.reset();
  context.ReportProgress(40);

  std::vector<uint8_t> raw = ZeroedVector<uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h));
  ForRows(team, 0, h, [&](int32_t y) {
    for (size_t i = static_cast<size_t>(y) * w; i < static_cast<size_t>(y + 1) * w; ++i) {
      raw[i] = palette.IndexOf((*smoothed)[i], source.Pixels[i]);
    }
  });
  auto labels = std::make_shared<const std::vector<uint8_t>>(CleanLabels(raw, *smoothed, palette, w, h, team));
  ReleaseStorage(raw);
  ShowLabels(labels, palette, w, h, context);
  context.ReportProgress(45);

  VectorRegions regions;
  regions.Build(w, h, *labels, *smoothed, palette, settings.MinArea, context);
  // Run gives up its shares only after Build has read both buffers; a live view that still holds
  // the labels keeps them alive.
  labels.reset();
  smoothed.reset();
  const std::array<uint32_t, VectorPalette::MaxColors> colours = palette.Colors();
  context.ReportProgress(60);

  VectorTrace trace;
  trace.Trace(regions, w, h, settings, context);

  // Larger regions first, so the smaller ones are painted over them.
  std::vector<int32_t> order;
  for (int32_t r = 0; r < regions.Count; ++r) {
    if (!Items(trace.RegionLoops[r]).empty()) order.push_back(r);
  }
  // A positive result puts b first, hence descending areas.
  Sorting::QuickSort(order, [&](int32_t a, int32_t b) { return regions.Area[b] - regions.Area[a]; });
  std::vector<VectorShape> shapes;
  shapes.reserve(order.size());
  for (int32_t r : order) {
    VectorShape shape;
    shape.Loops = trace.RegionLoops[r];
    // Transparent regions have no loops and were left out of the order, so their label 255 never
    // indexes the colours.
    shape.Color = colours[regions.Label[r]];
    shape.Area = regions.Area[r];
    shapes.push_back(std::move(shape));
  }
  const bool anyTransparent =
      std::find(regions.Label.begin(), regions.Label.end(), kTransparent) != regions.Label.end();

  VectorPicture picture;
  picture.Width = w;
  picture.Height = h;
  // Any transparent region forces an empty backdrop, since a colour would show through there. This
  // must be read before the shapes are moved away below.
  picture.Backdrop = shapes.empty() || anyTransparent ? 0u : shapes.front().Color;
  picture.Shapes = MakeArray(std::move(shapes));
  picture.Stroke = 1.25f;
  return picture;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  // Too small to trace: the pixels come back unchanged and no vector picture is stored in the
  // context.
  if (source.Width < 2 || source.Height < 2) return source.Clone();
  VectorPicture picture = Run(source, p1, p2, p3, p4, p5, context);
  // Applied before the picture is copied into the context, so the stored vector form and the
  // rendering carry the same outline.
  if (context.ContourOn) {
    picture.Outline = context.ContourWidth;
    picture.OutlineColor = context.ContourColor;
  }
  // The vector form is the result itself, whatever output the caller asked
  // for: saving, the history and the tools all read it.
  context.Vector = std::make_shared<VectorPicture>(picture);
  PauseGate::Wait();
  return picture.RenderFull(context.Cancel, context.Progress,
                            [&context](std::shared_ptr<PixelBuffer> buffer) { context.SetLiveView(std::move(buffer)); });
}

}  // namespace gr::Vectorize

namespace {
const gr::EffectRegistration registration{505, &gr::Vectorize::Apply};
}  // namespace
