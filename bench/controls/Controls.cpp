// Drawing the controls at scale 2: a nine-slice atlas frame drawn straight
// from the shared atlas (what a speed button draws), a whole drawn control
// prepared and painted, and whole frames of a window holding one track bar
// and one speed button, the track bar moving every frame. Each runs 1000
// times; the scene is rendered offscreen with the software renderer.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "app/App.h"
#include "app/Controls/AtlasPart.h"
#include "app/Program.h"
#include "app/Settings.h"
#include "app/Styles/Velmora/VelmoraStyles.h"

Q_IMPORT_QML_PLUGIN(GrisailleriePlugin)

namespace {

constexpr double Scale = 2;

void BM_NineSliceFrame(benchmark::State& state) {
  QImage target(static_cast<int>(30 * Scale), static_cast<int>(31 * Scale), QImage::Format_ARGB32_Premultiplied);
  gr::AtlasPart::LoadAtlas(Scale, false);  // decoded once per process, not per drawing
  for (auto _ : state) {
    target.fill(Qt::transparent);
    QPainter painter(&target);
    painter.scale(Scale, Scale);
    gr::AtlasPart::Draw(painter, QRectF(108, 199, 30, 31), 6, false, QSizeF(30, 31), Scale, false);
  }
  benchmark::DoNotOptimize(target.constBits());
}
BENCHMARK(BM_NineSliceFrame)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_AtlasPartPrepareAndPaint(benchmark::State& state) {
  gr::AtlasPart part;
  part.setSize(QSizeF(130, 30));
  part.SetSource(QRectF(253, 79, 40, 26));
  part.SetCap(5);
  // Outside a window the part takes its density from UiScale.
  gr::AtlasPart::UiScale = Scale;
  gr::AtlasPart::LoadAtlas(Scale, false);
  QImage target(static_cast<int>(130 * Scale), static_cast<int>(30 * Scale), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    target.fill(Qt::transparent);
    const gr::SkiaControl::Op op = part.Record();
    QPainter painter(&target);
    painter.scale(Scale, Scale);
    op.Render(painter, 1);
  }
  benchmark::DoNotOptimize(target.constBits());
}
BENCHMARK(BM_AtlasPartPrepareAndPaint)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_TrackBarAndButtonFrames(benchmark::State& state) {
  QQuickWindow window;
  window.resize(260, 80);
  QQmlComponent component(&gr::App::Instance()->Engine());
  component.setData(R"(
      import QtQuick
      import Velmora
      Rectangle {
          width: 260; height: 80; color: "#111827"
          GrTrackBar { objectName: "bar"; x: 10; y: 10; width: 221; value: 50 }
          GrSpeedButton { x: 10; y: 40; width: 30; height: 31; text: "A"; hot: true }
      })",
                    QUrl(QStringLiteral("qrc:/bench/Controls.qml")));
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  if (!root) {
    state.SkipWithError(component.errorString().toUtf8().constData());
    return;
  }
  root->setParentItem(window.contentItem());
  window.show();
  QQuickItem* bar = root->findChild<QQuickItem*>(QStringLiteral("bar"));
  int frame = 0;
  for (auto _ : state) {
    bar->setProperty("value", frame++ % 101);
    QImage picture = window.grabWindow();
    benchmark::DoNotOptimize(picture.constBits());
  }
  if (window.devicePixelRatio() != Scale) state.SkipWithError("the window is not at scale 2");
}
BENCHMARK(BM_TrackBarAndButtonFrames)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  qputenv("QT_SCALE_FACTOR", "2");
  gr::Settings::SetScreenshotMode(true);
  gr::App app(argc, argv, {});
  gr::Program::RegisterFonts();
  QQuickStyle::setStyle(gr::VelmoraStyles::StyleName());
  app.Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
