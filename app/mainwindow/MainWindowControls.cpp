/*
 * Ties the control fields to the live window by expanding the header's element list twice, once
 * into lookups and once into a table of names.
 */
#include "app/mainwindow/MainWindowControls.h"

#include <stdexcept>
#include <string>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/GalleryLens.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/PaintBox.h"
#include "app/Controls/PreviewBox.h"
#include "app/Controls/SvgIcon.h"
#include "app/Dialogs/ColorPanel.h"
#include "app/Dialogs/PipetteButton.h"

namespace gr {
namespace {

// Searches all descendants by object name and checks the kind, so later code can use the pointer
// without testing it.
template <class Kind>
Kind* FindNamed(QObject& window, const char* name, const char* kind) {
  auto* item = window.findChild<QQuickItem*>(QString::fromLatin1(name));
  if (item == nullptr) throw std::runtime_error(std::string("The main window has no element ") + name + ".");
  auto* typed = qobject_cast<Kind*>(item);
  if (typed == nullptr)
    throw std::runtime_error(std::string("The main window's element ") + name + " is not a " + kind + ".");
  return typed;
}

}  // namespace

void MainWindowControls::Find(QObject& window) {
#define GR_FIND_CONTROL(kind, name) name = FindNamed<kind>(window, #name, #kind);
  // A throw leaves the fields after the failing one as they were.
  GR_MAIN_WINDOW_CONTROLS(GR_FIND_CONTROL)
#undef GR_FIND_CONTROL
}

const std::vector<std::string_view>& MainWindowControls::Names() {
#define GR_CONTROL_NAME(kind, name) #name,
  // Built on the first call; the views point at string literals, so they stay valid.
  static const std::vector<std::string_view> names{GR_MAIN_WINDOW_CONTROLS(GR_CONTROL_NAME)};
#undef GR_CONTROL_NAME
  return names;
}

}  // namespace gr
