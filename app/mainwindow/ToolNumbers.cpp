#include "app/mainwindow/ToolNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/NumberText.h"

namespace gr::ToolNumbers {

double ReadDecimal(std::string_view text) {
  std::string dotted(text);
  std::replace(dotted.begin(), dotted.end(), ',', '.');
  return NumberText::ParseInvariantDouble(dotted, false).value_or(0);
}

double ReadNumber(std::string_view text, double min, double max, double fallback) {
  if (text.empty()) return fallback;
  const double value = ReadDecimal(text);
  if (value == 0 && text.front() != '0') return fallback;
  return std::clamp(value, min, max);
}

std::string WriteNumber(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);  // the program runs in the C locale for numbers
  std::string text(buffer);
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

double WheelNumber(std::string_view text, double min, double max, double fallback, int wheelDelta) {
  const double step = wheelDelta > 0 ? 1 : wheelDelta < 0 ? -1 : 0;
  return std::clamp(ReadNumber(text, min, max, fallback) + step, min, max);
}

}  // namespace gr::ToolNumbers
