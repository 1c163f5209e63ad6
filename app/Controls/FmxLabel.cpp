/*
 * Replaces the drawing step of its base class: the base lays out and aligns the lines, then
 * RenderText draws them from an origin corrected by TextOrigin.
 */
#include "app/Controls/FmxLabel.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace gr {
namespace {

double RoundHalfUp(double value) { return std::floor(value + 0.5); }

// The width of every line including trailing white space.
double FullWidth(const QTextLayout& layout) {
  double width = 0;
  for (int i = 0; i < layout.lineCount(); ++i) width = std::max(width, layout.lineAt(i).horizontalAdvance());
  return width;
}

}  // namespace

FmxLabel::FmxLabel(QQuickItem* parent) : FmxText(parent) {}

QPointF FmxLabel::TextOrigin(QTextLayout& layout, QPointF origin) const {
  double x = origin.x();
  if (HorizontalAlignment() == AlignRight) x += 1;
  if (HorizontalAlignment() == AlignHCenter && FontWeight() >= 700) {
    QTextLayout regular;
    const std::optional<double> lineWidth =
        Wrap() == FmxText::WordWrap ? std::optional<double>(width()) : std::nullopt;
    Layout(regular, 400, lineWidth);
    // Centring starts a bold text 54 wide 2 units left of its regular form 50 wide; adding (54 -
    // 50) / 2 undoes that.
    x += (FullWidth(layout) - FullWidth(regular)) / 2;
  }
  double baseline = 0, height = 0;
  if (layout.lineCount() > 0) {
    baseline = layout.lineAt(0).ascent();
    QTextLine last = layout.lineAt(layout.lineCount() - 1);
    height = last.position().y() + last.height();
  }
  // An ascent of 11.6 adds 0.4 and a text height of 17.4 counts as 17, so a label 31 high adds 7
  // and the baseline lands on 19.
  const double y = origin.y() + (RoundHalfUp(baseline) - baseline) + (this->height() - RoundHalfUp(height)) / 2;
  return QPointF(x, y);
}

void FmxLabel::RenderText(QPainter& painter, QTextLayout& layout, QPointF origin) {
  layout.draw(&painter, TextOrigin(layout, origin));
}

}  // namespace gr
