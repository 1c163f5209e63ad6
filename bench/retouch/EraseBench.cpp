// The whole smart eraser on a 12-megapixel photograph: a slanted stroke 40
// pixels wide and 600 long across the middle, erased on fresh pixels and
// again with a synthesis map of an earlier erase that it crosses, with one
// worker and with all of them. Prints the wall and processor time of the
// run and of its stages (set-up and seam fill up to the seam fill's last
// report, structure lines and patch fill up to the patch fill's last
// report, guess repair and paste to the end), the standalone cost of the
// frame search, the preparation and the plan, and the rise of the peak
// resident memory. A timed command: bench_retouch_erase.
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "SharedPhoto.h"
#include "StageMeasure.h"
#include "core/effects/Parallelism.h"
#include "core/retouch/SmartEraser.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace se = gr::SmartEraser;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Case {
  std::shared_ptr<const gr::PixelBuffer> Picture;
  gr::PixelBuffer Mask;
  se::Rect Box;
  std::shared_ptr<const se::SynthesisMap> Map;
};

Case MakeCase() {
  const gr::PixelBuffer& photo = gr::bench::TwelveMegapixels();
  Case c{std::make_shared<const gr::PixelBuffer>(photo.Clone()), gr::PixelBuffer(photo.Width, photo.Height), {}, {}};
  const double cx = photo.Width / 2.0, cy = photo.Height / 2.0;
  const double x0 = cx - 297, y0 = cy - 40, x1 = cx + 297, y1 = cy + 40, r = 20;
  const double dx = x1 - x0, dy = y1 - y0, length2 = dx * dx + dy * dy;
  c.Box = {static_cast<int32_t>(x0 - r) - 1, static_cast<int32_t>(y0 - r) - 1, static_cast<int32_t>(x1 + r) + 2,
           static_cast<int32_t>(y1 + r) + 2};
  for (int32_t y = c.Box.Y0; y < c.Box.Y1; ++y) {
    for (int32_t x = c.Box.X0; x < c.Box.X1; ++x) {
      const double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / length2, 0.0, 1.0);
      const double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
      if (ex * ex + ey * ey <= r * r) c.Mask.Pixels[static_cast<size_t>(x) + static_cast<size_t>(y) * photo.Width] = 0xFF000000u;
    }
  }
  // An earlier erase: a band 40 pixels wide and 600 high across the stroke.
  auto map = std::make_shared<se::SynthesisMap>(photo.Pixels.size(), 0);
  for (int32_t y = static_cast<int32_t>(cy) - 300; y < static_cast<int32_t>(cy) + 300; ++y) {
    for (int32_t x = static_cast<int32_t>(cx) + 100; x < static_cast<int32_t>(cx) + 140; ++x) {
      (*map)[static_cast<size_t>(x) + static_cast<size_t>(y) * photo.Width] = 255;
    }
  }
  c.Map = map;
  return c;
}

void RunOnce(const Case& c, bool withMap, int workers) {
  gr::Parallelism::Cores = workers;
  const std::shared_ptr<const se::SynthesisMap> map = withMap ? c.Map : nullptr;
  // The pieces before the fills, on their own.
  Clock::time_point start = Clock::now();
  const se::Rect frame = se::FindFrame(*c.Picture);
  const double frameTime = Since(start);
  start = Clock::now();
  se::Prepared prepared;
  prepared.Stroke = c.Box;
  if (map) prepared = se::Prepare(c.Mask, *map, frame, c.Box);
  const double prepareTime = Since(start);
  start = Clock::now();
  const se::Plan plan = se::MakePlan(prepared.Widened ? *prepared.Widened : c.Mask, map.get(), frame,
                                     prepared.Stroke, prepared.ExtraSize);
  const double planTime = Since(start);
  prepared = {};

  malloc_trim(0);
  const double before = gr::bench::StatusMegabytes("VmRSS:");
  gr::bench::ResetPeak();
  double seamEnd = 0, fillEnd = 0, seamCpu = 0, fillCpu = 0;
  const double cpuStart = gr::bench::CpuSeconds();
  start = Clock::now();
  se::Rect box = c.Box;
  const se::EraseResult out = se::Erase(c.Picture, c.Mask, map, box, {}, [&](int p) {
    if (p <= 50) {
      seamEnd = Since(start);
      seamCpu = gr::bench::CpuSeconds() - cpuStart;
    } else if (p < 100) {
      fillEnd = Since(start);
      fillCpu = gr::bench::CpuSeconds() - cpuStart;
    }
  });
  const double total = Since(start), cpu = gr::bench::CpuSeconds() - cpuStart;
  const double rise = gr::bench::StatusMegabytes("VmHWM:") - before;
  std::printf("%s map, %d worker(s): %.2f s (cpu %.2f s), peak +%.0f MB; R %s = %.2f Mpx, band %s, t %d, s %d, D %d%s\n",
              withMap ? "with" : "without", workers, total, cpu, rise, plan.Work.ToString().c_str(),
              static_cast<double>(plan.Work.Area()) / 1e6, plan.Band.ToString().c_str(), plan.Thickness, plan.Size,
              plan.Margin, plan.Vertical ? ", vertical" : "");
  std::printf("  set-up + seam fill %.2f s (cpu %.2f), lines + patch fill %.2f s (cpu %.2f), repair + paste %.2f s "
              "(cpu %.2f); alone: frame %.3f s, prepare %.3f s, plan %.3f s\n",
              seamEnd, seamCpu, fillEnd - seamEnd, fillCpu - seamCpu, total - fillEnd, cpu - fillCpu, frameTime,
              prepareTime, planTime);
  std::fflush(stdout);
  (void)out;
}

}  // namespace

int main() {
  const Case c = MakeCase();
  std::printf("SmartEraser.Erase, %d x %d picture, stroke 40 x 600 pixels in %s\n", c.Picture->Width,
              c.Picture->Height, c.Box.ToString().c_str());
  const int all = gr::Parallelism::MachineProcessorCount();
  for (const bool withMap : {false, true}) {
    for (const int workers : {1, all}) RunOnce(c, withMap, workers);
  }
  gr::Parallelism::Cores = 0;
  return 0;
}
