// The texture and frame panels: thumbnail grids of the textures and frames
// (with the user's own pictures appended), their settings, previews, and
// laying the texture or frame over the current result as a new step. The
// chosen texture also goes over every effect result while "Add texture" is
// on.
#include <QCursor>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/Controls/ImageView.h"
#include "app/Controls/NumberBox.h"
#include "app/Controls/PaintBox.h"
#include "app/Controls/SampledDraw.h"
#include "app/Dialogs/ColorPanel.h"
#include "app/Dialogs/PipetteButton.h"
#include "app/Lang.h"
#include "app/Settings.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/SignalRelay.h"
#include "app/mainwindow/ToolNumbers.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/effects/photolab/Frame.h"
#include "core/effects/photolab/Texture.h"
#include "core/image/Canvas.h"
#include "core/image/Resample.h"

namespace gr {

namespace {

// Hands the events of the panels' parts to the window.
class DecorFilter : public QObject {
 public:
  // The parent owns the filter, so it goes when the window object does and the callback's captured
  // pointer does not outlive its target.
  DecorFilter(QObject* parent, std::function<bool(QObject*, QEvent*)> handle)
      : QObject(parent), handle_(std::move(handle)) {}
  // The callback's answer is Qt's: true stops the event here, false lets it go on to the watched
  // object.
  bool eventFilter(QObject* watched, QEvent* event) override { return handle_(watched, event); }

 private:
  std::function<bool(QObject*, QEvent*)> handle_;
};

// Matches Qt Quick's text items and those derived from them by class name. No focused item counts
// as not typing.
bool IsTextBox(const QQuickItem* item) {
  return item != nullptr && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

// Halves go to the even neighbour in the default rounding mode: 12.5 gives 12 and 13.5 gives 14.
int32_t RoundedStrength(double strength) { return static_cast<int32_t>(std::nearbyint(strength)); }

// Compares pointers, not contents, so two textures loaded from the same file count as different.
// An item that is not in the list gives -1, which HighlightThumb takes as no selection.
template <class T>
int IndexOf(const std::vector<std::shared_ptr<const T>>& list, const std::shared_ptr<const T>& item) {
  const auto found = std::find(list.begin(), list.end(), item);
  return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

// Writes through the box's own formatter. A changed text raises textChanged, so for the texture
// boxes this also repaints the preview.
void WriteNumber(QQuickItem* box, double value) {
  box->setProperty("text", NumberBox::Of(box)->Format(value));
}

}  // namespace

// The returned function holds copies of the settings, so changing them later does not affect a
// function already handed out.
std::function<MainWindow::Picture(const MainWindow::Picture&)> MainWindow::TextureOverlay() const {
  // With the overlay off, the very same picture comes back, with no copy made.
  if (!AddTextureOn || !SelectedTexture) return [](const Picture& picture) { return picture; };
  // A screenshot shows the same picture every time: the texture starts at
  // its corner there instead of at a random offset.
  const bool fixed = Settings::ScreenshotMode();
  return [texture = SelectedTexture, strength = RoundedStrength(TextureStrengthValue),
          scale = static_cast<float>(TextureScaleValue), fixed](const Picture& picture) -> Picture {
    if (!picture) return picture;
    return std::make_shared<const PixelBuffer>(fixed ? texture->ApplyScaled(*picture, strength, scale, 0)
                                                     : texture->Apply(*picture, strength, scale));
  };
}

// Sets the fields only; the boxes in the panels get their values when a panel is opened. With
// fewer than two textures the selection stays as it was.
void MainWindow::ResetTexture() {
  if (Textures.size() > 1) SelectedTexture = Textures[1];
  TextureStrengthValue = 50;
  TextureScaleValue = 1.0;
  AddTextureOn = true;
  StyleSwitch(ui_.AddTextureSwitch, true, 19);
  SelectedFrame.reset();
  FrameMarginValue = 150;
  FrameShadowValue = 25;
  FrameColourValue = 0xFFFFFFFFu;
}

void MainWindow::WireDecor() {
  // The built-in textures come first and the user's are appended behind them, so the index used
  // for the default keeps pointing at the same one.
  for (const auto& texture : Texture::Builtins()) Textures.push_back(texture);
  if (Textures.size() > 1) SelectedTexture = Textures[1];

  SignalRelay::Connect(ui_.TextureClose, "clicked", [this] { CloseTexturePanel(); });
  SignalRelay::Connect(ui_.TextureCancel, "clicked", [this] { CloseTexturePanel(); });
  SignalRelay::Connect(ui_.TextureApply, "clicked", [this] { ApplyTexture(); });
  // TexturePainter reads the boxes themselves, so typing needs just a repaint. The fields take
  // over the numbers when the panel closes.
  for (QQuickItem* box : {ui_.TextureStrength, ui_.TextureScale})
    SignalRelay::Connect(box, "textChanged", [this] { ui_.TexturePreview->Invalidate(); });
  ui_.TexturePreview->Painter = [this](QSizeF size) { return TexturePainter(size); };
  SignalRelay::Connect(ui_.TextureLoad, "clicked", [this] {
    LoadPicture("Load custom texture", [this](const std::string& name, std::shared_ptr<const PixelBuffer> picture) {
      Textures.push_back(std::make_shared<const Texture>(name, std::move(picture)));
      // The cells are rebuilt before the selection, because SelectTexture highlights by position
      // and the new texture has no cell until then.
      BuildTextureThumbs();
      SelectTexture(Textures.back());
    });
  });

  SignalRelay::Connect(ui_.FrameClose, "clicked", [this] { CloseFramePanel(); });
  SignalRelay::Connect(ui_.FrameCancel, "clicked", [this] { CloseFramePanel(); });
  SignalRelay::Connect(ui_.FrameApply, "clicked", [this] { ApplyFrame(); });
  SignalRelay::Connect(ui_.FrameStrokes, "clicked", [this] { ApplyStrokes(); });
  SignalRelay::Connect(ui_.FrameMargin, "textChanged", [this] { RefreshFramePreview(); });
  SignalRelay::Connect(ui_.FrameShadow, "valueChanged", [this] { RefreshFramePreview(); });
  ui_.FramePreview->Painter = [this](QSizeF size) { return FramePainter(size); };
  SignalRelay::Connect(ui_.FrameColourHex, "textChanged", [this] {
    // SyncFrameColour writes to this box as well. Only a box with the focus is being typed in, so
    // the program's own writes are not read back as input.
    if (!ui_.FrameColourHex->hasActiveFocus()) return;
    const std::optional<uint32_t> colour = ParseFrameHex(ui_.FrameColourHex->property("text").toString());
    // A half-typed value leaves the last good colour in place.
    if (!colour) return;
    FrameColourValue = *colour;
    ui_.FrameColourPanel->SetColor(*colour);
    SyncFrameColour();
  });
  connect(ui_.FrameColourPanel, &ColorPanel::ColorChanged, this, [this] {
    FrameColourValue = ui_.FrameColourPanel->Color();
    SyncFrameColour();
  });
  ui_.FramePipette->GetColour = [this] { return FrameColourValue; };
  ui_.FramePipette->SetColour = [this](uint32_t colour) {
    FrameColourValue = colour;
    SyncFrameColour();
  };
  // While picking, the shade lets the picture behind it show.
  connect(ui_.FramePipette, &PipetteButton::PickingChanged, this, [this](bool picking) {
    ui_.FrameShade->setProperty("color", picking ? QColor(Qt::transparent) : QColor::fromRgba(0x64000000u));
  });
  SignalRelay::Connect(ui_.FrameLoad, "clicked", [this] {
    LoadPicture("Load custom frame", [this](const std::string& name, std::shared_ptr<const PixelBuffer> picture) {
      Frames.push_back(std::make_shared<const Frame>(name, std::move(picture)));
      // As with textures, the new frame needs its cell before it can be highlighted.
      BuildFrameThumbs();
      SelectFrame(Frames.back());
    });
  });

  auto* filter = new DecorFilter(this, [this](QObject* watched, QEvent* event) { return DecorEvent(watched, event); });
  // Key presses pass through the window on their way to the focused item, so the open panel can
  // act on them first.
  window_->installEventFilter(filter);
  ui_.TexturePreview->installEventFilter(filter);
  ui_.FrameColourBox->installEventFilter(filter);
  // An item gets no hover events unless it asks for them, and the colour panel closes on
  // HoverLeave.
  ui_.FrameColourRect->setAcceptHoverEvents(true);
  ui_.FrameColourRect->installEventFilter(filter);
}

// Returns true for what the panels use up. Keys go to whichever panel's shade is visible, the
// texture panel first; with neither open they travel on untouched.
bool MainWindow::DecorEvent(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::KeyPress) {
    auto& key = *static_cast<QKeyEvent*>(event);
    QQuickItem* receiver = window_->activeFocusItem();
    if (ui_.TextureShade->isVisible())
      return ThumbKeys(key, receiver, static_cast<int>(Textures.size()), IndexOf(Textures, SelectedTexture),
                       [this](int i) { SelectTexture(Textures[static_cast<size_t>(i)]); },
                       [this] { ApplyTexture(); }, [this] { CloseTexturePanel(); });
    if (ui_.FrameShade->isVisible())
      return ThumbKeys(key, receiver, static_cast<int>(Frames.size()), IndexOf(Frames, SelectedFrame),
                       [this](int i) { SelectFrame(Frames[static_cast<size_t>(i)]); }, [this] { ApplyFrame(); },
                       [this] { CloseFramePanel(); });
    return false;
  }
  if (watched == ui_.TexturePreview) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        textureDragging_ = true;
        textureLast_ = static_cast<QMouseEvent*>(event)->position();
        return true;
      case QEvent::MouseMove: {
        if (!textureDragging_) return false;
        const QPointF at = static_cast<QMouseEvent*>(event)->position();
        // The pan has no value until TexturePainter has run once and centred the picture, so until
        // then there is nothing to move.
        if (TexturePan) *TexturePan += at - textureLast_;
        textureLast_ = at;
        ui_.TexturePreview->Invalidate();
        return true;
      }
      case QEvent::MouseButtonRelease:
        textureDragging_ = false;
        return true;
      case QEvent::Wheel: {
        const auto& wheel = *static_cast<QWheelEvent*>(event);
        const double factor = wheel.angleDelta().y() > 0 ? 1.1 : 1 / 1.1;
        const double before = TextureZoom;
        TextureZoom = std::clamp(TextureZoom * factor, 0.1, 5.0);
        // The ratio is taken after clamping, so at the zoom limits it is 1 and the picture stays
        // still. Point (100, 100) of the preview is held in place: with a pan of 40, going from
        // zoom 1 to 1.1 gives 100 - 60 * 1.1 = 34, and the same picture pixel stays under it.
        if (TexturePan) {
          const double k = TextureZoom / before;
          *TexturePan = QPointF(100 - (100 - TexturePan->x()) * k, 100 - (100 - TexturePan->y()) * k);
        }
        // With Ctrl held, the texture's scale takes the same factor, kept between 0.1 and 10, the
        // limits used when the box is read.
        if (wheel.modifiers() & Qt::ControlModifier) {
          const double scale = NumberBox::Of(ui_.TextureScale)->Value();
          WriteNumber(ui_.TextureScale, std::clamp(scale * factor, 0.1, 10.0));
        }
        event->accept();
        ui_.TexturePreview->Invalidate();
        return true;
      }
      default:
        return false;
    }
  }
  if (watched == ui_.FrameColourBox && event->type() == QEvent::MouseButtonPress) {
    ui_.FrameColourRect->setVisible(!ui_.FrameColourRect->isVisible());
    // The colour may have changed through the pipette since the panel was last open, so it is
    // handed over again.
    ui_.FrameColourPanel->SetColor(FrameColourValue);
    SyncFrameColour();
    return true;
  }
  // Falls through to false, so the item still gets the leave event itself.
  if (watched == ui_.FrameColourRect && event->type() == QEvent::HoverLeave) ui_.FrameColourRect->setVisible(false);
  return false;
}

// Moves the selection by one cell sideways or three up and down, and leaves the other keys to
// DialogKeys. With nothing selected, current is -1: Right picks the first thumbnail, Down the
// third, and Left does nothing.
bool MainWindow::ThumbKeys(QKeyEvent& key, QQuickItem* receiver, int count, int current,
                           const std::function<void(int)>& onSelect, const std::function<void()>& onEnter,
                           const std::function<void()>& onEscape) {
  int step = 0;
  switch (key.key()) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Up: step = -3; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Down: step = 3; break;
    default: return DialogKeys(key, receiver, onEnter, onEscape);
  }
  if (IsTextBox(receiver)) return false;  // the caret moves
  const int next = current + step;
  // There is no wrapping at the ends. The key is used up all the same, so it does not reach
  // another control.
  if (next >= 0 && next < count && onSelect) onSelect(next);
  key.accept();
  return true;
}

// An index of -1 matches no cell and clears all the borders.
void MainWindow::HighlightThumb(const std::vector<QQuickItem*>& cells, int index) {
  for (size_t i = 0; i < cells.size(); ++i)
    cells[i]->setProperty("borderColor", static_cast<int>(i) == index ? QColor::fromRgba(0xFF1E90FFu)
                                                                          : QColor(Qt::transparent));
}

// Builds one cell from its QML file and ties it to the grid. The painter is called with the size
// to fill and returns the function that does the drawing, so slow preparation can stay out of the
// drawing itself.
QQuickItem* MainWindow::MakeThumb(QQuickItem* grid, const std::string& name,
                                  std::function<std::function<void(QPainter&)>(QSizeF)> painter,
                                  std::function<void()> onPress) {
  QQmlComponent component(engine_, QUrl(QStringLiteral("qrc:/qt/qml/Grisaillerie/mainwindow/ThumbCell.qml")));
  auto* cell = qobject_cast<QQuickItem*>(component.create());
  // A cell that cannot be created is reported with QML's own error text instead of leaving a null
  // in the list.
  if (cell == nullptr) throw std::runtime_error(component.errorString().toStdString());
  // Without this the QML engine's garbage collector could delete the cell while the lists still
  // point to it.
  QQmlEngine::setObjectOwnership(cell, QQmlEngine::CppOwnership);
  // The first parent decides the lifetime, the second where the cell appears; a Qt Quick item
  // needs both.
  cell->setParent(grid);
  cell->setParentItem(grid);
  cell->setProperty("name", QString::fromStdString(name));
  if (auto* paint = cell->findChild<PaintBox*>(QStringLiteral("ThumbPaint"))) paint->Painter = std::move(painter);
  SignalRelay::Connect(cell, "pressed", std::move(onPress));
  return cell;
}

void MainWindow::ClearThumbs(std::vector<QQuickItem*>& cells) {
  for (QQuickItem* cell : cells) {
    // Detaching takes the cell out of the grid at once, while the deletion waits for the event
    // loop. The new cells therefore do not share the grid with the old ones.
    cell->setParentItem(nullptr);
    cell->deleteLater();
  }
  cells.clear();
}

// Scrolls the grid's viewer so that the cell's top is at its top.
static void ScrollThumbIntoView(const std::vector<QQuickItem*>& cells, int index) {
  // Also catches the -1 that IndexOf gives when nothing is selected.
  if (index < 0 || static_cast<size_t>(index) >= cells.size()) return;
  QPointer<QQuickItem> cell = cells[static_cast<size_t>(index)];
  // Waits for the event loop so that the layout can place newly made cells. The cell is the
  // timer's context, so nothing runs if it has been deleted by then.
  QTimer::singleShot(0, cell, [cell] {
    // Climbs to the nearest enclosing Flickable, since the grid need not be its direct child.
    for (QQuickItem* up = cell->parentItem(); up != nullptr; up = up->parentItem()) {
      if (up->inherits("QQuickFlickable")) {
        const double top = cell->mapToItem(up->property("contentItem").value<QQuickItem*>(), QPointF()).y();
        // The furthest the view can scroll, or 0 if everything fits. With content 900 high in a
        // view of 300, a cell at 700 scrolls only to 600, which leaves no gap at the end.
        const double most = std::max(0.0, up->property("contentHeight").toDouble() - up->height());
        up->setProperty("contentY", std::clamp(top, 0.0, most));
        return;
      }
    }
  });
}

void MainWindow::BuildTextureThumbs() {
  ClearThumbs(textureCells_);
  for (const auto& texture : Textures) {
    // A slot shared by all calls of this cell's painter: the image is converted at the first paint
    // and reused after that.
    auto image = std::make_shared<Picture>();
    textureCells_.push_back(MakeThumb(
        ui_.TextureThumbs, texture->Name,
        [texture, image](QSizeF size) -> std::function<void(QPainter&)> {
          if (!*image) *image = HistoryStep::ToImage(*texture->Picture);
          return [picture = *image, size](QPainter& painter) {
            painter.save();
            // The tiles are drawn whole and run over the right and bottom edges, so the cell has
            // to be clipped.
            painter.setClipRect(QRectF(QPointF(), size), Qt::IntersectClip);
            // Tiles at full size from the corner: a cell 100 wide with a texture 64 wide gets
            // copies at 0 and 64.
            for (double y = 0; y < size.height(); y += picture->Height)
              for (double x = 0; x < size.width(); x += picture->Width)
                SampledDraw::Draw(painter, *picture, QTransform::fromTranslate(x, y), SamplingOptions::Nearest());
            painter.restore();
          };
        },
        [this, texture] { SelectTexture(texture); }));
  }
  HighlightThumb(textureCells_, IndexOf(Textures, SelectedTexture));
}

void MainWindow::OpenTexturePanel() {
  if (ToolRefused()) return;
  LeaveTools();
  BuildTextureThumbs();
  WriteNumber(ui_.TextureStrength, TextureStrengthValue);
  WriteNumber(ui_.TextureScale, TextureScaleValue);
  // Clearing the pan makes the next paint centre the picture again, as each opening starts at zoom
  // 1.
  TexturePan.reset();
  TextureZoom = 1.0;
  ui_.TextureShade->setVisible(true);
  SelectTexture(SelectedTexture);
  ScrollThumbIntoView(textureCells_, IndexOf(Textures, SelectedTexture));
  // Moves the focus off any text box, where ThumbKeys would leave the arrow keys to the caret
  // instead of changing the texture.
  ui_.TextureApply->forceActiveFocus();
}

// The choice counts at once. Closing or cancelling the panel does not bring the earlier texture
// back.
void MainWindow::SelectTexture(const std::shared_ptr<const Texture>& texture) {
  SelectedTexture = texture;
  HighlightThumb(textureCells_, IndexOf(Textures, texture));
  ui_.TexturePreview->Invalidate();
}

// Close, cancel, apply and Escape all end here, so the numbers in the boxes are kept in each case.
// The effect previews are started again because the texture may lie over them.
void MainWindow::CloseTexturePanel() {
  TextureStrengthValue = ReadNumber(ui_.TextureStrength, 0, 100, TextureStrengthValue);
  TextureScaleValue = ReadNumber(ui_.TextureScale, 0.1, 10, TextureScaleValue);
  ui_.TextureShade->setVisible(false);
  RestartPreviewTimer();
}

// Closes the panel first, because that is what moves the typed numbers into the fields the job
// reads.
QFuture<void> MainWindow::ApplyTexture() {
  CloseTexturePanel();
  if (StepIndex < 0 || ToolRefused() || !SelectedTexture) return Done();
  // The job works on copies of these pointers and does not touch the window's state while it runs.
  const Picture buffer = Steps[static_cast<size_t>(StepIndex)].Buffer;
  const Picture source = Source, sourceImage = SourceImage;
  struct Made {
    Picture Buffer, Image;
  };
  QFuture<Made> made = Waiting<Made>([texture = SelectedTexture, buffer, strength = RoundedStrength(TextureStrengthValue),
                                      scale = static_cast<float>(TextureScaleValue)] {
    // The display image is made inside the job too, so the continuation has only to push the step.
    auto result = std::make_shared<const PixelBuffer>(texture->Apply(*buffer, strength, scale));
    return Made{result, HistoryStep::ToImage(*result)};
  });
  // Naming the window as context makes the continuation run in its thread, where the step list may
  // be changed. The source pictures are passed on unchanged, as a texture leaves the size alone.
  QFuture<void> pushed = made.then(this, [this, source, sourceImage](Made result) {
    if (Source != source) return;  // another picture was opened meanwhile
    PushStep(result.Buffer, HistoryStep::Remember(result.Buffer, result.Image), source, sourceImage, nullptr);
  });
  Report(pushed);
  return pushed;
}

// Textures just the part of the result that is in view and keeps it for the next repaint. An empty
// function means there is nothing to draw.
std::function<void(QPainter&)> MainWindow::TexturePainter(QSizeF size) {
  if (StepIndex < 0 || !SelectedTexture) return {};
  const Picture picture = Steps[static_cast<size_t>(StepIndex)].Buffer;
  const double w = size.width(), h = size.height();
  // The pan is the picture's top left corner in preview pixels. A picture 1000 wide in a preview
  // of 200 starts at -400, which shows its middle.
  if (!TexturePan) TexturePan = QPointF((w - picture->Width) * 0.5, (h - picture->Height) * 0.5);
  const double zoom = TextureZoom;
  // The preview's own corner in picture pixels: a pan of -400 at zoom 2 gives 200.
  const double gx = -TexturePan->x() / zoom, gy = -TexturePan->y() / zoom;
  // The start is rounded down and the end up, so pixels cut by the border are included: from 200.5
  // with 100 pixels in view, columns 200 to 300 are taken. Both are held within the picture.
  const int x0 = static_cast<int>(std::max(0.0, gx)), y0 = static_cast<int>(std::max(0.0, gy));
  const int x1 = static_cast<int>(std::min<double>(picture->Width, std::ceil(gx + w / zoom)));
  const int y1 = static_cast<int>(std::min<double>(picture->Height, std::ceil(gy + h / zoom)));
  Picture part;
  // A picture dragged wholly out of view has no part to texture, and only the grey ground is
  // drawn.
  if (x0 < x1 && y0 < y1) {
    const double strength = ReadNumber(ui_.TextureStrength, 0, 100, 0);
    const double scale = ReadNumber(ui_.TextureScale, 0.1, 10, 1);
    TexturePreviewCache& cache = TexturePreviewShown;
    // Everything the textured part depends on is compared, so a new input to it must be added here
    // as well. The picture is compared by pointer, and the cache keeps it alive, so its address
    // cannot be reused by another.
    const bool same = cache.Image && cache.Used == SelectedTexture && cache.Of == picture &&
                      cache.Strength == strength && cache.Scale == scale && cache.X == x0 && cache.Y == y0 &&
                      cache.Width == x1 - x0 && cache.Height == y1 - y0;
    if (!same) {
      const PixelBuffer crop = picture->Crop(x0, y0, x1 - x0, y1 - y0);
      // The fixed zero gives the same pattern at each repaint, where Apply would begin at a random
      // offset and make the preview jump.
      const PixelBuffer textured =
          SelectedTexture->ApplyScaled(crop, RoundedStrength(strength), static_cast<float>(scale), 0);
      cache = {SelectedTexture, picture, strength, scale, x0, y0, x1 - x0, y1 - y0, HistoryStep::ToImage(textured)};
    }
    part = cache.Image;
  }
  // The part begins on a whole pixel, so it is shifted back by what rounding added: from 200
  // against 200.5 at zoom 2, it is drawn at -1. A picture starting inside the preview gets a
  // positive offset.
  return [part, size, zoom, at = QPointF((x0 - gx) * zoom, (y0 - gy) * zoom)](QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath round;
    round.addRoundedRect(QRectF(QPointF(), size), 16, 16);
    painter.setClipPath(round, Qt::IntersectClip);
    painter.fillRect(QRectF(QPointF(), size), QColor::fromRgba(0xFFD3D3D3u));
    if (part)
      SampledDraw::DrawInto(painter, *part, QRectF(at, QSizeF(part->Width * zoom, part->Height * zoom)),
                            SamplingOptions::Mitchell());
    painter.restore();
  };
}

// --- Frames ------------------------------------------------------------------

std::optional<uint32_t> MainWindow::ParseFrameHex(const QString& text) {
  QString digits = text;
  digits.remove(QLatin1Char(' '));
  while (digits.startsWith(QLatin1Char('#'))) digits.remove(0, 1);
  // The length decides the meaning, so other lengths are refused, as happens in the middle of
  // typing.
  if (digits.size() != 6 && digits.size() != 8) return std::nullopt;
  bool ok = false;
  const uint32_t value = digits.toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  // Six digits have no alpha and become opaque: 1072C5 gives 0xFF1072C5. Eight digits carry the
  // alpha first, in the order SyncFrameColour writes them.
  return digits.size() == 6 ? (0xFF000000u | value) : value;
}

// Reads the box and not FrameMarginValue, so previews follow the typing while the field waits for
// the panel to close.
int32_t MainWindow::ReadFrameMargin() const {
  return static_cast<int32_t>(ReadNumber(ui_.FrameMargin, 0, 2500, 0));
}

std::function<void(QPainter&)> MainWindow::FrameThumbPainter(size_t index, QSizeF size) {
  if (index >= Frames.size()) return {};
  const std::shared_ptr<const Frame> frame = Frames[index];
  const double s = std::min(size.width(), size.height());
  // A borderless frame is shown as a mat whose width follows the margin's share of the framed
  // size. For a result of 800 by 600 and margin 100, a thumbnail of 100 gets 10 at the sides and
  // 12.5 above and below.
  if (frame->IsBorderless()) {
    if (StepIndex < 0) return {};
    const Picture result = Steps[static_cast<size_t>(StepIndex)].Buffer;
    const double m = ReadFrameMargin();
    const double cx = m / (2 * m + result->Width) * s, cy = m / (2 * m + result->Height) * s;
    const QRectF square((size.width() - s) / 2, (size.height() - s) / 2, s, s);
    const QRectF inner = square.adjusted(cx, cy, -cx, -cy);
    return [square, inner, colour = FrameColourValue](QPainter& painter) {
      QPainterPath mat;
      mat.addRect(square);
      mat.addRect(inner);
      // With the odd-even rule the inner rectangle counts as outside, so only the ring between the
      // two is filled.
      mat.setFillRule(Qt::OddEvenFill);
      painter.fillPath(mat, QColor::fromRgba(colour));
      painter.setPen(QColor::fromRgba(0xFFA9A9A9u));
      painter.drawRect(square);
      painter.drawRect(inner);
    };
  }
  if (frameThumbPictures_.size() <= index) frameThumbPictures_.resize(Frames.size());
  // This reference holds only until the vector is resized; the function returned below captures
  // its own copy of the pointer.
  Picture& small = frameThumbPictures_[index];
  if (!small) {
    const PixelBuffer& picture = *frame->Picture;
    // The longer side is brought down to 240 and smaller pictures keep their size. 1200 by 600
    // becomes 240 by 120; the minimum of 1 keeps a very thin picture from losing a side.
    const double factor = std::min(1.0, 240.0 / std::max(picture.Width, picture.Height));
    const int sw = std::max(1, static_cast<int>(picture.Width * factor));
    const int sh = std::max(1, static_cast<int>(picture.Height * factor));
    small = HistoryStep::ToImage(factor < 1 ? Resample::Downscale(picture, sw, sh) : picture);
  }
  return [small, size](QPainter& painter) {
    // The smaller of the two ratios fits the whole frame into the cell without distortion, and the
    // rest of the space is split evenly.
    const double k = std::min(size.width() / small->Width, size.height() / small->Height);
    const QSizeF shown(small->Width * k, small->Height * k);
    SampledDraw::DrawInto(painter, *small,
                          QRectF(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2), shown),
                          SamplingOptions::Mitchell());
  };
}

void MainWindow::BuildFrameThumbs() {
  ClearThumbs(frameCells_);
  // The small pictures are stored by position in Frames, so they are thrown away whenever the
  // cells are built anew.
  frameThumbPictures_.assign(Frames.size(), nullptr);
  for (size_t i = 0; i < Frames.size(); ++i) {
    const std::shared_ptr<const Frame> frame = Frames[i];
    frameCells_.push_back(MakeThumb(ui_.FrameThumbs, frame->Name,
                                    [this, i](QSizeF size) { return FrameThumbPainter(i, size); },
                                    [this, frame] { SelectFrame(frame); }));
  }
  HighlightThumb(frameCells_, IndexOf(Frames, SelectedFrame));
}

void MainWindow::OpenFramePanel() {
  if (ToolRefused()) return;
  LeaveTools();
  // The built-in frames are fetched at the first opening and kept from then on, together with any
  // the user adds.
  if (Frames.empty())
    for (const auto& frame : Frame::Builtins()) Frames.push_back(frame);
  BuildFrameThumbs();
  ui_.FrameMargin->setProperty("text", QString::number(FrameMarginValue));
  ui_.FrameShadow->setProperty("value", FrameShadowValue);
  ui_.FrameColour->setProperty("color", QColor::fromRgba(FrameColourValue));
  // Shown before the selection, because RefreshFramePreview does nothing while the shade is
  // hidden. The box changes above therefore cost no drawing.
  ui_.FrameShade->setVisible(true);
  SelectFrame(SelectedFrame ? SelectedFrame : Frames.front());
  ScrollThumbIntoView(frameCells_, IndexOf(Frames, SelectedFrame));
  ui_.FrameApply->forceActiveFocus();
}

void MainWindow::SelectFrame(const std::shared_ptr<const Frame>& frame) {
  SelectedFrame = frame;
  HighlightThumb(frameCells_, IndexOf(Frames, frame));
  RefreshFramePreview();
}

void MainWindow::RefreshFramePreview() {
  if (!ui_.FrameShade->isVisible()) return;
  ui_.FramePreview->Invalidate();
  // The thumbnails are repainted as well, since the borderless one shows the current margin and
  // colour.
  for (QQuickItem* cell : frameCells_)
    if (auto* paint = cell->findChild<PaintBox*>(QStringLiteral("ThumbPaint"))) paint->Invalidate();
}

// The hex box, the colour panel and the pipette each set FrameColourValue and then come here to
// bring the swatches, the text and the preview in line.
void MainWindow::SyncFrameColour() {
  const QColor colour = QColor::fromRgba(FrameColourValue);
  ui_.FrameColour->setProperty("color", colour);
  ui_.FrameColourShown->setProperty("color", colour);
  // A box being typed in is left alone, or the text would be rewritten under the caret.
  if (!ui_.FrameColourHex->hasActiveFocus())
    ui_.FrameColourHex->setProperty("text", QStringLiteral("#%1").arg(FrameColourValue, 8, 16, QLatin1Char('0')).toUpper());
  RefreshFramePreview();
}

std::function<void(QPainter&)> MainWindow::FramePainter(QSizeF size) {
  // Without an opening there is no place for the picture, so the preview stays empty; ApplyFrame
  // tells the user why.
  if (StepIndex < 0 || !SelectedFrame || !SelectedFrame->HasOpening()) return {};
  const Picture result = Steps[static_cast<size_t>(StepIndex)].Image();
  const int32_t margin = ReadFrameMargin();
  const auto shadow = static_cast<int32_t>(std::nearbyint(ui_.FrameShadow->property("value").toDouble()));
  const auto [W, H] = SelectedFrame->OuterSize(result->Width, result->Height, margin);
  const int w = std::max(1, static_cast<int>(size.width())), h = std::max(1, static_cast<int>(size.height()));
  // The whole framed picture is drawn at this scale straight into a buffer of the preview's size,
  // which avoids framing it at full size for each change.
  const double k = std::min(static_cast<double>(w) / W, static_cast<double>(h) / H);
  PixelBuffer drawn(w, h);
  {
    // The inner block ends the canvas before its pixels are converted below.
    Canvas canvas(drawn);
    const double dx = (w - W * k) / 2, dy = (h - H * k) / 2;
    // Moved before scaling, because the offsets are in preview pixels.
    if (dx != 0 || dy != 0) canvas.Translate(static_cast<float>(dx), static_cast<float>(dy));
    if (k != 1) canvas.Scale(static_cast<float>(k), static_cast<float>(k));
    SelectedFrame->DrawAround(canvas, *SelectedFrame->Picture, *result, margin, FrameColourValue, shadow,
                              SamplingOptions::Linear(MipmapMode::Linear));
  }
  return [image = HistoryStep::ToImage(drawn)](QPainter& painter) {
    SampledDraw::Draw(painter, *image, QTransform(), SamplingOptions::Nearest());
  };
}

// Runs for cancel as well as apply, so margin and shadow are kept either way. The colour needs no
// reading here, as it is stored whenever it changes.
void MainWindow::CloseFramePanel() {
  FrameMarginValue = static_cast<int32_t>(ReadNumber(ui_.FrameMargin, 0, 2500, FrameMarginValue));
  FrameShadowValue = static_cast<int32_t>(std::nearbyint(ui_.FrameShadow->property("value").toDouble()));
  ui_.FrameColourRect->setVisible(false);
  ui_.FrameShade->setVisible(false);
}

QFuture<void> MainWindow::ApplyFrame() {
  CloseFramePanel();
  LastFrame = SelectedFrame;
  if (StepIndex < 0 || ToolRefused() || !SelectedFrame) return Done();
  if (!SelectedFrame->HasOpening()) {
    Alert(Lang::T("Could not apply the frame. The selected frame has no transparent opening at its center."));
    return Done();
  }
  // The reference is used only to fill the captures. The job holds its own pointers and does not
  // depend on the step list staying the same.
  const HistoryStep& step = Steps[static_cast<size_t>(StepIndex)];
  struct Framed {
    Picture Buffer, Source, Image, SourceImage;
  };
  QFuture<Framed> made = Waiting<Framed>([frame = SelectedFrame, buffer = step.Buffer, source = step.Source,
                                          margin = FrameMarginValue, colour = FrameColourValue,
                                          shadow = FrameShadowValue] {
    const SamplingOptions sampling = SamplingOptions::Mitchell();
    Picture framed = frame->Apply(*buffer, margin, colour, shadow, sampling);
    // The source is framed too, so that it grows along with the result. When both are one object
    // the work is done once and the new step shares the picture again.
    Picture framedSource = source == buffer ? framed : frame->Apply(*source, margin, colour, shadow, sampling);
    Picture image = HistoryStep::ToImage(*framed);
    return Framed{framed, framedSource, image, framedSource == framed ? image : HistoryStep::ToImage(*framedSource)};
  });
  QFuture<void> pushed = made.then(this, [this, source = Source](Framed framed) {
    if (Source != source) return;  // another picture was opened meanwhile
    PushStep(framed.Buffer, framed.Image, framed.Source, framed.SourceImage, nullptr);
    // The frame can change the picture's outer size, so the view is fitted to it afresh.
    View().Fit();
  });
  Report(pushed);
  return pushed;
}

void MainWindow::ApplyStrokes() {
  CloseFramePanel();
  if (StepIndex < 0 || ToolRefused()) return;
  const HistoryStep& step = Steps[static_cast<size_t>(StepIndex)];
  struct Painted {
    Picture Buffer, Source, Image, SourceImage;
  };
  // Remembered at the start, so that the result is discarded if another picture has been opened by
  // the time the job ends.
  const Picture source = Source;
  RunJob<Painted>(
      900,
      [buffer = step.Buffer, stepSource = step.Source, colour = FrameColourValue, margin = FrameMarginValue,
       seed = FixedSeed](const CancelToken& cancel, const std::function<void(int)>& progress) {
        EffectContext context;
        context.Threads = Parallelism::ProcessorCount();
        context.ContourWidth = 1.0f;
        context.Cancel = cancel;
        context.FixedSeed = seed;
        context.Progress = [progress](int32_t percent) { progress(percent); };
        const bool same = stepSource == buffer;
        // A null second picture stands for a source that is the result itself, which spares
        // painting the same strokes twice.
        Frame::Strokes strokes =
            Frame::ApplyStrokes(*buffer, same ? nullptr : stepSource.get(), colour, margin, 40, context);
        // The conversions below do not look at the token, so a cancelled job stops here before
        // doing them.
        cancel.ThrowIfCancellationRequested();
        auto framed = std::make_shared<const PixelBuffer>(std::move(strokes.Framed));
        // Without a second picture both names share one object, and the comparison below then
        // reuses its image as well.
        Picture second = strokes.Second ? std::make_shared<const PixelBuffer>(std::move(*strokes.Second)) : framed;
        Picture image = HistoryStep::ToImage(*framed);
        return Painted{framed, second, image, second == framed ? image : HistoryStep::ToImage(*second)};
      },
      [this, source](Painted painted) {
        if (Source != source) return;
        PushStep(painted.Buffer, painted.Image, painted.Source, painted.SourceImage, nullptr);
        View().Fit();
      });
}

// Asks for a file, reads it and calls done only on success. Each stage returns a future of its
// own, which is why unwrap is needed to give the caller one that ends with the last.
QFuture<void> MainWindow::LoadPicture(const std::string& title,
                                      std::function<void(const std::string&, std::shared_ptr<const PixelBuffer>)> done) {
  return PickOpenFile(Lang::T(title), {OpenFileTypes(), AllFilesType()})
      .then(this,
            [this, done = std::move(done)](std::optional<std::string> path) {
              // A dialog closed without a choice is not an error: the chain simply finishes.
              if (!path) return Done();
              QFuture<Picture> read = Waiting<Picture>(
                  [path = *path] { return std::make_shared<const PixelBuffer>(PixelBuffer::Load(path)); });
              // Takes the future itself instead of its value. With the value, a failed read would
              // skip this continuation, and the error could not be caught and shown here. The name
              // drops only the last extension: "oak.dark.png" becomes "oak.dark".
              return read.then(this, [this, done, name = QFileInfo(QString::fromStdString(*path)).completeBaseName()](
                                         QFuture<Picture> finished) {
                Picture picture;
                try {
                  picture = finished.result();
                } catch (const IoError& error) {
                  Alert(Lang::T("Error: ") + error.what());
                  return;
                } catch (const std::exception&) {
                  return;
                }
                done(name.toStdString(), picture);
              });
            })
      .unwrap();
}

}  // namespace gr
