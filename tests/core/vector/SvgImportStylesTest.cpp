// The document half of the general SVG reader: tags, style sheets, the
// cascade and the value readers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "core/vector/SvgFile.h"
#include "core/vector/SvgImport.h"

namespace gr {
namespace {

using SvgFile::Import;

// Wraps the body in a 10 by 10 svg root, so that a case gives just the elements it is about. The
// body goes in as it stands, without escaping.
std::optional<VectorPicture> Read(const std::string& body, int size = 0) {
  return Import::Read("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">" + body + "</svg>", size);
}

// The colours of the shapes read from the body, in order.
std::vector<uint32_t> Colours(const std::string& body) {
  std::vector<uint32_t> colours;
  // No picture and a picture without shapes both end in an empty list, so a test that expects
  // emptiness does not tell the two apart.
  if (std::optional<VectorPicture> picture = Read(body))
    for (const VectorShape& shape : *picture->Shapes) colours.push_back(shape.Color);
  return colours;
}

// The fill colour a fill text gives a square, or 0 for none.
uint32_t FillOf(const std::string& fill) {
  // The fill is pasted between double quotes, so a text that holds one itself, such as a quoted
  // url, needs single quotes. The 0 returned for no shape cannot be mixed up with black, which
  // comes back as 0xFF000000.
  std::vector<uint32_t> colours = Colours("<rect width=\"4\" height=\"4\" fill=\"" + fill + "\"/>");
  return colours.empty() ? 0 : colours[0];
}

// The style the element walk gives the innermost of the nested elements.
Import::Style StyleOf(const std::string& document) {
  Import reader(document);
  // The definitions must be read before the walk: ReadAttributes below looks up the style sheet's
  // rules, and without this step the cascade cases would see the attributes alone.
  reader.ReadDefs();
  size_t position = 0;
  // The stack holds the style of the open elements, with a default style at the bottom for the
  // outermost ones to inherit from.
  std::vector<Import::Style> stack{Import::Style{}};
  Import::Style last;
  while (std::optional<Import::Tag> tag = reader.NextTag(position)) {
    if (tag->Closes) {
      // The bottom entry is never popped, so a closing tag without an opening one leaves
      // stack.back() valid.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    // Inheritance is this copy: the element starts with its parent's finished style and
    // ReadAttributes changes it in place.
    Import::Style style = stack.back();
    reader.ReadAttributes(*tag, style);
    // The result is the style of the last tag opened, not of the deepest. For a sheet followed by
    // a rect that is the rect, although the style element was walked first.
    last = style;
    // An empty tag has no closing tag to pop it, so pushing its style would leak it to the
    // siblings that follow.
    if (!tag->Empty) stack.push_back(style);
  }
  return last;
}

TEST(SvgImportTags, ScannerReadsNamesAttributesAndEnds) {
  // The declaration, the comment, the CDATA section and the doctype are all passed over, with the
  // tags inside them, so the first tag found is the rect. Its name loses the svg prefix and its
  // capital.
  Import reader("<?xml version=\"1.0\"?><!-- <rect/> --><![CDATA[<circle/>]]><!DOCTYPE svg>"
                "<svg:Rect x='1' y=\"2\" x=\"3\" w=4 xlink:href=\"#a\"/></g >");
  size_t position = 0;
  std::optional<Import::Tag> tag = reader.NextTag(position);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->Name, "rect");
  EXPECT_FALSE(tag->Closes);
  EXPECT_TRUE(tag->Empty);
  ASSERT_EQ(tag->Attributes.size(), 3u);  // the unquoted value is not kept
  // The repeated x keeps its first place in the list while its value becomes 3, which is also the
  // order ToString prints below.
  EXPECT_EQ(tag->Attributes[0].first, "x");
  EXPECT_EQ(tag->Get("x"), "3");  // a repeated name keeps the last value
  EXPECT_EQ(tag->Get("y"), "2");
  EXPECT_EQ(tag->Get("w"), "");
  // The prefix is dropped from element names but kept on attribute names, so xlink:href has to be
  // asked for in full. A name that is absent gives an empty text.
  EXPECT_EQ(tag->Get("href"), "");
  EXPECT_EQ(tag->Get("xlink:href"), "#a");
  EXPECT_EQ(tag->ToString(), "Tag { Name = rect, Attributes = { x = 3, y = 2, xlink:href = #a }, Closes = false, Empty = true }");
  tag = reader.NextTag(position);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->Name, "g");
  EXPECT_TRUE(tag->Closes);
  EXPECT_FALSE(reader.NextTag(position));
  // An unterminated comment ends the scan.
  Import open("<!-- <rect/>");
  // The position belongs to the caller, not to the reader, so it has to go back to the start
  // before another document is scanned.
  position = 0;
  EXPECT_FALSE(open.NextTag(position));
}

TEST(SvgImportTags, UnquotedValuesAreIgnored) {
  // With its unquoted width ignored the rect has no width and gives no shape.
  EXPECT_TRUE(Colours("<rect width=4 height=\"4\"/>").empty());
  EXPECT_EQ(Colours("<svg:rect width=\"4\" height=\"4\"/>").size(), 1u);
}

TEST(SvgImportValues, Numbers) {
  // Commas and spaces separate alike, and an exponent belongs to its number: -5e-1 is -0.5.
  EXPECT_EQ(Import::Numbers("10,20 -5e-1"), (std::vector<float>{10, 20, -0.5f}));
  // The run of digits and points is taken as one number. It does not parse, and it still yields an
  // entry of 0 instead of being split into 1.5 and .5.
  EXPECT_EQ(Import::Numbers("1.5.5"), (std::vector<float>{0}));
  // Letters and the sign before b give no entry. The three entries come from +.5, from 2e, whose
  // exponent has no digits, and from the lone point; the last two fail and count as 0.
  EXPECT_EQ(Import::Numbers("a-b+.5 2em ."), (std::vector<float>{0.5f, 0, 0}));
  EXPECT_EQ(Import::Numbers("3e+2x"), (std::vector<float>{300}));
}

TEST(SvgImportValues, Lengths) {
  // Absolute units go by 96 pixels to the inch: 210 / 25.4 * 96 is about 793.7, and 72pt is one
  // inch, hence 96.
  EXPECT_NEAR(Import::ParseLength("210mm", 0), 793.7f, 0.01f);
  EXPECT_NEAR(Import::ParseLength(" 1in ", 0), 96.0f, 1e-4f);
  EXPECT_NEAR(Import::ParseLength("72pt", 0), 96.0f, 1e-4f);
  EXPECT_NEAR(Import::ParseLength("2pc", 0), 32.0f, 1e-4f);
  EXPECT_NEAR(Import::ParseLength("1cm", 0), 37.795f, 0.001f);
  EXPECT_FLOAT_EQ(Import::ParseLength("12px", 0), 12.0f);
  EXPECT_FLOAT_EQ(Import::ParseLength("7", 0), 7.0f);
  // The second argument is the value for a length that cannot be used: a percentage and a word
  // both return the 5 given here, while the failed number on the next line returns 0.
  EXPECT_FLOAT_EQ(Import::ParseLength("100%", 5), 5.0f);
  EXPECT_FLOAT_EQ(Import::ParseLength("10em", 5), 0.0f);  // the 2e of 2em fails as a number
  EXPECT_FLOAT_EQ(Import::ParseLength("auto", 5), 5.0f);
  // The document size follows: 100% and 10em count as not given.
  std::optional<VectorPicture> picture =
      Import::Read("<svg width=\"100%\" height=\"10em\" viewBox=\"0 0 20 10\"><rect width=\"20\" height=\"10\"/></svg>", 0);
  ASSERT_TRUE(picture);
  // With neither side given, the size comes from the 20 by 10 of the viewBox.
  EXPECT_EQ(picture->Width, 20);
  EXPECT_EQ(picture->Height, 10);
}

TEST(SvgImportValues, HexColours) {
  // Each digit of the short form is doubled, so a becomes AA. A fourth digit is alpha, which is
  // dropped: the next case gives the same opaque colour.
  EXPECT_EQ(FillOf("#abc"), 0xFFAABBCCu);
  EXPECT_EQ(FillOf("#ABCD"), 0xFFAABBCCu);
  // The count of digits decides first: five digits are no colour at all, while six places with a
  // bad digit, as in the last case, give black.
  EXPECT_EQ(FillOf("#12345"), 0u);
  EXPECT_EQ(FillOf("#11223380"), 0xFF112233u);
  EXPECT_EQ(FillOf("#12345g"), 0xFF000000u);
}

TEST(SvgImportValues, FunctionalAndNamedColours) {
  // The exact products 25.5, 76.5 and 127.5 all lie on a half, and the expected values follow no
  // single rule for halves. They depend on the float arithmetic, so reordering it can shift a
  // channel by one.
  EXPECT_EQ(FillOf("rgb(10%, 30%, 50%)"), 0xFF1A4C7Fu);  // 26, 76, 127
  EXPECT_EQ(FillOf("rgba(10,20,30,0.5)"), 0xFF0A141Eu);
  // Channels are clamped to 0 to 255, so 300 becomes FF and -4 becomes 00.
  EXPECT_EQ(FillOf("rgb(300, -4, 7)"), 0xFFFF0007u);
  // Fewer than three channels make no colour, and the square is not painted.
  EXPECT_EQ(FillOf("rgb(1,2)"), 0u);
  // Names are matched without regard to case, in the grey spelling here, and the next case shows
  // that spaces around a name do not matter.
  EXPECT_EQ(FillOf("DarkSlateGrey"), 0xFF2F4F4Fu);
  EXPECT_EQ(FillOf(" RebeccaPurple "), 0xFF663399u);
  // There is no lookup of a color property here: currentColor is plain black. The words and
  // functions below that are not understood give no fill instead of black.
  EXPECT_EQ(FillOf("currentColor"), 0xFF000000u);
  EXPECT_EQ(FillOf("inherit"), 0u);
  EXPECT_EQ(FillOf("hsl(0,100%,50%)"), 0u);
  EXPECT_EQ(FillOf("transparent"), 0u);
  EXPECT_EQ(FillOf("none"), 0u);
  EXPECT_EQ(FillOf("bluish"), 0u);
  EXPECT_EQ(Import::NamedColourNames().size(), 148u);
}

TEST(SvgImportValues, GradientsPaintTheirFirstStop) {
  // The id is in mixed case on purpose, so that a reader that lowercases the whole url would fail
  // the cases below. A reference that finds nothing paints the grey 0xFF808080.
  const std::string square = "<rect width=\"4\" height=\"4\" fill=\"url(#MyGrad)\"/>";
  EXPECT_EQ(Colours("<defs><linearGradient id=\"MyGrad\"><stop offset=\"0\" stop-color=\"#ff0000\"/>"
                    "<stop offset=\"1\" stop-color=\"#0000ff\"/></linearGradient></defs>" +
                    square),
            std::vector<uint32_t>{0xFFFF0000u});
  // The id is compared with its case.
  EXPECT_EQ(Colours("<linearGradient id=\"mygrad\"><stop stop-color=\"#ff0000\"/></linearGradient>" + square),
            std::vector<uint32_t>{0xFF808080u});
  // A stop colour in the stop's style wins; a stop without colour is passed over.
  EXPECT_EQ(Colours("<radialGradient id=\"MyGrad\"><stop offset=\"0\"/><stop stop-color=\"red\" "
                    "style=\"stop-opacity:1;stop-color: #00ff00 ;\"/></radialGradient>" +
                    square),
            std::vector<uint32_t>{0xFF00FF00u});
  // A first stop coloured transparent gives no fill.
  EXPECT_TRUE(Colours("<linearGradient id=\"MyGrad\"><stop stop-color=\"transparent\"/><stop stop-color=\"red\"/>"
                      "</linearGradient>" +
                      square)
                  .empty());
}

TEST(SvgImportValues, GradientReferenceChains) {
  // Quotes inside the url are allowed and are not part of the id.
  const std::string square = "<rect width=\"4\" height=\"4\" fill=\"url('#top')\"/>";
  EXPECT_EQ(Colours("<linearGradient id=\"base\"><stop stop-color=\"#123456\"/></linearGradient>"
                    "<linearGradient id=\"top\" xlink:href=\"#base\"/>" +
                    square),
            std::vector<uint32_t>{0xFF123456u});
  // Eight lookups find the end of a chain of seven references; nine do not.
  auto chain = [&](int links) {
    // Only g0 holds a stop, and every later gradient refers to the one before it. A fill of g7
    // therefore looks up g7 down to g0, which is eight lookups, and a fill of g8 needs nine.
    std::string defs = "<linearGradient id=\"g0\"><stop stop-color=\"#123456\"/></linearGradient>";
    for (int i = 1; i <= links; ++i)
      defs += "<linearGradient id=\"g" + std::to_string(i) + "\" href=\"#g" + std::to_string(i - 1) + "\"/>";
    return Colours(defs + "<rect width=\"4\" height=\"4\" fill=\"url(#g" + std::to_string(links) + ")\"/>");
  };
  EXPECT_EQ(chain(7), std::vector<uint32_t>{0xFF123456u});
  EXPECT_EQ(chain(8), std::vector<uint32_t>{0xFF808080u});
  // Two gradients that refer to each other never reach a stop. The lookup has to come to an end
  // anyway, with the same grey as a missing gradient.
  EXPECT_EQ(Colours("<linearGradient id=\"a\" href=\"#b\"/><linearGradient id=\"b\" href=\"#a\"/>"
                    "<rect width=\"4\" height=\"4\" fill=\"url(#a)\"/>"),
            std::vector<uint32_t>{0xFF808080u});
}

TEST(SvgImportStyles, OpacitiesMultiplyAndOnlyDecideEmission) {
  // The style carries the product down the tree: 0.5 of the group times 0.5 of the rect is 0.25.
  EXPECT_FLOAT_EQ(StyleOf("<g opacity=\"0.5\"><rect opacity=\"0.5\"/></g>").Opacity, 0.25f);
  // A percentage is not read as an opacity and leaves the value at 1.
  EXPECT_FLOAT_EQ(StyleOf("<rect opacity=\"50%\"/>").Opacity, 1.0f);
  // The same element's opacity as an attribute and in its style counts twice.
  EXPECT_FLOAT_EQ(StyleOf("<rect opacity=\"0.5\" style=\"opacity:0.5\"/>").Opacity, 0.25f);
  // The limit for painting lies between 0.02 and 0.03. Above it the colour stays fully opaque, as
  // the next case shows with its FF alpha.
  EXPECT_TRUE(Colours("<rect width=\"4\" height=\"4\" fill-opacity=\"0.02\"/>").empty());
  EXPECT_EQ(Colours("<rect width=\"4\" height=\"4\" fill=\"#102030\" fill-opacity=\"0.03\"/>"),
            std::vector<uint32_t>{0xFF102030u});
  // The product counts here, not the single values: 0.1 times 0.1 is 0.01.
  EXPECT_TRUE(Colours("<g opacity=\"0.1\"><rect width=\"4\" height=\"4\" opacity=\"0.1\"/></g>").empty());
}

TEST(SvgImportStyles, HiddenIsInheritedAndNeverCleared) {
  // In CSS a visible child shows inside a hidden group; this reader lets nothing below a hidden
  // element appear again.
  EXPECT_TRUE(Colours("<g visibility=\"hidden\"><rect width=\"4\" height=\"4\" visibility=\"visible\"/></g>").empty());
  EXPECT_TRUE(Colours("<g style=\"display:none\"><g><rect width=\"4\" height=\"4\"/></g></g>").empty());
  EXPECT_TRUE(Colours("<rect width=\"4\" height=\"4\" visibility=\"collapse\"/>").empty());
  // The group is an empty tag, so its hidden style ends with it and the rect beside it is still
  // painted.
  EXPECT_EQ(Colours("<g display=\"none\"/><rect width=\"4\" height=\"4\"/>").size(), 1u);
}

TEST(SvgImportStyles, Transforms) {
  const Matrix m = Import::ParseTransform("translate(10,0) scale(2)");
  // The rightmost function acts first: (1,1) is scaled to (2,2) and then moved to (12,2).
  EXPECT_EQ(m.Map({1, 1}), (Point{12, 2}));
  // The turn is about (10,10): the offset (10,0) becomes (0,10), which gives (10,20).
  EXPECT_EQ(Import::ParseTransform("rotate(90 10 10)").Map({20, 10}), (Point{10, 20}));
  // The six numbers go column by column: x is 1 + 3 + 5 = 9 and y is 2 + 4 + 6 = 12.
  EXPECT_EQ(Import::ParseTransform("matrix(1 2 3 4 5 6)").Map({1, 1}), (Point{9, 12}));
  EXPECT_EQ(Import::ParseTransform("scale(2 3)").Map({1, 1}), (Point{2, 3}));
  EXPECT_NEAR(Import::ParseTransform("skewX(45)").Map({0, 1}).X, 1.0f, 1e-6f);
  EXPECT_NEAR(Import::ParseTransform("skewY(45)").Map({1, 0}).Y, 1.0f, 1e-6f);
  // An unknown function is passed over and the rest of the list still applies. A translate with
  // one number moves along x alone.
  EXPECT_EQ(Import::ParseTransform("frobnicate(3) translate(1)").Map({0, 0}), (Point{1, 0}));
  // A function without its closing bracket is not applied, so the point stays where it is.
  EXPECT_EQ(Import::ParseTransform("translate(5").Map({0, 0}), (Point{0, 0}));
  // A group's transform applies after its child's own.
  const Import::Style style = StyleOf("<g transform=\"translate(10 0)\"><rect transform=\"scale(2)\"/></g>");
  EXPECT_EQ(style.Transform.Map({1, 1}), (Point{12, 2}));
}

TEST(SvgImportStyles, CascadeOrder) {
  const std::string sheet =
      "<style>rect { fill: #010101; stroke-width: 3 } .a { fill: #020202 } .b { fill: #030303 } "
      "#x { fill: #040404 }</style>";
  // A sheet rule beats the presentation attribute, even one that selects by tag name alone.
  EXPECT_EQ(StyleOf(sheet + "<rect fill=\"red\"/>").Fill, "#010101");
  // With both classes on the element, a wins, which stands last in the attribute, although the
  // rule for b is later in the sheet. The doubled space does no harm.
  EXPECT_EQ(StyleOf(sheet + "<rect class=\"b  a\"/>").Fill, "#020202");
  EXPECT_EQ(StyleOf(sheet + "<rect class=\"a\" id=\"x\"/>").Fill, "#040404");
  // The style attribute beats the id rule. The property name and the url function are lowercased,
  // but the id inside the brackets must keep its case to match a gradient.
  EXPECT_EQ(StyleOf(sheet + "<rect class=\"a\" id=\"x\" style=\"FILL:URL(#Grad)\"/>").Fill, "url(#Grad)");
  EXPECT_FLOAT_EQ(StyleOf(sheet + "<rect/>").StrokeWidth, 3.0f);
  const Import::Style joined = StyleOf(
      "<path stroke-linecap=\"ROUND\" stroke-linejoin=\"bevel\" stroke-miterlimit=\"x\" fill-rule=\"evenodd\"/>");
  EXPECT_EQ(joined.LineCap, StrokeCap::Round);
  EXPECT_EQ(joined.LineJoin, StrokeJoin::Bevel);
  // A miter limit that is no number leaves the default of 4.
  EXPECT_FLOAT_EQ(joined.MiterLimit, 4.0f);
  EXPECT_TRUE(joined.EvenOdd);
}

TEST(SvgImportStyles, StyleSheets) {
  Import reader("");
  // The CDATA wrapping is taken off and the comment removed before rules are looked for, so the
  // rule in the comment leaves no entry.
  reader.ReadCss("<![CDATA[ /* rect { fill: red } */ ]]>");
  EXPECT_TRUE(reader.Rules.empty());
  // Selectors with a combinator or a pseudo-class are dropped, not cut down to their last name,
  // which would paint elements they do not select. A list is stored once for each selector in it.
  reader.ReadCss("g rect { fill: red } g>rect{fill:red} a:hover{fill:red} rect, .c ,#d{fill:blue} rect{stroke:red}"
                 " /* unterminated");
  EXPECT_EQ(reader.Rules.size(), 3u);
  // A second rule for the same selector is joined behind the first, so that later declarations are
  // applied later.
  EXPECT_EQ(reader.Rules["rect"], "fill:blue;stroke:red");
  EXPECT_EQ(reader.Rules[".c"], "fill:blue");
  EXPECT_EQ(reader.Rules["#d"], "fill:blue");
  // At-rules apply to nothing, the rules nested in them neither.
  Import atRules("");
  // The import ends at its semicolon, but the media rule ends at the brace that matches its own.
  // Stopping at the first closing brace would let the nested rule for a through and break the
  // reading of b.
  atRules.ReadCss("@import 'other.css'; rect{fill:green} @media (prefers-color-scheme: dark) { rect { fill: white }"
                  " .a { fill: white } } .b{fill:blue}");
  EXPECT_EQ(atRules.Rules.size(), 2u);
  EXPECT_EQ(atRules.Rules["rect"], "fill:green");
  EXPECT_EQ(atRules.Rules[".b"], "fill:blue");
  // A sheet in CDATA inside the document.
  EXPECT_EQ(Colours("<style type=\"text/css\"><![CDATA[ .s { fill: #0a0b0c } ]]></style>"
                    "<rect class=\"s\" width=\"4\" height=\"4\"/>"),
            std::vector<uint32_t>{0xFF0A0B0Cu});
}

TEST(SvgImportStyles, SkippedSubtrees) {
  EXPECT_EQ(Colours("<defs><rect width=\"4\" height=\"4\"/></defs><symbol><rect width=\"4\" height=\"4\"/></symbol>"
                    "<rect width=\"4\" height=\"4\" fill=\"#111111\"/>"),
            std::vector<uint32_t>{0xFF111111u});
  // The walk skips the subtrees of text and clip paths too; the document then
  // belongs to the renderer.
  Import reader("<svg width=\"10\" height=\"10\"><text><tspan/></text><clipPath><rect width=\"4\" height=\"4\"/>"
                "</clipPath><rect width=\"4\" height=\"4\" fill=\"#111111\"/></svg>");
  // The two passes are called directly because Read gives no picture for such a document. The
  // definitions come first, as the walk needs them.
  reader.ReadDefs();
  reader.ReadElements();
  EXPECT_EQ(reader.Shapes.size(), 1u);
  // Names are kept in lower case, and just the element that starts a skipped subtree is listed:
  // neither tspan nor the rect in the clip path appears.
  EXPECT_EQ(reader.Dropped, (std::vector<std::string>{"text", "clippath"}));
}

TEST(SvgImportStyles, RendererOnlyElementsLeaveTheDocumentToTheRenderer) {
  // This rect is paintable by itself, so a missing picture is due to the added element and not to
  // a lack of shapes.
  const std::string rect = "<rect width=\"4\" height=\"4\" fill=\"#111111\"/>";
  for (const std::string body :
       {"<text>a</text>", "<use href=\"#r\"/>", "<mask id=\"m\"/>", "<defs><clipPath id=\"c\"/></defs>",
        "<filter id=\"f\"/>", "<pattern id=\"p\"/>", "<marker id=\"k\"/>", "<svg:image width=\"2\" height=\"2\"/>",
        "<g><TEXT/></g>"})
    EXPECT_FALSE(Read(rect + body)) << body;
  // Within the reader's features: shapes, with gradients and opacity as it reads them.
  for (const std::string body :
       {"", "<linearGradient id=\"g\"><stop stop-color=\"red\"/></linearGradient><path d=\"M0 0H4V4Z\" fill=\"url(#g)\"/>",
        "<g opacity=\"0.5\"><circle r=\"2\"/></g>", "<title>t</title><desc>d</desc><metadata/>",
        "<style>rect{fill:red}</style>", "<textarea/>"})
    EXPECT_TRUE(Read(rect + body)) << body;
}

TEST(SvgImportStyles, LongTagsAndSheetsReadAsShortOnes) {
  // A tag of many attributes keeps every name once with its last value.
  std::string tag = "<rect width=\"4\" height=\"4\"";
  // The names a0 to a99 come round three times with rising values, so a0 takes 0, 100 and 200 and
  // a99 ends at 299.
  for (int i = 0; i < 300; ++i) tag += " a" + std::to_string(i % 100) + "=\"" + std::to_string(i) + "\"";
  tag += " fill=\"#222222\" fill=\"#333333\"/>";
  Import reader(tag);
  size_t position = 0;
  std::optional<Import::Tag> scanned = reader.NextTag(position);
  ASSERT_TRUE(scanned);
  // Width, height, a hundred numbered names and one fill make 103; the repeats add no entries.
  ASSERT_EQ(scanned->Attributes.size(), 103u);
  EXPECT_EQ(scanned->Attributes[2].first, "a0");
  EXPECT_EQ(scanned->Get("a0"), "200");
  EXPECT_EQ(scanned->Get("a99"), "299");
  EXPECT_EQ(scanned->Get("fill"), "#333333");
  EXPECT_EQ(Colours(tag), std::vector<uint32_t>{0xFF333333u});

  // A rule repeated thousands of times applies as once.
  std::string sheet = "<style>";
  // Thousands of joined copies are what makes the stored text long. The last rule, added after the
  // loop, must still win over them.
  for (int i = 0; i < 3000; ++i) sheet += "/* rule */rect{fill:#000011;stroke-width:bad;opacity:1}";
  sheet += "rect{fill:#000099}</style>";
  EXPECT_EQ(Colours(sheet + "<rect width=\"4\" height=\"4\"/>"), std::vector<uint32_t>{0xFF000099u});
}

TEST(SvgImportStyles, ShortenedDeclarationsActAsTheWholeText) {
  // Gathers the fields that the declarations below can change, so that one comparison covers them
  // together.
  auto fields = [](const Import::Style& s) {
    return std::tuple{s.Fill, s.Stroke, s.StrokeWidth, s.MiterLimit, s.Opacity, s.FillOpacity, s.StrokeOpacity,
                      static_cast<int>(s.LineCap), static_cast<int>(s.LineJoin), s.EvenOdd, s.Hidden};
  };
  for (const std::string text :
       {"fill:red;fill:blue", "opacity:0.5;OPACITY:0.3;opacity:x;opacity:0.7", "stroke-width:3;stroke-width:bad",
        "stroke-width:2;stroke-width:50%", "stroke-width:1mm;stroke-width:", "stroke-miterlimit:7;stroke-miterlimit:no",
        "display:none;display:inline", "visibility:hidden;visibility:visible", "visibility:collapse",
        "stroke-linecap:round;stroke-linecap:weird", "stroke-linejoin:bevel", "fill-rule:evenodd;fill-rule:nonzero",
        "fill-opacity:0.1;stroke-opacity:0.2;fill-opacity:y", " color : red ; font-size:3;fill:url(#Ab) ;:x;y",
        "stroke:none;stroke:RGB(1,2,3)"}) {
    Import::Style whole, shortened;
    // The start values differ from the defaults, such as 4 for the miter limit and 1 for the
    // opacity. A reader that wrongly falls back to a default is thus told apart from one that
    // keeps the value it was given.
    whole.StrokeWidth = shortened.StrokeWidth = 5;
    whole.MiterLimit = shortened.MiterLimit = 3;
    whole.Opacity = shortened.Opacity = 0.9f;
    Import::ApplyDeclarations(text, whole);
    // The same text is applied whole and shortened. Keeping just the last declaration of a
    // property would not do, since display:inline does not undo an earlier display:none.
    Import::ApplyDeclarations(Import::Shorten(text), shortened);
    EXPECT_EQ(fields(shortened), fields(whole)) << text;
  }
}

}  // namespace
}  // namespace gr
