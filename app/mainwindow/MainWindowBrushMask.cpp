// A mask applied to the current step as a job: the effect brush paints the
// selected effect through it, computed only around the mask (a vector
// result of Vectorize gains the piece as a masked patch), and the smart
// eraser removes what it covers from the result (and from a source of the
// same size), handing back the map of invented pixels beside each picture
// it makes. A brush stroke ends here too.
#include <QFuture>

#include <tuple>


#include "app/Controls/ImageView.h"
#include "app/Lang.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/StepImages.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/vector/VectorPicture.h"

namespace gr {

namespace {

constexpr int kEraserRunId = 902;
constexpr int kVectorizeId = 505;

}  // namespace

MainWindow::Erased MainWindow::SmartErase(const Picture& result, const Picture& source, const PixelBuffer& mask,
                                          MaskTools::Rectangle box, const CancelToken& token,
                                          const std::function<void(int)>& progress, SynthesisMaps& maps,
                                          const SmartEraser::Guess& guess) {
  auto eraseOne = [&](const Picture& picture, int base, int divisor) {
    SmartEraser::Rect stroke{box.X0, box.Y0, box.X1, box.Y1};
    SmartEraser::EraseResult erased =
        SmartEraser::Erase(picture, mask, maps.Find(picture), stroke, guess, [&](int percent) {
          token.ThrowIfCancellationRequested();
          progress(base + percent / divisor);
        });
    if (erased.Picture == picture) return picture;
    if (erased.Map != nullptr) maps.Set(erased.Picture, erased.Map);
    return erased.Picture;
  };
  const bool both = source != result && source->Width == result->Width && source->Height == result->Height;
  const Picture first = eraseOne(result, 0, both ? 2 : 1);
  if (first == result) return {};
  const Picture newSource = source == result ? first : both ? eraseOne(source, 50, 2) : source;
  return {true, first, newSource};
}

MainWindow::Painted MainWindow::PaintThroughMask(const HistoryStep& step, const PixelBuffer& mask,
                                                MaskTools::Rectangle box, float opacity, int id,
                                                const std::vector<int32_t>& parameters, EffectContext& context,
                                                bool eraseBackground,
                                                const std::function<Picture(const Picture&)>& texture) {
  std::shared_ptr<VectorPicture> brushVector;
  MaskTools::Applied applied = MaskTools::ApplyInMask(
      *step.Buffer, *step.Source, mask, box, opacity,
      [&](const PixelBuffer& sourceCrop, const PixelBuffer& resultCrop, int32_t x, int32_t y) {
        // The effect sees the whole source with the piece's offset, so that
        // what depends on the picture's size or place comes out as it does
        // on the whole picture.
        context.PatchX = x;
        context.PatchY = y;
        context.Background = eraseBackground ? nullptr : std::make_shared<const PixelBuffer>(resultCrop);
        context.Vector = nullptr;
        PixelBuffer out = EffectRunner::Run(id, sourceCrop, parameters, &context, true);
        brushVector = context.Vector;
        return PixelBuffer(*texture(std::make_shared<const PixelBuffer>(std::move(out))));
      });
  if (!applied.Ok) return {};
  Painted painted{true, std::make_shared<const PixelBuffer>(std::move(applied.Picture)), applied.Area, nullptr};
  const bool vectorStep = step.Vector != nullptr && !Items(step.Vector->Shapes).empty();
  if (id == kVectorizeId && vectorStep && brushVector != nullptr && !Items(brushVector->Shapes).empty()) {
    const MaskTools::Rectangle area = applied.Area;
    VectorPatch patch;
    patch.X = area.X0;
    patch.Y = area.Y0;
    patch.Width = area.X1 - area.X0;
    patch.Height = area.Y1 - area.Y0;
    patch.Backdrop = brushVector->Backdrop;
    patch.Shapes = brushVector->Shapes;
    patch.Mask = VectorPatch::EncodeMask(mask.Crop(area.X0, area.Y0, patch.Width, patch.Height));
    patch.Stroke = brushVector->Stroke;
    patch.Opacity = opacity;
    auto vector = std::make_shared<VectorPicture>(*step.Vector);
    std::vector<VectorPatch> patches = Items(step.Vector->Patches);
    patches.push_back(std::move(patch));
    vector->Patches = MakeArray(std::move(patches));
    painted.Vector = std::move(vector);
  }
  return painted;
}

QFuture<bool> MainWindow::ApplyMask(std::shared_ptr<const PixelBuffer> mask, MaskTools::Rectangle box, bool smart,
                                    float opacity) {
  if (StepIndex < 0 || RunningId != -1) return Ready(false);
  const HistoryStep step = Steps[StepIndex];
  const int id = smart ? kEraserRunId : EffectId;
  if (!smart && !EffectRegistry::Find(id)) return Ready(false);
  const std::array<int, 5> values = CurrentParameters();
  BeginJob(id);
  ShowWandButtons();
  const std::shared_ptr<CancelSource> cancel = RunCts;
  // Whatever the outcome the job ends; its result is taken only when it was
  // not cancelled, and a failure closes the panel with the message.
  auto ended = [this, cancel]<class T>(std::function<void(T)> work) {
    return [this, cancel, work](QFuture<T> finished) {
      EndJob();
      ShowWandButtons();
      try {
        auto done = finished.result();
        if (!cancel->IsCancellationRequested()) work(std::move(done));
      } catch (const OperationCanceled&) {
      } catch (...) {
        CloseBrushPanel(false);
        JobFailed(std::current_exception());
      }
      return true;
    };
  };
  if (!smart) {
    const std::shared_ptr<EffectContext> context =
        MakeEffectContext(id, cancel->Token(), JobProgress(id), step.Source, 0, 0, nullptr, true);
    context->LiveViewWanted = false;
    return OnPool<Painted>([step, mask, box, opacity, id, context, eraseBackground = EraseBackground,
                            texture = TextureOverlay(),
                            parameters = std::vector<int32_t>(values.begin(), values.end())] {
             Painted painted =
                 PaintThroughMask(step, *mask, box, opacity, id, parameters, *context, eraseBackground, texture);
             if (painted.Ok) painted.Image = HistoryStep::ToImage(*painted.Result);
             return painted;
           })
        .then(this, ended(std::function<void(Painted)>([this, step](Painted painted) {
                if (!painted.Ok) return;
                PushStep(painted.Result, painted.Image, step.Source, step.SourceImage(), painted.Vector);
              })));
  }
  return OnPool<Erased>([step, mask, box, token = cancel->Token(), progress = JobProgress(kEraserRunId),
                         maps = Synthesis, guess = EraserGuess] {
           Erased erased = SmartErase(step.Buffer, step.Source, *mask, box, token, progress, *maps, guess);
           if (erased.Ok)
             std::tie(erased.Image, erased.SourceImage) = StepImages(step, erased.Result, erased.Source);
           return erased;
         })
      .then(this, ended(std::function<void(Erased)>([this, step](Erased erased) {
              if (!erased.Ok) return;
              PushStep(erased.Result, erased.Image, erased.Source,
                       erased.SourceImage ? erased.SourceImage : step.SourceImage(), nullptr);
            })));
}

std::shared_ptr<const PixelBuffer> MainWindow::TakeMask() {
  // The layer only painted into these pixels: they become the mask as they
  // are, without a copy of a picture-sized buffer.
  MaskLayer = QImage();
  std::shared_ptr<const PixelBuffer> mask = std::move(MaskPixels);
  DisposeLayers();
  return mask;
}

QFuture<void> MainWindow::ApplyStroke() {
  const MaskTools::Rectangle dirty = Dirty;
  const std::shared_ptr<const PixelBuffer> mask = TakeMask();
  View().Invalidate();
  const MaskTools::Rectangle box = MaskTools::Bounds(*mask, dirty);
  if (box.IsEmpty()) {
    CloseBrushPanel(false);
    return Done();
  }
  const float opacity = static_cast<float>(ui_.BrushOpacity->property("value").toDouble() / 100);
  return ApplyMask(mask, box, SmartEraserOn(), opacity).then(this, [this](bool ok) {
    if (!ok) CloseBrushPanel(false);
  });
}

}  // namespace gr
