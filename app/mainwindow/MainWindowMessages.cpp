// The program's messages: the message box or the in-window message panel,
// the yes/no questions and the status toast.
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cmath>
#include <numbers>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/ImageView.h"
#include "app/Lang.h"
#include "app/MessageBox.h"
#include "app/Palette.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "app/Controls/PreviewBox.h"
#include "app/mainwindow/SignalRelay.h"

namespace gr {
namespace {

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// A message box needs a window on screen; screenshots never show one.
bool NativePath(QQuickWindow* window) {
  // A window has no platform handle until it has been created on the system, so being visible is
  // not enough.
  return !Settings::ScreenshotMode() && window->isVisible() && window->handle() != nullptr;
}

// While the list is open, Enter and Escape belong to it and not to the message panel.
bool ChoiceListOpen(QQuickItem* choice) {
  auto* popup = choice->property("popup").value<QObject*>();
  return popup != nullptr && popup->property("visible").toBool();
}

}  // namespace

// The posted call holds its own copy of the text, as the caller's string may be gone when it runs.
// With this as its context, it is dropped if the window object is destroyed first.
void MainWindow::Alert(const std::string& text) {
  if (NativePath(window_)) {
    // Posted, so that a caller in the middle of its work finishes it first.
    QTimer::singleShot(0, this, [this, text] { SystemLocale::Confirm(window_, Lang::T(text), false); });
    return;
  }
  ShowMessage(text, std::nullopt, nullptr);
}

// Fills the one shared panel and returns at once; the answer arrives later through EndMessage. The
// callback replaces the one before it. Without an input value both the box and Cancel are hidden,
// while an empty string still shows them. The labels are reset each time because the questions
// change them.
void MainWindow::ShowMessage(const std::string& text, const std::optional<std::string>& input,
                             std::function<void(const std::string&)> onOk) {
  MessageDone = std::move(onOk);
  ui_.MessageOkLabel->SetText(QStringLiteral("OK"));
  ui_.MessageCancelLabel->SetText(QStringLiteral("Cancel"));
  ui_.MessageText->SetText(Qs(text));
  ui_.MessageCancel->setVisible(input.has_value());
  ui_.MessageInput->setVisible(input.has_value());
  ui_.MessageInput->setProperty("text", Qs(input.value_or("")));
  ui_.MessageShade->setVisible(true);
  if (input) {
    ui_.MessageInput->forceActiveFocus();
    // With the preset text selected, typing replaces it.
    QMetaObject::invokeMethod(ui_.MessageInput, "selectAll");
  } else {
    ui_.MessageOk->forceActiveFocus();
  }
}

// With the message box, onYes has run before this returns. With the panel, the call returns first
// and onYes runs when the panel is answered, so callers cannot count on the answer in the lines
// that follow. A "No" is not reported.
void MainWindow::AskYesNo(const std::string& question, std::function<void()> onYes) {
  if (NativePath(window_)) {
    if (SystemLocale::Confirm(window_, Lang::T(question), true) && onYes) onYes();
    return;
  }
  ShowMessage(question, std::nullopt, [onYes = std::move(onYes)](const std::string&) {
    if (onYes) onYes();
  });
  // These come after ShowMessage, which sets the plain labels and hides Cancel when there is no
  // input.
  ui_.MessageCancelLabel->SetText(QStringLiteral("No"));
  ui_.MessageOkLabel->SetText(QStringLiteral("Yes"));
  ui_.MessageCancel->setVisible(true);
  ui_.MessageOk->forceActiveFocus();
}

// The message box gives a future that is already finished; the panel gives one that EndMessage
// finishes later.
QFuture<bool> MainWindow::AskYesNoAsync(const std::string& text) {
  if (NativePath(window_)) return QtFuture::makeReadyFuture(SystemLocale::Confirm(window_, text, true));
  if (PendingQuestion) {
    // The panel holds one question, so an older one still open is answered with no. Otherwise
    // whoever waits for it would wait forever.
    PendingQuestion->addResult(false);
    PendingQuestion->finish();
  }
  PendingQuestion = std::make_shared<QPromise<bool>>();
  PendingQuestion->start();
  QFuture<bool> answer = PendingQuestion->future();
  // No callback is passed, because the answer travels through PendingQuestion.
  ShowMessage(text, std::nullopt, nullptr);
  ui_.MessageCancel->setVisible(true);
  ui_.MessageOkLabel->SetText(QStringLiteral("Yes"));
  ui_.MessageCancelLabel->SetText(QStringLiteral("No"));
  ui_.MessageOk->forceActiveFocus();
  return answer;
}

// Closes the panel and delivers the answer: a waiting future gets yes or no, while the callback
// runs only for yes and receives the input's text.
void MainWindow::EndMessage(bool ok) {
  // Read while the panel is still shown: hidden, the box counts as invisible.
  const std::string input =
      ui_.MessageInput->isVisible() ? ui_.MessageInput->property("text").toString().toStdString() : std::string();
  ui_.MessageShade->setVisible(false);
  // Both are moved out of the members before anything is called, so that a callback may open the
  // next message without its new state being cleared here.
  auto done = std::move(MessageDone);
  MessageDone = nullptr;
  auto question = std::move(PendingQuestion);
  PendingQuestion.reset();
  if (question && !question->future().isFinished()) {
    question->addResult(ok);
    question->finish();
  }
  // Last, when the panel is hidden and its state is already reset.
  if (ok && done) done(input);
}

void MainWindow::WireMessagePanel() {
  SignalRelay::Connect(ui_.MessageOk, "clicked", [this] { EndMessage(true); });
  SignalRelay::Connect(ui_.MessageCancel, "clicked", [this] { EndMessage(false); });
}

// The first steps only watch and let the event go on. After them the handlers are asked in turn,
// and the first that returns true ends the event, so the message panel gets Enter and Escape
// before rotation, crop and resizing do.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Closing the window interrupts a running apply.
  if (watched == window_ && event->type() == QEvent::Close && RunCts) RunCts->Cancel();
  // A press anywhere outside the open in-place value editor commits it.
  if (watched == window_ && valueEditor_ != nullptr && event->type() == QEvent::MouseButtonPress) {
    const QPointF scene = static_cast<QMouseEvent*>(event)->scenePosition();
    // The press is not consumed, so it still reaches the control under it.
    if (!valueEditor_->contains(valueEditor_->mapFromScene(scene))) CloseValueEditor(true);
  }
  // The brush follows Ctrl whoever takes the key.
  if (watched == window_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease))
    BrushCtrlKey(*static_cast<QKeyEvent*>(event), event->type() == QEvent::KeyPress);
  // The window sees every key before its controls do.
  if (watched == window_ && event->type() == QEvent::KeyPress && ui_.MessageShade->isVisible() &&
      !ChoiceListOpen(ui_.MessageChoice)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // A focused Cancel button answers for itself: Enter there is Cancel.
      EndMessage(!ui_.MessageCancel->hasActiveFocus());
      return true;
    }
    // Counts as no even when the panel shows no Cancel button, so the callback is not run.
    if (key == Qt::Key_Escape) {
      EndMessage(false);
      return true;
    }
  }
  if (HandleRotationEvent(watched, event)) return true;
  if (HandleCropEvent(watched, event)) return true;
  if (watched == window_ && event->type() == QEvent::KeyPress &&
      ResizeKeys(*static_cast<QKeyEvent*>(event), ChoiceListOpen(ui_.ResizeMethod)))
    return true;
  if (watched == ui_.PreviewZoomRect || watched == static_cast<QObject*>(ui_.Image1))
    if (HandlePreviewEvent(watched, event)) return true;
  if (watched == ui_.DropZoneRect || watched == static_cast<QObject*>(ui_.SkPaintBox1))
    if (HandleDrag(static_cast<QQuickItem*>(watched), event)) return true;
  return QObject::eventFilter(watched, event);
}

// Replaces a toast still on show: the text, look and opacity are set again and the time starts
// from zero. A highlighted toast starts at 2.6 times its size, and StatusTick shrinks it.
void MainWindow::ShowStatus(const std::string& text, bool highlight) {
  ++StatusCount;
  FmxText& label = *ui_.DebugLabel;
  label.SetText(Qs(text));
  // The layout binds the plain look to the theme; a highlight fixes its
  // colour for this toast.
  label.setProperty("highlightColour", QColor::fromRgba(Palette::Light ? 0xFF0E7490 : 0xFF61B9D2));
  label.setProperty("highlight", highlight);
  label.setProperty("opacity", 1.0);
  const double parentWidth = label.parentItem() ? label.parentItem()->width() : 0;
  // Centres by the text's own width: 200 in a parent of 800 gives 300.
  label.setX((parentWidth - label.implicitWidth()) * 0.5);
  // Scaling from the middle of the top edge keeps the label centred and its top in place.
  label.setTransformOrigin(QQuickItem::Top);
  // An earlier highlighted toast leaves the scale at 1.2.
  label.setScale(1);
  statusStarted_ = StatusClock();
  statusHighlight_ = highlight;
  statusPopping_ = highlight;
  if (highlight) label.setScale(2.6);
  statusTimer_.start();
}

void MainWindow::StatusTick() {
  const int64_t elapsed = StatusClock() - statusStarted_;
  FmxText& label = *ui_.DebugLabel;
  if (statusPopping_) {
    if (elapsed < 1200) {
      const double p = elapsed / 1200.0;
      // A damped swing from 0 to 1. At p = 0 the sine is -1, so e is 0 and the scale 2.6; at p = 1
      // the sine is 0, so e is 1 and the scale 1.2. In between it overshoots and settles.
      const double e = std::sin(-13 * std::numbers::pi / 2 * (p + 1)) * std::pow(2.0, -10 * p) + 1;
      label.setScale(2.6 - 1.4 * e);
      return;
    }
    // Set exactly, since the last tick rarely falls on the end of the swing.
    label.setScale(1.2);
    statusPopping_ = false;
  }
  // Counted from the start of the toast, so a highlighted one spends 1200 of its 5000 on the
  // swing.
  if (elapsed >= (statusHighlight_ ? 5000 : 3000)) {
    label.setProperty("opacity", 0.0);
    statusTimer_.stop();
  }
}

}  // namespace gr
