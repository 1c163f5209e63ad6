#include "app/mainwindow/ToolNumbers.h"

#include <QObject>
#include <QVariant>

#include <algorithm>

#include "app/Controls/NumberBox.h"

namespace gr {

double ReadDecimal(const QString& text) { return NumberBox::Parse(text); }

double ReadNumber(const QString& text, double min, double max, double fallback) {
  const QString typed = text.trimmed();
  if (typed.isEmpty()) return fallback;
  const double value = ReadDecimal(typed);
  if (value == 0 && !typed.startsWith(QLatin1Char('0'))) return fallback;
  return std::clamp(value, min, max);
}

double ReadNumber(const QObject* box, double min, double max, double fallback) {
  return ReadNumber(box->property("text").toString(), min, max, fallback);
}

}  // namespace gr
