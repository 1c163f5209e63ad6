// Making a painter ready for one painting (analysis, byte compaction,
// ground or underpainting) and the painting itself: the brush-size ladder
// and the passes with their progress ranges.
#include <algorithm>
#include <cmath>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/effects/EffectContext.h"
#include "core/effects/PauseGate.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {
namespace {

// Above this many pixels the analysis runs on a reduced copy.
constexpr int64_t kAnalysisLimit = 2200000;

// The pause gate, then the run's cancellation, between analysis steps.
void Between(const EffectContext& context) {
  PauseGate::Wait();
  // The cancellation check follows the wait, so a cancel requested while the gate is closed takes
  // effect as soon as the gate opens.
  context.Cancel.ThrowIfCancellationRequested();
}

// Values outside 0 to 1 are clamped before scaling, since a float beyond the byte range has no
// defined conversion to uint8_t.
std::vector<uint8_t> PlaneBytes(const std::vector<float>& plane, const WorkTeam& team, int width, int height) {
  std::vector<uint8_t> bytes = ZeroedVector<uint8_t>(plane.size());
  CpMath::ParallelBands(&team, height, [&](int from, int to) {
    // Bands include both end rows, hence to + 1 for the end index.
    const size_t end = static_cast<size_t>(to + 1) * static_cast<size_t>(width);
    for (size_t i = static_cast<size_t>(from) * static_cast<size_t>(width); i < end; ++i) {
      bytes[i] = static_cast<uint8_t>(RoundEven(static_cast<double>(std::clamp(plane[i], 0.0f, 1.0f) * 255.0f)));
    }
  });
  return bytes;
}

}  // namespace

// Small pictures are analysed in place. Larger ones build a second, analysis-only painter on a
// shrunken copy and enlarge its results to bytes at full size. Both routes leave a painting
// painter with the same byte planes, so the later stages need not know which was taken.
Painter::Painter(const BgrImage& picture, const PainterStyle& style, EffectContext& context, int longSide,
                 bool analysisOnly, float cropX, float cropY, float fullWidth, float fullHeight, bool wantOutlines,
                 bool showSource)
    : Painter() {
  WantOutlines = wantOutlines;
  ShowSource = showSource;
  Context = &context;
  AnalysisOnly = analysisOnly;
  Team = WorkTeam(context.Cancel);
  Style = style;

  Width = picture.Width;
  Height = picture.Height;
  PixelCount = Width * Height;
  // Brush and blur sizes are given for a long side of 1600 pixels: a long side of 3200 gives a
  // scale of 2. Without a longSide the picture's own longer side counts, which would be wrong for
  // a crop.
  Scale = static_cast<float>(static_cast<double>(longSide > 0 ? longSide : std::max(Width, Height)) / 1600.0);
  // A positive fullWidth marks the picture as a crop of a larger one; otherwise the picture is its
  // own full frame with no offset.
  if (fullWidth > 0) {
    CropX = cropX;
    CropY = cropY;
    FullWidth = fullWidth;
    FullHeight = fullHeight;
  } else {
    FullWidth = static_cast<float>(Width);
    FullHeight = static_cast<float>(Height);
  }
  CropLeft = std::max(0, RoundToInt32(CropX));
  CropTop = std::max(0, RoundToInt32(CropY));
  Rng = CpRandom(Style.Seed);

  const size_t n = static_cast<size_t>(PixelCount);
  auto pixel = [&](size_t i) {
    const size_t row = i / static_cast<size_t>(std::max(1, Width)), column = i % static_cast<size_t>(std::max(1, Width));
    return &picture.Data[row * static_cast<size_t>(picture.Stride) + 3 * column];
  };
  if (!AnalysisOnly) {
    Canvas = ColourPlanes();
    Canvas[0] = FilledPlane(n, Style.GroundRed);
    Canvas[1] = FilledPlane(n, Style.GroundGreen);
    Canvas[2] = FilledPlane(n, Style.GroundBlue);
    Coverage = ZeroedVector<float>(n);
    PaintHeight = ZeroedVector<float>(n);
    ReliefMap = ZeroedVector<float>(n);
    WeaveTile = BuildWeaveTile(Style.WeaveSize * Scale, WeaveTileSize);
    BuildNoiseTile();
    if (Style.EdgeLines > 0) {
      LumaBytes = ZeroedVector<uint8_t>(n);
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* q = pixel(i);
        // The weights for blue, green and red add up to 256, so the shift by 8 maps white to
        // exactly 255 and the sum cannot overflow a byte.
        LumaBytes[i] = static_cast<uint8_t>((29 * q[0] + 150 * q[1] + 77 * q[2]) >> 8);
      }
    }
  }
  Between(context);

  // The test on AnalysisOnly also ends the recursion: the reduced painter always takes the other
  // branch.
  if (!AnalysedWhole(PixelCount) && !AnalysisOnly) {
    int aw = 0, ah = 0;
    const double m = ReducedSize(Width, Height, aw, ah);
    const BgrImage small = CpMath::ShrinkBgr(picture, aw, ah);
    const float w = static_cast<float>(Width), h = static_cast<float>(Height);
    // The long side passed here makes the reduced painter's own scale come out as Scale * m, so
    // its features match the full picture's. For 4000 x 3000 pixels at scale 2.5, m is about 0.408
    // and the argument 1633, giving a scale of about 1.02. The crop frame shrinks by the same
    // ratios.
    const Painter reduced(small, Style, context, RoundToInt32(static_cast<double>(Scale) * m * 1600.0), true,
                          static_cast<float>(aw) * CropX / w, static_cast<float>(ah) * CropY / h,
                          static_cast<float>(aw) * FullWidth / w, static_cast<float>(ah) * FullHeight / h, false,
                          false);
    Between(context);
    for (size_t c = 0; c < 3; ++c) {
      SmoothBytes[c] = CpMath::ResampleToBytes(reduced.Smooth[c], aw, ah, Width, Height, &Team);
    }
    DetailBytes = CpMath::ResampleToBytes(reduced.Detail, aw, ah, Width, Height, &Team);
    // An empty mask means that the analysis made none; the byte plane then stays empty too.
    if (!reduced.SkinMask.empty()) {
      SkinBytes = CpMath::ResampleToBytes(reduced.SkinMask, aw, ah, Width, Height, &Team);
    }
    if (!reduced.VedutaPlane.empty()) {
      VedutaBytes = CpMath::ResampleToBytes(reduced.VedutaPlane, aw, ah, Width, Height, &Team);
    }
    Orientation = CpMath::ResampleOrientation(reduced.FlowX, reduced.FlowY, aw, ah, Width, Height, &Team);
    Lut = reduced.Lut;
  } else {
    Source = ColourPlanes::Filled(n);
    CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
      for (int y = from; y <= to; ++y) {
        const uint8_t* row = &picture.Data[static_cast<size_t>(y) * static_cast<size_t>(picture.Stride)];
        const size_t base = static_cast<size_t>(y) * static_cast<size_t>(Width);
        for (int x = 0; x < Width; ++x) {
          const uint8_t* q = row + 3 * x;
          // The picture stores blue first, the planes red first, so the channel order is reversed
          // here.
          Source[0][base + static_cast<size_t>(x)] = static_cast<float>(q[2] * (1.0 / 255));
          Source[1][base + static_cast<size_t>(x)] = static_cast<float>(q[1] * (1.0 / 255));
          Source[2][base + static_cast<size_t>(x)] = static_cast<float>(q[0] * (1.0 / 255));
        }
      }
    });
    if (ShowSource) context.SetLiveViewPlanes(Source.Share(), Width, Height);
    PrepareTarget();
    Between(context);
    DetailMap();
    Between(context);
    OrientationField();
    Between(context);
    if (Style.VedutaEdges > 0) BuildVedutaPlane();
    Source.Release();
    // An analysis-only painter keeps its float planes, because the constructor that made it
    // resamples them directly.
    if (!AnalysisOnly) ToBytes();
  }

  // The underpainting replaces the plain ground with the blurred picture, drawn towards the ground
  // colour. It needs the smoothed colours, so it comes after both analysis routes.
  if (Style.UnderpaintBlur > 0 && !AnalysisOnly) {
    const float ground[3] = {Style.GroundRed, Style.GroundGreen, Style.GroundBlue};
    for (size_t c = 0; c < 3; ++c) {
      std::vector<float> plane = SmoothPlane(static_cast<int>(c));
      CpMath::GaussBlur(plane, Width, Height, Style.UnderpaintBlur * Scale, &Team);
      CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
        for (size_t i = static_cast<size_t>(from) * static_cast<size_t>(Width);
             i < static_cast<size_t>(to + 1) * static_cast<size_t>(Width); ++i) {
          // With a plane value of 0.8, a ground of 0.4 and a mix of 0.25 the result is 0.7; a mix
          // of 1 gives the bare ground.
          plane[i] += (ground[c] - plane[i]) * Style.UnderpaintMix;
        }
      });
      Canvas[c] = std::move(plane);
    }
    // The underpainting counts as paint everywhere, whereas a bare ground starts with zero
    // coverage.
    CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
      std::fill(Coverage.begin() + static_cast<ptrdiff_t>(from) * Width,
                Coverage.begin() + static_cast<ptrdiff_t>(to + 1) * Width, 1.0f);
    });
  }
}

bool Painter::AnalysedWhole(int64_t pixels) { return pixels <= kAnalysisLimit; }

// Aims at two million pixels, a little below the analysis limit, so m is below 1 for every picture
// that is reduced. For smaller pictures it would exceed 1 and enlarge them. The returned m is the
// exact factor, before the sides are rounded and held to at least 2.
double Painter::ReducedSize(int width, int height, int& reducedWidth, int& reducedHeight) {
  const double m = std::sqrt(2000000.0 / (static_cast<double>(width) * static_cast<double>(height)));
  reducedWidth = std::max(2, RoundToInt32(width * m));
  reducedHeight = std::max(2, RoundToInt32(height * m));
  return m;
}

void Painter::ToBytes() {
  const size_t n = static_cast<size_t>(PixelCount);
  for (auto& bytes : SmoothBytes) bytes = ZeroedVector<uint8_t>(n);
  DetailBytes = ZeroedVector<uint8_t>(n);
  CpMath::ParallelBands(&Team, Height, [this](int from, int to) { ToBytesBand(from, to); });
  if (!SkinMask.empty()) {
    SkinBytes = PlaneBytes(SkinMask, Team, Width, Height);
    ReleaseStorage(SkinMask);
  }
  if (!VedutaPlane.empty()) {
    VedutaBytes = PlaneBytes(VedutaPlane, Team, Width, Height);
    ReleaseStorage(VedutaPlane);
  }
  Smooth.Release();
  ReleaseStorage(Detail);
  // The flow planes must last until the orientation is built, so they are released after it.
  BuildOrientation();
  ReleaseStorage(FlowX);
  ReleaseStorage(FlowY);
}

// Brush sizes from large to small. Sizes of 40 down to 10 with a step of 0.5 give 40, 20, 10 and a
// baseCount of 3; a FineDetail of 1 then adds 5.5. No size falls below 1.5.
std::vector<float> Painter::BrushLadder(const PainterStyle& style, float scale, int& baseCount) {
  std::vector<float> sizes;
  float d = std::max(1.5f, style.MaxBrush * scale);
  // The small allowance keeps a last rung that rounding has put just under the smallest size.
  const float smallest = std::max(1.5f, style.MinBrush * scale) * 0.999f;
  do {
    sizes.push_back(d);
    d = d * style.BrushStep;
  } while (d >= smallest && sizes.size() <= 12);
  baseCount = static_cast<int>(sizes.size());
  const float last = sizes.back();
  const float e = std::max(1.5f, last * (1 - style.FineDetail * 0.45f));
  // The extra rung is added only when clearly finer than the last, which takes a FineDetail above
  // about a third.
  if (last * 0.85f > e) sizes.push_back(e);
  return sizes;
}

// Start of pass i on a scale from 5 to 95, each pass getting 0.55 of the share before it. Three
// passes start at 5, 53.6 and 80.3. n must be at least 1, or the total is zero.
float Painter::PassProgress(int i, int n) {
  const double total = 1 - StableMath::Pow(0.55, n);
  return static_cast<float>((1 - StableMath::Pow(0.55, i)) * 90 / total + 5);
}

// Lays the passes from the largest brush to the smallest, then the lines and highlights. It
// releases the analysis planes on the way, so a painter serves for one painting only.
BgrImage Painter::Paint() {
  if (Context != nullptr) Context->SetLiveViewPlanes(Canvas.Share(), Width, Height);
  int nBase = 0;
  const std::vector<float> sizes = BrushLadder(Style, Scale, nBase);
  const int n = static_cast<int>(sizes.size());
  auto sigmaOf = [&](int i) { return std::max(0.5f, Style.ReferenceBlur * sizes[static_cast<size_t>(i)]); };
  for (int i = 0; i < n; ++i) {
    const float s = sizes[static_cast<size_t>(i)];
    CanvasSlack = i == 0 ? 1.0f : 0.15f;
    LengthScale = CpMath::Curve(sizes[0] / s, Style.LengthGrowth);
    PassPaintUse = i == 0 ? 0.3f : 1.0f;
    // The second sigma lets the next rung's reference be blurred ahead; -1 says that there is none
    // to prepare.
    UseReference(sigmaOf(i), i + 1 < n && BlurAhead(i, s) ? sigmaOf(i + 1) : -1.0f);
    const float from = PassProgress(i, n), to = PassProgress(i + 1, n);
    ProgressFrom = from;
    // The first rung runs two passes, so its range is split: nine tenths for the first, the rest
    // for the fill pass.
    ProgressTo = i == 0 ? from + (to - from) * 0.9f : to;
    Checkpoint(0);
    // The fine flag goes to the last two base rungs and the extra one, but never to the first two
    // rungs.
    StrokePass(s, false, i >= 2 && i >= nBase - 2);
    if (i == 0) {
      ProgressFrom = ProgressTo;
      ProgressTo = to;
      StrokePass(s, true, false);
    }
    // Runs once per painting: after the second rung, or after the only one.
    if (i == 1 || n == 1) FlowBlend();
  }
  if (Style.VedutaMode == 2.0f) VedutaLines(sizes.front(), sizes.back());
  ProgressFrom = 95;
  ProgressTo = 97;
  Checkpoint(0);
  if (Style.Highlights > 0) {
    HighlightPass([this](const std::vector<PointF>& points, float width, float r, float g, float b, int32_t seed) {
      if (!RenderStroke(points, width, r, g, b, false, seed)) return false;
      KeepStroke();
      return true;
    });
  }
  if (Style.EdgeLines > 0) EdgeLines();
  for (auto& plane : Reference) ReleaseStorage(plane);
  for (auto& bytes : SmoothBytes) ReleaseStorage(bytes);
  // Nor does the finishing read the analysis bytes.
  ReleaseStorage(DetailBytes);
  ReleaseStorage(Orientation);
  ReleaseStorage(SkinBytes);
  ReleaseStorage(VedutaBytes);
  ReleaseStorage(LumaBytes);
  // The stroke threads' painters and their stroke buffers are done with;
  // the finishing's full-size planes need the room.
  Workers.clear();
  return Finish();
}

}  // namespace gr::ClassicPainting
