/*
 * Holds the values of both theme variants and publishes one set through the property map that QML
 * binds to. AddThemeDictionary replaces a variant's stored values and publishes them at once when
 * that variant is active; SetVariant switches between the two. The newest instance registers
 * itself as current, so it must exist before QML calls create.
 */
#include "app/ThemeResources.h"

#include <QColor>
#include <QJSEngine>

namespace gr {
namespace {

ThemeResources* current = nullptr;

}  // namespace

ThemeResources::ThemeResources(QObject* parent) : QQmlPropertyMap(this, parent) {
  insert(QStringLiteral("PlatformFont"), QStringLiteral("Inter"));
  current = this;
}

ThemeResources::~ThemeResources() {
  if (current == this) current = nullptr;
}

ThemeResources* ThemeResources::Current() { return current; }

ThemeResources* ThemeResources::create(QQmlEngine*, QJSEngine*) {
  QJSEngine::setObjectOwnership(current, QJSEngine::CppOwnership);
  return current;
}

void ThemeResources::AddThemeDictionary(bool light, std::vector<Palette::Resource> resources) {
  QVariantHash& values = light ? lightValues_ : dark_;
  values.clear();
  for (const auto& resource : resources) {
    QString key = QString::fromUtf8(resource.Key.data(), static_cast<qsizetype>(resource.Key.size()));
    switch (resource.Type) {
      case Palette::Resource::Kind::Brush: values.insert(key, QColor::fromRgba(resource.Colour)); break;
      case Palette::Resource::Kind::Number: values.insert(key, resource.Number); break;
      case Palette::Resource::Kind::Flag: values.insert(key, resource.Flag); break;
    }
  }
  if (light == light_) insert(values);
}

void ThemeResources::SetVariant(bool light) {
  light_ = light;
  // Inserting overwrites values but removes no key, so a key found in only one variant keeps its
  // value after a switch.
  insert(light ? lightValues_ : dark_);
}

}  // namespace gr
