// What the main window keeps: every field with its initial value, touched on
// the UI thread only (timer ticks run there too, so nothing is locked). The
// parts of the window that use a field give it its meaning; the types of the
// tools are declared by the tools.
#pragma once

#include <QPointF>
#include <QPromise>
#include <QQuickItem>
#include <QFuture>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/mainwindow/HistoryStep.h"
#include "app/mainwindow/ImageMark.h"
#include "app/mainwindow/PrinterSetup.h"
#include "app/mainwindow/TextMark.h"
#include "core/effects/CancelToken.h"

namespace gr {

class BrushSheet;
class EffectContext;
struct EffectCategory;
class Frame;
class Lut;
class PaletteReference;
class Texture;
class Script;
class TileSet;
class VectorPicture;

struct MainWindowState {
  // The types of the effect workflow and of the tools, completed by them.
  // A step whose source and result were swapped for a while: its index,
  // the step before the swap and the step as swapped.
  struct SwapRecord {
    bool Swapped = false;
    int Index = -1;
    HistoryStep Before;
    HistoryStep During;
  };
  struct ResultForms;
  struct ParamTrail;
  struct GalleryItem;

  // Picture and undo history.
  std::vector<HistoryStep> Steps;  // oldest first, at most 100
  int StepIndex = -1;              // -1 while no picture is loaded
  std::shared_ptr<const PixelBuffer> Source;
  std::shared_ptr<const PixelBuffer> SourceImage;
  std::optional<std::string> SourcePath;
  bool Modified = false;
  SwapRecord SwapState;
  std::pair<std::vector<int>, int> LastApplied{{}, -1};

  // Effect selection and options.
  int EffectId = 300;
  std::vector<std::tuple<QQuickItem*, QQuickItem*, const EffectCategory*>> CategoryLists;
  QQuickItem* FavList = nullptr;
  QQuickItem* FavExpander = nullptr;
  std::map<int, std::array<int, 5>> Parameters;
  std::map<int, std::shared_ptr<ParamTrail>> Trails;
  std::map<int, bool> Options{{401, false}, {510, true}};
  struct Angularity {
    int Strength = 0;
    bool On = false;
  };
  std::map<int, Angularity> Angular;
  bool EraseBackground = true;
  bool ShapeContours = false;
  uint32_t ShapeContourColour = 0xFF000000;
  bool ContoursOnly = false;
  bool SvgFormat = false;
  std::optional<int> FixedSeed;
  bool Selecting = false;
  std::vector<int> Favourites;
  std::vector<int> Recent;
  std::map<int, std::pair<QQuickItem*, QQuickItem*>> Stars;
  int MenuEffectId = 0;

  // Runs, preview and live view.
  int RunningId = -1;  // -1 when no apply runs
  std::shared_ptr<CancelSource> RunCts;
  std::shared_ptr<EffectContext> RunContext;
  std::shared_ptr<CancelSource> PreviewCts = std::make_shared<CancelSource>();
  std::shared_ptr<EffectContext> PreviewContext;
  std::function<std::shared_ptr<const PixelBuffer>(const PixelBuffer&)> PreviewLiveCut;
  double PreviewZoom = 1.0;
  int PreviewX = 0;
  int PreviewY = 0;
  int64_t CanvasLiveAt = 0;
  bool LiveBusy = false;
  bool Busy = false;
  std::shared_ptr<ResultForms> TwoForms;

  // Files, messages and shell.
  int SaveLockSlots = 1;  // one picture file is written at a time
  int PendingSaves = 0;
  bool Reading = false;
  std::vector<std::function<void()>> ImageSaved;
  std::function<void(const std::string&)> MessageDone;
  int StatusCount = 0;
  int SteamTicks = 0;
  bool GalleryShown = false;
  double UiZoom = 1.0;
  std::vector<std::pair<QQuickItem*, std::function<void()>>> MenuRowList;
  int MenuIndex = -1;
  int LastMenuIndex = -1;
  int LanguageIndex = -1;
  QQuickItem* MenuZoomLabel = nullptr;
  double SavedZoom = 0;
  std::string SavedZoomSetting;
  bool ZoomDragging = false;
  bool Moving = false;
  std::function<void()> GalleryTipFadeIn = [] {};
  std::shared_ptr<GalleryItem> GalleryMenuItem;
  bool TourOpenedGallery = false;
  QQuickItem* FocusTarget = nullptr;
  bool BatchRunning = false;
  // Set by the progress shade's cancel button, read between pictures.
  bool BatchCancelled = false;
  // The batch card is being filled: its script list and destination choice
  // ignore their events meanwhile.
  bool BatchFilling = false;
  // Why the last apply or script run from the window failed; none when it
  // did not.
  std::optional<std::string> LastRunFailure;
  bool Constructed = false;

  // Timers: created stopped, on the UI thread.
  QTimer PreviewTimer, LiveTimer, SteamTimer, CombineTimer, SaveDotTimer, CloseTimer, GalleryTipTimer,
      FadeTimer, ZoomSettleTimer, TextTimer, WandTimer;

  // Tool state, with the tools' initial values.
  std::vector<std::string> BatchFiles;
  std::shared_ptr<const Script> BatchScript;  // none: the selected effect
  std::map<int, std::shared_ptr<const BrushSheet>> CustomBrushes;  // by effect id
  std::vector<QQuickItem*> OverlayOrder;  // the raised overlays, the last one on top
  // The combine panel: the pictures it blends (Open false and all empty
  // when closed), the chosen mode (Normal, Multiply, Darken, Lighten) and
  // amount, which outlive the panel, and the last accepted blend with what
  // it was made of.
  struct CombinePictures {
    bool Open = false;
    std::shared_ptr<const PixelBuffer> Base, BaseImage, Blend;
    std::shared_ptr<const VectorPicture> BlendVector;
    // The same objects; the vector forms may also be equal by value.
    bool SameAs(const CombinePictures& other) const;
  } CombineState;
  int32_t BlendMode = 0;
  float BlendAmount = 0.5f;
  std::shared_ptr<const PixelBuffer> Combined, CombinedImage;
  int32_t CombinedMode = 0;
  float CombinedAmount = 0;
  // The combine preview: preview units per picture pixel, where the
  // picture's top-left corner lies, centring of the next blend, a button
  // held (the unblended result shows), and the drag's grab offset.
  double CombineZoom = 1.0;
  QPointF CombinePan;
  bool CombineCentrePending = false;
  bool CombinePressed = false;
  bool CombineDragging = false;
  QPointF CombineGrab;
  // One build loop at a time; CombineBuilt finishes when it ends.
  bool CombineBuilding = false;
  QFuture<void> CombineBuilt;
  // The textures (the built-in ones first) and the one in use, laid over
  // every result while AddTextureOn holds, at a strength of 0..100 and a
  // scale of 0.1..10.
  std::vector<std::shared_ptr<const Texture>> Textures;
  std::shared_ptr<const Texture> SelectedTexture;
  double TextureStrengthValue = 50;
  double TextureScaleValue = 1.0;
  bool AddTextureOn = true;
  // The texture preview: preview units per picture pixel, and where the
  // picture's top-left corner lies (none until first drawn).
  double TextureZoom = 1.0;
  std::optional<QPointF> TexturePan;
  // The frames (filled when the frame panel first opens), the chosen one
  // (none: the first), the one last applied, and the frame settings.
  std::vector<std::shared_ptr<const Frame>> Frames;
  std::shared_ptr<const Frame> SelectedFrame;
  std::shared_ptr<const Frame> LastFrame;
  int32_t FrameMarginValue = 150;
  int32_t FrameShadowValue = 25;
  uint32_t FrameColourValue = 0xFFFFFFFFu;
  // The text tool: its two marks, the drop shadow, which mark the arrow
  // keys move, the guard while the tool writes its own boxes, whether the
  // user chose the text colour, the logo kept from a cancelled use (its
  // width, centre and place as fractions of the result's size) and the
  // drag on the canvas.
  gr::TextMark TextMark;
  gr::ImageMark ImageMark;
  bool TextShadow = true;
  bool ImageMarkActive = false;
  bool TextGuard = false;
  bool TextColourChosen = false;
  struct LogoMemory {
    bool Set = false;
    std::shared_ptr<const PixelBuffer> Picture;
    double WidthFraction = 0;
    float Opacity = 1, Angle = 0;
    double CentreX = 0, CentreY = 0;
  } RememberedLogo;
  MarkDrag Dragging;
  // The plain canvas last seen as the current result and the loaded picture
  // it was made from (held weakly: a picture opened since never matches).
  struct CanvasMemory {
    bool Set = false;
    std::weak_ptr<const PixelBuffer> Source;
    uint32_t Colour = 0;
  } RememberedCanvas;
  // The palette transfer's reference (none: the built-in one), the picture
  // its swatch shows and the palette the last run took from it.
  std::shared_ptr<const gr::PaletteReference> PaletteReference;
  std::shared_ptr<const PixelBuffer> SwatchImage;
  std::optional<std::vector<uint32_t>> PaletteColours;
  std::vector<std::pair<int, int>> WandAddPoints, WandRemovePoints;

  // Choices of the tool panels that a script run starts from and may change.
  std::shared_ptr<const Lut> ChosenLut;
  std::shared_ptr<const TileSet> ChosenTileSet;
  bool TextureThumbsBuilt = false;  // the texture panel was opened once
  // The script window was hidden by the LUT panel and comes back with it.
  bool ScriptWasOpen = false;
  // The print panel's printer with its device settings and printable area
  // (none: no printer, or one that could not be opened), the orientation
  // asked for (also that of the A4 page shown without a printer), and the
  // refilling of the printer list, whose selection change is then no choice.
  std::optional<PrinterSetup> Printer;
  bool Landscape = false;
  bool FillingPrinters = false;

  // The LUT panel: the list (the built-in names without their tables, the
  // user's tables with theirs), the table selected in it, the picture it is
  // previewed on (at most 540 pixels a side) and the last preview, and the
  // number of the newest preview request: only that one is shown.
  std::vector<std::pair<std::string, std::shared_ptr<const Lut>>> LutEntries;
  std::shared_ptr<const Lut> LutPreviewTable;
  std::shared_ptr<const PixelBuffer> LutPreviewSource, LutPreviewSourceImage, LutPreviewImage;
  bool LutShowOriginal = false;
  int LutPreviewGeneration = 0;

  // The tile-set panel: the grid (the presets, then the user's sets), the
  // set the sliders and the preview show, the highlighted cell (-1: none)
  // and whether the panel itself is moving the sliders.
  std::vector<std::shared_ptr<const TileSet>> TileSets;
  std::shared_ptr<const TileSet> EditedTileSet;
  int SelectedTile = -1;
  bool SlidersUpdating = false;

  // The brush picker: one entry per tip shown, in arrival order; the
  // answer OK (true) or cancel (false) completes; reading goes on while
  // PickerLoading, and the reading thread stops at PickerStop.
  struct PickerEntry {
    std::shared_ptr<const PixelBuffer> Tip;
    QQuickItem* Cell = nullptr;
    QQuickItem* Check = nullptr;
  };
  std::vector<PickerEntry> PickerEntries;
  std::shared_ptr<QPromise<bool>> PickerDone;
  bool PickerLoading = false;
  std::shared_ptr<std::atomic<bool>> PickerStop = std::make_shared<std::atomic<bool>>(false);
  // The knife-fit presentation: skipped by the user, and its picture.
  bool OptimizerCancelled = false;
  std::shared_ptr<const PixelBuffer> OptimizerImage;
};

}  // namespace gr
