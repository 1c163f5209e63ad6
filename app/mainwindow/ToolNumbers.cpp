/*
 * Turns box text into clamped numbers and back; both the QObject overload and WheelNumber go
 * through the text version of ReadNumber.
 */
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
  // "0.0" counts as a typed zero and is clamped, while "abc" yields the fallback.
  if (value == 0 && !typed.startsWith(QLatin1Char('0'))) return fallback;
  return std::clamp(value, min, max);
}

double ReadNumber(const QObject* box, double min, double max, double fallback) {
  return ReadNumber(box->property("text").toString(), min, max, fallback);
}

QString WriteNumber(double value) {
  QString text = QString::number(value, 'f', 2);
  while (text.endsWith(QLatin1Char('0'))) text.chop(1);
  // The point also ends the loop above, so 100.00 becomes 100 and not 1.
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  // -0.001 is first written as -0.00.
  return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

double WheelNumber(const QString& text, double min, double max, double fallback, int wheelDelta) {
  const double step = wheelDelta > 0 ? 1 : wheelDelta < 0 ? -1 : 0;
  return std::clamp(ReadNumber(text, min, max, fallback) + step, min, max);
}

}  // namespace gr
