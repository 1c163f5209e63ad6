// The main window opening a 12-megapixel JPEG (4000 x 3000): the time from
// the open call to the first frame that shows it (an opened file is shown at
// actual size); then the memory the undo history
// holds after 100 steps of that size, with the display images that the
// cache of six keeps alive.
//
//   bench_OpenPicture [runs]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "app/App.h"
#include "app/Controls/ImageView.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "bench/PeakMemory.h"
#include "core/files/PictureFile.h"

namespace {

using Picture = gr::HistoryStep::Picture;

Picture Photo(uint32_t seed) {
  auto picture = std::make_shared<gr::PixelBuffer>(4000, 3000);
  for (int y = 0; y < 3000; ++y)
    for (int x = 0; x < 4000; ++x)
      picture->Pixels[static_cast<size_t>(y) * 4000 + x] =
          0xFF000000u | ((x * 7 + y + seed) & 0xFF) << 16 | ((x ^ y) & 0xFF) << 8 | ((x * y) >> 5 & 0xFF);
  return picture;
}

bool WaitUntil(const std::function<bool()>& done, int milliseconds = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return done();
}

double Megabytes(size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  gr::Settings::SetScreenshotMode(true);
  gr::App app(argc, argv, {});
  app.Initialize();

  const std::filesystem::path file = std::filesystem::temp_directory_path() / "gr_bench_open_12mp.jpg";
  gr::PictureFile::Save(*Photo(0), file, 90, 96);
  std::printf("12-megapixel JPEG (4000 x 3000), %.1f MB on disk; %d runs\n",
              Megabytes(std::filesystem::file_size(file)), runs);

  auto window = std::make_unique<gr::MainWindow>(app.Engine());
  window->Window()->show();
  WaitUntil([&] { return window->Window()->isExposed(); });

  int frames = 0;
  QObject::connect(window->Window(), &QQuickWindow::frameSwapped, [&] { ++frames; });
  for (int run = 0; run < runs; ++run) {
    QElapsedTimer timer;
    timer.start();
    QFuture<bool> opening = window->LoadImageAsync(file.string());
    WaitUntil([&] { return opening.isFinished(); });
    const double decoded = timer.nsecsElapsed() / 1e6;
    const int before = frames;
    window->Window()->update();
    WaitUntil([&] { return frames > before; });
    const double firstFrame = timer.nsecsElapsed() / 1e6;
    std::printf("run %d: decoded and shown as a step %.0f ms, first frame showing it (at 100 %%) %.0f ms\n", run + 1,
                decoded, firstFrame);
  }
  std::filesystem::remove(file);

  // 100 steps of 12-megapixel results. Every step's picture is kept by the
  // history (the cap of 100 bounds them); the display images are kept only
  // for the six most recently used pictures (and whatever the view shows).
  // Eight distinct results stand for the steps' pictures so that the
  // machine's memory suffices; the display images are counted as 100
  // distinct ones would be, since each picture shown needs its own.
  std::vector<std::weak_ptr<const gr::PixelBuffer>> images;
  gr::HistoryStep::ImageMade = [&](const Picture& image) { images.push_back(image); };
  std::vector<Picture> results;
  for (uint32_t i = 1; i <= 8; ++i) results.push_back(Photo(i));
  const Picture source = window->Source;
  for (int step = 0; step < 100; ++step) {
    const Picture& result = results[step % results.size()];
    window->PushStep(result, gr::HistoryStep::ImageOf(result), source, gr::HistoryStep::ImageOf(source), nullptr);
  }
  // Walk the whole history back and forth, as undo and redo do.
  for (int i = window->StepIndex; i >= 0; --i) window->ShowStep(i);
  for (int i = 0; i < static_cast<int>(window->Steps.size()); ++i) window->ShowStep(i);

  std::set<const gr::PixelBuffer*> stepPictures;
  for (const gr::HistoryStep& step : window->Steps) {
    stepPictures.insert(step.Buffer.get());
    stepPictures.insert(step.Source.get());
  }
  size_t alive = 0;
  for (const auto& image : images) alive += !image.expired();
  const size_t pictureBytes = size_t{4000} * 3000 * 4;
  std::printf("history: %zu steps holding %zu distinct pictures (%.0f MB); %zu display images made, %zu alive "
              "(%.0f MB; the cache holds %zu pairs)\n",
              window->Steps.size(), stepPictures.size(), Megabytes(stepPictures.size() * pictureBytes),
              images.size(), alive, Megabytes(alive * pictureBytes), gr::HistoryStep::Cache().size());
  std::printf("with 100 distinct 12-megapixel results the steps hold %.0f MB (the cap of 100 bounds it); their "
              "display images stay at most %.0f MB (six cached, plus the view's)\n",
              Megabytes(100 * pictureBytes), Megabytes((gr::HistoryStep::CacheSize + 2) * pictureBytes));
  std::printf("peak resident memory %.0f MB\n", gr::bench::PeakMegabytes());
  gr::HistoryStep::ImageMade = nullptr;
  return 0;
}
