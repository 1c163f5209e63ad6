// What every tool of the window shares: the stacking of the overlay panels,
// the refusals, closing the tools that own the workspace, the preview after
// a changed input, jobs with progress, the colour text form, the Enter and
// Escape keys of the modal panels and the local paths of picked files. All
// of it runs on the UI thread, except where a function says otherwise.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>

#include <algorithm>

#include "app/ColourText.h"
#include "app/Lang.h"
#include "app/mainwindow/MainWindow.h"
#include "core/Errors.h"

namespace gr {

void MainWindow::BringToFront(QQuickItem* panel) {
  if (panel == nullptr) return;
  // The overlay is the ancestor that lies directly on Root or Dock; the
  // element itself when it is one, or when it lies on neither.
  QQuickItem* overlay = panel;
  while (overlay->parentItem() != nullptr && overlay->parentItem() != ui_.Root && overlay->parentItem() != ui_.Dock)
    overlay = overlay->parentItem();
  if (overlay->parentItem() == nullptr) overlay = panel;
  OverlayOrder.erase(std::remove(OverlayOrder.begin(), OverlayOrder.end(), overlay), OverlayOrder.end());
  OverlayOrder.push_back(overlay);
  for (size_t i = 0; i < OverlayOrder.size(); ++i) OverlayOrder[i]->setZ(static_cast<double>(i + 1));
}

bool MainWindow::ToolRefused(bool needsPicture) const {
  if (needsPicture && (!Source || StepIndex < 0)) return true;
  return RunningId != -1 || Busy;
}

void MainWindow::LeaveTools(bool closeBrushPanel) {
  CloseScriptWindow();
  if (closeBrushPanel) CloseBrushPanel(false);
  EndCrop();
  LeaveRotation();
  CloseResize();
  CloseTextWindow();
}

void MainWindow::RestartPreviewTimer() {
  PreviewTimer.stop();
  PreviewTimer.start();
}

std::function<void(int)> MainWindow::JobProgress(int id) {
  const QPointer<MainWindow> self(this);
  const std::weak_ptr<CancelSource> job = RunCts;
  return [self, job, id](int percent) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, job, id, percent] {
          if (!self || self->RunningId != id) return;
          const std::shared_ptr<CancelSource> current = job.lock();
          if (current == nullptr || current != self->RunCts) return;
          self->ShowProgress(percent);
        },
        Qt::QueuedConnection);
  };
}

void MainWindow::BeginJob(int id) {
  RunningId = id;
  RunCts = std::make_shared<CancelSource>();
  PreviewCts->Cancel();
  ShowProgress(0);
}

void MainWindow::EndJob() {
  RunningId = -1;
  ShowProgress(101);
  RestartPreviewTimer();
}

void MainWindow::JobFailed(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const OperationCanceled&) {
    // An interrupted job ends without a word.
  } catch (const std::exception& error) {
    Alert(Lang::T("The effect could not be completed.") + "\n\n" + TypeName(error) + ": " + error.what());
  } catch (...) {
    const std::string type = "Exception";
    Alert(Lang::T("The effect could not be completed.") + "\n\n" + type + ": " + Lang::T("An unknown error occurred."));
  }
}

std::string MainWindow::ColourToHex(uint32_t colour) { return ColourText::ColourToHex(colour); }

std::optional<uint32_t> MainWindow::ParseColour(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return ColourText::ParseColour(*text);
}

bool MainWindow::DialogKeys(QKeyEvent& key, QQuickItem* receiver, const std::function<void()>& onEnter,
                            const std::function<void()>& onEscape) {
  switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      const bool button = receiver != nullptr && receiver->inherits("QQuickAbstractButton");
      if (button && !receiver->inherits("QQuickCheckBox")) return false;
      if (onEnter) onEnter();
      key.accept();
      return true;
    }
    case Qt::Key_Escape:
      if (onEscape) onEscape();
      key.accept();
      return true;
    default:
      return false;
  }
}

std::vector<std::string> MainWindow::LocalPaths(const QList<QUrl>& items) {
  std::vector<std::string> paths;
  for (const QUrl& item : items)
    if (item.isLocalFile() && !item.toLocalFile().isEmpty()) paths.push_back(item.toLocalFile().toStdString());
  return paths;
}

}  // namespace gr
