// What opening SVG files costs: a generated foreign document of 3,000 curved
// closed paths (most crossing themselves) read by the general reader with
// their fills only and with thick round-joined strokes as well; the same
// document drawn by the SVG renderer (in its child process, and in this
// process); and an own file of 3,000 shapes read back. Then what bounds an
// opening: the union of self-intersecting stars against its cost estimate,
// a 20,000-point star opened (the reader refuses it, the renderer draws it),
// the starting of the renderer's child, and crafted documents that used to
// hold an opening for minutes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core/image/DelphiRandom.h"
#include "core/files/PictureFile.h"
#include "core/vector/PolygonUnion.h"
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

void BM_RendererInProcess(benchmark::State& state) {
  const std::string text = Document(true);
  for (auto _ : state) benchmark::DoNotOptimize(SvgFile::RasteriseHere(text, 0));
}
BENCHMARK(BM_RendererInProcess)->Unit(benchmark::kMillisecond);

void BM_OwnReader(benchmark::State& state) {
  const std::optional<VectorPicture> picture = SvgFile::Read(Document(false), 0);
  const std::string text = picture->ToSvg(true);
  for (auto _ : state) benchmark::DoNotOptimize(SvgFile::Read(text, 0));
}
BENCHMARK(BM_OwnReader)->Unit(benchmark::kMillisecond);

const char* const kSmall = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"><use href=\"#r\"/>"
                          "<defs><rect id=\"r\" width=\"9\" height=\"9\"/></defs></svg>";

// Starting the child, drawing a small document and reading its pixels back.
void BM_RendererChildSmall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SvgFile::Rasterise(kSmall, 0));
}
BENCHMARK(BM_RendererChildSmall)->Unit(benchmark::kMillisecond);

void BM_RendererHereSmall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SvgFile::RasteriseHere(kSmall, 0));
}
BENCHMARK(BM_RendererHereSmall)->Unit(benchmark::kMillisecond);

SvgGeometry::Polygon Star(int points, double scale) {
  SvgGeometry::Polygon star;
  for (int i = 0; i < points; ++i) {
    const double angle = i * 2.0 * 3.14159265358979 * 0.37 * 7, radius = (i % 2 ? 120 : 30) * scale;
    star.push_back({128 * scale + radius * std::cos(angle), 128 * scale + radius * std::sin(angle)});
  }
  return star;
}

std::string StarDocument(int points) {
  std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\"><polygon points=\"";
  char buffer[64];
  for (const SvgGeometry::PointD& p : Star(points, 1)) {
    std::snprintf(buffer, sizeof buffer, "%.3f,%.3f ", p.X, p.Y);
    text += buffer;
  }
  return text + "\"/></svg>";
}

// The union of a star that crosses itself everywhere, with its cost estimate
// as a counter: the reader's cap is 1e9.
void BM_UnionOfStar(benchmark::State& state) {
  const std::vector<SvgGeometry::Polygon> star{Star(static_cast<int>(state.range(0)), 4)};
  for (auto _ : state) benchmark::DoNotOptimize(PolygonUnion::Union(star, false));
  state.counters["cost"] = static_cast<double>(PolygonUnion::UnionCost(star, INT64_MAX));
}
BENCHMARK(BM_UnionOfStar)->Arg(500)->Arg(1000)->Arg(1500)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_UnionCostOfStar(benchmark::State& state) {
  const std::vector<SvgGeometry::Polygon> star{Star(static_cast<int>(state.range(0)), 4)};
  for (auto _ : state) benchmark::DoNotOptimize(PolygonUnion::UnionCost(star, 1'000'000'000));
}
BENCHMARK(BM_UnionCostOfStar)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_StarOfTwentyThousandReaderRefuses(benchmark::State& state) {
  const std::string text = StarDocument(20000);
  for (auto _ : state) benchmark::DoNotOptimize(SvgFile::Read(text, 0));
}
BENCHMARK(BM_StarOfTwentyThousandReaderRefuses)->Unit(benchmark::kMillisecond);

void BM_StarOfTwentyThousandOpens(benchmark::State& state) {
  const std::string text = StarDocument(20000);
  for (auto _ : state)
    benchmark::DoNotOptimize(PictureFile::OpenSvg(text, 0, "star.svg", SvgFile::OpenBudget(std::chrono::minutes(5))));
}
BENCHMARK(BM_StarOfTwentyThousandOpens)->Iterations(1)->Unit(benchmark::kMillisecond);

// Crafted documents; each opening ends with shapes, the renderer's pixels
// or "too complex" within the default budget.
std::string Crafted(int which) {
  std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">";
  if (which == 0) {  // 200,000 attributes on one tag
    text += "<rect width=\"5\" height=\"5\"";
    for (int i = 0; i < 200000; ++i) text += " a" + std::to_string(i) + "=\"1\"";
    text += "/>";
  } else if (which == 1) {  // 500,000 comments in a style sheet
    text += "<style>";
    for (int i = 0; i < 500000; ++i) text += "/*c*/";
    text += "rect{fill:red}</style><rect width=\"5\" height=\"5\"/>";
  } else if (which == 2) {  // 200,000 rules of one selector, 100 elements
    text += "<style>";
    for (int i = 0; i < 200000; ++i) text += "rect{fill:red}";
    text += "</style>";
    for (int i = 0; i < 100; ++i) text += "<rect width=\"5\" height=\"5\"/>";
  } else if (which == 3) {  // a stroked rounded rectangle under a huge transform
    text += "<rect width=\"9\" height=\"9\" rx=\"4\" fill=\"none\" stroke=\"red\" transform=\"scale(9e7)\"/>";
  } else {  // huge stroked circles
    for (int i = 0; i < 200; ++i) text += "<circle cx=\"50\" cy=\"50\" r=\"1e9\" fill=\"none\" stroke=\"red\"/>";
  }
  return text + "</svg>";
}

void BM_CraftedOpening(benchmark::State& state) {
  const std::string text = Crafted(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(PictureFile::OpenSvg(text, 0));
    } catch (const std::exception&) {
    }
  }
}
BENCHMARK(BM_CraftedOpening)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_OwnFileOfManySubpathsRefused(benchmark::State& state) {
  std::string text = "<!-- " + std::string(SvgFile::Marker) +
                     " --><svg width=\"1000\" height=\"1000\"><path fill=\"#FF0000\" d=\"";
  for (int i = 0; i < 300000; ++i) text += "M0 0 L1000 0 L0 1000 Z ";
  text += "\"/></svg>";
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(PictureFile::OpenSvg(text, 0));
    } catch (const std::exception&) {
    }
  }
}
BENCHMARK(BM_OwnFileOfManySubpathsRefused)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
