// What opening SVG files costs: a generated foreign document of 3,000 curved
// closed paths (most crossing themselves) read by the general reader with
// their fills only and with thick round-joined strokes as well; the same
// document drawn by the SVG renderer; and an own file of 3,000 shapes read
// back.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/image/DelphiRandom.h"
#include "core/vector/SvgFile.h"

namespace {

using namespace gr;

std::string Document(bool strokes) {
  DelphiRandom random(2024);
  auto draw = [&](double range) { return (random.NextDouble() - 0.5) * 2 * range; };
  std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\">\n";
  char buffer[160];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(buffer, sizeof buffer, "<path fill=\"#%06X\"", static_cast<unsigned>(random.NextDouble() * 0xFFFFFF));
    text += buffer;
    if (strokes) {
      std::snprintf(buffer, sizeof buffer, " stroke=\"#%06X\" stroke-width=\"%.1f\" stroke-linejoin=\"round\"",
                    static_cast<unsigned>(random.NextDouble() * 0xFFFFFF), 0.5 + random.NextDouble() * 5.5);
      text += buffer;
    }
    std::snprintf(buffer, sizeof buffer, " d=\"M%.1f %.1f", 500 + draw(500), 500 + draw(500));
    text += buffer;
    for (int k = 0; k < 6; ++k) {
      std::snprintf(buffer, sizeof buffer, " c%.1f %.1f %.1f %.1f %.1f %.1f", draw(40), draw(40), draw(40), draw(40),
                    draw(40), draw(40));
      text += buffer;
    }
    text += " z\"/>\n";
  }
  return text + "</svg>\n";
}

void BM_GeneralReaderFills(benchmark::State& state) {
  const std::string text = Document(false);
  for (auto _ : state) benchmark::DoNotOptimize(SvgFile::Read(text, 0));
}
BENCHMARK(BM_GeneralReaderFills)->Unit(benchmark::kMillisecond);

void BM_GeneralReaderStrokes(benchmark::State& state) {
  const std::string text = Document(true);
  for (auto _ : state) benchmark::DoNotOptimize(SvgFile::Read(text, 0));
}
BENCHMARK(BM_GeneralReaderStrokes)->Unit(benchmark::kMillisecond);

void BM_Renderer(benchmark::State& state) {
  const std::string text = Document(true);
  for (auto _ : state) benchmark::DoNotOptimize(SvgFile::Rasterise(text, 0));
}
BENCHMARK(BM_Renderer)->Unit(benchmark::kMillisecond);

void BM_OwnReader(benchmark::State& state) {
  const std::optional<VectorPicture> picture = SvgFile::Read(Document(false), 0);
  const std::string text = picture->ToSvg(true);
  for (auto _ : state) benchmark::DoNotOptimize(SvgFile::Read(text, 0));
}
BENCHMARK(BM_OwnReader)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
