/*
 * Draws a translated text and keeps the item's implicit size in step with it. Text set from
 * outside is remembered as the source, looked up through Lang and shown; a language change repeats
 * the lookup from that source, not from the last translation. FitText may then change the font
 * size and wrapping to suit the space. Changed measures and paint draws with the same Layout
 * method, font and device, so their text widths agree. Entering a window subscribes to language
 * changes; leaving it or destruction unsubscribes.
 */
#include "app/Controls/FmxText.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQuickWindow>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/Lang.h"

namespace gr {
namespace {

// The button whose content this label is, or none.
QQuickItem* HostButton(const QQuickItem* label) {
  QQuickItem* parent = label->parentItem();
  // Qt's button class is private, so it is matched by name.
  if (parent == nullptr || !parent->inherits("QQuickAbstractButton")) return nullptr;
  if (parent->property("contentItem").value<QQuickItem*>() != label) return nullptr;
  return parent;
}

// A size the button was given rather than one it took from its content; NaN
// for a button that sizes itself.
double ExplicitSize(const QQuickItem* item, bool horizontal) {
  const double size = horizontal ? item->width() : item->height();
  const double natural = horizontal ? item->implicitWidth() : item->implicitHeight();
  // A button given exactly its natural size also counts as sizing itself.
  return size == natural ? std::numeric_limits<double>::quiet_NaN() : size;
}

}  // namespace

// Text is measured against this device, so a font size in device-independent
// units keeps its fractions (a pixel size would be rounded to whole pixels)
// whatever the screen reports.
QPaintDevice* FmxText::LayoutDevice() {
  static QImage device = [] {
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    // 3780 dots per metre are 96 per inch (3780 * 0.0254 = 96.01), matching the 96 in LayoutFont.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    return image;
  }();
  return &device;
}

FmxText::FmxText(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  Changed();
}

FmxText::~FmxText() { Unsubscribe(); }

void FmxText::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  emit textChanged();
  Changed();
  // When SetShownText is the caller the text is a translation, and storing it as the source would
  // lose the original.
  if (!updating_) {
    sourceText_ = text;
    Retranslate();
  }
}

void FmxText::SetShownText(const QString& text) {
  updating_ = true;
  SetText(text);
  updating_ = false;
}

void FmxText::SetColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit colorChanged();
  update();
}

void FmxText::SetFontSize(double size) {
  // The negated comparison also rejects NaN.
  if (size == fontSize_ || !(size > 0)) return;
  fontSize_ = size;
  emit fontChanged();
  Changed();
}

void FmxText::SetFontFamily(const QString& family) {
  if (family == family_) return;
  family_ = family;
  emit fontChanged();
  Changed();
}

void FmxText::SetFontWeight(int weight) {
  if (weight == weight_) return;
  weight_ = weight;
  emit fontChanged();
  Changed();
}

void FmxText::SetItalic(bool italic) {
  if (italic == italic_) return;
  italic_ = italic;
  emit fontChanged();
  Changed();
}

void FmxText::SetHorizontalAlignment(Alignment alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  emit layoutChanged();
  update();
}

void FmxText::SetWrap(WrapMode wrap) {
  if (wrap == wrap_) return;
  wrap_ = wrap;
  emit layoutChanged();
  Changed();
}

QFont FmxText::LayoutFont(int weight) const {
  QFont font(family_);
  // A point is 1/72 inch, so a size of 15 becomes 11.25 points without rounding.
  font.setPointSizeF(fontSize_ * 72.0 / 96.0);
  font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
  font.setItalic(italic_);
  font.setHintingPreference(QFont::PreferNoHinting);
  return QFont(font, LayoutDevice());
}

double FmxText::Layout(QTextLayout& layout, int weight, std::optional<double> lineWidth) const {
  // A line feed in the text starts a new line (the layout itself breaks
  // only at the line separator).
  layout.setText(QString(text_).replace(QLatin1Char('\n'), QChar::LineSeparator));
  layout.setFont(LayoutFont(weight));
  QTextOption option;
  option.setWrapMode(lineWidth ? QTextOption::WordWrap : QTextOption::NoWrap);
  layout.setTextOption(option);
  double y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLeadingIncluded(true);
    // Without a limit the line is laid out unbounded (the option keeps it
    // from wrapping).
    line.setLineWidth(lineWidth ? std::max(0.0, *lineWidth) : 1e6);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

bool FmxText::Fits(bool wrapping, double widthLimit, std::optional<double> heightLimit) const {
  QTextLayout layout(QString(), LayoutFont(weight_), LayoutDevice());
  const double height = Layout(layout, weight_, wrapping ? std::optional<double>(widthLimit) : std::nullopt);
  double width = 0;
  for (int i = 0; i < layout.lineCount(); ++i) width = std::max(width, layout.lineAt(i).naturalTextWidth());
  // Wrapping breaks between words, so a single word wider than the limit still fails here. One
  // unit of excess width is accepted.
  return width <= widthLimit + 1 && (!heightLimit || height <= *heightLimit);
}

void FmxText::Changed() {
  QTextLayout layout(QString(), LayoutFont(weight_), LayoutDevice());
  // Until a width is set, width() follows the implicit width computed here, so wrapping at it
  // would feed back into itself.
  const bool wrapping = wrap_ == WordWrap && widthValid();
  const double height = Layout(layout, weight_, wrapping ? std::optional<double>(width()) : std::nullopt);
  double natural = 0;
  for (int i = 0; i < layout.lineCount(); ++i) natural = std::max(natural, layout.lineAt(i).naturalTextWidth());
  if (layout.lineCount() == 0) {
    // A layout without lines takes the height of a blank, so the item keeps the height of a row.
    QTextLayout empty(QStringLiteral(" "), LayoutFont(weight_), LayoutDevice());
    empty.beginLayout();
    QTextLine line = empty.createLine();
    line.setLeadingIncluded(true);
    empty.endLayout();
    setImplicitSize(0, line.height());
  } else {
    setImplicitSize(std::ceil(natural), std::ceil(height));
  }
  update();
}

void FmxText::Retranslate() {
  if (!sourceText_) return;
  const QString translated = QString::fromStdString(Lang::T(sourceText_->toStdString()));
  if (translated != text_) SetShownText(translated);
  // A label fitted before is fitted again even in English, so it can return to its full size after
  // a longer translation.
  if (Lang::Code() != "en" || baseFontSize_ > 0) FitText();
}

void FmxText::FitText() {
  if (window() == nullptr || text_.isEmpty()) return;
  // A label set to wrap before its first fit is left alone. Once baseFontSize_ is set, the
  // wrapping may stem from an earlier fit, so fitting goes on.
  if (wrap_ == WordWrap && baseFontSize_ == 0) return;
  // Starting again from the size at the first fit keeps repeated language changes from shrinking
  // the text further each time.
  if (baseFontSize_ != 0) SetFontSize(baseFontSize_);
  else baseFontSize_ = fontSize_;

  QQuickItem* button = HostButton(this);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN stays NaN through the subtraction, so a button that sizes itself sets no width limit and
  // the method ends below.
  const double widthLimit = button ? ExplicitSize(button, true) - 8 : (widthValid() ? width() - 2 : nan);
  std::optional<double> heightLimit;
  if (button && !std::isnan(ExplicitSize(button, false))) heightLimit = ExplicitSize(button, false) - 4;

  // One line is tried first, undoing the wrapping of an earlier fit.
  if (button) SetWrap(NoWrap);
  if (std::isnan(widthLimit) || Fits(false, widthLimit, heightLimit)) return;
  if (button) SetWrap(WordWrap);

  const double floor = std::max(9.0, baseFontSize_ - 2);
  if (baseFontSize_ <= floor) return;
  double size = baseFontSize_;
  // From 16 the floor is 14, so 15.5, 15, 14.5 and 14 are set in turn; text that still does not
  // fit stays at 14.
  while (!Fits(button != nullptr, widthLimit, heightLimit)) {
    size -= 0.5;
    SetFontSize(size);
    if (size <= floor) break;
  }
}

void FmxText::RenderText(QPainter& painter, QTextLayout& layout, QPointF origin) { layout.draw(&painter, origin); }

void FmxText::paint(QPainter* painter) {
  QTextLayout layout(QString(), LayoutFont(weight_), LayoutDevice());
  const bool wrapping = wrap_ == WordWrap;
  Layout(layout, weight_, wrapping ? std::optional<double>(width()) : std::nullopt);
  // Each line takes its place across the control's width.
  for (int i = 0; i < layout.lineCount(); ++i) {
    QTextLine line = layout.lineAt(i);
    const double spare = width() - line.naturalTextWidth();
    const double x = alignment_ == AlignHCenter ? spare / 2 : alignment_ == AlignRight ? spare : 0;
    line.setPosition(QPointF(x, line.position().y()));
  }
  painter->setRenderHint(QPainter::TextAntialiasing, true);
  painter->setPen(color_);
  RenderText(*painter, layout, QPointF(0, 0));
}

void FmxText::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  if (change != ItemSceneChange) return;
  if (value.window != nullptr) {
    Subscribe();
    // Catches up with a language change made while the label had no window.
    Retranslate();
  } else {
    Unsubscribe();
  }
}

void FmxText::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  // Line breaks depend on the width, so a change of height, even one caused by a new implicit
  // height, starts no further layout.
  if (wrap_ == WordWrap && newGeometry.width() != oldGeometry.width()) Changed();
}

void FmxText::Subscribe() {
  if (languageSubscription_ >= 0) return;
  // The weak pointer turns a call that arrives after the label's destruction into nothing.
  QPointer<FmxText> self(this);
  languageSubscription_ = Lang::SubscribeChanged([self](const std::string&) {
    if (self) self->Retranslate();
  });
}

void FmxText::Unsubscribe() {
  // A negative id means no subscription, so a second call does nothing, as when the destructor
  // follows removal from the window.
  if (languageSubscription_ < 0) return;
  Lang::UnsubscribeChanged(languageSubscription_);
  languageSubscription_ = -1;
}

}  // namespace gr
