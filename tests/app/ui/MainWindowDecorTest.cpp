// The texture and frame panels: number boxes, grid keys, the texture laid
// over every result by default, applying a texture or frame as a step, the
// brush-strokes frame job, and the user's own pictures.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QWheelEvent>

#include <filesystem>

#include "app/App.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/PaintBox.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ToolNumbers.h"
#include "core/effects/photolab/Frame.h"
#include "core/effects/photolab/Texture.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

// These tests work the texture and frame panels as a user would: they load a picture, open a
// panel, put text in its boxes, then apply or close it. The boxes are read back into the window's
// stored values when a panel closes or applies. Applying hands the work to a worker, so a test
// waits until the step count has grown and Busy is clear before it looks at the new step. Number
// parsing, grid keys and colour texts are also checked directly, without a window.
class MainWindowDecorTest : public ::testing::Test {
 protected:
  void SetUp() override { window_ = std::make_unique<MainWindow>(App::Instance()->Engine()); }
  void TearDown() override {
    // The job is cancelled and waited for before the window goes, so that its completion does not
    // arrive at a window already destroyed. RunCts is empty when no job was started.
    if (W().RunCts) W().RunCts->Cancel();
    testing::WaitFor([&] { return W().RunningId == -1 && !W().Busy; });
    window_.reset();
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  std::string Message() const { return Ui().MessageText->Text().toStdString(); }
  bool MessageShown() const { return Ui().MessageShade->isVisible(); }
  // A picture with some detail, so that textures and frames change it.
  void Load(int width = 60, int height = 40) {
    auto picture = std::make_shared<PixelBuffer>(width, height);
    for (int i = 0; i < width * height; ++i) {
      // The greys run from 60 to 179 and change from pixel to pixel: index 0 gives 60, index 1
      // gives 67, and index 20 gives 60 + 140 % 120 = 80.
      const auto v = static_cast<uint32_t>(60 + (i * 7) % 120);
      picture->Pixels[static_cast<size_t>(i)] = 0xFF000000u | v << 16 | v << 8 | v;
    }
    testing::OpenAsStep(W(), picture);
    // The timer is stopped so that a preview run does not start by itself and disturb the Busy and
    // RunningId checks.
    W().PreviewTimer.stop();
  }
  // Needs a picture to be loaded first, since StepIndex is used as an index without a check.
  const HistoryStep& Current() { return W().Steps[static_cast<size_t>(W().StepIndex)]; }
  // Sets the box's text directly and sends no key events, so the panel sees the value only when it
  // reads the box.
  void Type(QQuickItem* box, const char* text) { box->setProperty("text", QString::fromUtf8(text)); }

  std::unique_ptr<MainWindow> window_;
};

TEST(ToolNumbers, ReadNumberTable) {
  struct Case {
    const char* text;
    double min, max, fallback, expected;
  };
  const Case cases[] = {
      {"150", 0, 100, 50, 100},     // strength above its range
      {"0", 0, 100, 50, 0},         // a typed 0 is a value
      {"0", 0.1, 10, 1, 0.1},       // a scale of 0 is the smallest scale
      {"abc", 0.1, 10, 2.5, 2.5},   // unreadable: the previous value stays
      {"", 0, 100, 42, 42},         // empty: the default
      {" 1,5 ", 0.1, 10, 1, 1.5},   // a comma is the decimal point
      {"3000", 0, 2500, 150, 2500}, // margin above its range
      {"-5", 0, 100, 7, 0},
      {"0.0", 0, 100, 7, 0},
  };
  // A readable number is brought into the range; the fallback stands in only when nothing can be
  // read. Exact comparison works because the results are either the limits and fallbacks
  // themselves or 1.5, which a double holds exactly.
  for (const Case& c : cases)
    EXPECT_EQ(ReadNumber(QString::fromUtf8(c.text), c.min, c.max, c.fallback), c.expected) << c.text;
}

TEST(ThumbGridKeys, MovesWithinTheGridAndLeavesTextBoxesAlone) {
  struct Case {
    int key, current, selected;  // -1: nothing selected
  };
  // Seven thumbnails lie three to a row: 0 to 2, 3 to 5, and 6 alone. Up from 4 gives 1. Down from
  // 5 would give 8 and Right from 6 would give 7, both past the end, so nothing is selected.
  const Case cases[] = {
      {Qt::Key_Left, 4, 3}, {Qt::Key_Right, 4, 5}, {Qt::Key_Up, 4, 1}, {Qt::Key_Down, 1, 4},
      {Qt::Key_Down, 5, -1},  // the last row: nothing moves
      {Qt::Key_Left, 0, -1}, {Qt::Key_Up, 2, -1}, {Qt::Key_Right, 6, -1},
  };
  for (const Case& c : cases) {
    int selected = -1;
    QKeyEvent key(QEvent::KeyPress, c.key, Qt::NoModifier);
    // An arrow key counts as handled even when the selection cannot move, so the result is true
    // for the edge cases too.
    EXPECT_TRUE(MainWindow::ThumbKeys(key, nullptr, 7, c.current, [&](int i) { selected = i; }, {}, {}));
    EXPECT_EQ(selected, c.selected) << c.key << " from " << c.current;
  }
  // In a text box the arrows move the caret.
  auto box = testing::MakeQml("import QtQuick.Controls\nTextField { text: \"50\" }");
  int selected = -1;
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  // The second argument is the item the key was meant for. With a text box there the function
  // returns false and leaves the key to the box, although 4 could move left to 3.
  EXPECT_FALSE(MainWindow::ThumbKeys(left, qobject_cast<QQuickItem*>(box.get()), 7, 4,
                                     [&](int i) { selected = i; }, {}, {}));
  EXPECT_EQ(selected, -1);
  // Enter and Escape run their actions; other keys pass.
  int entered = 0, escaped = 0;
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier), escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier),
      letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  EXPECT_TRUE(MainWindow::ThumbKeys(enter, nullptr, 7, 4, {}, [&] { ++entered; }, [&] { ++escaped; }));
  EXPECT_TRUE(MainWindow::ThumbKeys(escape, nullptr, 7, 4, {}, [&] { ++entered; }, [&] { ++escaped; }));
  EXPECT_FALSE(MainWindow::ThumbKeys(letter, nullptr, 7, 4, {}, [&] { ++entered; }, [&] { ++escaped; }));
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(escaped, 1);
}

TEST(FrameHex, SixOrEightDigits) {
  // Six digits get full alpha, eight carry alpha in front. Leading # signs and outer spaces are
  // dropped before counting, so 5 or 7 digits, a letter outside a to f, and an empty text give no
  // colour.
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"#336699", 0xFF336699u}, {"336699", 0xFF336699u}, {"##80336699", 0x80336699u}, {" 80336699 ", 0x80336699u},
      {"#33669", std::nullopt}, {"#3366990", std::nullopt}, {"#33669g", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, colour] : cases) EXPECT_EQ(MainWindow::ParseFrameHex(QString::fromUtf8(text)), colour) << text;
}

TEST_F(MainWindowDecorTest, TheDefaultTextureGoesOverEveryResultUntilSwitchedOff) {
  ASSERT_NE(W().SelectedTexture, nullptr);
  EXPECT_EQ(W().SelectedTexture->Name, "Paper");
  EXPECT_EQ(W().TextureStrengthValue, 50);
  EXPECT_EQ(W().TextureScaleValue, 1.0);
  EXPECT_TRUE(W().AddTextureOn);
  auto picture = testing::Solid(50, 50, 0xFF808080u);
  const MainWindow::Picture textured = W().AddTexture(picture);
  // A textured result is a new picture, so the one passed in is left as it was. With the switch
  // off, AddTexture hands back the very same pointer, which the check further down relies on.
  ASSERT_NE(textured, picture);
  EXPECT_EQ(textured->Width, 50);
  EXPECT_NE(textured->Pixels, picture->Pixels);
  QMetaObject::invokeMethod(Ui().AddTextureSwitch, "pressed");
  EXPECT_FALSE(W().AddTextureOn);
  EXPECT_EQ(W().AddTexture(picture), picture);
  // The full reset puts every setting back.
  W().SelectedTexture = W().Textures[0];
  W().TextureStrengthValue = 10;
  W().TextureScaleValue = 3;
  W().FrameMarginValue = 5;
  W().FrameColourValue = 0xFF000000u;
  W().ResetTexture();
  EXPECT_EQ(W().SelectedTexture->Name, "Paper");
  EXPECT_EQ(W().TextureStrengthValue, 50);
  EXPECT_EQ(W().TextureScaleValue, 1.0);
  EXPECT_TRUE(W().AddTextureOn);
  EXPECT_EQ(W().FrameMarginValue, 150);
  EXPECT_EQ(W().FrameShadowValue, 25);
  EXPECT_EQ(W().FrameColourValue, 0xFFFFFFFFu);
  EXPECT_EQ(W().SelectedFrame, nullptr);
}

TEST_F(MainWindowDecorTest, TypedSettingsAreReadBackWhenThePanelCloses) {
  Load();
  W().OpenTexturePanel();
  ASSERT_TRUE(Ui().TextureShade->isVisible());
  EXPECT_EQ(Ui().TextureThumbs->childItems().size(), 6);
  Type(Ui().TextureStrength, "150");
  Type(Ui().TextureScale, "0");
  // Cancel closes the panel without applying the texture but still stores what was typed: 150 is
  // held to 100, and 0 is raised to the smallest scale, 0.1.
  QMetaObject::invokeMethod(Ui().TextureCancel, "clicked");
  EXPECT_FALSE(Ui().TextureShade->isVisible());
  EXPECT_EQ(W().TextureStrengthValue, 100);
  EXPECT_EQ(W().TextureScaleValue, 0.1);
  W().OpenTexturePanel();
  Type(Ui().TextureStrength, "0");
  // An unreadable scale keeps the stored value, which is 0.1 from the first closing and not the
  // default of 1.
  Type(Ui().TextureScale, "big");
  W().CloseTexturePanel();
  EXPECT_EQ(W().TextureStrengthValue, 0);
  EXPECT_EQ(W().TextureScaleValue, 0.1);
}

TEST_F(MainWindowDecorTest, NoPanelOpensWithoutAPictureOrWhileBusy) {
  W().OpenTexturePanel();
  W().OpenFramePanel();
  EXPECT_FALSE(Ui().TextureShade->isVisible());
  EXPECT_FALSE(Ui().FrameShade->isVisible());
  Load();
  W().Busy = true;
  W().OpenTexturePanel();
  EXPECT_FALSE(Ui().TextureShade->isVisible());
  // Busy was set by hand, so no job will clear it, and TearDown waits for it to be false.
  W().Busy = false;
}

TEST_F(MainWindowDecorTest, WheelZoomsWithinItsLimitsAndControlScales) {
  Load();
  W().OpenTexturePanel();
  auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
    // An angle delta of 120 is one notch of a common mouse wheel. The event goes straight to the
    // preview item, so the pointer position does not decide who receives it.
    QWheelEvent event(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Ui().TexturePreview, &event);
  };
  // More notches than needed are sent so that the zoom runs into its limit, 5 upwards and 0.1
  // downwards, and stays there.
  for (int i = 0; i < 40; ++i) wheel(120, Qt::NoModifier);
  EXPECT_EQ(W().TextureZoom, 5.0);
  for (int i = 0; i < 60; ++i) wheel(-120, Qt::NoModifier);
  EXPECT_EQ(W().TextureZoom, 0.1);
  wheel(120, Qt::ControlModifier);
  // The wheel with Control writes the scale into the text box, so the box is read. The fallback of
  // 0 lies outside the range, so an unreadable box would fail the check.
  EXPECT_NEAR(ReadNumber(Ui().TextureScale, 0.1, 10, 0), 1.1, 1e-9);
  for (int i = 0; i < 60; ++i) wheel(120, Qt::ControlModifier);
  EXPECT_EQ(ReadNumber(Ui().TextureScale, 0.1, 10, 0), 10);
}

TEST_F(MainWindowDecorTest, ThePreviewTexturesOnlyTheVisiblePartOnceForTheSameSettings) {
  Load(400, 300);
  W().OpenTexturePanel();
  const QSizeF size(200, 200);
  ASSERT_TRUE(W().TexturePainter(size));
  // Asking for the painter already computes the picture and keeps it; nothing has to be drawn.
  // Holding it here keeps it alive, so a later picture cannot reuse its address and pass for the
  // same one.
  const MainWindow::Picture first = W().TexturePreviewShown.Image;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Width, 200);  // centred at zoom 1: the middle 200 x 200
  EXPECT_EQ(first->Height, 200);
  W().TexturePainter(size);
  EXPECT_EQ(W().TexturePreviewShown.Image, first);  // reused
  // The painter reads the box as it stands, so a new strength counts while the panel is still
  // open.
  Type(Ui().TextureStrength, "20");
  W().TexturePainter(size);
  EXPECT_NE(W().TexturePreviewShown.Image, first);
}

TEST_F(MainWindowDecorTest, ApplyingATexturePushesAStepOfTheSameSize) {
  Load();
  W().OpenTexturePanel();
  const MainWindow::Picture before = Current().Buffer;
  W().ApplyTexture();
  EXPECT_TRUE(W().Busy);  // the texture is laid on a worker
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 2 && !W().Busy; }));
  EXPECT_FALSE(Ui().TextureShade->isVisible());
  EXPECT_NE(Current().Buffer->Pixels, before->Pixels);
  EXPECT_EQ(Current().Buffer->Width, before->Width);
  // A texture changes the result only: the new step keeps the very source of the first one,
  // whereas a frame is put around both.
  EXPECT_EQ(Current().Source, W().Steps[0].Source);
}

TEST_F(MainWindowDecorTest, AFrameWithoutAnOpeningShowsNoPreviewAndIsRefused) {
  Load();
  W().OpenFramePanel();
  ASSERT_EQ(W().Frames.size(), 10u);
  // Opening the panel with no frame chosen selects the first one.
  EXPECT_EQ(W().SelectedFrame, W().Frames[0]);
  EXPECT_TRUE(W().FramePainter(QSizeF(200, 200)));
  // This frame is opaque throughout, so it has no opening for a picture. It is added directly to
  // the list, with no file involved.
  W().Frames.push_back(std::make_shared<const Frame>("solid", testing::Solid(30, 30, 0xFF000000u)));
  W().SelectFrame(W().Frames.back());
  EXPECT_FALSE(W().FramePainter(QSizeF(200, 200)));
  // The refusal comes before any worker is started, so the message can be checked at once and the
  // history keeps its single step.
  W().ApplyFrame();
  EXPECT_TRUE(MessageShown());
  EXPECT_EQ(Message(), "Could not apply the frame. The selected frame has no transparent opening at its center.");
  EXPECT_EQ(W().Steps.size(), 1u);
}

TEST_F(MainWindowDecorTest, AppliedFrameFramesResultAndSourceAlike) {
  Load();
  W().OpenFramePanel();
  Type(Ui().FrameMargin, "3000");
  EXPECT_EQ(W().ReadFrameMargin(), 2500);
  Type(Ui().FrameMargin, "4");
  W().ApplyFrame();
  EXPECT_TRUE(W().Busy);
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 2 && !W().Busy; }));
  EXPECT_EQ(W().FrameMarginValue, 4);
  EXPECT_EQ(W().LastFrame, W().Frames[0]);
  const HistoryStep& step = Current();
  // The expected size comes from the frame itself, for a 60 x 40 picture with the typed margin of
  // 4.
  const auto [w, h] = W().Frames[0]->OuterSize(60, 40, 4);
  EXPECT_EQ(step.Buffer->Width, w);
  EXPECT_EQ(step.Buffer->Height, h);
  EXPECT_EQ(step.Source, step.Buffer);  // a freshly opened picture is its own source
}

TEST_F(MainWindowDecorTest, TheBrushStrokesFrameIsJob900AndPushesOnlyWhenItFinishes) {
  Load();
  W().OpenFramePanel();
  Type(Ui().FrameMargin, "6");
  W().ApplyStrokes();
  EXPECT_EQ(W().RunningId, 900);
  W().RunCts->Cancel();
  ASSERT_TRUE(testing::WaitFor([&] { return W().RunningId == -1; }));
  // Completions still waiting in the event queue are delivered first; otherwise a step pushed late
  // by the cancelled job would go unnoticed by the count.
  QCoreApplication::processEvents();
  EXPECT_EQ(W().Steps.size(), 1u);
  EXPECT_FALSE(Ui().ProgressBarRect->isVisible());

  W().ApplyStrokes();
  // The second run is left to finish, so it gets a longer limit than the other waits.
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 2; }, 20000));
  EXPECT_EQ(W().RunningId, -1);
  // The margin of 6 is added on both sides: 60 + 12 = 72. The source must grow to the same size to
  // stay aligned with the result.
  EXPECT_EQ(Current().Buffer->Width, 60 + 2 * 6);  // the border lies around the picture
  EXPECT_EQ(Current().Source->Width, Current().Buffer->Width);
  EXPECT_EQ(Current().Source->Height, Current().Buffer->Height);
}

TEST_F(MainWindowDecorTest, CustomPicturesAreReadOnAWorkerAndAppended) {
  Load();
  // This picture has to exist on the machine running the test, and its name without the extension
  // becomes the texture's name.
  const std::string photo = "/work/shared/photos/brick.png";
  std::string asked;
  std::optional<std::string> chosen = photo;
  // Stands in for the file dialog and answers at once. It captures chosen by reference, so
  // assigning a new path later changes what the next click loads.
  W().PickOpenFile = [&](const std::string& title, const std::vector<MainWindow::FileType>&) {
    asked = title;
    return MainWindow::Ready<std::optional<std::string>>(chosen);
  };
  W().OpenTexturePanel();
  QMetaObject::invokeMethod(Ui().TextureLoad, "clicked");
  EXPECT_EQ(asked, "Load custom texture");
  // The file is read on a worker, so the list grows from six to seven only some time after the
  // click.
  ASSERT_TRUE(testing::WaitFor([&] { return W().Textures.size() == 7; }));
  EXPECT_EQ(W().SelectedTexture, W().Textures.back());
  EXPECT_EQ(W().SelectedTexture->Name, "brick");
  EXPECT_EQ(Ui().TextureThumbs->childItems().size(), 7);

  chosen = "/nonexistent/none.png";
  QMetaObject::invokeMethod(Ui().TextureLoad, "clicked");
  ASSERT_TRUE(testing::WaitFor([&] { return MessageShown(); }));
  // The rest of the message depends on the failure, so only its start is checked. The texture list
  // must be left as it was.
  EXPECT_EQ(Message().rfind("Error: ", 0), 0u) << Message();
  EXPECT_EQ(W().Textures.size(), 7u);
}

}  // namespace
}  // namespace gr
