// The number boxes of the tool panels: a typed text read as a number with
// either decimal separator, kept within a range, with a fallback for an
// empty or unreadable text.
#pragma once

#include <QString>

class QObject;

namespace gr {

// The text as a decimal number (a comma counts as the point); 0 when it is
// not one.
double ReadDecimal(const QString& text);
// The text's number within min..max; the fallback for an empty text, and
// for a text that reads as 0 without starting with "0" (unreadable).
double ReadNumber(const QString& text, double min, double max, double fallback);
// The same for the "text" of a text box.
double ReadNumber(const QObject* box, double min, double max, double fallback);
// A value as the boxes write it back: at most two decimals, no trailing
// zeros, "." as the decimal point whatever the user's number format.
QString WriteNumber(double value);
// The value after one wheel step over the box: the value read plus the sign
// of the wheel's vertical delta, kept within min..max.
double WheelNumber(const QString& text, double min, double max, double fallback, int wheelDelta);

}  // namespace gr
