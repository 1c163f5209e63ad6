/*
 * SVG documents are read into recorded QPictures that can be replayed at any size. Icon finds a
 * document by name among the resources, and Parse turns it into an element tree, gathers its style
 * rules and lets Reader paint the tree into the picture. Reader descends through groups, passing
 * the paint state down and converting shapes to outlines. Finished icons stay in a cache shared
 * between threads. Malformed XML and unreadable numbers in lists raise DataError.
 */
#include "app/Controls/SvgPicture.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QXmlStreamReader>

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "app/Controls/FmxText.h"
#include "core/Errors.h"
#include "core/vector/SvgGeometry.h"

namespace gr {
namespace {

// One element of the document tree.
struct Element {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Attributes;  // in document order
  std::vector<Element> Children;
  std::string Text;  // the text content of the element and its descendants

  // Returns the first match, or null when there is none. The pointer leads into this element, so
  // it is valid only while Attributes stays unchanged.
  const std::string* Attribute(std::string_view name) const {
    for (const auto& [key, value] : Attributes)
      if (key == name) return &value;
    return nullptr;
  }
};

std::string_view Trim(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Each character in separators splits on its own, and empty parts are dropped: "a;;b" split at ";"
// gives "a" and "b". The parts are views into text and must not outlive it. The extra round at i
// == text.size() closes the last part.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Reads a number only if the whole text is one: ".5" and "1e3" pass, "12px" gives none. The sign
// is taken off by hand because from_chars refuses a leading plus. Requiring a digit or a dot next
// keeps out "+-5", "inf" and "nan".
std::optional<double> Decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.'))
    return std::nullopt;
  double value = 0;
  auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || rest != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

// Reads the document into a tree; text content is gathered upwards.
Element ReadTree(const QByteArray& document) {
  QXmlStreamReader xml(document);
  // The elements begun but not yet ended, outermost first. An element joins its parent's children
  // only when it ends, complete with its own children.
  std::vector<Element> open;
  Element root;
  bool haveRoot = false;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement: {
        Element element;
        // The local name leaves out a namespace prefix, so a prefixed namedview element still
        // matches the plain name that Reader skips.
        element.Name = xml.name().toString().toStdString();
        for (const QXmlStreamAttribute& attribute : xml.attributes())
          element.Attributes.emplace_back(attribute.name().toString().toStdString(), attribute.value().toString().toStdString());
        open.push_back(std::move(element));
        break;
      }
      case QXmlStreamReader::EndElement: {
        Element done = std::move(open.back());
        open.pop_back();
        if (open.empty()) {
          root = std::move(done);
          haveRoot = true;
        } else {
          // Appending at the child's end keeps the text in document order: "a", a child holding
          // "b", then "c" give the parent "abc".
          open.back().Text += done.Text;
          open.back().Children.push_back(std::move(done));
        }
        break;
      }
      case QXmlStreamReader::Characters:
        if (!open.empty()) open.back().Text += xml.text().toString().toStdString();
        break;
      default:
        break;  // document type declarations, comments and instructions are passed over
    }
  }
  // An error also ends the loop above, so it has to be checked before the tree is used.
  if (xml.hasError()) throw DataError("The SVG document is not well formed: " + xml.errorString().toStdString());
  if (!haveRoot) throw DataError("The SVG document has no root element.");
  return root;
}

// Searches the whole tree, including defs, whose contents Reader does not draw.
void CollectStyles(const Element& element, std::map<std::string, std::string, std::less<>>& rules) {
  for (const Element& child : element.Children) {
    if (child.Name == "style") {
      for (std::string_view part : Split(child.Text, "}")) {
        std::vector<std::string_view> pieces;
        size_t brace = part.find('{');
        // Splitting at "}" leaves pieces such as ".a{fill:red". A piece without "{" is no rule,
        // and one with a second "{" is nested; both are passed over.
        if (brace == std::string_view::npos || part.find('{', brace + 1) != std::string_view::npos) continue;
        std::string_view key = Trim(part.substr(0, brace));
        while (!key.empty() && key.front() == '.') key.remove_prefix(1);
        // A later rule with the same key replaces the earlier one entirely; their declarations are
        // not merged.
        rules[std::string(key)] = std::string(part.substr(brace + 1));
      }
    }
    CollectStyles(child, rules);
  }
}

// Going through fromRgba keeps the alpha, which QColor's constructor from a QRgb value ignores.
QColor ToColor(uint32_t argb) { return QColor::fromRgba(argb); }

// Paints the element tree depth first. ReadElement and Outline call each other: ReadElement sets
// up state and transform, and Outline goes back to it for the children of a group.
class Reader {
 public:
  Reader(QPainter& painter, QRectF viewBox, std::map<std::string, std::string, std::less<>> rules)
      : painter_(painter), viewBox_(viewBox), rules_(std::move(rules)) {}

  // The state is passed by value: what an element sets reaches its descendants but not its
  // siblings.
  void ReadElement(const Element& element, SvgPicture::PaintState state) {
    static const char* const skipped[] = {"defs", "style", "metadata", "namedview", "title", "desc"};
    for (const char* name : skipped)
      if (element.Name == name) return;

    // Later steps overwrite earlier ones: class rules first, in the order the classes are listed,
    // then the element's attributes, then its style attribute. With a class giving red and a fill
    // attribute giving white, the result is white.
    if (const std::string* classes = element.Attribute("class"))
      for (std::string_view name : Split(*classes, " "))
        if (auto rule = rules_.find(name); rule != rules_.end()) ApplyDeclarations(rule->second, state);
    for (const auto& [name, value] : element.Attributes) ApplyProperty(name, value, state);
    if (const std::string* style = element.Attribute("style")) ApplyDeclarations(*style, state);

    painter_.save();
    if (const std::string* transform = element.Attribute("transform")) SvgPicture::ApplyTransform(painter_, *transform);
    // For a group this call paints the children, so it must come after the transform and before
    // the restore. The path it returns is then empty, and nothing more is painted.
    QPainterPath outline = Outline(element, state);
    if (!outline.isEmpty()) {
      outline.setFillRule(state.EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
      if (state.Fill && element.Name != "line") painter_.fillPath(outline, ToColor(state.FillColor));
      // Zero has to be excluded because Qt draws a pen of width 0 as a one-pixel line, while SVG
      // draws no stroke. The stroke comes after the fill and lies on top of it.
      if (state.Stroke && state.StrokeWidth > 0) {
        QPen pen(ToColor(state.StrokeColor), state.StrokeWidth, Qt::SolidLine, state.LineCap, state.LineJoin);
        // SVG's initial miter limit is 4, while Qt's pens start at 2.
        pen.setMiterLimit(4);
        painter_.strokePath(outline, pen);
      }
    }
    painter_.restore();
  }

 private:
  // Names it does not know are ignored, which lets ReadElement pass it all the attributes,
  // geometry included.
  static void ApplyProperty(std::string_view name, std::string_view value, SvgPicture::PaintState& state) {
    if (name == "fill") {
      std::tie(state.Fill, state.FillColor) = SvgPicture::ParseColor(value);
    } else if (name == "stroke") {
      std::tie(state.Stroke, state.StrokeColor) = SvgPicture::ParseColor(value);
    } else if (name == "stroke-width") {
      state.StrokeWidth = static_cast<float>(SvgPicture::ParseLength(value, 1, 0));
    } else if (name == "stroke-linecap") {
      state.LineCap = value == "round" ? Qt::RoundCap : value == "square" ? Qt::SquareCap : Qt::FlatCap;
    } else if (name == "stroke-linejoin") {
      state.LineJoin = value == "round" ? Qt::RoundJoin : value == "bevel" ? Qt::BevelJoin : Qt::MiterJoin;
    } else if (name == "fill-rule") {
      state.EvenOdd = value == "evenodd";
    }
  }

  static void ApplyDeclarations(std::string_view text, SvgPicture::PaintState& state) {
    for (std::string_view part : Split(text, ";")) {
      const size_t colon = part.find(':');
      // Parts without a colon, or with nothing before it, are not declarations.
      if (colon == std::string_view::npos || colon == 0) continue;
      ApplyProperty(Trim(part.substr(0, colon)), Trim(part.substr(colon + 1)), state);
    }
  }

  double Length(const Element& element, std::string_view name, double reference = 0) const {
    const std::string* value = element.Attribute(name);
    return value ? SvgPicture::ParseLength(*value, 0, reference) : 0;
  }

  // Returns the shape in the element's own coordinates. It stays empty for groups, for names not
  // handled here and for path data that cannot be parsed, and the caller then paints nothing.
  QPainterPath Outline(const Element& element, const SvgPicture::PaintState& state) {
    QPainterPath path;
    const std::string& name = element.Name;
    if (name == "g" || name == "svg") {
      for (const Element& child : element.Children) ReadElement(child, state);
    } else if (name == "line") {
      path.moveTo(Length(element, "x1"), Length(element, "y1"));
      path.lineTo(Length(element, "x2"), Length(element, "y2"));
    } else if (name == "path") {
      if (const std::string* data = element.Attribute("d"))
        if (std::optional<Path> parsed = SvgGeometry::ParsePathData(*data)) path = ToPainterPath(*parsed);
    } else if (name == "rect") {
      const double x = Length(element, "x"), y = Length(element, "y");
      const double w = Length(element, "width"), h = Length(element, "height");
      std::optional<double> rx, ry;
      if (const std::string* v = element.Attribute("rx")) rx = Decimal(Trim(*v));
      if (const std::string* v = element.Attribute("ry")) ry = Decimal(Trim(*v));
      // A missing or unreadable radius takes the other one's value: rx = 4 alone gives 4 and 4.
      // With neither, both become 0 and a plain rectangle is added.
      if (!rx) rx = ry.value_or(0);
      if (!ry) ry = rx;
      if (*rx > 0 || *ry > 0) {
        Path rounded;
        SvgGeometry::AddRoundRect(rounded, Rect::FromXYWH(float(x), float(y), float(w), float(h)), float(*rx),
                                  float(*ry));
        path = ToPainterPath(rounded);
      } else {
        path.addRect(QRectF(x, y, w, h));
      }
    } else if (name == "circle") {
      // The circle is an oval in its bounding square: cx = 12 and r = 10 span 2 to 22.
      const double r = Length(element, "r");
      Path circle;
      SvgGeometry::AddOval(circle, Rect{float(Length(element, "cx") - r), float(Length(element, "cy") - r),
                                        float(Length(element, "cx") + r), float(Length(element, "cy") + r)});
      path = ToPainterPath(circle);
    } else if (name == "ellipse") {
      const double cx = Length(element, "cx"), cy = Length(element, "cy");
      const double rx = Length(element, "rx"), ry = Length(element, "ry");
      Path oval;
      SvgGeometry::AddOval(oval, Rect{float(cx - rx), float(cy - ry), float(cx + rx), float(cy + ry)});
      path = ToPainterPath(oval);
    } else if (name == "polygon") {
      const std::string* points = element.Attribute("points");
      const std::vector<double> numbers = points ? SvgPicture::Numbers(*points) : std::vector<double>();
      // Numbers are taken in pairs; an odd one left at the end is ignored.
      for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
        if (i == 0) path.moveTo(numbers[0], numbers[1]);
        else path.lineTo(numbers[i], numbers[i + 1]);
      }
      if (numbers.size() >= 2) path.closeSubpath();
    } else if (name == "text") {
      path = TextOutline(element);
    }
    return path;
  }

  QPainterPath TextOutline(const Element& element) const {
    // White space is collapsed: leading space goes, inner runs become one space, and a single
    // trailing space survives. That trailing space counts in the width measured for a centred
    // text.
    std::string words;
    for (std::string_view word : Split(element.Text, " \t\n\r\f\v")) {
      if (!words.empty()) words += ' ';
      words += word;
    }
    if (!element.Text.empty() && std::string_view(" \t\n\r\f\v").find(element.Text.back()) != std::string_view::npos)
      words += ' ';
    const std::string* sizeText = element.Attribute("font-size");
    const double size = sizeText ? SvgPicture::ParseLength(*sizeText, 16, 0) : 16;
    QPaintDevice* device = FmxText::LayoutDevice();
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    // Converts pixels to points at 96 pixels per inch: 16 becomes 12.
    font.setPointSizeF(size * 72 / 96);
    // Binds the font to the layout device, the same one the metrics below use, so that measured
    // width and outline agree.
    font = QFont(font, device);
    const QString text = QString::fromStdString(words);
    double x = element.Attribute("x") ? SvgPicture::ParseLength(*element.Attribute("x"), 0, viewBox_.width()) : 0;
    const double y =
        element.Attribute("y") ? SvgPicture::ParseLength(*element.Attribute("y"), 0, viewBox_.height()) : 0;
    const std::string* anchor = element.Attribute("text-anchor");
    // A centred text 10 wide at x = 12 starts at 7.
    if (anchor && *anchor == "middle") x -= QFontMetricsF(font, device).horizontalAdvance(text) / 2;
    QPainterPath path;
    path.addText(QPointF(x, y), font, text);
    return path;
  }

  static QPainterPath ToPainterPath(const Path& source) {
    QPainterPath path;
    // Index of the next unread point. Move and Line use one point, Quad two, Cubic three and Close
    // none, so Points must hold exactly what the verbs ask for.
    size_t point = 0;
    const auto& p = source.Points;
    for (PathVerb verb : source.Verbs) {
      switch (verb) {
        case PathVerb::Move: path.moveTo(p[point].X, p[point].Y); point += 1; break;
        case PathVerb::Line: path.lineTo(p[point].X, p[point].Y); point += 1; break;
        case PathVerb::Quad: path.quadTo(p[point].X, p[point].Y, p[point + 1].X, p[point + 1].Y); point += 2; break;
        case PathVerb::Cubic:
          path.cubicTo(p[point].X, p[point].Y, p[point + 1].X, p[point + 1].Y, p[point + 2].X, p[point + 2].Y);
          point += 3;
          break;
        case PathVerb::Close: path.closeSubpath(); break;
      }
    }
    return path;
  }

  QPainter& painter_;
  // Reference for text positions given as percentages.
  QRectF viewBox_;
  // The transparent comparison lets class names be looked up as string views without building
  // strings.
  std::map<std::string, std::string, std::less<>> rules_;
};

// Guards the map returned by Cache; hold it for as long as the map is in use.
std::mutex cacheLock;
std::map<QString, std::shared_ptr<const SvgPicture>>& Cache() {
  static std::map<QString, std::shared_ptr<const SvgPicture>> cache;
  return cache;
}

}  // namespace

// Returns whether to paint at all, and the colour as 0xAARRGGBB. Text it cannot read becomes
// opaque black; only "none" switches painting off.
std::pair<bool, uint32_t> SvgPicture::ParseColor(std::string_view text) {
  if (text == "none") return {false, 0};
  if (text == "currentColor" || text == "black") return {true, 0xFF000000};
  if (text == "white") return {true, 0xFFFFFFFF};
  if (text == "red") return {true, 0xFFFF0000};
  std::string_view hex = Trim(text);
  while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  uint32_t digits[8];
  if (hex.size() > 8 || hex.empty()) return {true, 0xFF000000};
  for (size_t i = 0; i < hex.size(); ++i) {
    const char c = hex[i];
    if (c >= '0' && c <= '9') digits[i] = c - '0';
    else if (c >= 'a' && c <= 'f') digits[i] = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digits[i] = c - 'A' + 10;
    else return {true, 0xFF000000};
  }
  auto pair = [&](size_t i) { return digits[i] * 16 + digits[i + 1]; };
  // Multiplying by 17 doubles a hex digit: 8 becomes 0x88. So "#f80" gives 0xFFFF8800.
  auto twice = [&](size_t i) { return digits[i] * 17; };
  switch (hex.size()) {
    case 3: return {true, 0xFF000000 | twice(0) << 16 | twice(1) << 8 | twice(2)};
    // With four or eight digits the alpha comes first, not last as in CSS: "#80FF0000" is red at
    // about half opacity.
    case 4: return {true, twice(0) << 24 | twice(1) << 16 | twice(2) << 8 | twice(3)};
    case 6: return {true, 0xFF000000 | pair(0) << 16 | pair(2) << 8 | pair(4)};
    case 8: return {true, pair(0) << 24 | pair(2) << 16 | pair(4) << 8 | pair(6)};
    default: return {true, 0xFF000000};
  }
}

// "12px" gives 12 and "50%" of a reference of 24 gives 12. Empty text and units other than px give
// the fallback, but a malformed percentage throws.
double SvgPicture::ParseLength(std::string_view text, double fallback, double reference) {
  text = Trim(text);
  if (text.empty()) return fallback;
  if (text.back() == '%') {
    std::optional<double> percent = Decimal(Trim(text.substr(0, text.size() - 1)));
    if (!percent) throw DataError("Not a percentage: " + std::string(text));
    return *percent / 100 * reference;
  }
  if (text.size() >= 2 && text.substr(text.size() - 2) == "px") text.remove_suffix(2);
  return Decimal(text).value_or(fallback);
}

// A single unreadable part throws, so one bad number in a view box, a point list or a transform
// makes the whole document fail.
std::vector<double> SvgPicture::Numbers(std::string_view text) {
  std::vector<double> numbers;
  for (std::string_view part : Split(text, " ,\t\n\r")) {
    std::optional<double> value = Decimal(part);
    if (!value) throw DataError("Not a number: " + std::string(part));
    numbers.push_back(*value);
  }
  return numbers;
}

// Applies the functions from left to right. QPainter puts each new step before the existing ones,
// as SVG requires: "translate(2,3) scale(2)" takes (1, 1) to (2, 2) and then to (4, 5). Functions
// other than these two leave the painter as it is.
void SvgPicture::ApplyTransform(QPainter& painter, std::string_view text) {
  for (std::string_view part : Split(text, ")")) {
    const size_t open = part.find('(');
    if (open == std::string_view::npos) continue;
    const std::string_view name = Trim(part.substr(0, open));
    const std::vector<double> args = Numbers(part.substr(open + 1));
    if (args.empty()) continue;
    if (name == "translate") {
      const double tx = args[0], ty = args.size() > 1 ? args[1] : 0;
      if (tx != 0 || ty != 0) painter.translate(tx, ty);
    } else if (name == "scale") {
      // A single factor scales both axes, whereas a lone translate value moves only x.
      const double sx = args[0], sy = args.size() > 1 ? args[1] : sx;
      if (sx != 1 || sy != 1) painter.scale(sx, sy);
    }
  }
}

SvgPicture SvgPicture::Parse(const QByteArray& document) {
  const Element root = ReadTree(document);
  SvgPicture result;
  std::vector<double> box;
  if (const std::string* viewBox = root.Attribute("viewBox")) box = Numbers(*viewBox);
  // Only a view box of exactly four numbers is used. Otherwise width and height count, each 24 by
  // default: a width of 32 alone gives 32 x 24.
  if (box.size() == 4) {
    result.ViewBox = QRectF(box[0], box[1], box[2], box[3]);
  } else {
    const std::string* width = root.Attribute("width");
    const std::string* height = root.Attribute("height");
    result.ViewBox = QRectF(0, 0, width ? ParseLength(*width, 24, 0) : 24, height ? ParseLength(*height, 24, 0) : 24);
  }
  std::map<std::string, std::string, std::less<>> rules;
  // Collected before painting, because a style element may come after the shapes that use it.
  CollectStyles(root, rules);
  auto picture = std::make_shared<QPicture>();
  {
    // The inner block ends the painter, and with it the recording, before the picture is used.
    QPainter painter(picture.get());
    painter.setRenderHint(QPainter::Antialiasing, true);
    Reader(painter, result.ViewBox, std::move(rules)).ReadElement(root, PaintState());
  }
  // Replaces the bounds Qt gathered while recording with the view box, rounded outwards to whole
  // units.
  picture->setBoundingRect(result.ViewBox.toAlignedRect());
  result.Picture = std::move(picture);
  return result;
}

std::shared_ptr<const SvgPicture> SvgPicture::Icon(const QString& name) {
  // Held while the file is read and parsed, so threads asking for the same icon at once parse it
  // only once; the others wait.
  std::lock_guard lock(cacheLock);
  auto& cache = Cache();
  if (auto found = cache.find(name); found != cache.end()) return found->second;
  QFile file(QStringLiteral(":/Assets/Icons/") + name + QStringLiteral(".svg"));
  if (!file.open(QIODevice::ReadOnly)) throw DataError("No icon named " + name.toStdString());
  auto picture = std::make_shared<const SvgPicture>(Parse(file.readAll()));
  // Reached only on success: a missing or broken icon throws earlier and is tried again on the
  // next call. Entries are not removed afterwards.
  cache.emplace(name, picture);
  return picture;
}

// Stretches the view box over the target without keeping its aspect. The calls act on points in
// reverse: the view box's corner moves to the origin, then comes the scaling, then the move to the
// target. A 24-wide box in a 48-wide target is scaled by 2.
void SvgPicture::Draw(QPainter& painter, const QRectF& target) const {
  if (!Picture || ViewBox.width() <= 0 || ViewBox.height() <= 0) return;
  painter.save();
  painter.translate(target.topLeft());
  painter.scale(target.width() / ViewBox.width(), target.height() / ViewBox.height());
  painter.translate(-ViewBox.topLeft());
  painter.drawPicture(QPointF(0, 0), *Picture);
  painter.restore();
}

}  // namespace gr
