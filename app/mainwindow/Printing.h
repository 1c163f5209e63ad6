// The program's way to the system's printers (through Qt Print Support, so
// CUPS on Linux): the printer list, the default printer, preparing a printer
// with its device settings, the page-setup dialog, and printing one picture
// on one page, to a printer or to a PDF file. Only Print may run off the UI
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/mainwindow/PrintPage.h"
#include "app/mainwindow/PrinterSetup.h"
#include "core/image/PixelBuffer.h"

class QWindow;

namespace gr::Printing {

// The names of the installed printers; empty when there is none.
std::vector<std::string> Printers();

// The system's default printer; "" when there is none.
std::string DefaultPrinter();

// The named printer prepared in the orientation asked for. The previous
// setup's device settings are kept when it belongs to the same printer (so
// the page size and print quality chosen in the setup dialog stay); 300 dpi
// is asked for only when no resolution was chosen. None when the printer is
// unknown or reports a resolution of 10 dpi or less or no printable area.
std::optional<PrinterSetup> Setup(const std::string& name, bool landscape, const std::optional<PrinterSetup>& previous);

// An A4 page of the PDF writer at 300 dpi in the asked orientation, for
// printing without a printer into a file.
PrinterSetup PdfSetup(bool landscape);

struct DialogResult {
  bool Confirmed = false;
  std::string Printer;
  PrinterDeviceSettings Settings;
};

// The page-setup dialog for the current setup's printer (the default printer
// without one), modal to the owner. A cancelled dialog gives Confirmed false
// and leaves everything as it was.
DialogResult ShowDialog(QWindow* owner, const std::optional<PrinterSetup>& current);

// Prints the picture, flattened over white, into the rectangle (device
// pixels, relative to the printable area; the device clips what lies beyond)
// on one page of a document named "Grisaillerie". With an output file the
// page goes into that PDF file instead of the printer. False when the job
// could not be started or the picture could not be drawn.
bool Print(const PrinterSetup& setup, const PixelBuffer& picture, const PrintBox& rect,
           const std::string& outputFile = {});

}  // namespace gr::Printing
