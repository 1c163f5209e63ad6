// Batch processing through the main window, in pictures per minute: 20
// generated 2-megapixel JPEGs (1632 x 1224) through effect 200 (Black &
// White) and through the "Photo Enhancer" example script, with one worker
// and with all of them; beside it the same pictures one after another
// through the headless mode (effect 200) and through the script engine
// without a window (the script). The batch's own cost per picture (opening,
// history, thumbnails, saving) is the run with an effect that only copies
// its picture.
//
//   bench_Batch [pictures, 20 by default]
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/Controls/FmxText.h"
#include "app/Settings.h"
#include "app/automation/Silent.h"
#include "app/mainwindow/MainWindow.h"
#include "bench/PeakMemory.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/Parallelism.h"
#include "core/files/PictureFile.h"
#include "core/script/Script.h"
#include "core/script/ScriptEngine.h"
#include "core/script/ScriptState.h"

namespace {

namespace fs = std::filesystem;

// Photo fills a buffer of this size and main prints it: 1632 x 1224 is 1,997,568 pixels, shown as
// 2.0 megapixels.
constexpr int Width = 1632, Height = 1224;

// The seed shifts red by 17 and green by 5 per picture, so neighbouring pictures differ, while
// blue depends on the position alone. With seed 1 at x = 10, y = 2, red is 30 + 2 + 17 = 49, green
// is (10 ^ 2) + 5 = 13 and blue is 20 >> 7 = 0.
gr::PixelBuffer Photo(uint32_t seed) {
  gr::PixelBuffer picture(Width, Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const uint32_t r = (x * 3 + y + seed * 17) & 0xFF, g = ((x ^ y) + seed * 5) & 0xFF, b = ((x * y) >> 7) & 0xFF;
      picture.Pixels[static_cast<size_t>(y) * Width + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  return picture;
}

// Runs the Qt event loop on the calling thread in turns of about a millisecond, so that work
// posted to this thread can proceed while the caller waits. It gives up after ten minutes by
// default, and the result is a last check of the condition.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 600000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return done();
}

// For example, 20 pictures in 30,000 ms make 40 a minute.
double PerMinute(size_t pictures, double milliseconds) { return pictures * 60000.0 / milliseconds; }

// The underscores are replaced in a copy, for the comparison only; the pair returned keeps the
// name as listed. If no name matches, the whole program ends with status 1.
const std::pair<std::string, std::string>& Enhancer() {
  for (const auto& example : gr::Script::Examples()) {
    std::string name = example.first;
    std::replace(name.begin(), name.end(), '_', ' ');
    if (name.find("Photo Enhancer") != std::string::npos) return example;
  }
  std::fprintf(stderr, "the Photo Enhancer example is missing\n");
  std::exit(1);
}

// One batch through a new window; the milliseconds from the start to the
// completion message.
double RunBatch(gr::App& app, const std::vector<std::string>& files, const fs::path& out, bool script) {
  // Files left by an earlier run would be counted as written by this one.
  fs::remove_all(out);
  auto window = std::make_unique<gr::MainWindow>(app.Engine());
  window->SelectEffect(200);
  window->OpenBatchPanel();
  bool added = false;
  window->AddBatchFiles(files).then([&] { added = true; });
  // The flag is set through a reference to a local, and the files have to be in the panel before
  // the batch starts. This wait comes before the timer, so adding them is not measured.
  WaitUntil([&] { return added; });
  if (script) window->CheckBatchScript(Enhancer().first, Enhancer().second);
  window->Named().BatchDest->setProperty("text", QString::fromStdString(out.string()));
  window->Named().BatchToFolder->setProperty("checked", true);
  QElapsedTimer timer;
  timer.start();
  bool ended = false;
  window->RunBatch().then([&] { ended = true; });
  WaitUntil([&] { return ended; });
  const double elapsed = timer.nsecsElapsed() / 1e6;
  size_t written = 0;
  // Each regular file adds one, since the bool converts to 1; subfolders add nothing.
  for (const auto& entry : fs::directory_iterator(out)) written += entry.is_regular_file();
  if (written != files.size()) std::printf("  (only %zu of %zu written)\n", written, files.size());
  // The window is destroyed on return, so pending saves get up to five seconds to finish first.
  // The elapsed time is already taken and does not include this.
  WaitUntil([&] { return window->PendingSaves == 0 && !window->Busy; }, 5000);
  return elapsed;
}

// Takes the files strictly in turn. The first argument stands in the program name's place, as on a
// command line.
double RunHeadless(const std::vector<std::string>& files, const fs::path& out) {
  fs::remove_all(out);
  fs::create_directories(out);
  QElapsedTimer timer;
  timer.start();
  for (const std::string& file : files) {
    const std::string target = (out / (fs::path(file).stem().string() + ".jpg")).string();
    gr::Silent::Run({"grisaillerie", "--silent", file, target, "-1", "-1", "-1", "-1", "-1", "200"});
  }
  return timer.nsecsElapsed() / 1e6;
}

double RunEngine(const std::vector<std::string>& files, const fs::path& out) {
  fs::remove_all(out);
  fs::create_directories(out);
  // Parsed once ahead of the timer, so the time covers opening, running and saving only.
  const auto [script, errors] = gr::Script::Parse(Enhancer().second);
  QElapsedTimer timer;
  timer.start();
  for (const std::string& file : files) {
    const auto opened = gr::PictureFile::Open(file, 0);
    // A new state and engine for each picture, so no script state carries over from the one
    // before.
    gr::ScriptState state;
    gr::ScriptEngine engine(state);
    const gr::ScriptResult result = engine.Run(script, opened->Buffer, opened->Buffer, nullptr);
    // A run that yields no picture writes no file.
    if (result.Result)
      gr::PictureFile::Save(*result.Result, out / (fs::path(file).stem().string() + ".jpg"), 90, 300);
  }
  return timer.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt reads these when the application object is made, so they must be set before App is
  // constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  // Unbuffered, so each result shows as soon as it is printed, even through a pipe.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // A count of 0, a negative one or text that is not a number becomes 1.
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  gr::Settings::SetScreenshotMode(true);
  gr::App app(argc, argv, {});
  app.Initialize();

  // The process id keeps two benchmarks running at once out of each other's folders.
  const fs::path folder = fs::temp_directory_path() / ("gr_bench_batch_" + std::to_string(::getpid()));
  fs::create_directories(folder / "in");
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const fs::path file = folder / "in" / ("photo" + std::to_string(i) + ".jpg");
    gr::PictureFile::Save(Photo(i), file, 90, 300);
    files.push_back(file.string());
  }
  const int all = gr::Parallelism::MachineProcessorCount();
  std::printf("%d JPEGs of %d x %d (%.1f megapixels); this machine has %d processors\n", count, Width, Height,
              Width * Height / 1e6, all);

  // On a machine with one processor both passes use one worker.
  for (int workers : {1, all}) {
    gr::Parallelism::Cores = workers;
    std::printf("%d worker%s:\n", workers, workers == 1 ? "" : "s");
    // Both batch runs can share this folder because RunBatch empties it first.
    const double batch200 = RunBatch(app, files, folder / "out", false);
    const double headless = RunHeadless(files, folder / "headless");
    std::printf("  effect 200: batch %.1f pictures/min (%.0f ms each), headless one after another %.1f pictures/min "
                "(%.0f ms each)\n",
                PerMinute(files.size(), batch200), batch200 / count, PerMinute(files.size(), headless),
                headless / count);
    const double batchScript = RunBatch(app, files, folder / "out", true);
    const double engine = RunEngine(files, folder / "engine");
    std::printf("  Photo Enhancer: batch %.1f pictures/min (%.0f ms each), script engine without a window one after "
                "another %.1f pictures/min (%.0f ms each)\n",
                PerMinute(files.size(), batchScript), batchScript / count, PerMinute(files.size(), engine),
                engine / count);
  }
  gr::Parallelism::Cores = 0;

  // The batch's own cost: an effect that only copies its picture.
  gr::EffectFunc copy = [](const gr::PixelBuffer& source, int32_t, int32_t, int32_t, int32_t, int32_t,
                           gr::EffectContext&) { return source.Clone(); };
  {
    // The replacement lasts until the end of this block, so the batch has to run inside it.
    gr::EffectRegistry::ScopedReplacement replacement(200, {copy, copy});
    const double own = RunBatch(app, files, folder / "out", false);
    std::printf("the batch's own cost (open, history step, thumbnails, JPEG save): %.0f ms per picture\n", own / count);
  }
  // The peak covers the whole process, including the headless and engine runs.
  std::printf("peak resident memory %.0f MB\n", gr::bench::PeakMegabytes());
  fs::remove_all(folder);
  return 0;
}
