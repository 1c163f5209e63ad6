// The pipette's pick as a state machine over photographs handed in by the
// test: live colours, taking, every way of cancelling, and the ends that
// never leave a pick open.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>

#include "Dialogs/DialogsTestSupport.h"
#include "app/Controls/SvgIcon.h"
#include "app/Dialogs/PickOverlay.h"
#include "app/Dialogs/PipetteButton.h"
#include "app/Dialogs/ScreenPick.h"

namespace gr {
namespace {

using testing::WaitFor;

// Its blue, 0x56 or 86, is neither the 10 nor the 200 of the fake screens, so a restored colour
// cannot be mistaken for one read from a photograph.
constexpr uint32_t Before = 0xFF123456u;

// Two screens: one left of the origin at one pixel per unit, showing
// (x, y, 10), and one at the origin at two pixels per unit, showing
// (x / 2, y / 2, 200) for its pixel (x, y).
std::vector<ScreenPick::Shot> FakeScreens() {
  // Red holds the column, green the row and blue tells the screens apart, so a wrong colour shows
  // at once which coordinate or screen was mixed up.
  QImage left(100, 50, QImage::Format_RGB32);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) left.setPixel(x, y, qRgb(x, y, 10));
  QImage right(200, 100, QImage::Format_RGB32);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) right.setPixel(x, y, qRgb(x / 2, y / 2, 200));
  // The rectangles are in desktop units. The right photograph has 200 x 100 pixels for 100 x 50
  // units, so the point (30, 20) reads pixel (60, 40), which holds (30, 20, 200).
  return {{left, QRect(-100, 0, 100, 50)}, {right, QRect(0, 0, 100, 50)}};
}

// The pick itself is static state in ScreenPick, shared by all pipette buttons. SetUp replaces the
// screen grab and TearDown has to put everything back, or the next test would inherit it.
class PipetteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hands out the fake photographs and counts the calls. The function holds a pointer to the
    // fixture, so it must not stay installed after the test.
    ScreenPick::Grab = [this] {
      ++grabs;
      return screens;
    };
    // Without pick windows the tests feed pointer and key events to ScreenPick directly.
    ScreenPick::ShowOverlays = false;
    button.GetColour = [] { return Before; };
    button.SetColour = [this](uint32_t c) { colours.push_back(c); };
  }
  void TearDown() override {
    // Ends a pick the test left open before the grab function is taken away.
    ScreenPick::End();
    ScreenPick::Grab = nullptr;
    ScreenPick::ShowOverlays = true;
  }

  // Waits for the pick to deliver a colour and end.
  void WaitForEnd() { EXPECT_TRUE(WaitFor([this] { return !button.Picking; }, 2000)); }

  std::vector<ScreenPick::Shot> screens = FakeScreens();
  int grabs = 0;
  PipetteButton button;
  std::vector<uint32_t> colours;
};

TEST_F(PipetteTest, ColoursComeFromTheRightScreenAtAnyOrigin) {
  ASSERT_TRUE(ScreenPick::Begin());
  // The left screen starts at x -100, so -90 is its column 10. Together the screens cover x -100
  // to 99 and y 0 to 49; a point one past these edges gives no colour.
  EXPECT_EQ(ScreenPick::ReadAt(QPoint(-90, 5)), 0xFF000000u | qRgb(10, 5, 10));
  EXPECT_EQ(ScreenPick::ReadAt(QPoint(-1, 49)), 0xFF000000u | qRgb(99, 49, 10));
  EXPECT_EQ(ScreenPick::ReadAt(QPoint(30, 20)), 0xFF000000u | qRgb(30, 20, 200));
  EXPECT_EQ(ScreenPick::ReadAt(QPoint(0, 0)), 0xFF000000u | qRgb(0, 0, 200));
  EXPECT_FALSE(ScreenPick::ReadAt(QPoint(100, 0)));
  EXPECT_FALSE(ScreenPick::ReadAt(QPoint(-101, 0)));
  EXPECT_FALSE(ScreenPick::ReadAt(QPoint(5, 50)));
  ScreenPick::End();
  EXPECT_FALSE(ScreenPick::ReadAt(QPoint(30, 20)));
}

TEST_F(PipetteTest, ALeftClickTakesTheColourAtTheClick) {
  button.Start();
  ASSERT_TRUE(button.Picking);
  EXPECT_TRUE(ScreenPick::Active);
  // The spy is attached after Start. With nobody listening the screen is taken within Start, which
  // is why Active is already true above; the spy then sees only the change at the end.
  QSignalSpy changed(&button, &PipetteButton::PickingChanged);
  EXPECT_TRUE(button.ShowsPicking());
  EXPECT_EQ(button.StartColour, Before);

  const uint32_t live = 0xFF000000u | qRgb(50, 10, 10);
  ScreenPick::Moved(QPoint(-50, 10));
  // Moved only notes the pointer; the live colour reaches SetColour later.
  ASSERT_TRUE(WaitFor([&] { return !colours.empty() && colours.back() == live; }, 2000));

  // The press fixes the point that counts. (-20, 30) is column 80 and row 30 of the left screen,
  // hence the final (80, 30, 10).
  ScreenPick::Pressed(Qt::LeftButton, QPoint(-20, 30));
  ScreenPick::Moved(QPoint(40, 40));  // after the press the pointer no longer counts
  // Leaves time for a wrongly accepted move or an early end to show itself before the checks.
  testing::Settle(80);
  EXPECT_TRUE(button.Picking);  // not until the button comes up
  ScreenPick::Released();
  WaitForEnd();
  EXPECT_EQ(colours.back(), 0xFF000000u | qRgb(80, 30, 10));
  EXPECT_FALSE(ScreenPick::Active);
  EXPECT_FALSE(button.ShowsPicking());
  ASSERT_EQ(changed.count(), 1);
  EXPECT_FALSE(changed.at(0).at(0).toBool());
  EXPECT_EQ(grabs, 1);
}

TEST_F(PipetteTest, EveryOtherEndCancelsToTheColourFromBefore) {
  // A press alone does not finish a cancel: mouse buttons and Escape end the pick when they come
  // up again. A lost grab has to end it by itself, as no release may follow.
  const std::pair<const char*, std::function<void()>> ends[] = {
      {"right click", [] { ScreenPick::Pressed(Qt::RightButton, QPoint(10, 10)); ScreenPick::Released(); }},
      {"Escape", [] { ScreenPick::EscapePressed(); ScreenPick::EscapeReleased(); }},
      {"middle click", [] { ScreenPick::Pressed(Qt::MiddleButton, QPoint(10, 10)); ScreenPick::Released(); }},
      {"a release without a press", [] { ScreenPick::Released(); }},
      {"a lost grab", [] { ScreenPick::GrabLost(); }},
      {"a lost grab with the left button down", [] { ScreenPick::Pressed(Qt::RightButton, QPoint(1, 1)); ScreenPick::GrabLost(); }},
  };
  for (const auto& [what, end] : ends) {
    colours.clear();
    button.Start();
    ASSERT_TRUE(button.Picking) << what;
    ScreenPick::Moved(QPoint(-50, 10));
    // Waits for a live colour first, so that the old colour is seen to be restored and not merely
    // left unchanged.
    ASSERT_TRUE(WaitFor([&] { return !colours.empty(); }, 2000)) << what;
    end();
    WaitForEnd();
    ASSERT_FALSE(colours.empty()) << what;
    EXPECT_EQ(colours.back(), Before) << what;
    EXPECT_FALSE(ScreenPick::Active) << what;
  }
}

TEST_F(PipetteTest, ThePictureIsTakenOnceAtTheStart) {
  button.Start();
  // Changes the fixture's images only. The pick keeps the photographs it got from Grab, so it
  // still reads (50, 10, 10) and not black.
  screens[0].Image.fill(Qt::black);  // the screen changes meanwhile
  ScreenPick::Moved(QPoint(-50, 10));
  ASSERT_TRUE(WaitFor([&] { return !colours.empty(); }, 2000));
  EXPECT_EQ(colours.back(), 0xFF000000u | qRgb(50, 10, 10));
  EXPECT_EQ(grabs, 1);
}

TEST_F(PipetteTest, ASecondPipetteWaitsForTheFirst) {
  PipetteButton other;
  int asked = 0;
  other.GetColour = [&asked] {
    ++asked;
    return 0u;
  };
  button.Start();
  // The second button is refused before its colour source is even asked, so its owner notices
  // nothing.
  other.Start();
  EXPECT_FALSE(other.Picking);
  EXPECT_EQ(asked, 0);
  PipetteButton noSource;
  // The first pick has to be over here, otherwise the refusal below could come from it and not
  // from the missing colour source.
  ScreenPick::GrabLost();
  WaitForEnd();
  noSource.Start();  // no colour source: no pick
  EXPECT_FALSE(noSource.Picking);
  EXPECT_FALSE(ScreenPick::Active);
}

TEST_F(PipetteTest, SubscribersAreToldBeforeTheScreenIsTaken) {
  // Here the spy listens before Start. The button then announces the pick first and takes the
  // screen later from the event loop, so that an owner can repaint before the photograph.
  QSignalSpy changed(&button, &PipetteButton::PickingChanged);
  button.Start();
  ASSERT_EQ(changed.count(), 1);
  EXPECT_TRUE(changed.at(0).at(0).toBool());
  EXPECT_FALSE(ScreenPick::Active);  // the picture comes after the owner repainted
  EXPECT_TRUE(WaitFor([] { return ScreenPick::Active; }, 2000));
  EXPECT_EQ(grabs, 1);
}

TEST_F(PipetteTest, NothingToPhotographMeansNoPick) {
  screens.clear();
  QSignalSpy changed(&button, &PipetteButton::PickingChanged);
  button.Start();
  // Two changes are expected: true when the pick is announced, then false once the grab returns no
  // screens.
  EXPECT_TRUE(WaitFor([&] { return changed.count() == 2; }, 2000));
  EXPECT_FALSE(changed.at(1).at(0).toBool());
  EXPECT_FALSE(button.Picking);
  EXPECT_FALSE(ScreenPick::Active);
}

TEST_F(PipetteTest, OnlyALeftClickOnTheButtonStartsAPick) {
  testing::QmlWindow window("PipetteButton { objectName: \"pipette\"; x: 10; y: 10; width: 28; height: 28 }",
                            QSize(100, 100));
  auto* pipette = window.Find<PipetteButton>("pipette");
  ASSERT_NE(pipette, nullptr);
  // This button comes from QML, not from the fixture, so it needs its own colour source; without
  // one a left click would start nothing.
  pipette->GetColour = [] { return Before; };
  std::vector<uint32_t> got;
  pipette->SetColour = [&got](uint32_t c) { got.push_back(c); };
  EXPECT_EQ(pipette->Icon()->position(), QPointF(5, 5));  // round(28 x 5 / 28)

  // (24, 24) is the button's centre, 10 + 28 / 2, for both clicks, so only the mouse button makes
  // the difference.
  QTest::mouseClick(window.Window(), Qt::RightButton, Qt::NoModifier, QPoint(24, 24));
  EXPECT_FALSE(pipette->Picking);
  QTest::mouseClick(window.Window(), Qt::LeftButton, Qt::NoModifier, QPoint(24, 24));
  ASSERT_TRUE(pipette->Picking);
  EXPECT_TRUE(ScreenPick::Active);

  // Taking the button out of the window (its dialog closed) ends the pick.
  pipette->setParentItem(nullptr);
  EXPECT_FALSE(pipette->Picking);
  EXPECT_FALSE(ScreenPick::Active);
  pipette->setParentItem(window.Window()->contentItem());
}

TEST_F(PipetteTest, ThePickWindowsTakeTheClickAndEscape) {
  // Real pick windows are opened, one per screen of the platform, but the colours still come from
  // the fake photographs.
  ScreenPick::ShowOverlays = true;
  button.Start();
  ASSERT_TRUE(button.Picking);
  ASSERT_EQ(ScreenPick::Overlays().size(), QGuiApplication::screens().size());
  // ScreenPick owns the windows and drops them when the pick ends, so this pointer must not be
  // used after the wait below.
  PickOverlay* overlay = ScreenPick::Overlays().front().get();
  testing::Settle(30);
  const QPoint local(40, 20);
  // The expected colour is read while the pick is open, since ReadAt gives nothing after the end.
  const auto expected = ScreenPick::ReadAt(overlay->mapToGlobal(local));
  ASSERT_TRUE(expected.has_value());
  QTest::mouseMove(overlay, local);
  QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, local);
  WaitForEnd();
  ASSERT_FALSE(colours.empty());
  EXPECT_EQ(colours.back(), *expected);
  EXPECT_TRUE(ScreenPick::Overlays().empty());

  button.Start();
  ASSERT_FALSE(ScreenPick::Overlays().empty());
  // Drops the colours of the first pick, so that the last check sees only what Escape brought.
  colours.clear();
  QTest::keyClick(ScreenPick::Overlays().front().get(), Qt::Key_Escape);
  WaitForEnd();
  ASSERT_FALSE(colours.empty());
  EXPECT_EQ(colours.back(), Before);
}

TEST_F(PipetteTest, ThePickWindowMagnifiesThePixelsUnderThePointer) {
  ASSERT_TRUE(ScreenPick::Begin());
  // The window starts at x -100, so a window pixel is the desktop point plus 100: the pointer at
  // (-60, 20) is drawn at (40, 20), and window pixel (130, 20) shows the desktop point (30, 20).
  const QRect area(-100, 0, 200, 200);  // one window over both photographs
  ScreenPick::Moved(QPoint(-60, 20));
  QImage shown(area.size(), QImage::Format_ARGB32);
  {
    // The painter lives in its own block, so that it has finished before the image is read.
    QPainter painter(&shown);
    PickOverlay::Paint(painter, area);
  }
  // Saves the picture to the path in this environment variable, for looking at the lens by eye.
  if (std::getenv("GR_PICK_PICTURE") != nullptr) shown.save(QString::fromLatin1(std::getenv("GR_PICK_PICTURE")));
  // The photographs where they lie.
  EXPECT_EQ(shown.pixel(10, 5), qRgb(10, 5, 10));
  EXPECT_EQ(shown.pixel(130, 20), qRgb(30, 20, 200));
  // The lens: 24 units right of and below the pointer, each photograph
  // pixel drawn 9 units wide, the one under the pointer in the middle.
  const QPoint lens = QPoint(40, 20) + QPoint(24, 24);
  // The offset of the lens's middle: the whole magnified pixels before the middle one, plus half a
  // magnified pixel. Steps of LensZoom from there reach the neighbouring photograph pixels.
  const int middle = PickOverlay::LensPixels / 2 * PickOverlay::LensZoom + PickOverlay::LensZoom / 2;
  EXPECT_EQ(shown.pixel(lens + QPoint(middle, middle)), qRgb(40, 20, 10));
  EXPECT_EQ(shown.pixel(lens + QPoint(middle + PickOverlay::LensZoom, middle)), qRgb(41, 20, 10));
  EXPECT_EQ(shown.pixel(lens + QPoint(middle, middle - PickOverlay::LensZoom)), qRgb(40, 19, 10));
  // Near the right edge it turns to the pointer's left.
  ScreenPick::Moved(QPoint(90, 20));
  {
    QPainter painter(&shown);
    PickOverlay::Paint(painter, area);
  }
  // The lens is mirrored: its right edge, not its left, now lies 24 units from the pointer. Its
  // left edge is therefore the lens's full width further to the left.
  const QPoint left = QPoint(190, 20) + QPoint(-24 - PickOverlay::LensPixels * PickOverlay::LensZoom + 1, 24);
  EXPECT_EQ(shown.pixel(left + QPoint(middle, middle)), qRgb(90, 20, 200));
}

TEST_F(PipetteTest, WhereTheScreenCannotBeReadTheButtonSaysSo) {
  // Whether the screen is readable is a shared setting, so the old value is kept and put back for
  // the tests that follow.
  const bool before = ScreenPick::ScreenReadable();
  ScreenPick::SetScreenReadable(false);
  PipetteButton limited;
  EXPECT_TRUE(limited.ToolTip().contains(QStringLiteral("this program's windows"))) << limited.ToolTip().toStdString();
  ScreenPick::SetScreenReadable(true);
  PipetteButton whole;
  EXPECT_EQ(whole.ToolTip(), QStringLiteral("Pick a colour on the screen: click to take it, Esc to cancel"));
  ScreenPick::SetScreenReadable(before);
}

TEST(PipetteCursor, TheHotSpotIsAtTheTip) {
  // The tip lies an eighth of the size from the left and from the bottom: 32 / 8 = 4 gives (4,
  // 28), and 48 / 8 = 6 gives (6, 42).
  EXPECT_EQ(ScreenPick::HotSpot(32), QPoint(4, 28));
  EXPECT_EQ(ScreenPick::HotSpot(48), QPoint(6, 42));
  const QCursor cursor = ScreenPick::MakeCursor(48);
  EXPECT_EQ(cursor.hotSpot(), QPoint(6, 42));
  const QImage image = cursor.pixmap().toImage();
  // The size is asserted first because the pixels read below must lie inside the image. (8, 40) is
  // two pixels right of and above the tip.
  ASSERT_EQ(image.size(), QSize(48, 48));
  // Black line with a white halo near the tip; transparent far from it.
  EXPECT_GT(qAlpha(image.pixel(8, 40)), 200);
  EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
}

}  // namespace
}  // namespace gr
