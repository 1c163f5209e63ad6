/*
 * Runs one colour pick for its owner, from the click to the final colour. Start stores the owner's
 * colour and Continue opens the pick in ScreenPick; from then on a timer calls Poll, which turns
 * the state left there by the pick windows into SetColour calls. Finish closes a pick that got
 * that far. Picking covers the whole span, including the start delay, while showsPicking_ drives
 * just the look.
 */
#include "app/Dialogs/PipetteButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

#include "app/Controls/SvgIcon.h"
#include "app/Dialogs/AdvWindow.h"
#include "app/LangControls.h"
#include "app/ThemeResources.h"
#include "app/Dialogs/ScreenPick.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

QColor ThemeColour(const char* key, QColor fallback) {
  ThemeResources* theme = ThemeResources::Current();
  if (theme == nullptr) return fallback;
  const QVariant value = theme->value(QLatin1String(key));
  return value.isValid() ? value.value<QColor>() : fallback;
}

}  // namespace

PipetteButton::PipetteButton(QQuickItem* parent) : SkiaControl(parent) {
  setAcceptedMouseButtons(Qt::AllButtons);
  setCursor(Qt::PointingHandCursor);
  icon_ = new SvgIcon(this);
  icon_->SetIcon(QStringLiteral("Pipette"));
  icon_->SetForeground(foreground_);
  // The icon covers the middle of the button, so it must let presses through to it.
  icon_->setAcceptedMouseButtons(Qt::NoButton);
  icon_->setEnabled(false);
  UpdateTip();
  SetPicking(false);
}

PipetteButton::~PipetteButton() {
  // Without this the full-screen windows would stay open with no timer left to finish the pick.
  // End does nothing when no pick is active.
  if (Picking) {
    if (pollTimer_) pollTimer_->stop();
    ScreenPick::End();
  }
}

void PipetteButton::SetFramed(bool framed) {
  framed_ = framed;
  SetPicking(false);
}

void PipetteButton::SetForeground(const QColor& colour) {
  foreground_ = colour;
  icon_->SetForeground(colour);
}

void PipetteButton::SetToolTip(const QString& tip) {
  if (tip == toolTip_) return;
  toolTip_ = tip;
  emit toolTipChanged();
}

void PipetteButton::UpdateTip() {
  // Where the screen cannot be read, the button says what it can do instead.
  Lang::SetTip(this, ScreenPick::ScreenReadable()
                         ? "Pick a colour on the screen: click to take it, Esc to cancel"
                         : "Pick a colour in this program's windows (the screen cannot be read here): click to "
                           "take it, Esc to cancel");
}

// Changes the look and leaves Picking alone. It repaints even when nothing changed, which
// SetFramed relies on; the signal goes out on a change only.
void PipetteButton::SetPicking(bool picking) {
  const bool changed = picking != showsPicking_;
  showsPicking_ = picking;
  Invalidate();
  if (changed) emit pickingShown();
}

SkiaControl::DrawDelegate PipetteButton::Prepare(QSizeF size) {
  const bool picking = showsPicking_;
  const bool frame = framed_ && !picking;
  const QColor accent = ThemeColour("GrAccent", QColor(0x61, 0xB9, 0xD2));
  const QColor line = ThemeColour("GrText", Qt::white);
  // Captures by value, so the delegate paints from copies and reads no member of the button.
  return [=](QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(QPointF(0, 0), size);
    if (picking) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(accent);
      painter.drawRoundedRect(box, 4, 4);
    } else if (frame) {
      painter.setPen(QPen(line, 1));
      painter.setBrush(Qt::NoBrush);
      // The half-pixel inset puts the 1 wide line on whole pixels, and radius 3.5 plus half the
      // line matches the radius 4 of the filled face.
      painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    }
  };
}

void PipetteButton::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  SkiaControl::geometryChange(newGeometry, oldGeometry);
  // The margin scales with the width: 28 gives 5 and an icon 18 wide, 20 gives 4 and an icon 12
  // wide.
  const double margin = RoundToInt32(newGeometry.width() * 5 / 28);
  icon_->setPosition(QPointF(margin, margin));
  icon_->setSize(QSizeF(std::max(0.0, newGeometry.width() - 2 * margin), std::max(0.0, newGeometry.height() - 2 * margin)));
}

void PipetteButton::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // A press of another button clears the flag, so a left release after it starts nothing.
  leftPressed_ = event->button() == Qt::LeftButton;
}

void PipetteButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool start = leftPressed_ && event->button() == Qt::LeftButton;
  leftPressed_ = false;
  if (start) Start();
}

void PipetteButton::Start() {
  if (ScreenPick::Active || Picking || !GetColour) return;
  StartColour = GetColour();
  Picking = true;
  // The delay exists for owners that react to the signal; with no listener there is nothing to
  // repaint and the pick begins at once.
  if (isSignalConnected(QMetaMethod::fromSignal(&PipetteButton::PickingChanged))) {
    emit PickingChanged(true);
    QPointer<PipetteButton> self(this);
    QTimer::singleShot(StartDelayMs, this, [self] {
      if (self) self->Continue();
    });
    return;
  }
  Continue();
}

void PipetteButton::Continue() {
  // The pick may have ended meanwhile (the button left the window).
  if (!Picking || ScreenPick::Active) return;
  if (ScreenPick::Begin()) {
    SetPicking(true);
    // The timer is made by the first pick and reused by later ones, so it is connected once.
    if (!pollTimer_) {
      pollTimer_ = std::make_unique<QTimer>();
      pollTimer_->setInterval(PollMs);
      connect(pollTimer_.get(), &QTimer::timeout, this, &PipetteButton::Poll);
    }
    pollTimer_->start();
  } else {
    Picking = false;
    emit PickingChanged(false);
  }
  // Begin may just have found out whether the screen can be read, which decides the tip.
  UpdateTip();
}

void PipetteButton::Poll() {
  if (!Picking) return;
  switch (ScreenPick::State) {
    case ScreenPick::Open:
      // A point outside the photographs has no colour, and the owner then keeps the last preview.
      if (auto colour = ScreenPick::ReadUnderCursor(); colour && SetColour) SetColour(*colour);
      break;
    case ScreenPick::Take:
      // Reads the click point, not the pointer, so dragging with the button held does not change
      // the colour taken.
      if (auto colour = ScreenPick::ReadAt(ScreenPick::ClickPoint); colour && SetColour) SetColour(*colour);
      // Waits for the release, so that it still lands on the pick window and not on whatever lies
      // beneath.
      if (ScreenPick::Done) Finish();
      break;
    default:
      // The start colour goes back at once, before the key or button is released.
      if (SetColour) SetColour(StartColour);
      if (ScreenPick::Done) Finish();
      break;
  }
}

void PipetteButton::Finish() {
  if (pollTimer_) pollTimer_->stop();
  ScreenPick::End();
  // Cleared before the signal, so a listener already finds the pick over.
  Picking = false;
  SetPicking(false);
  emit PickingChanged(false);
}

void PipetteButton::itemChange(ItemChange change, const ItemChangeData& value) {
  SkiaControl::itemChange(change, value);
  // A dialog closed during a pick ends the pick.
  if (change == ItemSceneChange && value.window == nullptr && Picking) {
    // During the start delay no pick window exists yet, so clearing the flags is enough: the
    // pending Continue sees Picking false and returns.
    if (ScreenPick::Active) Finish();
    else {
      Picking = false;
      SetPicking(false);
      emit PickingChanged(false);
    }
  }
}

PipetteButton* PipetteButton::MakeFramed(const QString& name) {
  // The cast holds because the root of the QML text is a PipetteButton.
  auto* pipette = static_cast<PipetteButton*>(AdvWindow::MakeItem(
      "PipetteButton { id: pipette; foreground: Theme.GrText\n"
      "  HoverHandler { id: hover }\n"
      "  ToolTip.visible: hover.hovered && !pipette.picking && pipette.toolTip !== \"\"\n"
      "  ToolTip.text: pipette.toolTip\n"
      "  ToolTip.delay: 600 }",
      nullptr));
  pipette->setObjectName(name);
  pipette->setSize(QSizeF(28, 28));
  pipette->SetFramed(true);
  return pipette;
}

}  // namespace gr
