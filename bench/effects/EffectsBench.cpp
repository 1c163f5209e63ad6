// What every effect costs on a 12-megapixel photograph: each registered
// effect (or the ids given on the command line) runs at its catalogue
// defaults with one worker and with all workers, each run in a process of
// its own so that the peak resident memory belongs to that effect alone.
// Each line gives both times, each with its peak memory, and the speed-up
// (the one-worker time over the all-worker time).
//
//   bench_effects [--photo PATH] [--angular N] [--digest] [--all-only] [ID ...]
//
// --all-only skips the one-worker runs. Each cell's "cpu" is the processor
// time (user and system) of the whole run, loading the picture included.
//
// The picture is the sample photograph enlarged with the Mitchell cubic; it
// is made once and handed to the runs through a temporary raw file. Each
// run is the program started anew, which loads that file, runs the effect
// through the effect runner and reports its wall time; the peak memory
// comes from the finished process's resource usage. With --digest each
// cell also shows a digest of the effect's output, so that two builds, or
// one worker and all, can be compared byte for byte.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/PictureDigest.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/image/Geometry.h"
#include "core/image/PixelBuffer.h"

namespace {

namespace fs = std::filesystem;

// 4242 x 2830: 12.0 megapixels at the sample's 3:2 shape.
constexpr int32_t kWidth = 4242;

// --- The picture, passed to the runs as a raw file ------------------------------

void WriteRaw(const gr::PixelBuffer& picture, const fs::path& path) {
  std::ofstream file(path, std::ios::binary);
  int32_t size[2] = {picture.Width, picture.Height};
  file.write(reinterpret_cast<const char*>(size), sizeof size);
  file.write(reinterpret_cast<const char*>(picture.Pixels.data()),
             static_cast<std::streamsize>(picture.Pixels.size() * sizeof(uint32_t)));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

gr::PixelBuffer ReadRaw(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  int32_t size[2] = {0, 0};
  file.read(reinterpret_cast<char*>(size), sizeof size);
  gr::PixelBuffer picture(size[0], size[1]);
  file.read(reinterpret_cast<char*>(picture.Pixels.data()),
            static_cast<std::streamsize>(picture.Pixels.size() * sizeof(uint32_t)));
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return picture;
}

// --- One run (the child process) ---------------------------------------------------

// The peak resident memory of this process so far, in kilobytes.
long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Prints "seconds workers peak digest", the peak in kilobytes before the
// effect started, or "failed: message".
int RunOne(const fs::path& raw, int32_t id, int workers, int angularity) {
  try {
    gr::Parallelism::Cores = workers;
    gr::PixelBuffer picture = ReadRaw(raw);
    auto info = gr::EffectCatalog::Find(id);
    std::vector<int32_t> parameters(5, 50);
    if (info) parameters.assign(info->Defaults.begin(), info->Defaults.end());
    gr::EffectContext context;
    context.Angularity = angularity;
    // Effects that seed their generator from the clock draw the same numbers
    // in every run, so that runs can be compared by their digests.
    context.FixedSeed = 1969;
    // Effects that split their work by the context's thread count (the
    // impasto's bands) get as many threads as the run has workers.
    context.Threads = gr::Parallelism::WorkerCount();
    const long before = PeakKilobytes();
    auto start = std::chrono::steady_clock::now();
    gr::PixelBuffer result = gr::EffectRunner::Run(id, picture, parameters, &context, true);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %d %ld %016llx\n", seconds, gr::Parallelism::WorkerCount(), before,
                static_cast<unsigned long long>(gr::bench::Digest(result)));
    return 0;
  } catch (const std::exception& error) {
    std::printf("failed: %s\n", error.what());
    return 1;
  }
}

// --- The table (the parent process) ----------------------------------------------

struct Measure {
  std::optional<double> Seconds;
  long PeakKb = 0;
  // The peak before the effect started: the picture and the program.
  long BeforeKb = 0;
  std::string Failure;
  std::string Digest;
  double CpuSeconds = 0;
};

// Starts this program again for one run and collects what it reports.
// workers is the core setting of the run; expected the worker count it must
// give.
Measure Spawn(const fs::path& raw, int32_t id, int workers, int expected, int angularity) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {std::nullopt, 0, 0, "no pipe", ""};
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string idText = std::to_string(id), workersText = std::to_string(workers), rawText = raw.string();
  std::string angularText = std::to_string(angularity);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeEnds[1], 1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    char child[] = "--child";
    char* argv[] = {self.data(), child, rawText.data(), idText.data(), workersText.data(), angularText.data(), nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string report;
  char chunk[256];
  for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  rusage usage{};
  Measure measure;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {std::nullopt, 0, 0, "could not start", ""};
  measure.PeakKb = usage.ru_maxrss;
  measure.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  double seconds = 0;
  int used = 0;
  char digest[17] = {};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(report.c_str(), "%lf %d %ld %16s", &seconds, &used, &measure.BeforeKb, digest) != 4)
    measure.Failure = !report.empty()       ? report.substr(0, report.find('\n'))
                      : WIFSIGNALED(status) ? fmt::format("signal {}", WTERMSIG(status))
                                            : "no report";
  else if (used != expected)
    measure.Failure = fmt::format("ran {} workers", used);
  else
    measure.Seconds = seconds;
  measure.Digest = digest;
  return measure;
}

// Time, peak memory and the effect's own share of it per pixel: the growth
// of the peak over what the process held before the effect started.
std::string Cell(const Measure& m, int64_t pixels, bool digest) {
  if (!m.Seconds) return fmt::format("{:>39}", m.Failure.empty() ? "-" : "failed");
  const double perPixel = static_cast<double>(m.PeakKb - m.BeforeKb) * 1024.0 / static_cast<double>(pixels);
  std::string cell = fmt::format("{:>8.2f} s {:>6.1f} cpu {:>7.0f} MB {:>5.1f} B", *m.Seconds, m.CpuSeconds,
                                 m.PeakKb / 1024.0, perPixel);
  return digest ? cell + " " + m.Digest : cell;
}

int Table(const fs::path& photo, std::vector<int32_t> ids, int angularity, bool digest, bool allOnly) {
  if (ids.empty()) ids = gr::EffectRegistry::Ids();
  gr::PixelBuffer source = gr::PixelBuffer::Load(photo);
  int32_t height = static_cast<int32_t>((static_cast<int64_t>(kWidth) * source.Height * 2 + source.Width) /
                                        (2 * static_cast<int64_t>(source.Width)));
  gr::PixelBuffer picture = gr::Geometry::Resize(source, kWidth, height);

  char folderPattern[] = "/tmp/bench-effects-XXXXXX";
  if (mkdtemp(folderPattern) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  fs::path folder(folderPattern);
  fs::path raw = folder / "picture.raw";
  WriteRaw(picture, raw);

  const int all = gr::Parallelism::MachineProcessorCount();
  const int allWorkers = gr::Parallelism::WorkerCountFor(all, all);
  std::printf("%s enlarged to %d x %d (%.1f megapixels); catalogue defaults; angularity %d.\n",
              photo.filename().c_str(), picture.Width, picture.Height,
              picture.Width * static_cast<double>(picture.Height) / 1e6, angularity);
  std::printf("Peak memory is the whole process that runs the effect, the %.0f MB picture included;\n"
              "B is the effect's own peak per pixel (the growth over the peak before it started).\n\n",
              picture.Pixels.size() * 4.0 / (1024 * 1024));
  const auto pixels = static_cast<int64_t>(picture.Pixels.size());
  std::string workersHead = fmt::format("{} workers", allWorkers);
  const int cellWidth = digest ? 56 : 39;
  std::printf("%5s  %-28s %*s   %*s %9s\n", "id", "name", cellWidth, "1 worker", cellWidth, workersHead.c_str(),
              "speed-up");
  for (int32_t id : ids) {
    auto info = gr::EffectCatalog::Find(id);
    std::string name = info ? info->Name : "(not in the catalogue)";
    std::printf("%5d  %-28s ", id, name.substr(0, 28).c_str());
    std::fflush(stdout);
    Measure one;
    if (!allOnly) one = Spawn(raw, id, 1, 1, angularity);
    std::printf("%s   ", Cell(one, pixels, digest).c_str());
    std::fflush(stdout);
    Measure many = Spawn(raw, id, all, allWorkers, angularity);
    std::printf("%s", Cell(many, pixels, digest).c_str());
    if (one.Seconds && many.Seconds && *many.Seconds > 0.0)
      std::printf(" %8.1fx", *one.Seconds / *many.Seconds);
    std::printf("\n");
    for (const Measure* m : {&one, &many})
      if (!m->Seconds && !m->Failure.empty()) std::printf("%5s  %s: %s\n", "", m == &one ? "1 worker" : "all workers", m->Failure.c_str());
    std::fflush(stdout);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: bench_effects [--photo PATH] [--angular N] [--digest] [--all-only] [ID ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "--child")
    return RunOne(args[1], std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4]));
  fs::path photo = GR_BENCH_PHOTO;
  std::vector<int32_t> ids;
  int angularity = 0;
  bool digest = false, allOnly = false;
  for (size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "--photo" && k + 1 < args.size()) {
      photo = args[++k];
      continue;
    }
    if (args[k] == "--angular" && k + 1 < args.size()) {
      angularity = std::stoi(args[++k]);
      continue;
    }
    if (args[k] == "--digest") {
      digest = true;
      continue;
    }
    if (args[k] == "--all-only") {
      allOnly = true;
      continue;
    }
    char* end = nullptr;
    long id = std::strtol(args[k].c_str(), &end, 10);
    if (args[k].empty() || *end != '\0') return Usage();
    ids.push_back(static_cast<int32_t>(id));
  }
  try {
    return Table(photo, ids, angularity, digest, allOnly);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_effects: %s\n", error.what());
    return 1;
  }
}
