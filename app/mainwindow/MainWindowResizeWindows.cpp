// The resize, texture and frame windows on their shades: opened and closed,
// and the resize boxes' input filter and clamp. Resizing, textures and
// frames themselves come with their tools.
#include <QEvent>
#include <QKeyEvent>

#include <algorithm>
#include <cctype>

#include "app/TextTools.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"

namespace gr {

namespace {

// Sees a resize box's typed text before the box and corrects the box's text
// when it loses the focus.
class ResizeBoxFilter : public QObject {
 public:
  ResizeBoxFilter(QQuickItem* box, int limit, const bool& writing)
      : QObject(box), limit_(limit), writing_(writing) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const QString typed = static_cast<QKeyEvent*>(event)->text();
      // Keys without printable text (arrows, Backspace, Enter, shortcuts) pass.
      const bool printable = std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.isPrint(); });
      if (printable && !MainWindow::ResizeTextAllowed(typed.toStdString())) {
        event->accept();
        return true;
      }
    } else if (event->type() == QEvent::FocusOut && !writing_) {
      const std::string text = watched->property("text").toString().toStdString();
      if (auto clamped = MainWindow::ClampedResizeText(text, limit_))
        watched->setProperty("text", QString::fromStdString(*clamped));
    }
    return false;
  }

 private:
  int limit_;
  const bool& writing_;
};

// While the window code writes the resize boxes, their texts are not corrected.
bool writingResizeBoxes = false;

}  // namespace

bool MainWindow::ResizeTextAllowed(std::string_view typed) {
  return std::all_of(typed.begin(), typed.end(),
                     [](char c) { return c == '+' || c == '-' || (c >= '0' && c <= '9'); });
}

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
  for (char c : number) value = std::min<long long>(value * 10 + (c - '0'), 1LL << 40);
  if (negative && value != 0) return "0";
  if (value > limit) return std::to_string(limit);
  return std::nullopt;
}

void MainWindow::WireResize() {
  const std::pair<QQuickItem*, int> boxes[] = {
      {ui_.ResizeW, 20000}, {ui_.ResizePW, 1000}, {ui_.ResizeH, 20000}, {ui_.ResizePH, 1000}};
  for (auto [box, limit] : boxes) box->installEventFilter(new ResizeBoxFilter(box, limit, writingResizeBoxes));
  auto close = [this] { CloseResize(); };
  SignalRelay::Connect(ui_.ResizeClose, "clicked", close);
  SignalRelay::Connect(ui_.ResizeCancel, "clicked", close);
  SignalRelay::Connect(ui_.ResizeOk, "clicked", [this] { NotAvailable("the resize tool"); });
  NotAvailable("the resize tool");
}

void MainWindow::CloseResize() { ui_.ResizeShade->setVisible(false); }

void MainWindow::OpenResize() {
  if (ToolRefused()) return;
  const PixelBuffer& picture = *Steps[StepIndex].Buffer;
  writingResizeBoxes = true;
  ui_.ResizeW->setProperty("text", QString::number(picture.Width));
  ui_.ResizeH->setProperty("text", QString::number(picture.Height));
  ui_.ResizePW->setProperty("text", QStringLiteral("100"));
  ui_.ResizePH->setProperty("text", QStringLiteral("100"));
  writingResizeBoxes = false;
  ui_.ResizeShade->setVisible(true);
}

}  // namespace gr
