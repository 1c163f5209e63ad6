// The print panel: a floating card with the printer list, the printer-setup
// button, the orientation switch, the scaling list, the resolution and
// margin boxes and a preview of the page; printing the current result on
// one page runs on a worker.
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QWheelEvent>

#include <exception>

#include "app/Controls/PaintBox.h"
#include "app/Controls/SampledDraw.h"
#include "app/Controls/SvgIcon.h"
#include "app/Lang.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ShellHooks.h"
#include "app/mainwindow/SignalRelay.h"
#include "app/mainwindow/ToolNumbers.h"

namespace gr {

namespace {

// A number box of the panel: its range and the value an empty or unreadable
// text stands for.
struct PrintNumber {
  double Min, Max, Fallback;
};
constexpr PrintNumber DpiBox{10, 2400, 300};
constexpr PrintNumber MarginBox{0, 100, 10};
// Indices of the scaling list are cast to PrintScaling, so the list must follow the order of the
// enum. This value also serves as the highest index accepted.
constexpr int OriginalSizeMode = static_cast<int>(PrintScaling::OriginalSize);
constexpr double SwitchTravel = 19;

double ReadBox(const QQuickItem* box, const PrintNumber& number) {
  return ReadNumber(box, number.Min, number.Max, number.Fallback);
}

void WriteBox(QQuickItem* box, double value) { box->setProperty("text", WriteNumber(value)); }

// Built from two corner points because a PrintBox holds edges, not a width and height.
QRectF ToRect(const PrintBox& box) { return QRectF(QPointF(box.Left, box.Top), QPointF(box.Right, box.Bottom)); }

}  // namespace

// Two kinds of change are told apart here. A new printer or orientation goes through
// UpdatePrinter, which builds a new setup; scaling, resolution and margin are read from their
// boxes at every layout, so repainting the preview is enough for them.
void MainWindow::WirePrint() {
  SignalRelay::Connect(ui_.SpeedButton7, "clicked", [this] { OpenPrintWindow(); });
  SignalRelay::Connect(ui_.PrintClose, "clicked", [this] { ClosePrintWindow(); });
  SignalRelay::Connect(ui_.PrintCancel, "clicked", [this] { ClosePrintWindow(); });
  SignalRelay::Connect(ui_.PrintGo, "clicked", [this] { Print(); });
  SignalRelay::Connect(ui_.PrintSetup, "pressed", [this] { ChoosePrinterSetup(); });
  SignalRelay::Connect(ui_.PrintLandscape, "pressed", [this] {
    Landscape = !Landscape;
    StyleSwitch(ui_.PrintLandscape, Landscape, SwitchTravel);
    UpdatePrinter();
  });
  SignalRelay::Connect(ui_.PrintPrinters, "currentIndexChanged", [this] {
    // FillPrinters changes the list and its index itself, and must not set off an update for each
    // of these steps.
    if (!FillingPrinters) UpdatePrinter();
  });
  SignalRelay::Connect(ui_.PrintScaling, "currentIndexChanged", [this] {
    // The resolution can be edited just for the original size; the other scaling modes leave its
    // box disabled.
    ui_.PrintDpi->setEnabled(ui_.PrintScaling->property("currentIndex").toInt() == OriginalSizeMode);
    ui_.PrintPreview->Invalidate();
  });
  ui_.PrintPreview->Painter = [this](QSizeF size) { return PrintLayout(size); };

  // Keys that reach the panel and that none of its controls took.
  EventHook::Install(ui_.PrintWindow, [this](QObject*, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    return DialogKeys(*static_cast<QKeyEvent*>(event), window_->activeFocusItem(), [this] { Print(); },
                      [this] { ClosePrintWindow(); });
  });
  // The printer names are often long: the list widens under the pointer.
  ui_.PrintPrinters->setAcceptHoverEvents(true);
  EventHook::Install(ui_.PrintPrinters, [this](QObject*, QEvent* event) {
    if (event->type() == QEvent::HoverEnter) ui_.PrintPrinters->setWidth(200);
    if (event->type() == QEvent::HoverLeave) ui_.PrintPrinters->setWidth(130);
    return false;
  });
  // Box and range are captured by value below, because the loop's own variables are gone when the
  // handlers run.
  for (auto [box, number] : {std::pair{ui_.PrintDpi, DpiBox}, std::pair{ui_.PrintMargin, MarginBox}}) {
    SignalRelay::Connect(box, "textChanged", [this] { ui_.PrintPreview->Invalidate(); });
    connect(box, &QQuickItem::activeFocusChanged, this, [box, number](bool focused) {
      // The text is put in order when the box loses the focus, not while typing, where rewriting a
      // half-typed number would get in the user's way. The preview reads the box through the same
      // ReadBox, so it already uses the value that will be written.
      if (!focused) WriteBox(box, ReadBox(box, number));
    });
    // One whole unit per wheel step, ahead of the box's own stepping.
    EventHook::Install(box, [box, number](QObject*, QEvent* event) {
      if (event->type() != QEvent::Wheel) return false;
      auto& wheel = *static_cast<QWheelEvent*>(event);
      WriteBox(box, WheelNumber(box->property("text").toString(), number.Min, number.Max, number.Fallback,
                             wheel.angleDelta().y()));
      wheel.accept();
      return true;
    });
  }
}

// Works as a toggle: the button that opened the panel closes it again.
void MainWindow::OpenPrintWindow() {
  CloseMenu();
  if (ui_.PrintWindow->isVisible()) {
    ClosePrintWindow();
    return;
  }
  // Tested after the toggle, so an open panel can be closed even while tools are refused.
  if (ToolRefused()) return;
  ui_.PrintWindow->setVisible(true);
  BringToFront(ui_.PrintWindow);
  StyleSwitch(ui_.PrintLandscape, Landscape, SwitchTravel);
  // A printer chosen earlier is selected again; the default printer is asked for when there is
  // none.
  FillPrinters(Printer ? Printer->Printer : Printing::DefaultPrinter());
  if (ui_.PrintScaling->property("currentIndex").toInt() < 0) ui_.PrintScaling->setProperty("currentIndex", 0);
  // Needed explicitly, since FillPrinters keeps the index signal from doing it.
  UpdatePrinter();
  ui_.PrintGo->forceActiveFocus();
}

void MainWindow::ClosePrintWindow() { ui_.PrintWindow->setVisible(false); }

// Selects the first entry equal to the name. An unknown name falls back to the first printer, and
// an empty list leaves the index at -1.
void MainWindow::FillPrinters(const std::string& name) {
  FillingPrinters = true;
  QStringList names;
  int selected = -1;
  for (const std::string& printer : Printing::Printers()) {
    if (printer == name && selected < 0) selected = static_cast<int>(names.size());
    names.append(QString::fromStdString(printer));
  }
  if (selected < 0 && !names.isEmpty()) selected = 0;
  // The model goes in before the index, because the index counts in the new list. Both can raise
  // currentIndexChanged, which the flag silences.
  ui_.PrintPrinters->setProperty("model", names);
  ui_.PrintPrinters->setProperty("currentIndex", selected);
  FillingPrinters = false;
}

// Rebuilds the setup from the selected name and the orientation, handing the previous setup on.
// With no printer selected the setup is cleared, and Print then does nothing unless it was given
// an output file.
void MainWindow::UpdatePrinter() {
  const std::string name = ui_.PrintPrinters->property("currentIndex").toInt() >= 0
                               ? ui_.PrintPrinters->property("currentText").toString().toStdString()
                               : std::string();
  if (name.empty())
    Printer.reset();
  else
    Printer = Printing::Setup(name, Landscape, Printer);
  ui_.PrintPreview->Invalidate();
}

double MainWindow::ReadPrintMargin() const { return ReadBox(ui_.PrintMargin, MarginBox); }

double MainWindow::ReadPrintDpi() const { return ReadBox(ui_.PrintDpi, DpiBox); }

PrintChoice MainWindow::ReadPrintChoice() const {
  const int mode = ui_.PrintScaling->property("currentIndex").toInt();
  // An index outside the list, such as -1 for no selection, becomes BestFit instead of being cast
  // to a value the enum does not have.
  return {mode >= 0 && mode <= OriginalSizeMode ? static_cast<PrintScaling>(mode) : PrintScaling::BestFit,
          ReadPrintDpi(), ReadPrintMargin()};
}

// Does the layout now and returns a function that paints it later. The function holds the picture
// and the finished page by value, so it does not touch the window or the controls when it runs. An
// empty function means there is nothing to draw.
std::function<void(QPainter&)> MainWindow::PrintLayout(QSizeF size) const {
  if (StepIndex < 0 || size.width() < 1) return {};
  const Picture picture = Steps[static_cast<size_t>(StepIndex)].Image();
  if (!picture || picture->Width <= 0 || picture->Height <= 0) return {};
  const PrintPreviewPage page = PrintPreviewLayout(size.width(), size.height(), Printer ? &*Printer : nullptr,
                                                   Landscape, picture->Width, picture->Height, ReadPrintChoice());
  if (page.Scale <= 0) return {};  // too small to hold the page's border
  return [picture, page](QPainter& painter) {
    painter.save();
    const QRectF sheet = ToRect(page.Page);
    painter.fillRect(sheet, QColor::fromRgba(0xFFFFFFFFu));
    painter.setPen(QPen(QColor::fromRgba(0xFF000000u), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(sheet);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath printable;
    printable.addRect(ToRect(page.Printable));
    // The clip is set after the sheet and its border, which reach beyond the printable area. It
    // cuts off whatever part of a large picture would not be printed, and restore() takes it away
    // again.
    painter.setClipPath(printable, Qt::IntersectClip);
    SampledDraw::DrawInto(painter, *picture, ToRect(page.Picture), SamplingOptions::Mitchell());
    painter.restore();
  };
}

// Reads the same choice as the preview, so both place the picture by the same scaling, resolution
// and margin.
PrintBox MainWindow::PrintRect(const PrinterSetup& printer, const PixelBuffer& picture) const {
  return PrintRectOn(printer, picture.Width, picture.Height, ReadPrintChoice());
}

// Prints the current step on the chosen printer. An output file makes printing possible without a
// printer, through a PDF setup. With nothing to print, or no setup, a finished future comes back
// without a message.
QFuture<void> MainWindow::Print(const std::string& outputFile) {
  if (StepIndex < 0) return Done();
  ClosePrintWindow();
  // A copy, as the panel may replace Printer while the worker is still printing.
  std::optional<PrinterSetup> setup = Printer;
  if (!setup && !outputFile.empty()) setup = Printing::PdfSetup(Landscape);
  if (!setup) return Done();
  const Picture picture = Steps[static_cast<size_t>(StepIndex)].Buffer;
  if (!picture) return Done();
  // Worked out before the task starts, because it reads the panel's controls and these belong to
  // the UI thread.
  const PrintBox rect = PrintRect(*setup, *picture);
  return OnPool<bool>([setup = *setup, picture, rect, outputFile] {
           try {
             return Printing::Print(setup, *picture, rect, outputFile);
           } catch (const std::exception&) {
             return false;  // out of memory for the flattened copy, or the like
           }
         })
      .then(this, [this](bool printed) {
        // A continuation that takes the plain value is skipped when its task throws. Turning
        // exceptions into false above is what makes this message appear for them too.
        if (!printed) Alert(Lang::T("The picture could not be printed."));
      });
}

void MainWindow::ChoosePrinterSetup() {
  // ShowPrinterDialog, when set, takes the place of the built-in dialog.
  const Printing::DialogResult chosen =
      ShowPrinterDialog ? ShowPrinterDialog(Printer) : Printing::ShowDialog(window_, Printer);
  // Nothing has been changed up to here, so cancelling keeps the printer, its settings and the
  // orientation.
  if (!chosen.Confirmed) return;
  // Wraps the dialog's settings so that their orientation can be asked for before the final setup
  // is made.
  const PrinterSetup provisional{chosen.Printer, chosen.Settings};
  Landscape = provisional.IsLandscape();
  StyleSwitch(ui_.PrintLandscape, Landscape, SwitchTravel);
  FillPrinters(chosen.Printer);
  // Passes on the settings just chosen. UpdatePrinter would pass the former Printer instead and
  // lose them.
  Printer = Printing::Setup(chosen.Printer, Landscape, provisional);
  ui_.PrintPreview->Invalidate();
}

}  // namespace gr
