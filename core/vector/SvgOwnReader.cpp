// The reader of the program's own SVG dialect: a scan over the tags that the
// writer produces, rebuilding the picture with its outline layer, patches
// and gradients. Nothing between tags is read.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Errors.h"
#include "core/files/TextFile.h"
#include "core/image/Numerics.h"
#include "core/vector/SvgFile.h"

namespace gr::SvgFile {
namespace {

// substr clips at the end of the text, so a text shorter than the prefix compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A size attribute: a real number rounded half to even, 0 when not a number.
int32_t Whole(std::string_view tag, std::string_view name) {
  return RoundToInt32(static_cast<double>(ParseFloat(Attribute(name, tag), 0.0f)));
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with padding; white space between the characters is
// allowed. Nothing for any other text.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    clean += c;
  }
  // Four characters carry three bytes, so with the padding counted the length has to be a multiple
  // of four.
  if (clean.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < clean.size() && clean[clean.size() - 1 - padding] == '=') ++padding;
  std::vector<uint8_t> bytes;
  bytes.reserve(clean.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < clean.size() - padding; ++i) {
    int v = Base64Value(clean[i]);
    // This also rejects a '=' anywhere before the final padding.
    if (v < 0) return std::nullopt;
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      bytes.push_back(static_cast<uint8_t>(bits >> 16));
      bytes.push_back(static_cast<uint8_t>(bits >> 8));
      bytes.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // A last group of three characters holds 18 bits: two bytes and two spare bits that are dropped.
  // Two characters hold 12 bits, one byte and four spare ones. "TWE=" gives the bytes 77 and 97. A
  // single character left over cannot make a byte and adds none.
  if (count == 3) {
    bytes.push_back(static_cast<uint8_t>(bits >> 10));
    bytes.push_back(static_cast<uint8_t>(bits >> 2));
  } else if (count == 2) {
    bytes.push_back(static_cast<uint8_t>(bits >> 4));
  }
  return bytes;
}

void CheckPatchSize(int64_t width, int64_t height) {
  if (width > MaxSide || height > MaxSide) {
    throw DataError("The SVG file holds a patch of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels; a patch may have at most " + std::to_string(MaxSide) + " pixels a side.");
  }
}

void CheckPatchPlace(int64_t x, int64_t y) {
  if (x < -MaxSide || x > MaxSide || y < -MaxSide || y > MaxSide) {
    throw DataError("The SVG file places a patch at " + std::to_string(x) + ", " + std::to_string(y) +
                    ", outside any picture it can hold.");
  }
}

// The picture size in a mask's PNG header, checked before the mask is ever
// decoded; bytes that are no PNG simply give no mask later.
void CheckMaskPicture(const std::vector<uint8_t>& png) {
  static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 24 bytes reach to the end of the height: eight of signature, four of chunk length, four of
  // chunk type, then width and height. The size test has to come first, since everything after it
  // reads at fixed offsets.
  if (png.size() < 24 || !std::equal(signature, signature + 8, png.begin()) ||
      !std::equal(png.begin() + 12, png.begin() + 16, "IHDR")) {
    return;
  }
  auto word = [&png](size_t at) {
    // Big-endian, as PNG stores it. The top byte is widened before its shift, so a size of 2^31 or
    // more stays positive and is refused below instead of passing as negative.
    return static_cast<int64_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
  };
  const int64_t width = word(16), height = word(20);
  if (width > MaxSide || height > MaxSide) {
    throw DataError("The SVG file holds a patch mask of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels; a mask may have at most " + std::to_string(MaxSide) + " pixels a side.");
  }
}

// The reader's state while it scans one text.
class OwnReader {
 public:
  // Cuts the text into pieces from '<' to the next '>' and gives each to Handle, which changes the
  // reader's fields; Finish assembles the picture from them. A tag without an end stops the scan,
  // and what was read until then still counts. Finish moves the collected shapes out, so a reader
  // serves one text only.
  std::optional<VectorPicture> Parse(std::string_view text, const OpenBudget* budget) {
    size_t position = 0;
    while (true) {
      if (budget) budget->Tick();
      const size_t open = text.find('<', position);
      if (open == std::string_view::npos) break;
      const size_t close = text.find('>', open + 1);
      if (close == std::string_view::npos) break;
      Handle(text.substr(open, close - open + 1));
      position = close + 1;
    }
    return Finish();
  }

 private:
  // The order of the branches matters: the special groups have to be tested before the plain "<g
  // ", and paths inside an outlines group before all other paths.
  void Handle(std::string_view tag) {
    if (StartsWith(tag, "<svg ")) {
      W = Whole(tag, "width");
      H = Whole(tag, "height");
      // Refused before anything of that size exists.
      if (W > MaxSide || H > MaxSide) throw PictureTooLargeException(W, H);
      // S is the default stroke width for the patches and the overlay, so this tag has to come
      // before their groups.
      S = ParseFloat(Attribute("stroke-width", tag), 1.0f);
    } else if (StartsWith(tag, "<g transform=")) {
      PatchGroup(tag);
    } else if (StartsWith(tag, "<g fill=\"none\"") && Depth == 0) {
      OutlinesGroup(tag);
    } else if (StartsWith(tag, "<g id=\"fills\"") && Depth == 0) {
      InFills = true;
      Under = true;
      // The opacity and blend mode go to the same fields that OutlinesGroup sets, so the group
      // read last decides them. Under stays set either way.
      OverlayOpacity = ParseFloat(Attribute("opacity", tag), 1.0f);
      Multiply = Contains(tag, "mix-blend-mode:multiply");
      ++Depth;
    } else if (StartsWith(tag, "<g ")) {
      // Belongs to the patch being read. PatchGroup replaces Template, so this group has to come
      // after the one with the transform.
      Template.Opacity = ParseFloat(Attribute("opacity", tag), 1.0f);
      ++Depth;
    } else if (StartsWith(tag, "</g")) {
      // Lowered before the tests below, so that 0 means the outermost group has just ended. The
      // first end tag clears InOutlines or InFills, so neither of those groups may hold a group of
      // its own.
      --Depth;
      if (InOutlines) {
        InOutlines = false;
      } else if (InFills) {
        InFills = false;
      } else if (Depth == 0) {
        // The patch is complete only here, because its mask, backdrop, opacity and stroke arrive
        // in tags between the group's start and end.
        VectorPatch patch = Template;
        patch.Shapes = MakeArray(PatchShapes);
        Patches.push_back(std::move(patch));
      }
    } else if (StartsWith(tag, "<mask ")) {
      // The mask's size is taken as the size of the patch.
      Template.Width = Whole(tag, "width");
      Template.Height = Whole(tag, "height");
      CheckPatchSize(Template.Width, Template.Height);
    } else if (StartsWith(tag, "<image ")) {
      const std::string_view href = Attribute("href", tag);
      const size_t at = href.find("base64,");
      if (at != std::string_view::npos) {
        // The data starts after the seven characters of "base64,". Text that does not decode
        // leaves the mask unset and the patch is still read.
        if (auto bytes = DecodeBase64(href.substr(at + 7))) {
          // Has to come before the mask is stored, as it throws for a picture that is too large.
          CheckMaskPicture(*bytes);
          Template.Mask = MakeArray(std::move(*bytes));
        }
      }
    } else if (StartsWith(tag, "<linearGradient ")) {
      GradientFrom = {ParseFloat(Attribute("x1", tag), 0.0f), ParseFloat(Attribute("y1", tag), 0.0f)};
      GradientTo = {ParseFloat(Attribute("x2", tag), 0.0f), ParseFloat(Attribute("y2", tag), 0.0f)};
    } else if (StartsWith(tag, "<stop ")) {
      // Only two colours are kept: a stop from 0.5 upward sets the second, and a lower or missing
      // offset sets the first.
      std::optional<float> offset = ParseNumber(Attribute("offset", tag));
      (offset && *offset >= 0.5f ? GradientColour2 : GradientColour1) = ParseColour(Attribute("stop-color", tag));
    } else if (StartsWith(tag, "<rect ")) {
      const uint32_t colour = ParseColour(Attribute("fill", tag));
      // The same test as in FilledPath: at the top level or among the fills a rectangle colours
      // the picture's backdrop, elsewhere that of the current patch.
      if (InFills || Depth == 0) {
        Backdrop = colour;
      } else {
        Template.Backdrop = colour;
      }
    } else if (StartsWith(tag, "<path ") && InOutlines) {
      if (OwnOverlayShapes) {
        uint32_t colour = ParseColour(Attribute("data-c", tag));
        // 0 can stand for "no colour" because every colour that ParseColour reads is opaque; black
        // is 0xFF000000.
        if (colour == 0) colour = ParseColour(Attribute("stroke", tag));
        VectorShape shape;
        shape.Color = colour;
        shape.Loops = MakeArray(ParsePath(Attribute("d", tag)));
        OverlayShapes.push_back(std::move(shape));
      }
    } else if (StartsWith(tag, "<path ")) {
      FilledPath(tag);
    }
  }

  void PatchGroup(std::string_view tag) {
    // The text inside the first parentheses, split at spaces.
    const std::string_view transform = Attribute("transform", tag);
    std::string_view inside;
    const size_t open = transform.find_first_of("()");
    // For "translate(12 34)" this leaves "12 34", which gives X = 12 and Y = 34. A missing or
    // unreadable number counts as 0.
    if (open != std::string_view::npos) {
      inside = transform.substr(open + 1);
      inside = inside.substr(0, inside.find_first_of("()"));
    }
    const size_t space = inside.find(' ');
    const std::string_view first = inside.substr(0, space);
    std::string_view second;
    if (space != std::string_view::npos) {
      second = inside.substr(space + 1);
      second = second.substr(0, second.find(' '));
    }
    VectorPatch patch;
    patch.X = TextFile::TryParseInt32(first).value_or(0);
    patch.Y = TextFile::TryParseInt32(second).value_or(0);
    CheckPatchPlace(patch.X, patch.Y);
    // The picture's width for now; FilledPath replaces it with that of the patch's own paths.
    patch.Stroke = S;
    Template = patch;
    // Cleared here because the end of a group copies these shapes and leaves them in place.
    PatchShapes.clear();
    ++Depth;
  }

  void OutlinesGroup(std::string_view tag) {
    OverlaySeen = true;
    // Counted before it is used: without a data-gr-passes attribute the number of groups so far is
    // the number of passes, so three repeated groups give 3.
    ++OutlineGroups;
    // The renderer composites once per pass, so the count is held to a sane range.
    Passes = std::clamp(TextFile::TryParseInt32(Attribute("data-gr-passes", tag)).value_or(OutlineGroups), 1, MaxPasses);
    OverlayWidth = ParseFloat(Attribute("stroke-width", tag), S);
    // The data-gr attributes take precedence over the plain ones, which are used when the former
    // are missing or unreadable.
    OverlayColour = ParseColour(Attribute("data-gr-stroke", tag));
    if (OverlayColour == 0) OverlayColour = ParseColour(Attribute("stroke", tag));
    OverlayOpacity = ParseFloat(Attribute("opacity", tag), 1.0f);
    if (std::optional<float> opacity = ParseNumber(Attribute("data-gr-opacity", tag))) OverlayOpacity = *opacity;
    Multiply = Attribute("data-gr-multiply", tag) == "1" || Contains(tag, "mix-blend-mode:multiply");
    InOutlines = true;
    // Shapes are collected from the first outlines group only; later groups still update the
    // passes and the paint but add no shapes.
    OwnOverlayShapes = Attribute("id", tag) == "outlines" && OutlineGroups == 1;
    ++Depth;
  }

  void FilledPath(std::string_view tag) {
    VectorShape shape;
    shape.Loops = MakeArray(ParsePath(Attribute("d", tag)));
    const std::string_view fill = Attribute("fill", tag);
    if (fill == "none") {
      // A single unfilled path is enough to make Finish treat the whole picture as contours.
      ContoursOnly = true;
      shape.Color = ParseColour(Attribute("stroke", tag));
    } else if (fill.size() > 3 && StartsWith(fill, "url(")) {
      // The last gradient read; the writer puts each right before its path.
      shape.Color = GradientColour1;
      shape.Color2 = GradientColour2;
      shape.From = GradientFrom;
      shape.To = GradientTo;
    } else {
      shape.Color = ParseColour(fill);
    }
    if (InFills || Depth == 0) {
      MainShapes.push_back(std::move(shape));
    } else {
      // Set by each path in turn, so the last one in the patch decides its stroke width.
      Template.Stroke = ParseFloat(Attribute("stroke-width", tag), S);
      PatchShapes.push_back(std::move(shape));
    }
  }

  std::optional<VectorPicture> Finish() {
    // An overlay alone makes no picture: there has to be a main shape or a patch, and both sides
    // have to be at least 1.
    if (W < 1 || H < 1 || (MainShapes.empty() && Patches.empty())) return std::nullopt;
    VectorPicture picture;
    picture.Width = W;
    picture.Height = H;
    picture.Backdrop = Backdrop;
    picture.Stroke = S;
    if (ContoursOnly) {
      picture.Outline = S;
      // The colours have to be compared before MainShapes is moved out below. The outline colour
      // is the one that all the shapes share, or 0 when they differ.
      const uint32_t first = MainShapes.empty() ? 0 : MainShapes.front().Color;
      const bool common = std::all_of(MainShapes.begin(), MainShapes.end(),
                                      [first](const VectorShape& shape) { return shape.Color == first; });
      picture.OutlineColor = common ? first : 0;
    }
    picture.Shapes = MakeArray(std::move(MainShapes));
    if (OverlaySeen) {
      VectorOverlay overlay;
      overlay.Shapes = OverlayShapes.empty() ? nullptr : MakeArray(std::move(OverlayShapes));
      overlay.Color = OverlayColour;
      overlay.Width = OverlayWidth;
      overlay.Opacity = OverlayOpacity;
      overlay.Multiply = Multiply;
      overlay.Under = Under;
      overlay.Passes = std::max(1, Passes);
      picture.Overlay = std::move(overlay);
    }
    picture.Patches = MakeArray(std::move(Patches));
    return picture;
  }

  int32_t W = 0, H = 0;
  float S = 1.0f;
  uint32_t Backdrop = 0;
  std::vector<VectorShape> MainShapes, PatchShapes, OverlayShapes;
  std::vector<VectorPatch> Patches;
  // The patch being read: PatchGroup starts it afresh, the tags inside the group fill it in, and
  // the group's end copies it to Patches.
  VectorPatch Template;
  uint32_t GradientColour1 = 0, GradientColour2 = 0;
  Point GradientFrom, GradientTo;
  // Number of "<g" tags open at this point; other elements do not count.
  int Depth = 0;
  int OutlineGroups = 0;
  bool InOutlines = false, InFills = false;
  bool ContoursOnly = false;
  bool OverlaySeen = false;
  bool OwnOverlayShapes = false;
  int32_t Passes = 0;
  uint32_t OverlayColour = 0;
  float OverlayWidth = 1.0f, OverlayOpacity = 1.0f;
  bool Multiply = false, Under = false;
};

// A run of number characters after spaces, read as a number (0 when it is
// none).
float PathNumber(std::string_view data, size_t& cursor) {
  while (cursor < data.size() && data[cursor] == ' ') ++cursor;
  const size_t start = cursor;
  while (cursor < data.size()) {
    const char c = data[cursor];
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) break;
    ++cursor;
  }
  // The character that ended the run stays unread, so a following command letter is left for
  // ParsePath. An empty run gives 0: "M 5" is the point (5, 0).
  return ParseFloat(data.substr(start, cursor - start), 0.0f);
}

Point PathPoint(std::string_view data, size_t& cursor) {
  // Both reads advance the same cursor, so x has to be read in its own statement before y.
  const float x = PathNumber(data, cursor);
  const float y = PathNumber(data, cursor);
  return {x, y};
}

}  // namespace

std::string_view Attribute(std::string_view name, std::string_view tag) {
  // The leading space and the closing =" make the name match whole, so "width" is not found inside
  // "stroke-width". The result is a view into the tag and is valid only while that text lives.
  std::string key = " ";
  key += name;
  key += "=\"";
  const size_t at = tag.find(key);
  if (at == std::string_view::npos) return {};
  const size_t start = at + key.size();
  const size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return {};
  return tag.substr(start, end - start);
}

uint32_t ParseColour(std::string_view text) {
  // Text of another form gives 0, which callers can tell from a colour, whereas "#" with six
  // characters that are not all digits gives opaque black.
  if (text.size() != 7 || text[0] != '#') return 0;
  uint32_t value = 0;
  for (size_t i = 1; i < 7; ++i) {
    const char c = text[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return 0xFF000000u;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return 0xFF000000u | value;
}

// Reads the four commands M, L, C and Z with absolute coordinates and skips any other character.
// Each point needs its own letter: a second pair of numbers after one L is passed over. Unlike
// FromPath, it adds no segment back to the start.
std::vector<LoopRef> ParsePath(std::string_view data) {
  LoopBuilder builder;
  size_t cursor = 0;
  while (cursor < data.size()) {
    const char c = data[cursor++];
    if (c == 'M') {
      const Point p = PathPoint(data, cursor);
      // The previous loop has to be closed before Start changes, because Close stores Start with
      // it.
      builder.Close();
      builder.Start = p;
      builder.Open = true;
    } else if (c == 'L') {
      const Point p = PathPoint(data, cursor);
      // Without an open loop the point is still read, which moves the cursor past it, but then
      // dropped.
      if (builder.Open) builder.Segments.push_back(VectorSegment::Line(p));
    } else if (c == 'C') {
      const Point c1 = PathPoint(data, cursor);
      const Point c2 = PathPoint(data, cursor);
      const Point end = PathPoint(data, cursor);
      if (builder.Open) builder.Segments.push_back(VectorSegment::Cubic(c1, c2, end));
    } else if (c == 'Z') {
      builder.Close();
    }
  }
  // Keeps a last loop that has no Z.
  builder.Close();
  return std::move(builder.Loops);
}

std::optional<VectorPicture> ParseOwn(std::string_view text, const OpenBudget* budget) {
  return OwnReader().Parse(text, budget);
}

}  // namespace gr::SvgFile
