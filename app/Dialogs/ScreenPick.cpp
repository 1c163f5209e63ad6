/*
 * Holds the state of the one pick a process can run. Begin takes the photographs and opens an
 * overlay on each screen; the overlays report input through Pressed, Released, Moved, the Escape
 * calls and GrabLost, which merely set State, Done and the two points. The button that began the
 * pick polls these values, reads colours with ReadAt and must call End. Deciding and finishing are
 * separate steps: State settles on a press or key, Done on its release.
 */
#include "app/Dialogs/ScreenPick.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>

#include <cmath>

#include "app/Controls/SvgPicture.h"
#include "app/Dialogs/PickOverlay.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

std::vector<ScreenPick::Shot> shots;
std::vector<std::unique_ptr<PickOverlay>> overlays;
QPointer<QWindow> focusedBefore;  // takes the keys again when the pick ends
// This start-up value is worked out again by ScreenReadable, because the platform name is not
// known before the application exists.
bool readable = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
bool readableKnown = false;

// The pipette's three strokes, drawn twice: a white halo under a black line.
QByteArray PipetteSvg(const char* colour, const char* width) {
  return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-1 -1 26 26\">"
                    "<g fill=\"none\" stroke=\"") +
         colour + "\" stroke-width=\"" + width +
         "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
         "<path d=\"m2 22 1-1h3l9-9\"/><path d=\"M3 21v-3l9-9\"/>"
         "<path d=\"m15 6 3.4-3.4a2.1 2.1 0 1 1 3 3L18 9l.4.4a2.1 2.1 0 1 1-3 3l-3.8-3.8a2.1 2.1 0 1 1 3-3l.4.4Z\"/>"
         "</g></svg>";
}

}  // namespace

bool ScreenPick::Active = false;
int ScreenPick::State = ScreenPick::Open;
bool ScreenPick::Done = false;
QPoint ScreenPick::ClickPoint;
QPoint ScreenPick::Pointer;
std::function<std::vector<ScreenPick::Shot>()> ScreenPick::Grab;
bool ScreenPick::ShowOverlays = true;

bool ScreenPick::ScreenReadable() {
  // Asks the platform each time until a photograph or a caller has settled the answer through
  // SetScreenReadable.
  if (!readableKnown) readable = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
  return readable;
}

void ScreenPick::SetScreenReadable(bool whole) {
  readableKnown = true;
  readable = whole;
}

std::vector<ScreenPick::Shot> ScreenPick::GrabScreens() {
  std::vector<Shot> taken;
  bool whole = true;
  for (QScreen* screen : QGuiApplication::screens()) {
    QPixmap picture = screen->grabWindow(0);
    // One screen that fails discards the rest too, so the result is either the full desktop or the
    // program's windows, never a mix.
    if (picture.isNull()) {
      whole = false;
      break;
    }
    taken.push_back({picture.toImage().convertToFormat(QImage::Format_RGB32), screen->geometry()});
  }
  SetScreenReadable(whole && !taken.empty());
  if (readable) return taken;
  // Only what the program itself shows can be read.
  taken.clear();
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    // Hidden or unexposed windows are skipped, since the user cannot point at what they hold.
    if (quick == nullptr || !quick->isVisible() || !quick->isExposed()) continue;
    QImage picture = quick->grabWindow();
    if (!picture.isNull()) taken.push_back({picture.convertToFormat(QImage::Format_RGB32), quick->geometry()});
  }
  return taken;
}

bool ScreenPick::Begin() {
  State = Open;
  Done = false;
  // The photographs must come before the overlays, which would otherwise be in the picture.
  shots = Grab ? Grab() : GrabScreens();
  // Active stays false here, so a later End does nothing.
  if (shots.empty()) return false;
  Active = true;
  // Gives the lens a place before the first move arrives.
  Pointer = QCursor::pos();
  if (ShowOverlays) {
    // Must be read before the overlays open and take the focus.
    focusedBefore = QGuiApplication::focusWindow();
    for (QScreen* screen : QGuiApplication::screens()) {
      auto overlay = std::make_unique<PickOverlay>(screen);
      overlay->showFullScreen();
      overlay->setMouseGrabEnabled(true);
      overlay->setKeyboardGrabEnabled(true);
      overlays.push_back(std::move(overlay));
    }
    if (!overlays.empty()) overlays.front()->requestActivate();
  }
  return true;
}

void ScreenPick::End() {
  if (!Active) return;
  // Cleared first, so that reports caused by hiding the overlays, such as a lost focus, are
  // ignored.
  Active = false;
  // The list is emptied before the windows close, so Overlays() no longer hands them out; they are
  // destroyed when this function returns.
  auto closing = std::move(overlays);
  overlays.clear();
  for (auto& overlay : closing) {
    overlay->setMouseGrabEnabled(false);
    overlay->setKeyboardGrabEnabled(false);
    overlay->hide();
  }
  shots.clear();
  if (focusedBefore && !closing.empty()) focusedBefore->requestActivate();
  focusedBefore = nullptr;
}

std::optional<uint32_t> ScreenPick::ReadAt(QPoint point) {
  // Where areas overlap, the first shot with a pixel at the point wins.
  for (const Shot& shot : shots) {
    if (!shot.Area.contains(point) || shot.Image.isNull()) continue;
    // Scales from desktop units to picture pixels. For an area starting at x 1920, 1920 wide with
    // a 3840 pixel picture, point 2020 gives 100 * 3840 / 1920 = 200.
    const int x = static_cast<int>(std::floor(static_cast<double>(point.x() - shot.Area.x()) * shot.Image.width() /
                                              shot.Area.width()));
    const int y = static_cast<int>(std::floor(static_cast<double>(point.y() - shot.Area.y()) * shot.Image.height() /
                                              shot.Area.height()));
    if (x < 0 || y < 0 || x >= shot.Image.width() || y >= shot.Image.height()) continue;
    // The top byte of an RGB32 pixel carries no colour, so it is set to opaque here.
    return 0xFF000000u | (shot.Image.pixel(x, y) & 0xFFFFFFu);
  }
  return std::nullopt;
}

void ScreenPick::Pressed(Qt::MouseButton button, QPoint global) {
  // The first press decides; another button pressed while it is held changes nothing.
  if (!Active || State != Open) return;
  State = button == Qt::LeftButton ? Take : Cancel;
  ClickPoint = global;
}

void ScreenPick::Released() {
  if (!Active) return;
  // A release without a press seen here, such as one begun before the overlays opened, cancels.
  if (State == Open) State = Cancel;
  Done = true;
}

void ScreenPick::Moved(QPoint global) {
  if (Active) Pointer = global;
}

void ScreenPick::EscapePressed() {
  // Only decides; Done waits for the key's release, so that the window below does not receive it.
  if (Active && State == Open) State = Cancel;
}

void ScreenPick::EscapeReleased() {
  if (!Active) return;
  if (State == Open) State = Cancel;
  Done = true;
}

void ScreenPick::GrabLost() {
  if (!Active) return;
  // No release can be expected after a lost grab, so the pick finishes at once; a colour already
  // taken stays taken.
  if (State == Open) State = Cancel;
  Done = true;
}

// The tip lies at (2, 22) in a view box that starts at -1 and is 26 wide, hence 3/26 and 23/26. A
// size of 32 gives (4, 28).
QPoint ScreenPick::HotSpot(int s) { return {RoundToInt32(s * 3.0 / 26), RoundToInt32(s * 23.0 / 26)}; }

QCursor ScreenPick::MakeCursor(int s) {
  QImage image(s, s, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The block ends the painter before the image is turned into a pixmap.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF target(0, 0, s, s);
    SvgPicture::Parse(PipetteSvg("white", "4.5")).Draw(painter, target);
    SvgPicture::Parse(PipetteSvg("black", "2")).Draw(painter, target);
  }
  const QPoint hot = HotSpot(s);
  return QCursor(QPixmap::fromImage(image), hot.x(), hot.y());
}

const std::vector<ScreenPick::Shot>& ScreenPick::Shots() { return shots; }
const std::vector<std::unique_ptr<PickOverlay>>& ScreenPick::Overlays() { return overlays; }

}  // namespace gr
