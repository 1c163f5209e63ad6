// The quick-start tour over the window: its seventeen steps, starting it,
// and the keys it takes while it is shown.
#include <QKeyEvent>
#include <QPointer>

#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/PreviewBox.h"
#include "app/Controls/QuickStart.h"
#include "app/Controls/SvgIcon.h"
#include "app/Dialogs/AdvWindow.h"
#include "app/Dialogs/EffectGalleryWindow.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"

namespace gr {

namespace {

// In screenshot mode the tour's clock moves a fixed 50 ms a frame and rests
// 1.5 s after the shown step began, so that one command line always draws
// the same picture (the highlight has settled, the pulse and the arrow
// stand at the same phase).
constexpr double ScreenshotRest = 1.5;

// Each call of the returned clock is one frame. It goes on by 0.05 but not past the rest: for a
// step begun at 2.0 it runs up to 3.5 and then returns 3.5 each time. The count is held by a
// shared pointer, so copies of the function go on from the same time.
std::function<double()> ScreenshotClock(QPointer<QuickStart> tour) {
  auto now = std::make_shared<double>(0);
  return [tour, now] {
    // With the tour gone or no step shown yet there is no rest, and infinity lets the clock run
    // on. The max below it keeps the clock from going back when the rest lies behind the time
    // already reached.
    const double rest =
        tour && tour->Index >= 0 ? tour->StepStart + ScreenshotRest : std::numeric_limits<double>::infinity();
    *now = std::max(*now, std::min(*now + 0.05, rest));
    return *now;
  };
}

}  // namespace

// Finds a menu row by the tag of its label, not by the text on screen, and returns the label
// rather than the row. Null when no row has that tag, so a caption used in TourSteps must match
// its tag exactly.
QQuickItem* MainWindow::MenuItem(const std::string& caption) const {
  const QString wanted = QString::fromStdString(caption);
  for (const auto& [row, run] : MenuRowList) {
    auto* label = row->property("labelItem").value<QQuickItem*>();
    if (label != nullptr && label->property("tag").toString() == wanted) return label;
  }
  return nullptr;
}

// A picture of 960 by 1440 is centred on a chosen point instead of its middle, which would be 480,
// 720. For other sizes, dividing by 2.0 keeps the half pixel: a width of 961 gives 480.5.
void MainWindow::CentrePreview() {
  if (!Source) return;
  if (Source->Width == 960 && Source->Height == 1440) CentrePreviewAt(460, 500);
  else CentrePreviewAt(Source->Width / 2.0, Source->Height / 2.0);
}

// Both are needed: TurnResult, for one, sets Busy while RunningId stays -1.
bool MainWindow::Applying() const { return RunningId != -1 || Busy; }

// Builds the steps in the order they are shown. Nothing is opened or changed here: the work sits
// in functions that capture this window, so the steps must not be called after it is gone.
std::vector<QuickStart::Step> MainWindow::TourSteps() {
  using Step = QuickStart::Step;
  // The control is fixed when the steps are built; menuRow instead searches the menu at each call
  // and so finds the row that is there by then.
  auto named = [](QQuickItem* control) { return [control] { return control; }; };
  // Only the pointer to the caption is kept, so it must be a string literal or something else that
  // lives as long as the tour.
  auto menuRow = [this](const char* caption) { return [this, caption] { return MenuItem(caption); }; };
  // What the steps that act remember between their action and leaving.
  struct Marks {
    bool SplitOn = false;
    bool CombineOpened = false;
    QPointer<AdvWindow> Gallery;
  };
  // Shared because the steps' functions run long after this method has returned; Act and Leave of
  // a step must see the same marks.
  auto marks = std::make_shared<Marks>();
  // A card with its target (none: in the middle), title, text and icon.
  auto card = [](std::function<QQuickItem*()> target, const char* title, const char* text, const char* icon) {
    Step step;
    step.Target = std::move(target);
    step.Title = title;
    step.Text = text;
    step.Icon = icon;
    return step;
  };
  std::vector<Step> steps;

  steps.push_back(card(nullptr, "Welcome to Grisaillerie", "A one-minute tour of the basics.", "hello"));

  // The reference is good only until the next step is added, since the vector may then move its
  // elements. Each step is therefore filled in completely before the following one is begun.
  Step& open = steps.emplace_back(card(named(ui_.SpeedButton1), "Open image", "Or drop it onto the canvas.", "open"));
  // A picture the user has already opened is kept for the tour.
  open.Act = [this] {
    if (!Source) LoadDefaultImage();
  };
  open.AdvanceAfterAct = true;

  Step& pick = steps.emplace_back(
      card(named(ui_.EffectsLayout), "Pick an effect", "Open a category, click an effect.", "effect"));
  pick.Act = [this] {
    CentrePreview();
    SelectEffect(200);
    RevealEffect(200);
  };
  pick.AdvanceAfterAct = true;

  steps.push_back(card(named(ui_.Image1), "Preview", "A quick look at the result, zoomable.", "preview"));
  steps.push_back(card(named(ui_.ParamsRect), "Adjust", "The preview follows the sliders.", "sliders"));

  // Next moves the highlight to the workspace; the tour then applies the
  // effect itself.
  Step& apply = steps.emplace_back(card(named(ui_.Button1), "Apply effect", "The whole picture is drawn.", "apply"));
  apply.Act = [] {};
  apply.TargetAfterAct = named(ui_.WorskpaceRect);
  apply.NoActBackwards = true;
  apply.HoldWhileApplying = true;
  apply.ClickTarget = true;

  Step& compare = steps.emplace_back(
      card(named(ui_.SpeedButton24), "Compare", "Before and after, side by side.", "compare"));
  // A split view the user had on already is left alone and not marked. The mark is read back from
  // the view after the switch, so it is set only if the split really came on.
  compare.Act = [this, marks] {
    if (View().Split) return;
    ToggleSplitView();
    marks->SplitOn = View().Split;
  };
  // Undoes only what Act did, and only if the split is still on. Clearing the mark makes a second
  // call harmless and lets the step start afresh when it is entered again.
  compare.Leave = [this, marks] {
    if (marks->SplitOn && View().Split) ToggleSplitView();
    marks->SplitOn = false;
  };
  compare.TargetAfterAct = named(ui_.WorskpaceRect);

  Step& history = steps.emplace_back(card(named(ui_.HistoryToggle), "Show gallery", "", "history"));
  history.Hint = "Right-click: set as source or result\nDrag & drop: blend with current";
  // This is remembered in the window and not in the marks, because the gallery stays open past
  // this step; the Closed handler in StartTour hides it again.
  history.Act = [this] {
    if (GalleryShown) return;
    ToggleGallery();
    TourOpenedGallery = true;
  };
  // With no thumbnail to point at, the highlight falls back to the whole history area.
  history.TargetAfterAct = [this] {
    QQuickItem* thumb = FirstGalleryThumb();
    return thumb != nullptr ? thumb : ui_.HistoryRect;
  };
  history.DragDemo = true;

  Step& combine = steps.emplace_back(card(menuRow("Combine source/result"), "Combine source/result",
                                          "Blend the photo with the drawing.", "combine"));
  combine.NeedsMenu = true;
  // Does nothing without a shown step or when the panel is open already. Whether the panel came up
  // is read from its visibility, so Leave closes only a panel that this step opened.
  combine.Act = [this, marks] {
    if (StepIndex < 0 || ui_.CombineShade->isVisible()) return;
    CloseMenu();
    OpenCombine(Source, nullptr);
    marks->CombineOpened = ui_.CombineShade->isVisible();
  };
  // The target is the first child of the shade, not the shade itself; null while the panel is
  // hidden or has no children.
  combine.TargetAfterAct = [this]() -> QQuickItem* {
    if (!ui_.CombineShade->isVisible()) return nullptr;
    const QList<QQuickItem*> children = ui_.CombineShade->childItems();
    return children.isEmpty() ? nullptr : children.front();
  };
  combine.ActAgain = [this, marks] {
    if (marks->CombineOpened) ApplyCombine();
  };
  combine.TargetAfterActAgain = named(ui_.WorskpaceRect);
  combine.Leave = [this, marks] {
    if (marks->CombineOpened) CloseCombine();
    marks->CombineOpened = false;
  };

  steps.push_back(card(named(ui_.SpeedButton2), "Save", "Keep your artwork.", "save"));

  Step& gallery = steps.emplace_back(
      card(named(ui_.EffectGalleryIcon), "Effect gallery", "Every effect on one page (Ctrl+G).", "gallery"));
  // The gallery is taken from the top of the dialogs just after it was asked for. If something
  // else is on top, the cast gives null and the step's other functions do nothing.
  gallery.Act = [this, marks] {
    ShowEffectGallery();
    marks->Gallery = qobject_cast<EffectGalleryWindow*>(AdvWindow::Top());
    // Below the tour, so that the card stays on top of it.
    if (marks->Gallery && QuickStart::Current() != nullptr) marks->Gallery->setZ(QuickStart::Current()->z() - 1);
  };
  gallery.TargetAfterAct = [marks]() -> QQuickItem* {
    return marks->Gallery && AdvWindow::Top() == marks->Gallery ? marks->Gallery->Frame() : nullptr;
  };
  // Closes the gallery only while it is still the top dialog. The guarded pointer has become null
  // by itself if the window was deleted in the meantime.
  gallery.Leave = [marks] {
    if (marks->Gallery && AdvWindow::Top() == marks->Gallery) marks->Gallery->Close(false);
    marks->Gallery = nullptr;
  };

  // Reads the member when the target is asked for, so an expander made after these steps were
  // built is still found.
  steps.push_back(card([this] { return FavExpander; }, "Favourites",
                       "Click the star next to an effect to keep it here", "star"));
  // The first text of each row is both the title of the card and the tag MenuItem searches for;
  // changing it for the title alone would lose the target.
  for (auto [caption, text, icon] : {std::tuple{"Script Editor", "Chain effects into your own recipes.", "script"},
                                     {"Batch mode", "Process a whole folder at once.", "batch"},
                                     {"Quick start", "Replay this tour from the menu.", "tour"}}) {
    Step& row = steps.emplace_back(card(menuRow(caption), caption, text, icon));
    row.NeedsMenu = true;
  }
  steps.push_back(card(named(ui_.SpeedButton8), "Help", "The full manual, a click away.", "help"));
  steps.push_back(card(nullptr, "Have fun!", "Now try it with your own photos.", "done"));
  return steps;
}

// Opens the tour and moves it on by stepsOn presses of the Right key, so what each press does is
// left to HandleKey, as with a key from the user. With 0 it stays at the first card.
void MainWindow::StartTour(int stepsOn) {
  CloseMenu();
  QuickStart::Host host;
  host.Root = ui_.Root;
  host.MenuContainer = ui_.MenuContainer;
  host.ToggleMenu = [this] { ToggleMenu(); };
  host.Applying = [this] { return Applying(); };
  host.Apply = [this] { Button1Click(nullptr); };
  host.DragSource = [this] { return FirstGalleryThumb(); };
  host.DropTarget = [this] { return ui_.WorskpaceRect; };
  if (QuickStart::Current() != nullptr) return;  // one tour at a time
  auto* tour = new QuickStart(std::move(host), TourSteps());
  // Set before Show, so that the tour does not start on one clock and go on with another.
  if (Settings::ScreenshotMode()) tour->Clock = ScreenshotClock(tour);
  // The gallery is hidden again only if the tour opened it and the user has not closed it since.
  tour->add_Closed([this] {
    if (TourOpenedGallery && GalleryShown) ToggleGallery();
    TourOpenedGallery = false;
  });
  tour->Show();
  // A press may end the tour, so the pointer is compared with the current tour before each use.
  for (int i = 0; i < stepsOn && QuickStart::Current() == tour; ++i) tour->HandleKey(Qt::Key_Right);
}

// True as well when no tour is shown. The screenshot clock stops at exactly this sum, so the
// comparison must allow equality or it would not be met.
bool MainWindow::TourSettled() const {
  const QuickStart* tour = QuickStart::Current();
  return tour == nullptr || tour->FrameTime >= tour->StepStart + ScreenshotRest;
}

// Returns whether the tour took the key. While it is shown it takes each key, even one it has no
// use for, so that none reaches the window below.
bool MainWindow::TourKeys(QKeyEvent& key) {
  QuickStart* tour = QuickStart::Current();
  if (tour == nullptr) return false;
  // A dialog opened above the tour takes its own keys.
  if (AdvWindow* dialog = AdvWindow::Top(); dialog != nullptr && dialog->isVisible() && dialog->z() > tour->z())
    return false;
  key.accept();
  tour->HandleKey(key.key());
  return true;
}

}  // namespace gr
