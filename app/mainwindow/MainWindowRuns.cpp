// Runs of effects from the window: the context every run gets from the
// window's state, and the apply, which runs the selected effect on the whole
// source on a pool thread while the UI thread shows its progress and its
// intermediate pictures. The UI thread never waits for the run: its result,
// its failure and its progress reports come back as queued calls.
#include <cxxabi.h>

#include <QQuickItem>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "app/Advanced.h"
#include "app/Controls/ImageView.h"
#include "app/Lang.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/PostTo.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"

namespace gr {

// Builds the context that an effect run reads and carries one run from the click to a new history
// step. Button1Click claims the window through RunningId, hands the context to a pool job and
// keeps it in RunContext while the job works. The continuation on the window's thread pushes the
// finished picture, or after a cancellation the live one, and cleanUp then frees the window and
// calls the caller's completion. MakeEffectContext serves patches as well as full runs.
std::string MainWindow::TypeName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangler allocates with malloc, hence free as the deleter; if it fails, the raw name is
  // used.
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && readable ? readable.get() : mangled;
  // Only the text after the last scope is kept: in std::runtime_error the match is at 3, so the
  // name starts at 5.
  const size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// For a patch, x and y are its position and background is used as given. Otherwise they are the
// crop offset, and background is ignored in favour of the current step's result.
std::shared_ptr<EffectContext> MainWindow::MakeEffectContext(int id, const CancelToken& cancel,
                                                             std::function<void(int)> progress,
                                                             const Picture& picture, int x, int y,
                                                             const Picture& background, bool patch) {
  auto context = std::make_shared<EffectContext>();
  context->Threads = Parallelism::ProcessorCount();
  context->Cancel = cancel;
  if (progress) context->Progress = [progress = std::move(progress)](int32_t percent) { progress(percent); };
  context->FixedSeed = FixedSeed;
  context->LiveViewWanted = !patch;
  if (patch) {
    context->PatchSource = picture;
    context->PatchX = x;
    context->PatchY = y;
  } else {
    // A full run from Button1Click passes no picture, so the full-size fields keep their defaults.
    if (picture) {
      context->FullSource = picture;
      context->FullWidth = picture->Width;
      context->FullHeight = picture->Height;
    }
    context->CropX = x;
    context->CropY = y;
  }
  const Angularity angular = AngularOf(id);
  // Strength 0 stands for angularity switched off.
  context->Angularity = angular.On ? angular.Strength : 0;
  if (auto option = Options.find(id); option != Options.end()) context->SmoothEdges = option->second;
  if (ShapeContours) context->ShapeContour = ShapeContourColour;
  context->ContourOn = ContoursOnly;
  context->ContourColor = Advanced::ContourColor();
  context->ContourWidth = Advanced::ContourWidth();
  context->VectorOutput = SvgFormat;
  if (id == 313) context->PaperColour = CanvasColour();
  context->PaletteReference = PaletteReference;
  // The inputs chosen in the tool panels; none means the effect's own.
  context->Lut = ChosenLut;
  context->TileSet = ChosenTileSet;
  if (auto brushes = CustomBrushes.find(id); brushes != CustomBrushes.end()) context->CustomBrushes = brushes->second;
  if (patch) {
    context->Background = background;
  } else if (!EraseBackground && StepIndex >= 0) {
    context->Background = CropBackground(Steps[StepIndex].Buffer, picture, x, y);
  }
  return context;
}

// Cuts from result the region that the preview covers, margin included, clipped to the right and
// bottom edges of result. With a result 1000 wide, x at 900 and a region 200 wide, the crop is 100
// wide. Without a picture the whole result is returned; with nothing left to cut, null.
MainWindow::Picture MainWindow::CropBackground(const Picture& result, const Picture& picture, int x, int y) {
  if (!picture) return result;
  const Area window = PreviewWindow(*picture);
  const Area region = PreviewMargin(*picture, window, EffectId);
  const int width = std::min(result->Width - x, region.Width());
  const int height = std::min(result->Height - y, region.Height());
  if (width <= 0 || height <= 0) return nullptr;
  return std::make_shared<const PixelBuffer>(result->Crop(x, y, width, height));
}

// The early returns call completed too, so a caller waiting for the end of the run is not left
// hanging; in those cases it is called before this method returns.
void MainWindow::Button1Click(std::function<void()> completed) {
  auto finish = [completed] {
    if (completed) completed();
  };
  const int id = EffectId;
  LastRunFailure.reset();
  if (!EffectRegistry::Find(id)) {
    // An effect of the catalogue that is not built yet says so on the status
    // line instead of doing nothing.
    const std::string name = EffectCatalog::Find(id).value_or(EffectInfo{}).Name;
    LastRunFailure = Lang::Format("%s is not available yet.", {Lang::T(name)});
    ShowStatus(*LastRunFailure, false);
    return finish();
  }
  // RunningId is -1 when idle, so a second run cannot start over one in progress.
  if (!Source || RunningId != -1) return finish();
  ui_.ContourColorWindow->setVisible(false);
  const Picture source = Source;
  const std::array<int, 5> parameters = CurrentParameters();
  // Kept so that a failed run can put back the values that belong to the result still shown.
  const auto keptApplied = LastApplied;
  LastApplied = {std::vector<int>(parameters.begin(), parameters.end()), id};

  RunCts = std::make_shared<CancelSource>();
  RunningId = id;
  PreviewCts->Cancel();
  const std::shared_ptr<EffectContext> context =
      MakeEffectContext(id, RunCts->Token(), JobProgress(id), nullptr, 0, 0, nullptr, false);
  ShowProgress(0);
  NoteRecent(id);
  RunContext = context;
  CanvasLiveAt = TickCount();
  LiveTimer.start();

  struct Made {
    Picture Raw, Result, Image;
  };
  const std::vector<int32_t> values(parameters.begin(), parameters.end());
  // Shared by the endings of a started run. finish comes last, so the caller's completion finds
  // RunningId free and may start the next run.
  auto cleanUp = [this, finish] {
    RunContext.reset();
    View().Live = nullptr;
    View().Invalidate();
    RunningId = -1;
    ShowProgress(101);
    PreviewTimer.stop();
    PreviewTimer.start();
    finish();
  };
  // During a batch the failure is only recorded in LastRunFailure, without a message to stop at.
  auto failed = [this, keptApplied](const std::string& type, const std::string& message) {
    LastApplied = keptApplied;
    LastRunFailure = type + ": " + message;
    if (!BatchRunning) Alert(Lang::T("The effect could not be completed.") + "\n\n" + type + ": " + message);
  };

  // TextureOverlay is called here, on the UI thread, when the capture is made; the pool job only
  // applies what it returned. The picture for the view is converted there as well, to keep that
  // work off the UI thread.
  OnPool<Made>([texture = TextureOverlay(), id, source, values, context] {
    auto raw = std::make_shared<const PixelBuffer>(EffectRunner::Run(id, *source, values, context.get(), true));
    Picture result = texture(raw);
    return Made{raw, result, HistoryStep::ToImage(*result)};
  }).then(this, [=, this](QFuture<Made> done) {
    // The continuation takes the future itself, so it also runs after a failure; result() then
    // rethrows what the job threw.
    try {
      const Made made = done.result();
      RunningId = -1;
      KeepPalette(*context);
      PushStep(made.Result, made.Image, source, SourceImage, context->Vector);
      KeepTwoForms(id, parameters, made.Result, made.Raw, *context);
      // VectorOutput holds the format chosen at the start; a difference means that the user
      // switched it during the run.
      if (SvgFormat != context->VectorOutput) TurnResult();
    } catch (const OperationCanceled&) {
      // Interrupted: the intermediate picture, at the source's size, becomes
      // the step (no texture, no vector form).
      if (Source != source || !context->LiveView) return cleanUp();
      // RunningId stays set during this second job, which blocks a new run until the live picture
      // has been taken.
      OnPool<Made>([context, source] {
        Picture live = MatchSize(std::make_shared<const PixelBuffer>(context->LiveView()), *source);
        return Made{live, live, HistoryStep::ToImage(*live)};
      }).then(this, [=, this](QFuture<Made> taken) {
        try {
          const Made made = taken.result();
          RunningId = -1;
          // The source is compared again because it may have changed while the second job ran.
          if (made.Result && Source == source) PushStep(made.Result, made.Image, source, SourceImage, nullptr);
        } catch (const std::exception& error) {
          cleanUp();
          Alert(error.what());
          return;
        }
        cleanUp();
      });
      // The inner continuation does its own cleanUp, so the one below must not run as well.
      return;
    } catch (const std::exception& error) {
      failed(TypeName(error), error.what());
    } catch (...) {
      failed("Exception", "An unknown error occurred.");
    }
    cleanUp();
  });
}

}  // namespace gr
