// The main window: builds its QML tree, finds its named items once, applies
// the stored theme and language, and shows messages. The effect workflow,
// files and tools fill it in; the start-up sequence uses the operations below.
#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/files/PictureFile.h"

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace gr {

class ImageView;

class MainWindow : public QObject {
  Q_OBJECT

 public:
  // Builds the window (hidden), then reads the theme, the language and the
  // advanced settings. Throws std::runtime_error when the QML cannot be built.
  explicit MainWindow(QQmlEngine& engine);
  ~MainWindow() override;

  QQuickWindow* Window() const { return window_; }

  // The panel that fills the window; the screenshot renders it.
  QQuickItem* Root() const { return root_; }

  // Applies the "theme" setting: "light" (any letter case, blanks around it
  // ignored) selects the light theme, anything else the dark one.
  void LoadTheme();

  // Sets Palette::Light first, then the requested theme variant, so that
  // drawn controls repaint with the new flag. Stores nothing.
  void ApplyTheme(bool light);

  // Applies the other theme and stores it in the "theme" setting.
  void ToggleTheme();

  // Shows a message: a message box over the window when the window is on
  // screen and the program is not in screenshot mode, else the in-window
  // message panel (on the trace until that panel exists).
  void Alert(const std::string& text);

  // Start-up entry points into the effect workflow, which provides them; until
  // then they do nothing (and a started apply completes at once).
  void SelectEffect(int effectId);
  void RevealEffect(int effectId);
  void LoadImageAsync(const std::string& path);
  // Makes an opened picture the shown source and result and fits the view.
  void ShowOpenedPicture(const PictureFile::Opened& opened, const std::string& path, bool modified);
  // The picture view in the workspace.
  ImageView& View() const { return *view_; }
  void Button1Click(std::function<void()> completed);
  void ShowProgress(int percent);
  void ToggleSplitView();
  void ToggleExtraSwitch();
  void UseFavourites(const std::vector<int>& ids, int menuState);
  std::optional<std::string> ConvertOldParameters(const std::string& text);
  void ShowPanel(const std::string& name, double angle);
  void AskCanvasColour();
  void MarkSelectedEffectApplying();

 signals:
  // The window is on screen and has drawn its first frame (raised once).
  void Opened();

 private:
  QQuickItem* FindItem(const char* name) const;

  QQuickWindow* window_ = nullptr;
  QQuickItem* root_ = nullptr;
  ImageView* view_ = nullptr;
  bool hasPicture_ = false;
  bool opened_ = false;
  int languageSubscription_ = 0;
};

}  // namespace gr
