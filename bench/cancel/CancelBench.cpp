// How soon every effect stops on a 12-megapixel photograph: each registered
// effect (or the ids given on the command line) runs at its catalogue
// defaults with all workers; a moment into the run (--delay seconds, 2 by
// default) it is cancelled, and in a second run paused. Each line gives the
// wall time and the processor time from the cancel until the run has ended,
// and the processor time from the pause until the process stood still.
//
//   bench_cancel [--photo PATH] [--delay SECONDS] [ID ...]
#include <sys/resource.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/effects/PauseGate.h"
#include "core/image/Geometry.h"
#include "core/image/PixelBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 4242 x 2830: 12.0 megapixels at the sample's 3:2 shape.
constexpr int32_t kWidth = 4242;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits until the process takes under 10 ms of processor time in 100 ms;
// the processor time taken from `since` until then, or -1 after 5 minutes.
double StillAfter(double since) {
  const Clock::time_point giveUp = Clock::now() + 300s;
  double before = CpuSeconds();
  while (Clock::now() < giveUp) {
    std::this_thread::sleep_for(100ms);
    const double now = CpuSeconds();
    if (now - before < 0.010) return before - since;
    before = now;
  }
  return -1;
}

struct Run {
  gr::CancelSource Cancel;
  gr::EffectContext Context;
  std::future<gr::PixelBuffer> Result;
};

void Start(Run& run, int32_t id, const gr::PixelBuffer& picture) {
  const auto defaults = gr::EffectCatalog::Find(id)->Defaults;
  run.Context.Cancel = run.Cancel.Token();
  run.Result = std::async(std::launch::async, [&run, &picture, id, defaults] {
    return gr::EffectRunner::Run(id, picture, {defaults.begin(), defaults.end()}, &run.Context);
  });
}

// "cancelled", "finished" or the failure's text.
std::string Ending(Run& run) {
  try {
    run.Result.get();
    return "finished";
  } catch (const gr::OperationCanceled&) {
    return "cancelled";
  } catch (const std::exception& error) {
    return error.what();
  }
}

std::string Seconds(double s) { return s < 0 ? std::string("  never") : fmt::format("{:7.2f}", s); }

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path photo = GR_BENCH_PHOTO;
  double delay = 2.0;
  std::vector<int32_t> ids;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--photo" && k + 1 < argc) {
      photo = argv[++k];
    } else if (arg == "--delay" && k + 1 < argc) {
      delay = std::stod(argv[++k]);
    } else {
      ids.push_back(std::stoi(arg));
    }
  }
  if (ids.empty()) {
    for (int32_t id : gr::EffectRegistry::Ids())
      if (gr::EffectCatalog::Find(id)) ids.push_back(id);
  }
  const gr::PixelBuffer source = gr::PixelBuffer::Load(photo);
  const auto height = static_cast<int32_t>((static_cast<int64_t>(kWidth) * source.Height * 2 + source.Width) /
                                           (2 * static_cast<int64_t>(source.Width)));
  const gr::PixelBuffer picture = gr::Geometry::Resize(source, kWidth, height);
  const int all = gr::Parallelism::MachineProcessorCount();
  gr::Parallelism::Cores = all;
  std::printf("%s enlarged to %d x %d; catalogue defaults; %d workers; cancelled and paused %.1f s into the run.\n",
              photo.filename().c_str(), picture.Width, picture.Height, gr::Parallelism::WorkerCount(), delay);
  std::printf("%5s  %-28s %10s %10s  %-10s %12s\n", "id", "name", "stop wall", "stop cpu", "ending", "pause cpu");
  const auto wait = std::chrono::duration<double>(delay);
  for (int32_t id : ids) {
    const std::string name = gr::EffectCatalog::Find(id)->Name;
    std::printf("%5d  %-28s ", id, name.substr(0, 28).c_str());
    std::fflush(stdout);
    {
      Run run;
      Start(run, id, picture);
      if (run.Result.wait_for(wait) == std::future_status::ready) {
        std::printf("%s within the delay\n", Ending(run).c_str());
        continue;
      }
      const double cpu = CpuSeconds();
      const Clock::time_point at = Clock::now();
      run.Cancel.Cancel();
      const std::string ending = Ending(run);
      const double wall = std::chrono::duration<double>(Clock::now() - at).count();
      std::printf("%s s %s s  %-10s ", Seconds(wall).c_str(), Seconds(CpuSeconds() - cpu).c_str(),
                  ending.substr(0, 10).c_str());
      std::fflush(stdout);
      StillAfter(CpuSeconds());
    }
    {
      Run run;
      Start(run, id, picture);
      if (run.Result.wait_for(wait) == std::future_status::ready) {
        std::printf("%12s\n", "finished");
        continue;
      }
      const double cpu = CpuSeconds();
      gr::PauseGate::SetPaused(true);
      const double still = StillAfter(cpu);
      run.Cancel.Cancel();
      gr::PauseGate::SetPaused(false);
      Ending(run);
      std::printf("%s s\n", Seconds(still).c_str());
      StillAfter(CpuSeconds());
    }
    std::fflush(stdout);
  }
  return 0;
}
