// What a number box adds to the toolkit's text box, attached to it: a range,
// a step, a number of decimals, the arrow keys, the wheel and scrubbing by
// dragging over the box. Values are shown in the user's number format and
// read with either decimal separator. Typing alone never raises
// ValueChanged; a step that changes the text does.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <string_view>

class QQuickItem;

namespace gr {

class NumberBox : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("NumberBox is attached to a text box.")
  QML_ATTACHED(NumberBox)
  Q_PROPERTY(double minimum READ Minimum WRITE SetMinimum NOTIFY rangeChanged)
  Q_PROPERTY(double maximum READ Maximum WRITE SetMaximum NOTIFY rangeChanged)
  Q_PROPERTY(double increment READ Increment WRITE SetIncrement NOTIFY rangeChanged)
  Q_PROPERTY(int decimals READ Decimals WRITE SetDecimals NOTIFY rangeChanged)

 public:
  explicit NumberBox(QObject* textBox);

  static NumberBox* qmlAttachedProperties(QObject* object);

  // The behaviour of a text box, attached on first use.
  static NumberBox* Of(QObject* textBox);

  // A text as a number: every "," read as ".", then a decimal number with
  // optional surrounding white space, sign, point and exponent; 0 for an
  // empty text or one that is not a finite number.
  static double Parse(const QString& text);

  // x kept within minimum and maximum (minimum wins should they cross),
  // written with the given number of decimals, the point replaced by the
  // decimal separator.
  static QString FormatNumber(double x, double minimum, double maximum, int decimals, std::string_view separator);

  double Minimum() const { return minimum_; }
  void SetMinimum(double value);
  double Maximum() const { return maximum_; }
  void SetMaximum(double value);
  double Increment() const { return increment_; }
  void SetIncrement(double value);
  int Decimals() const { return decimals_; }
  void SetDecimals(int value);

  // The box's text as a number.
  Q_INVOKABLE double Value() const;
  // A value as this box writes it, in the user's number format.
  Q_INVOKABLE QString Format(double x) const;
  // Adds delta to the value; a changed text raises ValueChanged.
  Q_INVOKABLE void Step(double delta);

  bool Scrubbing() const { return scrubbing_; }
  bool ScrubStarted() const { return scrubStarted_; }
  bool ScrubHorizontal() const { return scrubHorizontal_; }

 signals:
  void rangeChanged();
  void ValueChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Scrub(QPointF position);

  QPointer<QObject> box_;
  double minimum_ = 0;
  double maximum_ = 100;
  double increment_ = 1;
  int decimals_ = 0;
  bool scrubbing_ = false;
  QPointF lastPoint_;
  bool scrubStarted_ = false;
  bool scrubHorizontal_ = false;
};

}  // namespace gr
