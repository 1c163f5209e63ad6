// The small tools that feed inputs to effects: clearing the canvas to a
// colour (also Watercolor 4's paper), the choice box under the sliders that
// opens each effect's further input, and the reference picture of the
// palette transfer with its swatch. Reading pictures runs on the pool.
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQuickItem>

#include <algorithm>

#include "app/Controls/FmxLabel.h"
#include "app/Controls/PaintBox.h"
#include "app/Controls/SampledDraw.h"
#include "app/Dialogs/CanvasColourWindow.h"
#include "app/Lang.h"
#include "app/LangControls.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ShellHooks.h"
#include "app/mainwindow/SignalRelay.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/photolab/PaletteTransfer.h"

namespace gr {

namespace {

using Reference = std::shared_ptr<const PaletteReference>;

// The reference's picture, sharing the reference.
std::shared_ptr<const PixelBuffer> PictureOf(const Reference& reference) {
  // The pointer leads to the picture but counts as an owner of the whole reference, so the
  // reference lives as long as anyone holds the picture and no pixels are copied.
  return std::shared_ptr<const PixelBuffer>(reference, &reference->Picture);
}

}  // namespace

void MainWindow::AskCanvasColour() {
  CloseMenu();
  if (ToolRefused()) return;
  // A stored text that gives no colour makes the dialog start with opaque white.
  const uint32_t initial = ParseColour(Settings::Get("canvascolor", "")).value_or(0xFFFFFFFFu);
  auto* dialog = new CanvasColourWindow(initial);
  const QPointer<MainWindow> self(this);
  dialog->ShowIn(ui_.Root)->Then([self, dialog](bool clear) {
    // Asked again because a job may have started, or the picture may have gone, while the dialog
    // was open.
    if (!self || !clear || self->ToolRefused()) return;
    MainWindow& window = *self;
    // Forces full opacity: 0x00336699 becomes 0xFF336699.
    const uint32_t colour = 0xFF000000u | dialog->Colour;
    Settings::Set("canvascolor", ColourToHex(colour));
    const Picture source = window.Source;
    const Picture sourceImage = window.SourceImage;
    struct Canvas {
      Picture Buffer, Image;
    };
    // The job gets the size and colour by value and does not touch the window. The source is kept
    // aside for the continuation, which compares it with the picture then open.
    QFuture<void> made = window.Waiting<Canvas>([width = source->Width, height = source->Height, colour] {
      auto canvas = std::make_shared<PixelBuffer>(width, height);
      std::fill(canvas->Pixels.begin(), canvas->Pixels.end(), colour);
      return Canvas{canvas, HistoryStep::ToImage(*canvas)};
    }).then(&window, [self, source, sourceImage](Canvas canvas) {
      if (self->Source != source) return;  // another picture was opened meanwhile
      self->PushStep(canvas.Buffer, canvas.Image, source, sourceImage, nullptr);
      self->RestartPreviewTimer();
    });
    window.Report(made);
  });
}

std::optional<uint32_t> MainWindow::CanvasColour() {
  if (StepIndex < 0 || !Source) return std::nullopt;
  const Picture& result = Steps[static_cast<size_t>(StepIndex)].Buffer;
  // A loaded picture that happens to be plain is no canvas.
  const std::optional<uint32_t> plain = result != Source ? result->UniformColour() : std::nullopt;
  if (plain) {
    // The colour outlives the plain result. After clearing to white and applying an effect, the
    // result is no longer uniform, yet white is still returned while the same picture is loaded.
    RememberedCanvas = {true, Source, *plain};
  } else if (RememberedCanvas.Set && RememberedCanvas.Source.lock() != Source) {
    RememberedCanvas = {};
  }
  if (!RememberedCanvas.Set) return std::nullopt;
  return RememberedCanvas.Colour;
}

bool MainWindow::UsesCustomBrushes(int effectId) {
  return effectId == 302 || effectId == 303 || effectId == 304 || effectId == 309 || effectId == 312;
}

void MainWindow::WireChoices() {
  SignalRelay::Connect(ui_.ChoiceButton, "clicked", [this] { Report(ChoiceAction()); });
  SignalRelay::Connect(ui_.ResetBrushes, "clicked", [this] { ResetBrushes(); });
  ui_.PaletteBox->Painter = [this](QSizeF size) { return ReferenceSwatch(size); };
  EventHook::Install(ui_.PaletteBox, [this](QObject*, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
      return false;
    Report(LoadReference());
    return true;
  });
  WireLuts();
  WireTiles();
  WirePicker();
}

void MainWindow::ShowChoiceButton() {
  const int effect = EffectId;
  const bool brushEffect = UsesCustomBrushes(effect);
  const bool visible = effect == 404 || effect == 406 || effect == 504 || brushEffect;
  ui_.ChoiceWindow->setVisible(visible);
  if (!visible) return;
  FmxLabel* label = ui_.ChoiceLabel;
  if (effect == 404) {
    label->setProperty("text", QStringLiteral("Select LUT..."));
  } else if (effect == 406) {
    label->setProperty("text", QStringLiteral("Reference image..."));
  } else if (effect == 504) {
    label->setProperty("text", QStringLiteral("Select tiles..."));
  } else {
    label->setProperty("text", QStringLiteral("Load custom brushes"));
  }
  Lang::TranslateProperty(label, "text");
  // An entry that holds no brushes counts as none, so the reset button shows only where there is
  // something to reset.
  const auto held = CustomBrushes.find(effect);
  const bool reset = held != CustomBrushes.end() && held->second != nullptr;
  ui_.ResetShadow->setVisible(reset);
  ui_.ResetBrushes->setVisible(reset);
  ui_.PaletteBox->setVisible(effect == 406);
  ui_.ChoiceWindow->setProperty("cardLook", brushEffect);
  // Under the parameter card, 8 units apart; the right panel's content
  // grows with it (a binding of the layout).
  const double bottom = ui_.ParamsRect->y() + ui_.ParamsRect->height();
  // A card at 100 with a height of 200 puts this box at 308.
  ui_.ChoiceWindow->setY(bottom + 8);
  ui_.ChoiceWindow->setHeight(effect == 406 ? 116 : reset ? 120 : 64);
  if (effect == 406) ui_.PaletteBox->Invalidate();
}

QFuture<void> MainWindow::ChoiceAction() {
  if (ToolRefused(false)) return Done();
  // Every effect without a case of its own goes to the brushes. This relies on ShowChoiceButton
  // hiding the button for effects that take no further input.
  switch (EffectId) {
    case 404:
      OpenLutPanel();
      return Done();
    case 406:
      return LoadReference();
    case 504:
      OpenTilePanel();
      return Done();
    default:
      return LoadBrushes();
  }
}

QFuture<void> MainWindow::LoadReference() {
  if (ToolRefused(false)) return Done();
  // The continuation itself returns a future. Unwrapping makes the caller's future finish after
  // the picture is read, not as soon as the file is picked.
  return PickOpenFile(Lang::T("Select image file"), {OpenFileTypes(), AllFilesType()})
      .then(this,
            [this](std::optional<std::string> path) {
              // The tools may have become busy while the file dialog was open, so the refusal is
              // checked a second time.
              if (!path || ToolRefused(false)) return Done();
              return SetReference(*path);
            })
      .unwrap();
}

Reference MainWindow::ReadReferenceFile(const std::string& path) {
  auto reference = std::make_shared<gr::PaletteReference>(gr::PaletteReference::FromPicture(PixelBuffer::Load(path)));
  reference->File = path;
  return reference;
}

QFuture<void> MainWindow::SetReference(const std::string& path) {
  // The reading function is copied into the job, so the pool thread needs no access to the
  // window's fields.
  return Waiting<Reference>([read = ReadReference, path] { return read(path); })
      .then(this, [this](QFuture<Reference> read) {
        Reference reference;
        try {
          // Taking the future instead of its value lets a failed read be caught here, as result()
          // throws the stored exception again. Anything other than an IoError passes on to the
          // returned future.
          reference = read.result();
        } catch (const IoError& error) {
          Alert(Lang::T("Failed to load image: ") + error.what());
          return;  // the reference in use stays
        }
        // The swatch picture and the palette belong to the old reference and go with it. The next
        // paint then takes its picture from the new one.
        PaletteReference = reference;
        SwatchImage.reset();
        PaletteColours.reset();
        ui_.PaletteBox->Invalidate();
        TwoForms.reset();
        ShowChoiceButton();
        RestartPreviewTimer();
      });
}

void MainWindow::KeepPalette(const EffectContext& context) {
  // A run made with an earlier reference says nothing about this one.
  if (!context.PaletteColours || context.PaletteReference != PaletteReference) return;
  // Adds the colour strip to the swatch: ReferenceSwatch hands these colours to the painter beside
  // the picture.
  PaletteColours = context.PaletteColours;
  ui_.PaletteBox->Invalidate();
}

std::function<void(QPainter&)> MainWindow::ReferenceSwatch(QSizeF size) {
  if (!SwatchImage && PaletteReference) SwatchImage = PictureOf(PaletteReference);
  // The flag keeps repeated paints from starting the same read again while one is under way. Until
  // it ends nothing is painted, and the Invalidate in the continuation brings the picture up.
  if (!SwatchImage && !swatchLoading_) {
    // The built-in reference is read once, on the pool; the swatch shows it
    // when it is there.
    swatchLoading_ = true;
    const QPointer<MainWindow> self(this);
    OnPool<Reference>([] { return gr::PaletteReference::Default(); }).then(this, [self](Reference builtIn) {
      self->swatchLoading_ = false;
      if (self->PaletteReference) return;  // the user chose one meanwhile
      self->SwatchImage = PictureOf(builtIn);
      self->ui_.PaletteBox->Invalidate();
    });
  }
  if (!SwatchImage) return nullptr;
  // Picture and colours are captured by value, so a new reference chosen before the painting does
  // not change what this function draws.
  return [image = SwatchImage, colours = PaletteColours, width = size.width(), height = size.height()](
             QPainter& painter) { PaintReferenceSwatch(painter, image, colours, width, height); };
}

void MainWindow::PaintReferenceSwatch(QPainter& painter, const Picture& image,
                                      const std::optional<std::vector<uint32_t>>& colours, double width,
                                      double height) {
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double h = height;
  if (image && image->Width > 0 && image->Height > 0) {
    painter.save();
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, h, h), 6, 6);
    painter.setClipPath(square, Qt::IntersectClip);
    // The centred square of the picture, stretched over the swatch.
    const int side = std::min(image->Width, image->Height);
    // With a picture of 300 x 200 and a height of 50, the side is 200, the scale 0.25 and the left
    // edge 50. Columns 50 to 250 then land on 0 to 50. An odd difference is halved downwards.
    const double scale = h / side;
    const double left = (image->Width - side) / 2;
    const double top = (image->Height - side) / 2;
    SampledDraw::Draw(painter, *image, QTransform(scale, 0, 0, scale, -left * scale, -top * scale),
                      SamplingOptions::Mitchell());
    painter.restore();
  }
  // Before a run has delivered a palette, the swatch consists of the picture alone. This check
  // also keeps the division below from meeting a count of zero.
  if (!colours || colours->empty()) return;
  painter.save();
  const double x0 = h + 8;
  // The strip starts 8 units right of the square and is shared equally: a width of 258, a height
  // of 50 and five colours give a start of 58 and cells of 40.
  const double cell = (width - x0) / static_cast<double>(colours->size());
  QPainterPath strip;
  strip.addRoundedRect(QRectF(x0, 0, width - x0, h), 6, 6);
  // Besides rounding the corners, the clip cuts off the extra half unit of the last cell.
  painter.setClipPath(strip, Qt::IntersectClip);
  for (size_t i = 0; i < colours->size(); ++i) {
    // Half a unit more on the right hides the seams between the cells.
    const double left = x0 + static_cast<double>(i) * cell;
    painter.fillRect(QRectF(left, 0, cell + 0.5, h), QColor::fromRgba((*colours)[i]));
  }
  painter.restore();
}

}  // namespace gr
