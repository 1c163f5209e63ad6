// The comic painting's stages at the painting size of a 12-megapixel
// photograph (4242 x 2830 becomes 1536 x 1025): L*a*b* planes, statistics,
// the ground (three edge-preserving passes), the ink stage at contours 50 and
// at 100 (the ink mask), texture zones, thinning, segmentation, and the two
// merges with the majority filter, then the work at the output size: the
// composition, the output planes to pixels, a 12-megapixel picture to planes
// and its reduction to the painting size (the effect's first steps), and
// the edge smoothing of the result. The network's ink comes from a fixed
// synthetic task (an edge map of the picture), already finished, so no
// network runs here. Each stage is timed with one worker and with eight on
// the same inputs; one line per stage: wall seconds, the process's CPU
// seconds, and the rise of the peak resident memory over the memory in use
// when the stage began (freed memory is handed back and the peak reset
// before each run). The stage's inputs stay resident throughout.
//
// The photograph is GR_BENCH_PHOTO when set, else coffee.png of the shared
// photographs beside the repository; it is resampled straight to the
// painting size (what the painting's own reduction of the enlarged picture
// gives, less the enlargement). Without one, generated colour waves are used.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "PeakMemory.h"
#include "SharedPhoto.h"
#include "StageMeasure.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/SmoothEdges.h"
#include "core/image/WcKit.h"
#include "core/image/WcPlanes.h"
#include "core/image/WcRandom.h"

namespace {

using gr::WcKit;

// FNV-1a over the bytes of a plane, to see that a change kept every output byte.
template <typename T>
uint64_t Digest(const std::vector<T>& values) {
  return gr::WcRandom::Fnv1a({reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)});
}
namespace Comic = gr::ComicBook;

constexpr int32_t kW = 1536, kH = 1025;
constexpr int32_t kOutW = 4242, kOutH = 2830;

WcKit::Planes PaintingPicture() {
  const WcKit kit;
  const std::filesystem::path photo = gr::bench::SharedPhotoPath();
  if (photo.empty()) {
    return gr::WcPlanes::FromPixels(gr::bench::ColourWaves(kW, kH), kit).Planes;
  }
  const gr::PixelBuffer small = gr::PixelBuffer::Load(photo);
  std::printf("picture: %s resampled to %d x %d\n", photo.c_str(), kW, kH);
  return Comic::ResizeClamped(gr::WcPlanes::FromPixels(small, kit).Planes, small.Width, small.Height, kW, kH, kit);
}

// A finished task holding an edge map of the lightness, in the network's
// range: about 0.5 on strong edges, 0.03 on calm areas.
Comic::InkTask SyntheticInk(const WcKit::Planes& lab) {
  std::vector<float> ink(static_cast<size_t>(kW) * kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      auto l = [&](int32_t xx, int32_t yy) {
        return lab[0][static_cast<size_t>(std::clamp(yy, 0, kH - 1)) * kW + std::clamp(xx, 0, kW - 1)];
      };
      const double gx = l(x + 1, y) - l(x - 1, y), gy = l(x, y + 1) - l(x, y - 1);
      ink[static_cast<size_t>(y) * kW + x] = static_cast<float>(0.03 + 0.5 * std::min(1.0, std::hypot(gx, gy) / 12));
    }
  std::promise<Comic::InkPlane> promise;
  promise.set_value({std::move(ink), kW, kH});
  return promise.get_future().share();
}

// The inputs of every stage, made once.
struct Inputs {
  WcKit::Planes Rgb;
  std::shared_ptr<const WcKit::Planes> Lab;
  Comic::PictureStats Stats;
  Comic::Ground Ground;
  Comic::InkTask Task;
  std::vector<float> Ink, Mask, Zones, Thinned;
  std::optional<std::vector<float>> Raw;
  WcKit::Planes Colours, Output;
  std::vector<int32_t> Labels;
  int32_t Count = 0;
  Comic::RegionSettings Regions;
};

// A painting of the whole picture at 1536 x 1025 on a kit of the current worker count.
Comic::Painting PaintingOf(gr::EffectContext& context, const Inputs& in) {
  Comic::Painting painting(WcKit(gr::WorkTeam()), kW, kH, kW, kH, {0, 0}, context);
  painting.Lab = in.Lab;
  painting.InkSource = in.Task;
  return painting;
}

template <typename Stage>
void Measure(const char* name, Inputs& in, Stage stage, const std::string& note = "") {
  gr::bench::MeasureStage(name, note, [&](int) {
    gr::EffectContext context;
    stage(in, context);
  });
}

}  // namespace

int main() {
  Inputs in;
  in.Rgb = PaintingPicture();
  std::printf("painting: %d x %d, unit %.3f\n", kW, kH, kW / 1000.0);
  Measure("lab", in, [](Inputs& inputs, gr::EffectContext&) {
    inputs.Lab = std::make_shared<const WcKit::Planes>(gr::WcPlanes::ToLabPlanes(inputs.Rgb, kW, kH, WcKit(gr::WorkTeam())));
  });
  in.Task = SyntheticInk(*in.Lab);
  Measure("statistics", in, [](Inputs& inputs, gr::EffectContext&) {
    inputs.Stats = Comic::Statistics(inputs.Rgb, kW, kH, WcKit(gr::WorkTeam()));
  });
  Measure("ground", in, [](Inputs& inputs, gr::EffectContext&) {
    inputs.Ground = Comic::MakeGround(*inputs.Lab, kW, kH, kW / 1000.0, inputs.Stats, WcKit(gr::WorkTeam()), {});
  });
  std::printf("ground: %s\n", in.Ground.Spread ? "spread" : "not spread");
  Measure("ink 50", in, [](Inputs& inputs, gr::EffectContext& context) {
    inputs.Ink = PaintingOf(context, inputs).Step(50, inputs.Raw);
  });
  Measure("ink mask 100", in, [](Inputs& inputs, gr::EffectContext& context) {
    std::optional<std::vector<float>> raw;
    const std::vector<float> full = PaintingOf(context, inputs).Step(100, raw);
    inputs.Mask.resize(full.size());
    for (size_t i = 0; i < full.size(); ++i) inputs.Mask[i] = full[i] >= 0.15f ? 1.0f : 0.0f;
  });
  Measure("zones", in, [](Inputs& inputs, gr::EffectContext& context) {
    inputs.Zones = PaintingOf(context, inputs).TextureZones(inputs.Ink, *inputs.Lab);
  });
  Measure("thinning", in, [](Inputs& inputs, gr::EffectContext& context) {
    inputs.Thinned = inputs.Ink;
    PaintingOf(context, inputs).ThinTexture(inputs.Thinned, inputs.Zones, 1);
  });
  in.Regions = Comic::RegionSettingsFor(50, static_cast<double>(kW) * kH);
  Measure("segmentation", in, [](Inputs& inputs, gr::EffectContext& context) {
    inputs.Labels = PaintingOf(context, inputs).Segment(*inputs.Ground.Seen, inputs.Mask, inputs.Regions.Threshold,
                                                        inputs.Regions.MinimumSize, inputs.Count);
  });
  const int32_t segments = in.Count;
  const std::vector<int32_t> segmented = in.Labels;
  Measure("merges", in, [&](Inputs& inputs, gr::EffectContext& context) {
    const Comic::Painting painting = PaintingOf(context, inputs);
    const WcKit::Planes& seen = *inputs.Ground.Seen;
    const int32_t m = inputs.Regions.MinimumSize;
    int32_t count = segments;
    std::vector<int32_t> labels = painting.MergeRegions(segmented, count, seen, inputs.Mask, m, count);
    labels = painting.MergeRegions(std::move(labels), count, seen, inputs.Mask, m, count);
    inputs.Labels = painting.Majority(painting.Majority(labels));
    inputs.Count = count;
  }, std::to_string(segments) + " segments");
  std::printf("regions: %d\n", in.Count);
  Measure("flat colours", in, [](Inputs& inputs, gr::EffectContext& context) {
    const Comic::Ground& g = inputs.Ground;
    inputs.Colours = PaintingOf(context, inputs).PaintPass(*g.Flat, *g.Seen, inputs.Mask, inputs.Ink, inputs.Labels,
                                                            inputs.Count, 1.8, 1, 0.5, inputs.Stats.L1,
                                                            inputs.Stats.L99, g.Spread);
  });
  Measure("composition", in, [](Inputs& inputs, gr::EffectContext& context) {
    Comic::Painting painting = PaintingOf(context, inputs);
    painting.W = kOutW;
    painting.H = kOutH;
    inputs.Output = painting.Compose(inputs.Colours, inputs.Thinned, inputs.Raw, Comic::InkGain(50));
  }, "to 4242 x 2830");
  gr::PixelBuffer result;
  Measure("to pixels", in, [&](Inputs& inputs, gr::EffectContext&) {
    result = gr::WcPlanes::ToPixels(inputs.Output[0], inputs.Output[1], inputs.Output[2], std::nullopt, kOutW, kOutH,
                                    WcKit(gr::WorkTeam()));
  }, "4242 x 2830");
  WcKit::Planes large;
  Measure("from pixels", in, [&](Inputs&, gr::EffectContext&) {
    large = gr::WcPlanes::FromPixels(result, WcKit(gr::WorkTeam())).Planes;
  }, "4242 x 2830");
  Measure("reduction", in, [&](Inputs&, gr::EffectContext&) {
    const WcKit::Planes reduced = Comic::ResizeClamped(large, kOutW, kOutH, kW, kH, WcKit(gr::WorkTeam()));
  }, "4242 x 2830 to 1536 x 1025");
  large = {};
  gr::PixelBuffer smoothed;
  Measure("edge smooth", in, [&](Inputs&, gr::EffectContext& context) {
    smoothed = gr::SmoothEdges::Apply(result.Clone(), context.Cancel);
  }, "4242 x 2830");
  std::printf("digests: ink %016llx mask %016llx zones %016llx thinned %016llx labels %016llx\n",
              static_cast<unsigned long long>(Digest(in.Ink)), static_cast<unsigned long long>(Digest(in.Mask)),
              static_cast<unsigned long long>(Digest(in.Zones)), static_cast<unsigned long long>(Digest(in.Thinned)),
              static_cast<unsigned long long>(Digest(in.Labels)));
  std::printf("digests: colours %016llx output %016llx smoothed %016llx\n",
              static_cast<unsigned long long>(Digest(in.Colours[0])), static_cast<unsigned long long>(Digest(in.Output[0])),
              static_cast<unsigned long long>(Digest(smoothed.Pixels)));
  std::printf("peak resident memory: %.0f MB\n", gr::bench::PeakMegabytes());
  return 0;
}
