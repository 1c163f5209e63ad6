// The program's control themes, the QML style module "Velmora": named themes
// that a control takes only when it is given one (GrButton, GrTrackBar, …)
// and themes keyed by the control kind, which every control of that kind
// takes (TextField). Code looks a theme up by its key; each theme is built
// the first time it is looked up and then kept for the engine's life.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QQmlComponent;
class QQmlEngine;

namespace gr {

class VelmoraStyles {
 public:
  struct Entry {
    std::string_view Key;        // the theme's name, or the control kind it is the default of
    std::string_view AppliesTo;  // the kind of control it builds
    bool ByKind = false;         // the default theme of its kind
  };

  // The entries in the order of the dictionary.
  static const std::vector<Entry>& Entries();

  // The style's name for the toolkit's style selection and its module.
  static QString StyleName() { return QStringLiteral("Velmora"); }

  VelmoraStyles() = default;
  ~VelmoraStyles();

  // Fills the dictionary with one deferred entry per theme of Entries().
  void Build(QQmlEngine& engine);

  // The theme of a key: a component that builds a control with it; built on
  // first look-up; null for a key the dictionary does not hold.
  QQmlComponent* Find(std::string_view key);

  // Whether the theme of a key has been built.
  bool IsBuilt(std::string_view key) const;

 private:
  QQmlEngine* engine_ = nullptr;
  std::map<std::string, std::unique_ptr<QQmlComponent>, std::less<>> themes_;
};

}  // namespace gr
