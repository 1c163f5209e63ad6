// The named elements of the main window's layout, found once by their object
// names when the window is built. Each line names an element and the kind the
// window code drives it as; the layout of every panel adds its lines here.
#pragma once

#include <QQuickItem>

#include <string_view>
#include <vector>

namespace gr {

// Forward declarations are enough here because the struct holds only pointers. The lookup casts
// with qobject_cast, which needs the complete class, so a new kind in the list needs a declaration
// here and its header included in MainWindowControls.cpp. Code that calls a member of such an
// element has to include that header as well.
class ColorPanel;
class FmxLabel;
class FmxText;
// Used for a single element, GalleryPopup.
class GalleryLens;
// The kind of SkPaintBox1 alone. Despite its name that element is not a PaintBox, and listing it
// as one would make the lookup fail when the window is built.
class ImageView;
// Elements listed with this kind can be driven through its own members, as the combine panel does
// with Painter and Invalidate on CombinePreview. Listed as QQuickItem, the same element would
// still be found, but those calls would not compile.
class PaintBox;
// Each of the three pipettes has a ColorPanel in the same group of the list: contour, text and
// frame.
class PipetteButton;
// The kind of Image1 alone, so the name of that element does not tell its type.
class PreviewBox;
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
  /* Left panel */                                                                                    \
  X(QQuickItem, LeftPanelRect) X(QQuickItem, PresentedScrollBox2) X(QQuickItem, LeftContent)          \
  X(QQuickItem, CropTool) X(QQuickItem, ResizeTool) X(QQuickItem, RotationTool) X(QQuickItem, TextTool) \
  X(QQuickItem, TextureTool) X(QQuickItem, FrameTool) X(FmxLabel, Label4) X(SvgIcon, EffectGalleryIcon) \
  X(QQuickItem, EffectsLayout) X(QQuickItem, Button3) X(QQuickItem, DefaultImageButton)               \
  /* Right panel */                                                                                   \
  X(QQuickItem, RightPanelRect) X(QQuickItem, PresentedScrollBox3) X(QQuickItem, RightContent)        \
  X(PreviewBox, Image1) X(QQuickItem, PreviewZoomRect) X(SvgIcon, PreviewZoomOut) X(SvgIcon, PreviewZoomIn) \
  X(QQuickItem, PreviewZoomText) X(FmxLabel, ParamsLabel) X(SvgIcon, SkSvgParamUndo)                  \
  X(SvgIcon, SkSvgParamRedo) X(SvgIcon, SkSvg44) X(SvgIcon, SkSvg45) X(QQuickItem, ParamsRect)        \
  X(FmxLabel, Param1Label) X(FmxLabel, P1labelpc) X(QQuickItem, TrackBar1)                            \
  X(FmxLabel, Param2Label) X(FmxLabel, P2labelpc) X(QQuickItem, TrackBar2)                            \
  X(FmxLabel, Param3Label) X(FmxLabel, P3labelpc) X(QQuickItem, TrackBar3)                            \
  X(FmxLabel, Param4Label) X(FmxLabel, P4labelpc) X(QQuickItem, TrackBar4)                            \
  X(FmxLabel, Param5Label) X(FmxLabel, P5labelpc) X(QQuickItem, TrackBar5)                            \
  X(FmxLabel, Label23) X(QQuickItem, EraseBdSwitch) X(FmxLabel, Label38) X(QQuickItem, AddTextureSwitch) \
  X(FmxLabel, LabelExtra) X(QQuickItem, ExtraSwitch) X(FmxLabel, LabelAngular) X(QQuickItem, AngularSwitch) \
  X(QQuickItem, AngularTrackBar) X(FmxLabel, AngularLabelpc) X(QQuickItem, Button1)                   \
  X(QQuickItem, ChoiceWindow) X(QQuickItem, ChoiceButton) X(FmxLabel, ChoiceLabel) X(QQuickItem, ResetShadow) \
  X(QQuickItem, ResetBrushes) X(PaintBox, PaletteBox)                                                 \
  /* Workspace */                                                                                     \
  X(QQuickItem, WorskpaceRect) X(QQuickItem, Layout2) X(ImageView, SkPaintBox1)                       \
  X(QQuickItem, DropZoneRect) X(QQuickItem, DropZoneStroke) X(SvgIcon, SkSvg23) X(QQuickItem, Label12) \
  X(QQuickItem, CropBar) X(SvgIcon, Cancel1) X(SvgIcon, Check1) X(QQuickItem, CropSize)               \
  X(FmxLabel, CropSizeLabel) X(QQuickItem, DropMark)                                                  \
  /* History strip */                                                                                 \
  X(QQuickItem, HistoryRect) X(QQuickItem, HistoryBack) X(QQuickItem, GalleryContent)                 \
  X(QQuickItem, BtnAddToGallery) X(SvgIcon, AddIcon) X(QQuickItem, GalleryScroll)                     \
  X(QQuickItem, GalleryItems) X(QQuickItem, HistoryToggle) X(QQuickItem, HistoryToggleLabel)          \
  /* Update notice, donation card, resize strips, favourites menu, contour colour */                  \
  X(QQuickItem, UpdateWindow) X(QQuickItem, UpdateText) X(QQuickItem, UpdateCancel) X(QQuickItem, UpdateGo) \
  X(QQuickItem, CoffeeWindow) X(QQuickItem, CoffeeClose) X(FmxText, CoffeeSaves) X(QQuickItem, CoffeeLater) \
  X(QQuickItem, CoffeeBuy) X(QQuickItem, ResizeStrips) X(QQuickItem, TopRect) X(QQuickItem, BottomRect) \
  X(QQuickItem, LeftRect) X(QQuickItem, RightRect) X(QQuickItem, CornerNW) X(QQuickItem, CornerNE)    \
  X(QQuickItem, CornerSW) X(QQuickItem, CornerSE) X(QQuickItem, FavMenuZone) X(QQuickItem, FavMenu)   \
  X(QQuickItem, FavMenuItem) X(FmxLabel, FavMenuLabel) X(QQuickItem, ContourColorWindow)              \
  X(QQuickItem, ContourClose) X(PipetteButton, ContourPipette) X(ColorPanel, ContourColorPanel)       \
  /* Main menu, language list, status line and print window */                                        \
  X(QQuickItem, MenuContainer) X(QQuickItem, MenuScroll) X(QQuickItem, MenuRows) X(QQuickItem, LanguagePopup) \
  X(QQuickItem, LanguageRows) X(FmxText, DebugLabel) X(QQuickItem, PrintWindow) X(QQuickItem, PrintClose) \
  X(SvgIcon, PrintSetup) X(QQuickItem, PrintLandscape) X(QQuickItem, PrintScaling) X(QQuickItem, PrintDpi) \
  X(QQuickItem, PrintMargin) X(PaintBox, PrintPreview) X(QQuickItem, PrintPrinters) X(QQuickItem, PrintCancel) \
  X(QQuickItem, PrintGo)                                                                              \
  /* Batch panel and its progress shade */                                                            \
  X(QQuickItem, BatchPanel) X(QQuickItem, BatchClose) X(FmxText, BatchMessage) X(QQuickItem, BatchAddFiles) \
  X(QQuickItem, BatchAddFolder) X(QQuickItem, BatchClear) X(QQuickItem, BatchSubfolders)            \
  X(FmxLabel, BatchCount) X(QQuickItem, BatchList) X(QQuickItem, BatchRemove) X(QQuickItem, BatchBeside) \
  X(QQuickItem, BatchToFolder) X(QQuickItem, BatchDest) X(QQuickItem, BatchDestButton)               \
  X(QQuickItem, BatchCancelPre) X(QQuickItem, BatchStart) X(QQuickItem, BatchLoadScript)             \
  X(QQuickItem, BatchScripts) X(QQuickItem, BatchShade) X(FmxText, BatchLabel) X(QQuickItem, BatchCancel) \
  /* Rotation window */                                                                               \
  X(QQuickItem, RotationWindow) X(QQuickItem, RotationClose) X(QQuickItem, RotationAngle)            \
  X(QQuickItem, RotationTrackArea) X(QQuickItem, RotationTrack) X(QQuickItem, RotationCrop)          \
  X(QQuickItem, RotateLeft) X(QQuickItem, RotateRight) X(QQuickItem, RotationAuto)                   \
  X(QQuickItem, RotationCancel) X(QQuickItem, RotationApply)                                         \
  /* Brush panel and magic-wand rows */                                                               \
  X(QQuickItem, BrushPanel) X(QQuickItem, BrushClose) X(QQuickItem, BrushSize)                       \
  X(FmxLabel, BrushSoftnessLabel) X(QQuickItem, BrushSoftness) X(FmxLabel, BrushOpacityLabel)        \
  X(QQuickItem, BrushOpacity) X(QQuickItem, EraserSwitch) X(QQuickItem, WandSwitch) X(QQuickItem, WandRows) \
  X(QQuickItem, WandTolerance) X(QQuickItem, WandInvert) X(QQuickItem, WandCancel)                   \
  X(QQuickItem, WandApply) X(QQuickItem, WandDelete)                                                 \
  /* Text window */                                                                                   \
  X(QQuickItem, TextWindow) X(QQuickItem, TextClose) X(QQuickItem, TextInput) X(QQuickItem, TextFonts) \
  X(QQuickItem, TextSize) X(QQuickItem, TextSmaller) X(QQuickItem, TextLarger) X(QQuickItem, TextColour) \
  X(QQuickItem, TextBold) X(QQuickItem, TextItalic) X(QQuickItem, TextPulse)                         \
  X(PipetteButton, TextPipette) X(QQuickItem, TextShadow) X(QQuickItem, TextWatermark)               \
  X(QQuickItem, TextCancel) X(QQuickItem, TextApply) X(QQuickItem, TextColourRect)                   \
  X(ColorPanel, TextColourPanel)                                                                      \
  /* Resize, texture and frame windows */                                                             \
  X(QQuickItem, ResizeShade) X(QQuickItem, ResizeWindow) X(QQuickItem, ResizeClose) X(QQuickItem, ResizeW) \
  X(QQuickItem, ResizeH) X(QQuickItem, ResizePW) X(QQuickItem, ResizePH) X(QQuickItem, ResizeMethod) \
  X(QQuickItem, ResizeLock) X(FmxLabel, ResizeProgress) X(QQuickItem, ResizeTrack)                   \
  X(QQuickItem, ResizeFill) X(QQuickItem, ResizeCancel) X(QQuickItem, ResizeOk)                      \
  X(QQuickItem, TextureShade) X(QQuickItem, TextureClose) X(QQuickItem, TextureThumbs)               \
  X(QQuickItem, TextureScale) X(QQuickItem, TextureStrength) X(PaintBox, TexturePreview)             \
  X(QQuickItem, TextureLoad) X(QQuickItem, TextureCancel) X(QQuickItem, TextureApply)                \
  X(QQuickItem, FrameShade) X(QQuickItem, FrameClose) X(QQuickItem, FrameThumbs)                     \
  X(QQuickItem, FrameColourBox) X(QQuickItem, FrameColour) X(PipetteButton, FramePipette)            \
  X(QQuickItem, FrameMargin) X(QQuickItem, FrameShadow) X(PaintBox, FramePreview)                    \
  X(QQuickItem, FrameCancel) X(QQuickItem, FrameLoad) X(QQuickItem, FrameStrokes)                    \
  X(QQuickItem, FrameApply) X(QQuickItem, FrameColourRect) X(ColorPanel, FrameColourPanel)           \
  X(QQuickItem, FrameColourHex) X(QQuickItem, FrameColourShown)                                      \
  /* Combine, lookup-table and tile windows */                                                        \
  X(QQuickItem, CombineShade) X(PaintBox, CombinePreview) X(FmxLabel, CombineLabel)                  \
  X(QQuickItem, CombineAmount) X(QQuickItem, CombineMode_) X(QQuickItem, CombineCancel)              \
  X(QQuickItem, CombineApply) X(QQuickItem, LutShade) X(QQuickItem, LutClose) X(QQuickItem, LutList) \
  X(QQuickItem, LutLoad) X(PaintBox, LutPreview) X(FmxLabel, LutName) X(QQuickItem, LutCancel)       \
  X(QQuickItem, LutApply) X(QQuickItem, TileShade) X(QQuickItem, TileClose) X(QQuickItem, TileThumbs) \
  X(FmxLabel, TileBandsLabel) X(QQuickItem, TileBands) X(FmxLabel, TileBandsValue)                   \
  X(FmxLabel, TileWeightLabel) X(QQuickItem, TileWeight) X(FmxLabel, TileWeightValue)                \
  X(FmxLabel, TileCurveLabel) X(QQuickItem, TileCurve) X(FmxLabel, TileCurveValue)                   \
  X(FmxLabel, TileFillLabel) X(QQuickItem, TileFill) X(FmxLabel, TileFillValue)                      \
  X(FmxLabel, TileJitterLabel) X(QQuickItem, TileJitter) X(FmxLabel, TileJitterValue)                \
  X(QQuickItem, TileCreate) X(QQuickItem, TileShuffle) X(QQuickItem, TileRandom)                     \
  X(PaintBox, TilePreview) X(QQuickItem, TileSave) X(QQuickItem, TileLoad) X(QQuickItem, TileApply)  \
  X(QQuickItem, TileCancel)                                                                           \
  /* History gallery pop-ups */                                                                        \
  X(GalleryLens, GalleryPopup) X(QQuickItem, GalleryTip) X(FmxText, GalleryTipText)                  \
  X(QQuickItem, GalleryMenuZone) X(QQuickItem, GalleryMenuSource) X(QQuickItem, GalleryMenuResult)   \
  /* Brush picker, optimizer and message panel */                                                     \
  X(QQuickItem, PickerShade) X(QQuickItem, PickerClose) X(QQuickItem, PickerScroll)                   \
  X(QQuickItem, PickerCells) X(FmxLabel, PickerCount) X(QQuickItem, PickerButtons)                    \
  X(QQuickItem, PickerAll) X(QQuickItem, PickerNone) X(QQuickItem, PickerSave)                        \
  X(QQuickItem, PickerCancel) X(QQuickItem, PickerOk) X(QQuickItem, OptimizerShade)                   \
  X(QQuickItem, OptimizerBox) X(FmxLabel, OptimizerInfo) X(QQuickItem, OptimizerSkip)                 \
  X(QQuickItem, MessageShade) X(FmxText, MessageText) X(QQuickItem, MessageInput)                     \
  X(QQuickItem, MessageChoice) X(QQuickItem, MessageCancel) X(FmxLabel, MessageCancelLabel)           \
  X(QQuickItem, MessageOk) X(FmxLabel, MessageOkLabel)                                               \
  /* Interface-size window and focus ring */                                                          \
  X(QQuickItem, ZoomWindow) X(FmxLabel, ZoomValue) X(QQuickItem, ZoomClose) X(QQuickItem, ZoomTrack)   \
  X(QQuickItem, ZoomOk) X(QQuickItem, FocusRing)

// Plain pointers to elements that belong to the window, not to this struct, so they must not be
// deleted here or used after the window is gone. They are null until Find has run. One line in the
// list above creates the field, its lookup and its entry in Names. The name must equal the
// element's object name in the layout letter for letter, odd spellings and the underscore of
// CombineMode_ included, so a rename has to be made in both places and in the code that uses the
// field. QQuickItem fits any visual element; a narrower kind is checked at run time.
struct MainWindowControls {
// Each list line becomes one member: X(FmxLabel, CombineLabel) turns into FmxLabel* CombineLabel =
// nullptr. A name listed twice therefore fails to compile. The helper macro is undefined right
// after use so that it does not leak into files that include this header, while the list itself
// stays defined because MainWindowControls.cpp expands it again.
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
