// A prepared printer: its name, the device settings the page-setup dialog and
// the print panel chose, and what the device reports for them (resolution and
// printable area in device pixels). Plain data, so the page geometry can be
// computed and tested without a printer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gr {

// The device settings kept between openings of the print panel, in place of
// a driver's private bytes: what the page-setup dialog can change.
struct PrinterDeviceSettings {
  bool Landscape = false;
  std::string PageSize;                 // the page size's key ("A4", "Letter"); empty: the printer's own
  std::optional<int32_t> Resolution;    // dots per inch asked for; none: the printer's own
  // Page margins in millimetres as the dialog left them (left, top, right, bottom); none: the printer's own.
  std::optional<double> MarginLeft, MarginTop, MarginRight, MarginBottom;

  // One line of "key=value" pairs separated by ";" and its reading back;
  // unknown keys and unreadable values are skipped.
  std::string Serialise() const;
  static PrinterDeviceSettings Deserialise(const std::string& text);
  bool operator==(const PrinterDeviceSettings&) const = default;
};

struct PrinterSetup {
  std::string Printer;
  std::optional<PrinterDeviceSettings> Settings;  // none: nothing known about the device yet
  int32_t Dpi = 300;
  int32_t Width = 0;
  int32_t Height = 0;

  bool IsLandscape() const { return Settings && Settings->Landscape; }
};

}  // namespace gr
