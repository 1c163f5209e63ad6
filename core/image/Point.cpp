/*
 * Writes points and rectangles as one line of text; the doubled braces print as single ones.
 */
#include "core/image/Point.h"

#include <fmt/format.h>

namespace gr {

std::string Point::ToString() const { return fmt::format("Point {{ X = {}, Y = {} }}", X, Y); }

std::string Rect::ToString() const {
  return fmt::format("Rect {{ Left = {}, Top = {}, Right = {}, Bottom = {} }}", Left, Top, Right, Bottom);
}

}  // namespace gr
