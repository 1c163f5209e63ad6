// The reader of the program's own SVG icons and of the SVG texts the code
// composes: a small SVG subset (groups, lines, paths, rectangles, circles,
// ellipses, polygons and text; fills, strokes, caps, joins and fill rules;
// translations and scalings; style rules by class name) recorded once into a
// picture that replays onto any painter at any scale. The embedded icons are
// read on first use and kept for the life of the process.
#pragma once

#include <QByteArray>
#include <QPicture>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class QPainter;

namespace gr {

class SvgPicture {
 public:
  // The recorded drawing in the document's user coordinates.
  std::shared_ptr<const QPicture> Picture;
  // The document's coordinate box; also the recording's bounds.
  QRectF ViewBox;

  // What an element inherits from its parent; a child's changes stay its own.
  struct PaintState {
    bool Fill = true;
    uint32_t FillColor = 0xFF000000;
    bool Stroke = false;
    uint32_t StrokeColor = 0;
    float StrokeWidth = 1;
    Qt::PenCapStyle LineCap = Qt::FlatCap;
    Qt::PenJoinStyle LineJoin = Qt::MiterJoin;
    bool EvenOdd = false;
  };

  // The embedded icon Assets/Icons/<name>.svg, read once. Throws DataError
  // for a missing or unreadable icon (nothing is kept for that name).
  static std::shared_ptr<const SvgPicture> Icon(const QString& name);

  // Reads an SVG document. The XML parser resolves no document type and no
  // external entity; a document that is not well formed, a list item or a
  // percentage that is not a number throw DataError.
  static SvgPicture Parse(const QByteArray& document);

  // Replays the picture so that its view box fills target.
  void Draw(QPainter& painter, const QRectF& target) const;

  // A colour: paint off for "none", else on with the colour ("currentColor",
  // "black", "white", "red" by name; #RGB, #ARGB, #RRGGBB, #AARRGGBB; black
  // for anything else).
  static std::pair<bool, uint32_t> ParseColor(std::string_view text);

  // A length: the default when empty; a percentage of the reference; "px"
  // dropped; the default when not a decimal number.
  static double ParseLength(std::string_view text, double fallback, double reference);

  // Numbers separated by spaces, commas, tabs and line ends; throws
  // DataError when a part is not a number.
  static std::vector<double> Numbers(std::string_view text);

  // Applies "translate(…)" and "scale(…)" in their written order; every other
  // function is ignored.
  static void ApplyTransform(QPainter& painter, std::string_view text);
};

}  // namespace gr
