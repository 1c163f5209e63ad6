// The brush panel in the real window, driven by pointer events: the stroke's
// box and dab spacing, panning with Ctrl (a fake clock decides whether Ctrl
// came soon enough to undo the stroke), the eraser switch, the wheel, where
// the panel reopens, the add-on offer, and what a stroke's mask becomes:
// the effect computed on its piece only, a Vectorize patch, or nothing.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/App.h"
#include "app/Controls/ImageView.h"
#include "app/Dialogs/AddonWindow.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "core/addons/AddOn.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/retouch/MaskTools.h"
#include "core/vector/VectorPicture.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

using Picture = HistoryStep::Picture;

constexpr int kW = 200, kH = 150;

class MainWindowBrushPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->EraserGuess = {};
    window_->Window()->show();
    ASSERT_TRUE(testing::WaitFor([&] { return window_->Window()->isExposed(); }));
    testing::OpenAsStep(W(), testing::Solid(kW, kH, 0xFF808080u));
    W().PreviewTimer.stop();
    W().View().Fit();
    // Time now stands still unless a test moves now_, so the limit for Ctrl is checked exactly and
    // does not depend on how fast the machine is.
    W().View().Now = [this] { return now_; };
    W().OpenBrushPanel();
    ASSERT_TRUE(Ui().BrushPanel->isVisible());
  }
  void TearDown() override {
    // The run is cancelled and waited for before the window goes, so that no job finishes into a
    // destroyed window.
    if (W().RunCts) W().RunCts->Cancel();
    testing::WaitFor([&] { return W().RunningId == -1; });
    window_.reset();
  }
  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  // Window units per picture pixel, read afresh on each call because zooming and layout change it.
  double Scale() { return W().View().ImageRect().width() / kW; }
  // The window point over picture point (x, y).
  QPoint At(double x, double y) {
    const QRectF shown = W().View().ImageRect();
    // toPoint rounds to whole window pixels, so the picture point really hit can be off by up to
    // half a window pixel in each direction.
    return Ui().SkPaintBox1->mapToScene(QPointF(shown.left() + x * Scale(), shown.top() + y * Scale())).toPoint();
  }
  QPointF ViewPoint(QPoint window) { return Ui().SkPaintBox1->mapFromScene(QPointF(window)); }
  void Press(QPoint at, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mousePress(W().Window(), Qt::LeftButton, modifiers, at);
  }
  // Built by hand because QTest::mouseMove takes no modifiers. The left button is given as held,
  // and sendEvent returns only after the window has handled the move.
  void MoveTo(QPoint at, Qt::KeyboardModifiers modifiers = {}) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(at), Qt::NoButton, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(W().Window(), &move);
  }
  void Release(QPoint at) { QTest::mouseRelease(W().Window(), Qt::LeftButton, {}, at); }
  void SetSize(double size) { Ui().BrushSize->setProperty("value", size); }
  // Counts every pixel with any alpha at all, so the faint rim of a soft dab counts as much as its
  // middle.
  static int Coverage(const QImage& layer) {
    int covered = 0;
    for (int y = 0; y < layer.height(); ++y)
      for (int x = 0; x < layer.width(); ++x) covered += qAlpha(layer.pixel(x, y)) > 0;
    return covered;
  }
  // Looks only at direct children of the root item. Callers compare the count before and after, so
  // windows already there do not matter.
  int AddonWindows() const {
    int count = 0;
    for (QQuickItem* item : Ui().Root->childItems()) count += qobject_cast<AddonWindow*>(item) != nullptr;
    return count;
  }

  // Declared before window_ and therefore destroyed after it, as the view's clock reads this
  // field.
  int64_t now_ = 1000;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowBrushPanelTest, TheDirtyBoxCoversEveryDabWithTwoPixelsToSpare) {
  SetSize(20);
  Press(At(50, 50));
  ASSERT_TRUE(W().Stroking());
  MoveTo(At(120, 80));
  const MaskTools::Rectangle dirty = W().Dirty;
  // What the mask holds lies inside the box, which is no larger than the
  // stamp's reach plus two pixels around both ends.
  int x0 = kW, y0 = kH, x1 = 0, y1 = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (qAlpha(W().MaskLayer.pixel(x, y)) > 0) {
        // The upper bounds are one past the last covered pixel, to match the half-open dirty box.
        // If nothing is covered, x0 stays at 200 and x1 at 0, and the assertion below fails.
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
      }
  ASSERT_LT(x0, x1);
  EXPECT_LE(dirty.X0, x0);
  EXPECT_LE(dirty.Y0, y0);
  EXPECT_GE(dirty.X1, x1);
  EXPECT_GE(dirty.Y1, y1);
  // The brush size is in window units, so it is divided by the scale and halved to get a radius in
  // picture pixels. At a scale of 2 that is 20 / 2 / 2 + 4 = 9, and the left edge may then lie no
  // further out than 50 - 9 - 1 = 40.
  const double reach = 20 / Scale() / 2 + 4;
  EXPECT_GE(dirty.X0, 50 - reach - 1);
  EXPECT_LE(dirty.X1, 120 + reach + 1);
  EXPECT_GE(dirty.Y0, 50 - reach - 1);
  EXPECT_LE(dirty.Y1, 80 + reach + 1);
}

TEST_F(MainWindowBrushPanelTest, DabsKeepAFifthOfTheSizeApartAndSizeZeroStillPaintsOneUnitApart) {
  struct Case {
    double Size, Short, Long;
  };
  // A fifth of 100 is 20, so a move of 19 must wait and one of 21 must paint. A fifth of 0 would
  // give no spacing at all; there the step is one unit, between 0.6 and 1.2.
  for (const Case c : {Case{100, 19, 21}, Case{0, 0.6, 1.2}}) {
    SetSize(c.Size);
    const QPointF start = W().View().ImageRect().center();
    // The stroke is driven by direct calls, since pointer events made from whole window pixels
    // could not express a move of 0.6.
    W().CursorPos = start;
    W().StartStroke();
    // The first dab: at size 0 the smallest stamp there is (2 x 2, holding
    // a dab of no size), still boxed.
    if (c.Size > 0) EXPECT_GT(Coverage(W().MaskLayer), 0);
    else EXPECT_EQ(W().StampCache.Image.size(), QSize(2, 2));
    EXPECT_FALSE(W().Dirty.IsEmpty()) << c.Size;
    W().StrokeTo(start + QPointF(c.Short, 0));
    // The start of the measurement stays at the last dab, so short moves add up instead of being
    // lost one by one.
    EXPECT_EQ(W().LastPoint, start) << c.Size;  // waits for the next move
    W().StrokeTo(start + QPointF(c.Long, 0));
    EXPECT_EQ(W().LastPoint, start + QPointF(c.Long, 0)) << c.Size;
    // Drops the stroke and its layers so that the next size starts from an empty mask.
    W().DisposeLayers();
  }
}

TEST_F(MainWindowBrushPanelTest, ACtrlPressPansAndPaintsNothing) {
  const QPointF before = W().View().ImageRect().topLeft();
  Press(At(100, 75), Qt::ControlModifier);
  EXPECT_TRUE(W().Panning);
  EXPECT_FALSE(W().Stroking());
  MoveTo(At(100, 75) + QPoint(30, 20), Qt::ControlModifier);
  // Ctrl is no longer held at the release, and the panning must end all the same.
  Release(At(100, 75) + QPoint(30, 20));
  EXPECT_NE(W().View().ImageRect().topLeft(), before);
  EXPECT_FALSE(W().Panning);
  EXPECT_EQ(W().Steps.size(), 1u);
  EXPECT_EQ(W().RunningId, -1);
}

TEST_F(MainWindowBrushPanelTest, CtrlSoonAfterTheStrokeBeganDiscardsItLaterOnlyTheCursorChanges) {
  Press(At(100, 75));
  ASSERT_TRUE(W().Stroking());
  // One short of the limit: at 299 after the press Ctrl still takes the stroke back and turns the
  // drag into a pan, so the release has nothing to apply.
  now_ += 299;
  MoveTo(At(110, 75), Qt::ControlModifier);
  EXPECT_FALSE(W().Stroking());
  EXPECT_TRUE(W().Panning);
  Release(At(110, 75));
  EXPECT_EQ(W().Steps.size(), 1u);

  Press(At(100, 75));
  // At exactly 300 it is already too late, so the limit itself belongs to the stroke. Painting
  // goes on and Ctrl shows only in the cursor.
  now_ += 300;
  MoveTo(At(104, 75), Qt::ControlModifier);
  EXPECT_TRUE(W().Stroking());
  EXPECT_FALSE(W().Panning);
  EXPECT_EQ(W().View().cursor().shape(), Qt::SizeAllCursor);
  EXPECT_TRUE(W().CtrlHeld);
  // The button was never released here, so the stroke is dropped by hand and does not become a
  // mask.
  W().DisposeLayers();
}

TEST_F(MainWindowBrushPanelTest, TheEraserSwitchDisablesSoftnessAndOpacityAndHardensTheStamp) {
  Ui().BrushSoftness->setProperty("value", 80);
  SetSize(40);
  // Taken before the switch is turned on, with softness at 80, to show at the end that the stamp
  // was built anew and not reused.
  const QImage soft = W().EnsureViewStamp();
  QTest::mouseClick(W().Window(), Qt::LeftButton, {},
                    Ui().EraserSwitch->mapToScene(QPointF(Ui().EraserSwitch->width() / 2, 10)).toPoint());
  ASSERT_TRUE(W().SmartEraserOn());
  for (QQuickItem* control : {static_cast<QQuickItem*>(Ui().BrushSoftness), static_cast<QQuickItem*>(Ui().BrushOpacity),
                              static_cast<QQuickItem*>(Ui().BrushSoftnessLabel),
                              static_cast<QQuickItem*>(Ui().BrushOpacityLabel)})
    EXPECT_FALSE(control->isEnabled());
  EXPECT_TRUE(Ui().BrushSize->isEnabled());
  // The eraser overrides the 80 set above, so the stamp must come out hard whatever the softness
  // control holds.
  EXPECT_EQ(W().StampSoftness(), 0.0f);
  const QImage hard = W().EnsureViewStamp();
  const PixelBuffer wanted = MaskTools::BrushStamp(40, 0);
  ASSERT_EQ(hard.width(), wanted.Width);
  // Compares one pixel 15 to the right of the centre, inside the radius of 20. The shift by 24
  // takes the alpha byte out of the ARGB value.
  EXPECT_EQ(qAlpha(hard.pixel(wanted.Width / 2 + 15, wanted.Height / 2)), wanted.Pixels[static_cast<size_t>(
                                                                            wanted.Height / 2) * wanted.Width +
                                                                        wanted.Width / 2 + 15] >> 24);
  EXPECT_NE(hard, soft);
}

TEST_F(MainWindowBrushPanelTest, TheWheelZoomsWhileThePanelIsOpenButNotDuringAStroke) {
  auto wheel = [&] {
    // An angle delta of 120 is one notch of an ordinary wheel; the pixel delta stays empty, as it
    // does for such a mouse.
    QWheelEvent turn(QPointF(At(100, 75)), QPointF(At(100, 75)), QPoint(), QPoint(0, 120), Qt::NoButton, {},
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(W().Window(), &turn);
  };
  const double zoom = W().View().Zoom;
  Press(At(100, 75));
  wheel();
  EXPECT_EQ(W().View().Zoom, zoom);
  // Ends the stroke without a release, so the second turn of the wheel meets an open panel with no
  // stroke and no job started.
  W().DisposeLayers();
  now_ += 1000;
  wheel();
  EXPECT_NE(W().View().Zoom, zoom);
}

TEST_F(MainWindowBrushPanelTest, ThePanelReopensWhereItWasClosedAlsoAfterADrag) {
  const QPointF first = Ui().BrushPanel->position();
  const QPoint grip = Ui().BrushPanel->mapToScene(QPointF(150, 6)).toPoint();
  QTest::mousePress(W().Window(), Qt::LeftButton, {}, grip);
  // Six moves of (10, -8) add up to (60, -48), the very point where the button is released, so the
  // release itself adds no further movement.
  for (int i = 1; i <= 6; ++i) QTest::mouseMove(W().Window(), grip + QPoint(10 * i, -8 * i));
  QTest::mouseRelease(W().Window(), Qt::LeftButton, {}, grip + QPoint(60, -48));
  const QPointF dragged = Ui().BrushPanel->position();
  EXPECT_NE(dragged, first);
  W().CloseBrushPanel(true);
  ASSERT_FALSE(Ui().BrushPanel->isVisible());
  W().OpenBrushPanel();
  EXPECT_EQ(Ui().BrushPanel->position(), dragged);
  EXPECT_FALSE(W().SmartEraserOn());  // the switch does not survive closing
}

TEST_F(MainWindowBrushPanelTest, OpeningClosesTheRotationAndEscapeClosesThePanel) {
  // SetUp leaves the panel open, so it is closed first; the rotation window then stands alone when
  // the panel opens again.
  W().CloseBrushPanel(true);
  W().OpenRotation();
  ASSERT_TRUE(Ui().RotationWindow->isVisible());
  W().OpenBrushPanel();
  EXPECT_FALSE(Ui().RotationWindow->isVisible());
  ASSERT_TRUE(Ui().BrushPanel->isVisible());
  QTest::keyClick(W().Window(), Qt::Key_Escape);
  EXPECT_FALSE(Ui().BrushPanel->isVisible());
}

TEST_F(MainWindowBrushPanelTest, TheAddonIsOfferedOncePerSettingsFileAndNotWhenInstalledOrWithoutAUserFolder) {
  // UserRoot is shared by the whole process, so the old value is kept here and put back at the end
  // for the tests that follow.
  const std::string root = AddOn::UserRoot;
  struct Case {
    std::string Root;
    AddonPlace Place;
    int Offers;
  };
  // Only the first case has a user folder and no add-on installed; the second lacks the folder and
  // the third already has the add-on, so neither makes an offer.
  for (const Case& c : {Case{"/tmp/grisaillerie-offer", AddonPlace::None, 1}, Case{"", AddonPlace::None, 0},
                       Case{"/tmp/grisaillerie-offer", AddonPlace::User, 0}}) {
    Settings::Set("erasernnoffer", "");
    AddOn::UserRoot = c.Root;
    // The place is copied into the lambda because c ends with this turn of the loop while the
    // window keeps the function.
    W().EraserAddonPlace = [place = c.Place] { return place; };
    const int before = AddonWindows();
    W().SetSmartEraser(false);
    W().MaybeOfferEraserAddon();
    W().MaybeOfferEraserAddon();  // the second time never
    EXPECT_EQ(AddonWindows() - before, c.Offers) << c.Root;
    // Only an offer that was really made writes the "0" that holds back the next one; a skipped
    // offer leaves the setting as it was.
    EXPECT_EQ(Settings::Get("erasernnoffer", "1"), c.Offers == 1 ? "0" : "") << c.Root;
  }
  AddOn::UserRoot = root;
  Settings::Set("erasernnoffer", "");
}

TEST_F(MainWindowBrushPanelTest, AStrokeOffThePictureClosesThePanelWithoutAStep) {
  SetSize(4);
  // Shrinking the picture to a third leaves a bare margin in the view, so a press can land on the
  // view and still miss the picture.
  W().View().ZoomAt(W().View().Zoom / 3, W().View().ImageRect().center());
  const QRectF shown = W().View().ImageRect();
  // The press goes 30 units left of the picture, so a margin of more than 40 keeps it on the view.
  // With a size of 4 the dab reaches only about 2 units and cannot touch the picture.
  ASSERT_GT(shown.left(), 40);
  const QPoint outside = Ui().SkPaintBox1->mapToScene(QPointF(shown.left() - 30, shown.center().y())).toPoint();
  Press(outside);
  Release(outside);
  EXPECT_FALSE(Ui().BrushPanel->isVisible());
  EXPECT_EQ(W().Steps.size(), 1u);
}

// The effect brush: a stand-in effect under the selected id records what it
// was given and paints the piece white.
struct Seen {
  // The offsets start at -1, which no piece inside the picture can have, so a test can tell a
  // recorded offset from an effect that never ran.
  int Width = 0, Height = 0, PatchX = -1, PatchY = -1;
  bool Background = false;
  std::shared_ptr<const PixelBuffer> Whole;
};

class EffectBrushTest : public MainWindowBrushPanelTest {
 protected:
  // The caller must hold the returned object in a variable for as long as the effect may run; a
  // temporary would end at once. The effect writes through this, so the fixture must outlive the
  // run too.
  EffectRegistry::ScopedReplacement Recorder(int id, bool vector) {
    EffectFunc paint = [this, vector](const PixelBuffer& source, int32_t, int32_t, int32_t, int32_t, int32_t,
                                      EffectContext& context) {
      // This runs off the test's thread. The tests read seen_ only after Apply has waited for the
      // job to finish, so it needs no lock.
      seen_ = {source.Width, source.Height, context.PatchX, context.PatchY, context.Background != nullptr,
               context.PatchSource};
      if (vector) {
        auto form = std::make_shared<VectorPicture>();
        form->Width = source.Width;
        form->Height = source.Height;
        // This colour and the stroke width below are distinctive values that the Vectorize test
        // expects to find again in the patch.
        form->Backdrop = 0xFF102030u;
        form->Stroke = 2.5f;
        form->Shapes = MakeArray(std::vector<VectorShape>(1));
        context.Vector = form;
      }
      PixelBuffer out(source.Width, source.Height);
      std::fill(out.Pixels.begin(), out.Pixels.end(), 0xFFFFFFFFu);
      return out;
    };
    // Both entries get the same function, so the call is recorded whichever of the two the runner
    // picks.
    return EffectRegistry::ScopedReplacement(id, {paint, paint});
  }
  // A 10 x 10 square of the mask at (90, 70).
  std::shared_ptr<const PixelBuffer> Square() {
    auto mask = std::make_shared<PixelBuffer>(kW, kH);
    for (int y = 70; y < 80; ++y)
      for (int x = 90; x < 100; ++x) mask->Pixels[static_cast<size_t>(y) * kW + x] = 0xFFFFFFFFu;
    return mask;
  }
  // The half-open bounds of Square(): columns 90 to 99 and rows 70 to 79. The mask and this box
  // must change together.
  static constexpr MaskTools::Rectangle kBox{90, 70, 100, 80};
  // Applies the mask without the eraser and waits for the callback, which writes to locals of this
  // function. The result tells whether the job was started, not whether it pushed a step.
  bool Apply(float opacity) {
    bool started = false, finished = false;
    W().ApplyMask(Square(), kBox, false, opacity).then([&](bool ok) {
      started = ok;
      finished = true;
    });
    EXPECT_TRUE(testing::WaitFor([&] { return finished; }));
    return started;
  }
  Seen seen_;
};

TEST_F(EffectBrushTest, TheEffectRunsOnThePieceAroundTheMaskWithItsOffsetAndTheBackgroundOption) {
  // The expected piece comes from the same two pictures and the same box that the window works
  // with, so the test does not fix its size by hand.
  const MaskTools::Context piece = MaskTools::ContextRect(*W().Steps[0].Buffer, *W().Steps[0].Source, kBox);
  ASSERT_TRUE(piece.Ok);
  for (const bool erase : {true, false}) {
    W().EffectId = 300;
    auto recorder = Recorder(300, false);
    W().EraseBackground = erase;
    // Goes back to the first step, so the second pass replaces the step pushed by the first and
    // the count is 2 both times.
    W().ShowStep(0);
    ASSERT_TRUE(Apply(0.5f));
    ASSERT_EQ(W().Steps.size(), 2u);
    EXPECT_EQ(seen_.Width, piece.Area.X1 - piece.Area.X0);
    EXPECT_EQ(seen_.Height, piece.Area.Y1 - piece.Area.Y0);
    EXPECT_EQ(seen_.PatchX, piece.SourceX);
    EXPECT_EQ(seen_.PatchY, piece.SourceY);
    EXPECT_EQ(seen_.Whole, W().Steps[0].Source);  // the whole source as the patch's picture
    EXPECT_EQ(seen_.Background, !erase);
    const HistoryStep& step = W().Steps[1];
    EXPECT_EQ(step.Source, W().Steps[0].Source);
    EXPECT_EQ(step.Vector, nullptr);
    // Half of white over grey inside the mask, grey outside it.
    const uint32_t inside = step.Buffer->Pixels[static_cast<size_t>(75) * kW + 95];
    // Half opacity of white over grey gives (128 + 255) / 2 = 191; the tolerance of 2 leaves room
    // for rounding.
    EXPECT_NEAR(static_cast<int>((inside >> 16) & 0xFF), (0x80 + 0xFF) / 2, 2);
    // Column 80 lies ten pixels left of the mask and must keep its exact grey, although the effect
    // paints its whole piece white.
    EXPECT_EQ(step.Buffer->Pixels[static_cast<size_t>(75) * kW + 80], 0xFF808080u);
  }
}

TEST_F(EffectBrushTest, VectorizeOnAVectorResultAddsOnePatchAtTheBrushOpacityOtherEffectsNone) {
  auto form = std::make_shared<VectorPicture>();
  form->Width = kW;
  form->Height = kH;
  form->Shapes = MakeArray(std::vector<VectorShape>(2));
  const Picture picture = W().Steps[0].Buffer;
  // The same picture serves as buffer and source; what matters is the vector form, which makes
  // this step 1 a vector result.
  W().PushStep(picture, HistoryStep::ToImage(*picture), picture, HistoryStep::ToImage(*picture), form);
  struct Case {
    int Id;
    bool Patched;
  };
  for (const Case c : {Case{505, true}, Case{300, false}}) {
    W().EffectId = c.Id;
    auto recorder = Recorder(c.Id, true);
    // Applying from step 1 puts the outcome at index 2 each time, replacing what the case before
    // it left there.
    W().ShowStep(1);  // the step with the vector form
    ASSERT_TRUE(Apply(0.4f));
    ASSERT_EQ(W().Steps.size(), 3u) << c.Id;
    const auto& vector = W().Steps[2].Vector;
    if (!c.Patched) {
      EXPECT_EQ(vector, nullptr);
      continue;
    }
    ASSERT_NE(vector, nullptr);
    ASSERT_EQ(Items(vector->Patches).size(), 1u);
    // The two shapes of the old form stay as they are; the effect's own single shape must not
    // replace them, as the new work goes into the patch.
    EXPECT_EQ(vector->Shapes, form->Shapes);
    const VectorPatch& patch = Items(vector->Patches)[0];
    const MaskTools::Context piece = MaskTools::ContextRect(*picture, *picture, kBox);
    EXPECT_EQ(patch.X, piece.Area.X0);
    EXPECT_EQ(patch.Y, piece.Area.Y0);
    EXPECT_EQ(patch.Width, piece.Area.X1 - piece.Area.X0);
    EXPECT_EQ(patch.Height, piece.Area.Y1 - piece.Area.Y0);
    EXPECT_EQ(patch.Opacity, 0.4f);
    EXPECT_EQ(patch.Backdrop, 0xFF102030u);
    EXPECT_EQ(patch.Stroke, 2.5f);
    const auto coverage = patch.DecodeMask();
    ASSERT_TRUE(coverage.has_value());
    // The decoded mask starts at the patch's corner, so picture point (95, 75) is shifted by X and
    // Y first. With a corner at (80, 60) it would be column 15 of row 15.
    EXPECT_EQ((*coverage)[static_cast<size_t>(75 - patch.Y) * patch.Width + (95 - patch.X)], 255);
    // The piece reaches beyond the mask on its sides, so its first pixel is a corner that the mask
    // leaves uncovered.
    EXPECT_EQ((*coverage)[0], 0);
  }
}

TEST_F(EffectBrushTest, AnEffectThatFinishesAfterTheJobWasCancelledPushesNothing) {
  // Atomic because the effect and the test use them from different threads: inside reports that
  // the effect has begun, and release lets it return.
  std::atomic<bool> inside{false}, release{false};
  EffectFunc slow = [&](const PixelBuffer& source, int32_t, int32_t, int32_t, int32_t, int32_t, EffectContext&) {
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return PixelBuffer(source.Width, source.Height);
  };
  EffectRegistry::ScopedReplacement replaced(300, {slow, slow});
  W().EffectId = 300;
  bool finished = false;
  W().ApplyMask(Square(), kBox, false, 1.0f).then([&](bool) { finished = true; });
  EXPECT_EQ(W().RunningId, 300);
  ASSERT_TRUE(testing::WaitFor([&] { return inside.load(); }));
  // Cancelled only once the effect is known to be running and before it may return, so its picture
  // always arrives after the cancellation.
  W().RunCts->Cancel();  // the effect does not look at its token
  release = true;
  // The effect and the callback both use locals of this test by reference, so the end of the job
  // is awaited before anything else is checked.
  ASSERT_TRUE(testing::WaitFor([&] { return finished; }));
  EXPECT_EQ(W().RunningId, -1);
  EXPECT_EQ(W().Steps.size(), 1u);
  EXPECT_FALSE(Ui().MessageShade->isVisible());
  EXPECT_TRUE(Ui().BrushPanel->isVisible());
}

TEST_F(EffectBrushTest, AStrokeWithAnEffectTheRunnerDoesNotKnowClosesThePanel) {
  W().EffectId = 99999;
  // A press and a release on one spot already make a stroke of one dab, which is enough to ask for
  // the effect.
  Press(At(100, 75));
  Release(At(100, 75));
  ASSERT_TRUE(testing::WaitFor([&] { return !Ui().BrushPanel->isVisible(); }));
  EXPECT_EQ(W().Steps.size(), 1u);
  EXPECT_FALSE(Ui().MessageShade->isVisible());
}

TEST_F(EffectBrushTest, AReleasedStrokePaintsTheEffectAndThePanelStaysOpen) {
  W().EffectId = 300;
  auto recorder = Recorder(300, false);
  // At full opacity the recorder's white replaces the grey, so the check below can ask for nearly
  // 0xFF.
  Ui().BrushOpacity->setProperty("value", 100);
  // Sized in picture pixels, so the stroke's middle is covered whatever room the
  // window gives the picture.
  SetSize(12 * Scale());
  const QRectF pressedOver = W().View().ImageRect();
  Press(At(60, 60));
  MoveTo(At(90, 60));
  Release(At(90, 60));
  const QRectF releasedOver = W().View().ImageRect();
  ASSERT_TRUE(testing::WaitFor([&] { return W().Steps.size() == 2 && W().RunningId == -1; }));
  // White through the stroke's middle (its coverage there is all but full).
  // The middle is looked for a few rows either side, since a window that
  // settles its layout late can move the picture under the pointer by a pixel
  // or two between the press and the release.
  uint32_t brightest = 0;
  // Column 75 is halfway between the press at 60 and the release at 90. A brush 12 pixels wide
  // covers about rows 54 to 66, so rows 56 to 64 stay within the stroke.
  for (int y = 56; y <= 64; ++y)
    brightest = std::max(brightest, W().Steps[1].Buffer->Pixels[static_cast<size_t>(y) * kW + 75] & 0xFF);
  EXPECT_GE(brightest, 0xFCu) << "picture shown from " << pressedOver.x() << ", " << pressedOver.y() << " at width "
                               << pressedOver.width() << " on the press, from " << releasedOver.x() << ", "
                               << releasedOver.y() << " at width " << releasedOver.width() << " on the release";
  // Row 100 is forty rows below the stroke, so the grey there must be exactly as it was.
  EXPECT_EQ(W().Steps[1].Buffer->Pixels[static_cast<size_t>(100) * kW + 75], 0xFF808080u);
  EXPECT_TRUE(Ui().BrushPanel->isVisible());
  EXPECT_FALSE(W().Stroking());
}

}  // namespace
}  // namespace gr
