/*
 * Paints the colour picker and turns pointer drags on its parts into hue, saturation, lightness
 * and alpha. A press asks TargetAt which part was hit, stores it in DragTarget and passes the
 * point to PickAt, which sets that part's component; moves repeat this until release or loss of
 * the grab. Layout supplies the same rectangles for hit testing, picking and painting, so markers
 * sit where a press would put them. A colour set from outside is also kept whole, and Color
 * returns it unaltered until PickAt drops it.
 */
#include "app/Dialogs/ColorPanel.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/Palette.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

// Gives one channel from its place t on the hue circle: a rise from p to q over the first sixth, q
// up to a half, a fall back to p by two thirds, then p. The first two lines wrap t by one turn,
// enough for callers that offset a hue of 0 to 1 by a third.
float HueChannel(float p, float q, float t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (6 * t < 1) return p + (q - p) * 6 * t;
  if (2 * t < 1) return q;
  if (3 * t < 2) return p + (q - p) * (2.0f / 3.0f - t) * 6;
  return p;
}

// Truncates instead of rounding, so 0.5 gives 127; the clamp absorbs float results slightly
// outside 0 to 1.
int Channel(float value) { return std::clamp(static_cast<int>(255.0f * value), 0, 255); }

QColor Opaque(ColorPanel::Rgb8 c) { return QColor(c.R, c.G, c.B); }

// The clamp holds a drag that runs past a part at that part's end value.
double Unit(double a, double start, double length) { return std::clamp((a - start) / length, 0.0, 1.0); }

bool Inside(const QRectF& r, QPointF p) {
  return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

void DrawMarkerDisc(QPainter& painter, QPointF centre) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(0xFFFFFFFFu));
  painter.drawEllipse(centre, 8.4, 8.4);
  painter.setBrush(QColor::fromRgba(0xFF61B9D2u));
  painter.drawEllipse(centre, 6.2, 6.2);
}

}  // namespace

// Takes degrees and percent. Red, for example, is (0, 100, 50): q is 1 and p is 0, red reads the
// circle at 1/3 and gets q, while green at 0 and blue at 2/3 get p, giving 255, 0, 0. Saturation
// up to 0.1 percent counts as grey and skips the hue.
ColorPanel::Rgb8 ColorPanel::HslToRgb(float h, float s, float l) {
  const float hh = h / 360.0f, ss = s / 100.0f, ll = l / 100.0f;
  float r, g, b;
  if (std::fabs(ss) <= 0.001f) {
    r = g = b = ll;
  } else {
    const float q = ll < 0.5f ? ll * (1 + ss) : ll + ss - ss * ll;
    const float p = 2 * ll - q;
    r = HueChannel(p, q, hh + 1.0f / 3.0f);
    g = HueChannel(p, q, hh);
    b = HueChannel(p, q, hh - 1.0f / 3.0f);
  }
  return {Channel(r), Channel(g), Channel(b)};
}

// Ignores the alpha byte. Equal channels give hue and saturation 0, which also avoids dividing by
// d when it is zero; one step between channels is already about 0.004, above the threshold. For
// 0xFF0000FF, dr and dg are both 2/3, so h is 2/3, or 240 degrees.
ColorPanel::Hsl ColorPanel::RgbToHsl(uint32_t colour) {
  const float r = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
  const float g = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
  const float b = static_cast<float>(colour & 0xFF) / 255.0f;
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const float l = (mx + mn) / 2, d = mx - mn;
  float h = 0, s = 0;
  if (std::fabs(d) > 0.001f) {
    s = l < 0.5f ? d / (mx + mn) : d / (2 - mx - mn);
    const float dr = ((mx - r) / 6 + d / 2) / d;
    const float dg = ((mx - g) / 6 + d / 2) / d;
    const float db = ((mx - b) / 6 + d / 2) / d;
    if (std::fabs(r - mx) < 0.001f) h = db - dg;
    else if (std::fabs(g - mx) < 0.001f) h = 1.0f / 3.0f + dr - db;
    else h = 2.0f / 3.0f + dg - dr;
    // Reds leaning to blue come out negative: magenta gives 1/2 - 2/3 = -1/6, which wraps to 5/6,
    // or 300 degrees.
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
  }
  return {360 * h, 100 * s, 100 * l};
}

// At 200 by 200 with alpha, c is 179: the square covers 5 to 176 both ways, the hue bar x 179 to
// 200 and y 0 to 179, the alpha bar y 179 to 200 and x 0 to 185. The lower bounds of 1 keep sizes
// positive in a tiny control.
ColorPanel::Geometry ColorPanel::Layout(QSizeF size, bool showAlpha) {
  const double w = size.width(), ht = size.height();
  const double c = showAlpha ? ht - 21 : ht;
  Geometry g;
  g.Square = QRectF(5, 5, std::max(1.0, w - 29), std::max(1.0, c - 8));
  g.Hue = QRectF(w - 21, 0, 21, std::max(1.0, c));
  g.Alpha = QRectF(0, ht - 21, std::max(1.0, w - 15), 21);
  return g;
}

ColorPanel::ColorPanel(QQuickItem* parent) : SkiaControl(parent) { setAcceptedMouseButtons(Qt::AllButtons); }

uint32_t ColorPanel::Color() const {
  if (exact_) return exactColor_;
  const Rgb8 c = HslToRgb(360 * H, 100 * S, 100 * L);
  const auto alpha = static_cast<uint32_t>(std::clamp(RoundToInt32(255.0 * A), 0, 255));
  return alpha << 24 | static_cast<uint32_t>(c.R) << 16 | static_cast<uint32_t>(c.G) << 8 | static_cast<uint32_t>(c.B);
}

// Keeps the exact value because a trip through floats and the truncating Channel could come back a
// step lower. A grey resets H to 0, so the hue marker returns to the top.
void ColorPanel::SetColor(uint32_t colour) {
  exact_ = true;
  exactColor_ = colour;
  const Hsl hsl = RgbToHsl(colour);
  H = hsl.H / 360;
  S = hsl.S / 100;
  L = hsl.L / 100;
  A = static_cast<float>(colour >> 24) / 255.0f;
  Invalidate();
}

void ColorPanel::SetShowAlpha(bool show) {
  showAlpha_ = show;
  Invalidate();
}

// The order matters: the square's margin of 5 overlaps the bars (to 181 in the 200 by 200 example,
// where they begin at 179), so the bars are tested first. Layout fills in Alpha even when the bar
// is hidden, hence the check of showAlpha_.
int ColorPanel::TargetAt(QPointF p) const {
  const Geometry g = Layout(size(), showAlpha_);
  if (Inside(g.Hue, p)) return 1;
  if (showAlpha_ && Inside(g.Alpha, p)) return 2;
  if (Inside(g.Square.adjusted(-5, -5, 5, 5), p)) return 0;
  return -1;
}

void ColorPanel::PickAt(QPointF p) {
  // Must be read before exact_ is cleared, since Color depends on that flag. With no drag target
  // nothing else would change but the exact colour would still be dropped, which is why the mouse
  // handlers check for -1.
  const uint32_t old = Color();
  exact_ = false;
  const Geometry g = Layout(size(), showAlpha_);
  switch (DragTarget) {
    case 0:
      S = static_cast<float>(Unit(p.x(), g.Square.x(), g.Square.width()));
      L = static_cast<float>(1 - Unit(p.y(), g.Square.y(), g.Square.height()));
      break;
    // Travel is inset by 10.5 at both ends, leaving room for the marker disc of radius 8.4. In a
    // bar 179 high, y = 89.5 gives 79 / 158 = 0.5, or 180 degrees. Prepare places the disc with
    // the inverse formula, so the two must change together.
    case 1: H = static_cast<float>(Unit(p.y(), g.Hue.y() + 10.5, g.Hue.height() - 21)); break;
    case 2: A = static_cast<float>(Unit(p.x(), g.Alpha.x() + 10.5, g.Alpha.width() - 21)); break;
    default: break;
  }
  Invalidate();
  if (Color() != old) emit ColorChanged();
}

void ColorPanel::mousePressEvent(QMouseEvent* event) {
  event->accept();
  DragTarget = TargetAt(event->position());
  if (DragTarget != -1) PickAt(event->position());
}

void ColorPanel::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  // The target stays as chosen at the press, so a drag that strays over another part keeps
  // changing the first one.
  if (DragTarget != -1) PickAt(event->position());
}

void ColorPanel::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  DragTarget = -1;
}

// The grab can be taken away without a release; the drag has to end here too.
void ColorPanel::mouseUngrabEvent() { DragTarget = -1; }

// The returned delegate uses only copies taken here, not the control, so later changes to H, S, L
// or A cannot alter a drawing already prepared.
SkiaControl::DrawDelegate ColorPanel::Prepare(QSizeF size) {
  const float h = H, s = S, l = L, a = A;
  const bool showAlpha = showAlpha_;
  const Geometry g = Layout(size, showAlpha);
  const QColor track = QColor::fromRgba(Palette::Adapt(0x26FFFFFFu));
  return [=](QPainter& painter) {
    const QRectF& sq = g.Square;
    // The square, a row at a time, without antialiasing.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    const int rows = static_cast<int>(sq.height());
    for (int i = 0; i < rows; ++i) {
      const float li = static_cast<float>((1 - i / sq.height()) * 100);
      // For a fixed hue and lightness each channel is linear in saturation, so two stops, grey and
      // fully saturated, describe the whole row.
      QLinearGradient row(sq.left(), 0, sq.right(), 0);
      row.setColorAt(0, Opaque(HslToRgb(360 * h, 0, li)));
      row.setColorAt(1, Opaque(HslToRgb(360 * h, 100, li)));
      painter.fillRect(QRectF(sq.left(), sq.top() + i, sq.width(), 1), row);
    }

    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPointF marker(sq.left() + s * sq.width(), sq.top() + (1 - l) * sq.height());
    painter.setBrush(Qt::NoBrush);
    // A black ring beside a white one keeps the marker visible on light and dark colours alike.
    painter.setPen(QPen(QColor::fromRgba(0xFF000000u), 1));
    painter.drawEllipse(marker, 5.0, 5.0);
    painter.setPen(QPen(QColor::fromRgba(0xFFFFFFFFu), 1));
    painter.drawEllipse(marker, 4.0, 4.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Opaque(HslToRgb(360 * h, 100 * s, 100 * l)));
    painter.drawEllipse(marker, 3.0, 3.0);

    // The hue bar.
    const QRectF& hue = g.Hue;
    const double x0 = hue.x() + hue.width() / 2 - 2;
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(x0, hue.top(), 4, hue.height()), 2, 2);
    const QRectF inner(x0, hue.top() + 7, 4, hue.height() - 14);
    QLinearGradient stops(0, inner.top(), 0, inner.bottom());
    // Thirteen stops, 30 degrees apart; the last, at 360, wraps to the same red as the first.
    for (int k = 0; k <= 12; ++k) stops.setColorAt(k / 12.0, Opaque(HslToRgb(30.0f * k, 90, 50)));
    painter.fillRect(inner, stops);
    DrawMarkerDisc(painter, QPointF(hue.x() + hue.width() / 2, hue.top() + 10.5 + h * (hue.height() - 21)));

    if (!showAlpha) return;
    const QRectF& bar = g.Alpha;
    const double y0 = bar.y() + bar.height() / 2 - 2;
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(bar.left(), y0, bar.width(), 4), 2, 2);
    const QRectF cells(bar.left() + 7, y0, bar.width() - 14, 4);
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(cells, 2, 2);
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The count includes a partial last cell, whose excess the rounded clip cuts off.
    for (int i = 0; i < cells.width() / 3; ++i) {
      const double x = cells.left() + 3 * i;
      const bool even = i % 2 == 0;
      painter.fillRect(QRectF(x, y0, 3, 2), QColor::fromRgba(even ? 0xFFFFFFFFu : 0xFFC0C0C0u));
      painter.fillRect(QRectF(x, y0 + 2, 3, 2), QColor::fromRgba(even ? 0xFFC0C0C0u : 0xFFFFFFFFu));
    }
    QLinearGradient fade(cells.left(), 0, cells.right(), 0);
    fade.setColorAt(0, QColor::fromRgba(0x00FFFFFFu));
    fade.setColorAt(1, QColor::fromRgba(0xFFFFFFFFu));
    painter.fillRect(cells, fade);
    // Also ends the clip and brings antialiasing back, both needed for a whole, smooth disc.
    painter.restore();
    DrawMarkerDisc(painter, QPointF(bar.left() + 10.5 + a * (bar.width() - 21), bar.y() + bar.height() / 2));
  };
}

}  // namespace gr
