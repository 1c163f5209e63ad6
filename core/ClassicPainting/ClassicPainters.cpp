/*
 * Turns a picture into a painting by one of two routes, which are registered under effect numbers
 * when the program starts. Effect builds a style from five parameters and lets Paint run a
 * Painter; Abstract goes through PaintAbstract, which reads the smoothed planes and outlines
 * straight from a Painter and can also yield a vector picture. Both routes record the seed with
 * the context, and both tell the Painter where a crop lies in the full picture.
 */
#include "core/ClassicPainting/ClassicPainters.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/ClassicPainting/VedutaMap.h"
#include "core/effects/PauseGate.h"
#include "core/effects/painting/OldPaintings.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/vector/VectorPicture.h"

namespace gr::ClassicPainting::ClassicPainters {
namespace {

// The pixel count above which PaintAbstract works on a reduced copy; 2000 x 1100 is exactly the
// limit and stays at full size.
constexpr int64_t kAnalysisLimit = 2200000;

// Rounds to an int, halves to even, saturated.
int RoundSaturated(double v) { return RoundToInt32(v); }

// The first point becomes the loop's start and each later one ends a line, so n points give n - 1
// segments and no line back to the start is added here. Without points the loop has no segments.
VectorShape OutlineShape(const Painter::Poly& poly, float sx, float sy) {
  auto scale = [&](const PointF& p) { return gr::Point{sx * p.X, sy * p.Y}; };
  std::vector<VectorSegment> segments;
  segments.reserve(poly.Points.size());
  for (size_t i = 1; i < poly.Points.size(); ++i) segments.push_back(VectorSegment::Line(scale(poly.Points[i])));
  VectorShape shape;
  const gr::Point start = poly.Points.empty() ? gr::Point{} : scale(poly.Points[0]);
  shape.Loops = MakeArray<LoopRef>({std::make_shared<const VectorLoop>(std::move(segments), start)});
  shape.Color = poly.Color | 0xFF000000u;
  return shape;
}

}  // namespace

// Compares long sides only: a 1000 x 800 picture with a full size of 4000 x 3000 gives 4000 >
// 1000, so it is handled as a crop. Equal long sides count as the whole picture.
bool FitsCanvas(int width, int height, const EffectContext& context) {
  const auto [fw, fh] = context.FullSize();
  return std::max(fw, fh) > std::max(width, height);
}

BgrImage Paint(const BgrImage& picture, PainterStyle& style, EffectContext& context,
               const std::optional<BgrImage>& vedutaSource) {
  // This writes into the caller's style. The map comes from the separate source if there is one,
  // otherwise from the picture being painted.
  if (style.VedutaMode == 2.0f) style.Veduta = std::make_shared<const VedutaMap>(vedutaSource ? *vedutaSource : picture);
  if (FitsCanvas(picture.Width, picture.Height, context)) {
    const auto [fw, fh] = context.FullSize();
    const auto [cx, cy] = context.CropOffset();
    Painter painter(picture, style, context, std::max(fw, fh), false, static_cast<float>(cx), static_cast<float>(cy),
                    static_cast<float>(fw), static_cast<float>(fh), false, false);
    return painter.Paint();
  }
  Painter painter(picture, style, context, 0, false, 0, 0, 0, 0, false, false);
  return painter.Paint();
}

EffectFunc Effect(int id) {
  return [id](const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
              EffectContext& context) {
    PainterStyle style = PainterStyles::Spec(id, p1, p2, p3, p4, p5);
    style.Seed = context.RecordSeed(style.Seed);
    std::optional<BgrImage> veduta;
    // A crop shows only part of the scene, so the map for 611 is made from the whole picture. If
    // the context holds neither source, Paint falls back on the crop.
    if (id == 611 && FitsCanvas(source.Width, source.Height, context)) {
      const std::shared_ptr<const PixelBuffer>& whole = context.FullSource ? context.FullSource : context.PatchSource;
      if (whole) veduta = BgrImage::FromPixelBuffer(*whole).Image;
    }
    return OldPaintings::RunOnBgr(source, [&](BgrImage& picture) {
      // Paint may set the style's map, so it gets a copy and the recorded style stays as it was.
      PainterStyle copy = style;
      return Paint(picture, copy, context, veduta);
    });
  };
}

BgrImage PaintAbstract(const BgrImage& picture, const PainterStyle& style, EffectContext& context,
                       bool wantOutlines, std::vector<VectorShape>& outlines) {
  const int w = picture.Width, h = picture.Height;
  const auto [fw, fh] = context.FullSize();
  const auto [cx, cy] = context.CropOffset();
  int longSide = 0, cropX = 0, cropY = 0, fullW = w, fullH = h;
  if (FitsCanvas(w, h, context)) {
    longSide = std::max(fw, fh);
    cropX = cx;
    cropY = cy;
    fullW = fw;
    fullH = fh;
  }
  // Relative to a long side of 1600. longSide is 0 unless the picture is a crop, and then the
  // picture's own long side counts.
  const double scale = static_cast<double>(longSide >= 1 ? longSide : std::max(w, h)) / 1600.0;
  const int64_t pixels = static_cast<int64_t>(w) * h;
  // The same reduction as the painters' own analysis, so both round alike.
  int aw = w, ah = h;
  const double m = pixels > kAnalysisLimit ? Painter::ReducedSize(w, h, aw, ah) : 1.0;
  PauseGate::Wait();
  context.ReportProgress(5);
  std::unique_ptr<Painter> painter;
  if (m < 1) {
    const BgrImage small = CpMath::ShrinkBgr(picture, aw, ah);
    // Crop offset and full size shrink by each axis's own ratio, as rounding can make the two
    // differ: with w = 4000 and aw = 1712, cropX 1000 becomes 428. Paint() is not called here; the
    // planes and outlines are read once the Painter is constructed.
    painter = std::make_unique<Painter>(
        small, style, context, RoundSaturated(m * scale * 1600), true,
        static_cast<float>(static_cast<double>(cropX) * aw / w), static_cast<float>(static_cast<double>(cropY) * ah / h),
        static_cast<float>(static_cast<double>(fullW) * aw / w), static_cast<float>(static_cast<double>(fullH) * ah / h),
        wantOutlines, true);
  } else {
    painter = std::make_unique<Painter>(picture, style, context, longSide, true, static_cast<float>(cropX),
                                        static_cast<float>(cropY), static_cast<float>(fullW),
                                        static_cast<float>(fullH), wantOutlines, true);
  }
  PauseGate::Wait();
  context.ReportProgress(90);
  PauseGate::Wait();
  context.Cancel.ThrowIfCancellationRequested();

  // These factors bring outline points from the reduced copy back to the picture's size.
  const float sx = m < 1 ? static_cast<float>(w) / static_cast<float>(aw) : 1.0f;
  const float sy = m < 1 ? static_cast<float>(h) / static_cast<float>(ah) : 1.0f;
  outlines.clear();
  if (wantOutlines) {
    for (const Painter::Poly& poly : painter->Outlines) outlines.push_back(OutlineShape(poly, sx, sy));
  }
  BgrImage result(w, h);
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (int i = 0; i < 3; ++i) {
    const std::vector<float>& plane = painter->Smooth[static_cast<size_t>(i)];
    std::vector<uint8_t> bytes;
    // The planes are aw x ah here and must be enlarged to w x h before they fill the result.
    if (m < 1) {
      WorkTeam team(context.Cancel);
      bytes = CpMath::ResampleToBytes(plane, aw, ah, w, h, &team);
    } else {
      bytes.resize(n);
      for (size_t k = 0; k < n; ++k) {
        // Halves go to the even neighbour: 0.5 gives 127.5 and is stored as 128.
        bytes[k] = static_cast<uint8_t>(RoundEven(static_cast<double>(std::clamp(plane[k], 0.0f, 1.0f) * 255.0f)));
      }
    }
    // The channel order is reversed: plane 0 goes to byte 2 of each pixel and plane 2 to byte 0.
    for (size_t k = 0; k < n; ++k) result.Data[3 * k + 2 - static_cast<size_t>(i)] = bytes[k];
  }
  return result;
}

PainterStyle AbstractStyle(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t seed) {
  // Script values far outside the sliders would make the powers infinite.
  p1 = std::clamp(p1, 0, 100);
  p2 = std::clamp(p2, 0, 100);
  p3 = std::clamp(p3, 0, 100);
  p4 = std::clamp(p4, 0, 100);
  p5 = std::clamp(p5, 0, 100);
  PainterStyle style = PainterStyles::FromName("abstract");
  style.Seed = seed;
  // The factor runs from a half at 0 through 1 at 50 to 2 at 100, so the middle setting keeps the
  // preset.
  style.RegionMerge = static_cast<float>(style.RegionMerge * StableMath::Pow(2.0, (p1 - 50) / 50.0));
  style.RegionMinSize = static_cast<float>(style.RegionMinSize * StableMath::Pow(2.0, (p2 - 50) / 50.0));
  style.AbstractSimplify = static_cast<float>(p3) * style.AbstractSimplify / 50.0f;
  // The floor keeps the value above zero even when p4 is 0.
  style.AbstractDiversity = std::max(0.01f, static_cast<float>(p4) * style.AbstractDiversity / 50.0f);
  // Two slopes that meet near the middle: 0 gives 0, 50 gives 3, 51 gives 1 + 3 = 4 and 100 gives
  // 37 + 3 = 40.
  style.AbstractCuts = p5 <= 50 ? RoundToInt32(6.0 * p5 / 100.0) : RoundToInt32(37.0 * (p5 - 50) / 50.0) + 3;
  return style;
}

PixelBuffer Abstract(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                     EffectContext& context) {
  const PainterStyle style = AbstractStyle(p1, p2, p3, p4, p5, context.RecordSeed(1));
  // Shared with the callback below, which may need the shapes after this function has returned;
  // for the same reason it captures the size by value and not the source.
  auto outlines = std::make_shared<std::vector<VectorShape>>();
  const bool wantVector = context.WantsVector();
  PixelBuffer raster = OldPaintings::RunOnBgr(source, [&](BgrImage& picture) {
    return PaintAbstract(picture, style, context, wantVector, *outlines);
  });
  if (!wantVector) return raster;
  const int32_t width = source.Width, height = source.Height;
  return context.SetVectorResult(std::move(raster), [outlines, width, height](const CancelToken&) {
    auto picture = std::make_shared<VectorPicture>();
    picture->Width = width;
    picture->Height = height;
    picture->Backdrop = 0xFFFFFFFFu;
    picture->Shapes = MakeArray<VectorShape>(*outlines);
    picture->Stroke = 1.0f;
    return picture;
  });
}

namespace {
// Each number is given twice below, to the registration and to Effect, and the two must agree or
// an effect would paint in another one's style.
const EffectRegistration abstractRegistration{507, &Abstract};
const EffectRegistration modernArt{508, Effect(508)};
const EffectRegistration classicOil{600, Effect(600)};
const EffectRegistration vanGogh{601, Effect(601)};
const EffectRegistration monet{602, Effect(602)};
const EffectRegistration cezanne{603, Effect(603)};
const EffectRegistration seurat{604, Effect(604)};
const EffectRegistration rembrandt{605, Effect(605)};
const EffectRegistration sargent{606, Effect(606)};
const EffectRegistration turner{607, Effect(607)};
const EffectRegistration gauguin{608, Effect(608)};
const EffectRegistration renoir{609, Effect(609)};
const EffectRegistration hopper{610, Effect(610)};
const EffectRegistration canaletto{611, Effect(611)};
}  // namespace

}  // namespace gr::ClassicPainting::ClassicPainters
