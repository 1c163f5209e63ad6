// The program's own SVG dialect: plain SVG 1.1 that other viewers show much
// as the program draws it, with a marker comment and extension attributes
// from which the program's reader rebuilds the same picture.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/Errors.h"
#include "core/image/Numerics.h"
#include "core/vector/ColourHex.h"
#include "core/vector/VectorPicture.h"

namespace gr {
namespace {

// Builds a picture's SVG text by appending to one string in paint order. ToSvg makes an SvgWriter,
// whose constructor settles the root stroke width and whether there is an outline layer. Write
// then takes the flags from VisibleParts and puts down the root tag, backdrop, fills, outlines and
// patches. Fills serves the picture and its patches alike, and fractional values pass through
// FormatNumber, which keeps at most two decimals.
constexpr const char* kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- Created with Grisaillerie Studio - Vectorize effect -->\n";

// Three bytes become four characters, and one or two left over are padded with '='. Four bytes
// reserve (4 + 2) / 3 * 4 = 8 characters: the loop takes three bytes, and the last one gives two
// characters and "==".
std::string Base64(const std::vector<uint8_t>& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) text += alphabet[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    uint32_t v = bytes[i] << 16;
    text += alphabet[(v >> 18) & 63];
    text += alphabet[(v >> 12) & 63];
    text += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    for (int shift : {18, 12, 6}) text += alphabet[(v >> shift) & 63];
    text += '=';
  }
  return text;
}

// The value is copied without escaping, so it must hold no quote, ampersand or angle bracket.
void Attribute(std::string& text, const char* name, const std::string& value) {
  text += ' ';
  text += name;
  text += "=\"";
  text += value;
  text += '"';
}

void Attribute(std::string& text, const char* name, int64_t value) { Attribute(text, name, std::to_string(value)); }

// Writes one document; the gradient counter runs over the whole of it.
class SvgWriter {
 public:
  SvgWriter(const VectorPicture& picture, bool smooth) : Picture(picture), Smooth(smooth) {
    StrokeText = VectorPicture::FormatNumber(picture.Outline ? *picture.Outline : picture.Stroke);
    // In outline mode the overlay is ignored, so a non-null Layer also means that Outline is
    // unset. It points into the picture, which must outlive the writer.
    Layer = picture.Outline || !picture.Overlay ? nullptr : &*picture.Overlay;
  }

  std::string Write() {
    VectorPicture::Visibility visible = Picture.VisibleParts();
    Text.reserve(256 + 160 * Items(Picture.Shapes).size());
    Text = kHeader;
    SvgTag();
    bool under = Layer && Layer->Under;
    // With the outlines underneath, the backdrop waits and goes into the fills group, so that the
    // group's opacity and blending act on backdrop and fills as one.
    if (Picture.Backdrop != 0 && !Picture.Outline && !under) BackdropRect(Picture.Width, Picture.Height, Picture.Backdrop);
    if (under) {
      Outlines(visible.Shapes, false);
      Text += "<g";
      Attribute(Text, "id", "fills");
      if (Layer->Opacity < 0.999f) Attribute(Text, "opacity", VectorPicture::FormatNumber(Layer->Opacity));
      if (Layer->Multiply) Attribute(Text, "style", "mix-blend-mode:multiply");
      Text += ">\n";
      if (Picture.Backdrop != 0) BackdropRect(Picture.Width, Picture.Height, Picture.Backdrop);
    }
    Fills(Items(Picture.Shapes), visible.Shapes, Picture.Stroke);
    if (under) Text += "</g>\n";
    if (Layer && !under) Outlines(visible.Shapes, true);
    const std::vector<VectorPatch>& patches = Items(Picture.Patches);
    for (size_t i = 0; i < patches.size(); ++i) {
      // An empty entry means that the whole patch is left out. The index still counts it, so mask
      // ids stay unique but may have gaps.
      if (visible.Patches[i]) Patch(patches[i], i, *visible.Patches[i]);
    }
    Text += "</svg>\n";
    // Gives the buffer away, so one writer yields one document.
    return std::move(Text);
  }

 private:
  void SvgTag() {
    Text += "<svg";
    Attribute(Text, "xmlns", "http://www.w3.org/2000/svg");
    Attribute(Text, "width", Picture.Width);
    Attribute(Text, "height", Picture.Height);
    Attribute(Text, "viewBox", "0 0 " + std::to_string(Picture.Width) + " " + std::to_string(Picture.Height));
    // Inherited by the paths: an inner loop cuts a hole whichever way it runs.
    Attribute(Text, "fill-rule", "evenodd");
    Attribute(Text, "stroke-width", StrokeText);
    // Keeps the multiply of the fills group from blending with the page behind the picture.
    if (Layer && Layer->Under) Attribute(Text, "style", "isolation:isolate");
    if (!Smooth) {
      Attribute(Text, "shape-rendering", "crispEdges");
      if (!Items(Picture.Patches).empty()) Attribute(Text, "image-rendering", "pixelated");
    }
    Text += ">\n";
  }

  void BackdropRect(int32_t width, int32_t height, uint32_t colour) {
    Text += "<rect";
    Attribute(Text, "width", width);
    Attribute(Text, "height", height);
    Attribute(Text, "fill", ColourToHex(colour));
    Text += "/>\n";
  }

  void Fills(const std::vector<VectorShape>& shapes, const std::vector<bool>& visible, float stroke) {
    // Written only where it differs from the document's own stroke width.
    std::string strokeWidth;
    if (!Picture.Outline) {
      // Compares the written text, not the floats: 0.501 and 0.5 both give "0.5" and need no
      // attribute. The picture's own shapes match the root width, so this takes effect for
      // patches. In outline mode the string stays empty and the paths inherit the outline width.
      std::string k = VectorPicture::FormatNumber(stroke);
      if (k != StrokeText) strokeWidth = k;
    }
    for (size_t i = 0; i < shapes.size(); ++i) {
      if (!visible[i]) continue;
      const VectorShape& shape = shapes[i];
      if (Picture.Outline) {
        Text += "<path";
        Attribute(Text, "fill", "none");
        Attribute(Text, "stroke", ColourToHex(Picture.OutlineColor != 0 ? Picture.OutlineColor : shape.Color));
      } else if (shape.Color2 != 0) {
        std::string id = "g" + std::to_string(++Gradients);
        Text += "<linearGradient";
        Attribute(Text, "id", id);
        Attribute(Text, "gradientUnits", "userSpaceOnUse");
        Attribute(Text, "x1", VectorPicture::FormatNumber(shape.From.X));
        Attribute(Text, "y1", VectorPicture::FormatNumber(shape.From.Y));
        Attribute(Text, "x2", VectorPicture::FormatNumber(shape.To.X));
        Attribute(Text, "y2", VectorPicture::FormatNumber(shape.To.Y));
        Text += "><stop";
        Attribute(Text, "offset", "0");
        Attribute(Text, "stop-color", ColourToHex(shape.Color));
        Text += "/><stop";
        Attribute(Text, "offset", "1");
        Attribute(Text, "stop-color", ColourToHex(shape.Color2));
        Text += "/></linearGradient>\n<path";
        Attribute(Text, "fill", "url(#" + id + ")");
        Attribute(Text, "stroke", "none");
      } else {
        std::string colour = ColourToHex(shape.Color);
        Text += "<path";
        Attribute(Text, "fill", colour);
        // Stroking in the fill's own colour paints over the seams between neighbouring shapes.
        Attribute(Text, "stroke", colour);
      }
      if (!strokeWidth.empty()) Attribute(Text, "stroke-width", strokeWidth);
      VectorPicture::WritePathData(Text, shape);
      Text += "/>\n";
    }
  }

  // The outline layer, over the fills (with the extension attributes and the
  // composited colours) or under them.
  void Outlines(const std::vector<bool>& visible, bool over) {
    const VectorOverlay& layer = *Layer;
    Text += "<g";
    Attribute(Text, "fill", "none");
    Attribute(Text, "stroke-width", VectorPicture::FormatNumber(layer.Width));
    if (layer.Shapes) Attribute(Text, "id", "outlines");
    if (over) {
      // Viewers ignore data attributes. They need none of these, because each path's stroke
      // already holds the colour after all passes, opacity and blending. The minimum of one pass
      // matches OverlayColour.
      Attribute(Text, "data-gr-passes", std::max(1, layer.Passes));
      Attribute(Text, "data-gr-opacity", VectorPicture::FormatNumber(layer.Opacity));
      if (layer.Multiply) Attribute(Text, "data-gr-multiply", "1");
      if (layer.Color != 0) Attribute(Text, "data-gr-stroke", ColourToHex(layer.Color));
    } else if (layer.Color != 0) {
      Attribute(Text, "stroke", ColourToHex(layer.Color));
    }
    Text += ">\n";
    const std::vector<VectorShape>& shapes = Items(layer.Shapes ? layer.Shapes : Picture.Shapes);
    for (size_t i = 0; i < shapes.size(); ++i) {
      // The flags belong to the picture's shapes. A layer with shapes of its own has no flags, so
      // all of those are written.
      if (!layer.Shapes && !visible[i]) continue;
      const VectorShape& shape = shapes[i];
      Text += "<path";
      if (over) {
        Attribute(Text, "stroke", ColourToHex(VectorPicture::OverlayColour(layer, shape.Color)));
        // The composited stroke cannot be turned back into the shape's colour, so that is kept
        // beside it.
        if (layer.Shapes) Attribute(Text, "data-c", ColourToHex(shape.Color));
      } else if (layer.Color == 0) {
        Attribute(Text, "stroke", ColourToHex(shape.Color));
      }
      VectorPicture::WritePathData(Text, shape);
      Text += "/>\n";
    }
    Text += "</g>\n";
  }

  void Patch(const VectorPatch& patch, size_t index, const std::vector<bool>& visible) {
    std::string id = "vpm" + std::to_string(index);
    Text += "<g";
    // Moves the origin to the patch's corner, so the mask, backdrop and shapes inside are written
    // in patch coordinates.
    Attribute(Text, "transform", "translate(" + std::to_string(patch.X) + " " + std::to_string(patch.Y) + ")");
    Text += ">\n<mask";
    Attribute(Text, "id", id);
    // Makes the mask's box count in pixels; the default would take the numbers as fractions of the
    // masked content's bounds.
    Attribute(Text, "maskUnits", "userSpaceOnUse");
    Attribute(Text, "x", "0");
    Attribute(Text, "y", "0");
    Attribute(Text, "width", patch.Width);
    Attribute(Text, "height", patch.Height);
    Text += "><image";
    Attribute(Text, "x", "0");
    Attribute(Text, "y", "0");
    Attribute(Text, "width", patch.Width);
    Attribute(Text, "height", patch.Height);
    Attribute(Text, "href", "data:image/png;base64," + Base64(Items(patch.Mask)));
    Text += "/></mask>\n<g";
    Attribute(Text, "mask", "url(#" + id + ")");
    if (patch.Opacity < 0.999f) Attribute(Text, "opacity", VectorPicture::FormatNumber(patch.Opacity));
    Text += ">\n";
    if (patch.Backdrop != 0 && !Picture.Outline) BackdropRect(patch.Width, patch.Height, patch.Backdrop);
    Fills(Items(patch.Shapes), visible, patch.Stroke);
    Text += "</g></g>\n";
  }

  const VectorPicture& Picture;
  const bool Smooth;
  const VectorOverlay* Layer;
  std::string StrokeText;
  std::string Text;
  int Gradients = 0;
};

}  // namespace

std::string VectorPicture::FormatNumber(float value) {
  if (!std::isfinite(value)) throw DataError("a vector picture holds a number that cannot be written");
  // Seven significant digits first, as a decimal M x 10^(exponent - 6).
  char digits[32];
  // Rounding to seven digits first lets a decimal half round up even where the float lies just
  // below it. 1.005 is stored as about 1.004999995 but prints as 1.005000e+00: mantissa 1005000,
  // exponent 0, shift -4, unit 10000, quotient 100, remainder 5000, so 101 hundredths and "1.01".
  std::snprintf(digits, sizeof digits, "%.6e", static_cast<double>(value));
  bool negative = digits[0] == '-';
  const char* p = digits + (negative ? 1 : 0);
  int64_t mantissa = p[0] - '0';
  // Starts at 2 to skip the decimal separator; p[8] is the 'e', and the signed exponent follows
  // it.
  for (int i = 2; i < 8; ++i) mantissa = mantissa * 10 + (p[i] - '0');
  int exponent = std::atoi(p + 9);
  // Then hundredths, halves away from zero.
  std::string hundredths;
  int shift = exponent - 6 + 2;
  if (shift >= 0) {
    // Appends the zeros as text, since a large float times 100 would not fit into 64 bits.
    hundredths = std::to_string(mantissa) + std::string(static_cast<size_t>(shift), '0');
  } else if (-shift <= 7) {
    int64_t unit = 1;
    for (int i = 0; i < -shift; ++i) unit *= 10;
    int64_t q = mantissa / unit;
    // At shift -7 the quotient is 0 and this alone decides: 0.005 has mantissa 5000000 against a
    // unit of 10000000 and becomes one hundredth. Smaller shifts lie below a tenth of a hundredth
    // and give 0.
    if (2 * (mantissa % unit) >= unit) ++q;
    hundredths = std::to_string(q);
  } else {
    hundredths = "0";
  }
  // Guarantees a digit before the two decimals: "1" becomes "001" and ends as "0.01". Zero ends as
  // "0", which takes no minus sign below.
  if (hundredths.size() < 3) hundredths.insert(0, 3 - hundredths.size(), '0');
  std::string whole = hundredths.substr(0, hundredths.size() - 2);
  std::string fraction = hundredths.substr(hundredths.size() - 2);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = whole;
  if (!fraction.empty()) text += "." + fraction;
  if (negative && text != "0") text.insert(0, 1, '-');
  return text;
}

std::string VectorPicture::FormatPoint(const Point& point) { return FormatNumber(point.X) + " " + FormatNumber(point.Y); }

// Appends the whole d attribute in absolute coordinates, closing each loop. Null loops are
// skipped, and a shape without loops gets an empty d, which draws nothing.
void VectorPicture::WritePathData(std::string& text, const VectorShape& shape) {
  text += " d=\"";
  for (const LoopRef& loop : Items(shape.Loops)) {
    if (!loop) continue;
    text += 'M';
    text += FormatPoint(loop->Start);
    for (const VectorSegment& segment : loop->Segments) {
      if (segment.Curve) {
        text += 'C';
        text += FormatPoint(segment.C1);
        text += ' ';
        text += FormatPoint(segment.C2);
        text += ' ';
        text += FormatPoint(segment.End);
      } else {
        text += 'L';
        text += FormatPoint(segment.End);
      }
    }
    text += 'Z';
  }
  text += '"';
}

uint32_t VectorPicture::OverlayColour(const VectorOverlay& overlay, uint32_t base) {
  // Colour 0 stands for the shape's own colour. Plain blending then leaves the base as it is,
  // while multiply still darkens it.
  const uint32_t layerColour = overlay.Color != 0 ? overlay.Color : base;
  const float o = overlay.Opacity;
  const int32_t passes = std::max(overlay.Passes, 1);
  uint32_t result = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    float b = F(((base >> shift) & 0xFF) / 255.0);
    float g = F(((layerColour >> shift) & 0xFF) / 255.0);
    float d = b;
    for (int32_t pass = 0; pass < passes; ++pass) {
      // Each pass works on the result of the one before. A base channel of 128 under black at
      // opacity 0.5 goes to 64 and then 32 in two passes, in either mode. The base's alpha plays
      // no part; the result is opaque.
      d = overlay.Multiply ? F(static_cast<double>(d) * (1.0 - o + static_cast<double>(g) * o))
                           : F(static_cast<double>(d) * (1.0 - o) + static_cast<double>(g) * o);
    }
    int32_t channel = Clamp(RoundToInt32(static_cast<double>(d) * 255.0), 0, 255);
    result |= static_cast<uint32_t>(channel) << shift;
  }
  return result;
}

std::string VectorPicture::ToSvg(bool smooth) const { return SvgWriter(*this, smooth).Write(); }

}  // namespace gr
