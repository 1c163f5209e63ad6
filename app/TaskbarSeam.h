// Keeps an auto-hiding taskbar reachable beside a maximised frameless
// window: where the system can say that its taskbar hides itself and on
// which edge, the window leaves a gap of one unit there, filled by a thin
// seam in the title bar's colour that lets the mouse through.
//
// On Linux no taskbar can be asked whether it hides itself (docks and
// panels keep their own settings and reserve their space through the work
// area the window is maximised to), so the condition never holds: Adjust
// leaves the window where it is and no seam is ever shown. The class keeps
// its interface for the main window, which attaches it after maximising.
#pragma once

#include <QObject>
#include <QPointer>

class QWindow;

namespace gr {

class TaskbarSeam : public QObject {
  Q_OBJECT

 public:
  explicit TaskbarSeam(QWindow* window);

  // One check and correction: nothing to correct where no auto-hiding
  // taskbar can be found.
  void Adjust();

  QWindow* Window() const { return window_; }
  // Whether the seam is on screen; never on this system.
  bool SeamShown() const { return false; }

 private:
  QPointer<QWindow> window_;
};

}  // namespace gr
