// The screen side of a colour pick. Every screen is photographed once when a
// pick begins and shown again, unchanged, in a full-screen window of our own
// on each screen; those windows show the pipette cursor and a magnified view
// under it and take the click or Escape that ends the pick. Nothing outside
// the program changes: no system cursor is replaced and no other program
// sees the click. Where the screens cannot be photographed (Wayland), only
// the program's own windows are. At most one pick runs in the process; all
// of it lives on the UI thread.
#pragma once

#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace gr {

class PickOverlay;

class ScreenPick {
 public:
  // One photograph and the rectangle of the desktop it shows (global,
  // device-independent units; the picture may have more pixels).
  struct Shot {
    QImage Image;
    QRect Area;
  };

  // 0 no click yet, 1 a left click (take), 2 cancel.
  enum Outcome { Open = 0, Take = 1, Cancel = 2 };

  static bool Active;
  static int State;
  static bool Done;        // the press or key that decided has been released
  static QPoint ClickPoint;
  static QPoint Pointer;   // the pointer's last position over the pick

  // Photographs the screens; replaceable, so that tests can hand in their own
  // pictures. The default takes every screen, else the program's windows.
  static std::function<std::vector<Shot>()> Grab;
  // Whether Begin shows the full-screen windows (tests of the logic alone
  // turn it off).
  static bool ShowOverlays;

  // Whether the last photograph saw the whole screen rather than only the
  // program's windows; the platform tells before the first pick.
  static bool ScreenReadable();
  static void SetScreenReadable(bool readable);

  // Starts a pick: photographs, shows the pick windows. False when nothing
  // could be photographed at all.
  static bool Begin();
  // Ends the pick (nothing when none runs): the windows close and the
  // photographs are dropped.
  static void End();

  // The colour at a global point, opaque, from the photographs.
  static std::optional<uint32_t> ReadAt(QPoint point);
  static std::optional<uint32_t> ReadUnderCursor() { return ReadAt(Pointer); }

  // What the pick windows report. Any release, a lost grab and Escape end
  // the pick, so that a pick can never stay open.
  static void Pressed(Qt::MouseButton button, QPoint global);
  static void Released();
  static void Moved(QPoint global);
  static void EscapePressed();
  static void EscapeReleased();
  static void GrabLost();

  // The pipette cursor of s x s pixels, its hot spot at the tip.
  static QCursor MakeCursor(int s);
  static QPoint HotSpot(int s);

  // The photographs of the running pick.
  static const std::vector<Shot>& Shots();
  static const std::vector<std::unique_ptr<PickOverlay>>& Overlays();

  // The default photograph: every screen, else the program's visible windows.
  static std::vector<Shot> GrabScreens();
};

}  // namespace gr
