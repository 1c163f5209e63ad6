// The application's resources as QML sees them (the singleton "Theme"): the
// palette's entries of the requested theme variant, GrPanel, GrText, …, and
// the UI font family "PlatformFont". Bindings to Theme.GrPanel follow a theme
// switch without any element being rebuilt.
#pragma once

#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QVariantHash>

#include "app/Palette.h"

namespace gr {

class ThemeResources : public QQmlPropertyMap, public Palette::ThemeDictionaries {
  Q_OBJECT
  QML_NAMED_ELEMENT(Theme)
  QML_SINGLETON

 public:
  // Not default-constructible, so that QML asks create() for the one instance.
  explicit ThemeResources(QObject* parent);
  ~ThemeResources() override;

  // The instance the QML singleton hands out; the application owns it.
  static ThemeResources* Current();

  // QML's factory of the singleton: the current instance, kept by C++.
  static ThemeResources* create(QQmlEngine* engine, QJSEngine* script);

  void AddThemeDictionary(bool light, std::vector<Palette::Resource> resources) override;

  // Publishes the dictionary of the dark or light variant.
  void SetVariant(bool light);
  bool IsLightVariant() const { return light_; }

 private:
  QVariantHash dark_;
  QVariantHash lightValues_;
  bool light_ = false;
};

}  // namespace gr
