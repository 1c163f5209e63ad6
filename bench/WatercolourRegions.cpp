// The watercolour engine's target and region stages at the size a
// 12-megapixel picture is painted at: the photograph enlarged to 12
// megapixels, reduced to the working size 1893 x 1263 and given its mirrored
// margin of 10 (1913 x 1283, painting scale 0.65). Four stages, each timed
// with one worker and with eight on the same inputs: target colours, wash
// region segmentation (guide, flattening, graph segmentation), merging and
// clean-up, and edges with density fit and pass schedule. One line per
// stage: wall seconds, the process's CPU seconds, and the rise of the peak
// resident memory over the memory in use when the stage began (freed memory
// is handed back and the peak reset before each run). The stage's inputs
// stay resident throughout.
//
// The photograph is GR_BENCH_PHOTO when set, else coffee.png of the shared
// photographs beside the repository (found from the source path this file
// was compiled with, so run it from the build folder); without one a
// generated picture is used, which the first output line says.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/brushes/Finish.h"
#include "StageMeasure.h"
#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"
#include "core/image/WcKit.h"
#include "core/image/WcPlanes.h"
#include "core/watercolour/WcRegions.h"
#include "core/watercolour/WcTarget.h"

namespace {

using gr::WcKit;
using gr::WcRegions;

constexpr int32_t kWork = 1893, kWorkH = 1263, kPad = 10;
constexpr int32_t kW = kWork + 2 * kPad, kH = kWorkH + 2 * kPad;
constexpr double kScale = 0.65;

std::filesystem::path PhotoPath() {
  if (const char* photo = std::getenv("GR_BENCH_PHOTO"); photo != nullptr) return photo;
  const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path();
  for (const char* up : {"..", "../.."}) {
    std::filesystem::path candidate = root / up / "shared" / "photos" / "coffee.png";
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return {};
}


WcKit MakeKit(int workers) {
  gr::Parallelism::Cores = workers;
  WcKit kit;
  kit.Exact = true;
  return kit;
}

WcKit::Planes WorkingPicture() {
  const WcKit kit = MakeKit(0);
  WcKit::Planes planes;
  int32_t w = 0, h = 0;
  const std::filesystem::path photo = PhotoPath();
  if (!photo.empty()) {
    const gr::PixelBuffer small = gr::PixelBuffer::Load(photo);
    planes = gr::WcPlanes::FromPixels(small, kit).Planes;
    const double grow = std::sqrt(12e6 / (static_cast<double>(small.Width) * small.Height));
    w = static_cast<int32_t>(std::lround(small.Width * grow));
    h = static_cast<int32_t>(std::lround(small.Height * grow));
    std::printf("picture: %s enlarged to %d x %d\n", photo.c_str(), w, h);
    planes = gr::WcPlanes::Resize(planes, small.Width, small.Height, w, h, kit);
  } else {
    w = 4242;
    h = 2828;
    std::printf("picture: generated, %d x %d\n", w, h);
    planes.assign(3, std::vector<float>(static_cast<size_t>(w) * h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        planes[0][i] = static_cast<float>(0.5 + 0.4 * std::sin(x * 0.004) * std::cos(y * 0.003));
        planes[1][i] = static_cast<float>(0.5 + 0.3 * std::sin((x + y) * 0.002));
        planes[2][i] = static_cast<float>(0.4 + 0.3 * std::cos(x * 0.006 - y * 0.002));
      }
  }
  planes = gr::WcPlanes::Resize(planes, w, h, kWork, kWorkH, kit);
  WcKit::Planes padded(3, std::vector<float>(static_cast<size_t>(kW) * kH));
  for (int32_t k = 0; k < 3; ++k)
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const int64_t sx = WcKit::Reflect(x - kPad, kWork), sy = WcKit::Reflect(y - kPad, kWorkH);
        padded[k][static_cast<size_t>(y) * kW + x] = planes[k][sy * kWork + sx];
      }
  std::printf("working picture: %d x %d at scale %.2f\n", kW, kH, kScale);
  return padded;
}

// The inputs of every stage, made once.
struct Inputs {
  WcKit::Planes Source;
  gr::WcTarget Target;
  WcKit::Planes Smoothed, Flat;
  std::vector<float> Flatness, M, L;
  std::vector<int32_t> Segments, Merged, Final;
  int32_t SegmentCount = 0, FinalCount = 0;
};

void Target(Inputs& in, const WcKit& kit) {
  in.Target = gr::WcTarget::Build(in.Source, kW, kH, kScale, 0, nullptr, 0, kit);
}

void Segmentation(Inputs& in, const WcKit& kit) {
  const WcRegions regions(kit, kScale, kW, kH);
  in.Smoothed.clear();
  for (const auto& plane : in.Target.Planes) in.Smoothed.push_back(kit.Blur(plane, kW, kH, 1.5 * kScale, 1.5 * kScale));
  const int32_t radius = std::max(2, static_cast<int32_t>(std::nearbyint(std::sqrt(kScale * kScale * 500) * 0.2)));
  const WcKit::Planes guide = regions.PrepareGuide(in.Smoothed, radius);
  auto flattened = regions.Flatten(guide, 0);
  in.Flat = std::move(flattened.Planes);
  in.Flatness = std::move(flattened.Flatness);
  const float s2 = static_cast<float>(kScale * kScale);
  in.Segments = regions.Segment(in.Flat, s2 * 60.0f, s2 * 20.0f, in.SegmentCount);
}

void Merging(Inputs& in, const WcKit& kit) {
  const WcRegions regions(kit, kScale, kW, kH);
  const size_t n = in.Segments.size();
  in.M.resize(n);
  in.L.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const float t = gr::Finish::Clamp01(in.Target.Importance[i] / 0.6f);
    in.M[i] = 3 - t;
    in.L[i] = (500 - 200 * t) * static_cast<float>(kScale * kScale) * (3 * in.Flatness[i] + 1);
  }
  const auto merged = regions.Merge(in.Segments, in.SegmentCount, in.Smoothed, in.M, in.L, 8 * kScale, 20,
                                    40 * kScale * kScale, in.Flatness);
  in.Final = regions.Cleanup(merged, in.Smoothed, in.FinalCount);
}

int32_t Scheduling(const Inputs& in, const WcKit& kit) {
  const WcRegions regions(kit, kScale, kW, kH);
  const auto edges = regions.EdgeMask(in.Target.Planes, in.Target.Importance);
  WcKit::Mask interior(in.Final.size());
  for (int64_t i = 0; i < static_cast<int64_t>(interior.size()); ++i) {
    const int64_t x = i % kW, y = i / kW;
    interior[i] = (x == 0 || in.Final[i - 1] == in.Final[i]) && (y == 0 || in.Final[i - kW] == in.Final[i]);
  }
  std::vector<double> d = kit.DistanceTransform(interior, kW, kH);
  for (double& v : d) v = std::clamp(v / (8 * kScale), 0.05, 1.0);
  const auto fitted = regions.PlanarFit(in.Target.Density, in.Final, in.FinalCount, d);
  const auto means = regions.RegionMeans(in.Final, in.FinalCount, in.Smoothed);
  std::vector<double> density(in.FinalCount, 0.0), flat(in.FinalCount, 0.0);
  for (size_t i = 0; i < in.Final.size(); ++i) {
    density[in.Final[i]] += fitted[i];
    flat[in.Final[i]] += in.Flatness[i];
  }
  std::vector<uint8_t> painted(in.FinalCount);
  for (int32_t g = 0; g < in.FinalCount; ++g) {
    painted[g] = density[g] / std::max(1, means.Sizes[g]) > 0.035;
    flat[g] /= std::max(1, means.Sizes[g]);
  }
  const auto pass = regions.Schedule(in.Final, in.FinalCount, edges, means.Values, means.Sizes, painted, flat);
  return *std::max_element(pass.begin(), pass.end()) + 1;
}

template <typename Stage>
void Measure(const char* name, Inputs& in, Stage stage, const std::string& note) {
  gr::bench::MeasureStage(name, note, [&](int workers) { stage(in, MakeKit(workers)); });
}

}  // namespace

int main() {
  Inputs in;
  in.Source = WorkingPicture();
  Measure("target", in, Target, "");
  Measure("segmentation", in, Segmentation, "");
  Measure("merge+cleanup", in, Merging, std::to_string(in.SegmentCount) + " segments");
  int32_t passes = 0;
  Measure("edges+fit+sch", in, [&](Inputs& inputs, const WcKit& kit) { passes = Scheduling(inputs, kit); },
          std::to_string(in.FinalCount) + " regions");
  std::printf("passes: %d\n", passes);
  return 0;
}
