/*
 * Finds a signal by name in the sender's meta-object and wires it to a relay object whose Fire
 * slot runs the stored action. The relay is the sender's child, so Qt deletes both together.
 */
#include "app/mainwindow/SignalRelay.h"

#include <QMetaMethod>

#include <stdexcept>
#include <string>

namespace gr {

SignalRelay::SignalRelay(QObject* sender, std::function<void()> action) : QObject(sender), action_(std::move(action)) {}

void SignalRelay::Connect(QObject* sender, const char* signal, std::function<void()> action) {
  const QMetaObject* meta = sender->metaObject();
  const int index = meta->indexOfSignal(QMetaObject::normalizedSignature((std::string(signal) + "()").c_str()));
  if (index < 0)
    throw std::runtime_error(std::string("The element ") + sender->objectName().toStdString() + " has no signal " +
                             signal + ".");
  auto* relay = new SignalRelay(sender, std::move(action));
  // The signal is known only as a QMetaMethod, and that connect overload needs the slot in the
  // same form.
  const QMetaMethod fire = staticMetaObject.method(staticMetaObject.indexOfSlot("Fire()"));
  QObject::connect(sender, meta->method(index), relay, fire);
}

void SignalRelay::Fire() {
  if (action_) action_();
}

}  // namespace gr
