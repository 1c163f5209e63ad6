// What drawing a vector picture costs: a Vectorize-like picture of 10,000
// neighbouring shapes with curved sides at 12 megapixels (4000 x 3000),
// antialiased with seam strokes and without antialiasing; the effect
// result's rendering on all workers and on one.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/effects/Parallelism.h"
#include "core/image/DelphiRandom.h"
#include "core/vector/VectorPicture.h"

namespace {

using namespace gr;

constexpr int kColumns = 100, kRows = 100, kWidth = 4000, kHeight = 3000;

// A 100 x 100 grid of cells whose corners are jittered, each cell a shape of
// four sides, two of them curved, so neighbours share their boundaries.
const VectorPicture& Cells() {
  static const VectorPicture picture = [] {
    DelphiRandom random(12345);
    const float cw = static_cast<float>(kWidth) / kColumns, ch = static_cast<float>(kHeight) / kRows;
    std::vector<Point> corners((kColumns + 1) * (kRows + 1));
    for (int y = 0; y <= kRows; ++y) {
      for (int x = 0; x <= kColumns; ++x) {
        bool edge = x == 0 || y == 0 || x == kColumns || y == kRows;
        float jx = edge ? 0.0f : static_cast<float>(random.NextDouble() - 0.5) * cw * 0.5f;
        float jy = edge ? 0.0f : static_cast<float>(random.NextDouble() - 0.5) * ch * 0.5f;
        corners[y * (kColumns + 1) + x] = {x * cw + jx, y * ch + jy};
      }
    }
    auto corner = [&](int x, int y) { return corners[y * (kColumns + 1) + x]; };
    auto bulge = [](Point a, Point b, float amount) {
      Point d{b.X - a.X, b.Y - a.Y};
      Point n{-d.Y * amount, d.X * amount};
      return VectorSegment::Cubic({a.X + d.X / 3 + n.X, a.Y + d.Y / 3 + n.Y},
                                  {a.X + 2 * d.X / 3 + n.X, a.Y + 2 * d.Y / 3 + n.Y}, b);
    };
    std::vector<VectorShape> shapes;
    shapes.reserve(kColumns * kRows);
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < kColumns; ++x) {
        Point a = corner(x, y), b = corner(x + 1, y), c = corner(x + 1, y + 1), d = corner(x, y + 1);
        // The curved sides bulge by the same amount seen from either cell.
        std::vector<VectorSegment> segments{VectorSegment::Line(b), bulge(b, c, (x + 1) % 2 ? 0.15f : -0.15f),
                                            VectorSegment::Line(d), bulge(d, a, x % 2 ? -0.15f : 0.15f)};
        VectorShape shape;
        shape.Color = 0xFF000000u | static_cast<uint32_t>(random.Next(0x1000000));
        shape.Area = static_cast<int32_t>(cw * ch);
        shape.Loops = MakeArray(std::vector<LoopRef>{std::make_shared<const VectorLoop>(segments, a)});
        shapes.push_back(shape);
      }
    }
    VectorPicture result;
    result.Width = kWidth;
    result.Height = kHeight;
    result.Backdrop = 0xFFFFFFFFu;
    result.Shapes = MakeArray(std::move(shapes));
    return result;
  }();
  return picture;
}

void BM_RenderFull_Antialiased(benchmark::State& state) {
  const VectorPicture& picture = Cells();
  for (auto _ : state) benchmark::DoNotOptimize(picture.RenderFull().Pixels.data());
  state.SetItemsProcessed(state.iterations() * kColumns * kRows);
}

// The same on one worker: what the bands of rows gain.
void BM_RenderFull_Antialiased_OneWorker(benchmark::State& state) {
  const VectorPicture& picture = Cells();
  int saved = Parallelism::Cores.exchange(1);
  for (auto _ : state) benchmark::DoNotOptimize(picture.RenderFull().Pixels.data());
  Parallelism::Cores = saved;
  state.SetItemsProcessed(state.iterations() * kColumns * kRows);
}

void BM_Render_Antialiased(benchmark::State& state) {
  const VectorPicture& picture = Cells();
  for (auto _ : state) benchmark::DoNotOptimize(picture.Render(kWidth, kHeight, true).Pixels.data());
  state.SetItemsProcessed(state.iterations() * kColumns * kRows);
}

void BM_Render_NotAntialiased(benchmark::State& state) {
  const VectorPicture& picture = Cells();
  for (auto _ : state) benchmark::DoNotOptimize(picture.Render(kWidth, kHeight, false).Pixels.data());
  state.SetItemsProcessed(state.iterations() * kColumns * kRows);
}

BENCHMARK(BM_RenderFull_Antialiased)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFull_Antialiased_OneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Render_Antialiased)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render_NotAntialiased)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
