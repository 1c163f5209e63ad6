// One comic painting from start to end: the stages in their fixed order with
// their progress points, each taken from the picture's stage cache when the
// inputs it depends on did not change, and stored there as soon as it is made
// (so a cancelled run keeps what it finished).
#include <algorithm>
#include <cmath>
#include <future>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/RunScope.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcPlanes.h"

namespace gr::ComicBook {

namespace {

void CheckPlanes(const WcKit::Planes& planes, int64_t n, const char* what) {
  if (planes.size() < 3 || std::any_of(planes.begin(), planes.begin() + 3,
                                       [&](const std::vector<float>& p) { return static_cast<int64_t>(p.size()) != n; })) {
    throw ArgumentError(std::string(what) + " do not match the painting");
  }
}

void Forget(Stages& cache) {
  cache.Contours = -1;
  ReleaseStorage(cache.Ink);
  cache.RawInk.reset();
  cache.Zones.reset();
  cache.InkMask.reset();
  cache.Simplification.reset();
  ReleaseStorage(cache.Labels);
  cache.LabelCount = 0;
  ReleaseStorage(cache.Colours);
  cache.ColoursKey.reset();
  ReleaseStorage(cache.Hatched);
  cache.HatchedKey.reset();
}

}  // namespace

PixelBuffer Painting::ShowInk(const std::vector<float>& ink, int32_t width, int32_t height) {
  PixelBuffer picture(width, height);
  for (size_t i = 0; i < picture.Pixels.size(); ++i) {
    auto channel = [&](size_t k) {
      return static_cast<uint32_t>(ToByte(Paper[k] + (InkColour[k] - Paper[k]) * ink[i]));
    };
    picture.Pixels[i] = 0xFF000000u | channel(0) << 16 | channel(1) << 8 | channel(2);
  }
  return picture;
}

std::vector<float> Painting::Crop(const std::vector<float>& plane, int32_t x, int32_t y, int32_t w, int32_t h) const {
  std::vector<float> out = ZeroedVector<float>(static_cast<size_t>(w) * h);
  Kit.Team.For(h, [&](int64_t row) {
    const int64_t sy = std::clamp<int64_t>(y + row, 0, Ph - 1);
    for (int64_t col = 0; col < w; ++col) {
      out[row * w + col] = plane[sy * Pw + std::clamp<int64_t>(x + col, 0, Pw - 1)];
    }
  });
  return out;
}

WcKit::Planes Painting::Run(std::shared_ptr<const WcKit::Planes> planes, const ComicBook::InkTask& inkTask,
                            const GroundTask& groundTask, const PictureStats& given, int32_t simplification,
                            int32_t colourIntensity, int32_t contours, int32_t opacity, int32_t luminosity) {
  if (!planes) throw ArgumentError("the painting needs its colour planes");
  // Live views are made only on whole-picture runs whose caller shows them.
  const bool whole = Context->FullWidth < 1;
  const bool shown = whole && Context->LiveViewWanted;
  const double s = simplification - 50;

  // 1. The picture at the painting size.
  std::shared_ptr<const WcKit::Planes> picture = planes;
  if (!Region.Set) {
    CheckPlanes(*planes, static_cast<int64_t>(W) * H, "the colour planes");
    picture = std::make_shared<const WcKit::Planes>(ResizeClamped(*planes, W, H, Pw, Ph, Kit));
  }
  CheckPlanes(*picture, N, "the colour planes");

  // 2. A quick sketch until the painting has something to show.
  if (shown) {
    Context->LiveView = [planes, w = W, h = H] {
      EffectContext quiet;
      return SketchPreview(*planes, w, h, quiet);
    };
  }
  planes.reset();

  // 3. Statistics.
  PictureStats stats = given;
  if (!(given.L1 < given.L99)) {
    stats = Cache && Cache->StatsValid ? Cache->Stats : Statistics(*picture, Pw, Ph, Kit);
  }
  if (Cache) {
    Cache->Stats = stats;
    Cache->StatsValid = true;
  }
  ReportProgress(5);

  // 4. L*a*b*; a new ink task makes every stage built on the ink stale.
  if (Cache && Cache->Lab) {
    Lab = Cache->Lab;
  } else {
    Lab = std::make_shared<const WcKit::Planes>(WcPlanes::ToLabPlanes(*picture, Pw, Ph, Kit));
    if (Cache) Cache->Lab = Lab;
  }
  if (Cache && !(Cache->InkTask == inkTask)) {
    Cache->InkTask = inkTask;
    Forget(*Cache);
  }
  InkSource = inkTask;

  // The ground reads only the L*a*b* planes and the statistics, so without a
  // ground task it is made beside the ink stage, which mostly waits for the
  // network; its progress points are reported when it is taken below.
  std::future<Ground> madeGround;
  if (!groundTask.valid()) {
    madeGround = std::async(std::launch::async, [lab = Lab, w = Pw, h = Ph, u = U, stats, kit = Kit] {
      // Made for the same work as the kit: it pauses and stops with it.
      const RunScope scope(kit.Team.Token());
      return MakeGround(*lab, w, h, u, stats, kit, {});
    });
  }

  // 5. The ink gain.
  const double g = InkGain(contours);

  // 6. The ink stage.
  std::vector<float> ownInk;
  std::optional<std::vector<float>> ownRaw, ownZones;
  const std::vector<float>* ink = &ownInk;
  const std::optional<std::vector<float>>* raw = &ownRaw;
  const std::optional<std::vector<float>>* zones = &ownZones;
  if (Cache && !Cache->Ink.empty() && Cache->Contours == contours) {
    ink = &Cache->Ink;
    raw = &Cache->RawInk;
    zones = &Cache->Zones;
  } else {
    ownInk = Step(contours, ownRaw);
    if (shown && ownRaw) {
      // A copy: the thinning may change the ink in place later.
      Context->LiveView = [shown = std::make_shared<const std::vector<float>>(ownInk), w = Pw, h = Ph] {
        return ShowInk(*shown, w, h);
      };
    }
    if (g > 0) ownZones = TextureZones(ownInk, *Lab);
    if (Cache) {
      Cache->Contours = contours;
      Cache->Ink = std::move(ownInk);
      Cache->RawInk = std::move(ownRaw);
      Cache->Zones = std::move(ownZones);
      ++Cache->Computed.Ink;
      ink = &Cache->Ink;
      raw = &Cache->RawInk;
      zones = &Cache->Zones;
    }
  }

  // 7. The mask of the full-strength ink.
  std::vector<float> ownMask;
  const std::vector<float>* mask = &ownMask;
  if (Cache && Cache->InkMask) {
    mask = &*Cache->InkMask;
  } else {
    std::optional<std::vector<float>> unused;
    std::vector<float> full = contours == 100 ? std::vector<float>() : Step(100, unused);
    const std::vector<float>& ink100 = contours == 100 ? *ink : full;
    ownMask = ZeroedVector<float>(static_cast<size_t>(N));
    Kit.Team.ForRanges(N, [&](int64_t start, int64_t end) {
      for (int64_t i = start; i < end; ++i) ownMask[i] = ink100[i] >= 0.15f ? 1.0f : 0.0f;
    });
    if (Cache) {
      Cache->InkMask = std::move(ownMask);
      ++Cache->Computed.InkMask;
      mask = &*Cache->InkMask;
    }
  }

  // 8, 9. The ground.
  ReportProgress(35);
  Ground ground;
  if (groundTask.valid()) {
    ground = AwaitGround(groundTask);
    ReportProgress(50);
  } else {
    ground = madeGround.get();
    for (const int32_t percent : {40, 45, 50}) ReportProgress(percent);
  }
  if (!ground.Seen || !ground.Flat) throw ArgumentError("the ground has no planes");
  CheckPlanes(*ground.Seen, N, "the ground's planes");
  CheckPlanes(*ground.Flat, N, "the ground's planes");
  const auto [seen, flat, spread] = ground.Deconstruct();

  // 10. Regions.
  std::vector<int32_t> ownLabels;
  int32_t labelCount = 0;
  const std::vector<int32_t>* labels = &ownLabels;
  if (Cache && Cache->Simplification == simplification) {
    labels = &Cache->Labels;
    labelCount = Cache->LabelCount;
  } else {
    const RegionSettings settings = RegionSettingsFor(simplification, A);
    ownLabels = Segment(seen, *mask, settings.Threshold, settings.MinimumSize, labelCount);
    ReportProgress(65);
    ownLabels = MergeRegions(std::move(ownLabels), labelCount, seen, *mask, settings.MinimumSize, labelCount);
    ReportProgress(73);
    ownLabels = MergeRegions(std::move(ownLabels), labelCount, seen, *mask, settings.MinimumSize, labelCount);
    ReportProgress(81);
    ownLabels = Majority(Majority(ownLabels));
    if (Cache) {
      Cache->Simplification = simplification;
      Cache->Labels = std::move(ownLabels);
      Cache->LabelCount = labelCount;
      ++Cache->Computed.Regions;
      labels = &Cache->Labels;
    }
  }

  // 11. Flat colours.
  const std::array<int32_t, 4> colourKey{simplification, contours, colourIntensity, luminosity};
  WcKit::Planes ownColours;
  const WcKit::Planes* colours = &ownColours;
  if (Cache && Cache->ColoursKey == colourKey) {
    colours = &Cache->Colours;
  } else {
    ownColours = PaintPass(flat, seen, *mask, *ink, *labels, labelCount, 1.8 + 2.7 * std::max(0.0, s / 50),
                           colourIntensity / 50.0, luminosity / 50.0, stats.L1, stats.L99, spread);
    if (Cache) {
      Cache->Colours = std::move(ownColours);
      Cache->ColoursKey = colourKey;
      ++Cache->Computed.Colours;
      colours = &Cache->Colours;
    }
  }

  // 12. The flat colours as the live view.
  if (shown) {
    Context->SetLiveViewPlanes({std::make_shared<std::vector<float>>((*colours)[0]),
                                std::make_shared<std::vector<float>>((*colours)[1]),
                                std::make_shared<std::vector<float>>((*colours)[2])},
                               Pw, Ph);
  }

  // 13. Loose strokes in textured areas.
  const std::vector<float>* finalInk = ink;
  if (*zones) {
    const int32_t seed = Context->RecordSeed(1);
    if (Cache) {
      const std::array<int32_t, 2> key{contours, seed};
      if (Cache->HatchedKey != key) {
        Cache->Hatched = CopiedVector(*ink);
        ThinTexture(Cache->Hatched, **zones, seed);
        Cache->HatchedKey = key;
        ++Cache->Computed.Texture;
      }
      finalInk = &Cache->Hatched;
    } else {
      ThinTexture(ownInk, **zones, seed);
    }
  }
  ReportProgress(90);

  // 14. The part of the whole painting that is asked for.
  WcKit::Planes layer;
  std::vector<float> laid;
  std::optional<std::vector<float>> rawLaid;
  if (Region.Set) {
    const int32_t x = RoundToInt32(Region.X * F), y = RoundToInt32(Region.Y * F);
    const int32_t w = ScaledSize(Region.W, F), h = ScaledSize(Region.H, F);
    for (size_t k = 0; k < 3; ++k) layer.push_back(Crop((*colours)[k], x, y, w, h));
    laid = Crop(*finalInk, x, y, w, h);
    if (*raw) rawLaid = Crop(**raw, x, y, w, h);
    Pw = w;
    Ph = h;
    N = static_cast<int64_t>(w) * h;
    W = Region.W;
    H = Region.H;
  } else {
    layer = colours == &ownColours ? std::move(ownColours) : *colours;
    laid = finalInk == &ownInk ? std::move(ownInk) : *finalInk;
    if (*raw) rawLaid = raw == &ownRaw ? std::move(ownRaw) : **raw;
  }

  // 15. Opacity fades the colours toward the paper; the ink stays.
  const double t = opacity / 100.0;
  if (t < 1) {
    for (size_t k = 0; k < 3; ++k) {
      const double p = Paper[k];
      for (float& v : layer[k]) v = gr::F(p + (v - p) * t);
    }
  }

  // 16. Composition.
  WcKit::Planes result = Compose(std::move(layer), laid, rawLaid, g);
  ReportProgress(100);
  return result;
}

}  // namespace gr::ComicBook
