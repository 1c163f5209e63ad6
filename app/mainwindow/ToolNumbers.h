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

}  // namespace gr
