// The title picture and its window: the animation values, the pictures it is
// made of, three frames against their golden pictures (the start, half way
// and the about box's final frame), the faded-out end, and how the window
// ends: on a click, on Escape, when the time is up, once.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QSignalSpy>

#include "Controls/ControlsTestSupport.h"
#include "app/Splash/SplashPicture.h"
#include "app/Splash/SplashWindow.h"

namespace gr {
namespace {

using Frame = SplashPicture::Frame;

TEST(SplashPicture, AnimationValuesFollowTheirRamps) {
  const Frame start = Frame::At(0, true);
  EXPECT_EQ(start, (Frame{1, 0, 0, 0, 0, 0.4f, 2}));
  // Half way through the glow's ramp, and the logo's.
  EXPECT_FLOAT_EQ(Frame::At(0.95, true).Glow, 1);
  EXPECT_FLOAT_EQ(Frame::At(1.4, true).Logo, 0.5f);
  EXPECT_FLOAT_EQ(Frame::At(1.75, true).VersionShadow, 0.425f);
  EXPECT_FLOAT_EQ(Frame::At(1.15, true).Swirl, 0.7f);
  EXPECT_FLOAT_EQ(Frame::At(4.7, true).Fade, 0.5f);
  // Faded out completely when the splash ends.
  EXPECT_FLOAT_EQ(Frame::At(SplashWindow::Duration, true).Fade, 0);
  // The about box: everything in, no glow, no fading.
  EXPECT_EQ(Frame::At(10, false), (Frame{1, 1, 0.85f, 1, 0.8f, 1, 0}));
}

TEST(SplashPicture, LetteringFollowsTheDensity) {
  EXPECT_EQ(SplashPicture::StudioTextFor(1), "StudioText");
  EXPECT_EQ(SplashPicture::StudioTextFor(1.5), "StudioText@2x");
  EXPECT_EQ(SplashPicture::StudioTextFor(2), "StudioText@2x");
  EXPECT_EQ(SplashPicture::StudioTextFor(2.5), "StudioText@4x");
}

TEST(SplashPicture, EveryPictureIsEmbeddedAtItsSize) {
  const struct {
    const char* Name;
    int Width, Height;
  } table[] = {{"Image1", 512, 512},       {"GRLogo", 1500, 220},        {"StudioText", 90, 26},
               {"StudioText@2x", 180, 52}, {"StudioText@4x", 360, 103}, {"BackSwirl", 235, 217},
               {"Topswirl", 235, 217}};
  for (const auto& entry : table) {
    auto picture = SplashPicture::Picture(QString::fromLatin1(entry.Name));
    ASSERT_TRUE(picture) << entry.Name;
    EXPECT_EQ(picture->Width, entry.Width) << entry.Name;
    EXPECT_EQ(picture->Height, entry.Height) << entry.Name;
  }
  QImageReader icon(QStringLiteral(":/Assets/Images/Grisaillerie_Icon.ico"));
  EXPECT_GE(icon.imageCount(), 4);
  EXPECT_FALSE(icon.read().isNull());
  EXPECT_FALSE(QIcon(QStringLiteral(":/Assets/Images/Grisaillerie_Icon.ico")).isNull());
}

QImage FrameAt(double time, bool animated, double scale = 1) {
  SplashPicture picture;
  picture.setSize(QSizeF(512, 512));
  picture.Time = time;
  picture.Animated = animated;
  return testing::PaintRecorded(picture, scale);
}

TEST(SplashPicture, FramesMatchTheirGoldenPictures) {
  testing::CheckGolden(FrameAt(0, true), QStringLiteral("SplashStart.png"));
  testing::CheckGolden(FrameAt(SplashWindow::Duration / 2, true), QStringLiteral("SplashHalf.png"));
  testing::CheckGolden(FrameAt(10, false), QStringLiteral("SplashAbout.png"));
}

TEST(SplashPicture, EndsFadedOutCompletely) {
  const QImage end = FrameAt(SplashWindow::Duration, true);
  int largest = 0;
  for (int y = 0; y < end.height(); ++y)
    for (int x = 0; x < end.width(); ++x) largest = std::max(largest, qAlpha(end.pixel(x, y)));
  EXPECT_EQ(largest, 0);
}

TEST(SplashPicture, GlowTintsTheTopSwirlOnlyWhileItLasts) {
  // The top swirl's middle at t = 0.5 (glow 1.47) and at the end of the
  // glow: the tint shows as a difference along the swirl's edge only.
  const QImage glowing = FrameAt(0.5, false), settled = FrameAt(1.9, false);
  int changed = 0;
  for (int y = 90; y < 300; ++y)
    for (int x = 135; x < 370; ++x)
      if (glowing.pixel(x, y) != settled.pixel(x, y)) ++changed;
  EXPECT_GT(changed, 0);
  // Every ramp has ended by 2.7 s: the about box's frame.
  EXPECT_EQ(FrameAt(2.7, false), FrameAt(10, false));
}

TEST(SplashPicture, TwiceTheDensityIsSharperNotLarger) {
  const QImage dense = FrameAt(10, false, 2);
  EXPECT_EQ(dense.size(), QSize(1024, 1024));
  // Written beside the golden pictures' copies, to be looked at.
  EXPECT_TRUE(dense.save(QStringLiteral(GR_SHEET_FOLDER) + "/SplashAbout@2x.png"));
}

TEST(SplashWindow, IsABorderlessTopmostSquare) {
  SplashWindow splash(false), about(true);
  EXPECT_EQ(splash.size(), QSize(512, 512));
  EXPECT_EQ(splash.title(), "Grisaillerie");
  EXPECT_TRUE(splash.flags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(splash.flags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(splash.flags() & Qt::WindowType_Mask, Qt::Window);
  // Only the splash shows in the taskbar.
  EXPECT_EQ(about.flags() & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_EQ(splash.Picture().Time, 0);
  EXPECT_TRUE(splash.Picture().Animated);
  EXPECT_EQ(about.Picture().Time, 10);
  EXPECT_FALSE(about.Picture().Animated);
}

TEST(SplashWindow, AClickEndsTheSplashAtOnceAndOnlyOnce) {
  SplashWindow splash(false);
  QSignalSpy finished(&splash, &SplashWindow::Finished);
  splash.show();
  ASSERT_TRUE(testing::WaitFor([&] { return splash.isExposed(); }));
  EXPECT_TRUE(splash.TimerRunning());
  QTest::mouseClick(&splash, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(splash.TimerRunning());
  splash.Finish();
  EXPECT_EQ(finished.count(), 1);
}

TEST(SplashWindow, EscapeEndsTheSplashOtherKeysDoNot) {
  SplashWindow splash(false);
  QSignalSpy finished(&splash, &SplashWindow::Finished);
  splash.show();
  ASSERT_TRUE(testing::WaitFor([&] { return splash.isExposed(); }));
  QTest::keyClick(&splash, Qt::Key_Space);
  EXPECT_EQ(finished.count(), 0);
  QTest::keyClick(&splash, Qt::Key_Escape);
  EXPECT_EQ(finished.count(), 1);
}

TEST(SplashWindow, EndsWhenTheTimeIsUp) {
  SplashWindow splash(false);
  QSignalSpy finished(&splash, &SplashWindow::Finished);
  qint64 now = 0;
  splash.Elapsed = [&] { return now; };
  splash.show();
  ASSERT_TRUE(testing::WaitFor([&] { return splash.isExposed(); }));
  now = 5199;
  splash.OnTick();
  EXPECT_DOUBLE_EQ(splash.Picture().Time, 5.199);
  EXPECT_EQ(finished.count(), 0);
  now = 5200;
  splash.OnTick();
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(splash.TimerRunning());
}

TEST(SplashWindow, TheAboutBoxRunsNoTimerAndClosesOnAClick) {
  QQuickWindow owner;
  owner.setGeometry(100, 50, 1200, 900);
  owner.show();
  SplashWindow about(true);
  QSignalSpy finished(&about, &SplashWindow::Finished);
  about.CentreOn(&owner);
  ASSERT_TRUE(testing::WaitFor([&] { return about.isExposed(); }));
  EXPECT_EQ(about.position(), QPoint(100 + (1200 - 512) / 2, 50 + (900 - 512) / 2));
  EXPECT_EQ(about.transientParent(), &owner);
  EXPECT_FALSE(about.TimerRunning());
  QTest::mouseClick(&about, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(finished.count(), 0);
}

}  // namespace
}  // namespace gr
