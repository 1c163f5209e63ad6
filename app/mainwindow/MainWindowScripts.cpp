// The script runner of the window: the editor window opened and hidden, the
// ready-made lines for the current choices, the choices handed to a run and
// taken back from it, and the run itself, whose result becomes one undo
// step. The engine runs on a pool thread; everything it reports comes back
// to the UI thread as a queued call and is dropped once the run is no
// longer the current one.
#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "app/Advanced.h"
#include "app/Controls/ImageView.h"
#include "app/Controls/PaintBox.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/PostTo.h"
#include "app/mainwindow/ScriptWindow.h"
#include "core/effects/photolab/Frame.h"
#include "core/effects/photolab/Luts.h"
#include "core/effects/photolab/Texture.h"
#include "core/image/Numerics.h"
#include "core/script/Script.h"
#include "core/script/ScriptEngine.h"

namespace gr {

namespace {

// Connects the script editor and ScriptEngine to the window's choices, history and view. RunScript
// copies the choices into a ScriptState, runs the engine on it, and takes part of that state back
// through TakeScriptState before the result is pushed. While it runs, RunningId holds ScriptJob,
// which keeps other runs out, and RunCts serves both for cancelling and for recognising late
// callbacks. The line writers turn the same choices into script text for the editor.
constexpr int ScriptJob = 901;

// A double rounded half to even into an int; values past the int range
// give its ends.
int32_t RoundedStrength(double value) {
  // In the default rounding mode, 2.5 gives 2 and 3.5 gives 4.
  const double rounded = std::nearbyint(value);
  // The negated test also catches a value that is not a number, which gives the upper end.
  if (!(rounded < 2147483648.0)) return std::numeric_limits<int32_t>::max();
  if (!(rounded >= -2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

// Where an item stands in a list, or -1.
template <class T>
int PositionIn(const std::vector<std::shared_ptr<const T>>& list, const std::shared_ptr<const T>& item) {
  const auto found = std::find(list.begin(), list.end(), item);
  // A null item gives -1 even if the list holds a null entry.
  return item && found != list.end() ? static_cast<int>(found - list.begin()) : -1;
}

}  // namespace

void MainWindow::OpenScriptWindow() {
  CloseMenu();
  if (StepIndex < 0) return;
  // Made on first use and kept, so later openings show the same editor.
  if (!scriptWindow_) scriptWindow_ = std::make_shared<ScriptWindow>(*this);
  scriptWindow_->Open();
}

void MainWindow::OpenScriptHelp() {
  OpenScriptWindow();
  // Without a step the call above may have made no window.
  if (scriptWindow_) scriptWindow_->ToggleHelp();
}

// Returns true only if a window was really hidden. One whose script is running stays open and
// gives false.
bool MainWindow::CloseScriptWindow() {
  if (!scriptWindow_ || !scriptWindow_->Shown() || scriptWindow_->Running) return false;
  scriptWindow_->Hide();
  return true;
}

// The lines that choose an input come before the effect's own line, so that the choice is in force
// when the effect runs.
std::vector<std::string> MainWindow::ScriptEffectLines() {
  std::vector<std::string> lines;
  const int id = EffectId;
  if (id == 404) {
    if (ChosenLut && !ChosenLut->File.empty()) {
      lines.push_back(Script::WriteLutFile(ChosenLut->File.string()));
    } else {
      const auto& names = Lut::EmbeddedNames();
      // With no table chosen, the first embedded name is written, or an empty one if there are
      // none.
      const std::string name = ChosenLut ? ChosenLut->Name : names.empty() ? "" : names.front();
      lines.push_back("LUT_EMBEDDED " + name);
    }
  }
  if (id == 504 && ChosenTileSet) lines.push_back(Script::WriteTruchetTile(*ChosenTileSet));
  if (id == 406) {
    if (PaletteReference && !PaletteReference->File.empty()) {
      lines.push_back(Script::WritePaletteFile(PaletteReference->File.string()));
    } else {
      lines.push_back("PALETTE_EMBEDDED");
    }
  }
  const std::array<int, 5> values = CurrentParameters();
  const std::array<int32_t, 5> p{values[0], values[1], values[2], values[3], values[4]};
  const Angularity angular = AngularOf(id);
  const auto option = Options.find(id);
  const bool smooth = option != Options.end() && option->second;
  // Strength 0 is written when angularity is off, as MakeEffectContext does for a direct run.
  lines.push_back(Script::WriteEffect(id, p, angular.On ? angular.Strength : 0, smooth));
  return lines;
}

std::string MainWindow::TextureLine() const {
  // Until the texture thumbnails are built, the selection is not looked up and -1 is written.
  const int index = TextureThumbsBuilt ? PositionIn(Texture::Builtins(), SelectedTexture) : -1;
  return Script::WriteTexture(index, RoundedStrength(TextureStrengthValue), static_cast<float>(TextureScaleValue));
}

int MainWindow::FrameMargin() const { return Frames.empty() ? 20 : FrameMarginValue; }

std::string MainWindow::FrameLine(bool brushstrokes) const {
  if (brushstrokes)
    return "FRAME brushstrokes " + std::to_string(FrameMargin()) + " " + Script::FormatColour(FrameColourValue);
  return Script::WriteFrame(PositionIn(Frame::Builtins(), SelectedFrame), FrameMargin(), FrameColourValue,
                            FrameShadowValue);
}

// Takes a snapshot of the window's choices, which a script starts from. It must be made on the UI
// thread, since it reads the window's fields without a lock.
ScriptState MainWindow::MakeScriptState() const {
  ScriptState state;
  state.Clear = EraseBackground;
  state.ShapeContourOn = ShapeContours;
  state.ShapeContourColour = ShapeContourColour;
  state.ContourOn = ContoursOnly;
  state.ContourColor = static_cast<int32_t>(Advanced::ContourColor());
  state.ContourWidth = Advanced::ContourWidth();
  state.VectorOutput = SvgFormat;
  state.Antialiasing = Advanced::Antialiasing();
  state.Lut = ChosenLut;
  state.PaletteReference = PaletteReference;
  state.Tile = ChosenTileSet;
  // The remembered source is held weakly; if that picture is gone, lock gives null.
  state.Paper = {RememberedCanvas.Set, RememberedCanvas.Source.lock(), RememberedCanvas.Colour};
  state.FixedSeed = FixedSeed;
  state.CustomBrushes = CustomBrushes;
  // With no texture selected, the state's own default stays.
  if (SelectedTexture) state.Texture = SelectedTexture;
  state.TextureStrength = RoundedStrength(TextureStrengthValue);
  state.TextureScale = static_cast<float>(TextureScaleValue);
  const auto& frames = Frame::Builtins();
  // The last frame used comes first, then the second built-in one; with fewer than two built-in
  // frames there is none.
  state.Frame = LastFrame ? LastFrame : frames.size() > 1 ? frames[1] : nullptr;
  state.FrameMargin = FrameMargin();
  state.FrameColour = FrameColourValue;
  return state;
}

// Only the choices assigned here come back from a script. The others, such as the texture, the
// frame, the fixed seed and the output format, stay as they are in the window.
void MainWindow::TakeScriptState(const ScriptState& state) {
  ShapeContourColour = state.ShapeContourColour;
  ShapeContours = state.ShapeContourOn;
  ContoursOnly = state.ContourOn;
  ChosenLut = state.Lut;
  ChosenTileSet = state.Tile;
  RememberedCanvas = {state.Paper.Has, state.Paper.For, state.Paper.Colour};
  // An override is set only for a real difference, so a script that leaves the setting alone does
  // not pin it.
  if (state.Antialiasing != Advanced::Antialiasing()) Advanced::SetAntialiasingOverride(state.Antialiasing);
  // The colour travels as a signed number and is cast back before comparing: 0xFF000000 becomes
  // -16777216 and returns unchanged.
  if (static_cast<uint32_t>(state.ContourColor) != Advanced::ContourColor() ||
      state.ContourWidth != Advanced::ContourWidth())
    Advanced::SetContourOverride(Advanced::Contour{static_cast<uint32_t>(state.ContourColor), state.ContourWidth});
  if (state.PaletteReference != PaletteReference) {
    PaletteReference = state.PaletteReference;
    ui_.PaletteBox->Invalidate();
  }
  ShowExtraSwitch();
}

void MainWindow::CancelScript() {
  // RunCts also serves effect runs, so the job is checked first. This only asks the script to
  // stop; the window becomes idle in the continuation of RunScript.
  if (RunningId == ScriptJob && RunCts) RunCts->Cancel();
}

QFuture<void> MainWindow::RunScript(const Script& script) {
  if (StepIndex < 0 || RunningId != -1 || Busy) return Done();
  LastRunFailure.reset();
  // A copy, so the run keeps its starting pictures even if the history changes meanwhile.
  const HistoryStep step = Steps[StepIndex];
  const Picture stepSourceImage = step.SourceImage();
  const auto run = std::make_shared<CancelSource>();
  // Besides cancelling, this pointer identifies the run: queued calls compare it with RunCts.
  RunCts = run;
  // Shared with the continuation, which reads the state again after the pool job has ended.
  auto state = std::make_shared<ScriptState>(MakeScriptState());
  RunningId = ScriptJob;
  PreviewCts->Cancel();
  View().Centre();
  // Starts as the picture already on screen, so the view is not set to it again. It is read and
  // written only in the posted calls, so it needs no lock.
  auto lastShown = std::make_shared<Picture>(step.Buffer);

  const QPointer<MainWindow> self(this);
  auto engine = std::make_shared<ScriptEngine>(*state);
  engine->Cancel = run->Token();
  engine->CommandProgress = [self](int32_t index, int32_t count, const std::string& text) {
    PostTo(self, [index, count, text](MainWindow& window) {
      if (window.scriptWindow_) window.scriptWindow_->ProgressStep(index, count, text);
    });
  };
  engine->EffectProgress = [self, run](int32_t percent) {
    PostTo(self, [run, percent](MainWindow& window) {
      if (window.RunCts == run && window.scriptWindow_) window.scriptWindow_->ProgressPercent(percent);
    });
  };
  engine->CanvasShown = [self, run, lastShown](const ScriptEngine::Picture& picture) {
    if (!picture) return;
    // Converted before posting, on the engine's side, so the UI thread only has to show the image.
    Picture image = HistoryStep::ToImage(*picture);
    PostTo(self, [run, lastShown, picture, image](MainWindow& window) {
      // The call may arrive after the run has ended, when drawing it would cover the final result.
      if (window.RunCts != run || window.RunningId != ScriptJob || picture == *lastShown) return;
      window.View().SetImage(image);
      window.View().Invalidate();
      window.View().Centre();
      *lastShown = picture;
    });
  };
  // The engine's context lives only while its effect runs. The live view
  // gets a context of its own whose snapshots reach the engine's through a
  // link that the engine clears, on its thread, before that context goes.
  struct LiveLink {
    std::mutex Lock;
    EffectContext* Context = nullptr;
  };
  auto link = std::make_shared<LiveLink>();
  engine->LiveContext = [self, run, link](EffectContext* context) {
    {
      std::lock_guard lock(link->Lock);
      link->Context = context;
    }
    std::shared_ptr<EffectContext> shown;
    if (context) {
      shown = std::make_shared<EffectContext>();
      shown->LiveView = [link]() -> PixelBuffer {
        // The lock is held for the whole snapshot. The engine needs the same lock to clear the
        // link, so its context cannot go away halfway through.
        std::lock_guard lock(link->Lock);
        // Throws what an empty LiveView would throw, so a cleared link looks like a missing live
        // view.
        if (!link->Context || !link->Context->LiveView) throw std::bad_function_call();
        return link->Context->LiveView();
      };
    }
    PostTo(self, [run, shown](MainWindow& window) {
      if (window.RunCts != run) return;
      // A null context clears the live view between effects, as does a call that arrives after the
      // script job has ended.
      window.RunContext = window.RunningId == ScriptJob ? shown : nullptr;
      window.View().Invalidate();
      window.CanvasLiveAt = window.TickCount();
      if (shown) window.LiveTimer.start();
    });
  };

  struct Outcome {
    ScriptResult Result;
    Picture Image, SourceImage;
  };
  return OnPool<Outcome>([engine, script, step] {
           Outcome outcome;
           // The engine gets its own copy of the vector form, so the step in the history is not
           // altered.
           auto vector = step.Vector ? std::make_shared<VectorPicture>(*step.Vector) : nullptr;
           outcome.Result = engine->Run(script, step.Source, step.Buffer, vector);
           if (outcome.Result.Result) {
             outcome.Image = HistoryStep::ToImage(*outcome.Result.Result);
             // The source is converted only if the script replaced it; otherwise SourceImage stays
             // null and the step's own image is used below.
             if (outcome.Result.Source && outcome.Result.Source != step.Source)
               outcome.SourceImage = HistoryStep::ToImage(*outcome.Result.Source);
           }
           return outcome;
         })
      .then(this, [this, engine, state, step, stepSourceImage](QFuture<Outcome> done) {
        // A failure of the runner itself goes on to the caller after the
        // window is idle again.
        std::exception_ptr failure;
        std::string failureText = "The script could not be completed.";
        Outcome outcome;
        try {
          outcome = done.result();
        } catch (const std::exception& error) {
          failure = std::current_exception();
          failureText = error.what();
        } catch (...) {
          failure = std::current_exception();
        }
        // The window is made idle before the outcome is looked at, so the failure path leaves it
        // usable too.
        RunContext.reset();
        View().Live = nullptr;
        View().Invalidate();
        RunningId = -1;
        if (failure) {
          LastRunFailure = failureText;
          // The view may still show an intermediate canvas, so the current step is shown again.
          ShowStep(StepIndex);
          // The editor is told in every case, so it never stays busy.
          if (scriptWindow_) scriptWindow_->Completed(failureText);
          // Ends up in the returned future; the state and LastApplied are left as they were.
          std::rethrow_exception(failure);
        }
        TakeScriptState(*state);
        const ScriptResult& result = outcome.Result;
        // An error in the script arrives as text, not as an exception, and a result that came with
        // it is still pushed.
        if (!result.Error.empty()) LastRunFailure = result.Error;
        // SuggestName builds the file name from these values, so they must match the new step.
        LastApplied = {std::vector<int>(result.P.begin(), result.P.end()), result.Effect};
        if (result.Result) {
          PushStep(result.Result, outcome.Image, result.Source ? result.Source : step.Source,
                   outcome.SourceImage ? outcome.SourceImage : stepSourceImage, result.Vector);
          View().Centre();
        } else {
          ShowStep(StepIndex);
        }
        PreviewTimer.stop();
        PreviewTimer.start();
        if (scriptWindow_) scriptWindow_->Completed(result.Error);
      });
}

}  // namespace gr
