/*
 * Lets the user choose one opaque colour through a panel, preset swatches, a hex field or a
 * pipette. All of these lead to SetColour, which stores the colour and brings the other controls
 * into line with it. A flag raised during that update stops the controls' own change signals from
 * calling it again. Colour follows each change at once, even if the dialog is then cancelled, so a
 * caller needs the dialog's result to know whether to use it.
 */
#include "app/Dialogs/CanvasColourWindow.h"

#include <QColor>

#include "app/ColourText.h"
#include "app/Controls/FmxText.h"
#include "app/Dialogs/ColorPanel.h"
#include "app/Dialogs/PipetteButton.h"

namespace gr {

CanvasColourWindow::CanvasColourWindow(uint32_t colour) : AdvWindow(QStringLiteral("Clear the canvas"), 400) {
  FmxText* explanation = AddText(
      QStringLiteral("The result becomes a plain canvas of this colour. The source picture is kept."), 24, 60, 352);
  // The height of the explanation depends on its translation, so everything below is placed
  // relative to y0.
  const double y0 = 60 + TextHeight(explanation) + 14;

  // Presses inside the colour area never start a drag of the dialog.
  QQuickItem* area = MakeItem(
      "Item { width: 185; height: 171\n"
      "  Rectangle { anchors.fill: parent; radius: 15; color: Theme.GrPanel }\n"
      "  MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; cursorShape: Qt.ArrowCursor } }",
      nullptr);
  Place(area, 24, y0);
  panel_ = new ColorPanel();
  panel_->setObjectName(QStringLiteral("CanvasColorPanel"));
  panel_->SetShowAlpha(false);
  panel_->setSize(QSizeF(153, 161));
  panel_->setParent(area);
  panel_->setParentItem(area);
  panel_->setPosition(QPointF(20, 7));
  connect(panel_, &ColorPanel::ColorChanged, this, [this] {
    if (!updating_) SetColour(panel_->Color());
  });

  // Swatch 0 shows the current colour and has no press area; 1 to 8 are the presets, stored from
  // index 0, hence the k - 1 below.
  for (int k = 0; k <= 8; ++k) {
    QQuickItem* swatch =
        k == 0 ? MakeItem("Rectangle { width: 32; height: 32; radius: 4; border.width: 2; border.color: Theme.GrText\n"
                          "  HoverHandler { cursorShape: Qt.ArrowCursor } }",
                          nullptr)
               : MakeItem("Rectangle { width: 32; height: 32; radius: 4; border.width: 1; border.color: Theme.GrText\n"
                          "  MouseArea { objectName: \"SwatchPress\"; anchors.fill: parent;"
                          " cursorShape: Qt.PointingHandCursor } }",
                          nullptr);
    swatch->setObjectName(k == 0 ? QStringLiteral("CanvasCurrent") : QStringLiteral("CanvasPreset%1").arg(k));
    // Three columns and three rows in steps of 40: swatch 5 is in column 2 of row 1, at x = 313
    // and y = y0 + 46.
    Place(swatch, 233 + (k % 3) * 40, y0 + 6 + (k / 3) * 40);
    if (k > 0) {
      const uint32_t preset = Presets[static_cast<size_t>(k - 1)];
      swatch->setProperty("color", QColor::fromRgba(preset));
      QObject* press = swatch->findChild<QObject*>(QStringLiteral("SwatchPress"));
      OnSignal(press, SIGNAL(pressed(QQuickMouseEvent*)), [this, preset] { SetColour(preset); });
    }
    swatches_[static_cast<size_t>(k)] = swatch;
  }

  hex_ = MakeItem(
      "TextField { width: 78; height: 28; leftPadding: 6; topPadding: 4; rightPadding: 6; bottomPadding: 4;"
      " font.pixelSize: 13; placeholderText: \"#RRGGBB\" }",
      nullptr);
  hex_->setObjectName(QStringLiteral("CanvasHex"));
  Place(hex_, 233, y0 + 136);
  OnSignal(hex_, SIGNAL(textChanged()), [this] { OnHexChanged(); });

  pipette_ = PipetteButton::MakeFramed(QStringLiteral("CanvasPipette"));
  pipette_->GetColour = [this] { return Colour; };
  pipette_->SetColour = [this](uint32_t c) { SetColour(c); };
  Place(pipette_, 317, y0 + 136);

  // The colour area is 171 high and 24 are left below it. The buttons span 100 to 230 and 246 to
  // 376, which keeps the right margin at 24.
  const double y1 = y0 + 171 + 24;
  AddButton(QStringLiteral("Cancel"), 100, y1, 130, false, [this] { Close(false); })
      ->setObjectName(QStringLiteral("CanvasCancel"));
  QQuickItem* clear = AddButton(QStringLiteral("Clear"), 246, y1, 130, true, [this] { Close(true); });
  clear->setObjectName(QStringLiteral("CanvasClear"));
  DefaultButton = clear;
  SetHeight(y1 + 34 + 24);

  // Must come last, as it writes to the panel, the first swatch and the hex field.
  SetColour(colour);
}

void CanvasColourWindow::SetColour(uint32_t c) {
  // Whatever alpha comes in is replaced by full opacity: 0x00FF8000 becomes 0xFFFF8000.
  c |= 0xFF000000u;
  Colour = c;
  // Setting the panel and the field can raise their change signals, whose handlers do nothing
  // while this is true. Without it a change would feed back into SetColour.
  updating_ = true;
  panel_->SetColor(c);
  swatches_[0]->setProperty("color", QColor::fromRgba(c));
  // While the user types in the field its text is never replaced.
  if (!hex_->hasActiveFocus()) hex_->setProperty("text", QString::fromStdString(ColourText::ColourToHex(c)));
  updating_ = false;
}

// Runs at each edit, so it often sees half-typed text; what does not parse is ignored and the last
// valid colour stays.
void CanvasColourWindow::OnHexChanged() {
  if (updating_) return;
  if (auto parsed = ColourText::ParseColour(hex_->property("text").toString().toStdString())) SetColour(*parsed);
}

}  // namespace gr
