/*
 * Watches a slider from outside, through its signals, its properties read by name and an event
 * filter. Changes of value, range or width lead to UpdateHighlight, which resizes the highlight
 * item; a change of the pressed state becomes the drag signals. A wheel turn writes the slider's
 * value property, so the highlight then follows through the same valueChanged path.
 */
#include "app/Controls/FmxTrackBar.h"

#include <QWheelEvent>
#include <QtQml/qqml.h>

#include <algorithm>

namespace gr {

FmxTrackBar::FmxTrackBar(QObject* slider) : QObject(slider), slider_(qobject_cast<QQuickItem*>(slider)) {
  // An object that is no QQuickItem leaves slider_ null, and nothing is connected.
  if (!slider_) return;
  connect(slider_, SIGNAL(pressedChanged()), this, SLOT(OnPressedChanged()));
  connect(slider_, SIGNAL(valueChanged()), this, SLOT(UpdateHighlight()));
  connect(slider_, SIGNAL(fromChanged()), this, SLOT(UpdateHighlight()));
  connect(slider_, SIGNAL(toChanged()), this, SLOT(UpdateHighlight()));
  connect(slider_, &QQuickItem::widthChanged, this, &FmxTrackBar::UpdateHighlight);
  slider_->installEventFilter(this);
}

FmxTrackBar* FmxTrackBar::qmlAttachedProperties(QObject* object) { return new FmxTrackBar(object); }

FmxTrackBar* FmxTrackBar::Of(QObject* slider) {
  return qobject_cast<FmxTrackBar*>(qmlAttachedPropertiesObject<FmxTrackBar>(slider, true));
}

// With width 121 and value 50 in 0 to 100 the result is 100 * 0.5 + 10.5 = 60.5. The negated
// comparison turns NaN limits away too.
std::optional<double> FmxTrackBar::HighlightWidth(double width, double value, double minimum, double maximum) {
  if (!(maximum > minimum)) return std::nullopt;
  return std::max(0.0, (width - 21) * (value - minimum) / (maximum - minimum) + 10.5);
}

void FmxTrackBar::SetHighlight(QQuickItem* highlight) {
  if (highlight == highlight_) return;
  highlight_ = highlight;
  emit highlightChanged();
  UpdateHighlight();
}

void FmxTrackBar::UpdateHighlight() {
  if (!highlight_ || !slider_) return;
  const std::optional<double> width =
      HighlightWidth(slider_->width(), slider_->property("value").toDouble(), slider_->property("from").toDouble(),
                     slider_->property("to").toDouble());
  if (width) highlight_->setWidth(*width);
}

void FmxTrackBar::OnPressedChanged() {
  const bool pressed = slider_ && slider_->property("pressed").toBool();
  // A repeated notification with an unchanged state stops here, so starts and completions
  // alternate.
  if (pressed == dragging_) return;
  dragging_ = pressed;
  emit isDraggingChanged();
  if (pressed) emit DragStarted();
  else emit DragCompleted();
}

bool FmxTrackBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched != slider_ || event->type() != QEvent::Wheel || !slider_->isEnabled()) return false;
  auto* wheel = static_cast<QWheelEvent*>(event);
  const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->pixelDelta().y();
  if (delta == 0) return false;
  // One unit per notch, whatever the notch size.
  const double minimum = slider_->property("from").toDouble(), maximum = slider_->property("to").toDouble();
  // The step is clamped to the range: from 99.5 with a maximum of 100, one notch up gives 100.
  const double value = slider_->property("value").toDouble() + (delta > 0 ? 1 : -1);
  slider_->setProperty("value", std::max(minimum, std::min(value, maximum)));
  wheel->accept();
  // Returning true keeps the event from the slider, which would otherwise add its own wheel step.
  return true;
}

}  // namespace gr
