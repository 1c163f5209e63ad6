/*
 * Hands the parent item on to SkiaControl; Painter starts out empty.
 */
#include "app/Controls/PaintBox.h"

namespace gr {

PaintBox::PaintBox(QQuickItem* parent) : SkiaControl(parent) {}

}  // namespace gr
