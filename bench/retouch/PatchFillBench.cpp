// The patch fill on the largest case the eraser meets often: a 40-pixel
// brush stroke in a 1500 x 1000 working rectangle cut from the 12-megapixel
// picture of the effect benchmarks, with one worker and with all of them.
// Prints the wall time of every pyramid level (its set-up, passes and, on
// level 0, the seam correction), the whole run and the rise of the peak
// resident memory. A timed command: bench_retouch_fill.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "SharedPhoto.h"
#include "StageMeasure.h"
#include "core/effects/Parallelism.h"
#include "core/retouch/EraserPlanes.h"
#include "core/retouch/PatchFill.h"
#include "core/retouch/StructureLines.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWidth = 1500, kHeight = 1000;

struct Case {
  std::vector<uint32_t> Pixels;
  std::vector<uint8_t> Hole;
  int32_t Size = 0;
  std::vector<gr::SmartEraser::Seg> Segs;
};

// A gently curved stroke 40 pixels wide across the middle of the rectangle.
Case MakeCase() {
  const gr::PixelBuffer& photo = gr::bench::TwelveMegapixels();
  const int32_t x0 = (photo.Width - kWidth) / 2, y0 = (photo.Height - kHeight) / 2;
  Case c;
  c.Pixels = gr::SmartEraser::Crop(photo.Pixels, photo.Width, {x0, y0, x0 + kWidth, y0 + kHeight});
  c.Hole.assign(c.Pixels.size(), 0);
  for (int32_t x = 300; x < 1200; ++x) {
    const double centre = 500 + 120 * std::sin((x - 300) * 0.004);
    for (int32_t y = static_cast<int32_t>(centre) - 20; y < static_cast<int32_t>(centre) + 20; ++y) {
      c.Hole[static_cast<size_t>(x + y * kWidth)] = 1;
    }
  }
  c.Size = gr::SmartEraser::HoleSize(c.Hole, kWidth, kHeight);
  c.Segs = gr::SmartEraser::FindLines(c.Pixels, c.Hole, kWidth, kHeight, c.Size);
  return c;
}

// One run with the given worker count, after one that warms the memory
// up: the wall time of building the pyramid with its guidance maps (timed
// apart), of every level (the coarsest with the pyramid) and of the whole
// run, and the rise of the
// peak resident memory over what was in use before.
void RunOnce(const Case& c, int workers) {
  gr::Parallelism::Cores = workers;
  std::vector<uint8_t> prior(c.Hole.size(), 0);
  int levels = 0;
  double pyramid = 0;
  {
    // A first run touches the memory the runs use.
    std::vector<uint32_t> pixels = c.Pixels;
    gr::SmartEraser::PatchFill(pixels, c.Hole, prior, kWidth, kHeight, c.Size, c.Segs, nullptr, {}).Run();
  }
  {
    // The pyramid alone, which also tells how many levels there are.
    std::vector<uint32_t> pixels = c.Pixels;
    gr::SmartEraser::PatchFill probe(pixels, c.Hole, prior, kWidth, kHeight, c.Size, c.Segs, nullptr, {});
    const Clock::time_point start = Clock::now();
    probe.BuildLevels();
    pyramid = std::chrono::duration<double>(Clock::now() - start).count();
    levels = static_cast<int>(probe.Levels.size());
  }
  std::vector<uint32_t> pixels = c.Pixels;
  const double before = gr::bench::StatusMegabytes("VmRSS:");
  gr::bench::ResetPeak();
  std::vector<double> levelEnd(static_cast<size_t>(levels), 0.0);
  const Clock::time_point start = Clock::now();
  // Progress rises by 40 / levels per level, from the coarsest one.
  gr::SmartEraser::PatchFill fill(pixels, c.Hole, prior, kWidth, kHeight, c.Size, c.Segs, nullptr, [&](int p) {
    const int index = std::min((p - 50) * levels / 40, levels - 1);
    levelEnd[static_cast<size_t>(levels - 1 - std::max(0, index))] = std::chrono::duration<double>(Clock::now() - start).count();
  });
  fill.Run();
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  const double rise = gr::bench::StatusMegabytes("VmHWM:") - before;
  levelEnd[0] = total;
  std::printf("%d worker(s): %.2f s in all, peak +%.0f MB; pyramid and guidance maps alone %.2f s", workers, total,
              rise, pyramid);
  double previous = 0;
  for (int level = levels - 1; level >= 0; --level) {
    std::printf(", level %d%s %.2f s", level, level == levels - 1 ? " (with the pyramid)" : "",
                levelEnd[static_cast<size_t>(level)] - previous);
    previous = levelEnd[static_cast<size_t>(level)];
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main() {
  const Case c = MakeCase();
  std::printf("PatchFill.Run, 1500 x 1000, stroke 40 pixels wide: hole size %d, %zu structure lines\n", c.Size,
              c.Segs.size());
  RunOnce(c, 1);
  RunOnce(c, gr::Parallelism::MachineProcessorCount());
  gr::Parallelism::Cores = 0;
  return 0;
}
