// "Processing paused": shown while an effect runs and the user asked to
// interrupt it, with the choices interrupt, save the picture shown so far,
// or resume. Enter interrupts (the default button), Escape resumes.
#pragma once

#include "app/Dialogs/AdvWindow.h"

namespace gr {

class PauseWindow : public AdvWindow {
  Q_OBJECT

 public:
  static constexpr int Resume = 0;
  static constexpr int SaveCurrent = 1;
  static constexpr int Interrupt = 2;

  PauseWindow();
  // The prompt's continuation reads Choice, also when the window it is
  // shown in goes away with it.
  ~PauseWindow() override { CompleteIfShown(); }

  // The choice of the button that closed the dialog; Resume until one is
  // pressed (also after Escape or the close cross).
  int Choice = Resume;

 private:
  void AddChoice(const QString& text, int value, const QString& name);
  double y_ = 64;
};

}  // namespace gr
