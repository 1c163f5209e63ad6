// The named elements of the main window's layout, found once by their object
// names when the window is built. Each line names an element and the kind the
// window code drives it as; the layout of every panel adds its lines here.
#pragma once

#include <QQuickItem>

#include <string_view>
#include <vector>

namespace gr {

class FmxLabel;
class FmxText;
class ImageView;
class SvgIcon;

// X(kind, name), in the layout's document order.
#define GR_MAIN_WINDOW_CONTROLS(X)                                                                     \
  /* Frame and program bar */                                                                         \
  X(QQuickItem, Zoomer) X(QQuickItem, Root) X(QQuickItem, MainFormRect) X(QQuickItem, Dock)           \
  X(QQuickItem, ProgramBarRect) X(QQuickItem, ProgressBarRect) X(FmxLabel, ProgressLabel)             \
  X(FmxLabel, ProgressNameLabel) X(QQuickItem, PauseRect) X(SvgIcon, PauseSvg) X(FmxLabel, PauseLabel) \
  /* Title bar */                                                                                     \
  X(SvgIcon, Sunsvg) X(QQuickItem, MinSpeedButton) X(QQuickItem, MaxSpeedButton)                      \
  X(SvgIcon, MaxButtonIcon) X(QQuickItem, CloseSpeedButton) X(QQuickItem, Layout1)                    \
  /* Main bar */                                                                                      \
  X(QQuickItem, MainBarRect) X(QQuickItem, bnMainMenu) X(QQuickItem, GRLogo) X(QQuickItem, StudioImage) \
  X(QQuickItem, SpeedButton1) X(QQuickItem, SpeedButton2) X(QQuickItem, SaveDot)                      \
  X(QQuickItem, SpeedButton3) X(QQuickItem, SpeedButton4) X(QQuickItem, SpeedButton5)                 \
  X(SvgIcon, SkSvg5) X(QQuickItem, SpeedButton6) X(SvgIcon, SkSvg6)                                   \
  X(QQuickItem, SpeedButtonClearCanvas) X(QQuickItem, SpeedButton7) X(QQuickItem, SpeedButton24)      \
  X(QQuickItem, SplitRectangle) X(QQuickItem, SpeedButton8) X(QQuickItem, SpeedButton9)               \
  X(SvgIcon, SkSvg9) X(QQuickItem, SteamBox) X(QQuickItem, SpeedButton23) X(FmxLabel, ZoomLabel)      \
  X(QQuickItem, SpeedButton10) X(QQuickItem, SpeedButton11) X(QQuickItem, SpeedButton12)              \
  /* Workspace */                                                                                     \
  X(QQuickItem, WorskpaceRect) X(QQuickItem, Layout2) X(ImageView, SkPaintBox1)                       \
  X(QQuickItem, DropZoneRect) X(QQuickItem, DropZoneStroke) X(SvgIcon, SkSvg23) X(QQuickItem, Label12) \
  X(QQuickItem, CropBar) X(SvgIcon, Cancel1) X(SvgIcon, Check1) X(QQuickItem, CropSize)               \
  X(FmxLabel, CropSizeLabel) X(QQuickItem, DropMark)                                                  \
  /* History strip */                                                                                 \
  X(QQuickItem, HistoryRect) X(QQuickItem, HistoryBack) X(QQuickItem, GalleryContent)                 \
  X(QQuickItem, BtnAddToGallery) X(SvgIcon, AddIcon) X(QQuickItem, GalleryScroll)                     \
  X(QQuickItem, GalleryItems) X(QQuickItem, HistoryToggle) X(QQuickItem, HistoryToggleLabel)          \
  /* Status line */                                                                                   \
  X(FmxText, DebugLabel)                                                                              \
  /* Brush picker, optimizer and message panel */                                                     \
  X(QQuickItem, PickerShade) X(QQuickItem, PickerClose) X(QQuickItem, PickerScroll)                   \
  X(QQuickItem, PickerCells) X(FmxLabel, PickerCount) X(QQuickItem, PickerButtons)                    \
  X(QQuickItem, PickerAll) X(QQuickItem, PickerNone) X(QQuickItem, PickerSave)                        \
  X(QQuickItem, PickerCancel) X(QQuickItem, PickerOk) X(QQuickItem, OptimizerShade)                   \
  X(QQuickItem, OptimizerBox) X(FmxLabel, OptimizerInfo) X(QQuickItem, OptimizerSkip)                 \
  X(QQuickItem, MessageShade) X(FmxText, MessageText) X(QQuickItem, MessageInput)                     \
  X(QQuickItem, MessageChoice) X(QQuickItem, MessageCancel) X(FmxLabel, MessageCancelLabel)           \
  X(QQuickItem, MessageOk) X(FmxLabel, MessageOkLabel)

struct MainWindowControls {
#define GR_CONTROL_FIELD(kind, name) kind* name = nullptr;
  GR_MAIN_WINDOW_CONTROLS(GR_CONTROL_FIELD)
#undef GR_CONTROL_FIELD

  // Finds every element below window by its name. Throws std::runtime_error
  // naming the first element that is missing or of another kind.
  void Find(QObject& window);

  // The names, in document order.
  static const std::vector<std::string_view>& Names();
};

}  // namespace gr
