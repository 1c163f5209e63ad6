// The preview of the selected effect on a small window of the source, its
// zoom strip and panning, and the live view of running effects. The effect
// and the snapshots run on pool threads; everything else on the UI thread.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QQuickItem>
#include <QWheelEvent>

#include <algorithm>

#include "app/Controls/ImageView.h"
#include "app/Controls/PreviewBox.h"
#include "app/Controls/SvgIcon.h"
#include "app/Lang.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"

namespace gr {

namespace {

// Shows a square cut of the source, 225 preview pixels wide, and replaces it with the effect's
// result once a pool run delivers one. Zooming and dragging first paint the bare source, then go
// through ZoomSettleTimer and PreviewTimer, so a burst of input settles before a new run. Each run
// gets its own cancel source and context in PreviewCts and PreviewContext; progress, snapshots and
// results compare themselves with these members on arrival, and those of a replaced run are
// dropped.
constexpr double PreviewSide = 225;

void Repaint(PreviewBox* box) { box->Invalidate(); }

}  // namespace

// The side in source pixels shrinks as the zoom grows: 225 at zoom 1, 900 at 0.25, 45 at 5. The
// clamped corner is written back to PreviewX and PreviewY, so callers may leave them out of range.
// A picture smaller than the side is taken whole: 100 pixels wide at zoom 1 gives 0 to 100.
MainWindow::Area MainWindow::PreviewWindow(const PixelBuffer& picture) {
  const int side = ToInt32(RoundEven(PreviewSide / PreviewZoom));
  const int w = picture.Width, h = picture.Height;
  PreviewX = std::clamp(PreviewX, 0, std::max(0, w - side));
  PreviewY = std::clamp(PreviewY, 0, std::max(0, h - side));
  return {PreviewX, PreviewY, PreviewX + std::min(w - PreviewX, side), PreviewY + std::min(h - PreviewY, side)};
}

// Gives the area the effect really works on. The margin is cut off at the picture's edges, so the
// window need not lie in the middle of the region.
MainWindow::Area MainWindow::PreviewMargin(const PixelBuffer& picture, const Area& window, int effectId) const {
  int margin = 0;
  if (effectId == 505) {
    margin = 96;
  } else if (effectId == 510 && !(ComicPrepared && ComicPrepared(picture))) {
    // The comic book works on a picture scaled to 1536 pixels and needs
    // about 420 of them around the window until its per-picture data exists.
    const int longest = std::max(picture.Width, picture.Height);
    const double scale = std::min(2.0, 1536.0 / std::max(1, longest));
    const int f = std::max(window.Width(), window.Height());
    // With a window of 225 and a longest side of 1536 the scale is 1 and the margin (420 - 225) /
    // 2, rounded to 98. At 3072 the scale is 0.5 and the 308 found is held to 225; at 768 the
    // result is negative and becomes 0.
    margin = std::clamp(ToInt32(RoundEven((420 / scale - f) * 0.5)), 0, f);
  }
  if (margin == 0) return window;
  return {std::max(0, window.Left - margin), std::max(0, window.Top - margin),
          std::min(picture.Width, window.Right + margin), std::min(picture.Height, window.Bottom + margin)};
}

// Brings an effect's output back to the window. Output of another size is first resized to the
// region, because the crop offsets below count in region pixels.
MainWindow::Picture MainWindow::CutToWindow(const Picture& picture, const Area& window, const Area& region) {
  if (!picture) return nullptr;
  Picture fitted = picture;
  if (picture->Width != region.Width() || picture->Height != region.Height()) {
    fitted = std::make_shared<const PixelBuffer>(Resample::Resize(*picture, region.Width(), region.Height(),
                                                                  SamplingOptions::LinearMipmapNearest(), false));
  }
  // Without a margin nothing needs cutting. Otherwise a window at 500 in a region starting at 404
  // is cropped from 96.
  if (region == window) return fitted;
  return std::make_shared<const PixelBuffer>(
      fitted->Crop(window.Left - region.Left, window.Top - region.Top, window.Width(), window.Height()));
}

std::function<void()> MainWindow::PreviewNotifier(const std::shared_ptr<CancelSource>& preview) {
  // Called on the effect's background thread, possibly long after the
  // preview run ended; the cancel source identifies the preview that asked.
  const QPointer<MainWindow> self(this);
  const std::weak_ptr<CancelSource> asked = preview;
  return [self, asked] {
    // Posted to the application object, which does not depend on this window; whether the window
    // still exists is checked on the UI thread, just before use.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, asked] {
          const std::shared_ptr<CancelSource> cts = asked.lock();
          // The weak pointer does not keep an old run's cancel source alive, so an expired one
          // means the preview that asked is gone.
          if (!self || !cts || self->PreviewCts != cts || cts->IsCancellationRequested()) return;
          self->PreviewTimer.stop();
          self->PreviewTimer.start();
        },
        Qt::QueuedConnection);
  };
}

// Starts a new preview run and makes the previous one obsolete. PreviewCts is used without a test,
// so it must be set before the first call.
void MainWindow::UpdatePreview() {
  if (!Source || RunningId != -1) return;
  PreviewCts->Cancel();
  const auto cts = std::make_shared<CancelSource>();
  PreviewCts = cts;
  const int id = EffectId;
  const Picture source = Source;
  const Area window = PreviewWindow(*source);
  const Area region = PreviewMargin(*source, window, id);
  // Parameters, source and areas are fixed here on the UI thread; the pool task works on these
  // copies while the controls may change.
  const std::array<int, 5> parameters = CurrentParameters();
  const QPointer<MainWindow> self(this);
  auto progress = [self, cts](int percent) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, cts, percent] {
          // Progress calls queue up, so one can arrive after its run was cancelled or replaced; it
          // must not move the new run's bar.
          if (!self || cts->IsCancellationRequested() || self->PreviewCts != cts) return;
          self->ui_.Image1->Percent = percent;
          Repaint(self->ui_.Image1);
        },
        Qt::QueuedConnection);
  };
  const std::shared_ptr<EffectContext> context =
      MakeEffectContext(id, cts->Token(), progress, source, region.Left, region.Top, nullptr, false);
  context->Notify = PreviewNotifier(cts);
  // From here ShowLive can take snapshots of this run. LiveTimer stops itself at a tick that finds
  // neither a run nor a preview.
  PreviewContext = context;
  LiveTimer.start();
  // Snapshots cover the region including its margin, so they take the same cut as the final
  // result.
  PreviewLiveCut = [window, region](const PixelBuffer& live) {
    return CutToWindow(std::make_shared<const PixelBuffer>(live), window, region);
  };

  const std::vector<int32_t> values(parameters.begin(), parameters.end());
  OnPool<Picture>([texture = TextureOverlay(), id, source, region, window, values, context] {
    const PixelBuffer crop = source->Crop(region.Left, region.Top, region.Width(), region.Height());
    Picture result = texture(std::make_shared<const PixelBuffer>(EffectRunner::Run(id, crop, values, context.get(), true)));
    return HistoryStep::ToImage(*CutToWindow(result, window, region));
  }).then(this, [this, cts, context](QFuture<Picture> done) {
    Picture shown;
    std::optional<std::string> failure;
    bool cancelled = false;
    try {
      // An exception thrown on the pool comes out again here, on the UI thread.
      shown = done.result();
    } catch (const OperationCanceled&) {
      cancelled = true;
    } catch (const std::exception& error) {
      failure = TypeName(error) + ": " + error.what();
    } catch (...) {
      failure = "An unknown error occurred.";
    }
    // Done before the return for cancelled runs, or a cancelled context would stay set and keep
    // LiveTimer ticking. A newer run's context is left alone.
    if (PreviewContext == context) {
      PreviewContext.reset();
      ui_.Image1->Percent = 0;
      Repaint(ui_.Image1);
    }
    if (cancelled || cts->IsCancellationRequested()) return;
    KeepPalette(*context);
    if (failure) {
      // Shown where it cannot be taken for the effect's result.
      ShowStatus(Lang::T("The preview could not be made.") + " " + *failure, false);
      return;
    }
    ui_.Image1->Image = shown;
    Repaint(ui_.Image1);
  });
}

// The test for an empty buffer must stay first: front() is evaluated after it and is undefined for
// an empty vector.
bool MainWindow::IsBlank(const PixelBuffer& picture) {
  const std::vector<uint32_t>& pixels = picture.Pixels;
  return pixels.empty() ||
         std::all_of(pixels.begin(), pixels.end(), [first = pixels.front()](uint32_t pixel) { return pixel == first; });
}

void MainWindow::ShowLive() {
  if (!RunContext && !PreviewContext) LiveTimer.stop();
  // One snapshot task at a time. Ticks that come while it is busy are dropped, so slow snapshots
  // do not pile up on the pool.
  if (LiveBusy) return;
  LiveBusy = true;
  const std::shared_ptr<EffectContext> preview = PreviewContext;
  std::shared_ptr<EffectContext> run = RunContext;
  const int64_t now = TickCount();
  // The canvas is refreshed at most once per 1500 counts of TickCount, the small preview at every
  // tick that is not dropped.
  if (now - CanvasLiveAt >= 1500) {
    CanvasLiveAt = now;
  } else {
    // Clears the local copy alone, which makes the task skip the canvas; RunContext itself stays.
    run.reset();
  }
  // Copied because UpdatePreview may assign a new cut while the pool task is using this one.
  const auto cut = PreviewLiveCut;
  using Pair = std::pair<Picture, Picture>;
  OnPool<Pair>([run, preview, cut] {
    Pair pictures;
    if (run && run->LiveView) {
      // A picture of one colour (the bare paper of a painting that has not
      // begun) shows nothing: the canvas keeps what it showed before.
      PixelBuffer snapshot = run->LiveView();
      if (!IsBlank(snapshot)) pictures.first = std::make_shared<const PixelBuffer>(std::move(snapshot));
    }
    if (preview && preview->LiveView) {
      PixelBuffer snapshot = preview->LiveView();
      if (cut) pictures.second = cut(snapshot);
      if (!pictures.second) pictures.second = std::make_shared<const PixelBuffer>(std::move(snapshot));
    }
    return pictures;
  }).then(this, [this, run, preview](QFuture<Pair> done) {
    try {
      const Pair pictures = done.result();
      // The run may have ended or been replaced while the snapshot was taken; its picture would
      // then cover a newer one.
      if (pictures.first && run == RunContext) {
        View().Live = pictures.first;
        View().Invalidate();
      }
      if (pictures.second && preview == PreviewContext) {
        ui_.Image1->Image = pictures.second;
        Repaint(ui_.Image1);
      }
    } catch (...) {
      // A snapshot that fails is tried again at the next tick.
    }
    // Reached after success and failure alike; a flag left set would end the live view for good.
    LiveBusy = false;
  });
}

// Limits the zoom to 25 to 500 percent and shows the source at the new scale at once. PreviewX and
// PreviewY are kept, so the window grows or shrinks from its top left corner unless the picture's
// edge moves it.
void MainWindow::SetPreviewZoom(double zoom) {
  if (!Source) return;
  PreviewZoom = std::clamp(zoom, 0.25, 5.0);
  ui_.PreviewZoomText->setProperty("text", QString::number(RoundToInt32(PreviewZoom * 100)) + QStringLiteral("%"));
  ShowPreviewSource();
  RestartPreviewSoon();
}

// Cancels the current run at once, but puts off the next one: each call starts the settle time
// over, so ten quick wheel steps lead to one run.
void MainWindow::RestartPreviewSoon() {
  PreviewCts->Cancel();
  ui_.Image1->Percent = 0;
  Repaint(ui_.Image1);
  ZoomSettleTimer.stop();
  ZoomSettleTimer.start();
}

void MainWindow::ShowPreviewSource() {
  if (!Source) return;
  const Area window = PreviewWindow(*Source);
  // The window's coordinates are applied to either picture, so SourceImage must have the size of
  // Source.
  const Picture image = SourceImage ? SourceImage : Source;
  ui_.Image1->Image =
      std::make_shared<const PixelBuffer>(image->Crop(window.Left, window.Top, window.Width(), window.Height()));
  Repaint(ui_.Image1);
}

// Needs a valid StepIndex and a step with a source. Sets the fields directly, without painting or
// restarting a preview.
void MainWindow::ResetPreviewWindow() {
  const PixelBuffer& picture = *Steps[StepIndex].Source;
  // A picture 1000 wide starts at 400. One 150 wide gives -25, which PreviewWindow later raises to
  // 0.
  PreviewX = picture.Width / 2 - 100;
  PreviewY = picture.Height / 2 - 100;
  PreviewZoom = 1.0;
  ui_.PreviewZoomText->setProperty("text", QStringLiteral("100%"));
}

void MainWindow::CentrePreviewAt(double x, double y) {
  if (!Source) return;
  // Must round the side just as PreviewWindow does. At zoom 2 it is 112, so a centre at x 500 puts
  // the left edge at 444.
  const double half = ToInt32(RoundEven(PreviewSide / PreviewZoom)) * 0.5;
  PreviewX = RoundToInt32(x - half);
  PreviewY = RoundToInt32(y - half);
  ShowPreviewSource();
  PreviewTimer.stop();
  PreviewTimer.start();
}

void MainWindow::PreviewPress(QPointF point) {
  PreviewCts->Cancel();
  ui_.Image1->Percent = 0;
  Repaint(ui_.Image1);
  // Holds back a run that was about to start, as the window is going to move.
  PreviewTimer.stop();
  previewLast_ = point;
  previewDragging_ = true;
}

void MainWindow::PreviewMove(QPointF point) {
  if (!previewDragging_ || !Source) return;
  const int side = ToInt32(RoundEven(PreviewSide / PreviewZoom));
  const double maxX = std::max(0, Source->Width - side), maxY = std::max(0, Source->Height - side);
  // The window moves against the pointer, so the picture seems to follow it: 10 pixels to the
  // right at zoom 2 move the window 5 source pixels left.
  PreviewX = RoundToInt32(std::clamp(PreviewX - (point.x() - previewLast_.x()) / PreviewZoom, 0.0, maxX));
  PreviewY = RoundToInt32(std::clamp(PreviewY - (point.y() - previewLast_.y()) / PreviewZoom, 0.0, maxY));
  previewLast_ = point;
  ShowPreviewSource();
  const int64_t now = TickCount();
  // The source is repainted on every move, but the restart, with its cancelling, is held to one
  // per 200 counts.
  if (now - previewRestartedAt_ > 200) {
    previewRestartedAt_ = now;
    RestartPreviewSoon();
  }
}

// A release and a lost mouse grab both end up here; the flag turns the second call into nothing.
void MainWindow::PreviewRelease() {
  if (!previewDragging_) return;
  previewDragging_ = false;
  previewLast_ = {};
  // A running settle timer will start PreviewTimer itself, so starting it here too would bring the
  // preview early.
  if (!ZoomSettleTimer.isActive()) {
    PreviewTimer.stop();
    PreviewTimer.start();
  }
}

void MainWindow::WirePreview() {
  ZoomSettleTimer.setSingleShot(true);
  connect(&ZoomSettleTimer, &QTimer::timeout, this, [this] {
    ZoomSettleTimer.stop();
    PreviewTimer.stop();
    PreviewTimer.start();
  });
  connect(&LiveTimer, &QTimer::timeout, this, [this] { ShowLive(); });
  ui_.Image1->installEventFilter(this);
  ui_.PreviewZoomRect->installEventFilter(this);
  // Quick items accept no mouse buttons by default, and without this the presses would not reach
  // the filter.
  ui_.Image1->setAcceptedMouseButtons(Qt::LeftButton);
  ui_.PreviewZoomRect->setAcceptedMouseButtons(Qt::AllButtons);
  ui_.PreviewZoomRect->setAcceptHoverEvents(true);
}

// True means the event is used up. The wheel cases break out of their switch to the shared zoom
// step at the end.
bool MainWindow::HandlePreviewEvent(QObject* watched, QEvent* event) {
  if (watched == ui_.PreviewZoomRect) {
    switch (event->type()) {
      case QEvent::HoverEnter:
        ui_.PreviewZoomRect->setOpacity(0.8);
        return false;
      case QEvent::HoverLeave:
        ui_.PreviewZoomRect->setOpacity(0);
        return false;
      case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) {
          const QPointF at = press->position();
          auto hit = [&](QQuickItem* item) {
            // contains() expects the item's own coordinates, while the press is given in those of
            // the zoom strip.
            return item->contains(item->mapFromItem(ui_.PreviewZoomRect, at));
          };
          if (hit(ui_.PreviewZoomOut)) {
            SetPreviewZoom(PreviewZoom / 1.2);
          } else if (hit(ui_.PreviewZoomIn)) {
            SetPreviewZoom(PreviewZoom * 1.2);
          } else {
            // A press anywhere else on the strip goes back to 100 percent.
            SetPreviewZoom(1.0);
          }
        }
        event->accept();
        return true;
      }
      case QEvent::Wheel:
        break;
      default:
        return false;
    }
  } else if (watched == ui_.Image1) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton) return false;
        PreviewPress(press->position());
        // With the grab the drag goes on when the pointer leaves the box.
        ui_.Image1->grabMouse();
        return true;
      }
      case QEvent::MouseMove:
        PreviewMove(static_cast<QMouseEvent*>(event)->position());
        return previewDragging_;
      case QEvent::MouseButtonRelease:
      case QEvent::UngrabMouse:
        PreviewRelease();
        return false;
      case QEvent::Wheel:
        break;
      default:
        return false;
    }
  } else {
    return false;
  }
  auto* wheel = static_cast<QWheelEvent*>(event);
  // The second factor is 1 / 1.1, so a step out undoes a step in as long as no limit was hit.
  SetPreviewZoom(wheel->angleDelta().y() > 0 ? PreviewZoom * 1.1 : PreviewZoom * 0.9090909090909091);
  wheel->accept();
  return true;
}

}  // namespace gr
