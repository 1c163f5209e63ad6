// Helpers of the control tests: a window to show QML in, painting a drawn
// control's recorded drawing into a picture, and waiting on the event loop.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/App.h"
#include "app/Controls/SkiaControl.h"
#include "ui/UiTestSupport.h"

namespace gr::testing {

// Lets the event loop run for a while (animations, polish, paint).
inline void Settle(int milliseconds = 60) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A shown offscreen window whose content is built from QML text (an Item
// tree; "import QtQuick" and the program's modules are added).
class QmlWindow {
 public:
  explicit QmlWindow(const std::string& body, QSize size = QSize(400, 300)) {
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(size);
    window_->setColor(Qt::transparent);
    QQmlComponent component(&App::Instance()->Engine());
    const std::string qml = "import QtQuick\nimport QtQuick.Controls\nimport Grisaillerie\nimport Velmora\n" + body;
    component.setData(QByteArray::fromStdString(qml), QUrl(QStringLiteral("qrc:/test/ControlTest.qml")));
    root_.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!root_) {
      ADD_FAILURE() << component.errorString().toStdString();
      return;
    }
    root_->setParentItem(window_->contentItem());
    window_->show();
    WaitFor([this] { return window_->isExposed(); });
    // The pointer starts in the empty bottom-right corner, wherever an
    // earlier test left it (a move to the same place would be dropped).
    QTest::mouseMove(window_.get(), QPoint(size.width() - 2, size.height() - 2));
    QTest::mouseMove(window_.get(), QPoint(size.width() - 1, size.height() - 1));
    Settle();
  }

  ~QmlWindow() {
    root_.reset();
    window_.reset();
  }

  QQuickWindow* Window() const { return window_.get(); }
  QQuickItem* Root() const { return root_.get(); }

  template <typename T = QQuickItem>
  T* Find(const char* name) const {
    if (root_ && root_->objectName() == QLatin1String(name)) return qobject_cast<T*>(root_.get());
    T* found = root_ ? root_->findChild<T*>(QLatin1String(name)) : nullptr;
    if (found == nullptr) ADD_FAILURE() << "no element named " << name;
    return found;
  }

  QImage Grab() {
    Settle();
    return window_->grabWindow();
  }

 private:
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> root_;
};

// One turn of the wheel over a point of the window.
inline void SendWheel(QQuickWindow* window, QPointF at, int delta) {
  QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(window, &wheel);
}

// Paints a drawn control's current drawing into a transparent picture of its
// size times scale.
inline QImage PaintRecorded(SkiaControl& control, double scale, double opacity = 1) {
  SkiaControl::Op op = control.Record();
  QImage image(static_cast<int>(std::ceil(op.Width * scale)), static_cast<int>(std::ceil(op.Height * scale)),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.scale(scale, scale);
  op.Render(painter, opacity);
  return image;
}

// Per-channel differences: the mean over all channels and the share of
// pixels that differ by more than a faint step.
struct Difference {
  double Mean = 0;
  double ShareAbove = 0;
};

inline Difference Compare(const QImage& a, const QImage& b) {
  Difference d;
  long long sum = 0, above = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int diffs[] = {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                           std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))};
      int largest = 0;
      for (int v : diffs) {
        sum += v;
        largest = std::max(largest, v);
      }
      if (largest > 24) ++above;
    }
  }
  const double pixels = static_cast<double>(a.width()) * a.height();
  d.Mean = sum / (pixels * 4);
  d.ShareAbove = above / pixels;
  return d;
}

// Writes the picture into the build folder and compares it with its golden
// picture (small tolerance); GR_UPDATE_GOLDEN=1 writes the golden picture anew.
inline void CheckGolden(const QImage& picture, const QString& name) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  const QString written = QStringLiteral(GR_SHEET_FOLDER) + "/" + name;
  ASSERT_TRUE(image.save(written)) << written.toStdString();
  const QString golden = QStringLiteral(GR_GOLDEN_FOLDER) + "/" + name;
  if (std::getenv("GR_UPDATE_GOLDEN") != nullptr) {
    QDir().mkpath(QStringLiteral(GR_GOLDEN_FOLDER));
    ASSERT_TRUE(image.save(golden));
  }
  const QImage expected = QImage(golden).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(expected.isNull()) << "no golden picture " << golden.toStdString();
  ASSERT_EQ(expected.size(), image.size());
  const Difference d = Compare(image, expected);
  EXPECT_LT(d.Mean, 0.5) << "see " << written.toStdString();
  EXPECT_LT(d.ShareAbove, 0.002) << "see " << written.toStdString();
}

}  // namespace gr::testing
