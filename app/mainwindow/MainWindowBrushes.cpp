// The custom brushes of the painting effects that can use the user's own
// tips: brush files read on the pool, a picker over the tips of brush
// collections (filled as they arrive, stoppable), exporting checked tips as
// PNG files, the knife-fit presentation of the palette knife, and going back
// to the built-in brushes.
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QQuickItem>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <mutex>
#include <numbers>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/PaintBox.h"
#include "app/Controls/SampledDraw.h"
#include "app/Lang.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ShellHooks.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/Errors.h"
#include "core/brushes/BrushFiles.h"
#include "core/brushes/BrushSheet.h"
#include "core/brushes/KnifeFit.h"

namespace gr {

// Tips travel from the reading thread to the UI thread only through here.
struct MainWindow::TipQueue {
  std::mutex Lock;
  std::deque<std::shared_ptr<const PixelBuffer>> Tips;
  void Push(std::shared_ptr<const PixelBuffer> tip) {
    std::lock_guard<std::mutex> hold(Lock);
    Tips.push_back(std::move(tip));
  }
  // Empties the queue in one exchange under the lock, so the cells are built afterwards without
  // holding up the reading thread.
  std::deque<std::shared_ptr<const PixelBuffer>> TakeAll() {
    std::lock_guard<std::mutex> hold(Lock);
    return std::exchange(Tips, {});
  }
};

namespace {

using Tips = std::vector<std::shared_ptr<const PixelBuffer>>;

void ScrollTo(QQuickItem* scroll, bool end) {
  auto* flickable = scroll->property("contentItem").value<QQuickItem*>();
  if (flickable == nullptr) return;
  // The greatest scroll offset: content of 900 in a view of 300 gives 600, and content that fits
  // gives 0.
  const double most =
      std::max(0.0, flickable->property("contentHeight").toDouble() - flickable->height());
  flickable->setProperty("contentY", end ? most : 0.0);
}

bool Checked(const MainWindowState::PickerEntry& entry) { return entry.Check->property("checked").toBool(); }

}  // namespace

void MainWindow::WirePicker() {
  // UseBrushes and PickBrushes copy this function into their pool tasks. It captures nothing, so
  // the scan can run without touching the window.
  ScanTips = [](const std::vector<std::string>& paths, const std::function<bool(const PixelBuffer&)>& onTip) {
    const std::vector<std::filesystem::path> files(paths.begin(), paths.end());
    return BrushFiles::Scan(files, onTip).Tips;
  };
  // Tips that arrive within the same 100 ms appear together.
  pickerTimer_.setInterval(100);
  connect(&pickerTimer_, &QTimer::timeout, this, [this] { ShowLoadProgress(); });
  SignalRelay::Connect(ui_.PickerClose, "clicked", [this] { ClosePicker(false); });
  SignalRelay::Connect(ui_.PickerCancel, "clicked", [this] { ClosePicker(false); });
  SignalRelay::Connect(ui_.PickerOk, "clicked", [this] { ClosePicker(true); });
  for (QQuickItem* button : {ui_.PickerAll, ui_.PickerNone}) {
    // The value of all is fixed for each button when it is wired. Each box that changes raises
    // checkedChanged, which refreshes the count and the buttons.
    SignalRelay::Connect(button, "clicked", [this, all = button == ui_.PickerAll] {
      for (const PickerEntry& entry : PickerEntries) entry.Check->setProperty("checked", all);
    });
  }
  SignalRelay::Connect(ui_.PickerSave, "clicked", [this] {
    // The folder is chosen some time later, so the window is held weakly and checked again. An
    // empty optional means no folder and saves nothing.
    const QPointer<MainWindow> self(this);
    PickFolder(Lang::T("Select a folder for the PNG files"), std::nullopt).then(this, [self](std::optional<std::string> folder) {
      if (self && folder) self->SaveBrushes(*folder);
    });
  });
  // Only sets a flag; the running presentation looks at it on its next step in Optimize.
  SignalRelay::Connect(ui_.OptimizerSkip, "clicked", [this] { OptimizerCancelled = true; });
  auto* box = new PaintBox(ui_.OptimizerBox);
  box->setObjectName(QStringLiteral("OptimizerPaint"));
  // This size must match BoxWidth and BoxHeight in ShowFillProgress, because the picture is drawn
  // without scaling. That method also finds the box by the object name set above.
  box->setWidth(496);
  box->setHeight(240);
  box->Painter = [this](QSizeF) -> std::function<void(QPainter&)> {
    if (!OptimizerImage) return nullptr;
    // The returned function holds its own reference to the image, so replacing OptimizerImage for
    // the next frame does not affect a drawing in progress.
    return [image = OptimizerImage](QPainter& painter) {
      SampledDraw::Draw(painter, *image, QTransform(), SamplingOptions::Nearest());
    };
  };
  EventHook::Install(window_, [this](QObject*, QEvent* event) {
    return event->type() == QEvent::KeyPress && PanelKeys(*static_cast<QKeyEvent*>(event));
  });
}

QFuture<void> MainWindow::LoadBrushes() {
  const std::vector<FileType> types{
      {Lang::T("Brush files"), {"*.png", "*.zip", "*.abr", "*.afbrushes"}},
      {Lang::T("PNG images"), {"*.png"}},
      {Lang::T("ZIP archives"), {"*.zip"}},
      {Lang::T("ABR brush files"), {"*.abr"}},
      {Lang::T("AFBRUSHES brush files"), {"*.afbrushes"}},
      AllFilesType(),
  };
  const QPointer<MainWindow> self(this);
  // The continuation itself returns a future, so unwrap joins the two and the caller's future ends
  // only when the brushes have been dealt with.
  return PickOpenFiles(Lang::T("Select brush files"), types)
      .then(this, [self](std::vector<std::string> paths) { return self ? self->UseBrushes(paths) : Done(); })
      .unwrap();
}

QFuture<void> MainWindow::UseBrushes(const std::vector<std::string>& paths) {
  // Taken once at the start: the work spans several asynchronous steps, and the sheet must be
  // stored for the effect it was loaded for even if EffectId changes meanwhile.
  const int id = EffectId;
  if (paths.empty() || !UsesCustomBrushes(id) || RunningId != -1 || Busy) return Done();
  const QPointer<MainWindow> self(this);
  // A null sheet can mean a cancelled picker or files without tips. This shared flag tells the two
  // apart, so that only the second shows an error.
  auto cancelled = std::make_shared<bool>(false);
  auto finish = [self, id](std::shared_ptr<const BrushSheet> sheet) {
    // A null sheet leaves the brushes already stored for this effect in place.
    if (!sheet) return self->Alert(Lang::T("Error loading custom brushes"));
    self->CustomBrushes[id] = std::move(sheet);
    self->TwoForms.reset();
    self->ShowChoiceButton();
    self->RestartPreviewTimer();
  };
  return OnPool<bool>([paths] {
           return std::any_of(paths.begin(), paths.end(),
                              [](const std::string& path) {
                                // Brush collections, and archives of pictures, are chosen from.
                                return BrushFiles::IsBrushSource(path) || BrushFiles::IsPictureArchive(path);
                              });
         })
      .then(this,
            [self, paths](bool collection) -> QFuture<std::optional<Tips>> {
              // One collection or picture archive among the paths is enough to send all of them to
              // the picker.
              if (collection) return self->PickBrushes(paths);
              // Plain pictures: every one is a tip, no choice.
              return self->Waiting<std::optional<Tips>>([scan = self->ScanTips, paths] {
                Tips tips;
                for (PixelBuffer& tip : scan(paths, {})) tips.push_back(std::make_shared<const PixelBuffer>(std::move(tip)));
                return std::optional<Tips>(std::move(tips));
              });
            })
      .unwrap()
      .then(this,
            [self, cancelled](std::optional<Tips> tips) -> QFuture<std::shared_ptr<const BrushSheet>> {
              *cancelled = !tips;  // a cancelled picker ends silently
              if (!tips) return Ready(std::shared_ptr<const BrushSheet>());
              // No tips gives a null sheet without the cancelled flag, which finish reports as an
              // error.
              if (tips->empty()) return Ready(std::shared_ptr<const BrushSheet>());
              return self->Waiting<std::shared_ptr<const BrushSheet>>([tips = std::move(*tips)] {
                std::vector<PixelBuffer> copies;
                // The tips are shared and const, while the sheet is built from a vector of plain
                // buffers, so they are copied here, inside the waiting task.
                for (const auto& tip : tips) copies.push_back(*tip);
                return std::shared_ptr<const BrushSheet>(std::make_shared<BrushSheet>(copies));
              });
            })
      .unwrap()
      .then(this,
            [self, id, finish, cancelled](std::shared_ptr<const BrushSheet> sheet) -> QFuture<void> {
              if (*cancelled) return Done();
              // Effect 309 alone goes through Optimize before its sheet is stored. A missing sheet
              // skips that step and goes straight to the error.
              if (!sheet || id != 309) {
                finish(sheet);
                return Done();
              }
              // Optimize answers false when no tip has a usable outline; the sheet is then dropped
              // and the same error appears.
              return self->Optimize(sheet).then(self, [finish, sheet](bool ok) { finish(ok ? sheet : nullptr); });
            })
      .unwrap();
}

QFuture<std::optional<Tips>> MainWindow::PickBrushes(const std::vector<std::string>& paths) {
  LeaveTools();
  for (const PickerEntry& entry : PickerEntries) {
    // Detaching removes the old cell from the display at once, while deleteLater frees it when
    // control is back in the event loop.
    entry.Cell->setParentItem(nullptr);
    entry.Cell->deleteLater();
  }
  PickerEntries.clear();
  ui_.PickerButtons->setVisible(false);
  ui_.PickerCount->setProperty("text", QString::fromStdString(Lang::Format("Loading brushes... %d (Esc to stop)", {0})));
  // While this is set, ClosePicker stops the reading instead of closing, and UpdatePickerCount
  // leaves the loading text alone.
  PickerLoading = true;
  // A new flag for each run, shared with the pool task, so stopping this reading cannot affect
  // another one.
  PickerStop = std::make_shared<std::atomic<bool>>(false);
  // Carries the user's answer: ClosePicker fulfils it, and the continuation below waits for it
  // once the tips are in.
  PickerDone = std::make_shared<QPromise<bool>>();
  PickerDone->start();
  ui_.PickerShade->setVisible(true);
  ui_.PickerShade->setActiveFocusOnTab(true);
  ui_.PickerShade->forceActiveFocus();
  pickerQueue_ = std::make_shared<TipQueue>();
  pickerTimer_.start();

  const QPointer<MainWindow> self(this);
  // Hides the picker and turns the answer into a result: an empty optional for cancel, otherwise
  // the checked tips in the order they arrived.
  auto close = [self](bool ok) -> std::optional<Tips> {
    self->ui_.PickerShade->setVisible(false);
    if (!ok) return std::nullopt;
    Tips checked;
    for (const PickerEntry& entry : self->PickerEntries)
      if (Checked(entry)) checked.push_back(entry.Tip);
    return checked;
  };
  // The task holds copies of the scan, the paths, the queue and the flag, and leaves the window
  // and its items to the UI thread.
  return OnPool<bool>([scan = ScanTips, paths, queue = pickerQueue_, stop = PickerStop] {
           scan(paths, [&queue, &stop](const PixelBuffer& tip) {
             queue->Push(std::make_shared<const PixelBuffer>(tip));
             // Turns false once ClosePicker has set the flag; the tip just read has been queued by
             // then and is still shown.
             return !stop->load();
           });
           return true;
         })
      .then(this,
            [self, close](QFuture<bool> read) -> QFuture<std::optional<Tips>> {
              // This continuation takes the future itself, so it also runs when the reading
              // failed. The timer is stopped first and the queue emptied by hand, since tips may
              // have come in after its last tick.
              self->pickerTimer_.stop();
              self->ShowLoadProgress();  // the last tips
              self->PickerLoading = false;
              try {
                // Rethrows what the reading thread threw. The shade is hidden before the error
                // travels on, or it would stay over the window.
                read.result();
              } catch (...) {
                self->ui_.PickerShade->setVisible(false);
                throw;
              }
              // With nothing to choose from the picker closes at once with an empty selection,
              // which UseBrushes reports as an error.
              if (self->PickerEntries.empty()) return Ready(close(true));
              ScrollTo(self->ui_.PickerScroll, false);
              self->ui_.PickerButtons->setVisible(true);
              self->UpdatePickerCount();
              self->ui_.PickerOk->forceActiveFocus();
              // Waits for ClosePicker to fulfil the promise, then collects the checked tips
              // through close.
              return self->PickerDone->future().then(self, close);
            })
      .unwrap();
}

// Called by the timer and once more after the reading ends. It moves the waiting tips into cells
// and scrolls to the end so that the newest are in view.
void MainWindow::ShowLoadProgress() {
  if (!pickerQueue_) return;
  for (auto& tip : pickerQueue_->TakeAll()) AddPickerCell(std::move(tip));
  ui_.PickerCount->setProperty(
      "text", QString::fromStdString(Lang::Format("Loading brushes... %d (Esc to stop)",
                                                  {static_cast<int>(PickerEntries.size())})));
  ScrollTo(ui_.PickerScroll, true);
}

void MainWindow::AddPickerCell(std::shared_ptr<const PixelBuffer> tip) {
  QQuickItem* cell = MakePanelItem("BrushCell.qml", ui_.PickerCells);
  auto* check = cell->findChild<QQuickItem*>(QStringLiteral("BrushCheck"));
  auto* paint = cell->findChild<PaintBox*>(QStringLiteral("BrushPaint"));
  // The tip's image is made on first drawing and kept.
  paint->Painter = [tip, kept = std::make_shared<std::shared_ptr<const PixelBuffer>>()](
                       QSizeF size) -> std::function<void(QPainter&)> {
    // An empty tip draws nothing; its size would be a divisor below.
    if (tip->Width <= 0 || tip->Height <= 0) return nullptr;
    // The image sits behind a second pointer because a lambda's captures are const when it is
    // called; copies of the function share the same image too.
    if (!*kept) *kept = HistoryStep::ToImage(*tip);
    // The smaller ratio fits the whole tip into the cell, centred: a tip of 200 by 100 in a box of
    // 80 by 80 gets scale 0.4 and is drawn 80 by 40, with 20 free above and below.
    const double s = std::min(size.width() / tip->Width, size.height() / tip->Height);
    return [image = *kept, s, left = (size.width() - tip->Width * s) / 2,
            top = (size.height() - tip->Height * s) / 2](QPainter& painter) {
      SampledDraw::Draw(painter, *image, QTransform(s, 0, 0, s, left, top),
                        SamplingOptions::Linear(MipmapMode::Linear));
    };
  };
  SignalRelay::Connect(check, "checkedChanged", [this] { UpdatePickerCount(); });
  // The tip is moved only here, after the painter has taken its own copy of the pointer.
  PickerEntries.push_back({std::move(tip), cell, check});
}

void MainWindow::UpdatePickerCount() {
  // During loading the label shows the progress text, so the count of selected brushes waits until
  // PickBrushes calls this itself.
  if (PickerLoading) return;
  const int n = static_cast<int>(std::count_if(PickerEntries.begin(), PickerEntries.end(), Checked));
  ui_.PickerCount->setProperty(
      "text", QString::fromStdString(
                  Lang::Format("%d of %d brushes selected", {n, static_cast<int>(PickerEntries.size())})));
  // ClosePicker checks this enabled state, so a selection without tips cannot be confirmed.
  ui_.PickerOk->setEnabled(n > 0);
  ui_.PickerSave->setEnabled(n > 0);
}

// During loading either answer only stops the reading. Later calls fulfil the promise that
// PickBrushes waits on.
void MainWindow::ClosePicker(bool ok) {
  if (PickerLoading) {
    PickerStop->store(true);  // the picker stays open with what has arrived
    return;
  }
  if (ok && !ui_.PickerOk->isEnabled()) return;
  // A promise takes one answer: further clicks after the first do nothing, and neither does a call
  // before the picker was ever opened.
  if (PickerDone && !PickerDone->future().isFinished()) {
    PickerDone->addResult(ok);
    PickerDone->finish();
  }
}

void MainWindow::SaveBrushes(const std::string& folder) {
  int i = 0;
  for (const PickerEntry& entry : PickerEntries) {
    if (!Checked(entry)) continue;
    // Only checked tips are numbered, so the names have no gaps: the first, fourth and fifth tip
    // become brush_001, brush_002 and brush_003.
    ++i;
    char name[32];
    std::snprintf(name, sizeof name, "brush_%03d.png", i);
    try {
      entry.Tip->Save((std::filesystem::path(folder) / name).string(), 90);
    } catch (const IoError& error) {
      Alert(Lang::T("Error saving image: ") + error.what());
      break;
    } catch (const std::filesystem::filesystem_error& error) {
      Alert(Lang::T("Error saving image: ") + error.what());
      break;
    }
  }
  Alert(Lang::Format("%d brushes saved", {i}));
}

// Fits each tip on the pool, then plays the presentation on the UI thread. The result is false
// only when every outline is empty; skipping the presentation still gives true.
QFuture<bool> MainWindow::Optimize(std::shared_ptr<const BrushSheet> sheet) {
  using Fits = std::vector<std::shared_ptr<const KnifeFit>>;
  const QPointer<MainWindow> self(this);
  return OnPool<Fits>([sheet] {
           Fits fits;
           for (const auto& tip : sheet->Tips()) fits.push_back(std::make_shared<const KnifeFit>(*tip));
           return fits;
         })
      .then(this, [self](Fits fits) -> QFuture<bool> {
        if (std::all_of(fits.begin(), fits.end(), [](const auto& fit) { return fit->Hull.empty(); }))
          return Ready(false);
        MainWindow& window = *self;
        // Cleared before the shade appears, so that a skip from an earlier run does not end this
        // one at once.
        window.OptimizerCancelled = false;
        window.ui_.OptimizerShade->setVisible(true);
        window.ui_.OptimizerSkip->forceActiveFocus();
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        const int count = static_cast<int>(fits.size());
        // One step of the presentation: the tip k turning through half a
        // turn in 200 ms in 15 ms steps, then resting at its best angle for
        // 80 ms; the blank tips are passed over.
        // The pending delay holds the next step; the step holds itself only
        // weakly, so the chain goes away after its last step.
        auto step = std::make_shared<std::function<void(int, int64_t)>>();
        // The single end of the presentation, reached after the last tip or on a skip.
        auto end = [self, promise] {
          if (self) self->ui_.OptimizerShade->setVisible(false);
          promise->addResult(true);  // skipping keeps the brushes too
          promise->finish();
        };
        *step = [self, fits, count, end, weak = std::weak_ptr(step)](int k, int64_t start) {
          auto again = weak.lock();
          if (!self || !again) return;
          while (k < count && fits[static_cast<size_t>(k)]->Hull.empty()) ++k;
          // A skip is noticed here, at the next step, so it takes effect when the pending delay of
          // 15 or 80 ms has passed.
          if (k >= count || self->OptimizerCancelled) return end();
          const KnifeFit& fit = *fits[static_cast<size_t>(k)];
          // A negative start marks a tip that has not begun yet; its clock starts with its first
          // frame.
          if (start < 0) start = self->TickCount();
          // The angle comes from elapsed time, not from a count of frames, so slow drawing skips
          // angles instead of lengthening the turn. After 100 ms it is 90 degrees, and from 200 ms
          // on it is at least 180 and the turn is over.
          const int64_t a = (self->TickCount() - start) * 180 / 200;
          if (a < 180) {
            self->ShowFillProgress(fit, static_cast<double>(a) * std::numbers::pi / 180, k, count);
            // The strong reference in this callback keeps the function alive until the delay has
            // passed.
            self->Delay(15).then(self, [again, k, start] { (*again)(k, start); });
            return;
          }
          self->ShowFillProgress(fit, fit.BestAngle(), k, count);
          // Goes on to the next tip, with -1 so that it starts its own clock.
          self->Delay(80).then(self, [again, k] { (*again)(k + 1, -1); });
        };
        (*step)(0, -1);
        // The continuation keeps a reference to step until the promise is answered; its own result
        // is passed through unchanged.
        return promise->future().then([step](bool done) { return done; });
      })
      .unwrap();
}

void MainWindow::ShowFillProgress(const KnifeFit& fit, double angle, int index, int count) {
  const KnifeFit::Rendered turned = fit.RenderRotated(angle);
  const int w = turned.Width, h = turned.Height;
  constexpr int BoxWidth = 496, BoxHeight = 240;
  auto picture = std::make_shared<PixelBuffer>(BoxWidth, BoxHeight);
  // A rendering without area is not sampled, so the picture keeps its initial contents.
  if (w > 0 && h > 0) {
    for (int i = 0; i < BoxHeight; ++i)
      for (int j = 0; j < BoxWidth; ++j) {
        // Picks the nearest source pixel and stretches the tip's box over the whole picture,
        // without keeping its proportions. For w = 124 the last column, j = 495, reads source
        // column 123, so the index stays inside the row.
        const uint32_t b = turned.Alpha[static_cast<size_t>((w * j) / BoxWidth + w * ((h * i) / BoxHeight))];
        // Repeats the alpha in all four bytes, which is white at that coverage in premultiplied
        // form: 0x80 becomes 0x80808080.
        picture->Pixels[static_cast<size_t>(i * BoxWidth + j)] = b * 0x01010101u;
      }
  }
  OptimizerImage = HistoryStep::ToImage(*picture);
  if (auto* box = ui_.OptimizerBox->findChild<PaintBox*>(QStringLiteral("OptimizerPaint"))) box->Invalidate();
  const int percent = FilledPercent(turned.Alpha);  // the ink's share of the turned tip's box
  ui_.OptimizerInfo->setProperty("text", QString::fromStdString(Lang::Format(
                                             "Brush %d of %d: %d%% filled (Esc to skip)", {index + 1, count, percent})));
}

void MainWindow::ResetBrushes() {
  // Removes the sheet of the current effect only and does nothing if there is none. The refreshes
  // below are the same as after loading new brushes.
  CustomBrushes.erase(EffectId);
  TwoForms.reset();
  ShowChoiceButton();
  RestartPreviewTimer();
}

}  // namespace gr
