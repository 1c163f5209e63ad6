// How long the upscaler takes and how much memory it holds at its peak: a
// photograph reduced to 2000 x 1500 is enlarged to 4000 x 3000 and to
// 8000 x 6000 by the plain resize (0) and the classic enlargement (1), with
// one worker and with all, each run in a process of its own so that its
// peak is its own. Each line gives the seconds (and the processor time of
// all threads, which tells more on a busy machine) and the peak growth of the
// resident memory per target pixel, to read against the 36 bytes per target
// pixel (plus the result's 4) the memory check counts for the classic path.
//
//   bench_upscale [--photo PATH] [--source 2000x1500] [--methods 0,1] [--targets 4000x3000,8000x6000]
//                 [--workers 1,all]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/effects/Parallelism.h"
#include "core/image/Geometry.h"
#include "core/image/PixelBuffer.h"
#include "core/upscale/Upscaler.h"

namespace {

using namespace gr;

// A field of /proc/self/status in bytes ("VmRSS:", "VmHWM:").
uint64_t StatusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}

// Processor time of all threads so far, in seconds.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  return parts;
}

struct Run {
  int32_t SourceWidth, SourceHeight, Method, Width, Height, Workers;
};

bool ParseSize(const std::string& text, int32_t& width, int32_t& height) {
  return std::sscanf(text.c_str(), "%dx%d", &width, &height) == 2 && width > 0 && height > 0;
}

// One run in this process: the source is made first, then the peak is reset.
void Measure(const std::string& photo, const Run& run) {
  const PixelBuffer loaded = PixelBuffer::Load(photo);
  const PixelBuffer source = Geometry::Resize(loaded, run.SourceWidth, run.SourceHeight);
  Parallelism::Cores = run.Workers;
  std::ofstream("/proc/self/clear_refs") << "5";
  const uint64_t before = StatusBytes("VmRSS:");
  const double cpuStart = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const PixelBuffer result = Upscaler::Upscale(source, run.Width, run.Height, run.Method, {}, {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpuStart;
  const uint64_t peak = StatusBytes("VmHWM:");
  const double growth = peak > before ? static_cast<double>(peak - before) : 0;
  const double targetPixels = static_cast<double>(result.Width) * result.Height;
  std::printf("method %d  %d x %d -> %5d x %4d  workers %d  %7.2f s (processor %7.2f s)  peak +%6.0f MB  %5.1f bytes per target pixel\n",
              run.Method, run.SourceWidth, run.SourceHeight, run.Width, run.Height, Parallelism::WorkerCount(), seconds, cpu, growth / (1 << 20),
              growth / targetPixels);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string photo = GR_BENCH_PHOTO, sourceSize = "2000x1500", methods = "0,1", targets = "4000x3000,8000x6000", workers = "1,all";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--photo") photo = argv[i + 1];
    else if (option == "--source") sourceSize = argv[i + 1];
    else if (option == "--methods") methods = argv[i + 1];
    else if (option == "--targets") targets = argv[i + 1];
    else if (option == "--workers") workers = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  int32_t sw = 0, sh = 0;
  if (!ParseSize(sourceSize, sw, sh)) {
    std::fprintf(stderr, "bad source size %s\n", sourceSize.c_str());
    return 2;
  }
  for (const std::string& target : Split(targets)) {
    int32_t w = 0, h = 0;
    if (!ParseSize(target, w, h)) {
      std::fprintf(stderr, "bad target %s\n", target.c_str());
      return 2;
    }
    for (const std::string& method : Split(methods)) {
      for (const std::string& count : Split(workers)) {
        const int32_t cores = count == "all" ? Parallelism::MachineProcessorCount() : std::atoi(count.c_str());
        const Run run{sw, sh, std::atoi(method.c_str()), w, h, cores};
        const pid_t child = fork();
        if (child == 0) {
          Measure(photo, run);
          std::_Exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "run failed: %s\n", target.c_str());
      }
    }
  }
  return 0;
}
