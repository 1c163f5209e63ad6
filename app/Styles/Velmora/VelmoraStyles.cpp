/*
 * Keeps a fixed list of theme keys and turns a key into a QML component on demand. Build comes
 * first: it stores the engine and lays out an empty slot per entry. Find fills a slot at the first
 * look-up and returns the same component afterwards. The map owns the components, so the pointers
 * handed out end with the next Build or with this object.
 */
#include "app/Styles/Velmora/VelmoraStyles.h"

#include <QQmlComponent>
#include <QQmlEngine>

namespace gr {

const std::vector<VelmoraStyles::Entry>& VelmoraStyles::Entries() {
  static const std::vector<Entry> entries = {
      {"GrButton", "button"},
      {"GrPrimaryButton", "button"},
      {"GrGhostButton", "button"},
      {"GrSpeedButton", "button"},
      {"GrToolRow", "button"},
      {"GrWindowButton", "button"},
      {"GrBare", "button"},
      {"GrTrackThumb", "thumb"},
      {"GrTrackFill", "repeat button"},
      {"GrTrackBar", "FmxTrackBar"},
      {"GrScrollThumb", "thumb"},
      {"GrScrollPage", "repeat button"},
      {"GrScrollArrow", "repeat button"},
      {"ScrollBar", "scroll bar", true},
      {"GrScrollBox", "scroll viewer"},
      {"GrScrollStrip", "scroll viewer"},
      {"GrEffectItem", "list box item"},
      {"GrEffectList", "list box"},
      {"GrExpanderHeader", "toggle button"},
      {"GrExpander", "expander"},
      {"ToolTip", "tool tip", true},
      {"TextField", "text box", true},
      {"CheckBox", "check box", true},
      {"RadioButton", "radio button", true},
      {"ItemDelegate", "list box item", true},
      {"ListBox", "list box", true},
      {"ComboBoxItem", "combo box item", true},
      {"ComboBox", "combo box", true},
      {"ProgressBar", "progress bar", true},
  };
  return entries;
}

// Defined here, where QQmlComponent is a complete type, because the map's unique_ptrs have to
// delete it.
VelmoraStyles::~VelmoraStyles() = default;

void VelmoraStyles::Build(QQmlEngine& engine) {
  engine_ = &engine;
  themes_.clear();
  for (const Entry& entry : Entries()) themes_.emplace(std::string(entry.Key), nullptr);
}

QQmlComponent* VelmoraStyles::Find(std::string_view key) {
  auto found = themes_.find(key);
  // An unknown key and a look-up before Build both end here.
  if (found == themes_.end() || engine_ == nullptr) return nullptr;
  if (!found->second) {
    const QString type = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    auto component = std::make_unique<QQmlComponent>(engine_);
    // For "GrButton" the source is an import of Velmora followed by "GrButton {}", under the URL
    // qrc:/Velmora/GrButtonTheme.qml.
    component->setData("import " + StyleName().toUtf8() + "\n" + type.toUtf8() + " {}\n",
                       QUrl(QStringLiteral("qrc:/Velmora/") + type + QStringLiteral("Theme.qml")));
    found->second = std::move(component);
  }
  return found->second.get();
}

bool VelmoraStyles::IsBuilt(std::string_view key) const {
  auto found = themes_.find(key);
  // A null slot means a known key that nobody has looked up yet.
  return found != themes_.end() && found->second != nullptr;
}

}  // namespace gr
