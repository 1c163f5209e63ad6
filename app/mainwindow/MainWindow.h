// The main window: builds its QML tree, finds its named elements once, sets
// up its state in a fixed order, and shows the program's messages. The effect
// workflow, files and tools fill it in. Everything runs on the UI thread.
#pragma once

#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QUrl>
#include <QThreadPool>
#include <QVariant>

#include <array>
#include <deque>
#include <filesystem>
#include <span>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Dialogs/AddonWindow.h"
#include "app/FilePicker.h"
#include "app/Controls/QuickStart.h"
#include "app/Dialogs/AdvancedWindow.h"
#include "app/mainwindow/MainWindowControls.h"
#include "app/mainwindow/MainWindowState.h"
#include "app/mainwindow/Printing.h"
#include "core/files/PictureFile.h"
#include "app/mainwindow/SynthesisMaps.h"
#include "core/addons/AddOn.h"
#include "core/addons/EraserNet.h"
#include "core/retouch/MagicWand.h"
#include "core/retouch/MaskTools.h"

class QKeyEvent;
class QPainter;
class QMimeData;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace gr {

class Canvas;
class BrushSheet;
class ImageView;
class EffectContext;
class KnifeFit;
class TileSet;
class VectorPicture;

class FmxLabel;
class Script;
class ScriptState;
class ScriptWindow;

// The parameter trail of one effect: its parameter sets, oldest first, and
// the position of the current one (-1 while empty).
struct MainWindowState::ParamTrail {
  std::vector<std::array<int, 5>> Values;
  int Index = -1;
};

// Both forms of the last result of an effect that draws pixels or shapes:
// the picture the history shows, the pixel form, and the vector form (made
// on demand when the run left only its maker).
struct MainWindowState::ResultForms {
  int Id = 0;
  std::array<int, 5> Parameters{};
  std::shared_ptr<const PixelBuffer> Result;
  std::shared_ptr<const PixelBuffer> Other;
  std::shared_ptr<VectorPicture> Vector;
  std::function<std::shared_ptr<VectorPicture>()> VectorLater;
};

class MainWindow : public QObject, public MainWindowState {
  Q_OBJECT

 public:
  // The picture extensions the batch collects, in the order of its file types.
  static const std::vector<std::string_view> PictureExtensions;
  static const std::vector<std::string_view> UpscaleMethods;
  // Style words that end font family names ("Arial Bold" is "Arial").
  static const std::vector<std::string_view> FontStyleSuffixes;
  static constexpr uint32_t HandleColour = 0xFF4A90E2;

  // Where the logo goes for a display scale: the asset names and the logo's
  // box on the main bar, centred in 166 x 24 at (70, 12) on device pixels.
  struct LogoPlacement {
    std::string Logo;    // "GRLogo", "GRLogo@1.5x" or "GRLogo@2x"
    std::string Studio;  // "StudioImage", "StudioImage@2x" or "StudioImage@4x"
    double Left = 0, Top = 0, Width = 0, Height = 0;
  };
  static std::string LogoAsset(double scale);
  static std::string StudioAsset(double scale);
  // For the logo picture's pixel size.
  static LogoPlacement PlaceLogo(double scale, int pixelWidth, int pixelHeight);

  // Builds the window (hidden) in the order of its construction. Throws
  // std::runtime_error when the QML cannot be built or a named element is
  // missing (the message names it).
  explicit MainWindow(QQmlEngine& engine);
  ~MainWindow() override;

  QQuickWindow* Window() const { return window_; }
  // The named elements.
  const MainWindowControls& Named() const { return ui_; }
  // The panel that fills the window; the screenshot renders it.
  QQuickItem* Root() const { return ui_.Root; }
  // The picture view in the workspace.
  ImageView& View() const { return *ui_.SkPaintBox1; }

  // Applies the "theme" setting: "light" (any letter case, blanks around it
  // ignored) selects the light theme, anything else the dark one.
  void LoadTheme();
  // Sets Palette::Light, the requested theme variant and the theme switch's
  // icon and tooltip. Stores nothing.
  void ApplyTheme(bool light);
  // Applies the other theme and stores it in the "theme" setting.
  void ToggleTheme();

  // FixedSeed from the "seed" setting: a whole number (blanks around it
  // allowed), else none.
  void LoadSeed();
  // Chooses the logo and studio pictures for the scale and places the logo.
  void LoadLogos(double scale);
  // The embedded picture "Assets/Images/<name>.png"; throws std::runtime_error
  // when it is missing or cannot be decoded.
  static QImage LoadImageAsset(const std::string& name);

  // Messages. Alert shows a message box over the window when it is on screen
  // and the program is not in screenshot mode, else the message panel.
  void Alert(const std::string& text);
  // The message panel with the text, an input box when input is given, and
  // OK (and Cancel with an input). onOk runs with the input's text on OK.
  void ShowMessage(const std::string& text, const std::optional<std::string>& input,
                   std::function<void(const std::string&)> onOk);
  // Runs onYes only when the user answers yes.
  void AskYesNo(const std::string& question, std::function<void()> onYes);
  // The text is already translated; the result is true for yes. The UI
  // thread never waits for it: continue with .then(this, ...).
  QFuture<bool> AskYesNoAsync(const std::string& text);
  // Closes the panel and hands the answer on.
  void EndMessage(bool ok);
  // The status toast near the top; highlighted it pops in and stays longer.
  void ShowStatus(const std::string& text, bool highlight);
  // The open question of AskYesNoAsync, completed by EndMessage.
  std::shared_ptr<QPromise<bool>> PendingQuestion;
  // The toast's clock in milliseconds; tests replace it.
  std::function<int64_t()> StatusClock;

  // The progress display of long runs on the program bar: 0 to 100 shows it
  // at that value, anything else hides it.
  void ShowProgress(int percent);
  // Sets an element's left edge and fades it in from opacity 0.
  void FadeIn(QQuickItem* label, double left);
  // Runs action with the element's transitions switched off.
  static void WithoutTransitions(QQuickItem* item, const std::function<void()>& action);

  // One row of an effect list: an effect (Id above 0) or the favourites'
  // hint row (Id 0), dimmed or not, with a separator line above it or not.
  struct EffectRow {
    int Id = 0;
    std::string Text;
    bool Dim = false;
    bool Line = false;
    bool operator==(const EffectRow&) const = default;
    // "EffectRow { Id = 100, Text = Pencil Sketch 1, Dim = False, Line = False }".
    std::string ToString() const;
  };

  // The effect list. SelectEffect makes a catalogue effect the selected one
  // (an unknown id changes nothing): the list selections, the sliders and
  // the option rows follow, and the preview timer restarts. RevealEffect
  // expands the groups that list the effect.
  void SelectEffect(int effectId);
  void RevealEffect(int effectId);
  // The option rows of an effect and the places of the rows below them.
  void ShowEffectOptions(int effectId);
  void ShowExtraSwitch();
  void ToggleExtraSwitch();
  Angularity AngularOf(int effectId) const;
  void ShowAngularity(int effectId);
  void ToggleAngularity();
  // A switch drawn on (accent track, white knob at travel + 1) or off (grey
  // knob at 2).
  static void StyleSwitch(QQuickItem* onOffSwitch, bool on, double travel);
  void ShowContourWindow();
  // The label of the effect's option switch, or "" for none.
  static std::string OptionLabel(int effectId);
  // Applies the selected effect to the whole source in the background; the
  // result becomes an undo step. completed runs after the clean-up.
  void Button1Click(std::function<void()> completed);

  // Favourites and recent effects. A settings list: pieces split at ",",
  // trimmed, read as whole numbers; ids that no category lists and repeats
  // dropped.
  static std::vector<int> ReadEffectIds(std::string_view text);
  void SaveFavourites();
  // The rows of the favourites group for the current lists.
  std::vector<EffectRow> FavouriteRows() const;
  void ToggleFavourite(int effectId);
  void NoteRecent(int effectId);
  void ShowStars();
  void ShowFavMenu(int effectId, QPointF point);

  // Parameters: the live values of an effect (made from its defaults on
  // first use), a copy of the selected effect's, and setting them.
  std::array<int, 5>& ParametersOf(int effectId);
  std::array<int, 5> CurrentParameters();
  void SetParameters(const std::array<int, 5>& values);
  void TrailParameters();
  void ShowTrailButtons();
  void UndoParameters();
  void RedoParameters();
  void ResetParameters();
  // What the preview timer's tick does before the preview is computed.
  void PreviewTick();
  // A slider's value as a whole number: ties to even, saturated, NaN as 0.
  static int SliderValue(double value);
  // What an in-place value edit sets: the text ("," read as ".") rounded
  // and kept within the range; none when it is no number.
  static std::optional<int> ParseValueText(const std::string& text, double minimum, double maximum);
  // Opens the in-place editor over a value label with its slider.
  void EditValueInPlace(FmxLabel* label, QQuickItem* slider);
  // Closes the open in-place editor, committing its text or not.
  void CloseValueEditor(bool commit);
  QQuickItem* ValueEditor() const { return valueEditor_; }
  // The fixed seed from a text: "" for none, else a whole number; false
  // (nothing changed) when the text is no number.
  bool SetSeed(const std::string& text);
  void AskSeed();

  // The undo history. A push appends a step (dropping the redo tail and the
  // oldest step past 100) and shows it; ShowStep ignores an index outside
  // the history.
  using Picture = HistoryStep::Picture;
  void PushStep(Picture buffer, Picture image, Picture source, Picture sourceImage,
                std::shared_ptr<const VectorPicture> vector);
  void ShowStep(int index);
  std::shared_ptr<const VectorPicture> CurrentVector() const;
  void UpdateUndoButtons();
  void Undo();
  void Redo();
  // The split source / result view on or off (nothing without a picture).
  void ToggleSplitView();
  // Puts back the step a swap of source and result changed, while it still
  // holds the swapped pictures; clears the swap in every case.
  void RestoreSwappedStep();
  // The picture itself at the reference's size, else resized to it (cubic,
  // B = C = 1/3); none for none.
  static Picture MatchSize(const Picture& picture, const PixelBuffer& reference);

  // Runs work on a pool thread with Busy set and the wait cursor over the
  // window; both are restored before the result or failure reaches the
  // caller, on the UI thread.
  template <class T>
  QFuture<T> Waiting(std::function<T()> work);
  // Futures that are finished already.
  template <class T>
  static QFuture<T> Ready(T value) {
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
  }
  static QFuture<void> Done() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
  }
  // Runs work on a pool thread; the future carries its result or failure.
  template <class T>
  static QFuture<T> OnPool(std::function<T()> work);

  // Opening pictures.
  using FileType = FilePicker::FileType;
  static FileType OpenFileTypes();
  static FileType AllFilesType();
  static std::vector<std::string> PatternsOf(const std::vector<std::string_view>& extensions);
  // The open command: the file dialog, then the chosen picture.
  QFuture<void> OpenImage();
  // Shows the open dialog; the chosen local path, or none when cancelled.
  // Tests replace it.
  std::function<QFuture<std::optional<std::string>>(const std::string& title, const std::vector<FileType>&)>
      PickOpenFile;
  // The decoder Read runs on the pool thread; tests replace it.
  std::function<std::optional<PictureFile::Opened>(const std::string& path, int maxSvgSide)> OpenPicture =
      [](const std::string& path, int side) { return PictureFile::Open(path, side); };
  // Opens one picture file: true when it was opened and shown.
  QFuture<bool> LoadImageAsync(const std::string& path);
  // Decodes the file on a pool thread; every expected failure becomes one
  // message and none.
  QFuture<std::optional<PictureFile::Opened>> Read(const std::string& path);
  // Makes an opened picture the new source and first step of a push, and
  // fits the view.
  void ShowOpenedPicture(const PictureFile::Opened& opened, const std::optional<std::string>& path, bool modified);
  static std::string FormatSize(int width, int height);
  // The built-in picture, fitted.
  void LoadDefaultImage();
  // The first dropped local file that is a supported, existing picture.
  static std::optional<std::string> DroppedPicturePath(const QMimeData* data);
  static bool IsImageFile(const std::string& path);

  // The clipboard: copying places the shown result as a bitmap; pasting
  // takes a picture file, else SVG text, else a bitmap.
  void CopyImage();
  static QImage ToClipboardBitmap(const PixelBuffer& buffer);
  QFuture<void> PasteImage();
  static PixelBuffer FromBitmap(const QImage& bitmap);

  // Effect runs. The context of one run of an effect from the window: the
  // apply (no picture), a preview (the source and the region's corner) or a
  // brush patch (patch set).
  std::shared_ptr<EffectContext> MakeEffectContext(int id, const CancelToken& cancel,
                                                   std::function<void(int)> progress, const Picture& picture, int x,
                                                   int y, const Picture& background, bool patch);
  // The canvas of a run: the whole result for the apply, else the result
  // cut to the preview region at (x, y); none when nothing of it is left.
  Picture CropBackground(const Picture& result, const Picture& picture, int x, int y);
  // The short name of an exception's type ("IoError"), without namespaces.
  static std::string TypeName(const std::exception& error);

  // Preview and live view. Rectangles in source pixels, right and bottom
  // exclusive.
  struct Area {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const Area&) const = default;
  };
  // The square of 225 / PreviewZoom source pixels at (PreviewX, PreviewY),
  // cut by the picture; the corner is clamped into the picture and kept.
  Area PreviewWindow(const PixelBuffer& picture);
  // The window widened by the margin the effect needs around it.
  Area PreviewMargin(const PixelBuffer& picture, const Area& window, int effectId) const;
  // Whether the comic book's per-picture data for the picture is ready;
  // tests replace it.
  std::function<bool(const PixelBuffer&)> ComicPrepared;
  // The callback a preview run's effect calls when its background work has
  // stored a result: a new preview, while the preview that asked is still
  // the current one.
  std::function<void()> PreviewNotifier(const std::shared_ptr<CancelSource>& preview);
  // Runs the selected effect on the preview region; the window is shown.
  void UpdatePreview();
  // A tick of the live view: the intermediate pictures of the running
  // apply and preview.
  void ShowLive();
  // Whether a picture is empty or of a single colour.
  static bool IsBlank(const PixelBuffer& picture);
  void SetPreviewZoom(double zoom);
  void RestartPreviewSoon();
  // The unprocessed source inside the preview window, at once.
  void ShowPreviewSource();
  void CentrePreviewAt(double x, double y);
  // A picture cut back to the window from its region (resized to the
  // region first when its size differs).
  static Picture CutToWindow(const Picture& picture, const Area& window, const Area& region);
  // The milliseconds of the window's steady clock; tests replace it.
  std::function<int64_t()> TickCount;

  // The two result forms and auto-enhance.
  void KeepTwoForms(int effectId, const std::array<int, 5>& parameters, const Picture& result, const Picture& raw,
                    const EffectContext& context);
  void TurnResult();
  QFuture<void> Enhance();

  // Saving.
  QFuture<void> SaveImage();
  QFuture<void> SavePicture(const Picture& buffer, std::shared_ptr<const VectorPicture> vector);
  std::string SuggestName(bool vectorWanted) const;
  static std::string ResultSuffix(int effectId, const std::vector<int>& parameters);
  QFuture<bool> MayWrite(const std::string& path);
  void SaveTo(const std::string& path, const Picture& buffer, std::shared_ptr<const VectorPicture> vector);
  QFuture<void> SaveInBackground(const std::string& path, const Picture& buffer,
                                 std::shared_ptr<const VectorPicture> vector);
  // None on success, else why the file was not written.
  QFuture<std::optional<std::string>> SaveFile(const std::string& path, const Picture& buffer,
                                               std::shared_ptr<const VectorPicture> vector);
  // The writer of one file; runs on a pool thread.
  static void WriteFile(const std::string& path, const Picture& buffer, std::shared_ptr<const VectorPicture> vector,
                        int quality, int dpi, bool antialiasing);
  // "jpegquality" (1..100, 90 by default) and "dpi" (10..4800, 300).
  static int JpegQuality();
  static int Resolution();
  void add_ImageSaved(std::function<void()> handler);
  // What the save dialog is asked.
  using SaveRequest = FilePicker::SaveRequest;
  // Shows the save dialog; the chosen local path, or none when cancelled.
  // Tests replace it.
  std::function<QFuture<std::optional<std::string>>(const SaveRequest&)> PickSaveFile;

  // A command started from a button: a failure it does not report itself is
  // shown through Alert.
  template <class T>
  void Report(QFuture<T> future);
  void UseFavourites(const std::vector<int>& ids, int menuState);
  std::optional<std::string> ConvertOldParameters(const std::string& text);
  void ShowPanel(const std::string& name, double angle);
  // What the panel names open (see ShowPanel), each the part of the window
  // that owns it.
  void OpenZoomWindow();
  void ToggleMenu();
  void CloseMenu();
  // Starts the quick-start tour and moves it on by the given steps.
  void StartTour(int stepsOn);
  // The tour's seventeen steps over this window.
  std::vector<QuickStart::Step> TourSteps();
  // The label of the main-menu row with that English caption, or none.
  QQuickItem* MenuItem(const std::string& caption) const;
  // The preview on the picture's centre, or on (460, 500) of the built-in
  // picture; nothing without a picture.
  void CentrePreview();
  // An effect is being applied (or a busy wait runs).
  bool Applying() const;
  // While a tour is shown it takes every key, unless a dialog lies above
  // it; true when the key was taken.
  bool TourKeys(QKeyEvent& key);
  // In screenshot mode: no tour is shown, or the shown one has come to
  // rest on its step.
  bool TourSettled() const;
  void OfferEraserAddon();
  void OfferUpscalerAddon();
  void SteamCup(int milliseconds);
  void SetMoving(bool moving);
  // The combine panel: blends the current result with a second picture
  // (and its vector form, when it has one). CombineWithSource blends with
  // the loaded source. BuildCombined starts the one build loop, or lets
  // the running one pick the change up; every blend runs on a worker.
  // ApplyCombine waits for that loop and pushes the blend as a new step.
  void OpenCombine(Picture blend, std::shared_ptr<const VectorPicture> blendVector);
  void CombineWithSource();
  void CloseCombine();
  void ReadCombineAmount();
  void BuildCombined();
  QFuture<void> ApplyCombine();
  bool IsCombinedCurrent() const;
  void CentreCombined();
  std::function<void(QPainter&)> CombinePainter(QSizeF size);
  // The blend itself; tests put a slower one in its place.
  std::function<Picture(const PixelBuffer&, const PixelBuffer&, float, int32_t)> CombineBlend;
  // Dragging a gallery thumbnail onto the canvas: a pressed cell starts the
  // drag; a drop over the canvas (not the history strip) blends with it,
  // or makes it the first step when there is none.
  void StartThumbDrag(QQuickItem* thumb, const std::shared_ptr<GalleryItem>& item, QPointF point);
  QFuture<void> DropThumb(const std::shared_ptr<GalleryItem>& item);
  void ShowEffectGallery();
  void ToggleGallery();
  // The history gallery: a thumbnail per new source and result, newest
  // first, at most MaxGalleryItems (the oldest go first).
  static constexpr size_t MaxGalleryItems = 200;
  void AddThumb(std::shared_ptr<GalleryItem> item, bool isSource);
  QFuture<void> AddToGallery();
  // Decodes the file on a pool thread and adds it; a failure is one message.
  QFuture<void> AddFileToGallery(const std::string& path);
  // The tip and lens over a thumbnail, for the pointer at point on it.
  void ShowGalleryTip(QQuickItem* cell, const std::shared_ptr<GalleryItem>& item, QPointF point);
  void HideGalleryTip();
  void SetAsSource();
  void SetAsResult();
  // The thumbnails, newest first, each with its cell on the strip.
  struct GalleryCellRecord {
    std::shared_ptr<GalleryItem> Item;
    QQuickItem* Cell = nullptr;
  };
  const std::vector<GalleryCellRecord>& GalleryCells() const { return galleryCells_; }
  // What the full reset does to the gallery: no tip, no thumbnails, folded.
  void ClearGallery();
  // The first thumbnail when the strip is unfolded and holds one, else none.
  QQuickItem* FirstGalleryThumb() const;
  // The item's picture and vector form, read again from its file when
  // nothing holds them any more; none when it cannot be had.
  QFuture<std::pair<Picture, std::shared_ptr<const VectorPicture>>> GalleryPicture(
      const std::shared_ptr<GalleryItem>& item);
  // Parameter files.
  QFuture<void> LoadParameters();
  QFuture<void> SaveParameters();
  static FileType ParameterFileType();
  void OpenScriptHelp();
  void ShowAdvanced();
  // Opens the rotation window and turns the preview to the angle.
  void StageRotation(double angle);
  void ToggleLanguagePopup();
  // Opens the text window with a sample text and logo at the angle.
  void StageTextWindow(double angle);
  void ShowCoffee();
  // Loads the tips of the brush files for the selected effect: a collection
  // through the picker, pictures as they are; the palette knife's through
  // the knife-fit presentation.
  QFuture<void> UseBrushes(const std::vector<std::string>& paths);
  // Asks for brush files for the selected effect.
  QFuture<void> LoadBrushes();
  // The maker's page about the program in the browser.
  void OpenAboutPage();
  // The current step alone on the screen.
  void ShowFullScreen();
  // Marks the selected effect as the running one, for a progress display
  // shown without a run.
  void MarkSelectedEffectApplying();

  // About, help and the version check. The version is major 4, minor 80.
  static constexpr std::string_view Version = "4.80";
  static constexpr std::string_view WebSite = "https://grisaillerie.studio";
  struct ParsedVersion {
    bool Ok = false;
    int Major = 0;
    int Minor = 0;
    bool operator==(const ParsedVersion&) const = default;
  };
  // The first token of a version text: blanks around it and leading "v"s
  // dropped, cut at the first space or underscore, then "major.minor".
  static ParsedVersion ParseVersion(std::string_view text);
  static bool IsNewer(std::string_view text);
  // Asks the web site for the newest version (at most once a minute; the
  // last outcome is reported again in between) and tells the user.
  QFuture<void> CheckForUpdate(bool manual);
  void ShowUpdateAvailable(const std::string& text);
  // Unpacks the help pages into the settings folder and opens them; the
  // online help when that fails.
  void ShowHelp();
  // Unpacks a zip archive below folder: only plain relative names, no "..",
  // at most MaxHelpBytes in all. Throws IoError (nothing outside folder is
  // ever written).
  static void ExtractHelp(std::span<const std::byte> archive, const std::filesystem::path& folder);
  static constexpr int64_t MaxHelpBytes = 16 << 20;
  void OpenWebPage(const std::string& address);
  // What the check shares across the process: when the last request started
  // (ms of UpdateClock, 0 before the first) and the text it received.
  static inline int64_t LastUpdateCheck = 0;
  static inline std::optional<std::string> LastVersionText;
  static std::function<int64_t()> UpdateClock;
  // Where the check asks and how long it waits; tests replace them.
  std::string UpdateAddress = std::string(WebSite) + "/studio_version.txt";
  int UpdateTimeoutMs = 10000;
  // Opens an address or file in the user's browser or viewer; tests replace it.
  std::function<void(const QUrl&)> Launch;
  // Where the help pages are unpacked; tests replace it.
  std::function<std::filesystem::path()> HelpFolder;

  // The donation reminder.
  void OnImageSaved();
  // The add-ons the advanced settings list (each with a user folder), made
  // anew at each call, and the offer dialog of one of them.
  using Addon = AddonEntry;
  std::vector<Addon> Addons();
  std::shared_ptr<DialogResult> ShowAddons(const std::string& title, const std::string& text, int sizeMB,
                                           AddonWindow::Fetch download);

  // The tools and the automation that are members of the window.
  void OpenBatchPanel();
  void OpenScriptWindow();
  bool CloseScriptWindow();

  // Scripts on the current picture. The editor window, made on first use
  // and hidden rather than closed; none before.
  ScriptWindow* Scripts() const { return scriptWindow_.get(); }
  // The lines that reproduce the selected effect with its current choices.
  std::vector<std::string> ScriptEffectLines();
  std::string TextureLine() const;
  std::string FrameLine(bool brushstrokes) const;
  // The frame panel's margin, or 20 while that panel was never opened.
  int FrameMargin() const;
  // The window's choices as a script run starts from them, and the choices
  // a run changed taken back.
  ScriptState MakeScriptState() const;
  void TakeScriptState(const ScriptState& state);
  void CancelScript();
  // Runs the parsed script on the current step: its result becomes one new
  // step. Refused silently without a picture, while a job runs or Busy.
  // The future ends when the run and its bookkeeping are done.
  QFuture<void> RunScript(const Script& script);
  void OpenLutPanel();
  void OpenTilePanel();
  void StartCrop();
  void OpenFramePanel();
  void OpenPrintWindow();
  // The print panel. Printer (a setup or none), Landscape and the typed
  // numbers stay between openings; the printer list is refilled at each.
  void ClosePrintWindow();
  void FillPrinters(const std::string& name);
  void UpdatePrinter();
  double ReadPrintMargin() const;
  double ReadPrintDpi() const;
  PrintChoice ReadPrintChoice() const;
  // The page preview's drawing for a preview of that size: the page (the
  // printer's printable area, or A4 without one), its margins and the
  // current result placed as the scaling asks.
  std::function<void(QPainter&)> PrintLayout(QSizeF size) const;
  // Where the picture goes on that printer, in device pixels.
  PrintBox PrintRect(const PrinterSetup& printer, const PixelBuffer& picture) const;
  // Hides the panel and prints the current result on the chosen printer, on
  // a worker; a failed job is told. With an output file the page goes into
  // that PDF file, on an A4 page when no printer is chosen. The future ends
  // once the job is done and its outcome shown.
  QFuture<void> Print(const std::string& outputFile = {});
  // The printer-setup dialog from the panel's setup button; confirming it
  // takes its printer, orientation and page settings.
  void ChoosePrinterSetup();
  // The dialog ChoosePrinterSetup shows (the system's page-setup dialog
  // unless replaced).
  std::function<Printing::DialogResult(const std::optional<PrinterSetup>&)> ShowPrinterDialog;
  void OpenResize();
  void OpenTexturePanel();
  // The texture and frame panels. AddTexture lays the chosen texture over a
  // result while the switch is on (the picture itself otherwise);
  // ResetTexture puts every texture and frame setting back to its default.
  Picture AddTexture(const Picture& picture) const { return TextureOverlay()(picture); }
  void ResetTexture();
  // The texture preview's last textured part and what it was made of.
  struct TexturePreviewCache {
    std::shared_ptr<const Texture> Used;
    Picture Of;
    double Strength = 0, Scale = 0;
    int X = 0, Y = 0, Width = 0, Height = 0;
    Picture Image;
  } TexturePreviewShown;
  void CloseTexturePanel();
  QFuture<void> ApplyTexture();
  void SelectTexture(const std::shared_ptr<const Texture>& texture);
  void BuildTextureThumbs();
  std::function<void(QPainter&)> TexturePainter(QSizeF size);
  void CloseFramePanel();
  void SelectFrame(const std::shared_ptr<const Frame>& frame);
  void BuildFrameThumbs();
  void RefreshFramePreview();
  int32_t ReadFrameMargin() const;
  std::function<void(QPainter&)> FramePainter(QSizeF size);
  QFuture<void> ApplyFrame();
  void ApplyStrokes();
  // Picks one picture file and decodes it on a worker; the callback gets
  // the file's name without extension and the picture. A file that cannot
  // be read shows "Error: " and its message.
  QFuture<void> LoadPicture(const std::string& title,
                            std::function<void(const std::string&, std::shared_ptr<const PixelBuffer>)> done);
  // The accepted colour of a hex text: 6 digits (made opaque) or 8 (alpha
  // first), spaces and leading "#" ignored.
  static std::optional<uint32_t> ParseFrameHex(const QString& text);
  // The arrow, Enter and Escape keys of a thumbnail grid of count cells
  // (three to a row), for the key that reached receiver; true when handled.
  static bool ThumbKeys(QKeyEvent& key, QQuickItem* receiver, int count, int current,
                        const std::function<void(int)>& onSelect, const std::function<void()>& onEnter,
                        const std::function<void()>& onEscape);
  static void HighlightThumb(const std::vector<QQuickItem*>& cells, int index);
  void OpenRotation();
  void OpenTextWindow();
  void OpenBrushPanel();
  // The brush panel opened with a diagonal stroke through the picture's
  // centre, applied or not, with the smart eraser or the effect brush.
  void ShowBrushDemo(bool apply, bool smart);
  // A quarter turn of the current step, with the tool open or not.
  QFuture<void> QuarterTurn(bool clockwise);
  // The close operations of the tools that own the workspace; each does
  // nothing while its tool is closed.
  void LeaveRotation();
  void CloseResize();
  // The crop mode of the canvas. The frame in picture pixels of the current
  // result (it may reach beyond the picture), its handle under the pointer
  // and the drag under way.
  enum class Edges : int {
    None = 0, Left = 1, Top = 2, Right = 4, Bottom = 8, Inside = 16,
    TopLeft = 3, TopRight = 6, BottomLeft = 9, BottomRight = 12
  };
  struct CropDragRecord {
    bool Dragging = false;
    Edges Grab = Edges::None;
    QPointF Start;
    QRectF StartRect;
  };
  bool Cropping = false;
  QRectF CropRect;
  Edges CropHover = Edges::None;
  CropDragRecord CropDrag;
  // Leaves the mode without a change; nothing while it is off.
  void EndCrop();
  // Cuts the step's result, source and vector form to the frame and pushes them.
  void ApplyCrop();
  // The frame on the canvas, in its coordinates.
  QRectF CropScreenRect() const;
  // The handle at a canvas point: a corner, an edge's middle, inside or none.
  Edges CropHitTest(QPointF point) const;
  void SetCropHover(Edges edges);
  // Moves the grabbed edges of the start frame by delta picture pixels,
  // keeping every side at least 20 screen units long.
  void DragCrop(Edges grab, QPointF delta, QRectF start);
  void PlaceCropBar();
  void PaintCropRect(QPainter& painter);
  // "1024 x 768": each side truncated to a whole number.
  static std::string CropSizeText(double width, double height);
  // The part of the picture inside the rectangle; none when nothing is.
  static std::shared_ptr<const PixelBuffer> ClipToPicture(const PixelBuffer& picture, int32_t x, int32_t y,
                                                          int32_t width, int32_t height);
  bool HandleCropEvent(QObject* watched, QEvent* event);
  // The resize window. The boxes: a whole number read from a box's text
  // (none when it is no such number), a box's limit (20000 pixels, 1000
  // percent), writing a value clamped to 0..limit and rounded half to even,
  // and linking the other boxes to the one that changed.
  static std::optional<int> ReadWhole(QQuickItem* box);
  int ResizeLimit(QQuickItem* box) const;
  void PutResizeBox(QQuickItem* box, double value);
  void LinkResizeBoxes(QQuickItem* changed);
  // The methods "Smooth", "Sharp" and, when the upscaler add-on has a user
  // folder or is installed, "Best (slow)"; the index selected.
  void FillResizeMethods(int index);
  static bool UpscalerInstalled();
  // The upscaler add-on's offer; its result tells when it is closed.
  std::shared_ptr<DialogResult> OfferUpscaler();
  // While a resize runs: asks it to stop; otherwise closes the window.
  void CancelOrCloseResize();
  // Resizes the current step on the pool and pushes the result as a step;
  // finished once the run has ended and the window is closed.
  QFuture<void> ApplyResize();
  void ShowResizeRunning(bool running);
  void ShowResizeProgress(int percent);
  // The resize window's keys while it is shown; true when the key was taken.
  bool ResizeKeys(QKeyEvent& key, bool methodListOpen);
  // The enlargement the resize calls (picture, width, height, method,
  // progress, token); tests replace it.
  std::function<PixelBuffer(const PixelBuffer&, int32_t, int32_t, int32_t, const std::function<void(int32_t)>&,
                            const CancelToken&)>
      Upscale;
  // The one way the geometric tools push their pictures as a step; the
  // display image is made once when source and result are one picture.
  void PushTransformed(Picture result, Picture source, std::shared_ptr<const VectorPicture> vector);
  // PushTransformed with the picture's centre kept in its place on the canvas.
  void PushKeepingCentre(Picture result, Picture source, std::shared_ptr<const VectorPicture> vector);
  // Set while PushTransformed pushes.
  bool ToolResultPush = false;
  // A text box's decimal number: commas read as points, 0 when it is none.
  static double ReadDecimal(std::string_view text);
  static double ReadDecimal(QQuickItem* box);
  void CloseTextWindow();
  void CloseBrushPanel(bool force);

  // What every tool shares. A tool's opener or action refuses, silently,
  // while no picture is loaded (unless the tool needs none), a job runs or
  // the window is busy; asynchronous actions ask again after each dialog.
  bool ToolRefused(bool needsPicture = true) const;
  // Closes the tools that own the workspace: the script window, the brush
  // panel (for the tools that use the canvas pointer), crop, rotation,
  // resize and the text window, in this order.
  void LeaveTools(bool closeBrushPanel = false);
  // A tool changed an input of the selected effect or pushed a picture: the
  // preview is made again 500 ms later.
  void RestartPreviewTimer();
  // The progress callback of the job running now under id and RunCts; safe
  // from any thread. A report is shown only while that job is still the
  // current one (a late report, or one of a job replaced since, is dropped).
  std::function<void(int)> JobProgress(int id);
  // A job with progress: RunningId = id, a new RunCts, the preview
  // cancelled and 0 % shown; work runs on the pool with the token and a
  // progress callback. When it ends, whatever the outcome, RunningId is -1,
  // the progress display hidden and the preview timer restarted; done then
  // runs with the result when the work succeeded and was not cancelled. A
  // cancellation ends silently; another failure shows "The effect could not
  // be completed." with the error's type and message.
  template <class T>
  void RunJob(int id, std::function<T(const CancelToken&, const std::function<void(int)>&)> work,
              std::function<void(T)> done);
  // "#RRGGBB" of the low 24 bits (the alpha byte dropped), and the opaque
  // colour of such a text (blanks around it and any leading "#" allowed).
  static std::string ColourToHex(uint32_t colour);
  static std::optional<uint32_t> ParseColour(const std::optional<std::string>& text);
  // Enter and Escape in a modal panel, for the key that reached receiver:
  // Enter runs onEnter unless it reached a button other than a check box
  // (the button takes its own Enter); Escape runs onEscape. True, with the
  // key accepted, when one of them ran.
  static bool DialogKeys(QKeyEvent& key, QQuickItem* receiver, const std::function<void()>& onEnter,
                         const std::function<void()>& onEscape);
  // The local file-system paths of picked items, in order; items that are
  // no local file are left out.
  static std::vector<std::string> LocalPaths(const QList<QUrl>& items);

  // The pause prompt: while a job runs, the pause gate closes and the
  // "Processing paused" dialog asks whether to interrupt, save the picture
  // shown so far, or resume. Saving asks again, and so does resuming within
  // 500 ms of the dialog's appearance; the gate opens again in every case.
  void AskInterrupt();
  // Saves the running effect's live picture at the source's size, or the
  // current step when it shows none.
  QFuture<void> SaveShown();
  bool PauseAsking() const { return pauseAsking_; }

  // The canvas colour, the choice box under the sliders and the reference
  // picture of the palette transfer.
  void AskCanvasColour();
  // Effect 313's paper: the colour of a plain canvas made from the loaded
  // picture, remembered until another picture is loaded.
  std::optional<uint32_t> CanvasColour();
  static bool UsesCustomBrushes(int effectId);
  void ShowChoiceButton();
  // What the choice box's button opens for the selected effect.
  QFuture<void> ChoiceAction();
  QFuture<void> LoadReference();
  // Reads and samples the picture on a worker (the window busy meanwhile);
  // an unreadable file is one message and changes nothing.
  QFuture<void> SetReference(const std::string& path);
  // Reads a reference picture; runs on a pool thread. Tests replace it.
  std::function<std::shared_ptr<const gr::PaletteReference>(const std::string& path)> ReadReference =
      ReadReferenceFile;
  static std::shared_ptr<const gr::PaletteReference> ReadReferenceFile(const std::string& path);
  // Keeps the palette a finished run took from the current reference.
  void KeepPalette(const EffectContext& context);
  // The swatch of the reference picture for a paint box of that size, and
  // its drawing: the picture's centred square in a rounded h x h square,
  // the palette's colours (when there are any) in a rounded strip right of
  // it, 8 units apart.
  std::function<void(QPainter&)> ReferenceSwatch(QSizeF size);
  static void PaintReferenceSwatch(QPainter& painter, const Picture& image,
                                   const std::optional<std::vector<uint32_t>>& colours, double width, double height);

  // Completes on the UI thread after the milliseconds; tests replace it with
  // a clock of their own.
  std::function<QFuture<void>(int milliseconds)> Delay;
  // The open dialog for several files (an empty list when cancelled) and
  // the folder dialog starting in start (the picture folder when none);
  // tests replace them.
  std::function<QFuture<std::vector<std::string>>(const std::string& title, const std::vector<FileType>&)>
      PickOpenFiles;
  std::function<QFuture<std::optional<std::string>>(const std::string& title,
                                                    const std::optional<std::string>& start)>
      PickFolder;

  // The LUT panel: the list filled and the entry of that name selected; the
  // tables of the user's files added (a name already listed is replaced);
  // the preview made 300 ms after the newest request; the selected table
  // made the effect's, or the panel closed without it.
  void SelectLut(const std::string& name);
  void AddLutFiles(const std::vector<std::string>& paths);
  void PreviewLut();
  void ApplyLut();
  void CloseLutPanel();
  std::function<void(QPainter&)> LutPreviewPainter(QSizeF size);

  // The tile-set panel: the grid's cells made again, a cell highlighted
  // and its set shown, a set shown on the sliders and the preview, a
  // random set, a tile-set file read into the grid (the user's sets
  // replaced), the grid saved, and the edited set made the effect's.
  void RebuildTileThumbs();
  void SelectTile(int index);
  void ShowTileSet(std::shared_ptr<const TileSet> tiles);
  static TileSet BuildTileSet();
  void LoadTileSet(const std::string& path);
  QFuture<void> SaveTileSets();
  void ApplyTileSet();
  void CloseTilePanel();
  static FileType TileFileType();

  // The custom brushes: the picker over the tips of brush files (the
  // checked tips, or none when cancelled), its count and closing, the
  // checked tips written as PNG files, the knife-fit presentation (false
  // when every tip is blank) and going back to the built-in brushes.
  QFuture<std::optional<std::vector<std::shared_ptr<const PixelBuffer>>>> PickBrushes(
      const std::vector<std::string>& paths);
  void ShowLoadProgress();
  void AddPickerCell(std::shared_ptr<const PixelBuffer> tip);
  void UpdatePickerCount();
  void ClosePicker(bool ok);
  void SaveBrushes(const std::string& folder);
  QFuture<bool> Optimize(std::shared_ptr<const BrushSheet> sheet);
  void ShowFillProgress(const KnifeFit& fit, double angle, int index, int count);
  void ResetBrushes();
  // Reads the tips of brush files in order, handing each to the callback
  // until it answers false; runs on a pool thread. Tests replace it.
  std::function<std::vector<PixelBuffer>(const std::vector<std::string>& paths,
                                         const std::function<bool(const PixelBuffer&)>& onTip)>
      ScanTips;

  // The tool windows' layouts: what they show before their tools add the
  // rest. The batch list: one entry per path of BatchFiles, showing the
  // file name (after the last slash or backslash), the path as tooltip.
  static std::string BatchEntryName(std::string_view path);
  void ShowBatchFiles();
  // The folders a batch writes into, each once, in the order of the files:
  // the destination when one is chosen, else each listed file's folder.
  static std::vector<std::string> BatchOutputFolders(const std::vector<std::string>& files,
                                                     const std::optional<std::string>& destination);
  // Tests each output folder; at the first that may not be written, the
  // alert naming it, and false.
  bool CheckBatchFolders();
  // Whether a file can be made in the folder; tests replace it.
  std::function<bool(const std::string& folder)> FolderWritable;
  // The rotation tool. Every angle turns the base, the step captured when
  // the tool opened, never the previous preview; applying remembers the
  // angle and what it produced, so that the tool re-opened on that step goes
  // on from the unturned picture.
  struct RotationBase {
    Picture Result, ResultImage, Source, SourceImage;
    std::shared_ptr<const VectorPicture> Vector;
    float Applied = 0;
    Picture Produced, ProducedSource;
    // The pictures compared by identity.
    bool operator==(const RotationBase&) const = default;
    std::string ToString() const;
    size_t Hash() const;
  };
  struct RotatedPictures {
    Picture Result, Source;
    std::shared_ptr<const VectorPicture> Vector;
  };
  // The dial on the canvas: its centre (the picture's centre on screen) and
  // radius in layout units.
  struct Dial {
    QPointF Centre;
    double Radius = 0;
  };
  bool RotationMode = false;
  float RotationAngle = 0;
  std::optional<RotationBase> Base;
  int PreviewGeneration = 0;
  bool WritingAngle = false;
  bool DialDragging = false;
  struct {
    bool Dragging = false;
    double StartX = 0, StartValue = 0;
  } TrackDrag;
  // How a refinement waits its 200 ms; tests hold the waits and run them.
  std::function<void(int milliseconds, std::function<void()> then)> RotationDelay;
  void EndRotationMode();
  void CaptureRotationBase(float angle);
  // The angle on the track (in tenths) and, when writeBox, in the box.
  void SetRotationAngle(float angle, bool writeBox);
  // The base turned at once by the view, and the exact picture 200 ms later.
  void PreviewRotation();
  void Refine(int generation);
  static RotatedPictures RotateBase(const RotationBase& base, float angle, bool crop);
  QFuture<void> ApplyRotation();
  QFuture<void> AutoStraighten();
  void TypedRotationAngle();
  // A track position (relative to the track's area) as the pointer gives it.
  void PressRotationTrack(QPointF point);
  void DragRotationTrack(QPointF point, bool fine);
  // A new angle from the track or the dial, shown when it changed.
  void TurnTo(float angle);
  std::optional<Dial> RotationDial() const;
  QPointF DialPoint(const Dial& dial) const;
  std::function<void(QPainter&)> DialPainter(QSizeF viewSize);
  static void PaintRotationDial(QPainter& painter, QSizeF viewSize, const std::optional<Dial>& dial, QPointF handle);
  bool HandleRotationEvent(QObject* watched, QEvent* event);
  // Lets a floating panel be dragged by any place that is not a control.
  void MakeFloating(QQuickItem* panel);

  // Batch processing: the card's list, the destination, the script, and the
  // run that takes each listed picture through the window's own open, apply
  // (or script) and save.
  void CloseBatchPanel();
  void ShowBatchCount();
  void RemoveBatchSelection();
  // Adds the files and the pictures of the folders (with their subfolders
  // when asked; folder links are not followed); opens the first picture
  // when the list was empty. Ends when that picture is open.
  QFuture<void> AddBatchFiles(const std::vector<std::string>& paths);
  // Output paths compared without regard to letter case.
  struct BatchNames {
    std::vector<QString> Keys;
    bool Contains(const std::string& path) const;
    void Add(const std::string& path);
  };
  QFuture<void> ChooseBatchFolder();
  // Parses the script and makes it the batch's, or says what is wrong.
  void CheckBatchScript(const std::string& name, const std::string& text);
  // Makes and removes an empty file of a name of its own in the folder.
  static bool CanWriteFolder(const std::string& folder);
  // The path the result of source is written to, added to names: the
  // source's name with the suffix of the last applied effect, in the batch
  // format, with " (2)", " (3)" ... while names holds it.
  std::string BatchOutputName(const std::string& source, const std::string& destination, bool hasVector,
                              BatchNames& names);
  // The run over the listed pictures; ends when the run has ended.
  QFuture<void> RunBatch();
  QFuture<std::optional<std::string>> AskFolder(const std::string& title, const std::optional<std::string>& start);
  // The top that keeps a panel of that height at least 4 px above the
  // bottom of Root and never above its top.
  static double BrushPanelTop(double top, double height, double rootHeight);
  // The wand rows shown (the panel 354 high) or hidden (222), the panel
  // then kept inside the window.
  void ShowWandRows(bool shown);
  // The brush panel's switches: the smart eraser on, and the controls the
  // brush and wand modes use enabled.
  bool SmartEraserOn() const;
  void ShowBrushControls();
  // The eraser switch set, the controls and the stamp following it.
  void SetSmartEraser(bool on);

  // Brush strokes. While a stroke is recorded, MaskLayer holds it in
  // picture pixels (the current result's size) and OverlayLayer in view
  // units (the canvas's size); Dirty boxes every dab in picture pixels.
  // Positions are in view units. Everything here runs on the UI thread.
  QImage MaskLayer, OverlayLayer;
  // The pixels MaskLayer paints into, handed over whole when the stroke ends.
  std::shared_ptr<PixelBuffer> MaskPixels;
  MaskTools::Rectangle Dirty;
  // The stamp at the brush's size on screen, and the stamp at picture scale
  // made for it (rebuilt when the size, softness, switch or zoom changes).
  QImage ViewStamp;
  uint64_t ViewStampId = 0;
  struct {
    uint64_t Key = 0;
    float Size = -1;
    QImage Image;
  } StampCache;
  QPointF CursorPos, LastPoint, PanAnchor;
  int64_t StrokeStartTick = 0;
  bool PointerInside = false, CtrlHeld = false, Panning = false;
  bool PanelPlaced = false;
  QPointF PanelPosition;
  bool Stroking() const { return !MaskLayer.isNull(); }
  void StartStroke();
  void StrokeTo(QPointF point);
  void Dab(QPointF point);
  void DisposeLayers();
  void StartPan();
  const QImage& EnsureViewStamp();
  float StampSoftness() const;
  const QImage& StampAt(float diameter);
  float BrushSizeValue() const;
  // The canvas's drawing while the panel is open: the wand's selection, the
  // stroke in magenta within the picture and the brush's outline.
  std::function<void(QPainter&)> BrushOverlay(QSizeF viewSize);
  void BrushCtrlKey(const QKeyEvent& key, bool down);
  // The canvas's pointer events while the panel is open; true when taken.
  bool BrushPress(QMouseEvent& press);
  bool BrushMove(QPointF point, Qt::KeyboardModifiers modifiers);
  bool BrushRelease(QMouseEvent& release);
  // A copy of the stroke's mask as a picture; both layers go.
  std::shared_ptr<const PixelBuffer> TakeMask();
  // The end of a stroke: its mask applied as a job, or the panel closed
  // when the stroke missed the picture or nothing could be started.
  QFuture<void> ApplyStroke();
  // The eraser add-on offered once per settings file, when the user could
  // install it and it is not installed.
  void MaybeOfferEraserAddon();
  // Where the eraser add-on is installed; tests replace it.
  std::function<AddonPlace()> EraserAddonPlace = [] { return AddOn::EraserNN.Place(); };

  // The magic wand of the brush panel: clicks on the current result make a
  // selection, recomputed on the pool from all clicks whenever they or the
  // tolerance change (the newest run wins), shown with marching ants and
  // applied through the effect brush, the smart eraser or a cut.
  bool WandMode = false;
  void SetWandMode(bool on);
  void WireWand();
  // A press at a point of the canvas (view units).
  void WandClick(QPointF point, Qt::KeyboardModifiers modifiers);
  // Ctrl+Z and Ctrl+Shift+Z while the wand is on: false when there is no
  // click to move, so that the keys keep their usual meaning.
  bool UndoWandClick();
  bool RedoWandClick();
  void Reselect();
  void SetSelection(std::optional<MagicWand::Selection> selection);
  void ClearSelection();
  void ShowWandButtons();
  // The wand's slider (0..100) in colour units (0..255).
  static int WandTolerance(double value);
  // The plain wand cursor, with a plus for Shift, with a minus for Alt.
  const QCursor& WandCursor(Qt::KeyboardModifiers modifiers) const;
  // The cursor's picture for the sign 0, 1 (plus) or -1 (minus), and the
  // cursor made of it (hot spot on the star).
  static QImage WandCursorImage(int sign);
  static QCursor MakeCursors(int sign);
  QFuture<void> ApplyWand(bool erase);
  // The drawing of the selection over a view of that size: the blue fill and
  // the ants; nothing while there is no selection of the current result.
  std::function<void(QPainter&)> PaintSelection(QSizeF viewSize);
  // Paints the selected effect through the mask (at the opacity) or erases
  // the masked area with the smart eraser, as a job; false when nothing
  // could be started.
  QFuture<bool> ApplyMask(std::shared_ptr<const PixelBuffer> mask, MaskTools::Rectangle box, bool smart,
                          float opacity);
  // The smart eraser's work of one job: the result erased and, when it is
  // the source or of the source's size, the source too (Ok false when
  // nothing was erased). Progress runs 0..100 over both.
  struct Erased {
    bool Ok = false;
    Picture Result, Source;
    // Their display images, made by the job (none: the step's own).
    Picture Image, SourceImage;
  };
  static Erased SmartErase(const Picture& result, const Picture& source, const PixelBuffer& mask,
                           MaskTools::Rectangle box, const CancelToken& token, const std::function<void(int)>& progress,
                           SynthesisMaps& maps, const SmartEraser::Guess& guess);
  // The effect brush's work of one job: the effect run on the piece around
  // the box and laid through the mask at the opacity; for Vectorize on a
  // step with a vector form, that form with the piece appended as a patch.
  // Ok false when the piece could not be made.
  struct Painted {
    bool Ok = false;
    Picture Result;
    MaskTools::Rectangle Area;
    std::shared_ptr<const VectorPicture> Vector;
    Picture Image;  // the result's display image, made by the job
  };
  static Painted PaintThroughMask(const HistoryStep& step, const PixelBuffer& mask, MaskTools::Rectangle box,
                                  float opacity, int id, const std::vector<int32_t>& parameters,
                                  EffectContext& context, bool eraseBackground,
                                  const std::function<Picture(const Picture&)>& texture);
  // The maps of the pictures the eraser made, shared with its workers.
  std::shared_ptr<SynthesisMaps> Synthesis = std::make_shared<SynthesisMaps>();
  // The network's guess for the eraser; tests replace it.
  SmartEraser::Guess EraserGuess = [](const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole,
                                      int32_t w, int32_t h) { return EraserNet::Guess(pixels, hole, w, h); };
  // The selection of the clicks on the picture; tests replace it.
  std::function<MagicWand::Selection(const PixelBuffer&, const std::vector<MagicWand::Click>&, int tolerance,
                                     const CancelToken&)>
      SelectArea = [](const PixelBuffer& picture, const std::vector<MagicWand::Click>& clicks, int tolerance,
                      const CancelToken& cancel) { return MagicWand::Select(picture, clicks, tolerance, true, cancel); };
  struct WandState {
    std::vector<MagicWand::Click> Clicks;
    std::vector<MagicWand::Click> Redo;
    Picture Of;  // the result the clicks belong to
    std::shared_ptr<const MagicWand::Selection> Selection;
    uint64_t Generation = 0;
    std::shared_ptr<CancelSource> Cts;
    int Phase = 0;
    QTimer Ants;
    // What the painter drew last, and for which selection and geometry.
    QImage Fill, Outline;
    uint64_t CachedGeneration = 0;
    QRectF CachedRect;
    QSizeF CachedSize;
  } Wand;
  // A font family's base name: trimmed, without its style suffixes.
  static std::string BaseFontFamily(std::string_view name);
  // The base names of the families, duplicates dropped (the first of those
  // equal but for letter case stays) and sorted, ignoring case.
  static std::vector<std::string> FontList(const std::vector<std::string>& families);
  // The families installed in the system; tests replace it.
  std::function<std::vector<std::string>()> InstalledFonts;
  // The text tool. The text box's text becomes the mark's; the text mark
  // appears centred in the view at its first character.
  void TextChanged();
  void ShowTextMark();
  // The size within 4..500 into the mark and the size box.
  void SetTextSize(double size);
  // The text box previews the mark's family, size, weight, slant and colour.
  void StyleTextInput();
  void ShowShadowSwitch();
  // Restores the logo of a cancelled use when none is shown, else asks for
  // a picture file and places it.
  QFuture<void> LoadWatermark();
  // The logo trimmed, at most a quarter of the result wide, centred in the view.
  void PlaceWatermark(std::shared_ptr<const PixelBuffer> picture);
  // Draws the logo, then the text, into a copy of the result as a new step
  // (on a worker, the window busy meanwhile); the future ends with the push.
  QFuture<void> ApplyMarks();
  // One mark on a canvas in picture pixels: the logo from its reduced image,
  // the text with the tool's drop shadow.
  static void DrawMark(Canvas& canvas, const FloatingMark& mark, const std::shared_ptr<const PixelBuffer>& logo,
                       bool shadow);
  // Picks and reads a logo picture; tests replace it. None when cancelled
  // or unreadable (that told the user).
  std::function<QFuture<std::shared_ptr<const PixelBuffer>>()> PickLogo;

  // The marks on the canvas, in view units. The frame of a mark (the text's
  // grown by 5 on every side), its handles, opacity bar and track, laid out
  // unturned and turned with the mark about the frame's centre.
  using Grip = gr::Grip;
  struct MarkGeometry {
    QRectF Frame;
    float Angle = 0;
    QRectF Bar, Track;
    QPointF Centre() const { return Frame.center(); }
  };
  QRectF MarkRect(const FloatingMark& mark) const;
  MarkGeometry GeometryOf(const FloatingMark& mark) const;
  static QPointF TurnHandle(const QRectF& frame);
  static QPointF CloseHandle(const QRectF& frame);
  static QPointF ApplyHandle(const QRectF& frame);
  static QRectF OpacityBar(const QRectF& frame, float angle, QSizeF view);
  static QRectF OpacityTrack(const QRectF& bar);
  static QPointF MarkCorner(const QRectF& frame, int index);
  static QPointF RotateAround(QPointF point, QPointF centre, double degrees);
  // The text mark first, then the logo; the first grip under the point.
  MarkHit HitMark(QPointF point);
  // True when the press was used (a grip of a mark).
  bool PressMark(QPointF point, int clicks);
  void DragMark(QPointF point, bool shift);
  // An arrow key nudges the logo or the text; true when used.
  bool TextWindowKeyDown(int key, bool shift);
  // The sizing cursor for a corner: base 45 or 135 plus the mark's angle.
  static Qt::CursorShape GripCursor(double base, double angle);
  // The overlay of the canvas while the text window is open.
  std::function<std::function<void(QPainter&)>(QSizeF)> MarksPainter();
  // What painting one mark needs, taken on the UI thread.
  struct MarkPaint {
    MarkGeometry Geometry;
    bool IsText = false;
    std::shared_ptr<const PixelBuffer> Logo;
    std::string Text, FontFamily;
    bool Bold = false, Italic = false, Shadow = false;
    float Size = 0;  // picture pixels
    uint32_t Colour = 0;
    float Opacity = 1;
    QPointF Origin;  // the text's baseline start in view units
    double Zoom = 1;
    bool Turning = false;
  };
  static void PaintMark(QPainter& painter, const MarkPaint& mark);
  // The resize boxes: a typed text passes when it holds only signs and
  // digits; a box's text after it loses the focus (none: keep it).
  static bool ResizeTextAllowed(std::string_view typed);
  static std::optional<std::string> ClampedResizeText(std::string_view text, int limit);
  // The five tile rows (bands, weight, curve, fill, jitter) a tile kind
  // uses; ShowTileRows dims the others.
  static std::array<bool, 5> TileRowsUsed(int tileKind);
  void ShowTileRows(int tileKind);
  // The tile list after loading a tile-set file and the index chosen: the 15
  // built-in tiles, then the file's tiles but those with a built-in tile's
  // kind and name; the first appended tile, else the first built-in. None
  // when the file holds no tile (the list stays as it was).
  static std::optional<std::pair<std::vector<TileSet>, int>> MergeTileFile(const std::vector<TileSet>& fileTiles);
  // The share of a mask's values in percent, rounded half to even.
  static int FilledPercent(const std::vector<uint8_t>& mask);


  // Window chrome and closing.
  void ToggleMaximize();
  // Lays the title bar out for the window's state (maximised or not).
  void OnWindowStateChanged();
  // The start size: 90 % of the primary screen's work area within the
  // minimum size, then maximised.
  void MaximizeToWorkArea();
  // 90 % of a work area, within the minimum size and the area, in whole
  // units (halves to even).
  static QSize RestoredSize(QSizeF area, QSize minimum);
  void ZoomToActualSize();
  // Raises a shown overlay panel above the other raised ones.
  void BringToFront(QQuickItem* panel);
  // The window's closing request: closes, waits for running work, or asks
  // about unsaved changes. False when the close is refused for now.
  bool AskBeforeClosing();
  void CloseTick();
  void SteamTick();
  void AskFullReset();
  void FullReset();
  // Runs the event loop until no save is pending or the time is up; true
  // when every save finished.
  bool WaitForSaves(int milliseconds);
  // The zoom buttons of the main bar: pressed and held they zoom smoothly.
  struct ZoomButtonRecord {
    explicit ZoomButtonRecord(int direction) : Direction(direction) {}
    int Direction = 0;
    bool Held = false;
    int64_t LastTick = 0;
    QTimer Timer;
  };
  ZoomButtonRecord ZoomOutButton{-1}, ZoomInButton{+1};
  void ZoomButtonPressed(ZoomButtonRecord& record);
  void ZoomButtonTick(ZoomButtonRecord& record);
  void ZoomButtonClicked(ZoomButtonRecord& record);
  // The work area in device-independent units of the screen that holds the
  // window and of the primary screen; none without a screen. Tests replace
  // them.
  std::function<std::optional<QSizeF>()> WindowScreenArea;
  std::function<std::optional<QSizeF>()> PrimaryScreenArea;
  // The operating system is ending the session: the window closes without
  // asking.
  bool SessionEnding = false;

  // The main menu, languages, theme and interface zoom.
  void HighlightMenuRow(int index);
  // The open menu's keys; true when the key was taken.
  bool OnMenuKeyDown(QKeyEvent& key);
  void HighlightLanguageRow(int index);
  void SelectLanguage(int index);
  void OnLanguageChanged();
  void SetDropZoneColour(uint32_t argb);
  void ApplyStartZoom();
  // The start zoom for a "uizoom" setting: its whole number in percent, else
  // what fits the window's screen.
  void StartZoom(const std::string& setting);
  void SetUiZoom(double zoom);
  // "Interface size: 89%".
  static std::string ZoomText(double value);
  void ShowZoomTexts();
  // The window's minimum size for the interface zoom, before it is taken
  // to whole units.
  QSizeF UiMinimumSize{1080, 768};
  void ApplyTrackZoom();
  void ZoomOk();
  void ZoomCancel();
  void SwapSourceResult();
  // The language rows, in the order of the languages.
  std::vector<QQuickItem*> LanguageRowList;
  // The main bar's zoom label for a view zoom: "100%".
  static std::string ZoomLabelText(double zoom);

  // Keyboard and focus ring.
  // The window's shortcuts (last in the chain of key handlers); true when
  // the key was taken.
  bool OnKeyDown(QKeyEvent& key);
  // Tab, Shift+Tab, Enter and Space of the focus ring.
  bool MoveFocus(QKeyEvent& key);
  // With exactly Ctrl+Alt+Shift: W and I select the two effects no list shows.
  bool HiddenEffectKeys(QKeyEvent& key);
  QQuickItem* FocusScope() const;
  void CollectRing(QQuickItem* container, std::vector<QQuickItem*>& ring) const;
  bool IsRingCandidate(QQuickItem* control) const;
  bool IsRingExcluded(QQuickItem* control) const;
  bool HasRingCandidates(QQuickItem* control) const;
  void FocusRingElement(QQuickItem* control);
  void DrawFocusRing();
  void HideFocusRing();
  void ClickAtCentre(QQuickItem* control);
  // Whether an in-window dialog, the message panel or a tool window's shade
  // keeps the shortcuts from the window.
  bool ShortcutsBlocked() const;
  // The modal panel's shade over the window, when one is shown.
  QQuickItem* ShownShade() const;
  // Told the name of every shortcut action that runs ("Undo", "ToggleMenu");
  // tests listen.
  std::function<void(std::string_view)> KeyActionRan;

 signals:
  // The window is on screen and has drawn its first frame (raised once).
  void Opened();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void OnStarAttached(const QVariant& id, const QVariant& border, const QVariant& icon);
  void OnStarDetached(const QVariant& id, const QVariant& border);
  void OnStarPressed(const QVariant& id);
  void OnRowMenu(const QVariant& id, const QVariant& row, const QVariant& x, const QVariant& y);

 private:
  void BuildEffectList(const std::string& name, const std::string& icon, const EffectCategory* category,
                       double topMargin);
  void OnGroupSelection(size_t group);
  void OnGroupExpanded(size_t group);
  void ScrollToGroup(QQuickItem* expander);
  void KeepHeaderAt(QQuickItem* expander, double sceneY);
  void ShowStar(int effectId, QQuickItem* border, QQuickItem* icon);
  void WireFavMenu();
  void WireAngular();
  void WireContourColour();
  void WireParams();
  void PlaceParamIcons();
  void OnSliderChanged(int index);
  void ShowSliders(const std::array<int, 5>& values);
  void FadeTick();
  void InitializeComponent(QQmlEngine& engine);
  void InitTheme();

  // The steps of the construction that the other parts of the window fill
  // in.
  void FillControlArrays();
  void LoadFavourites();
  void BuildEffectSections();
  void BuildFavourites();
  void WireWindow();
  void WireToolbar();
  void WireRotation();
  void WireResize();
  void WireCrop();
  void WireGallery();
  void WireBatch();
  void WirePrint();
  void WireCombine();
  void WireDecor();
  void WireChoices();
  void WireLuts();
  void WireTiles();
  void WirePicker();
  void WireText();
  void WireMarksCanvas();
  void WireBrushPanel();
  void BuildMenu();
  void WireTitleAndUpdate();
  void WireLanguages();
  void WireInput();
  void WireDrop();
  void WireUndoAndView();
  void WireParameterPanel();
  void WireLayout();
  void FitGalleryToggle();
  // Drag and drop on the drop zone and the picture view.
  bool HandleDrag(QQuickItem* target, QEvent* event);
  // The steps of other parts that the history and opening call.
  void ResetPreviewWindow();
  void AddStepToGallery(const Picture& previousSource);
  void OfferHeifAddon();
  // The step of the texture tool that the runs call: the overlay as it is
  // set now (a function that owns what it needs, for a pool thread).
  std::function<Picture(const Picture&)> TextureOverlay() const;
  // Textures and frames panels' private parts.
  std::vector<QQuickItem*> textureCells_, frameCells_;
  std::vector<std::shared_ptr<const PixelBuffer>> frameThumbPictures_;
  bool textureDragging_ = false;
  QPointF textureLast_;
  QQuickItem* MakeThumb(QQuickItem* grid, const std::string& name, std::function<std::function<void(QPainter&)>(QSizeF)> painter,
                        std::function<void()> onPress);
  void ClearThumbs(std::vector<QQuickItem*>& cells);
  bool DecorEvent(QObject* watched, QEvent* event);
  void SyncFrameColour();
  std::function<void(QPainter&)> FrameThumbPainter(size_t index, QSizeF size);
  // Combine panel's private parts: one turn of the build loop, its end, the
  // preview's pointer and the panel's keys, and the thumbnail being dragged.
  void CombineTurn(const CombinePictures& pictures, std::shared_ptr<QPromise<void>> built);
  void EndCombineBuild(const CombinePictures& pictures, const std::shared_ptr<QPromise<void>>& built);
  bool CombineEvent(QObject* watched, QEvent* event);
  struct ThumbDrag {
    QPointer<QQuickItem> Thumb;
    QPointer<QQuickItem> Layer, Ghost;
    QPointF Grab;
    bool Moved = false, OverCanvas = false;
  } thumbDrag_;
  bool OverCanvas(QPointF rootPoint) const;
  void FinishThumbDrag();
  void WirePreview();
  void WireSave();
  void PreviewPress(QPointF point);
  void PreviewMove(QPointF point);
  void PreviewRelease();
  bool HandlePreviewEvent(QObject* watched, QEvent* event);
  void ShowSaveDot(bool shown);
  QFuture<std::optional<std::string>> ShowSaveDialog(const SaveRequest& request);
  // The folder of the opened picture, where the file dialogs start; none
  // for a pasted picture or none at all.
  std::optional<std::string> PictureFolder() const;
  void SetWaitCursor(bool waiting);
  bool waitCursor_ = false;
  QFuture<std::optional<std::string>> ShowOpenDialog(const std::string& title, const std::vector<FileType>& types);
  void WireMessagePanel();
  void StatusTick();
  void WireCup();
  void WireZoomButtons();
  void WireZoomWindow();
  void WireViewEvents();
  QMetaObject::Connection ringFocus_;
  bool canvasDoubleClick_ = false;
  bool showingSource_ = false;
  // A member whose part of the program is not there yet: traced while the
  // window is built, and told to the user afterwards.

  QQuickWindow* window_ = nullptr;
  MainWindowControls ui_;
  bool opened_ = false;
  int languageSubscription_ = 0;

  // The parameter controls, in slider order.
  std::array<QQuickItem*, 5> sliders_{};
  std::array<FmxLabel*, 5> valueLabels_{};
  std::array<FmxLabel*, 5> paramLabels_{};
  QQmlEngine* engine_ = nullptr;
  QQuickItem* valueEditor_ = nullptr;
  FmxLabel* editedLabel_ = nullptr;
  QQuickItem* editedSlider_ = nullptr;
  int fadeCountdown_ = 0;
  // The rows the favourites group shows.
  std::vector<EffectRow> favouriteRows_;
  QQuickItem* favouriteGroup_ = nullptr;
  // The group whose header the pointer pressed last, and where it was.
  QQuickItem* pressedHeader_ = nullptr;
  double pressedHeaderY_ = 0;

  // The current status toast.
  QTimer statusTimer_;
  int64_t statusStarted_ = 0;
  bool statusHighlight_ = false;
  bool statusPopping_ = false;
  QElapsedTimer monotonic_;
  // Panning the preview window with the pointer.
  bool previewDragging_ = false;
  QPointF previewLast_;
  int64_t previewRestartedAt_ = 0;
  // The gallery's thumbnails and the few pictures it keeps itself (read
  // again from their files or imported), newest first.
  std::vector<GalleryCellRecord> galleryCells_;
  std::deque<Picture> galleryHeld_;
  void HoldGalleryPicture(const Picture& picture);
  // Saves wait here for their turn, one file at a time.
  std::deque<std::function<void()>> saveQueue_;
  // The pause prompt: open, one round of its dialog, and its end.
  bool pauseAsking_ = false;
  // The built-in reference is being read for the swatch.
  bool swatchLoading_ = false;
  void AskPauseRound();
  void EndPause();
  // The running resize (none while idle), and the guard that is on while
  // the window writes the resize boxes.
  std::shared_ptr<CancelSource> resizeCts_;
  bool resizeGuard_ = false;
  // The two ends of a tool job (see RunJob).
  void BeginJob(int id);
  void EndJob();
  void JobFailed(const std::exception_ptr& failure);
  std::shared_ptr<ScriptWindow> scriptWindow_;
  // The LUT list is being filled: its selection changes are not the user's.
  bool lutFilling_ = false;
  // The tile grid's cells, in the order of TileSets.
  std::vector<QQuickItem*> tileCells_;
  // Enter, Escape and the arrows of the LUT, tile-set, picker and optimizer
  // shades, before the focused element sees them.
  bool PanelKeys(QKeyEvent& key);
  void OnLutSelection();
  void OnTileSlider();
  QQuickItem* MakePanelItem(const char* file, QQuickItem* parent);
  // Tips read by the pool and not yet shown by the picker.
  struct TipQueue;
  std::shared_ptr<TipQueue> pickerQueue_;
  QTimer pickerTimer_;
};

template <class T>
QFuture<T> MainWindow::OnPool(std::function<T()> work) {
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> running = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
      } else {
        promise->addResult(work());
      }
    } catch (...) {
      promise->setException(std::current_exception());
    }
    // Finishing on the UI thread's next turn, never here: a future already
    // finished when the caller attaches its continuation would otherwise run
    // that continuation inside the call that started the work, before the
    // caller has set up what the continuation relies on.
    QObject* app = QCoreApplication::instance();
    if (!app || !QMetaObject::invokeMethod(app, [promise] { promise->finish(); }, Qt::QueuedConnection))
      promise->finish();
  });
  return running;
}

template <class T>
QFuture<T> MainWindow::Waiting(std::function<T()> work) {
  Busy = true;
  SetWaitCursor(true);
  QFuture<T> running = OnPool<T>(std::move(work));
  return running.then(this, [this](QFuture<T> done) {
    Busy = false;
    SetWaitCursor(false);
    return done.result();  // a failure of the work goes on from here
  });
}

template <class T>
void MainWindow::RunJob(int id, std::function<T(const CancelToken&, const std::function<void(int)>&)> work,
                        std::function<void(T)> done) {
  static_assert(!std::is_void_v<T>, "a job hands back a result");
  BeginJob(id);
  const std::shared_ptr<CancelSource> cancel = RunCts;
  OnPool<T>([work = std::move(work), token = cancel->Token(), progress = JobProgress(id)] {
    return work(token, progress);
  }).then(this, [this, cancel, done = std::move(done)](QFuture<T> finished) {
    EndJob();
    try {
      T result = finished.result();
      if (!cancel->IsCancellationRequested() && done) done(std::move(result));
    } catch (...) {
      JobFailed(std::current_exception());
    }
  });
}

template <class T>
void MainWindow::Report(QFuture<T> future) {
  future.onFailed(this, [this](const std::exception& error) {
    Alert(error.what());
    if constexpr (!std::is_void_v<T>) return T{};
  });
}

}  // namespace gr
