// One glaze layer at the size a 12-megapixel picture is painted at (1913 x
// 1283 with its margin, painting scale 0.65): the wet sheet is built once
// with its grain, then a layer (begin, paint, 4 sub-steps, 2 sub-steps,
// finish) runs for a centred disc wash and for a wash over the whole sheet,
// each with one worker and with eight. One line per run: wall and CPU
// seconds and the rise of the peak resident memory over the memory in use
// when the layer began; then, per sub-step, the velocity steps, the
// relaxation iterations, the advection and spreading steps and the pigment
// diffusion (its count, and the explicit passes or super-step stages taken).
#include <malloc.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "StageMeasure.h"
#include "core/effects/Parallelism.h"
#include "core/image/WcKit.h"
#include "core/watercolour/WcGlaze.h"
#include "core/watercolour/WcPaper.h"

namespace {

using gr::WcGlaze;
using gr::WcKit;

constexpr int32_t kW = 1913, kH = 1283;
constexpr double kScale = 0.65;

using gr::bench::CpuSeconds;
using gr::bench::ResetPeak;
using gr::bench::StatusMegabytes;

WcKit MakeKit(int workers) {
  gr::Parallelism::Cores = workers;
  WcKit kit;
  kit.Exact = true;
  return kit;
}

// Water, dampness and two paints: a disc of radius 300 in the middle (dry
// paper around it), or the whole sheet with a gentle ramp.
struct Wash {
  std::vector<float> Water, Damp;
  WcGlaze::Planes Amounts;
};

Wash MakeWash(bool disc) {
  const size_t n = static_cast<size_t>(kW) * kH;
  Wash wash{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f), WcGlaze::Planes(2, std::vector<float>(n, 0.0f))};
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const size_t c = x + static_cast<size_t>(y) * kW;
      const double d = std::hypot(x - kW / 2.0, y - kH / 2.0);
      if (disc && d > 300) continue;
      wash.Water[c] = static_cast<float>(0.45 + 0.2 * x / kW);
      wash.Damp[c] = 1.0f;
      wash.Amounts[0][c] = static_cast<float>(0.2 + 0.1 * y / kH);
      wash.Amounts[1][c] = static_cast<float>(0.15 + 0.1 * std::sin(x * 0.01));
    }
  return wash;
}

}  // namespace

int main() {
  const double a = kScale * 2000 / 220;
  const WcKit kit = MakeKit(0);
  const auto start = std::chrono::steady_clock::now();
  const gr::WcPaper paper = gr::WcPaper::Generate(kW, kH, a, 0, true, false, kit);
  const gr::WcSheet sheet(paper.Height, *paper.Absorbency, kW, kH, true, kit);
  std::printf("sheet %d x %d with grain: %.2f s (paper and sheet)\n", kW, kH,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  const int32_t paints[] = {6, 9};
  for (bool disc : {true, false}) {
    const Wash wash = MakeWash(disc);
    for (int workers : {1, 8}) {
      malloc_trim(0);
      const double before = StatusMegabytes("VmRSS:");
      ResetPeak();
      const double cpu0 = CpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      WcGlaze glaze(sheet, 15 * (a / 7) * (a / 7), 1.6, 0.5, 0.3, MakeKit(workers));
      glaze.BeginLayer(paints);
      glaze.AddPaint(wash.Damp, wash.Water, 0.9f, wash.Amounts);
      glaze.Run(4);
      glaze.Run(2);
      const WcGlaze::Planes deposit = glaze.Finish();
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      double total = 0;
      for (float v : deposit[0]) total += v;
      std::printf("%s wash, %d worker%s: %.2f s wall, %.2f s CPU, peak +%.0f MB (deposit sum %.1f, %zu active rows)\n",
                  disc ? "disc" : "full-sheet", workers, workers == 1 ? "" : "s", wall, CpuSeconds() - cpu0,
                  StatusMegabytes("VmHWM:") - before, total, glaze.ActiveRows.size());
      for (size_t s = 0; s < glaze.Log.size(); ++s) {
        const WcGlaze::SubStep& l = glaze.Log[s];
        std::printf("  sub-step %zu: velocity %lld, relaxations %lld, advection %lld, spreading %lld, diffusion %lld"
                    " -> %lld %s\n",
                    s + 1, static_cast<long long>(l.VelocitySteps), static_cast<long long>(l.Relaxations),
                    static_cast<long long>(l.MoveSteps), static_cast<long long>(l.SpreadSteps),
                    static_cast<long long>(l.DiffusionCount), static_cast<long long>(l.DiffusionPasses),
                    l.SuperStep ? "stages" : "explicit passes");
      }
    }
  }
  return 0;
}
