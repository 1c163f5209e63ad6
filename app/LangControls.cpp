#include "app/LangControls.h"

#include <QByteArray>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QString>
#include <QVariant>

#include "app/Lang.h"

namespace gr::Lang {
namespace {

// Each translated property carries two dynamic properties on its control:
// the English source text and the text Lang last put there. They go with the
// control when it is destroyed.
QByteArray SourceKey(const char* property) { return QByteArray("_grEnglish_") + property; }
QByteArray ShownKey(const char* property) { return QByteArray("_grShown_") + property; }

// Declared in QML or C++, or set on the object as a dynamic property.
bool HasProperty(const QObject* object, const char* property) { return object->property(property).isValid(); }

bool IsTextBox(const QObject* object) {
  return object->inherits("QQuickTextInput") || object->inherits("QQuickTextEdit");
}

void TranslateControl(QObject* object) {
  if (HasProperty(object, "toolTip")) TranslateProperty(object, "toolTip");
  if (IsTextBox(object)) {
    if (HasProperty(object, "placeholderText")) TranslateProperty(object, "placeholderText");
  } else if (object->inherits("QQuickControl") && !object->inherits("QQuickScrollView") &&
             HasProperty(object, "text")) {
    TranslateProperty(object, "text");
  }
}

// The logical children: the object's own children and, for an item, the items
// shown inside it (which QML does not always parent to it).
void CollectBelow(QObject* object, QSet<QObject*>& seen, QList<QObject*>& order) {
  auto visit = [&](QObject* child) {
    if (child == nullptr || seen.contains(child)) return;
    seen.insert(child);
    order.append(child);
    CollectBelow(child, seen, order);
  };
  if (auto* window = qobject_cast<QQuickWindow*>(object)) visit(window->contentItem());
  for (QObject* child : object->children()) visit(child);
  if (auto* item = qobject_cast<QQuickItem*>(object))
    for (QQuickItem* child : item->childItems()) visit(child);
}

}  // namespace

void TranslateProperty(QObject* control, const char* property) {
  QVariant current = control->property(property);
  if (current.typeId() != QMetaType::QString) return;
  QString value = current.toString();
  if (value.isEmpty()) return;
  QByteArray sourceKey = SourceKey(property);
  QVariant source = control->property(sourceKey.constData());
  // A value other than the one Lang put there was set by code: a new English text.
  if (!source.isValid() || (source.toString() != value && control->property(ShownKey(property)) != value)) {
    source = value;
    control->setProperty(sourceKey.constData(), source);
  }
  QString translated = QString::fromStdString(T(source.toString().toStdString()));
  control->setProperty(ShownKey(property).constData(), translated);
  if (translated != value) control->setProperty(property, translated);
}

void SetTip(QObject* control, const std::optional<std::string>& text) {
  if (!text) {
    control->setProperty("toolTip", QString());
    return;
  }
  QString translated = QString::fromStdString(T(*text));
  control->setProperty(SourceKey("toolTip").constData(), QString::fromStdString(*text));
  control->setProperty(ShownKey("toolTip").constData(), translated);
  control->setProperty("toolTip", translated);
}

void TranslateTree(QObject* root) {
  QSet<QObject*> seen{root};
  QList<QObject*> below;
  CollectBelow(root, seen, below);
  for (QObject* object : below) TranslateControl(object);
}

}  // namespace gr::Lang

