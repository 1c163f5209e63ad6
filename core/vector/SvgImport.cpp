// The document half of the general SVG reader: the tag scanner, the pass
// that collects style sheets and gradient colours, the element walk and the
// style cascade.
#include "core/vector/SvgImport.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/files/TextFile.h"
#include "core/vector/SvgFile.h"

namespace gr::SvgFile {
namespace {

// Elements whose whole subtree the walk skips.
constexpr std::array<std::string_view, 16> kSkippedElements = {
    "clippath", "defs",   "desc",    "filter", "foreignobject", "image",  "lineargradient", "marker",
    "mask",     "metadata", "pattern", "radialgradient", "style", "symbol", "text", "title"};

// Elements whose drawing the reader leaves out (their own content, or what
// they do to other elements), so that a document holding any of them is
// drawn by the renderer instead.
constexpr std::array<std::string_view, 8> kRendererOnly = {"clippath", "filter", "image", "marker",
                                                           "mask",     "pattern", "text", "use"};

// A tag with more attributes than this finds repeated names through an index.
constexpr size_t kIndexedAttributes = 16;
// Rules longer than this are applied in their shortened form.
constexpr size_t kLongRule = 4096;

// The list is in lower case and the match is exact, so the name must come from NextTag, which
// lowers it; "clipPath" as written in a document would not be found.
bool IsSkipped(std::string_view name) {
  return std::find(kSkippedElements.begin(), kSkippedElements.end(), name) != kSkippedElements.end();
}

bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool IsGradient(std::string_view name) { return name == "lineargradient" || name == "radialgradient"; }

// The text with every occurrence of from replaced by the character.
std::string ReplaceAll(std::string_view text, std::string_view from, char to) {
  // The searched text must not be empty: find would then keep returning the same place and the
  // loop would never move on.
  std::string result;
  result.reserve(text.size());
  size_t at = 0;
  for (size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
    result.append(text.substr(at, found - at));
    result += to;
    at = found + from.size();
  }
  result.append(text.substr(at));
  return result;
}

// Lower case, except inside url(...), whose id keeps its case.
std::string LowerOutsideUrls(std::string_view value) {
  std::string result(value);
  // An url( that is never closed leaves this set, so the rest of the value keeps its case.
  bool inUrl = false;
  for (size_t i = 0; i < result.size(); ++i) {
    char& c = result[i];
    if (inUrl) {
      if (c == ')') inUrl = false;
      continue;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The letters before the bracket were lowered in earlier turns, so one comparison covers every
    // spelling: "URL(#MyGrad)" becomes "url(#MyGrad)".
    if (c == '(' && i >= 3 && result.compare(i - 3, 3, "url") == 0) inUrl = true;
  }
  return result;
}

std::string Trimmed(std::string_view text) { return std::string(TextFile::Trim(text)); }

// Calls use with the trimmed name and value of every declaration: the text
// split at ';', each part whose first ':' is not its first character.
template <typename Use>
void ForEachDeclaration(std::string_view declarations, Use use) {
  size_t begin = 0;
  // The bound includes the size so that a last part without ';' still ends the loop: "fill:red"
  // has end 8, then begin 9. A text that ends in ';' gives one more empty part, which has no colon
  // and is passed over.
  while (begin <= declarations.size()) {
    size_t end = declarations.find(';', begin);
    if (end == std::string_view::npos) end = declarations.size();
    const std::string_view part = declarations.substr(begin, end - begin);
    begin = end + 1;
    // Only the first colon divides the part, so a value may hold colons of its own.
    const size_t colon = part.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    use(TextFile::Trim(part.substr(0, colon)), TextFile::Trim(part.substr(colon + 1)));
  }
}

// The sheet without its comments, in one pass: from each "/*" to the next
// "*/" after it, or to the end when there is none.
std::string WithoutComments(std::string_view sheet) {
  std::string result;
  result.reserve(sheet.size());
  size_t at = 0;
  while (true) {
    const size_t open = sheet.find("/*", at);
    if (open == std::string_view::npos) break;
    result.append(sheet.substr(at, open - at));
    const size_t close = sheet.find("*/", open);
    if (close == std::string_view::npos) return result;
    at = close + 2;
  }
  result.append(sheet.substr(at));
  return result;
}

}  // namespace

// The reference points into this tag, or to a shared empty string, so it must not be used after
// the tag is gone or its attributes change. An absent attribute and one with an empty value look
// the same to the caller. Case counts: "viewBox" does not find "viewbox".
const std::string& Import::Tag::Get(std::string_view name) const {
  static const std::string empty;
  for (const auto& [key, value] : Attributes)
    if (key == name) return value;
  return empty;
}

// A repeated name keeps its first place and takes the new value. Each call scans all the
// attributes, which is why NextTag turns to an index for large tags.
void Import::Tag::Set(std::string name, std::string value) {
  for (auto& [key, old] : Attributes) {
    if (key == name) {
      old = std::move(value);
      return;
    }
  }
  Attributes.emplace_back(std::move(name), std::move(value));
}

std::string Import::Tag::ToString() const {
  std::string text = "Tag { Name = " + Name + ", Attributes = {";
  for (size_t i = 0; i < Attributes.size(); ++i)
    text += (i == 0 ? " " : ", ") + Attributes[i].first + " = " + Attributes[i].second;
  // A tag without attributes prints "Attributes = {}", while one with x = 1 prints "Attributes = {
  // x = 1 }".
  text += Attributes.empty() ? "}" : " }";
  text += ", Closes = ";
  text += Closes ? "true" : "false";
  text += ", Empty = ";
  text += Empty ? "true" : "false";
  return text + " }";
}

bool Import::IsRendererOnly(std::string_view name) {
  return std::find(kRendererOnly.begin(), kRendererOnly.end(), name) != kRendererOnly.end();
}

// The definitions are read first because a style sheet or gradient may stand after the elements
// that use it. The reader keeps only a view of the text, which must therefore stay alive until
// Build returns.
std::optional<VectorPicture> Import::Read(std::string_view text, int size, const OpenBudget* budget) {
  Import reader(text, budget);
  reader.ReadDefs();
  reader.ReadElements();
  if (!reader.Dropped.empty()) return std::nullopt;
  return reader.Build(size);
}

// Keeps no state besides the caller's position, so each pass can scan the text with a position of
// its own. An unterminated comment, CDATA section or declaration counts as the end of the text.
std::optional<Import::Tag> Import::NextTag(size_t& position) const {
  const std::string_view text = Text;
  const size_t n = text.size();
  size_t at = 0;
  while (true) {
    if (position >= n) return std::nullopt;
    at = text.find('<', position);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at);
    std::string_view opening, terminator;
    // The longer openings are tested before "<!", which they also start with; otherwise "<!-- a >
    // b -->" would end at its first '>' and the rest would be scanned for tags.
    if (rest.substr(0, 4) == "<!--") {
      opening = "<!--", terminator = "-->";
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      opening = "<![CDATA[", terminator = "]]>";
    } else if (rest.substr(0, 2) == "<?" || rest.substr(0, 2) == "<!") {
      // Only the length of the opening is used below, so "<!" also serves for "<?".
      opening = "<!", terminator = ">";
    } else {
      break;
    }
    // The search starts behind the opening, so the dashes of "<!--" cannot be taken as part of the
    // "-->" that ends it.
    const size_t end = text.find(terminator, at + opening.size());
    if (end == std::string_view::npos) return std::nullopt;
    position = end + terminator.size();
  }

  Tag tag;
  // Repeated names are found by a scan while the tag is small and through
  // an index once it is large, so a tag of many attributes reads in linear time.
  std::unordered_map<std::string, size_t> index;
  auto store = [&](std::string attribute, std::string value) {
    if (tag.Attributes.size() < kIndexedAttributes) {
      tag.Set(std::move(attribute), std::move(value));
      return;
    }
    // Filled once, when the tag already holds 16 attributes; from then on each new name is entered
    // as it is added, so the index and the vector stay in step.
    if (index.empty())
      for (size_t k = 0; k < tag.Attributes.size(); ++k) index.emplace(tag.Attributes[k].first, k);
    // The size is the slot a new attribute is about to take. The name is passed as a copy here, so
    // it can still be moved into the vector afterwards.
    auto [entry, added] = index.try_emplace(attribute, tag.Attributes.size());
    if (added) {
      tag.Attributes.emplace_back(std::move(attribute), std::move(value));
    } else {
      tag.Attributes[entry->second].second = std::move(value);
    }
  };
  size_t i = at + 1;
  if (i < n && text[i] == '/') {
    tag.Closes = true;
    ++i;
  }
  const size_t nameStart = i;
  while (i < n && !IsSpace(text[i]) && text[i] != '/' && text[i] != '>') ++i;
  std::string name(text.substr(nameStart, i - nameStart));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // "svg:rect" becomes "rect", so elements match whatever prefix the document uses. Attribute
  // names are left whole, and ReadDefs asks for "xlink:href" by its full name.
  const size_t colon = name.find(':');
  tag.Name = colon == std::string::npos ? name : name.substr(colon + 1);

  // Every turn either leaves the loop or moves i forward, which guarantees an end on malformed
  // text. A tag cut off by the end of the text is still returned with what was read.
  while (i < n) {
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n) break;
    if (text[i] == '>') {
      ++i;
      break;
    }
    // A '/' inside a quoted value does not get here, because such a value is consumed whole below.
    if (text[i] == '/') {
      tag.Empty = true;
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < n && !IsSpace(text[i]) && text[i] != '/' && text[i] != '=' && text[i] != '>' && text[i] != '"' &&
           text[i] != '\'')
      ++i;
    if (i == start) {
      ++i;  // a stray '=' or quote
      continue;
    }
    std::string attribute(text.substr(start, i - start));
    while (i < n && IsSpace(text[i])) ++i;
    if (i < n && text[i] == '=') {
      ++i;
      while (i < n && IsSpace(text[i])) ++i;
      // Only quoted values are stored. In a=5 the 5 is read in the next turn as a name without
      // '=', and neither leaves an attribute.
      if (i < n && (text[i] == '"' || text[i] == '\'')) {
        const char quote = text[i];
        const size_t valueStart = i + 1;
        size_t valueEnd = text.find(quote, valueStart);
        // Without a closing quote the value takes all the remaining text, and the scan ends there.
        if (valueEnd == std::string_view::npos) valueEnd = n;
        store(std::move(attribute), std::string(text.substr(valueStart, valueEnd - valueStart)));
        i = valueEnd == n ? n : valueEnd + 1;
      }
    }
  }
  position = i;
  return tag;
}

void Import::ReadDefs() {
  size_t position = 0;
  // The id of the gradient whose stops are being read, or empty outside one; stops met while it is
  // empty are ignored.
  std::string current;
  while (std::optional<Tag> tag = NextTag(position)) {
    if (Budget) Budget->Tick();
    if (!tag->Closes && tag->Name == "style") {
      // The sheet is cut out of the raw text, so a '<' in it is not scanned as a tag. The position
      // is left on the end tag, which the next turn reads and ignores.
      const size_t end = Text.find("</style", position);
      if (end != std::string_view::npos) {
        ReadCss(std::string(Text.substr(position, end - position)));
        position = end;
      }
    } else if (!tag->Closes && IsGradient(tag->Name)) {
      const std::string& id = tag->Get("id");
      std::string reference = tag->Get("href");
      if (reference.empty()) reference = tag->Get("xlink:href");
      // The reference is only a start value, which a stop with a colour replaces: href="#a" gives
      // "r:a", and a red stop then makes it "c:red".
      if (!id.empty()) Paints[id] = !reference.empty() && reference[0] == '#' ? "r:" + reference.substr(1) : "";
      // A self-closed gradient has no end tag to clear the id, so it is cleared here, or later
      // stops would be credited to it.
      current = tag->Empty ? std::string() : id;
    } else if (!tag->Closes && tag->Name == "stop" && !current.empty()) {
      std::string colour = tag->Get("stop-color");
      const std::string& style = tag->Get("style");
      const size_t at = style.find("stop-color:");
      if (at != std::string::npos) {
        // 11 is the length of "stop-color:". In "stop-color:red;stop-opacity:1" the value runs
        // from 11 to the ';' at 14, giving "red", which takes precedence over the attribute.
        const size_t from = at + 11, end = style.find(';', from);
        colour = style.substr(from, end == std::string::npos ? std::string::npos : end - from);
      }
      if (colour.empty()) continue;
      std::string& paint = Paints[current];
      // The first stop with a colour stands for the whole gradient; later ones change nothing.
      if (paint.size() > 1 && paint.compare(0, 2, "c:") == 0) continue;
      paint = "c:" + Trimmed(colour);
    } else if (tag->Closes && IsGradient(tag->Name)) {
      current.clear();
    }
  }
}

void Import::ReadCss(std::string sheet) {
  // The CDATA marks become spaces so that they do not stick to the first selector, and comments go
  // before any brace is searched, since they may contain braces.
  sheet = WithoutComments(ReplaceAll(ReplaceAll(sheet, "<![CDATA[", ' '), "]]>", ' '));
  std::string_view rest = sheet;
  while (true) {
    if (Budget) Budget->Tick();
    const size_t open = rest.find('{');
    if (open == std::string_view::npos) break;
    const size_t close = rest.find('}', open);
    if (close == std::string_view::npos) break;
    const std::string_view selectors = rest.substr(0, open);
    const std::string_view head = TextFile::Trim(selectors);
    if (!head.empty() && head[0] == '@') {
      // An at-rule applies to nothing: a statement ends at its ';', a block
      // (with the rules nested in it) at its matching brace.
      const size_t semicolon = selectors.find(';');
      if (semicolon != std::string_view::npos) {
        rest = rest.substr(semicolon + 1);
        continue;
      }
      // The closing brace found above may belong to a nested rule, so braces are counted: "@media
      // print { a { } b { } }" runs through depths 1, 2, 1, 2, 1, 0.
      size_t end = open, depth = 0;
      for (; end < rest.size(); ++end) {
        if (rest[end] == '{') ++depth;
        if (rest[end] == '}' && --depth == 0) break;
      }
      if (end >= rest.size()) break;
      rest = rest.substr(end + 1);
      continue;
    }
    const std::string declarations(rest.substr(open + 1, close - open - 1));
    size_t begin = 0;
    while (begin <= selectors.size()) {
      size_t comma = selectors.find(',', begin);
      if (comma == std::string_view::npos) comma = selectors.size();
      const std::string selector = Trimmed(selectors.substr(begin, comma - begin));
      begin = comma + 1;
      // ReadAttributes looks rules up by one tag name, class or id, so combined and pseudo
      // selectors are left out. From "rect, g path" only "rect" is kept.
      if (selector.empty() || selector.find_first_of(" >:") != std::string::npos) continue;
      auto [entry, added] = Rules.try_emplace(selector, declarations);
      // Appending lets the later rule win, as declarations apply in order; the ';' is needed
      // because the earlier block may lack a final one.
      if (!added) entry->second += ";" + declarations;
    }
    rest = rest.substr(close + 1);
  }
}

void Import::ReadElements() {
  size_t position = 0;
  // One style per open element, above a bottom entry with the initial values that is never popped.
  std::vector<Style> stack{Style{}};
  int skipDepth = 0;
  while (std::optional<Tag> tag = NextTag(position)) {
    if (Budget) Budget->Tick();
    // Tested before the skipping below, so an element inside defs or another skipped subtree also
    // counts and makes Read give nothing.
    if (!tag->Closes && IsRendererOnly(tag->Name) &&
        std::find(Dropped.begin(), Dropped.end(), tag->Name) == Dropped.end())
      Dropped.push_back(tag->Name);
    if (tag->Closes) {
      // End tags are paired by count, not by name. The depth includes the skipped element itself,
      // so for "<defs><g></g></defs>" it goes 1, 2, 1, 0 and the style stack is untouched.
      if (skipDepth > 0) {
        --skipDepth;
      } else if (stack.size() > 1) {
        stack.pop_back();
      }
      continue;
    }
    if (skipDepth > 0 || IsSkipped(tag->Name)) {
      if (!tag->Empty) ++skipDepth;
      continue;
    }
    Style style = stack.back();
    ReadAttributes(*tag, style);
    // Only the first svg element sets the size and view box; a nested one is handled like any
    // other element.
    if (tag->Name == "svg" && !RootSeen) {
      RootSeen = true;
      Width = ParseLength(tag->Get("width"), 0.0f);
      Height = ParseLength(tag->Get("height"), 0.0f);
      const std::vector<float> box = Numbers(tag->Get("viewBox"));
      // "10 20 100 50" gives the corners 10, 20, 110, 70. Any other count of numbers, or a side
      // that is not positive, leaves the document without a view box.
      if (box.size() == 4 && box[2] > 0 && box[3] > 0) {
        HasViewBox = true;
        ViewBox = {box[0], box[1], box[0] + box[2], box[1] + box[3]};
      }
    }
    // ReadShape has to run first because it may change the fill that AddShape then reads.
    if (std::optional<Path> outline = ReadShape(*tag, style)) AddShape(*outline, style);
    // A self-closed element has no end tag to pop its style, so it pushes none. The style is moved
    // away here, which makes this its last use.
    if (!tag->Empty) stack.push_back(std::move(style));
  }
}

// Sources run from weakest to strongest, since a later value overwrites an earlier one:
// attributes, tag rule, class rules in the order the element names them, id rule, style attribute.
// Opacity multiplies instead.
void Import::ReadAttributes(const Tag& tag, Style& style) const {
  for (const auto& [name, value] : tag.Attributes) ApplyStyle(style, name, TextFile::Trim(value));
  auto rule = [&](const std::string& selector) {
    auto entry = Rules.find(selector);
    if (entry == Rules.end()) return;
    if (entry->second.size() <= kLongRule) {
      ApplyDeclarations(entry->second, style);
      return;
    }
    // The short form is made once per selector and reused for every element it matches. That holds
    // because ReadDefs has finished all the rules before the walk starts; a rule extended later
    // would leave an outdated entry here.
    auto [shortened, added] = Shortened.try_emplace(selector);
    if (added) shortened->second = Shorten(entry->second);
    ApplyDeclarations(shortened->second, style);
  };
  rule(tag.Name);
  const std::string& classes = tag.Get("class");
  size_t begin = 0;
  while (begin < classes.size()) {
    size_t space = classes.find(' ', begin);
    if (space == std::string::npos) space = classes.size();
    if (space > begin) rule("." + classes.substr(begin, space - begin));
    begin = space + 1;
  }
  rule("#" + tag.Get("id"));
  ApplyDeclarations(tag.Get("style"), style);
  const std::string& transform = tag.Get("transform");
  // The element's own transform is the right factor, so it acts first and the parent's second: x =
  // 3 under scale(2) inside translate(10) goes to 6, then 16.
  if (!transform.empty()) style.Transform = style.Transform * ParseTransform(transform);
}

// Must stay in step with ApplyStyle: a property handled there but not here would be lost from long
// rules only.
std::string Import::Shorten(std::string_view declarations) {
  // The properties act on separate fields, so only the declarations that
  // decide each field are kept, in the order they came.
  std::vector<std::pair<std::string, std::string>> kept;
  std::unordered_map<std::string, size_t> last;
  auto keep = [&](const std::string& name, std::string_view value) {
    // "fill:red;stroke:blue;fill:green" becomes "fill:green;stroke:blue;": the value is replaced
    // in the place of the first one.
    auto [entry, added] = last.try_emplace(name, kept.size());
    if (added) {
      kept.emplace_back(name, value);
    } else {
      kept[entry->second].second = value;
    }
  };
  ForEachDeclaration(declarations, [&](std::string_view rawName, std::string_view value) {
    const std::string name = LowerOutsideUrls(rawName);
    const std::string lower = LowerOutsideUrls(value);
    if (name == "opacity") {
      // Every opacity multiplies.
      kept.emplace_back(name, value);
    } else if (name == "stroke-width") {
      // ApplyStyle ignores a width it cannot read, so such a value must not displace a good one:
      // "stroke-width:2;stroke-width:x" keeps 2. NaN as the default reveals the unreadable case.
      if (!std::isnan(ParseLength(lower, NAN))) keep(name, value);
    } else if (name == "stroke-miterlimit") {
      if (ParseNumber(lower)) keep(name, value);
    } else if (name == "display") {
      // Other values have no effect in ApplyStyle, so "display:none;display:block" must keep the
      // none.
      if (lower == "none") keep(name, value);
    } else if (name == "visibility") {
      if (lower == "hidden" || lower == "collapse") keep(name, value);
    } else if (name == "fill" || name == "stroke" || name == "fill-opacity" || name == "stroke-opacity" ||
               name == "stroke-linecap" || name == "stroke-linejoin" || name == "fill-rule") {
      // These assign a value whatever the text is, so the last declaration decides even when it is
      // unreadable.
      keep(name, value);
    }
  });
  std::string result;
  // The values were split at ';' and so contain none, which lets the joined text be split again
  // into the same declarations.
  for (const auto& [name, value] : kept) result += name + ":" + value + ";";
  return result;
}

void Import::ApplyDeclarations(std::string_view declarations, Style& style) {
  ForEachDeclaration(declarations, [&style](std::string_view name, std::string_view value) { ApplyStyle(style, name, value); });
}

void Import::ApplyStyle(Style& style, std::string_view rawName, std::string_view rawValue) {
  const std::string name = LowerOutsideUrls(rawName);
  const std::string value = LowerOutsideUrls(rawValue);
  auto number = [&](float fallback) { return ParseNumber(value).value_or(fallback); };
  if (name == "fill") {
    style.Fill = value;
  } else if (name == "stroke") {
    style.Stroke = value;
  } else if (name == "opacity") {
    // An unreadable opacity counts as 1 and leaves the product unchanged; 0.5 inside a parent of
    // 0.5 gives 0.25.
    style.Opacity *= number(1.0f);
  } else if (name == "fill-opacity") {
    // An unreadable value resets this to 1, whereas stroke width and miter limit keep the
    // inherited value.
    style.FillOpacity = number(1.0f);
  } else if (name == "stroke-opacity") {
    style.StrokeOpacity = number(1.0f);
  } else if (name == "stroke-width") {
    style.StrokeWidth = ParseLength(value, style.StrokeWidth);
  } else if (name == "stroke-miterlimit") {
    style.MiterLimit = number(style.MiterLimit);
  } else if (name == "stroke-linecap") {
    style.LineCap = value == "round" ? StrokeCap::Round : value == "square" ? StrokeCap::Square : StrokeCap::Butt;
  } else if (name == "stroke-linejoin") {
    style.LineJoin = value == "round" ? StrokeJoin::Round : value == "bevel" ? StrokeJoin::Bevel : StrokeJoin::Miter;
  } else if (name == "fill-rule") {
    style.EvenOdd = value == "evenodd";
  } else if (name == "display") {
    // The flag is only ever set, and children copy it, so nothing inside a hidden element can show
    // itself again.
    if (value == "none") style.Hidden = true;
  } else if (name == "visibility") {
    if (value == "hidden" || value == "collapse") style.Hidden = true;
  }
}

}  // namespace gr::SvgFile
