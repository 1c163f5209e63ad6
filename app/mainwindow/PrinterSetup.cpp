/*
 * Turns a printer's device settings into one line of text and back. The orientation is written in
 * any case, the other settings when they are present, so a missing key reads back as the printer's
 * own choice. A new setting needs its key in both methods.
 */
#include "app/mainwindow/PrinterSetup.h"

#include <sstream>

#include "app/NumberText.h"

namespace gr {

std::string PrinterDeviceSettings::Serialise() const {
  std::ostringstream out;
  out << "orientation=" << (Landscape ? "landscape" : "portrait");
  if (!PageSize.empty()) out << ";page=" << PageSize;
  if (Resolution) out << ";dpi=" << *Resolution;
  const std::pair<const char*, const std::optional<double>*> margins[] = {
      {"left", &MarginLeft}, {"top", &MarginTop}, {"right", &MarginRight}, {"bottom", &MarginBottom}};
  for (const auto& [key, value] : margins) {
    // The decimal sign is fixed to a point, matching the invariant parser that reads the margins
    // back.
    if (*value) out << ';' << key << '=' << NumberText::FormatDouble(**value, ".");
  }
  return out.str();
}

PrinterDeviceSettings PrinterDeviceSettings::Deserialise(const std::string& text) {
  PrinterDeviceSettings settings;
  std::istringstream in(text);
  std::string pair;
  while (std::getline(in, pair, ';')) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = pair.substr(0, equals), value = pair.substr(equals + 1);
    const auto number = NumberText::ParseInvariantDouble(value, false);
    // Any value other than "landscape" means portrait. When a key occurs twice, the later readable
    // pair wins.
    if (key == "orientation") settings.Landscape = value == "landscape";
    else if (key == "page") settings.PageSize = value;
    else if (key == "dpi") settings.Resolution = NumberText::ParseInt32(value);
    else if (key == "left" && number) settings.MarginLeft = number;
    else if (key == "top" && number) settings.MarginTop = number;
    else if (key == "right" && number) settings.MarginRight = number;
    else if (key == "bottom" && number) settings.MarginBottom = number;
  }
  return settings;
}

}  // namespace gr
