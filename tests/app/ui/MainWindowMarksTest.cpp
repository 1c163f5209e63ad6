// The text tool's marks: base font names, placing and restoring a logo, the
// text colour, applying, and the marks on the canvas driven by pointer
// events and keys through the window.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/Controls/ImageView.h"
#include "app/Dialogs/ColorPanel.h"
#include "app/Dialogs/PipetteButton.h"
#include "app/Palette.h"
#include "app/mainwindow/MainWindow.h"
#include "core/effects/photolab/PaintKit.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

// Runs a real MainWindow on the app's engine and checks the marks by what a user's input does to
// them. A test opens a picture with the text window, adds a logo or a text, then sends pointer and
// key events and reads the state the window keeps: the two marks, the drag in progress and the
// list of steps. Expected points come from MainWindow's own geometry functions, so pointer
// positions are canvas coordinates, while a mark's position and size are in picture pixels.
// Opening the text window toggles it, so a loop must close it before it opens the next picture.
class MainWindowMarksTest : public ::testing::Test {
 protected:
  // Waits until the window is exposed, because the helpers map points through a laid-out canvas.
  // If the wait fails, the fatal assertion in SetUp keeps the test body from running.
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
    W().ApplyTheme(false);
  }
  // The colour test ends with the light theme applied, so the dark one is put back here, while the
  // window still exists; the fixture's members are destroyed after TearDown.
  void TearDown() override { W().ApplyTheme(false); }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  ImageView& View() { return W().View(); }

  // Opens a picture at zoom 1 and the text window, moved off the canvas as
  // a user would drag it aside.
  void Open(int width, int height, double zoom = 1) {
    testing::OpenAsStep(W(), testing::Solid(width, height, 0xFF000000u));
    View().ActualSize();
    // Zooming about the middle of the view keeps the picture point there in place, so a logo
    // placed afterwards is still centred on it.
    if (zoom != 1) View().ZoomAt(zoom, QPointF(View().width() / 2, View().height() / 2));
    // This call closes a text window that is already open, and the assertion below would then
    // fail. Callers that loop therefore end each pass with the window closed.
    W().OpenTextWindow();
    ASSERT_TRUE(Ui().TextWindow->isVisible());
    // Mouse events go to the whole window, so a panel lying over the canvas would take them. The
    // panel stays visible, so its boxes still accept text and focus.
    Ui().TextWindow->setX(-5000);
  }
  // Hands the picture straight to the window without going through PickLogo. The logo starts at
  // its own size unless that exceeds a quarter of the picture's width: 400 wide on a 1000 wide
  // picture becomes 250.
  void Logo(int width, int height, uint32_t colour = 0xFFFF0000u) {
    W().PlaceWatermark(testing::Solid(width, height, colour));
    ASSERT_TRUE(W().ImageMark.Visible);
  }
  // Sets the box's property instead of sending keys. The mark follows at once, so tests read it
  // right after this call without waiting.
  void Type(const QString& text) { Ui().TextInput->setProperty("text", text); }
  // A pointer event at a point of the canvas, through the window.
  void Mouse(QEvent::Type type, QPointF canvasPoint, Qt::MouseButtons buttons,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The event is sent to the window, whose local coordinates are the scene's, so the same point
    // serves as local and scene position.
    const QPointF scene = View().mapToScene(canvasPoint);
    // Qt reports a move with no causing button; what is held down travels separately in the button
    // state.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, scene, scene, W().Window()->mapToGlobal(scene.toPoint()), button, buttons, modifiers);
    QGuiApplication::sendEvent(W().Window(), &event);
  }
  void Press(QPointF point) { Mouse(QEvent::MouseButtonPress, point, Qt::LeftButton); }
  // The state in a release no longer contains the released button, hence NoButton here although
  // the left button caused the event.
  void Release(QPointF point) { Mouse(QEvent::MouseButtonRelease, point, Qt::NoButton); }
  void DragTo(QPointF point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Mouse(QEvent::MouseMove, point, Qt::LeftButton, modifiers);
  }
  // A move without a button, as the canvas gets it from the window.
  void Hover(QPointF point) {
    QHoverEvent hover(QEvent::HoverMove, point, View().mapToGlobal(point), point);
    QCoreApplication::sendEvent(&View(), &hover);
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QGuiApplication::sendEvent(W().Window(), &press);
  }
  // A point of the mark's unturned frame, where the screen shows it.
  QPointF OnScreen(const FloatingMark& mark, QPointF unturned) {
    // MarkRect gives the frame before turning, and a mark turns about its own centre. Turning the
    // point by the same angle finds where it is drawn; at angle 0 it stays put.
    const QRectF frame = W().MarkRect(mark);
    return MainWindow::RotateAround(unturned, frame.center(), mark.Angle);
  }
  // Corners count 0 top left, 1 top right, 2 bottom left, 3 bottom right, named on the unturned
  // frame. A mark turned by 180 degrees shows corner 0 at the bottom right.
  QPointF Corner(const FloatingMark& mark, int index) {
    return OnScreen(mark, MainWindow::MarkCorner(W().MarkRect(mark), index));
  }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowMarksTest, FamiliesLoseTheirStyleSuffixesInTurn) {
  // The Segoe row starts and ends with a blank: both go, then Semibold and Display, leaving "Segoe
  // UI Variable". Mono is no style suffix, so that name stays whole.
  const std::pair<const char*, const char*> cases[] = {
      {"Arial Black", "Arial"},
      {"Arial Bold Italic", "Arial"},
      {"Bahnschrift SemiLight Condensed", "Bahnschrift"},  // two suffixes, one after the other
      {"Foo Extra Bold", "Foo"},                           // " Extra Bold" comes before " Bold"
      {"Foo ExtraBold", "Foo"},
      {" Segoe UI Variable Display Semibold ", "Segoe UI Variable"},
      {"Noto Sans Mono", "Noto Sans Mono"},
      {"Italic", "Italic"},  // no blank before it: the name itself
  };
  for (auto [name, base] : cases) EXPECT_EQ(MainWindow::BaseFontFamily(name), base) << name;
  // Pins the length of the list, so adding or removing a suffix means changing this number as
  // well.
  EXPECT_EQ(MainWindow::FontStyleSuffixes.size(), 38u);
}

TEST_F(MainWindowMarksTest, TheInstalledFamiliesAreListedOnceEach) {
  Open(40, 30);
  const QStringList listed = Ui().TextFonts->property("model").toStringList();
  ASSERT_FALSE(listed.isEmpty());
  for (const QString& family : QFontDatabase::families()) {
    const QString base = QString::fromStdString(MainWindow::BaseFontFamily(family.toStdString()));
    // The anchors and the escaping make this a whole-name match: "Noto Sans" must not count "Noto
    // Sans Mono". Arial and Arial Black both reduce to Arial and must share one row, whatever the
    // letter case.
    EXPECT_EQ(listed.filter(QRegularExpression("^" + QRegularExpression::escape(base) + "$",
                                               QRegularExpression::CaseInsensitiveOption))
                  .size(),
              1)
        << family.toStdString();
  }
  // The mark's family is selected when the list holds it.
  const int selected = Ui().TextFonts->property("currentIndex").toInt();
  // If the list lacks the family, indexOf gives -1, which is also the index expected of a list
  // with nothing selected.
  EXPECT_EQ(selected, listed.indexOf(QString::fromStdString(W().TextMark.FontFamily)));
}

TEST_F(MainWindowMarksTest, ALogoIsAQuarterOfThePictureWideAtMostAndNeverEnlarged) {
  struct Case {
    int PictureWidth;
    double Scale, Width;
  };
  // The trimmed logo is 400 wide. A quarter of 1000 is 250, so the scale is 250 / 400 = 0.625; a
  // quarter of 1600 is exactly 400, scale 1; a quarter of 4000 would allow 2.5, but the scale
  // stops at 1.
  for (const Case& c : {Case{1000, 0.625, 250}, Case{4000, 1, 400}, Case{1600, 1, 400}}) {
    Open(c.PictureWidth, 20, 0.1);
    // A transparent border is trimmed first.
    auto logo = std::make_shared<PixelBuffer>(420, 120);
    for (int y = 10; y < 110; ++y)
      for (int x = 10; x < 410; ++x) logo->Pixels[x + y * 420] = 0xFF00FF00u;
    // Replaces the file dialog with an answer that is ready at once. The logo is still waited for
    // below, since LoadWatermark need not have placed it when it returns.
    W().PickLogo = [logo] { return MainWindow::Ready<std::shared_ptr<const PixelBuffer>>(logo); };
    W().LoadWatermark();
    ASSERT_TRUE(testing::WaitFor([&] { return W().ImageMark.Visible; }));
    EXPECT_EQ(W().ImageMark.Picture->Width, 400);
    EXPECT_EQ(W().ImageMark.Picture->Height, 100);
    EXPECT_DOUBLE_EQ(W().ImageMark.Scale, c.Scale) << c.PictureWidth;
    EXPECT_DOUBLE_EQ(W().ImageMark.Width(), c.Width);
    EXPECT_DOUBLE_EQ(W().ImageMark.MaxWidth, 2.0 * c.PictureWidth);
    EXPECT_TRUE(W().ImageMarkActive);
    // Centred on the picture point under the middle of the canvas.
    const QPointF centre = W().MarkRect(W().ImageMark).center();
    EXPECT_NEAR(centre.x(), View().width() / 2, 1e-6);
    EXPECT_NEAR(centre.y(), View().height() / 2, 1e-6);
    W().CloseTextWindow();
    // A remembered logo would come back without PickLogo being asked, so it is forgotten to let
    // the next pass size a fresh one.
    W().RememberedLogo = {};
  }
}

TEST_F(MainWindowMarksTest, ACancelledLogoComesBackOnAPictureTwiceAsWideWithoutADialog) {
  Open(1000, 600, 0.5);
  Logo(400, 200);
  // The second picture doubles both sides, so this centre must return as (1400, 300) and the width
  // of 250 as 500. Opacity and angle do not depend on the picture and return unchanged.
  W().ImageMark.SetCenter({700, 150});
  W().ImageMark.Opacity = 0.4f;
  W().ImageMark.Angle = 33;
  QMetaObject::invokeMethod(Ui().TextCancel, "clicked");
  EXPECT_FALSE(Ui().TextWindow->isVisible());
  EXPECT_FALSE(W().ImageMark.Visible);

  Open(2000, 1200, 0.25);
  bool asked = false;
  W().PickLogo = [&] {
    asked = true;
    return MainWindow::Ready<std::shared_ptr<const PixelBuffer>>(nullptr);
  };
  W().LoadWatermark();
  EXPECT_FALSE(asked);
  ASSERT_TRUE(W().ImageMark.Visible);
  EXPECT_DOUBLE_EQ(W().ImageMark.Width(), 500);  // a quarter of the width, as before
  EXPECT_DOUBLE_EQ(W().ImageMark.GetCenter().x(), 1400);
  EXPECT_DOUBLE_EQ(W().ImageMark.GetCenter().y(), 300);
  EXPECT_FLOAT_EQ(W().ImageMark.Opacity, 0.4f);
  EXPECT_FLOAT_EQ(W().ImageMark.Angle, 33);
  EXPECT_DOUBLE_EQ(W().ImageMark.MaxWidth, 4000);

  // With a logo shown the button asks for a new one.
  W().LoadWatermark();
  EXPECT_TRUE(asked);
}

TEST_F(MainWindowMarksTest, TheTextColourFollowsTheThemeAndThePipetteKeepsItsAlpha) {
  struct Case {
    bool Light;
    uint32_t First, Picked;
  };
  // The pipette delivers an opaque colour, yet the mark keeps the alpha it had: 0xBF with 0x123456
  // gives 0xBF123456 in the dark theme, and 0xFF stays 0xFF in the light one.
  for (const Case& c : {Case{false, 0xBFFFFFFFu, 0xBF123456u}, Case{true, 0xFF2A3744u, 0xFF123456u}}) {
    W().ApplyTheme(c.Light);
    // Without this reset the colour picked in the first pass would count as the user's choice and
    // the theme could not set its own.
    W().TextColourChosen = false;
    Open(200, 100);
    Type("Hello");
    ASSERT_TRUE(W().TextMark.Visible);
    EXPECT_EQ(W().TextMark.Colour, c.First) << c.Light;
    Ui().TextPipette->SetColour(0xFF123456u);
    EXPECT_EQ(W().TextMark.Colour, c.Picked) << c.Light;
    EXPECT_TRUE(W().TextColourChosen);
    EXPECT_EQ(Ui().TextColourPanel->Color(), c.Picked);
    // A chosen colour stays when the mark is shown again.
    W().CloseTextWindow();
    W().OpenTextWindow();
    EXPECT_EQ(W().TextMark.Colour, c.Picked);
    W().CloseTextWindow();
    Type("");
  }
}

TEST_F(MainWindowMarksTest, ApplyingDrawsTheLogoUnderTheTextAndEmptiesTheText) {
  Open(400, 200);
  Logo(60, 40);
  // With no shadow and an opaque white that the theme may not replace, each pixel well inside a
  // letter is exactly white and can be compared without tolerance.
  W().TextShadow = false;
  W().TextColourChosen = true;
  W().TextMark.Colour = 0xFFFFFFFFu;
  W().TextMark.Size = 40;
  Type("MW");
  W().TextMark.SetCenter(W().ImageMark.GetCenter());
  // Copied because ApplyMarks empties the window's mark, while the reference needs the text as it
  // was.
  const TextMark text = W().TextMark;
  // The text alone on black serves as a map: white pixels are fully covered, black ones untouched.
  // Grey edge pixels are blends and are skipped by the comparison below.
  const PixelBuffer alone = PaintKit::DrawOn(*testing::Solid(400, 200, 0xFF000000u), [&](Canvas& canvas) {
    MainWindow::DrawMark(canvas, text, nullptr, false);
  });
  // The logo is 60 by 40 at scale 1. The loops leave out 2 pixels along each side, so a blended
  // logo edge cannot spoil the exact comparison with red.
  const auto logoLeft = static_cast<int>(W().ImageMark.X), logoTop = static_cast<int>(W().ImageMark.Y);
  const size_t steps = W().Steps.size();
  W().ApplyMarks();
  EXPECT_FALSE(Ui().TextWindow->isVisible());
  EXPECT_TRUE(W().TextMark.Text.empty());
  EXPECT_TRUE(Ui().TextInput->property("text").toString().isEmpty());
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == steps + 1; }));
  const PixelBuffer& result = *W().Steps.back().Buffer;
  int white = 0, red = 0;
  for (int y = logoTop + 2; y < logoTop + 38; ++y)
    for (int x = logoLeft + 2; x < logoLeft + 58; ++x) {
      const uint32_t glyph = alone.Pixels[x + y * 400], pixel = result.Pixels[x + y * 400];
      if (glyph == 0xFFFFFFFFu) white += pixel == 0xFFFFFFFFu;
      if (glyph == 0xFF000000u) red += pixel == 0xFFFF0000u;
      if (glyph == 0xFFFFFFFFu) EXPECT_EQ(pixel, 0xFFFFFFFFu) << x << "," << y;
      if (glyph == 0xFF000000u) EXPECT_EQ(pixel, 0xFFFF0000u) << x << "," << y;
    }
  // These counts prove that letters and bare logo both occurred in the compared area; without them
  // the pixel checks could pass by comparing nothing.
  EXPECT_GT(white, 50);
  EXPECT_GT(red, 50);
  EXPECT_EQ(W().Steps.back().Source, W().Steps[steps - 1].Source);
  EXPECT_EQ(W().Steps.back().Vector, nullptr);
}

TEST_F(MainWindowMarksTest, AnEmptyTextIsNeverApplied) {
  for (const char* typed : {"", "x"}) {
    Open(200, 100);
    Type("abc");
    Type(typed);  // "x" is cleared with the close button below
    if (std::string(typed) == "x") {
      const QRectF frame = W().MarkRect(W().TextMark);
      Press(OnScreen(W().TextMark, MainWindow::CloseHandle(frame)));
      Release(OnScreen(W().TextMark, MainWindow::CloseHandle(frame)));
      EXPECT_FALSE(W().TextMark.Visible);
    }
    const size_t steps = W().Steps.size();
    W().ApplyMarks();
    EXPECT_FALSE(Ui().TextWindow->isVisible()) << typed;
    // A step arrives through the event loop, so pending events run first; otherwise a wrongly
    // added step could be missed.
    QCoreApplication::processEvents();
    EXPECT_EQ(W().Steps.size(), steps) << typed;
  }
}

TEST_F(MainWindowMarksTest, APressNearACornerTakesItOnlyNearerThanTheCentre) {
  struct Case {
    int Side;         // of the square logo
    QPointF FromTopLeft;  // where the press lands, from the frame's top-left corner
    Grip Taken;
    int Corner;
  };
  // At (7, 7) in the 16 wide logo the corner is about 9.9 away but the centre (8, 8) only 1.4, so
  // the box is taken. At (5, 5) in the 100 wide one the corner is 7 away and the centre 64. Corner
  // is -1 when none is held.
  const Case cases[] = {
      {100, {5, 5}, Grip::Corner, 0},   // inside, near the corner
      {16, {7, 7}, Grip::Box, -1},      // inside, but nearer the centre
      {100, {-11, 0}, Grip::Corner, 0}, // 11 outside still takes it
      {100, {-13, 0}, Grip::None, -1},
      {100, {111, 0}, Grip::Corner, 1},
      {100, {-11, 100}, Grip::Corner, 2},
      {100, {50, 50}, Grip::Box, -1},
  };
  for (const Case& c : cases) {
    Open(400, 300);
    Logo(c.Side, c.Side);
    const QPointF at = OnScreen(W().ImageMark, W().MarkRect(W().ImageMark).topLeft() + c.FromTopLeft);
    Press(at);
    EXPECT_EQ(W().Dragging.Active, c.Taken != Grip::None) << c.Side << " " << c.FromTopLeft.x();
    EXPECT_EQ(W().Dragging.Grip, c.Taken) << c.Side << " " << c.FromTopLeft.x();
    EXPECT_EQ(W().Dragging.Corner, c.Corner);
    Release(at);
    EXPECT_FALSE(W().Dragging.Active);
    W().CloseTextWindow();
  }
}

TEST_F(MainWindowMarksTest, TheTextIsHitBeforeTheLogoUnderIt) {
  Open(1600, 1200);
  Logo(200, 150);
  Type("Over");
  W().TextMark.SetCenter(W().ImageMark.GetCenter());
  const QPointF centre = W().MarkRect(W().ImageMark).center();
  EXPECT_EQ(W().HitMark(centre).Mark, &W().TextMark);
  Press(centre);
  EXPECT_EQ(W().Dragging.Mark, &W().TextMark);
  EXPECT_FALSE(W().ImageMarkActive);
  // Dragging the box moves the text by the pointer's way over the zoom.
  const double x = W().TextMark.X, y = W().TextMark.Y;
  // At zoom 1 a canvas unit is a picture pixel, so the text moves by exactly (30, -20).
  DragTo(centre + QPointF(30, -20));
  Release(centre + QPointF(30, -20));
  EXPECT_DOUBLE_EQ(W().TextMark.X, x + 30);
  EXPECT_DOUBLE_EQ(W().TextMark.Y, y - 20);
  // Away from the text the logo is taken, and becomes the mark the arrows move.
  Press(W().MarkRect(W().ImageMark).topLeft() + QPointF(20, 20));
  EXPECT_EQ(W().Dragging.Mark, &W().ImageMark);
  EXPECT_TRUE(W().ImageMarkActive);
  Release(W().MarkRect(W().ImageMark).topLeft() + QPointF(20, 20));
}

TEST_F(MainWindowMarksTest, TheTurnHandleTurnsShiftSnapsToFifteenDegreesAndADoubleClickStraightens) {
  Open(400, 300);
  Type("Turn me");
  const QRectF frame = W().MarkRect(W().TextMark);
  const QPointF centre = frame.center(), handle = MainWindow::TurnHandle(frame);
  // The handle lies level with the centre, to its right, so this difference is the full radius. In
  // at(), 0 degrees is the handle's place and positive angles run clockwise, as y grows downwards.
  const double radius = handle.x() - centre.x();
  auto at = [&](double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    return centre + QPointF(radius * std::cos(a), radius * std::sin(a));
  };
  struct Case {
    double To;
    bool Shift;
    float Angle;
  };
  // With Shift, 37 is nearer to 30 and 38 nearer to 45; -100 goes to -105. Without it the angle is
  // still rounded, 37.04 to 37, and kept within half a turn, so 190 becomes -170.
  for (const Case& c : {Case{37, true, 30}, Case{38, true, 45}, Case{37.04, false, 37}, Case{-100, true, -105},
                        Case{190, false, -170}}) {
    // The handle's point was worked out for an unturned mark, so each press needs the angle back
    // at 0 to hit it.
    W().TextMark.Angle = 0;
    Press(handle);
    ASSERT_EQ(W().Dragging.Grip, Grip::Turn);
    DragTo(at(c.To), c.Shift ? Qt::ShiftModifier : Qt::NoModifier);
    EXPECT_NEAR(W().TextMark.Angle, c.Angle, 1e-4) << c.To;
    Release(at(c.To));
  }
  // The handle turned with the mark: a double click there straightens it.
  W().TextMark.Angle = 45;
  const QPointF turned = OnScreen(W().TextMark, MainWindow::TurnHandle(W().MarkRect(W().TextMark)));
  Press(turned);
  Release(turned);
  // The second press grips the handle again before the double click arrives, so the straightened
  // angle must also survive the release that ends this grip.
  Press(turned);
  Mouse(QEvent::MouseButtonDblClick, turned, Qt::LeftButton);
  Release(turned);
  EXPECT_EQ(W().TextMark.Angle, 0);
}

TEST_F(MainWindowMarksTest, ScalingFromTheBottomRightKeepsTheTopLeftCornerOnScreen) {
  for (float angle : {0.0f, 30.0f, -120.0f}) {
    Open(600, 400);
    Type("Scale");
    W().TextMark.Angle = angle;
    // A mark turns about its centre, and growing moves that centre. Holding this corner on screen
    // thus needs the position corrected for the angle, which is why turned marks are tried too.
    const QPointF fixed = Corner(W().TextMark, 0);
    const QPointF grip = Corner(W().TextMark, 3);
    // Outwards along the corner's diagonal, in the mark's own directions.
    const QPointF out = MainWindow::RotateAround({40, 40}, {0, 0}, angle);
    Press(grip);
    ASSERT_EQ(W().Dragging.Grip, Grip::Corner) << angle;
    ASSERT_EQ(W().Dragging.Corner, 3);
    DragTo(grip + out);
    // Dragging 40 units along both of the mark's own axes adds 0.3 * 40 = 12 to the size of 24.
    // The drags below would give -96 and 1224 by the same rule, so they stop at the limits 8 and
    // 500.
    EXPECT_FLOAT_EQ(W().TextMark.Size, 24 + 0.3f * 40) << angle;
    EXPECT_EQ(Ui().TextSize->property("text").toString(), "36");
    const QPointF now = Corner(W().TextMark, 0);
    EXPECT_NEAR(now.x(), fixed.x(), 1e-6) << angle;
    EXPECT_NEAR(now.y(), fixed.y(), 1e-6) << angle;
    DragTo(grip - out * 10);
    EXPECT_EQ(W().TextMark.Size, 8);
    DragTo(grip + out * 100);
    EXPECT_EQ(W().TextMark.Size, 500);
    Release(grip);
    W().CloseTextWindow();
    W().TextMark.Size = 24;
  }
}

TEST_F(MainWindowMarksTest, TheOpacityBarGoesAboveTheMarkNearTheBottom) {
  const QSizeF view(800, 600);
  struct Case {
    QRectF Frame;
    float Angle;
    QRectF Bar;
  };
  // The first bar is centred below its frame: 350 - 190 / 2 = 255 and 250 + 10 = 260. The second
  // would end at 610, past 594, so it goes to 520 - 40 = 480. At 10 degrees the bar's centre is
  // still near 594, too low, while at 90 it is level with the frame's centre, so the bar stays at
  // 580. Results are given before turning.
  const Case cases[] = {
      {{300, 200, 100, 50}, 0, {255, 260, 190, 30}},   // 10 below the frame
      {{300, 520, 100, 50}, 0, {255, 480, 190, 30}},   // would come within 6 of the bottom: 40 above
      {{-100, 200, 400, 50}, 0, {6, 260, 300, 30}},    // kept 6 from the left edge, 300 wide at most
      {{700, 10, 100, 10}, 0, {604, 30, 190, 30}},     // and 6 from the right edge
      {{300, 530, 100, 40}, 90, {255, 580, 190, 30}},  // turned: the bar's centre turns beside the frame
      {{300, 530, 100, 40}, 10, {255, 490, 190, 30}},  // turned a little: it would lie too low
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MainWindow::OpacityBar(c.Frame, c.Angle, view), c.Bar) << c.Frame.y() << " " << c.Angle;
  }
  // The track lies 9 inside the bar on each side: 190 - 18 = 172 wide and 30 - 18 = 12 high.
  EXPECT_EQ(MainWindow::OpacityTrack({255, 260, 190, 30}), QRectF(264, 269, 172, 12));

  // A press on the track sets the opacity at once.
  Open(400, 300);
  Logo(100, 50);
  const QRectF track = W().GeometryOf(W().ImageMark).Track;
  Press({track.left() + 0.25 * track.width(), track.center().y()});
  EXPECT_EQ(W().Dragging.Grip, Grip::Opacity);
  EXPECT_FLOAT_EQ(W().ImageMark.Opacity, 0.25f);
  // A drag past the track's end keeps hold of it and stops at full opacity.
  DragTo({track.right() + 50, track.center().y()});
  EXPECT_FLOAT_EQ(W().ImageMark.Opacity, 1);
  Release({track.right() + 50, track.center().y()});
}

TEST_F(MainWindowMarksTest, ArrowsMoveTheCaretInANonEmptyBoxElseTheMarkByTheZoomsStep) {
  Open(400, 300);
  Type("abc");
  Ui().TextInput->forceActiveFocus();
  Ui().TextInput->setProperty("cursorPosition", 3);
  const double x = W().TextMark.X;
  Key(Qt::Key_Left);
  EXPECT_EQ(Ui().TextInput->property("cursorPosition").toInt(), 2);
  EXPECT_EQ(W().TextMark.X, x);
  W().CloseTextWindow();
  // The box must be empty for the cases below; with text in it the arrows would move the caret
  // instead of the logo.
  Type("");

  struct Case {
    double Zoom;
    int Key;
    Qt::KeyboardModifiers Modifiers;
    double Dx, Dy;
  };
  // A step is one canvas unit in picture pixels, 1 / 0.25 = 4, but at least one whole pixel, and
  // Shift makes it ten times as long. At zoom 2 that gives 10, not 5.
  const Case cases[] = {
      {0.25, Qt::Key_Right, Qt::NoModifier, 4, 0},   {0.25, Qt::Key_Right, Qt::ShiftModifier, 40, 0},
      {0.25, Qt::Key_Up, Qt::NoModifier, 0, -4},     {1, Qt::Key_Left, Qt::NoModifier, -1, 0},
      {2, Qt::Key_Down, Qt::ShiftModifier, 0, 10},
  };
  for (const Case& c : cases) {
    Open(2000, 1500, c.Zoom);
    Logo(100, 50);
    Ui().TextInput->forceActiveFocus();
    const double x0 = W().ImageMark.X, y0 = W().ImageMark.Y;
    Key(c.Key, c.Modifiers);
    EXPECT_DOUBLE_EQ(W().ImageMark.X - x0, c.Dx) << c.Zoom << " " << c.Key;
    EXPECT_DOUBLE_EQ(W().ImageMark.Y - y0, c.Dy) << c.Zoom << " " << c.Key;
    W().CloseTextWindow();
    W().RememberedLogo = {};
  }
}

TEST_F(MainWindowMarksTest, CornersShowTheSizingCursorOfTheirTurnedDiagonal) {
  struct Case {
    double Base, Angle;
    Qt::CursorShape Shape;
  };
  // Base and angle are added, rounded to the nearest 45 degrees and folded into half a turn, since
  // a diagonal looks the same from both ends. 45 + 22.4 = 67.4 rounds to 45, but 67.5 goes up to
  // 90, the vertical cursor; 45 - 90 = -45 is the same diagonal as 135.
  const Case cases[] = {
      {45, 0, Qt::SizeFDiagCursor},    {135, 0, Qt::SizeBDiagCursor},  {45, 45, Qt::SizeVerCursor},
      {45, -45, Qt::SizeHorCursor},    {135, 45, Qt::SizeHorCursor},   {45, 22.4, Qt::SizeFDiagCursor},
      {45, 22.5, Qt::SizeVerCursor},   {45, 112.5, Qt::SizeHorCursor}, {45, -90, Qt::SizeBDiagCursor},
      {135, -180, Qt::SizeBDiagCursor},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MainWindow::GripCursor(c.Base, c.Angle), c.Shape) << c.Base << " " << c.Angle;

  Open(400, 300);
  Logo(100, 50);
  W().ImageMark.Angle = 90;
  Hover(Corner(W().ImageMark, 0));
  EXPECT_EQ(View().cursor().shape(), Qt::SizeBDiagCursor);
  Hover(OnScreen(W().ImageMark, MainWindow::CloseHandle(W().MarkRect(W().ImageMark))));
  EXPECT_EQ(View().cursor().shape(), Qt::PointingHandCursor);
  Hover({5, 5});  // off every mark: the view's own cursor
  EXPECT_EQ(View().cursor().shape(), Qt::ArrowCursor);
}

TEST_F(MainWindowMarksTest, TheToolButtonTogglesAndTheKeysApplyOrClose) {
  Open(400, 300);
  W().OpenTextWindow();  // the tool button again
  EXPECT_FALSE(Ui().TextWindow->isVisible());
  // Closing also takes the drawing of the marks off the canvas, not just the panel.
  EXPECT_FALSE(static_cast<bool>(View().Overlay));

  // Escape in the text box closes and keeps the text for the next time.
  W().OpenTextWindow();
  Type("Kept");
  Ui().TextInput->forceActiveFocus();
  Key(Qt::Key_Escape);
  EXPECT_FALSE(Ui().TextWindow->isVisible());
  EXPECT_EQ(W().TextMark.Text, "Kept");
  W().OpenTextWindow();
  EXPECT_TRUE(W().TextMark.Visible);  // shown again, centred

  // Enter applies, also after a press on the text moved the focus to the window.
  const size_t steps = W().Steps.size();
  const QPointF centre = W().MarkRect(W().TextMark).center();
  // This press gives the focus to the text window itself instead of its input box, so Enter must
  // be handled there too.
  Press(centre);
  Release(centre);
  EXPECT_TRUE(Ui().TextWindow->hasActiveFocus());
  Key(Qt::Key_Return);
  EXPECT_FALSE(Ui().TextWindow->isVisible());
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == steps + 1; }));
  EXPECT_TRUE(W().TextMark.Text.empty());
}

TEST_F(MainWindowMarksTest, TheSizeBoxIgnoresSmallValuesWhileTypedAndTheButtonsStayWithinLimits) {
  Open(400, 300);
  struct Case {
    const char* Typed;
    float Size;
  };
  // The rows build on each other, and a rejected entry keeps the size of the row before. "3" may
  // be the start of "30" and is ignored, a comma works as decimal point, 600 is cut to 500, and 4
  // with blanks around it is the smallest size taken.
  for (const Case& c : {Case{"30", 30}, Case{"3", 30}, Case{"12,5", 12.5f}, Case{"600", 500}, Case{"x", 500},
                        Case{" 4 ", 4}}) {
    Ui().TextSize->setProperty("text", QString::fromUtf8(c.Typed));
    EXPECT_FLOAT_EQ(W().TextMark.Size, c.Size) << c.Typed;
  }
  // Unlike typing, a direct call does not ignore a value that is too small but raises it to 4.
  W().SetTextSize(3);
  EXPECT_FLOAT_EQ(W().TextMark.Size, 4);
  EXPECT_EQ(Ui().TextSize->property("text").toString(), "4");
  W().SetTextSize(1000);
  EXPECT_FLOAT_EQ(W().TextMark.Size, 500);
  W().SetTextSize(22.5);
  EXPECT_EQ(Ui().TextSize->property("text").toString(), "22");  // halves to even
  EXPECT_EQ(Ui().TextInput->property("font").value<QFont>().pixelSize(), 22);
}

}  // namespace
}  // namespace gr
