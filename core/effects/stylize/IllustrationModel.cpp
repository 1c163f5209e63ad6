// The illustration's records, its tonal levels, the painting's geometry and
// the chain of stages that shape the regions.
#include "core/effects/stylize/IllustrationModel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcPlanes.h"

namespace gr::Illustration {

namespace {

// NaN never equals itself under ==, so without the second test a Settings holding a NaN level
// would not even equal its own copy.
bool SameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// fmt would print "nan" and "inf", so the special values get fixed words here. Other values use
// fmt's shortest text that reads back to the same double, so 1.0 becomes "1".
std::string DoubleText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return fmt::format("{}", v);
}

// Over L* 0 ... 100 one bin is 0.05 wide, over chroma 0 ... 160 it is 0.08. A percentile is no
// finer than that.
constexpr int32_t kBins = 2000;

}  // namespace

// ---- Records ------------------------------------------------------------------

bool Settings::operator==(const Settings& o) const {
  return Seed == o.Seed && Simplify == o.Simplify && Colour == o.Colour && Shading == o.Shading &&
         Contours == o.Contours && Texture == o.Texture && RefW == o.RefW && RefH == o.RefH && OffX == o.OffX &&
         OffY == o.OffY && SameDouble(LevLo, o.LevLo) && SameDouble(LevHi, o.LevHi) &&
         SameDouble(LevChroma, o.LevChroma) && Pal == o.Pal && Work == o.Work;
}

// Pal and Work appear only by their sizes, so settings that compare unequal can still give the
// same text.
std::string Settings::ToString() const {
  const std::string pal = Pal ? fmt::format("Double[{}]", Pal->size()) : "null";
  const std::string work =
      Work ? fmt::format("Work {{ W = {}, H = {}, RegionCount = {} }}", Work->W, Work->H, Work->RegionCount) : "null";
  return fmt::format(
      "Settings {{ Seed = {}, Simplify = {}, Colour = {}, Shading = {}, Contours = {}, Texture = {}, RefW = {}, "
      "RefH = {}, OffX = {}, OffY = {}, LevLo = {}, LevHi = {}, LevChroma = {}, Pal = {}, Work = {} }}",
      Seed, Simplify, Colour, Shading, Contours, Texture, RefW, RefH, OffX, OffY, DoubleText(LevLo),
      DoubleText(LevHi), DoubleText(LevChroma), pal, work);
}

// ---- Levels -------------------------------------------------------------------

double Percentile(std::span<const float> values, double lo, double hi, double fraction, double floor,
                  int64_t* counted) {
  std::vector<int64_t> bins(kBins, 0);
  int64_t n = 0;
  for (const float v : values) {
    if (!(v > floor)) continue;  // NaN never counts
    // The clamp keeps values outside lo ... hi in the count, so outliers still shift the
    // percentile.
    const int32_t bin = Clamp(ToInt32((v - lo) / (hi - lo) * kBins), 0, kBins - 1);
    ++bins[bin];
    ++n;
  }
  if (counted != nullptr) *counted = n;
  // With 20 values and fraction 0.01 the target rounds to 0. The loop below then never runs and
  // the centre of bin 0 comes back, 0.025 for L*, whatever the values are. An empty input ends the
  // same way.
  const double target = RoundEven(static_cast<double>(n) * fraction);
  int32_t i = 0;
  int64_t sum = bins[0];
  while (static_cast<double>(sum) < target) {
    // The last bin is never added: reaching it means the target lies there, and hi itself is
    // returned instead of the bin's centre.
    if (++i == kBins - 1) return hi;
    sum += bins[i];
  }
  return lo + (i + 0.5) / kBins * (hi - lo);
}

LevelValues Levels(const WcKit::Planes& lab) {
  if (lab.size() < 3 || lab[1].size() != lab[0].size() || lab[2].size() != lab[0].size()) {
    throw ArgumentError("the levels need three planes of one size");
  }
  LevelValues levels;
  // The comparison with floor is strict, so -1 lets pixels of L* 0 count.
  levels.LevLo = Percentile(lab[0], 0, 100, 0.01, -1);
  levels.LevHi = Percentile(lab[0], 0, 100, 0.99, -1);
  std::vector<float> chroma(lab[0].size());
  for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = F(StableMath::Hypot(lab[1][i], lab[2][i]));
  int64_t n = 0;
  // The floor of 6 leaves near-grey pixels out, so a mostly grey picture is measured by its
  // coloured pixels alone.
  const double p = Percentile(chroma, 0, 160, 0.9, 6, &n);
  levels.LevChroma = n > 100 ? p : 50;
  return levels;
}

// ---- Painting -----------------------------------------------------------------

Painting::Derived Painting::Derive(const Illustration::Settings& settings) {
  Derived v;
  v.B = settings.Simplify / 100.0;
  // Both branches give 1 at b = 0.5, so there is no jump between them. Simplify 25 gives 6^-0.5,
  // about 0.41, and Simplify 75 gives 3^0.5, about 1.73.
  v.S = v.B < 0.5 ? StableMath::Pow(6, 2 * v.B - 1) : StableMath::Pow(3, 2 * v.B - 1);
  v.G = std::sqrt(v.S);
  v.Colour = settings.Colour / 100.0;
  v.Shading = settings.Shading / 100.0;
  v.Contours = settings.Contours / 100.0;
  v.Texture = settings.Texture / 100.0;
  return v;
}

// Values is derived from the member Settings, as the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so Settings must stay declared before
// Values.
Painting::Painting(WcKit kit, int32_t width, int32_t height, Illustration::Settings settings,
                   std::function<void(int32_t)> progress, Illustration::Stage stage)
    : Kit(std::move(kit)),
      Settings(std::move(settings)),
      Progress(std::move(progress)),
      Stage(std::move(stage)),
      Values(Derive(Settings)),
      SrcW(width),
      SrcH(height) {
  if (width < 2 || height < 2) throw ArgumentError("an illustration needs a picture of at least 2 x 2 pixels");
  RefW = Settings.RefW;
  RefH = Settings.RefH;
  // A reference size of 0, or one smaller than the picture on either side, gives way to the
  // picture's own size.
  if (RefW < width || RefH < height) {
    RefW = width;
    RefH = height;
  }
  // The factor comes from the whole picture's long side, so a crop is reduced as much as its
  // whole: 2800 pixels give 0.5. It never exceeds 1.
  const double g0 = std::min(1.0, 1400.0 / std::max(RefW, RefH));
  WorkW = std::max(16, RoundToInt32(width * g0));
  WorkH = std::max(16, RoundToInt32(height * g0));
  // The 16-pixel minimum never enlarges a picture.
  if (width < WorkW || height < WorkH) {
    // Both sides go back together: 3000 x 10 would become 1400 x 16, so it is worked at 3000 x 10.
    WorkW = width;
    WorkH = height;
  }
  FullWorkW = WorkW;
  FullWorkH = WorkH;
  FullW = width;
  FullH = height;
  if (Settings.RefW > 0 && Settings.OffX >= 0 && Settings.OffY >= 0) {
    // b and d are the working size of the whole picture, the grid that the crop's pixels must fall
    // on.
    const int32_t b = std::min(std::max(16, RoundToInt32(RefW * g0)), RefW);
    const int32_t d = std::min(std::max(16, RoundToInt32(RefH * g0)), RefH);
    // The crop takes the working pixels whose centres lie inside it. With RefW 2800, b 1400, OffX
    // 100 and width 200, left is ceil(49.5) = 50 and right is floor(149.5) = 149, so w is 100;
    // their centres are at picture pixels 101 and 299.
    const int32_t left = ToInt32(std::ceil(static_cast<double>(Settings.OffX) * b / RefW - 0.5));
    const int32_t top = ToInt32(std::ceil(static_cast<double>(Settings.OffY) * d / RefH - 0.5));
    const int32_t right = ToInt32(std::floor(static_cast<double>(b) * (width + static_cast<double>(Settings.OffX)) / RefW - 0.5));
    const int32_t bottom = ToInt32(std::floor(static_cast<double>(d) * (height + static_cast<double>(Settings.OffY)) / RefH - 0.5));
    const int32_t w = right - left + 1, h = bottom - top + 1;
    // A crop of a few working pixels is painted as a picture of its own.
    if (w > 15 && h > 15) {
      // These fields change together, because ToWorkingSize combines them. Without a crop they
      // keep the values set above, with the run's picture as its own whole.
      WorkW = w;
      WorkH = h;
      CropX = left;
      CropY = top;
      OffX = Settings.OffX;
      OffY = Settings.OffY;
      FullWorkW = b;
      FullW = RefW;
      FullWorkH = d;
      FullH = RefH;
    }
  }
  Count = static_cast<int64_t>(WorkW) * WorkH;
  FullArea = std::max(1.0, (RefW * g0) * (RefH * g0));
  // A long side of 2800 is worked at 1400 and gives 1.4; one of 800 stays as it is and gives 0.8.
  Scale = std::max(RefW, RefH) * g0 / 1000;
}

// Planes beyond the third are accepted and not looked at.
void Painting::CheckPlanes(const WcKit::Planes& planes) const {
  if (planes.size() < 3) throw ArgumentError("the illustration needs three planes");
  for (size_t c = 0; c < 3; ++c) CheckPlane(planes[c].size());
}

void Painting::CheckPlane(size_t size) const {
  if (static_cast<int64_t>(size) != Count) throw ArgumentError("a plane does not match the working size");
}

void Painting::Report(int32_t percent) const {
  if (Progress) Progress(percent);
}

WcKit::Planes Painting::ToWorkingSize(const WcKit::Planes& rgb) const {
  if (rgb.size() < 3) throw ArgumentError("an illustration needs three colour planes");
  for (size_t c = 0; c < 3; ++c) {
    if (rgb[c].size() != static_cast<size_t>(SrcW) * SrcH) {
      throw ArgumentError("a colour plane does not match the picture's size");
    }
  }
  // A crop of a picture that is not reduced also ends here, since its working pixels coincide with
  // its picture pixels.
  if (WorkW == SrcW && WorkH == SrcH) return WcKit::Planes(rgb.begin(), rgb.begin() + 3);
  WcKit::Planes planes(3);
  if (SrcW == FullW && SrcH == FullH) {
    for (size_t c = 0; c < 3; ++c) planes[c] = Kit.Resize(rgb[c], SrcW, SrcH, WorkW, WorkH);
    return planes;
  }
  const double scaleX = static_cast<double>(FullW) / FullWorkW;
  const double scaleY = static_cast<double>(FullH) / FullWorkH;
  // Where the crop's first working pixel begins, in picture pixels from the crop's own left edge.
  // It can be negative: with FullW 2800, FullWorkW 1400, CropX 50 and OffX 101 it is 100 - 101 =
  // -1.
  const double offsetX = static_cast<double>(FullW) * CropX / FullWorkW - OffX;
  const double offsetY = static_cast<double>(FullH) * CropY / FullWorkH - OffY;
  for (size_t c = 0; c < 3; ++c) {
    planes[c] = Kit.Resample(rgb[c], SrcW, SrcH, WorkW, WorkH, scaleX, offsetX, scaleY, offsetY);
  }
  return planes;
}

Painting::Shaped Painting::ShapeRegions(const WcKit::Planes& rgb) { return ShapeRegions(PrepareWorkingPicture(rgb)); }

// Not const, because PreSmooth sets Flat, which Reassign reads later. Run it on the same object
// before the second part of ShapeRegions.
WorkingPicture Painting::PrepareWorkingPicture(const WcKit::Planes& rgb) {
  WcKit::Planes lab = WcPlanes::ToLabPlanes(ToWorkingSize(rgb), WorkW, WorkH, Kit);
  lab = PreSmooth(std::move(lab));
  Report(4);
  WorkingPicture picture = MakeWorkingPicture(std::move(lab));
  Report(20);
  if (Stage) {
    // The receiver may ask for the picture at any time, also after the run
    // ended or was cancelled: it converts its own copy on a team of its own.
    auto smooth = std::make_shared<const WcKit::Planes>(picture.Smooth);
    // The size is captured by value and the planes by shared pointer, so the function handed out
    // holds no reference to this Painting.
    const int32_t w = WorkW, h = WorkH;
    Stage(
        [smooth, w, h] {
          const size_t n = static_cast<size_t>(w) * h;
          WcKit::Planes rgbView(3, std::vector<float>(n));
          // Each index is written by one range only, so the ranges need no lock.
          WorkTeam().ForRanges(static_cast<int64_t>(n), [&](int64_t start, int64_t end) {
            for (int64_t i = start; i < end; ++i) {
              const auto c = WcPlanes::LabToRgb((*smooth)[0][i], (*smooth)[1][i], (*smooth)[2][i]);
              for (size_t k = 0; k < 3; ++k) rgbView[k][i] = F(c[k]);
            }
          });
          return rgbView;
        },
        w, h);
  }
  return picture;
}

Painting::Shaped Painting::ShapeRegions(WorkingPicture working) {
  Shaped shaped;
  shaped.Picture = std::move(working);
  // The parameter is empty after the move, so everything below reads the picture through shaped.
  const WorkingPicture& picture = shaped.Picture;
  LabelGrid regions = Segment(picture.Smooth);
  regions = MergeRegions(regions, picture.Smooth, picture.T);
  // Segmentation and merge work on the simplified Smooth; this step goes back to Lab, which still
  // has the detail to place single pixels. It moves pixels between existing labels, so Count stays
  // valid.
  regions.Labels = Reassign(std::move(regions.Labels), regions.Count, picture.Lab);
  Report(32);
  // Kept apart because Shade renumbers the regions, and the bands' parents could not be recovered
  // from its result.
  shaped.Parents = CleanRegions(regions, picture);
  regions = Shade(shaped.Parents, picture);
  // Must be read before AddAccents appends its regions: with 40 bands and 3 accents Ordinary is
  // 40, and labels 40 ... 42 are the accents.
  shaped.Ordinary = regions.Count;
  shaped.Regions = AddAccents(regions, picture);
  return shaped;
}

}  // namespace gr::Illustration
