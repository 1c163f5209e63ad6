// SVG documents that the readers hand to the renderer, that break the
// renderer, or that would hold an opening for minutes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#include "VectorFixtures.h"
#include "core/Errors.h"
#include "core/files/PictureFile.h"
#include "core/vector/PolygonUnion.h"
#include "core/vector/SvgFile.h"
#include "core/vector/SvgImport.h"
#include "support/TempDir.h"

namespace gr {
namespace {

using namespace std::chrono_literals;
using SvgFile::OpenBudget;

// The build gives every test program the folder tests/data.
const std::filesystem::path kHostile = std::filesystem::path(GR_TEST_DATA).parent_path() / "core/vector/data/hostile";

std::string Document(int width, int height, const std::string& body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(height) + "\">" + body + "</svg>";
}

// The points of a star that crosses itself at nearly every pair of edges.
std::string StarPoints(int points) {
  std::string text;
  for (int i = 0; i < points; ++i) {
    const double angle = i * 2.0 * 3.14159265358979 * 0.37 * 7;
    const double radius = i % 2 ? 120 : 30;
    text += std::to_string(128 + radius * std::cos(angle)) + "," + std::to_string(128 + radius * std::sin(angle)) + " ";
  }
  return text;
}

int DarkPixels(const PixelBuffer& buffer, int x0, int y0, int x1, int y1) {
  int dark = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) dark += (test::At(buffer, x, y) >> 24) > 128 ? 1 : 0;
  return dark;
}

TEST(SvgHostile, TextSendsTheDocumentToTheRendererAndItsPixelsAreThere) {
  const std::string text =
      Document(120, 40,
               "<rect width=\"30\" height=\"40\" fill=\"#0000ff\"/>"
               "<text x=\"40\" y=\"30\" font-family=\"DejaVu Sans\" font-size=\"28\" fill=\"#000000\">Tx</text>");
  EXPECT_FALSE(SvgFile::Read(text, 0));
  std::optional<PictureFile::Opened> opened = PictureFile::OpenSvg(text, 0);
  ASSERT_TRUE(opened && opened->Buffer);
  EXPECT_FALSE(opened->Shapes);
  EXPECT_EQ(opened->Buffer->Width, 120);
  EXPECT_EQ(test::At(*opened->Buffer, 15, 20), 0xFF0000FFu);
  // The glyphs cover a good part of their box; nothing is drawn beyond them.
  EXPECT_GT(DarkPixels(*opened->Buffer, 40, 0, 120, 40), 100);
  EXPECT_EQ(DarkPixels(*opened->Buffer, 100, 0, 120, 40), 0);
}

TEST(SvgHostile, RectanglesAndPathsStillOpenAsShapes) {
  const std::string text = Document(40, 20,
                                    "<rect width=\"20\" height=\"20\" fill=\"#ff0000\"/>"
                                    "<path d=\"M20 0h20v20h-20z\" fill=\"#00ff00\" opacity=\"0.5\"/>");
  std::optional<PictureFile::Opened> opened = PictureFile::OpenSvg(text, 0);
  ASSERT_TRUE(opened && opened->Shapes);
  ASSERT_EQ(opened->Shapes->Shapes->size(), 2u);
  EXPECT_EQ(test::At(*opened->Buffer, 10, 10), 0xFFFF0000u);
  EXPECT_EQ(test::At(*opened->Buffer, 30, 10), 0xFF00FF00u);  // opacity only decides emission
}

TEST(SvgHostile, ARendererCrashIsAnIoErrorAndTheProgramGoesOn) {
  const std::filesystem::path fixture = kHostile / "tile-of-nothing.svg";
  std::ifstream in(fixture, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  EXPECT_THROW(SvgFile::Rasterise(text, 0), SvgFile::RendererFailed);
  try {
    PictureFile::Open(fixture, 0);
    ADD_FAILURE() << "opened";
  } catch (const IoError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot decode " + fixture.string());
  }
  try {
    PictureFile::OpenSvg(text, 0, "the clipboard's SVG");
    ADD_FAILURE() << "opened";
  } catch (const IoError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot decode the clipboard's SVG");
  }
  // The renderer still works for the next document.
  std::optional<PixelBuffer> next =
      SvgFile::Rasterise(Document(4, 4, "<use href=\"#r\"/><defs><rect id=\"r\" width=\"4\" height=\"4\"/></defs>"), 0);
  ASSERT_TRUE(next);
  EXPECT_EQ(test::At(*next, 2, 2), 0xFF000000u);
}

TEST(SvgHostile, ASelfIntersectingPolygonOfTwentyThousandPointsGoesToTheRenderer) {
  const std::string text = Document(256, 256, "<polygon points=\"" + StarPoints(20000) + "\" fill=\"#000000\"/>");
  SvgFile::Import reader(text);
  reader.ReadDefs();
  reader.ReadElements();
  EXPECT_FALSE(reader.Build(0));
  EXPECT_TRUE(reader.UnionTooLarge);
  // The renderer itself needs seconds for it (bench/SvgReaders): within a
  // short budget the opening either ends with its pixels or as too complex.
  try {
    std::optional<PictureFile::Opened> opened = PictureFile::OpenSvg(text, 0, "star.svg", OpenBudget(1s));
    ASSERT_TRUE(opened && opened->Buffer);
    EXPECT_FALSE(opened->Shapes);
    EXPECT_GT(DarkPixels(*opened->Buffer, 0, 0, 256, 256), 1000);
  } catch (const IoError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot decode star.svg (too complex)");
  }
  // A small star is still read as shapes.
  EXPECT_TRUE(SvgFile::Read(Document(256, 256, "<polygon points=\"" + StarPoints(200) + "\"/>"), 0));
}

TEST(SvgHostile, UnionCostGrowsWithCrossingsNotWithPoints) {
  auto star = [](int n) {
    SvgGeometry::Polygon polygon;
    for (int i = 0; i < n; ++i) {
      const double angle = i * 2.0 * 3.14159265358979 * 0.37 * 7, radius = i % 2 ? 480 : 100;
      polygon.push_back({500 + radius * std::cos(angle), 500 + radius * std::sin(angle)});
    }
    return std::vector<SvgGeometry::Polygon>{polygon};
  };
  std::vector<SvgGeometry::Polygon> circles;
  for (int k = 0; k < 500; ++k) {
    SvgGeometry::Polygon circle;
    for (int i = 0; i < 40; ++i)
      circle.push_back({(k % 50) * 10 + 4 * std::cos(i * 0.157), (k / 50) * 10 + 4 * std::sin(i * 0.157)});
    circles.push_back(circle);
  }
  const int64_t unlimited = INT64_MAX;
  EXPECT_LT(PolygonUnion::UnionCost(circles, unlimited), 1'000'000);  // 20,000 points apart
  EXPECT_GT(PolygonUnion::UnionCost(star(2000), unlimited), 1'000'000'000);
  EXPECT_GT(PolygonUnion::UnionCost(star(2000), unlimited), 4 * PolygonUnion::UnionCost(star(1000), unlimited));
  // The count stops soon after the cap.
  EXPECT_LT(PolygonUnion::UnionCost(star(20000), 1000), 1000 + 20000 * 20000);
  // A square: four edges, one band crossed by two of them.
  EXPECT_EQ(PolygonUnion::UnionCost({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, unlimited), 2 + 2);
}

TEST(SvgHostile, GeometryFarOutsideThePictureCostsLittleAndDrawsTheVisiblePart) {
  // A circle so large that its edge is nearly straight across the picture,
  // and huge stroked circles around it.
  std::string body = "<circle cx=\"50\" cy=\"10000050\" r=\"1e7\" fill=\"#0000ff\"/>";
  for (int i = 0; i < 50; ++i) body += "<circle cx=\"50\" cy=\"50\" r=\"1e" + std::to_string(3 + i % 6) +
                                        "\" fill=\"none\" stroke=\"#ff0000\" stroke-width=\"3\"/>";
  body += "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" rx=\"3\" fill=\"none\" stroke=\"#00ff00\" "
          "transform=\"translate(-4e6 -4e6) scale(1e6)\"/>";
  std::optional<VectorPicture> picture = SvgFile::Read(Document(100, 100, body), 0);
  ASSERT_TRUE(picture);
  const PixelBuffer drawn = picture->Render(100, 100, true);
  EXPECT_EQ(test::At(drawn, 50, 80), 0xFF0000FFu);
  EXPECT_EQ(test::At(drawn, 50, 20), 0u);
  // The strokes far outside the picture leave no pieces worth a union.
  size_t segments = 0;
  for (size_t s = 1; s < picture->Shapes->size(); ++s)
    for (const LoopRef& loop : *(*picture->Shapes)[s].Loops) segments += loop->Segments.size();
  EXPECT_LT(segments, 2000u);
}

TEST(SvgHostile, TheBudgetEndsAnOpeningAsTooComplex) {
  const std::string shapes = Document(10, 10, "<rect width=\"4\" height=\"4\"/>");
  EXPECT_THROW(SvgFile::Read(shapes, 0, OpenBudget(0ms)), SvgFile::TooComplex);
  EXPECT_THROW(SvgFile::Rasterise(shapes, 0, OpenBudget(0ms)), SvgFile::TooComplex);
  try {
    PictureFile::OpenSvg(shapes, 0, "a.svg", OpenBudget(0ms));
    ADD_FAILURE() << "opened";
  } catch (const IoError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot decode a.svg (too complex)");
  }
  // A long document runs out in the middle of its reading too.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "<rect width=\"4\" height=\"4\"/>";
  const OpenBudget soon(1ms);
  std::this_thread::sleep_for(2ms);
  EXPECT_THROW(SvgFile::Import::Read(Document(10, 10, many), 0, &soon), SvgFile::TooComplex);
}

TEST(SvgHostile, AnOwnFileThatWouldDrawForMinutesIsTooComplex) {
  // Many subpaths, each across the whole picture: every pixel row meets them all.
  auto own = [](int subpaths) {
    std::string text = "<!-- " + std::string(SvgFile::Marker) +
                       " --><svg width=\"1000\" height=\"1000\"><path fill=\"#FF0000\" d=\"";
    for (int i = 0; i < subpaths; ++i) text += "M0 0 L1000 0 L0 1000 Z ";
    return text + "\"/></svg>";
  };
  EXPECT_THROW(SvgFile::Read(own(100000), 0, OpenBudget(5s)), SvgFile::TooComplex);
  std::optional<VectorPicture> few = SvgFile::Read(own(10), 0, OpenBudget(5s));
  ASSERT_TRUE(few);
  // A flat edge, a slope and the closing edge per loop.
  EXPECT_EQ(SvgFile::DrawCost(*few, INT64_MAX), 10 * (1 + 1001 + 1001));
  EXPECT_LT(SvgFile::DrawCost(*SvgFile::ParseOwn(own(100000)), 1000), 1000 + 2003);
}

TEST(SvgHostile, TheRendererIsStoppedWhenItsTimeIsUp) {
  // A blur of a large picture takes the renderer far longer than the budget.
  const std::string slow = Document(8192, 8192,
                                    "<filter id=\"b\"><feGaussianBlur stdDeviation=\"900\"/><feGaussianBlur "
                                    "stdDeviation=\"700\"/><feMorphology radius=\"500\"/></filter>"
                                    "<rect width=\"8192\" height=\"8192\" filter=\"url(#b)\"/>");
  try {
    PictureFile::OpenSvg(slow, 0, "slow.svg", OpenBudget(300ms));
    ADD_FAILURE() << "opened";
  } catch (const IoError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot decode slow.svg (too complex)");
  }
}

TEST(SvgHostile, DrawingTheShapesIsWithinTheBudget) {
  // One small outline, but a hundred passes of it, each composited over the
  // whole large picture: cheap to read, seconds to draw.
  const std::string text = "<!-- " + std::string(SvgFile::Marker) +
                           " -->\n<svg width=\"4096\" height=\"4096\">\n"
                           "<path fill=\"#FF0000\" d=\"M0 0L10 0L10 10Z\"/>\n"
                           "<g fill=\"none\" stroke-width=\"2\" data-gr-passes=\"100\"><path stroke=\"#000000\" "
                           "d=\"M0 0L1 1Z\"/></g>\n</svg>\n";
  ASSERT_TRUE(SvgFile::Read(text, 0, OpenBudget(300ms)));
  try {
    PictureFile::OpenSvg(text, 0, "passes.svg", OpenBudget(300ms));
    ADD_FAILURE() << "opened";
  } catch (const IoError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot decode passes.svg (too complex)");
  }
}

TEST(SvgHostile, AnOpeningIsCancellable) {
  CancelSource source;
  source.Cancel();
  const OpenBudget cancelled(OpenBudget::DefaultLimit, source.Token());
  const std::string shapes = Document(10, 10, "<rect width=\"4\" height=\"4\"/>");
  EXPECT_THROW(SvgFile::Read(shapes, 0, cancelled), OperationCanceled);
  EXPECT_THROW(SvgFile::Rasterise(shapes, 0, cancelled), OperationCanceled);
  EXPECT_THROW(PictureFile::OpenSvg(shapes, 0, "a.svg", cancelled), OperationCanceled);
}

}  // namespace
}  // namespace gr
