/*
 * Stacks three buttons, each storing its value in Choice before it closes the dialog.
 */
#include "app/Dialogs/PauseWindow.h"

namespace gr {

PauseWindow::PauseWindow() : AdvWindow(QStringLiteral("Processing paused"), 300) {
  AddChoice(QStringLiteral("Interrupt processing"), Interrupt, QStringLiteral("PauseStop"));
  AddChoice(QStringLiteral("Save current image"), SaveCurrent, QStringLiteral("PauseSave"));
  AddChoice(QStringLiteral("Resume processing"), Resume, QStringLiteral("PauseResume"));
  // From 64, three steps of 50 leave y_ at 214; dropping the last 16 gap and adding a 24 margin
  // gives 222.
  SetHeight(y_ - 16 + 24);
}

void PauseWindow::AddChoice(const QString& text, int value, const QString& name) {
  QQuickItem* button = AddButton(
      text, 24, y_, 252, value == Interrupt,
      [this, value] {
        Choice = value;
        Close(true);
      },
      34);
  button->setObjectName(name);
  if (value == Interrupt) DefaultButton = button;
  y_ += 50;
}

}  // namespace gr
