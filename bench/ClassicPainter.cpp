// What the classic painter's brush-stroke effects cost on a 12-megapixel
// photograph at their catalogue defaults, with one worker, with six (the
// headless default) and with eight,
// against the machine's ceiling: the run's stroke work is counted (box
// pixels rasterised, span pixels x the bristles weighed at each, pixels
// layered over the canvas, relief-blur pixels), multiplied by the
// arithmetic per item and divided by the measured multiply-and-add
// throughput (scalar; one core for one worker, all cores for more): the
// roofline time. Each case also prints its pass profile (per pass the brush
// size, points, form, time, and for the parallel form the commits, redone
// strokes, roll-backs and the strokes the painting thread painted ahead
// while it waited; then its stroke work: centre lines and their lengths,
// strokes rendered and kept, pixels, and why the centre lines ended) and
// a hash of the painting's bytes, so that two builds can be compared, to
// stderr.
//
//   bench_ClassicPainter --benchmark_filter='Paint/600/workers:8/'
//
// The photograph is GR_BENCH_PHOTO, else the repository's sample photo,
// enlarged to 12 megapixels (GR_BENCH_PIXELS for another size). The peak memory is the process's: run one case
// per process to read its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "PeakMemory.h"
#include "PeakThroughput.h"
#include "SharedPhoto.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/ClassicPainting/VedutaMap.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/image/BgrImage.h"

namespace {

using gr::ClassicPainting::Painter;
using gr::ClassicPainting::PainterStyle;
using gr::ClassicPainting::PassRecord;
using gr::ClassicPainting::StrokeWork;

// Arithmetic per counted item, from the stroke formulas: the distance
// raster's along, across and distance terms per box pixel; per bristle
// weighed at a span pixel its seven interpolations, the profile and the
// sums; per layered pixel three Kubelka-Munk layers (table reads, an
// exponential, the reflectance) with the wet edge and head, height and
// grain; per relief-blur pixel a running-sum step.
constexpr double kRasterOps = 12;
constexpr double kBristleOps = 50;
constexpr double kLayerOps = 160;
constexpr double kReliefOps = 4;

const gr::BgrImage& Photo() {
  static std::unique_ptr<gr::BgrImage> photo;
  if (!photo) {
    const char* env = std::getenv("GR_BENCH_PHOTO");
    const std::filesystem::path path = env != nullptr ? env : GR_SOURCE_DIR "/samples/rocket.jpg";
    const char* pixels = std::getenv("GR_BENCH_PIXELS");
    const double count = pixels != nullptr ? std::atof(pixels) : 12e6;
    photo = std::make_unique<gr::BgrImage>(gr::BgrImage::FromPixelBuffer(gr::bench::EnlargedPhoto(path, count)).Image);
  }
  return *photo;
}

double WorkOps(const StrokeWork& w) {
  return static_cast<double>(w.BoxPixels) * kRasterOps + static_cast<double>(w.SpanBristles) * kBristleOps +
         static_cast<double>(w.LayerPixels) * kLayerOps + static_cast<double>(w.ReliefPixels) * kReliefOps;
}

void Profile(int id, int workers, const std::vector<PassRecord>& log) {
  std::fprintf(stderr, "pass profile of %d with %d workers:\n", id, workers);
  std::fprintf(stderr, "  %6s %4s %9s %9s %8s %9s %8s %9s %7s %8s %9s %9s %6s %7s\n", "size", "kind", "points",
               "form", "seconds", "commits", "redone", "rollbacks", "checks", "tail", "unclaimed", "takenover", "stale",
               "ahead");
  for (const PassRecord& r : log) {
    const char* kind = r.FillPass ? "fill" : r.FinePass ? "fine" : "";
    std::fprintf(stderr, "  %6.2f %4s %9lld %9s %8.2f %9lld %8lld %9lld %7lld %8lld %9lld %9lld %6lld %7lld\n", r.Size,
                 kind, static_cast<long long>(r.Points), r.Parallel ? "parallel" : "sequent.", r.Seconds,
                 static_cast<long long>(r.Speculation.Commits), static_cast<long long>(r.Speculation.Redone),
                 static_cast<long long>(r.Speculation.Rollbacks), static_cast<long long>(r.Speculation.Checks),
                 static_cast<long long>(r.Parallel ? r.SequentialPoints : 0),
                 static_cast<long long>(r.Speculation.Unclaimed),
                 static_cast<long long>(r.Speculation.TakenOver), static_cast<long long>(r.Speculation.Stale),
                 static_cast<long long>(r.Speculation.PaintedAhead));
  }
  // Per pass the stroke work (stroke threads included, thrown-away renders
  // too): centre lines traced and their mean points, strokes rendered and
  // committed, box and layered pixels, and why the halves of the centre
  // lines ended.
  std::fprintf(stderr, "  %6s %4s %9s %7s %9s %9s %9s %9s %9s %9s %9s %9s\n", "size", "kind", "traces", "points",
               "rendered", "kept", "box_Mpx", "layer_Mpx", "by_length", "by_colour", "by_canvas", "by_other");
  for (const PassRecord& r : log) {
    const StrokeWork& w = r.Work;
    const char* kind = r.FillPass ? "fill" : r.FinePass ? "fine" : "";
    std::fprintf(stderr, "  %6.2f %4s %9lld %7.1f %9lld %9lld %9.1f %9.1f %9lld %9lld %9lld %9lld\n", r.Size, kind,
                 static_cast<long long>(w.Traces),
                 w.Traces > 0 ? static_cast<double>(w.TracePoints) / static_cast<double>(w.Traces) : 0.0,
                 static_cast<long long>(w.Strokes), static_cast<long long>(w.Kept),
                 static_cast<double>(w.BoxPixels) / 1e6, static_cast<double>(w.LayerPixels) / 1e6,
                 static_cast<long long>(w.LengthStops), static_cast<long long>(w.ColourStops),
                 static_cast<long long>(w.CanvasStops), static_cast<long long>(w.OtherStops));
  }
}

// FNV-1a over the picture's rows (without the stride's padding).
uint64_t PictureHash(const gr::BgrImage& image) {
  uint64_t h = 14695981039346656037ull;
  for (int32_t y = 0; y < image.Height; ++y) {
    const uint8_t* row = image.Data.data() + static_cast<size_t>(y) * static_cast<size_t>(image.Stride);
    for (int32_t i = 0; i < 3 * image.Width; ++i) h = (h ^ row[i]) * 1099511628211ull;
  }
  return h;
}

void Paint(benchmark::State& state) {
  const int id = static_cast<int>(state.range(0));
  const int workers = static_cast<int>(state.range(1));
  const gr::BgrImage& picture = Photo();
  gr::Parallelism::Cores = workers;
  const int used = gr::Parallelism::WorkerCount();
  const double peak = gr::bench::PeakOperations(gr::bench::Width::Scalar, used);
  std::vector<int32_t> p(5, 50);
  if (auto info = gr::EffectCatalog::Find(id)) p.assign(info->Defaults.begin(), info->Defaults.end());
  PainterStyle style = gr::ClassicPainting::PainterStyles::Spec(id, p[0], p[1], p[2], p[3], p[4]);
  if (style.VedutaMode == 2.0f) style.Veduta = std::make_shared<const gr::ClassicPainting::VedutaMap>(picture);
  StrokeWork work;
  std::vector<PassRecord> log;
  double seconds = 0;
  uint64_t hash = 0;
  for (auto _ : state) {
    gr::EffectContext context;
    const auto start = std::chrono::steady_clock::now();
    Painter painter(picture, style, context, 0, false, 0, 0, 0, 0, false, false);
    const gr::BgrImage painting = painter.Paint();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    hash = PictureHash(painting);
    work = painter.Work;
    log = painter.PassLog;
  }
  gr::Parallelism::Cores = 0;
  const double ops = WorkOps(work);
  const double roofline = ops / peak;
  state.counters["workers"] = used;
  state.counters["seconds"] = seconds;
  state.counters["peak_MB"] = gr::bench::PeakMegabytes();
  state.counters["strokes"] = static_cast<double>(work.Strokes);
  state.counters["box_Mpx"] = static_cast<double>(work.BoxPixels) / 1e6;
  state.counters["bristle_Mpx"] = static_cast<double>(work.SpanBristles) / 1e6;
  state.counters["layer_Mpx"] = static_cast<double>(work.LayerPixels) / 1e6;
  state.counters["relief_Mpx"] = static_cast<double>(work.ReliefPixels) / 1e6;
  state.counters["work_Gops"] = ops / 1e9;
  state.counters["peak_Gops_s"] = peak / 1e9;
  state.counters["roofline_s"] = roofline;
  state.counters["x_roofline"] = seconds / roofline;
  Profile(id, used, log);
  std::fprintf(stderr, "painting hash of %d with %d workers: %016llx\n", id, used,
               static_cast<unsigned long long>(hash));
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int id : {508, 600, 601, 602, 603, 604, 605, 606, 607, 608, 609, 610, 611}) {
    for (int workers : {1, 6, 8}) b->Args({id, workers});
  }
  b->ArgNames({"", "workers"})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

BENCHMARK(Paint)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
