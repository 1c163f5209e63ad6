/*
 * Measures the mark's text lazily: the getters call Layout first, which measures again only when
 * an input differs from the cached copy.
 */
#include "app/mainwindow/TextMark.h"

#include "core/effects/photolab/PaintKit.h"
#include "core/image/Text.h"

namespace gr {

void TextMark::Layout() const {
  Measured& m = measured_;
  if (m.Done && m.Text == Text && m.FontFamily == FontFamily && m.Size == Size && m.Bold == Bold &&
      m.Italic == Italic)
    return;
  const Font font = PaintKit::MakeFont(FontFamily, Bold, Italic, Size);
  const FontMetrics metrics = Text::Metrics(font);
  // Height adds both metrics, while the ascent is stored negated: ascent 18 and descent 4 give 22
  // and -18.
  m = Measured{true, Text, FontFamily, Size, Bold, Italic, Text::Measure(Text, font),
               static_cast<double>(metrics.Descent) + metrics.Ascent, -metrics.Ascent};
}

double TextMark::Width() const {
  Layout();
  return measured_.Width;
}

double TextMark::Height() const {
  Layout();
  return measured_.Height;
}

float TextMark::Ascent() const {
  Layout();
  return measured_.Ascent;
}

}  // namespace gr
