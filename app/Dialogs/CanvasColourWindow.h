// "Clear the canvas": the user chooses the colour of a plain canvas in a
// colour panel, from eight presets, as "#RRGGBB" text or with the pipette;
// all of them stay in step. Shown with ShowIn: true for "Clear" (read
// Colour), false for "Cancel", Escape or the close cross.
#pragma once

#include <array>
#include <cstdint>

#include "app/Dialogs/AdvWindow.h"

namespace gr {

class ColorPanel;
class PipetteButton;

class CanvasColourWindow : public AdvWindow {
  Q_OBJECT

 public:
  static constexpr std::array<uint32_t, 8> Presets = {0xFFFFFFFFu, 0xFFF5EEDCu, 0xFFC8A97Eu, 0xFFD6E0EAu,
                                                      0xFFD9D9D9u, 0xFF808080u, 0xFF3A3A3Au, 0xFF000000u};

  explicit CanvasColourWindow(uint32_t colour);

  // Makes c (as an opaque colour) the chosen colour and shows it in the
  // panel, the current swatch and, unless the user is typing there, the
  // text field.
  void SetColour(uint32_t c);

  // The chosen colour, always opaque.
  uint32_t Colour = 0xFFFFFFFFu;

  ColorPanel* Panel() const { return panel_; }
  QQuickItem* CurrentSwatch() const { return swatches_[0]; }
  QQuickItem* Swatch(int k) const { return swatches_[static_cast<size_t>(k)]; }
  QQuickItem* Hex() const { return hex_; }
  PipetteButton* Pipette() const { return pipette_; }

 private:
  void OnHexChanged();

  ColorPanel* panel_ = nullptr;
  std::array<QQuickItem*, 9> swatches_{};
  QQuickItem* hex_ = nullptr;
  PipetteButton* pipette_ = nullptr;
  bool updating_ = false;
};

}  // namespace gr
