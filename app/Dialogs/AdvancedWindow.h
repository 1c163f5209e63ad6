// "Advanced settings": the saving, SVG and program options, the JPEG
// quality, resolution and seed, and one row per downloadable add-on with its
// Download / Installed / Remove button, all on absolutely placed rows. Shown
// with ShowIn: true for OK (then the caller calls Save), false for Cancel,
// Escape or the close cross. Nothing is stored unless Save is called;
// add-on downloads and removals happen at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Dialogs/AdvWindow.h"
#include "core/addons/AddOn.h"

namespace gr {

class ColorPanel;
class FmxLabel;
class PipetteButton;

// One add-on row: its English title, where it is installed now, its offer
// (the download dialog; the result is set when that closes) and the removal
// of the user's copy.
struct AddonEntry {
  std::string Title;
  std::function<AddonPlace()> Where;
  std::function<std::shared_ptr<DialogResult>()> Show;
  std::function<void()> Remove;
};

class AdvancedWindow : public AdvWindow {
  Q_OBJECT

 public:
  // Layout of the rows, in device-independent units.
  static constexpr double FirstRow = 58, LabelLeft = 24, ControlLeft = 348, RightMargin = 24, RowStep = 34;
  // The sizes of the "Open SVG files at" list: automatic, three sizes, the
  // file's own size ("Other" follows them).
  static constexpr std::array<int, 5> SvgSizes = {-1, 1024, 2048, 4096, 0};

  AdvancedWindow(std::optional<int> seed, std::vector<AddonEntry> addons);

  // The width of the control column: the widest of the list texts at 16 px,
  // at least 168, plus 40.
  static double ControlWidth();
  // "Automatic", "1024 px" ... "Original size" for a size of the list.
  static QString SizeLabel(int size);

  // Writes every option (see the rules of each row), clears the script's
  // overrides, applies the settings and returns the seed box's text trimmed.
  std::string Save();

  void UpdateSizeRow();
  void UpdateSwatch();
  void RefreshAddonRows();
  // Removes or offers the add-on of the button, then refreshes the rows.
  void Press(size_t row);
  void ToggleColourPopup();

  QQuickItem* Quality() const { return quality_; }
  QQuickItem* ResolutionBox() const { return resolution_; }
  QQuickItem* SuffixBox() const { return suffix_; }
  QQuickItem* BatchList() const { return batch_; }
  QQuickItem* Antialias() const { return antialias_; }
  QQuickItem* SvgList() const { return svgList_; }
  QQuickItem* SvgSizeBox() const { return svgSize_; }
  QQuickItem* ColourBox() const { return colour_; }
  QQuickItem* Swatch() const { return swatch_; }
  QQuickItem* ColourPopup() const { return popup_; }
  ColorPanel* Panel() const { return panel_; }
  QQuickItem* WidthBox() const { return width_; }
  QQuickItem* UpdateBox() const { return update_; }
  QQuickItem* SeedBox() const { return seed_; }
  QQuickItem* CoresList() const { return cores_; }
  QQuickItem* AddonButton(size_t row) const { return addons_.at(row).first; }
  QQuickItem* OkButton() const { return ok_; }
  QQuickItem* CancelButton() const { return cancel_; }
  double DialogWidth() const { return w_; }
  double ColumnWidth() const { return cw_; }

 protected:
  void OnDragStart() override;

 private:
  void AddSection(const QString& text);
  FmxLabel* AddLabel(const QString& text, double left, double top, int weight, double height);
  QQuickItem* AddTextRow(const QString& label, const QString& text, double width = 0);
  QQuickItem* AddChoiceRow(const QString& label, const QStringList& items);
  QQuickItem* AddCheckRow(const QString& text, bool ticked);
  void AddHint(FmxLabel* label, QQuickItem* control, const std::string& hint);
  QQuickItem* TextBox(double width);

  double w_ = 0, cw_ = 0, y_ = FirstRow;
  FmxLabel* lastLabel_ = nullptr;
  QQuickItem* quality_ = nullptr;
  QQuickItem* resolution_ = nullptr;
  QQuickItem* suffix_ = nullptr;
  QQuickItem* batch_ = nullptr;
  QQuickItem* antialias_ = nullptr;
  QQuickItem* svgList_ = nullptr;
  QQuickItem* svgSize_ = nullptr;
  QQuickItem* colour_ = nullptr;
  QQuickItem* swatch_ = nullptr;
  PipetteButton* pipette_ = nullptr;
  QQuickItem* popup_ = nullptr;
  ColorPanel* panel_ = nullptr;
  QQuickItem* width_ = nullptr;
  QQuickItem* update_ = nullptr;
  QQuickItem* seed_ = nullptr;
  QQuickItem* cores_ = nullptr;
  QQuickItem* ok_ = nullptr;
  QQuickItem* cancel_ = nullptr;
  std::vector<std::pair<QQuickItem*, AddonEntry>> addons_;
  bool settingPanel_ = false;
};

}  // namespace gr
