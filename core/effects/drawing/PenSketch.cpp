/*
 * Turns a picture into ink marks in two halves: Plan works the marks out as plain geometry, and
 * Render paints them onto white or onto the canvas background. The planning stages hand their
 * results along in one Run, so their order matters: tone fills Darkness, the sky mask clears parts
 * of it, the region plan samples it, and hatching and flow lines come last. Scale, tone points and
 * minimum region size are taken from the whole reference picture, so a preview crop is planned
 * like the full run. While drawing, the picture is shared with the live view under a mutex.
 */
#include "core/effects/drawing/PenSketch.h"

#include <math.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/drawing/PenSketchRun.h"
#include "core/image/Canvas.h"
#include "core/image/LargeVectors.h"
#include "core/image/MarkBatch.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"

namespace gr::PenSketch {

// ---- Settings ------------------------------------------------------------------

Settings Settings::From(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t refWidth,
                        int32_t refHeight) {
  // Sliders outside 0..100 are pulled in first, which bounds the results below: at scale 1 the pen
  // is 0.5 to 2 pixels wide and a stroke 10 to 46 pixels long.
  p1 = Clamp(p1, 0, 100);
  p2 = Clamp(p2, 0, 100);
  p3 = Clamp(p3, 0, 100);
  p4 = Clamp(p4, 0, 100);
  p5 = Clamp(p5, 0, 100);
  const float longest = static_cast<float>(std::max(refWidth, refHeight));
  Settings s;
  // Pen and stroke sizes grow with the picture, while the grid stops growing at 1000 cells on the
  // longest side. A 3000 x 2000 reference gives Scale 2 and GridScale 1/3; a 600 x 400 one gives
  // Scale 0.4 and GridScale 1, one cell per pixel.
  s.Scale = Clamp(longest / 1500.0f, 0.4f, 4.0f);
  s.GridScale = std::min(1.0f, 1000.0f / longest);
  s.Detail = static_cast<float>(p2) / 100.0f;
  s.Contrast = static_cast<float>(p3) / 80.0f;
  // MapTone raises a darkness of 0..1 to this power, so a smaller value darkens the midtones: p5 =
  // 50 gives 1.5, p5 = 80 gives 0.75 and p5 = 20 gives 3.
  s.Gamma = powf(2.0f, static_cast<float>(50 - p5) / 30.0f) * 1.5f;
  s.LineWidth = (static_cast<float>(p4) * 1.5f / 100.0f + 0.5f) * s.Scale;
  s.LineSpacing = s.LineWidth / 0.45f;
  s.StrokeLength = (static_cast<float>(p1 * 36) / 100.0f + 10.0f) * s.Scale;
  s.FlowLines = p2 > 0;
  return s;
}

GridSize SmallGrid(float gridScale, int32_t width, int32_t height) {
  // The sizes are rounded, so a pixel position times gridScale can land one past the last cell;
  // every lookup from pixel to cell has to clamp.
  return {std::max(4, ToInt32(RoundEven(gridScale * static_cast<float>(width)))),
          std::max(4, ToInt32(RoundEven(gridScale * static_cast<float>(height))))};
}

int32_t MinimumRegionSize(int64_t refPixels, float gridScale, float detail) {
  // The reference's area in grid cells, divided by 225 at detail 0 and by 675 at detail 1, so more
  // detail keeps smaller regions. For 3000 x 2000 pixels at gridScale 1/3 and detail 0.5 it is
  // 666,667 / 450, about 1481 cells.
  return std::max(16, ToInt32(static_cast<float>(refPixels) * gridScale * gridScale / (detail * 450.0f + 225.0f)));
}

std::string Stroke::ToString() const {
  return fmt::format("Stroke {{ A = {}, B = {}, Bow = {}, WidthA = {}, WidthB = {} }}", A.ToString(), B.ToString(),
                     Bow, WidthA, WidthB);
}

void Run::Checkpoint() const {
  // Without a context the team's token is asked instead, and a cancelled one throws through the
  // calling stage.
  if (Context != nullptr) {
    Context->Checkpoint();
  } else {
    Team.Token().ThrowIfCancellationRequested();
  }
}

namespace {

constexpr float kPaperMargin = 0.09f;
constexpr uint32_t kInk = 0xFF141414u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// The whole picture of a preview crop or a brush patch, else the source.
const PixelBuffer& ReferenceOf(const PixelBuffer& source, const EffectContext& context) {
  // The result has to stay a reference to the original object: LocalMean compares addresses to
  // tell a full run from a crop.
  if (context.FullSource) return *context.FullSource;
  if (context.PatchSource) return *context.PatchSource;
  return source;
}

// Luminance of the stored channels, as the histogram bins it (0 .. 255).
float Luma(uint32_t pixel) {
  // The weights add up to 1, so the result stays on the byte scale and can index the histogram's
  // 256 bins; Luminance divides it by 255. Alpha plays no part.
  return static_cast<float>((pixel >> 16) & 0xFF) * 0.2126f + static_cast<float>((pixel >> 8) & 0xFF) * 0.7152f +
         static_cast<float>(pixel & 0xFF) * 0.0722f;
}

std::vector<float> Luminance(const PixelBuffer& picture, const WorkTeam& team) {
  std::vector<float> luminance = ZeroedVector<float>(picture.Pixels.size());
  ForEach(team, picture.Height, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * picture.Width; i < static_cast<size_t>(y + 1) * picture.Width; ++i) {
      luminance[i] = Luma(picture.Pixels[i]) / 255.0f;
    }
  });
  return luminance;
}

// to = from for two picture-sized planes, row by row on the workers.
void CopyPlane(const Run& run, const std::vector<float>& from, std::vector<float>& to) {
  ForEach(run.Team, run.Height, [&](int64_t y) {
    const size_t row = static_cast<size_t>(y) * run.Width;
    std::copy_n(from.begin() + row, run.Width, to.begin() + row);
  });
}

// The wide local mean of the luminance; for a crop it is blurred over the
// whole picture and cut out, so a preview matches the full run.
std::vector<float> LocalMean(Run& run, const PixelBuffer& source, const PixelBuffer& reference,
                             const EffectContext& context, std::vector<float>& scratch) {
  const float sigma = 22.0f * run.Set.Scale;
  std::vector<float> local = run.TakePlane();
  if (&reference == &source) {
    // The taken plane is overwritten completely in both branches, so whatever it held before does
    // not matter.
    CopyPlane(run, run.Luminance, local);
    BlurInPlace(local, run.Width, run.Height, sigma, scratch, run.Team);
    return local;
  }
  // A blur of the crop alone would miss the pixels beyond its edges. At Scale 1 the box radius is
  // 19 and there are three passes, so up to 57 pixels on each side count.
  const std::vector<float> blurred =
      Blur(Luminance(reference, run.Team), reference.Width, reference.Height, sigma, run.Team);
  const auto [cropX, cropY] = context.CropOffset();
  ForEach(run.Team, run.Height, [&](int64_t y) {
    // Crop positions are shifted into the reference and clamped to it: with a crop offset of 100,
    // column 20 reads column 120.
    const size_t row = static_cast<size_t>(Clamp<int64_t>(y + cropY, 0, reference.Height - 1)) * reference.Width;
    for (int32_t x = 0; x < run.Width; ++x) {
      local[static_cast<size_t>(y) * run.Width + x] = blurred[row + Clamp(x + cropX, 0, reference.Width - 1)];
    }
  });
  return local;
}

// Luminance histogram of at most about 500,000 pixels of the reference.
struct Histogram {
  std::array<int32_t, 256> Bins{};
  int32_t Samples = 0;

  explicit Histogram(const PixelBuffer& reference) {
    const int64_t count = static_cast<int64_t>(reference.Pixels.size());
    // Integer division: 12,000,000 pixels give step 24 and 500,000 samples, while 999,999 pixels
    // give step 1 and are all counted.
    const int64_t step = std::max<int64_t>(1, count / 500000);
    for (int64_t i = 0; i < count; i += step) {
      Bins[static_cast<size_t>(ToInt32(Luma(reference.Pixels[static_cast<size_t>(i)])))] += 1;
      Samples += 1;
    }
  }

  // The first bin whose running count reaches the fraction q, over 255.
  float Percentile(double q) const {
    int64_t sum = 0;
    for (int32_t b = 0; b < 256; ++b) {
      sum += Bins[static_cast<size_t>(b)];
      // With 500,000 samples and q = 0.02, this is the bin that holds the 10,000th darkest sample.
      if (static_cast<double>(sum) >= Samples * q) return static_cast<float>(b) / 255.0f;
    }
    return 1.0f;
  }
};

// Steps 3 to 10: luminance, its fine and local blurs, a local-contrast boost
// and the tone curve from the black and white points to darkness.
void MapTone(Run& run, const PixelBuffer& source, const PixelBuffer& reference, const EffectContext& context) {
  run.Luminance = Luminance(source, run.Team);
  std::vector<float> darkness = run.TakePlane();
  // The plane starts as a copy of the luminance and becomes darkness only in the last loop below;
  // run.Luminance itself stays unblurred.
  CopyPlane(run, run.Luminance, darkness);
  std::vector<float> scratch = run.TakePlane();
  // At Scale 1 this is a box radius of 1; below a Scale of about 0.82 the radius rounds to 0 and
  // the plane stays as it is.
  BlurInPlace(darkness, run.Width, run.Height, 0.7f * run.Set.Scale, scratch, run.Team);
  {
    std::vector<float> local = LocalMean(run, source, reference, context, scratch);
    const Histogram histogram(reference);
    const float contrast = run.Set.Contrast;
    ForEach(run.Team, run.Height, [&](int64_t y) {
      for (size_t i = static_cast<size_t>(y) * run.Width; i < static_cast<size_t>(y + 1) * run.Width; ++i) {
        // Pushes each pixel away from its surroundings: at contrast 0.5 a pixel of 0.4 in an area
        // of 0.6 drops to 0.3. The result may leave 0..1, which the clamp in the tone loop takes
        // care of.
        darkness[i] = contrast * (darkness[i] - local[i]) + darkness[i];
      }
    });
    const float black = histogram.Percentile(0.02);
    // The gap of at least 0.2 keeps the division below away from zero in a flat picture and limits
    // how far a low-contrast one is stretched.
    const float white = std::max(black + 0.2f, histogram.Percentile(0.97));
    const float gamma = run.Set.Gamma;
    ForEach(run.Team, run.Height, [&](int64_t y) {
      for (size_t i = static_cast<size_t>(y) * run.Width; i < static_cast<size_t>(y + 1) * run.Width; ++i) {
        const float t = darkness[i];
        // Inverts the scale, so white becomes 0, and cuts off the lightest 9 percent as bare
        // paper. With black 0.1 and white 0.9, everything from 0.828 up gives 0, and 0.5 gives
        // 0.41 / 0.91 = 0.45, which a gamma of 1.5 turns into 0.30.
        const float v = ((white - t) / (white - black) - kPaperMargin) / (1.0f - kPaperMargin);
        darkness[i] = powf(Clamp(v, 0.0f, 1.0f), gamma);
      }
    });
    run.GivePlane(std::move(local));
  }
  run.GivePlane(std::move(scratch));
  run.Darkness = std::move(darkness);
}

// Step 13: sky cells stay paper.
void BlankSky(Run& run, const std::vector<uint8_t>& sky) {
  const float d = run.Set.GridScale;
  const int32_t sw = run.Grid.Width, sh = run.Grid.Height;
  ForEach(run.Team, run.Height, [&](int64_t y) {
    // The clamp matters at the far edge: at d = 1/3 a height of 1000 makes 333 rows, yet pixel row
    // 999 maps to cell row 333.
    const size_t row = static_cast<size_t>(std::min(ToInt32(static_cast<float>(y) * d), sh - 1)) * sw;
    for (int32_t x = 0; x < run.Width; ++x) {
      if (sky[row + std::min(ToInt32(static_cast<float>(x) * d), sw - 1)] != 0) {
        run.Darkness[static_cast<size_t>(y) * run.Width + x] = 0.0f;
      }
    }
  });
}

// Steps 16 and 17: the region plan, merged labels and their bounding boxes.
void PlanRegions(Run& run, const LabPlanes& lab, Segmentation segments) {
  const float d = run.Set.GridScale;
  // Reads a single pixel for each cell, not a mean: at d = 0.5, cell 10 reads pixel 20. BlankSky
  // must have run before, or sky cells would count as dark.
  const DarknessSampler darknessAtCell = [&run, d](int32_t x, int32_t y) {
    return run.Darkness[static_cast<size_t>(std::min(ToInt32(static_cast<float>(y) / d), run.Height - 1)) *
                            run.Width +
                        std::min(ToInt32(static_cast<float>(x) / d), run.Width - 1)];
  };
  RegionPlan plan = Regions(lab, segments.Labels, segments.Count, run.Grid.Width, run.Grid.Height, darknessAtCell);
  // Regions needs the segmentation's own labels, so they are replaced by the merged ones only
  // after it returns. Boxes, Angles and Textures are all indexed by the merged label.
  for (int32_t& label : segments.Labels) label = plan.Map[static_cast<size_t>(label)];
  run.Labels = std::move(segments.Labels);
  run.RegionCount = plan.Count;
  run.Angles = std::move(plan.Angles);
  run.Textures = std::move(plan.Textures);

  run.Boxes.assign(static_cast<size_t>(run.RegionCount), CellBox{});
  for (int32_t y = 0; y < run.Grid.Height; ++y) {
    for (int32_t x = 0; x < run.Grid.Width; ++x) {
      // Bounds are inclusive and in grid cells, not pixels.
      CellBox& box = run.Boxes[static_cast<size_t>(run.Labels[static_cast<size_t>(y) * run.Grid.Width + x])];
      box.MinX = std::min(box.MinX, x);
      box.MinY = std::min(box.MinY, y);
      box.MaxX = std::max(box.MaxX, x);
      box.MaxY = std::max(box.MaxY, y);
    }
  }
}

// Step 20: every region's hatching, planned in parallel with its own generator.
std::vector<RegionHatching> HatchRegions(const Run& run) {
  std::vector<RegionHatching> regions(static_cast<size_t>(run.RegionCount));
  ForEach(run.Team, run.RegionCount, [&](int64_t e) {
    // Each worker writes only its region's slot, so the order of the result does not depend on
    // which worker finishes first.
    regions[static_cast<size_t>(e)] = PlanRegion(run, static_cast<int32_t>(e));
  });
  return regions;
}

// The picture the strokes are drawn into, shared with the live view, which
// copies it under the lock while the drawing holds it region by region.
struct SharedPicture {
  std::mutex Lock;
  PixelBuffer Picture;
};

// Step 24: ink multiplied onto white (or white and the canvas picture):
// region by region the hatch strokes and dots, then the flow lines.
std::shared_ptr<SharedPicture> Render(const Sketch& sketch, int32_t width, int32_t height, EffectContext& context) {
  auto shared = std::make_shared<SharedPicture>();
  std::optional<PixelBuffer> onCanvas = context.BackgroundOnColour(width, height, kWhite);
  shared->Picture = onCanvas ? std::move(*onCanvas) : FilledPicture(width, height, kWhite);
  // The function owns a share of the picture, so a snapshot stays possible after Render has
  // returned and for as long as the context keeps the function.
  context.LiveView = [shared] {
    std::lock_guard hold(shared->Lock);
    return shared->Picture.Clone();
  };

  Paint fill;
  fill.AntiAlias = true;
  fill.Style = PaintStyle::Fill;
  // Multiplying lets crossing strokes darken each other: the ink's 20 on white stays 20, and a
  // second stroke over it gives 20 * 20 / 255, about 2.
  fill.Blend = BlendMode::Multiply;
  fill.Colour = kInk;
  Path path;
  MarkBatch marks(shared->Picture, WorkTeam(context.Cancel));
  const int32_t regionCount = static_cast<int32_t>(sketch.Regions.size());
  for (int32_t i = 0; i < regionCount; ++i) {
    // The calls into the context, here and for the progress below, stay outside the lock. The
    // mutex is not recursive, so a snapshot taken from inside such a call would otherwise block on
    // its own thread.
    context.Checkpoint();
    {
      std::lock_guard hold(shared->Lock);
      const RegionHatching& region = sketch.Regions[static_cast<size_t>(i)];
      for (const Stroke& stroke : region.Strokes) DrawStroke(path, stroke, marks, fill);
      for (const Point& dot : region.Dots) {
        path.Rewind();
        path.AddCircle(dot.X, dot.Y, sketch.LineWidth * 0.55f);
        marks.DrawPath(path, fill);
      }
      // Small regions share a batch, so marks may be carried over to the next region; the flush
      // after the flow lines writes whatever is left.
      if (marks.Pending() >= 1024) marks.Flush();
    }
    // With 40 regions the first reports 75, the second 76 and the last 95. Without regions the
    // loop is skipped, so there is no division by zero.
    context.ReportProgress(75 + ((i + 1) * 20) / regionCount);
  }

  Paint line = fill;
  line.Style = PaintStyle::Stroke;
  line.Cap = StrokeCap::Round;
  line.Join = StrokeJoin::Round;
  line.StrokeWidth = sketch.LineWidth;
  // Held until the function returns, so the live view sees the flow lines all at once. Each
  // polyline needs at least one point, because its first is read unchecked.
  std::lock_guard hold(shared->Lock);
  for (const Polyline& polyline : sketch.FlowLines) {
    path.Rewind();
    path.MoveTo(polyline[0].X, polyline[0].Y);
    for (size_t k = 1; k < polyline.size(); ++k) path.LineTo(polyline[k].X, polyline[k].Y);
    marks.DrawPath(path, line);
  }
  marks.Flush();
  return shared;
}

// Step 25: where the source is (nearly) transparent, so is the result. The
// drawing is done, so a cancellation no longer stops it.
void Finish(const PixelBuffer& source, SharedPicture& result) {
  const WorkTeam team;
  std::lock_guard hold(result.Lock);
  std::vector<uint32_t>& pixels = result.Picture.Pixels;
  ForEach(team, source.Height, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * source.Width; i < static_cast<size_t>(y + 1) * source.Width; ++i) {
      // Alpha is the top byte, so the comparison finds alpha 0 to 9 whatever the colour; alpha 10
      // keeps its ink. The index is shared, so both pictures must have the same size.
      if (source.Pixels[i] < 0x0A000000u) pixels[i] = 0;
    }
  });
}

}  // namespace

Sketch Plan(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
            EffectContext& context) {
  const PixelBuffer& reference = ReferenceOf(source, context);
  // Its size sets the scale and its pixels the tone; an empty one has neither.
  if (reference.Width <= 0 || reference.Height <= 0) throw ArgumentError("the whole picture of the run is empty");
  Run run;
  run.Width = source.Width;
  run.Height = source.Height;
  run.Set = Settings::From(p1, p2, p3, p4, p5, reference.Width, reference.Height);
  run.Grid = SmallGrid(run.Set.GridScale, run.Width, run.Height);
  run.Context = &context;
  run.Team = WorkTeam(context.Cancel);

  MapTone(run, source, reference, context);
  context.ReportProgress(15);

  const LabPlanes lab = ToLab(Resample::Downscale(source, run.Grid.Width, run.Grid.Height), run.Team);
  BlankSky(run, SkyMask(lab, run.Grid.Width, run.Grid.Height, run.Team));
  // Counted on the reference and not on the source, so a small crop keeps the same minimum region
  // size as the full picture.
  const int64_t refPixels = static_cast<int64_t>(reference.Width) * reference.Height;
  Segmentation segments = Segment(lab, run.Grid.Width, run.Grid.Height, 2.5f, 28.0,
                                  MinimumRegionSize(refPixels, run.Set.GridScale, run.Set.Detail));
  context.ReportProgress(30);

  PlanRegions(run, lab, std::move(segments));
  context.ReportProgress(35);

  run.Fields = MakeGridFields(lab.L, run.Grid.Width, run.Grid.Height, run.Team);
  // The seed has to be in the run before it is handed to the hatching and the flow lines.
  run.Seed = context.RecordSeed(0);
  Sketch sketch;
  sketch.LineWidth = run.Set.LineWidth;
  sketch.Regions = HatchRegions(run);
  context.ReportProgress(65);

  if (run.Set.FlowLines) sketch.FlowLines = TraceFlowLines(run);
  context.ReportProgress(75);
  return sketch;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  if (source.Width < 8 || source.Height < 8) return source.Clone();
  // Declared outside the block so that the sketch, with all its strokes, is freed before the
  // second full-size picture is allocated.
  std::shared_ptr<SharedPicture> result;
  {
    const Sketch sketch = Plan(source, p1, p2, p3, p4, p5, context);  // progress 15 .. 75
    result = Render(sketch, source.Width, source.Height, context);    // 76 .. 95
  }
  // Finish takes the lock itself, so it must be called before this function does.
  Finish(source, *result);
  context.ReportProgress(100);
  // The live view keeps the drawn picture; the caller gets its own copy.
  std::lock_guard hold(result->Lock);
  PixelBuffer copy;
  copy.Pixels = CopiedVector(result->Picture.Pixels);
  copy.Width = result->Picture.Width;
  copy.Height = result->Picture.Height;
  return copy;
}

// Constructed during static initialisation with the effect's id and entry point, which is why
// Apply has no direct caller here.
static const EffectRegistration registration{106, &Apply};

}  // namespace gr::PenSketch
