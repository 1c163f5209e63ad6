// Runs a C++ action on a signal of a QML element, for the elements whose
// C++ classes are private to the toolkit (buttons) or declared in QML.
#pragma once

#include <QObject>

#include <functional>

namespace gr {

class SignalRelay : public QObject {
  Q_OBJECT

 public:
  // Connects the signal without arguments named signal ("clicked") of sender
  // to action; the relay lives as long as the sender. Throws
  // std::runtime_error when the sender has no such signal.
  static void Connect(QObject* sender, const char* signal, std::function<void()> action);

 public slots:
  void Fire();

 private:
  SignalRelay(QObject* sender, std::function<void()> action);
  std::function<void()> action_;
};

}  // namespace gr
