/*
 * Builds a QML window with its texts as initial properties, then holds the caller in a nested
 * event loop until the window signals an answer. The engine is the owner's, else the registered
 * one, else a temporary one. The result is read from the window's yesAnswer property once the loop
 * ends. A box that cannot be built is traced and counts as no.
 */
#include "app/MessageBox.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QVariantMap>

#include <memory>

#include "app/Lang.h"
#include "app/SystemLocale.h"
#include "app/Trace.h"

namespace gr::SystemLocale {
namespace {

// Not owned here; it turns null when the engine is destroyed, and Confirm then makes its own.
QPointer<QQmlEngine> fallbackEngine;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// The box's top-left corner that centres it over area, in whole units
// (halves truncated toward zero).
QPoint CentreOver(const QRect& area, const QSize& box) {
  // Uses x + width because QRect::right() is one less. A 100 wide area at 0 and a 40 wide box give
  // x = 30.
  int right = area.x() + area.width();
  int bottom = area.y() + area.height();
  return {(area.x() + right - box.width()) / 2, (area.y() + bottom - box.height()) / 2};
}

}  // namespace

void SetMessageBoxEngine(QQmlEngine* engine) { fallbackEngine = engine; }

bool Confirm(QWindow* owner, const std::string& text, bool ask) {
  QQmlEngine* engine = owner ? qmlEngine(owner) : nullptr;
  if (engine == nullptr) engine = fallbackEngine;
  // Declared before the component and the box so that it is destroyed after them; both depend on
  // their engine.
  std::unique_ptr<QQmlEngine> ownEngine;
  if (engine == nullptr) {
    ownEngine = std::make_unique<QQmlEngine>();
    ownEngine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine = ownEngine.get();
  }

  QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Grisaillerie/MessageBox.qml")));
  QVariantMap initial{
      {QStringLiteral("message"), Qs(text)},
      {QStringLiteral("ask"), ask},
      {QStringLiteral("title"), Qs(ConfirmCaption(ask, Language()))},
      {QStringLiteral("okText"), Qs(Lang::T("OK"))},
      {QStringLiteral("yesText"), Qs(Lang::T("Yes"))},
      {QStringLiteral("noText"), Qs(Lang::T("No"))},
  };
  std::unique_ptr<QObject> created(component.createWithInitialProperties(initial));
  auto* box = qobject_cast<QQuickWindow*>(created.get());
  // Covers both a failed creation and a root object that is not a window.
  if (box == nullptr) {
    Trace::Write("Cannot show a message box: " + component.errorString().toStdString());
    Trace::Write("Message: " + text);
    return false;
  }

  QRect area;
  if (owner != nullptr) {
    box->setTransientParent(owner);
    area = owner->frameGeometry();
  } else {
    box->setModality(Qt::ApplicationModal);
    if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
  }
  // area stays invalid when there is neither an owner nor a screen; the position is then left
  // alone.
  if (area.isValid()) box->setPosition(CentreOver(area, box->size()));

  QEventLoop loop;
  // The string form of connect is needed because answered is declared in QML and has no C++ member
  // to point to. quit takes no argument, so the bool is dropped here.
  QObject::connect(box, SIGNAL(answered(bool)), &loop, SLOT(quit()));
  QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
  box->show();
  box->requestActivate();
  loop.exec();
  return box->property("yesAnswer").toBool();
}

}  // namespace gr::SystemLocale
