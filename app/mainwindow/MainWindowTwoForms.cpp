// The two forms of a result (pixels and shapes) that the "SVG format" switch
// turns between without running the effect again, and auto-enhance.
#include "app/mainwindow/MainWindow.h"
#include "core/effects/EffectContext.h"
#include "core/effects/photolab/AutoEnhance.h"
#include "core/vector/VectorPicture.h"

namespace gr {

// Keeps what TurnResult needs after a run. An effect other than these three drops the record, and
// the switch then has nothing to turn.
void MainWindow::KeepTwoForms(int effectId, const std::array<int, 5>& parameters, const Picture& result,
                              const Picture& raw, const EffectContext& context) {
  if (effectId != 309 && effectId != 506 && effectId != 507) {
    TwoForms.reset();
    return;
  }
  auto forms = std::make_shared<ResultForms>();
  forms->Id = effectId;
  forms->Parameters = parameters;
  forms->Result = result;
  // The pixel form in both cases, before any texture: TurnResult lays the texture on it when
  // turning back to pixels.
  forms->Other = context.VectorOutput ? context.Raster : raw;
  forms->Vector = context.Vector;
  forms->VectorLater = context.VectorLater;
  TwoForms = forms;
}

// Turns only the step on screen, and only if effect and parameters are still those of the record;
// otherwise the kept forms would not match the settings.
void MainWindow::TurnResult() {
  const std::shared_ptr<ResultForms> forms = TwoForms;
  if (!forms || Busy || RunningId != -1 || StepIndex < 0 || Steps[StepIndex].Buffer != forms->Result ||
      forms->Id != EffectId || forms->Parameters != CurrentParameters())
    return;
  // Set before the pool work starts and cleared on every way out of the continuation, so a second
  // turn cannot begin meanwhile.
  Busy = true;
  SetWaitCursor(true);
  // Read once, since the switch may be flipped again while the pool works.
  const bool toVector = SvgFormat;
  struct Turned {
    std::shared_ptr<VectorPicture> Vector;
    Picture Result, Image;
  };
  // The vector form is built and drawn, and the texture laid, on a pool
  // thread; the record itself is only touched here.
  OnPool<Turned>([toVector, texture = TextureOverlay(), other = forms->Other, vector = forms->Vector,
                  later = forms->VectorLater] {
    Turned turned{vector, nullptr, nullptr};
    Picture picture = other;
    if (toVector) {
      // Shapes are built at the first turn only; the continuation stores them in the record for
      // later turns. If there are none, the picture stays null and no step is pushed.
      if (!turned.Vector && later) turned.Vector = later();
      picture = turned.Vector ? std::make_shared<const PixelBuffer>(turned.Vector->RenderFull()) : nullptr;
    }
    if (picture) {
      turned.Result = texture(picture);
      turned.Image = HistoryStep::ToImage(*turned.Result);
    }
    return turned;
  }).then(this, [this, forms, toVector](QFuture<Turned> done) {
    // Taking the future instead of its value lets this run after a failure too: result() throws
    // the pool's exception here.
    try {
      const Turned turned = done.result();
      if (toVector) forms->Vector = turned.Vector;
      // Dropped when another step has been shown meanwhile.
      if (turned.Result && StepIndex >= 0 && Steps[StepIndex].Buffer == forms->Result) {
        // The record follows the new step, so that the next turn finds its buffer on screen and
        // may turn back.
        forms->Result = turned.Result;
        PushStep(turned.Result, turned.Image, Source, SourceImage, toVector ? forms->Vector : nullptr);
      }
    } catch (const std::exception& error) {
      Alert(std::string("The shapes could not be drawn.\n\n") + error.what());
    }
    Busy = false;
    SetWaitCursor(false);
  });
}

QFuture<void> MainWindow::Enhance() {
  if (!Source) {
    Alert("no image loaded");
    return Done();
  }
  if (RunningId != -1 || Busy) {
    Alert("effect running");
    return Done();
  }
  // Holds the picture that was enhanced, so the new step is pushed with that source even if
  // another is opened meanwhile.
  const Picture source = Source;
  using Pair = std::pair<Picture, Picture>;
  return Waiting<Pair>([source] {
           auto enhanced = std::make_shared<const PixelBuffer>(AutoEnhance::Apply(*source));
           return Pair{enhanced, HistoryStep::ToImage(*enhanced)};
         })
      .then(this, [this, source](Pair enhanced) {
        PushStep(enhanced.first, enhanced.second, source, SourceImage, nullptr);
      });
}

}  // namespace gr
