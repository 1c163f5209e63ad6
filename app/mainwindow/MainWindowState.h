// What the main window keeps: every field with its initial value, touched on
// the UI thread only (timer ticks run there too, so nothing is locked). The
// parts of the window that use a field give it its meaning; the types of the
// tools are declared by the tools.
#pragma once

#include <QQuickItem>
#include <QTimer>

#include <array>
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
#include "core/effects/CancelToken.h"

namespace gr {

class EffectContext;
struct EffectCategory;
class Frame;
class Lut;
class PaletteReference;
class Script;
class TileSet;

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
  std::map<int, std::vector<std::string>> CustomBrushes;
  std::vector<QQuickItem*> OverlayOrder;  // the raised overlays, the last one on top
  double CombineAmount = 0.5;
  double CombineFactor = 1.0;
  int TextureIndex = 1;  // the second built-in texture
  double TextureScale = 1.0;
  double TextureStrength = 50;
  double TextureFactor = 1.0;
  bool AddTexture = true;
  std::array<int, 3> FrameValues{150, 25, -1};
  struct TextMarkState {
    std::string Text;
    std::string Font = "Arial";
    double Size = 24;
    double Opacity = 1;
  } TextMark;
  struct ImageMarkState {
    std::shared_ptr<const PixelBuffer> Picture;
    double Scale = 1;
    double Opacity = 1;
  } ImageMark;
  bool TextShadow = true;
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
  // The frame panel's list (empty until it is first opened), the frame
  // applied last from it and the colour of the mat (margin, shadow and the
  // chosen frame's index are FrameValues).
  std::vector<std::shared_ptr<const Frame>> FrameList;
  std::shared_ptr<const Frame> LastFrame;
  uint32_t FrameColour = 0xFFFFFFFFu;
  // The script window was hidden by the LUT panel and comes back with it.
  bool ScriptWasOpen = false;
};

}  // namespace gr
