/*
 * Turns key, wheel and mouse events of a text box into steps of the number it shows. The event
 * filter calls Step, directly or through Scrub; Step reads the text with Parse, adds the delta and
 * writes back what Format makes of the sum. The text is the only place the number is kept, so
 * limits and rounding apply anew at each step.
 */
#include "app/Controls/NumberBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtQml/qqml.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "app/SystemLocale.h"

namespace gr {
namespace {

// More digits than a double carries add nothing.
constexpr int MaxDecimals = 17;

}  // namespace

// The text box becomes the parent as well, so this object is deleted along with it.
NumberBox::NumberBox(QObject* textBox) : QObject(textBox), box_(textBox) {
  if (box_) box_->installEventFilter(this);
}

NumberBox* NumberBox::qmlAttachedProperties(QObject* object) { return new NumberBox(object); }

NumberBox* NumberBox::Of(QObject* textBox) {
  return qobject_cast<NumberBox*>(qmlAttachedPropertiesObject<NumberBox>(textBox, true));
}

double NumberBox::Parse(const QString& text) {
  std::string s = text.toStdString();
  // A grouped number such as "1.234,5" turns into "1.234.5", which is read only up to the second
  // point and so gives 0.
  std::replace(s.begin(), s.end(), ',', '.');
  auto isSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t begin = 0, end = s.size();
  while (begin < end && isSpace(static_cast<unsigned char>(s[begin]))) ++begin;
  while (end > begin && isSpace(static_cast<unsigned char>(s[end - 1]))) --end;
  if (begin == end) return 0;
  bool negative = false;
  // from_chars accepts no leading plus, so the sign is taken off here; a second one, as in "+-5",
  // fails the next check.
  if (s[begin] == '+' || s[begin] == '-') {
    negative = s[begin] == '-';
    ++begin;
  }
  // Only digits, a point and an exponent: no names such as "inf".
  if (begin == end || !(std::isdigit(static_cast<unsigned char>(s[begin])) || s[begin] == '.')) return 0;
  double value = 0;
  auto [rest, error] = std::from_chars(s.data() + begin, s.data() + end, value, std::chars_format::general);
  // The whole text must be used up: "12px" gives 0, and so does "1e999", which is out of range.
  if (error != std::errc() || rest != s.data() + end || !std::isfinite(value)) return 0;
  return negative ? -value : value;
}

QString NumberBox::FormatNumber(double x, double minimum, double maximum, int decimals, std::string_view separator) {
  // With the arguments in this order NaN fails both comparisons and comes out as minimum.
  const double kept = std::max(minimum, std::min(x, maximum));
  std::string text = fmt::format("{:.{}f}", kept, std::clamp(decimals, 0, MaxDecimals));
  std::string out;
  for (char c : text) {
    if (c == '.') out += separator;
    else out += c;
  }
  return QString::fromStdString(out);
}

// A new limit leaves the text as it is and counts from the next Format or Step on.
void NumberBox::SetMinimum(double value) {
  if (value == minimum_) return;
  minimum_ = value;
  emit rangeChanged();
}

void NumberBox::SetMaximum(double value) {
  if (value == maximum_) return;
  maximum_ = value;
  emit rangeChanged();
}

void NumberBox::SetIncrement(double value) {
  if (value == increment_) return;
  increment_ = value;
  emit rangeChanged();
}

void NumberBox::SetDecimals(int value) {
  if (value == decimals_) return;
  decimals_ = value;
  emit rangeChanged();
}

double NumberBox::Value() const { return box_ ? Parse(box_->property("text").toString()) : 0; }

QString NumberBox::Format(double x) const {
  return FormatNumber(x, minimum_, maximum_, decimals_, SystemLocale::DecimalSeparator());
}

void NumberBox::Step(double delta) {
  if (!box_) return;
  const QString text = Format(Value() + delta);
  // At a limit, or when rounding swallows the delta, nothing is raised: with 0 decimals "7" plus
  // 0.4 stays "7".
  if (text == box_->property("text").toString()) return;
  box_->setProperty("text", text);
  emit ValueChanged();
}

bool NumberBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched != box_) return false;
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() != Qt::Key_Up && key->key() != Qt::Key_Down) return false;
      Step(key->key() == Qt::Key_Up ? increment_ : -increment_);
      key->accept();
      return true;
    }
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      // Only the sign is used, so an event makes one step at most, however far the wheel turned.
      const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->pixelDelta().y();
      if (delta != 0) Step(delta > 0 ? increment_ : -increment_);
      wheel->accept();
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        scrubbing_ = true;
        scrubStarted_ = false;
        scrubHorizontal_ = false;
        lastPoint_ = mouse->position();
      }
      return false;  // the text box still places its caret
    }
    case QEvent::MouseButtonRelease:
      scrubbing_ = false;
      return false;
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // The button state is checked too, in case the release did not pass through this filter.
      if (scrubbing_ && (mouse->buttons() & Qt::LeftButton)) Scrub(mouse->position());
      return false;
    }
    default:
      return false;
  }
}

void NumberBox::Scrub(QPointF position) {
  const QPointF d = position - lastPoint_;
  const double threshold = scrubStarted_ ? 1 : 5;
  // The first move past 5 units fixes the axis until the next press, and it already steps: (6, 2)
  // starts a horizontal scrub and adds one increment. After that more than 1 unit is enough.
  if (!scrubStarted_ && (std::abs(d.x()) > 5 || std::abs(d.y()) > 5)) {
    scrubStarted_ = true;
    scrubHorizontal_ = std::abs(d.x()) > std::abs(d.y());
  }
  const double along = scrubHorizontal_ ? d.x() : scrubStarted_ ? -d.y() : 0;
  if (std::abs(along) <= threshold) return;
  const double sign = along > 0 ? 1 : -1;
  Step(scrubHorizontal_ ? sign * increment_ : sign * 5);
  // Moved on only after a step, so that slow movements add up until they pass the threshold.
  lastPoint_ = position;
}

}  // namespace gr
