// The text mark: one line in a family, size, colour and style, measured
// with the fonts the picture is drawn with, so that its frame on the canvas
// is the size the applied text will have.
#pragma once

#include <cstdint>
#include <string>

#include "app/mainwindow/FloatingMark.h"

namespace gr {

class TextMark : public FloatingMark {
 public:
  TextMark() { InitDefaults(); }

  std::string Text;
  std::string FontFamily = "Arial";
  float Size = 24;  // font size in picture pixels
  uint32_t Colour = 0xBFFFFFFFu;
  bool Bold = false, Italic = false;

  void InitDefaults() { Opacity = 1; }
  // Measures again when the text, family, size or style changed since the
  // last time.
  void Layout() const;
  double Width() const override;
  double Height() const override;
  // The font's ascent, negative (above the baseline).
  float Ascent() const;
  double GetBaseline() const { return Y - Ascent(); }

 private:
  struct Measured {
    bool Done = false;
    std::string Text, FontFamily;
    float Size = 0;
    bool Bold = false, Italic = false;
    double Width = 0, Height = 0;
    float Ascent = 0;
  };
  mutable Measured measured_;
};

}  // namespace gr
