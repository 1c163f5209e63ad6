// The opening road of SVG files: own dialect, general reader, renderer.
#include "core/vector/SvgFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/image/Geometry.h"
#include "core/image/Numerics.h"
#include "core/vector/SvgImport.h"

namespace gr::SvgFile {
namespace {

// Tab to carriage return is one run of character codes, so the test covers line breaks, vertical
// tab and form feed without depending on the locale.
bool IsNumberSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int OpenSize(int size) {
  if (size < -1) return -1;
  if (size > 0 && size < 64) return 64;
  return std::min(size, MaxSide);
}

float Scale(float longestSide, bool enlarge, int size) {
  // Written as a negated comparison so that a NaN side also gives 1.
  if (!(longestSide > 0.0f)) return 1.0f;
  if (size > 0) return F(size / static_cast<double>(longestSide));
  if (size < 0 && enlarge) return std::max(1.0f, F(1024.0 / longestSide));
  return 1.0f;
}

namespace {

std::optional<VectorPicture> ReadAnyDialect(std::string_view text, int size, const OpenBudget& budget) {
  // The marker alone does not settle it: when ParseOwn yields nothing, the text still goes to the
  // general reader below.
  if (text.find(Marker) != std::string_view::npos) {
    if (std::optional<VectorPicture> own = ParseOwn(text, &budget)) {
      // Enlarging is off here, so the automatic size leaves an own file at its declared size. A
      // 300 x 200 picture opened at 600 gets the factor 2 and becomes 600 x 400.
      const float f = Scale(static_cast<float>(std::max(own->Width, own->Height)), false, size);
      const int32_t w = std::max(1, RoundToInt32(static_cast<double>(own->Width) * f));
      const int32_t h = std::max(1, RoundToInt32(static_cast<double>(own->Height) * f));
      // Skipping the resize at equal size hands back exactly what was read.
      if (w == own->Width && h == own->Height) return own;
      return Geometry::ResizeVector(*own, w, h);
    }
  }
  return Import::Read(text, size, &budget);
}

// rows runs on across calls, so cap limits the whole picture and not one group of shapes.
void AddShapeRows(const SharedArray<VectorShape>& shapes, int64_t times, int64_t cap, int64_t& rows) {
  if (!shapes) return;
  for (const VectorShape& shape : *shapes) {
    if (!shape.Loops) continue;
    for (const LoopRef& loop : *shape.Loops) {
      float y = loop->Start.Y;
      for (const VectorSegment& segment : loop->Segments) {
        float low = std::min(y, segment.End.Y), high = std::max(y, segment.End.Y);
        // A curve stays within the span of its end and control points, so including them can
        // overstate its rows but not understate them.
        if (segment.Curve) {
          low = std::min({low, segment.C1.Y, segment.C2.Y});
          high = std::max({high, segment.C1.Y, segment.C2.Y});
        }
        const double span = static_cast<double>(high) - low;
        // A segment from y = 10 to y = 40 adds 31 rows per pass. A span that is not finite counts
        // as cap, which takes the total past cap at once, and the 1e12 limit keeps the cast in
        // range.
        rows += times * (1 + (std::isfinite(span) ? static_cast<int64_t>(std::min(span, 1e12)) : cap));
        y = segment.End.Y;
      }
      // The edge that closes the loop.
      const double back = std::fabs(static_cast<double>(loop->Start.Y) - y);
      rows += times * (1 + (std::isfinite(back) ? static_cast<int64_t>(std::min(back, 1e12)) : cap));
      if (rows > cap) return;
    }
  }
}

}  // namespace

// A result above cap means only "more than cap": each group still to come adds at most one more
// loop before it returns.
int64_t DrawCost(const VectorPicture& picture, int64_t cap) {
  int64_t rows = 0;
  AddShapeRows(picture.Shapes, 1, cap, rows);
  if (picture.Overlay) AddShapeRows(picture.Overlay->Shapes, std::max(1, picture.Overlay->Passes), cap, rows);
  if (picture.Patches)
    for (const VectorPatch& patch : *picture.Patches) AddShapeRows(patch.Shapes, 1, cap, rows);
  return rows;
}

std::optional<VectorPicture> Read(std::string_view text, int size, const OpenBudget& budget) {
  budget.Check();
  std::optional<VectorPicture> picture = ReadAnyDialect(text, OpenSize(size), budget);
  if (picture) {
    // The time is taken after reading, so what the reader used up is no longer available for
    // drawing. With 2000 ms left, 12,000,000 rows are affordable.
    const int64_t affordable = budget.Left().count() * DrawRowsPerMillisecond;
    if (DrawCost(*picture, affordable) > affordable) throw TooComplex();
  }
  return picture;
}

std::optional<float> ParseNumber(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsNumberSpace(text[begin])) ++begin;
  while (end > begin && IsNumberSpace(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  bool negative = false;
  // std::from_chars accepts a minus but no plus, so the sign is taken off here and put back at the
  // end.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Digits or a point must follow the sign: no second sign, no "inf" or "nan".
  if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) return std::nullopt;
  const char* first = text.data();
  const char* last = first + text.size();
  float value = 0.0f;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    // Too small for a float reads as zero; too large is not a number here.
    if (ptr != last) return std::nullopt;
    // from_chars reports too large and too small alike, so the text is read again as a double to
    // tell them apart: "1e-50" becomes 0, while "1e39" is refused.
    double wide = 0.0;
    auto [widePtr, wideEc] = std::from_chars(first, last, wide);
    if (wideEc == std::errc()) {
      if (std::fabs(wide) > std::numeric_limits<float>::max()) return std::nullopt;
      value = static_cast<float>(std::fabs(wide));
    } else {
      // Out of range for a double too: small with a negative exponent.
      const size_t e = text.find_first_of("eE");
      // "1e-400" does not fit a double either, and the minus after its exponent letter marks it as
      // small; "1e400" has none and is refused.
      if (e == std::string_view::npos || e + 1 >= text.size() || text[e + 1] != '-') return std::nullopt;
      value = 0.0f;
    }
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // Text left over after the number, as in "12px", makes the whole text invalid.
  if (ptr != last) return std::nullopt;
  return negative ? -value : value;
}

float ParseFloat(std::string_view text, float fallback) { return ParseNumber(text).value_or(fallback); }

}  // namespace gr::SvgFile
