/*
 * Tests the base class of the drawn controls, from preparing a drawing to the pixels it leaves. A
 * control's Prepare returns a function that paints; Record wraps it with its bounds into an Op,
 * which answers hit tests and renders with an opacity. Some tests call these steps directly,
 * others place a control in a QML window and look at the grabbed picture. The theme test changes
 * the shared palette flag and the application's theme variant, so it has to put both back to dark
 * before it ends.
 */
#include "app/Controls/SkiaControl.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "Controls/ControlsTestSupport.h"
#include "app/Controls/AtlasPart.h"
#include "app/Palette.h"

namespace gr {
namespace {

// A drawn control that counts its preparations and draws a square.
class CountingControl : public SkiaControl {
 public:
  CountingControl(bool hitArea, double overhang, bool draws)
      : hitArea_(hitArea), overhang_(overhang), draws_(draws) {}

  // Runs when a drawing is prepared, not when it is painted, so the counter shows how often the
  // control was asked anew. The returned function holds copies of the size and the reach and does
  // not touch the control when it runs later.
  DrawDelegate Prepare(QSizeF size) override {
    ++Prepared;
    LastLight = Palette::Light;
    // An empty function is a valid answer and means there is nothing to draw.
    if (!draws_) return nullptr;
    const double reach = overhang_;
    return [size, reach](QPainter& painter) {
      painter.fillRect(QRectF(-reach, -reach, size.width() + 2 * reach, size.height() + 2 * reach), Qt::red);
    };
  }
  double Overhang() const override { return overhang_; }
  bool IsHitArea() const override { return hitArea_; }

  int Prepared = 0;
  bool LastLight = false;

 private:
  bool hitArea_;
  double overhang_;
  bool draws_;
};

// An opacity of 1 or more gives no value, meaning no layer is needed, while 0 gives a real alpha
// of 0. Halves round to the even neighbour: 0.7 * 255 = 178.5 becomes 178, but 127.5 becomes 128
// and 25.5 becomes 26.
TEST(SkiaControl, LayerAlphaOfAnOpacity) {
  EXPECT_FALSE(SkiaControl::LayerAlpha(1));
  EXPECT_FALSE(SkiaControl::LayerAlpha(1.5));
  EXPECT_EQ(SkiaControl::LayerAlpha(0.7), 178);
  EXPECT_EQ(SkiaControl::LayerAlpha(0.5), 128);
  EXPECT_EQ(SkiaControl::LayerAlpha(0.1), 26);
  EXPECT_EQ(SkiaControl::LayerAlpha(0), 0);
}

TEST(SkiaControl, HitTestIncludesTheEdgesButNotTheOverhang) {
  CountingControl hit(true, 3, true), through(false, 0, true);
  hit.setSize(QSizeF(40, 20));
  through.setSize(QSizeF(40, 20));
  const SkiaControl::Op op = hit.Record();
  // The bounds include the overhang: 40 + 2 * 3 = 46 wide and 20 + 2 * 3 = 26 high. A point such
  // as (41, 10) lies inside them and still must not be hit.
  EXPECT_EQ(op.Bounds, QRectF(-3, -3, 46, 26));
  EXPECT_TRUE(op.HitTest(QPointF(40, 20)));
  EXPECT_TRUE(op.HitTest(QPointF(0, 0)));
  EXPECT_FALSE(op.HitTest(QPointF(41, 10)));
  EXPECT_FALSE(op.HitTest(QPointF(-1, 10)));
  const SkiaControl::Op none = through.Record();
  // The point is well inside the control, so the refusal comes from IsHitArea alone.
  EXPECT_FALSE(none.HitTest(QPointF(10, 10)));
}

TEST(SkiaControl, ANoneDrawingPaintsNothing) {
  CountingControl control(false, 0, false);
  control.setSize(QSizeF(10, 10));
  const QImage image = testing::PaintRecorded(control, 1);
  EXPECT_EQ(control.Prepared, 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(image.pixel(x, y), 0u);
}

TEST(SkiaControl, AnOpacityBelowOneDrawsThroughOneLayer) {
  // Two overlapping squares in a layer of alpha 128: where they overlap the
  // picture is as translucent as where only one lies.
  SkiaControl::Op op;
  op.Width = op.Height = 8;
  op.Bounds = QRectF(0, 0, 8, 8);
  op.Draw = [](QPainter& painter) {
    painter.fillRect(QRectF(0, 0, 6, 8), Qt::blue);
    painter.fillRect(QRectF(2, 0, 6, 8), Qt::blue);
  };
  QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    op.Render(painter, 0.5);
  }
  EXPECT_EQ(qAlpha(image.pixel(1, 4)), 128);
  // Both squares cover column 4. Blending each at alpha 128 without a layer would give about 128 +
  // 128 * 127 / 255 = 192 here.
  EXPECT_EQ(qAlpha(image.pixel(4, 4)), 128);
}

TEST(SkiaControl, DrawingReachesIntoTheOverhang) {
  testing::QmlWindow window("Item { width: 60; height: 60 }", QSize(60, 60));
  CountingControl control(false, 4, true);
  control.setParentItem(window.Root());
  control.setPosition(QPointF(20, 20));
  control.setSize(QSizeF(20, 20));
  const QImage grabbed = window.Grab();
  // The control spans 20 to 40 and its overhang of 4 widens that to 16 to 44, so 17 and 42 are red
  // while 14 and 45 are not.
  EXPECT_EQ(grabbed.pixelColor(17, 30), QColor(Qt::red));
  EXPECT_EQ(grabbed.pixelColor(42, 42), QColor(Qt::red));
  EXPECT_NE(grabbed.pixelColor(14, 30), QColor(Qt::red));
  EXPECT_NE(grabbed.pixelColor(45, 45), QColor(Qt::red));
  // A parent item does not own a control on the stack, so the control leaves the scene before the
  // two are destroyed.
  control.setParentItem(nullptr);
}

TEST(SkiaControl, AThemeSwitchRepaintsEveryDrawnControl) {
  testing::QmlWindow window(R"(
      Item {
          width: 120; height: 60
          AtlasPart { objectName: "frame"; width: 40; height: 26; source: Qt.rect(253, 79, 40, 26); cap: 5 }
          AtlasPart { objectName: "box"; x: 50; width: 16; height: 16; source: Qt.rect(5, 119, 16, 16) }
      })",
                            QSize(120, 60));
  CountingControl counting(false, 0, true);
  counting.setParentItem(window.Root());
  counting.setSize(QSizeF(10, 10));
  counting.setPosition(QPointF(100, 40));
  // The first recordings must exist before they are noted below, or the comparison would have
  // nothing to start from.
  testing::Settle();
  auto* frame = window.Find<AtlasPart>("frame");
  auto* box = window.Find<AtlasPart>("box");
  ASSERT_TRUE(frame && box);
  const auto frameBefore = frame->Recorded(), boxBefore = box->Recorded();
  const int preparedBefore = counting.Prepared;
  ASSERT_TRUE(frameBefore && boxBefore);
  const QImage darkPicture = window.Grab();

  // The main window sets the flag first, then the theme variant.
  Palette::Light = true;
  App::Instance()->SetRequestedThemeVariant(true);
  // The new preparation comes with a later paint, so the test waits for the counter to rise
  // instead of expecting it at once.
  EXPECT_TRUE(testing::WaitFor([&] { return counting.Prepared > preparedBefore; }));
  EXPECT_TRUE(counting.LastLight);
  EXPECT_NE(frame->Recorded(), frameBefore);
  EXPECT_NE(box->Recorded(), boxBefore);
  // The 70 by 30 cut holds both atlas parts, which end at x 66 and y 26, and leaves out the red
  // square at (100, 40), which looks the same in either theme.
  EXPECT_NE(window.Grab().copy(0, 0, 70, 30), darkPicture.copy(0, 0, 70, 30));

  Palette::Light = false;
  App::Instance()->SetRequestedThemeVariant(false);
  EXPECT_EQ(window.Grab().copy(0, 0, 70, 30), darkPicture.copy(0, 0, 70, 30));
  counting.setParentItem(nullptr);
}

}  // namespace
}  // namespace gr
