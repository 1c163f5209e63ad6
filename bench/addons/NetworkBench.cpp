// What a guess and an upscale cost through the network runner with the tiny
// stand-in models, whose own work is next to nothing, so the times are the
// runner's: tensors, copies in and out, and the runtime's calls. Arguments:
// the worker count the session is made with (1, or 0 for all).
//
//     build/bench/addons/bench_addons

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/addons/AddOn.h"
#include "core/addons/DigestTable.h"
#include "core/addons/EraserNet.h"
#include "core/addons/FileDigest.h"
#include "core/addons/Onnx.h"
#include "core/addons/UpscalerNet.h"
#include "core/effects/Parallelism.h"

namespace gr {
namespace {

// Add-on folders in a scratch root with the runtime and the two models, and
// a digest table that knows them.
class Folders {
 public:
  Folders() {
    Root = std::filesystem::temp_directory_path() / ("gr-bench-addons-" + std::to_string(::getpid()));
    AddOn::UserRoot = Root.string();
    std::vector<DigestTable::Entry> entries;
    for (const auto& [addOn, model] : {std::pair{&AddOn::EraserNN, "eraser.onnx"},
                                       std::pair{&AddOn::UpscaleNN, "upscaler-x4.onnx"}}) {
      const auto folder = Root / addOn->Id;
      std::filesystem::create_directories(folder);
      DigestTable::Entry entry{addOn->Id, std::string(64, '0'), {}};
      for (const auto& [source, name] : {std::pair{std::filesystem::path(GR_ONNXRUNTIME_LIBRARY),
                                                   std::string(Onnx::LibraryName)},
                                         std::pair{std::filesystem::path(GR_NETWORK_MODELS) / model, addOn->File}}) {
        std::filesystem::copy_file(source, folder / name, std::filesystem::copy_options::overwrite_existing);
        entry.Files.push_back({name, FileDigest::Sha256(folder / name)});
      }
      entries.push_back(entry);
    }
    DigestTable::SetForTests(entries);
  }
  ~Folders() {
    Onnx::Shutdown();
    std::filesystem::remove_all(Root);
  }
  std::filesystem::path Root;
};

bool Ready(benchmark::State& state) {
  if (!std::filesystem::is_regular_file(GR_ONNXRUNTIME_LIBRARY)) {
    state.SkipWithError("the inference runtime is not installed (scripts/install-onnxruntime)");
    return false;
  }
  static Folders folders;
  // The session takes its thread count when it is made.
  Onnx::Shutdown();
  Parallelism::Cores = static_cast<int>(state.range(0));
  return true;
}

std::vector<uint32_t> Picture(int32_t width, int32_t height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  return pixels;
}

void Guess512(benchmark::State& state) {
  if (!Ready(state)) return;
  const auto pixels = Picture(512, 512);
  std::vector<uint8_t> hole(pixels.size(), 0);
  for (int32_t y = 200; y < 300; ++y)
    for (int32_t x = 150; x < 350; ++x) hole[static_cast<size_t>(y) * 512 + x] = 1;
  for (auto _ : state) benchmark::DoNotOptimize(EraserNet::Guess(pixels, hole, 512, 512));
  state.counters["workers"] = Parallelism::WorkerCount();
}
BENCHMARK(Guess512)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void Upscale1000(benchmark::State& state) {
  if (!Ready(state)) return;
  const auto pixels = Picture(1000, 1000);
  int32_t tiles = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        UpscalerNet::Upscale(pixels, 1000, 1000, 384, [&](int32_t, int32_t total) { tiles = total; }, {}));
  }
  state.counters["workers"] = Parallelism::WorkerCount();
  // Tiles a second: the runner's cost per tile is its inverse.
  state.counters["tiles"] = benchmark::Counter(tiles, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Upscale1000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The runner's part of one 384-pixel tile with its margins: the output's
// core turned into pixels (the input planes are of the same order).
void TileToArgb(benchmark::State& state) {
  const UpscalerNet::Tile tile{384, 384, 768, 768, 360, 360, 792, 792};
  std::vector<float> data(3 * size_t{432 * 4} * (432 * 4), 0.4f);
  std::vector<uint32_t> output(size_t{4000} * 4000);
  for (auto _ : state) {
    UpscalerNet::ToArgb(data.data(), tile, 1000, output);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1536 * 1536);
}
BENCHMARK(TileToArgb)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gr

BENCHMARK_MAIN();
