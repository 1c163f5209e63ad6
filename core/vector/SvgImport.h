// The general SVG reader: turns an SVG file written by any other program
// into flat-coloured shapes. It builds no XML tree: its own tag scanner makes
// two passes over the text (style sheets and gradient colours first, then
// the elements with a stack of inherited styles), and every filled or
// stroked outline becomes one shape. Text, images, clipping, masks,
// filters, patterns, markers and use references are not read: a document
// with any of them gives nothing, so that opening hands it to the renderer
// whole instead of dropping those parts. Malformed text never raises an
// error; an opening budget that runs out does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/image/Matrix.h"
#include "core/image/Paint.h"
#include "core/image/Path.h"
#include "core/vector/SvgBudget.h"
#include "core/vector/VectorPicture.h"

namespace gr::SvgFile {

class Import {
 public:
  // One scanned tag.
  struct Tag {
    // Local name in lower case, any prefix up to the first ':' removed.
    std::string Name;
    // Names as written (prefixes kept) and values, in the order of first
    // appearance; a repeated name keeps its last value.
    std::vector<std::pair<std::string, std::string>> Attributes;
    // An end tag.
    bool Closes = false;
    // Ends with "/>" (or holds a '/' among its attributes).
    bool Empty = false;

    // The value of the attribute of exactly that name, or "".
    const std::string& Get(std::string_view name) const;
    void Set(std::string name, std::string value);
    bool operator==(const Tag&) const = default;
    // "Tag { Name = rect, Attributes = { x = 1, … }, Closes = false, Empty = true }".
    std::string ToString() const;
  };

  // The computed style of one element, copied from its parent's.
  struct Style {
    // Paint texts, trimmed and in lower case (the id inside url(#id) keeps
    // its case); parsed when the shape is emitted.
    std::string Fill = "black";
    std::string Stroke = "none";
    float StrokeWidth = 1.0f;
    float MiterLimit = 4.0f;
    // The product of every opacity of the element and its ancestors.
    float Opacity = 1.0f;
    float FillOpacity = 1.0f;
    float StrokeOpacity = 1.0f;
    StrokeCap LineCap = StrokeCap::Butt;
    StrokeJoin LineJoin = StrokeJoin::Miter;
    bool EvenOdd = false;
    // Set by display none or visibility hidden/collapse; never cleared.
    bool Hidden = false;
    // From the element's user space to document space.
    Matrix Transform;
  };

  // A collected outline in document space: a fill (Path already in document
  // space), or a stroke kept as its centre line in user space with the
  // matrix to document space, outlined once the picture's scale is known so
  // that its curves and round parts are as fine as the output needs.
  struct Outline {
    Path Geometry;
    uint32_t Color = 0;
    bool IsStroke = false;
    Paint Pen;
    Matrix ToDocument;
  };

  // Elements whose content only the renderer draws.
  static bool IsRendererOnly(std::string_view name);

  // Without a budget the reading is not bounded in time.
  explicit Import(std::string_view text, const OpenBudget* budget = nullptr) : Text(text), Budget(budget) {}

  // The picture of a foreign SVG text at the requested size (negative
  // automatic, 0 natural, else the longer side), or nothing: also for a
  // document with an element that only the renderer draws, or with an
  // outline whose union would take too long.
  static std::optional<VectorPicture> Read(std::string_view text, int size, const OpenBudget* budget = nullptr);

  // The next tag from position (advanced past it), or nothing at the end.
  std::optional<Tag> NextTag(size_t& position) const;

  // --- Values ---------------------------------------------------------------
  // Every number of a text: digits, signs, points and exponents; a token
  // that is not a number counts as 0.
  static std::vector<float> Numbers(std::string_view text);
  // A length in pixels (mm, cm, in, pt, pc converted at 96 per inch);
  // percentages and texts without a number give the default.
  static float ParseLength(std::string_view text, float fallback);
  // An opaque colour, or nothing for none, unknown names and forms.
  std::optional<uint32_t> ParseColour(std::string_view text) const;
  // A colour text of the gradient of that id, through at most 8 references.
  std::string ResolvePaint(std::string_view id) const;
  // The transform list as one matrix; later functions apply first.
  static Matrix ParseTransform(std::string_view text);
  // The value of a CSS named colour (148 names), or nothing.
  static std::optional<uint32_t> NamedColour(std::string_view name);
  // Every name of that table, in alphabetical order.
  static std::vector<std::string_view> NamedColourNames();

  // --- Passes -----------------------------------------------------------------
  void ReadDefs();
  void ReadCss(std::string sheet);
  void ReadElements();
  void ReadAttributes(const Tag& tag, Style& style) const;
  static void ApplyDeclarations(std::string_view declarations, Style& style);
  // Declarations with the same effect as the text, keeping only those that
  // decide a property: for a rule repeated many times.
  static std::string Shorten(std::string_view declarations);
  static void ApplyStyle(Style& style, std::string_view name, std::string_view value);

  // --- Shapes (geometry half) -------------------------------------------------
  // The element's outline in user space, or nothing; a line sets the
  // style's Fill to "none".
  std::optional<Path> ReadShape(const Tag& tag, Style& style) const;
  // Appends the fill and the stroke of the outline (zero, one or two).
  void AddShape(const Path& path, const Style& style);
  // Appends the path moved into document space, when it has any verb.
  void AddPath(const Path& path, const Matrix& matrix, uint32_t colour);
  // The picture of the collected outlines at the requested size; nothing
  // (with UnionTooLarge set) when an outline's union would be too slow.
  std::optional<VectorPicture> Build(int size);

  std::string_view Text;
  const OpenBudget* Budget = nullptr;
  // The renderer-only elements met, each name once, in document order.
  std::vector<std::string> Dropped;
  // Build gave up on an outline whose union is beyond the cost cap.
  bool UnionTooLarge = false;
  // CSS declarations by selector ("rect", ".class", "#id").
  std::unordered_map<std::string, std::string> Rules;
  // Shortened declarations of the long rules, made when first applied.
  mutable std::unordered_map<std::string, std::string> Shortened;
  // Per gradient id: "c:" and a colour text, "r:" and another id, or "".
  std::unordered_map<std::string, std::string> Paints;
  std::vector<Outline> Shapes;
  float Width = 0.0f;
  float Height = 0.0f;
  bool RootSeen = false;
  bool HasViewBox = false;
  // The root's view box as corners MinX, MinY, MaxX, MaxY.
  Rect ViewBox;
};

}  // namespace gr::SvgFile
