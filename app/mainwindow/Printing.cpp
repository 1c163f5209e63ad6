/*
 * Prepares printers, shows the page-setup dialog and prints one picture, with a short-lived
 * QPrinter in each of these calls. Setup and PdfSetup apply the settings to a device and measure
 * what it reports. The caller computes the picture's rectangle from those measurements, and Print
 * applies the same settings to a new QPrinter, so that the rectangle fits the device it is drawn
 * on. What passes between the calls is the plain PrinterSetup.
 */
#include "app/mainwindow/Printing.h"

#include <QImage>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWindow>

#include <cmath>
#include <limits>

namespace gr::Printing {

namespace {

// The resolution asked for when the settings name none, and the one used for PDF pages.
constexpr int AskedDpi = 300;

// The settings a setup carries over to a device: orientation, page size,
// resolution and margins.
void Apply(QPrinter& printer, const PrinterDeviceSettings& settings) {
  // The key is compared with Qt's own size ids in turn. An unknown key matches none and leaves the
  // printer's page size in place.
  if (!settings.PageSize.empty()) {
    const QString key = QString::fromStdString(settings.PageSize);
    for (int id = 0; id <= QPageSize::LastPageSize; ++id) {
      const auto size = static_cast<QPageSize::PageSizeId>(id);
      if (QPageSize::key(size) == key) {
        printer.setPageSize(QPageSize(size));
        break;
      }
    }
  }
  printer.setPageOrientation(settings.Landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  if (settings.Resolution) printer.setResolution(*settings.Resolution);
  // Margins are set as a group of four; if one is missing, the printer keeps its own. They follow
  // the page size and orientation because Qt checks margins against the page.
  if (settings.MarginLeft && settings.MarginTop && settings.MarginRight && settings.MarginBottom) {
    printer.setPageMargins(QMarginsF(*settings.MarginLeft, *settings.MarginTop, *settings.MarginRight,
                                     *settings.MarginBottom),
                           QPageLayout::Millimeter);
  }
}

PrinterDeviceSettings Read(const QPrinter& printer) {
  PrinterDeviceSettings settings;
  const QPageLayout layout = printer.pageLayout();
  settings.Landscape = layout.orientation() == QPageLayout::Landscape;
  settings.PageSize = QPageSize::key(layout.pageSize().id()).toStdString();
  settings.Resolution = printer.resolution();
  const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
  settings.MarginLeft = margins.left();
  settings.MarginTop = margins.top();
  settings.MarginRight = margins.right();
  settings.MarginBottom = margins.bottom();
  return settings;
}

// Reads the values back from the device instead of trusting the settings, since a driver may
// settle on another resolution. The area is the page less its margins, so Apply has to come first.
void Measure(const QPrinter& printer, PrinterSetup& setup) {
  const QRect area = printer.pageLayout().paintRectPixels(printer.resolution());
  setup.Dpi = printer.resolution();
  setup.Width = area.width();
  setup.Height = area.height();
}

// Each edge to the nearest whole pixel, halves to even, saturating.
int Edge(float value) {
  const double rounded = std::nearbyint(static_cast<double>(value));
  // The test is negated so that NaN, which fails every comparison, ends here too and never reaches
  // the cast, where it would be undefined.
  if (!(rounded > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (rounded >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(rounded);
}

}  // namespace

std::vector<std::string> Printers() {
  std::vector<std::string> names;
  for (const QString& name : QPrinterInfo::availablePrinterNames()) names.push_back(name.toStdString());
  return names;
}

std::string DefaultPrinter() { return QPrinterInfo::defaultPrinterName().toStdString(); }

std::optional<PrinterSetup> Setup(const std::string& name, bool landscape, const std::optional<PrinterSetup>& previous) {
  const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(name));
  if (info.isNull()) return std::nullopt;
  PrinterSetup setup;
  setup.Printer = name;
  PrinterDeviceSettings settings;
  if (previous && previous->Printer == name && previous->Settings) settings = *previous->Settings;
  // The orientation asked for overrides the one kept from the earlier setup.
  settings.Landscape = landscape;
  if (!settings.Resolution) settings.Resolution = AskedDpi;
  QPrinter printer(info, QPrinter::HighResolution);
  Apply(printer, settings);
  // Keeps the settings as asked for; what the device made of them goes into Dpi, Width and Height.
  setup.Settings = settings;
  Measure(printer, setup);
  if (setup.Dpi <= 10 || setup.Width <= 0 || setup.Height <= 0) return std::nullopt;
  return setup;
}

PrinterSetup PdfSetup(bool landscape) {
  PrinterDeviceSettings settings;
  settings.Landscape = landscape;
  settings.PageSize = "A4";
  settings.Resolution = AskedDpi;
  // Without page margins the measured area is the whole sheet, about 2480 × 3508 pixels for A4
  // portrait at 300 dpi. The margin the user sees then comes from PrintChoice alone.
  settings.MarginLeft = settings.MarginTop = settings.MarginRight = settings.MarginBottom = 0.0;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  Apply(printer, settings);
  PrinterSetup setup{"", settings};
  Measure(printer, setup);
  return setup;
}

DialogResult ShowDialog(QWindow* owner, const std::optional<PrinterSetup>& current) {
  const QPrinterInfo info = current ? QPrinterInfo::printerInfo(QString::fromStdString(current->Printer))
                                    : QPrinterInfo::defaultPrinter();
  QPrinter printer(info, QPrinter::HighResolution);
  // Starts the dialog from the current settings, so accepting it unchanged keeps them.
  if (current && current->Settings) Apply(printer, *current->Settings);
  QPageSetupDialog dialog(&printer);
  dialog.setWindowModality(Qt::ApplicationModal);
  if (owner) {
    dialog.winId();  // the dialog's own window, so that it can stay over the owner
    if (QWindow* own = dialog.windowHandle()) own->setTransientParent(owner);
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  return {true, printer.printerName().toStdString(), Read(printer)};
}

bool Print(const PrinterSetup& setup, const PixelBuffer& picture, const PrintBox& rect, const std::string& outputFile) {
  if (picture.Width <= 0 || picture.Height <= 0) return false;
  QPrinter printer(QPrinter::HighResolution);
  if (outputFile.empty()) {
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(setup.Printer));
    if (info.isNull()) return false;
    printer.setPrinterName(info.printerName());
  } else {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(outputFile));
  }
  if (setup.Settings) Apply(printer, *setup.Settings);
  // Set after Apply, because the rectangle was computed in the measured Dpi, which may differ from
  // the resolution in the settings.
  printer.setResolution(setup.Dpi);
  printer.setDocName(QStringLiteral("Grisaillerie"));
  // With full page off the painter's origin is the corner of the printable area, which is what the
  // rectangle is relative to.
  printer.setFullPage(false);

  std::vector<uint32_t> flat = FlattenOverWhite(picture);
  // The image uses the vector's memory without copying it, so flat has to live until the drawing
  // is done. RGB32 ignores the alpha byte that the flattening left in place.
  const QImage image(reinterpret_cast<const uchar*>(flat.data()), picture.Width, picture.Height,
                     picture.Width * 4, QImage::Format_RGB32);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Edges are rounded, not the width, so each lands on its nearest pixel. From 10.4 to 20.6 gives
  // 10 to 21 and a width of 11, where rounding the width 10.2 would end at 20.
  const int x = Edge(rect.Left), y = Edge(rect.Top);
  const QRect target(x, y, Edge(rect.Right) - x, Edge(rect.Bottom) - y);
  painter.drawImage(target, image);
  return painter.end();
}

}  // namespace gr::Printing
