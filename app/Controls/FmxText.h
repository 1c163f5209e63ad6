// A text block that always shows the translation of its English text and
// lowers its font a little when a translation is too long for its box: in
// steps of 0.5 by at most 2, never below 9 (a button's label may also wrap
// onto a second line). Whatever code or markup assigns as text is taken as
// the English source. The text is laid out and drawn by the control itself,
// so font sizes keep their halves.
#pragma once

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QTextLayout;

namespace gr {

class FmxText : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ Text WRITE SetText NOTIFY textChanged)
  Q_PROPERTY(QColor color READ Color WRITE SetColor NOTIFY colorChanged)
  // In device-independent units (pixels at scale 1).
  Q_PROPERTY(double fontSize READ FontSize WRITE SetFontSize NOTIFY fontChanged)
  Q_PROPERTY(QString fontFamily READ FontFamily WRITE SetFontFamily NOTIFY fontChanged)
  Q_PROPERTY(int fontWeight READ FontWeight WRITE SetFontWeight NOTIFY fontChanged)
  Q_PROPERTY(bool italic READ Italic WRITE SetItalic NOTIFY fontChanged)
  Q_PROPERTY(Alignment horizontalAlignment READ HorizontalAlignment WRITE SetHorizontalAlignment NOTIFY layoutChanged)
  Q_PROPERTY(WrapMode wrapMode READ Wrap WRITE SetWrap NOTIFY layoutChanged)

 public:
  enum Alignment { AlignLeft, AlignHCenter, AlignRight };
  Q_ENUM(Alignment)
  enum WrapMode { NoWrap, WordWrap };
  Q_ENUM(WrapMode)

  explicit FmxText(QQuickItem* parent = nullptr);
  ~FmxText() override;

  QString Text() const { return text_; }
  void SetText(const QString& text);
  QColor Color() const { return color_; }
  void SetColor(const QColor& color);
  double FontSize() const { return fontSize_; }
  void SetFontSize(double size);
  QString FontFamily() const { return family_; }
  void SetFontFamily(const QString& family);
  int FontWeight() const { return weight_; }
  void SetFontWeight(int weight);
  bool Italic() const { return italic_; }
  void SetItalic(bool italic);
  Alignment HorizontalAlignment() const { return alignment_; }
  void SetHorizontalAlignment(Alignment alignment);
  WrapMode Wrap() const { return wrap_; }
  void SetWrap(WrapMode wrap);

  // The English text (none until a text is assigned).
  const std::optional<QString>& SourceText() const { return sourceText_; }
  // The font size before any shrinking; 0 until first measured.
  double BaseFontSize() const { return baseFontSize_; }

  // Shows the translation of the source text, then fits it (in another
  // language than English, or to restore a size shrunk earlier).
  void Retranslate();
  void FitText();

  // Whether the text at the current size fits the limits (height unlimited
  // when none); with wrapping, lines break at the width limit.
  bool Fits(bool wrapping, double widthLimit, std::optional<double> heightLimit) const;

  // A device of exactly 96 dots per inch: fonts resolved against it keep the
  // fractions of a size in device-independent units.
  static QPaintDevice* LayoutDevice();

  // The font of the current settings, sized for the layout device.
  QFont LayoutFont(int weight) const;

  void paint(QPainter* painter) override;

 signals:
  void textChanged();
  void colorChanged();
  void fontChanged();
  void layoutChanged();

 protected:
  // Lays the text out at the font of the given weight; with a width limit the
  // lines break there. Returns the height of all lines.
  double Layout(QTextLayout& layout, int weight, std::optional<double> lineWidth) const;

  // Draws the text at the origin; FmxLabel places it on whole-unit baselines.
  virtual void RenderText(QPainter& painter, QTextLayout& layout, QPointF origin);

  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  void SetShownText(const QString& text);
  void Changed();  // the look changed: new implicit size and a repaint
  void Subscribe();
  void Unsubscribe();

  QString text_;
  QColor color_ = Qt::black;
  double fontSize_ = 12;
  QString family_ = QStringLiteral("Inter");
  int weight_ = 400;
  bool italic_ = false;
  Alignment alignment_ = AlignLeft;
  WrapMode wrap_ = NoWrap;

  std::optional<QString> sourceText_;
  double baseFontSize_ = 0;
  bool updating_ = false;
  int languageSubscription_ = -1;
};

}  // namespace gr
