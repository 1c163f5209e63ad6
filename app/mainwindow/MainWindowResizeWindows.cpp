// The resize, texture and frame windows on their shades. The resize window
// links its four boxes, enlarges the current step on the pool with progress
// and cancellation, and pushes the resized pictures as one step.
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickWindow>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <tuple>

#include "app/Lang.h"
#include "app/NumberText.h"
#include "app/Settings.h"
#include "app/TextTools.h"
#include "app/Controls/FmxLabel.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/NumberBox.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/Errors.h"
#include "core/addons/AddOn.h"
#include "core/image/Geometry.h"
#include "core/upscale/Upscaler.h"
#include "core/vector/VectorPicture.h"

namespace gr {

namespace {

// Keeps four boxes, width, height and their two percentages, in agreement, and turns them into a
// new history step. Typing passes a filter, then LinkResizeBoxes, whose own writes are kept from
// coming back by resizeGuard_. ApplyResize reads the boxes, works on a copy of the step on the
// pool and returns to the UI thread to push the result. While it runs, resizeCts_ is set; this one
// pointer blocks a second start, turns Cancel and Escape into a cancellation and filters late
// progress. The add-on offers share one helper that downloads in the background.
QString Qs(const std::string& text) { return QString::fromStdString(text); }

// Sees a resize box's typed text before the box, and links the boxes again
// after it corrected the text when the box lost the focus.
class ResizeBoxFilter : public QObject {
 public:
  ResizeBoxFilter(QQuickItem* box, int limit, const bool& guard, std::function<void()> relink)
      : QObject(box), limit_(limit), guard_(guard), relink_(std::move(relink)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const QString typed = static_cast<QKeyEvent*>(event)->text();
      // Keys without printable text (arrows, Backspace, Enter, shortcuts) pass.
      const bool printable = std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.isPrint(); });
      // Keys without text give an empty string, which both tests accept, so they reach the box.
      if (printable && !MainWindow::ResizeTextAllowed(typed.toStdString())) {
        event->accept();
        return true;
      }
    } else if (event->type() == QEvent::FocusOut && !guard_) {
      const std::string text = watched->property("text").toString().toStdString();
      // No value means the text can stay. After a correction the link is made by hand, since the
      // textChanged handler ignores a box without the active focus.
      if (auto clamped = MainWindow::ClampedResizeText(text, limit_)) {
        watched->setProperty("text", QString::fromStdString(*clamped));
        relink_();
      }
    } else if (event->type() == QEvent::FocusIn) {
      QMetaObject::invokeMethod(watched, "selectAll");
    }
    return false;
  }

 private:
  int limit_;
  // A reference, so that the filter sees the window's current guard; the flag must outlive the
  // filter.
  const bool& guard_;
  std::function<void()> relink_;
};

}  // namespace

// Judges the typed characters alone, not the text they end up in. Something like "5-3" can still
// arise and is dealt with by ClampedResizeText.
bool MainWindow::ResizeTextAllowed(std::string_view typed) {
  return std::all_of(typed.begin(), typed.end(),
                     [](char c) { return c == '+' || c == '-' || (c >= '0' && c <= '9'); });
}

// Returns the replacement text, or nothing if the text is fine. With a limit of 1000, "1500"
// becomes "1000", while "-5", "12a" and an empty text become "0"; "+7" and "-0" are left as they
// are.
std::optional<std::string> MainWindow::ClampedResizeText(std::string_view text, int limit) {
  std::string_view number = TextTools::Trim(text);
  bool negative = false;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  const bool whole = !number.empty() && std::all_of(number.begin(), number.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!whole) return "0";
  // Saturates far above any limit, so long runs of digits stay large.
  long long value = 0;
  // Ten times 2^40 still fits a long long, so the multiplication cannot overflow however many
  // digits follow.
  for (char c : number) value = std::min<long long>(value * 10 + (c - '0'), 1LL << 40);
  if (negative && value != 0) return "0";
  if (value > limit) return std::to_string(limit);
  return std::nullopt;
}

std::optional<int> MainWindow::ReadWhole(QQuickItem* box) {
  return NumberText::ParseInt32(box->property("text").toString().toStdString());
}

// The two side lengths may go up to 20000 pixels, the percentages up to 1000.
int MainWindow::ResizeLimit(QQuickItem* box) const { return box == ui_.ResizeW || box == ui_.ResizeH ? 20000 : 1000; }

void MainWindow::PutResizeBox(QQuickItem* box, double value) {
  const double limit = ResizeLimit(box);
  // NaN has to be caught first: clamp would let it through, and its conversion to int is
  // undefined.
  const double kept = std::isnan(value) ? 0 : std::clamp(value, 0.0, limit);
  box->setProperty("text", QString::number(static_cast<int>(std::nearbyint(kept))));
}

// Recomputes the other boxes from the one that changed. Text that is not a whole number changes
// nothing, so a box emptied while typing does not wipe the rest.
void MainWindow::LinkResizeBoxes(QQuickItem* changed) {
  if (!Source || resizeGuard_) return;
  const std::optional<int> typed = ReadWhole(changed);
  if (!typed) return;
  const float v = static_cast<float>(*typed);
  const float w0 = static_cast<float>(Source->Width), h0 = static_cast<float>(Source->Height);
  resizeGuard_ = true;
  // Unlocked, each side is tied to its own percentage: with a source of 800 by 600, a width of 400
  // sets its percentage to 50 and leaves the height alone.
  if (!ui_.ResizeLock->property("checked").toBool()) {
    if (changed == ui_.ResizeW) PutResizeBox(ui_.ResizePW, v / w0 * 100);
    if (changed == ui_.ResizePW) PutResizeBox(ui_.ResizeW, v / 100 * w0);
    if (changed == ui_.ResizeH) PutResizeBox(ui_.ResizePH, v / h0 * 100);
    if (changed == ui_.ResizePH) PutResizeBox(ui_.ResizeH, v / 100 * h0);
  } else {
    const float a = w0 / h0;
    // Locked, whatever was typed is first turned into a width. For 800 by 600, 50 percent of the
    // height gives 300 and, times the aspect, a width of 400; the others follow from that.
    float w = changed == ui_.ResizeW ? v : changed == ui_.ResizeH ? v * a : changed == ui_.ResizePW ? v / 100 * w0
                                                                                                     : v / 100 * h0 * a;
    // The greatest width at which neither side passes 20000. A source of 600 by 800 has an aspect
    // of 0.75, so the width stops at 15000, where the height reaches 20000.
    const float most = std::min(20000.0f, 20000.0f * a);
    const bool clamped = w > most;
    if (clamped) w = most;
    const float p = w / w0 * 100;
    const std::pair<QQuickItem*, float> writes[] = {
        {ui_.ResizeW, w}, {ui_.ResizeH, w / a}, {ui_.ResizePW, p}, {ui_.ResizePH, p}};
    // The box being typed in is left out, so its text is not rewritten under the cursor, unless
    // the value had to be cut.
    for (auto [box, value] : writes)
      if (box != changed || clamped) PutResizeBox(box, value);
  }
  resizeGuard_ = false;
}

// Accepts a comma as the decimal sign, so "12,5" reads as 12.5; unreadable text counts as 0.
double MainWindow::ReadDecimal(std::string_view text) {
  std::string pointed(text);
  std::replace(pointed.begin(), pointed.end(), ',', '.');
  return NumberText::ParseInvariantDouble(pointed, false).value_or(0);
}

double MainWindow::ReadDecimal(QQuickItem* box) { return ReadDecimal(box->property("text").toString().toStdString()); }

bool MainWindow::UpscalerInstalled() { return AddOn::UpscaleNN.Place() != AddonPlace::None; }

void MainWindow::FillResizeMethods(int index) {
  QStringList names{Qs(Lang::T("Smooth")), Qs(Lang::T("Sharp"))};
  if (AddOn::UpscaleNN.HasUserPath() || UpscalerInstalled()) names.push_back(Qs(Lang::T("Best (slow)")));
  resizeGuard_ = true;
  ui_.ResizeMethod->setProperty("model", names);
  // The third entry may be missing; an index that pointed to it then becomes -1, no selection. The
  // guard keeps this from setting off the add-on offer.
  ui_.ResizeMethod->setProperty("currentIndex", index < names.size() ? index : -1);
  resizeGuard_ = false;
}

void MainWindow::WireResize() {
  Upscale = Upscaler::Upscale;
  for (QQuickItem* box : {ui_.ResizeW, ui_.ResizePW, ui_.ResizeH, ui_.ResizePH}) {
    box->installEventFilter(new ResizeBoxFilter(box, ResizeLimit(box), resizeGuard_, [this, box] { LinkResizeBoxes(box); }));
    SignalRelay::Connect(box, "textChanged", [this, box] {
      // Limited to the box in use. Text written into the other boxes by the program must not start
      // a link of its own.
      if (!resizeGuard_ && box->hasActiveFocus()) LinkResizeBoxes(box);
    });
    if (NumberBox* number = NumberBox::Of(box))
      QObject::connect(number, &NumberBox::ValueChanged, this, [this, box] { LinkResizeBoxes(box); });
  }
  auto cancel = [this] { CancelOrCloseResize(); };
  SignalRelay::Connect(ui_.ResizeClose, "clicked", cancel);
  SignalRelay::Connect(ui_.ResizeCancel, "clicked", cancel);
  SignalRelay::Connect(ui_.ResizeOk, "clicked", [this] { ApplyResize(); });
  SignalRelay::Connect(ui_.ResizeLock, "checkedChanged", [this] {
    // When the lock is closed the width leads and the height is adapted to it.
    if (ui_.ResizeLock->property("checked").toBool()) LinkResizeBoxes(ui_.ResizeW);
  });
  const std::string stored = Settings::Get("upscalemethod", "");
  const auto found = std::find(UpscaleMethods.begin(), UpscaleMethods.end(), stored);
  // The position in UpscaleMethods is also the index in the list, so both must keep the same
  // order. A missing, empty or unknown setting selects 1, Sharp, as does the add-on method while
  // the add-on is not installed.
  int index = found == UpscaleMethods.end() || stored.empty() ? 1 : static_cast<int>(found - UpscaleMethods.begin());
  if (index == 2 && !UpscalerInstalled()) index = 1;
  FillResizeMethods(index);
  SignalRelay::Connect(ui_.ResizeMethod, "currentIndexChanged", [this] {
    if (resizeGuard_ || ui_.ResizeMethod->property("currentIndex").toInt() != 2 || UpscalerInstalled()) return;
    OfferUpscaler()->Then([this](bool) {
      // Asks again what is installed instead of relying on the window's answer, and goes back to
      // Sharp if the add-on is still missing.
      if (!UpscalerInstalled()) ui_.ResizeMethod->setProperty("currentIndex", 1);
    });
  });
}

namespace {

// The add-on window offering one add-on, with its download on the pool as
// the action; the window hears of the download through the callbacks, from
// whichever thread.
std::shared_ptr<DialogResult> OfferAddon(MainWindow& window, AddOn* addon, const std::string& title,
                                         const char* text) {
  AddonWindow::Fetch download = [addon](std::function<void(int)> progress, CancelToken token,
                                        std::function<void(bool)> done) {
    MainWindow::OnPool<bool>([addon, progress, token] { return addon->Download(progress, token); })
        .then([done](QFuture<bool> finished) {
          // A failed or cancelled download throws in result() and is reported as not installed, so
          // done is called in these cases too.
          bool installed = false;
          try {
            installed = finished.result();
          } catch (...) {
          }
          done(installed);
        });
  };
  return window.ShowAddons(title, text, addon->SizeMB, std::move(download));
}

}  // namespace

std::shared_ptr<DialogResult> MainWindow::OfferUpscaler() {
  return OfferAddon(*this, &AddOn::UpscaleNN, Lang::T("Best upscaling add-on"),
                    "To enlarge pictures with \"Best (slow)\" in the Resize window, you can download a free add-on "
                    "(%d MB). You can download or remove it later in the Advanced settings.");
}

void MainWindow::OfferUpscalerAddon() { OfferUpscaler(); }

void MainWindow::OfferHeifAddon() {
  OfferAddon(*this, &AddOn::Heif, Lang::T("HEIC photos add-on"),
             "To open HEIC photos, Grisaillerie needs a free add-on (%d MB). You can download or remove it later in "
             "the Advanced settings.");
}

// True means the key has been dealt with. During a run everything but Escape is swallowed, so no
// shortcut acts behind the window.
bool MainWindow::ResizeKeys(QKeyEvent& key, bool methodListOpen) {
  if (!ui_.ResizeShade->isVisible()) return false;
  const bool running = resizeCts_ != nullptr;
  if (key.key() == Qt::Key_Escape) {
    // An open method list closes itself on Escape; the window has to stay.
    if (methodListOpen) return false;
    CancelOrCloseResize();
    return true;
  }
  if (running) return true;
  if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) {
    QQuickItem* focused = window_->activeFocusItem();
    // A focused button reacts to Enter itself. Applying here as well would, on Cancel, do the
    // opposite of what was asked.
    if (methodListOpen || (focused != nullptr && focused->inherits("QQuickAbstractButton"))) return false;
    ApplyResize();
    return true;
  }
  return false;
}

void MainWindow::CloseResize() {
  if (!ui_.ResizeShade->isVisible()) return;
  ui_.ResizeShade->setVisible(false);
}

void MainWindow::CancelOrCloseResize() {
  if (resizeCts_) {
    // A run is merely asked to stop. The window stays open until ApplyResize's continuation closes
    // it and ShowResizeRunning enables the button again.
    ui_.ResizeCancel->setProperty("enabled", false);
    resizeCts_->Cancel();
    return;
  }
  CloseResize();
}

void MainWindow::OpenResize() {
  if (ToolRefused()) return;
  CloseScriptWindow();
  EndCrop();
  LeaveRotation();
  CloseResize();
  CloseTextWindow();
  FillResizeMethods(ui_.ResizeMethod->property("currentIndex").toInt());
  // All four values are known and consistent, so linking must not recompute one from another in
  // between.
  resizeGuard_ = true;
  ui_.ResizeW->setProperty("text", QString::number(Source->Width));
  ui_.ResizeH->setProperty("text", QString::number(Source->Height));
  ui_.ResizePW->setProperty("text", QStringLiteral("100"));
  ui_.ResizePH->setProperty("text", QStringLiteral("100"));
  resizeGuard_ = false;
  ui_.ResizeShade->setVisible(true);
  ui_.ResizePW->forceActiveFocus();
  QMetaObject::invokeMethod(ui_.ResizePW, "selectAll");
}

void MainWindow::ShowResizeRunning(bool running) {
  for (QQuickItem* item : {ui_.ResizeLock, ui_.ResizeClose, ui_.ResizeOk}) item->setVisible(!running);
  for (QQuickItem* item : {ui_.ResizeW, ui_.ResizePW, ui_.ResizeH, ui_.ResizePH, ui_.ResizeMethod})
    item->setEnabled(!running);
  ui_.ResizeProgress->setVisible(running);
  ui_.ResizeTrack->setVisible(running);
  ui_.ResizeCancel->setEnabled(true);
  // Alone while running, the Cancel button is centred in the 342-wide dialog.
  ui_.ResizeCancel->setWidth(running ? 120 : 90);
  // (342 - 120) / 2 gives the 111.
  ui_.ResizeCancel->setX(running ? 111 : 63);
  ui_.ResizeCancel->setY(running ? 168.5 : 162);
}

void MainWindow::ShowResizeProgress(int percent) {
  ui_.ResizeProgress->SetText(Qs(Lang::Format("Resizing: %d%%", {percent})));
  ui_.ResizeFill->setWidth(percent * ui_.ResizeTrack->width() / 100);
}

void MainWindow::PushTransformed(Picture result, Picture source, std::shared_ptr<const VectorPicture> vector) {
  Picture resultImage = HistoryStep::ToImage(*result);
  // Result and source are often the same picture, and one converted image then serves for both.
  // The comparison has to come before the pointers are moved away below.
  Picture sourceImage = source == result ? resultImage : HistoryStep::ToImage(*source);
  ToolResultPush = true;
  PushStep(std::move(result), std::move(resultImage), std::move(source), std::move(sourceImage), std::move(vector));
  ToolResultPush = false;
}

void MainWindow::PushKeepingCentre(Picture result, Picture source, std::shared_ptr<const VectorPicture> vector) {
  // Moves its arguments out, so it can run just once.
  auto push = [&] { PushTransformed(std::move(result), std::move(source), std::move(vector)); };
  // The picture's centre stays where it was on the canvas; without a shown
  // picture there is no centre to keep.
  if (View().Image)
    View().KeepCentre(push);
  else
    push();
}

// Checks and corrects the boxes, runs the work on the pool and pushes the outcome. Refused while
// there is no step, an effect or other job is running, or a resize is under way.
QFuture<void> MainWindow::ApplyResize() {
  if (StepIndex < 0 || RunningId != -1 || Busy || resizeCts_) return Done();
  // Enter starts the resize while the focus is still in a box, so the correction made on losing
  // the focus has not happened yet.
  for (QQuickItem* box : {ui_.ResizeW, ui_.ResizePW, ui_.ResizeH, ui_.ResizePH}) {
    const std::optional<int> value = ReadWhole(box);
    if (value && *value > ResizeLimit(box)) {
      PutResizeBox(box, ResizeLimit(box));
      LinkResizeBoxes(box);
    }
  }
  const int method = std::max(0, ui_.ResizeMethod->property("currentIndex").toInt());
  Settings::Set("upscalemethod", UpscaleMethods[std::min<size_t>(method, UpscaleMethods.size() - 1)]);
  const int width = ReadWhole(ui_.ResizeW).value_or(0), height = ReadWhole(ui_.ResizeH).value_or(0);
  // A size of zero, or one that cannot be read, closes the window without a new step; the method
  // has been stored by then.
  if (width < 1 || height < 1) {
    CloseResize();
    return Done();
  }
  // A copy, so the worker does not depend on the history, which belongs to the UI thread.
  const HistoryStep step = Steps[StepIndex];
  const std::shared_ptr<CancelSource> cancel = std::make_shared<CancelSource>();
  resizeCts_ = cancel;
  ShowResizeRunning(true);
  ShowResizeProgress(0);
  const QPointer<MainWindow> self(this);
  const std::weak_ptr<CancelSource> run = cancel;
  // Maps one pass onto its share of the bar: the second of two passes reports 50 + percent / 2, so
  // its 40 percent shows as 70.
  auto report = [self, run](int offset, int divisor) {
    return [self, run, offset, divisor](int percent) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, run, shown = offset + percent / divisor] {
            // The test for null matters: after the run both sides could be null and would compare
            // equal, letting late progress through.
            if (self && self->resizeCts_ != nullptr && self->resizeCts_ == run.lock()) self->ShowResizeProgress(shown);
          },
          Qt::QueuedConnection);
    };
  };
  using Made = std::tuple<Picture, Picture, std::shared_ptr<const VectorPicture>>;
  auto work = [step, width, height, method, token = cancel->Token(), report, upscale = Upscale]() -> Made {
    std::shared_ptr<const VectorPicture> vector;
    Picture rendered;
    // A step with a vector picture is drawn afresh at the new size, so its edges stay sharp
    // instead of being enlarged.
    if (step.Vector) {
      vector = std::make_shared<VectorPicture>(Geometry::ResizeVector(*step.Vector, width, height));
      rendered = std::make_shared<PixelBuffer>(step.Vector->Render(width, height, true, token));
    }
    // Two enlargements are needed when the step's result differs from its source and no vector
    // rendering replaces the result.
    const bool twoPasses = !rendered && step.Buffer != step.Source;
    if (rendered && step.Buffer == step.Source) return {rendered, rendered, vector};
    Picture source = std::make_shared<PixelBuffer>(
        upscale(*step.Source, width, height, method, report(0, twoPasses ? 2 : 1), token));
    // In the last case both pointers name the same picture, which PushTransformed recognises.
    Picture result = rendered ? rendered
                     : twoPasses ? std::make_shared<PixelBuffer>(upscale(*step.Buffer, width, height, method,
                                                                          report(50, 2), token))
                                 : source;
    return {result, source, vector};
  };
  return Waiting<Made>(work).then(this, [this, cancel](QFuture<Made> finished) {
    try {
      auto [result, source, vector] = finished.result();
      // The cancellation may come after the last point where the work looked at its token; the
      // finished picture is then dropped as well.
      if (!cancel->IsCancellationRequested())
        PushKeepingCentre(result, source, vector);
    } catch (const OperationCanceled&) {
    } catch (const OutOfMemory& refused) {
      // Said rather than dropped: the user asked for a size this machine cannot hold.
      Alert(refused.what());
    } catch (const std::bad_alloc&) {
    } catch (const std::overflow_error&) {
    } catch (...) {
      JobFailed(std::current_exception());
    }
    // Runs after every outcome. Cleared before the window closes, so that the next resize can
    // start and queued progress finds no run.
    resizeCts_ = nullptr;
    ShowResizeRunning(false);
    CloseResize();
  });
}

}  // namespace gr
