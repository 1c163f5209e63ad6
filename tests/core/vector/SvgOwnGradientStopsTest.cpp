// Gradient stops in the program's own SVG dialect: a stop at offset 0.5 or
// beyond sets the gradient's second colour, an earlier one its first.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/vector/SvgFile.h"
#include "core/vector/VectorPicture.h"

namespace gr {
namespace {

std::string OneGradient(const std::string& firstOffset, const std::string& secondOffset) {
  return "<!-- " + std::string(SvgFile::Marker) +
         " -->\n<svg width=\"20\" height=\"10\">\n"
         "<linearGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"20\" y2=\"0\">"
         "<stop offset=\"" + firstOffset + "\" stop-color=\"#112233\"/>"
         "<stop offset=\"" + secondOffset + "\" stop-color=\"#445566\"/></linearGradient>\n"
         "<path fill=\"url(#g1)\" stroke=\"none\" d=\"M0 0L20 0L20 10L0 10Z\"/>\n</svg>\n";
}

TEST(SvgOwnGradientStops, OffsetsFromOneHalfOnSetTheSecondColour) {
  struct Case {
    const char* first;
    const char* second;
    uint32_t colour, colour2;
  };
  const Case cases[] = {
      {"0", "1", 0xFF112233u, 0xFF445566u},
      {"0.49", "0.5", 0xFF112233u, 0xFF445566u},
      {"0", "0.49", 0xFF445566u, 0u},  // both are first colours: the later one stays, no gradient
  };
  for (const Case& c : cases) {
    std::optional<VectorPicture> picture = SvgFile::ParseOwn(OneGradient(c.first, c.second));
    ASSERT_TRUE(picture) << c.first << " " << c.second;
    ASSERT_EQ(picture->Shapes->size(), 1u);
    const VectorShape& shape = (*picture->Shapes)[0];
    EXPECT_EQ(shape.Color, c.colour) << c.first << " " << c.second;
    EXPECT_EQ(shape.Color2, c.colour2) << c.first << " " << c.second;
  }
}

}  // namespace
}  // namespace gr
