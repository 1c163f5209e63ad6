/*
 * Checks a colour-based selection from the single click to the finished cut. Fill grows a
 * selection from one seed pixel, Select applies a list of clicks in order, ToPicture turns the
 * selection into a white mask with an optional soft edge, and Cut thins a picture by such a mask's
 * alpha. Small pictures drawn as letters keep the expected selections readable, a plain
 * breadth-first fill is the independent reference for a larger one, and runs with one and eight
 * workers have to agree exactly.
 */
#include "core/retouch/MagicWand.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/Errors.h"
#include "core/image/Resample.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using MagicWand::Click;
using MagicWand::Selection;

// A picture drawn from a character map: each letter is a colour.
PixelBuffer Drawn(const std::vector<std::string>& rows) {
  // The first row sets the width, so all rows must have the same length; a longer one would write
  // into the next row or past the end.
  PixelBuffer p(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) {
      uint32_t colour = 0;
      switch (rows[y][x]) {
        case 'a': colour = 0xFF204060u; break;
        case 'b': colour = 0xFFE0E0E0u; break;
        case 'c': colour = 0xFF214060u; break;  // 'a' with red one higher
        case 'd': colour = 0xFE204060u; break;  // 'a' with alpha one lower
        case 'e': colour = 0xFF20405Fu; break;  // 'a' with blue one lower
        case 'f': colour = 0xFF203F60u; break;  // 'a' with green one lower
        // '.' and any other character become fully transparent black.
        default: colour = 0u;
      }
      p.Pixels[y * rows[0].size() + x] = colour;
    }
  }
  return p;
}

// The selection as rows of '#' and '.', for readable comparisons.
std::vector<std::string> Rows(const Selection& s, int width) {
  std::vector<std::string> rows;
  // The size of s has to be a multiple of width, as each pass reads a full row.
  for (size_t i = 0; i < s.size(); i += static_cast<size_t>(width)) {
    std::string row;
    for (int x = 0; x < width; ++x) row += s[i + static_cast<size_t>(x)] ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// A plain breadth-first 4-neighbour fill against the seed's colour.
Selection ReferenceFill(const PixelBuffer& p, int x0, int y0, int tolerance) {
  Selection s(p.Pixels.size(), 0);
  const uint32_t seed = test::At(p, x0, y0);
  std::deque<std::pair<int, int>> queue{{x0, y0}};
  while (!queue.empty()) {
    auto [x, y] = queue.front();
    queue.pop_front();
    // Neighbours are queued without a check, so positions off the picture are dropped here, before
    // an index is computed from them.
    if (x < 0 || y < 0 || x >= p.Width || y >= p.Height) continue;
    const size_t i = static_cast<size_t>(y) * p.Width + x;
    // s doubles as the visited mark: a pixel may be queued several times but is expanded once,
    // which lets the loop end. The comparison is with the seed, not with the pixel it was reached
    // from.
    if (s[i] || !MagicWand::Matches(p.Pixels[i], seed, tolerance)) continue;
    s[i] = 1;
    queue.insert(queue.end(), {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}});
  }
  return s;
}

TEST(MagicWandClick, TextFormAndValueEquality) {
  const Click click{3, -4, true, false, true};
  // The flags are written True and False with capitals, which std::boolalpha would not give.
  EXPECT_EQ(click.ToString(), "Click { X = 3, Y = -4, Add = True, Remove = False, Invert = True }");
  EXPECT_EQ(click, (Click{3, -4, true, false, true}));
  EXPECT_NE(click, (Click{3, -4, true, true, true}));
  EXPECT_NE(click, (Click{3, 4, true, false, true}));
}

// Two ARGB pixels and whether they match at the tolerance; the test tries them in both orders.
struct MatchCase {
  uint32_t A, B;
  int Tolerance;
  bool Expected;
};

TEST(MagicWandMatches, EveryChannelWithinTheToleranceOnItsOwn) {
  for (const MatchCase& c : {
           MatchCase{0xFF102030u, 0xFF102030u, 0, true},  MatchCase{0xFF102030u, 0xFF102031u, 0, false},
           MatchCase{0xFF102030u, 0xFE102030u, 0, false}, MatchCase{0xFF102030u, 0xF0102030u, 15, true},
           MatchCase{0xFF102030u, 0xF0102030u, 14, false}, MatchCase{0xFF102030u, 0xFF1F2F3Fu, 15, true},
           MatchCase{0xFF102030u, 0xFF202030u, 15, false}, MatchCase{0x00000000u, 0xFFFFFFFFu, 255, true},
           MatchCase{0x00000000u, 0xFFFFFFFFu, 254, false}, MatchCase{0xFF102030u, 0xFF102030u, -1, false},
       }) {
    // Channels are not summed: three differences of 15 match at tolerance 15, while a single one
    // of 16 fails. Alpha counts like a colour, and a tolerance of -1 refuses even equal pixels.
    EXPECT_EQ(MagicWand::Matches(c.A, c.B, c.Tolerance), c.Expected) << std::hex << c.A << " " << c.B << std::dec
                                                                     << " t " << c.Tolerance;
    EXPECT_EQ(MagicWand::Matches(c.B, c.A, c.Tolerance), c.Expected);
  }
}

TEST(MagicWandSelect, ToleranceZeroTakesOnlyTheSeedsExactBytes) {
  const PixelBuffer p = Drawn({"aacdef",
                               "aaaaaa",
                               "cdefaa"});
  for (bool contiguous : {true, false}) {
    // The middle row of a's links the upper left to the lower right, so the contiguous and the
    // global selection come out the same.
    const Selection s = MagicWand::Select(p, {{0, 0}}, 0, contiguous, {});
    EXPECT_EQ(Rows(s, 6), (std::vector<std::string>{"##....", "######", "....##"})) << contiguous;
    // Each other letter is one away from 'a' in a single channel, so tolerance 1 takes the whole
    // picture.
    const Selection wide = MagicWand::Select(p, {{0, 0}}, 1, contiguous, {});
    EXPECT_EQ(Rows(wide, 6), (std::vector<std::string>{"######", "######", "######"})) << contiguous;
  }
}

// Clicks are written as X, Y, Add, Remove, Invert. Flags left out are false, and a click without
// flags replaces the selection.
struct ClickCase {
  const char* Name;
  std::vector<Click> Clicks;
  std::vector<std::string> Expected;
};

TEST(MagicWandSelect, ClicksCombineInOrder) {
  const PixelBuffer p = Drawn({"aab",
                               "abb",
                               "bba"});
  for (const ClickCase& c : {
           ClickCase{"replace", {{0, 0}}, {"##.", "#..", "..."}},
           ClickCase{"add first replaces the empty selection", {{0, 0, true}}, {"##.", "#..", "..."}},
           ClickCase{"add", {{0, 0}, {2, 2, true}}, {"##.", "#..", "..#"}},
           ClickCase{"replace drops the earlier", {{0, 0}, {2, 2}}, {"...", "...", "..#"}},
           ClickCase{"remove on the same spot empties", {{0, 0}, {0, 0, false, true}}, {"...", "...", "..."}},
           ClickCase{"remove then invert selects everything",
                     {{0, 0}, {0, 0, false, true}, {0, 0, false, false, true}},
                     {"###", "###", "###"}},
           ClickCase{"invert ignores its position", {{0, 0}, {-9, 99, false, false, true}}, {"..#", ".##", "###"}},
           ClickCase{"invert wins over remove and add", {{2, 0}, {2, 0, true, true, true}}, {"##.", "#..", "..#"}},
           ClickCase{"remove wins over add", {{0, 0}, {0, 0, true, true}}, {"...", "...", "..."}},
           ClickCase{"clicks outside are ignored", {{0, 0}, {3, 0}, {0, -1}, {-1, 1, true}}, {"##.", "#..", "..."}},
           ClickCase{"no clicks", {}, {"...", "...", "..."}},
       }) {
    // When several flags are set, Invert wins over Remove and Remove over Add. A click off the
    // picture is skipped without clearing what is selected, yet an invert there still works
    // because it uses no position.
    EXPECT_EQ(Rows(MagicWand::Select(p, c.Clicks, 0, true, {}), 3), c.Expected) << c.Name;
  }
}

TEST(MagicWandSelect, DiagonalContactDoesNotJoin) {
  const PixelBuffer p = Drawn({"aab.",
                               "aabb",
                               "bbaa",
                               ".baa"});
  // (1, 1) and (2, 2) meet only at a corner, so the contiguous fill stops there; without
  // contiguity the second group joins by colour alone.
  EXPECT_EQ(Rows(MagicWand::Select(p, {{0, 0}}, 0, true, {}), 4),
            (std::vector<std::string>{"##..", "##..", "....", "...."}));
  EXPECT_EQ(Rows(MagicWand::Select(p, {{0, 0}}, 0, false, {}), 4),
            (std::vector<std::string>{"##..", "##..", "..##", "..##"}));
}

TEST(MagicWandFill, ScanLineFillMatchesAPlainFloodFill) {
  // Few colours in irregular patches: spans that wrap around holes and
  // branch above and below.
  PixelBuffer p = test::Noise(61, 47, 7);
  // Reduces the noise to four opaque colours: light if either of red's two low bits is set,
  // otherwise dark, each with green as it is or one higher. Tolerance 0 keeps the two greens apart
  // and tolerance 1 joins them, so the two settings give regions of different shape.
  for (auto& px : p.Pixels) px = 0xFF000000u | ((px & 0x030000u) ? 0x00A0A0A0u : 0x00101010u) | (px & 0x00000100u);
  for (int tolerance : {0, 1}) {
    for (auto [x, y] : {std::pair{0, 0}, std::pair{30, 20}, std::pair{60, 46}, std::pair{5, 40}}) {
      EXPECT_EQ(MagicWand::Fill(p, x, y, tolerance, true), ReferenceFill(p, x, y, tolerance))
          << x << "," << y << " t " << tolerance;
    }
  }
}

TEST(MagicWandFill, ComparesWithTheSeedNotTheNeighbour) {
  // Each step differs by 1 from the last: a chain would walk the whole row.
  PixelBuffer p(6, 1);
  for (int x = 0; x < 6; ++x) p.Pixels[x] = 0xFF000000u | static_cast<uint32_t>(x);
  // The seed is 0, so 0, 1 and 2 are within the tolerance; 3 is refused although its neighbour 2
  // is only one away.
  EXPECT_EQ(Rows(MagicWand::Fill(p, 0, 0, 2, true), 6), (std::vector<std::string>{"###..."}));
}

TEST(MagicWandFill, PositionOutsideThePictureIsAnArgumentError) {
  const PixelBuffer p = test::Filled(4, 3, 0xFF000000u);
  // Fill refuses a seed off the picture, where Select skips such a click. With width 4, x = 4 is
  // the first column outside.
  EXPECT_THROW(MagicWand::Fill(p, 4, 0, 0, true), ArgumentError);
  EXPECT_THROW(MagicWand::Fill(p, 0, -1, 0, false), ArgumentError);
}

TEST(MagicWandFill, SelectionsWithOneAndEightWorkersAreIdentical) {
  const PixelBuffer p = test::Noise(300, 257, 3);
  // With contiguous false, pixels anywhere in the picture are taken by their colour, with no
  // spreading from the seed.
  auto [one, eight] = test::WithOneAndEightWorkers([&] { return MagicWand::Fill(p, 17, 33, 90, false); });
  EXPECT_EQ(one, eight);
  // Guards against two selections that agree only because they are almost empty.
  EXPECT_GT(std::count(one.begin(), one.end(), uint8_t{1}), 100);
}

TEST(MagicWandSelect, CancelledTokenStopsBeforeTheNextClick) {
  const PixelBuffer p = test::Filled(8, 8, 0xFF000000u);
  CancelSource source;
  source.Cancel();
  // The token is cancelled before the call, so not even the first click is applied.
  EXPECT_THROW(MagicWand::Select(p, {{1, 1}}, 0, true, source.Token()), OperationCanceled);
  // Nothing to do: the token is never looked at.
  EXPECT_EQ(MagicWand::Select(p, {}, 0, true, source.Token()), Selection(64, 0));
}

TEST(MagicWandToPicture, WhiteOnTransparentHardUpToFeatherFiveHundredths) {
  const Selection s{1, 0, 0, 1, 1, 0};
  // 0.05 still counts as hard, and so does a negative feather: mask pixels are either opaque white
  // or wholly zero.
  for (float feather : {0.0f, 0.05f, -3.0f}) {
    const PixelBuffer picture = MagicWand::ToPicture(s, 3, 2, feather);
    EXPECT_EQ(picture.Width, 3);
    EXPECT_EQ(picture.Height, 2);
    EXPECT_EQ(picture.Pixels, (std::vector<uint32_t>{0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0})) << feather;
  }
}

TEST(MagicWandToPicture, FeatherBlursWithHalfItsValueAsSigma) {
  Selection s(40 * 30, 0);
  for (int y = 10; y < 20; ++y) {
    for (int x = 12; x < 25; ++x) s[static_cast<size_t>(y) * 40 + x] = 1;
  }
  const PixelBuffer hard = MagicWand::ToPicture(s, 40, 30, 0.0f);
  for (float feather : {0.06f, 1.0f, 4.0f, 7.0f}) {
    // Feather 4 blurs with sigma 2. Even 0.06, just above the limit for a hard edge, has to equal
    // a real Blur with sigma 0.03.
    EXPECT_EQ(MagicWand::ToPicture(s, 40, 30, feather), Resample::Blur(hard, feather * 0.5f)) << feather;
  }
  const PixelBuffer soft = MagicWand::ToPicture(s, 40, 30, 4.0f);
  EXPECT_NE(soft, hard);
  // The selection starts at column 12, so at mid-height alpha has to spill into column 11 and drop
  // below full in column 12.
  EXPECT_GT(test::At(soft, 11, 15) >> 24, 0u);
  EXPECT_LT(test::At(soft, 12, 15) >> 24, 255u);
}

TEST(MagicWandToPicture, FeatheredMaskIsTheSameWithOneAndEightWorkers) {
  const PixelBuffer p = test::Noise(240, 190, 5);
  const Selection s = MagicWand::Fill(p, 3, 3, 100, false);
  // The selection is made once, ahead of both runs, so a difference can only come from ToPicture.
  auto [one, eight] = test::WithOneAndEightWorkers([&] { return MagicWand::ToPicture(s, 240, 190, 6.0f); });
  EXPECT_EQ(one, eight);
}

TEST(MagicWandToPicture, SelectionOfAnotherSizeIsAnArgumentError) {
  EXPECT_THROW(MagicWand::ToPicture(Selection(6, 1), 3, 3, 0.0f), ArgumentError);
  EXPECT_THROW(MagicWand::ToPicture(Selection(6, 1), 2, 2, 1.0f), ArgumentError);
  // -2 * -3 is 6, the actual number of entries, so a check of the product alone would let these
  // sizes through.
  EXPECT_THROW(MagicWand::ToPicture(Selection(6, 1), -2, -3, 0.0f), ArgumentError);
}

// Selection is the pixel value that fills the whole mask, Expected the picture's pixel after the
// cut.
struct CutCase {
  uint32_t Selection;
  uint32_t Expected;
};

TEST(MagicWandCut, ScalesEveryByteByWhatTheSelectionLeaves) {
  const uint32_t pixel = 0xFFC08040u;
  for (const CutCase& c : {
           CutCase{0x00000000u, pixel},        // unselected stays
           CutCase{0x00FFFFFFu, pixel},        // colour without alpha stays
           CutCase{0x80808080u, 0x7F5F3F1Fu},  // alpha 128: x 127 / 255, truncated
           CutCase{0xFFFFFFFFu, 0x00000000u},
           CutCase{0x01010101u, 0xFEBF7F3Fu},  // alpha 1: x 254 / 255
       }) {
    const PixelBuffer picture = test::Filled(2, 2, pixel);
    const PixelBuffer out = MagicWand::Cut(picture, test::Filled(2, 2, c.Selection));
    // Only the mask's alpha matters, and all four bytes of the pixel shrink together. For alpha
    // 128, the byte C0 gives 192 * 127 / 255 = 95.6, stored as 95 (5F).
    EXPECT_EQ(out.Pixels, std::vector<uint32_t>(4, c.Expected)) << std::hex << c.Selection;
    // Cut returns a new picture and must leave its input as it was.
    EXPECT_EQ(picture.Pixels[0], pixel);
  }
}

TEST(MagicWandCut, SelectionPictureOfAnotherSizeIsAnArgumentError) {
  const PixelBuffer picture = test::Filled(4, 4, 0xFF102030u);
  for (const PixelBuffer& selection : {PixelBuffer(4, 3), PixelBuffer(3, 4), PixelBuffer(8, 8), PixelBuffer()}) {
    // The masks are too low, too narrow, too large and empty; both dimensions have to match, so a
    // mask that merely covers the picture is refused too.
    EXPECT_THROW(MagicWand::Cut(picture, selection), ArgumentError) << selection.Width << "x" << selection.Height;
  }
}

TEST(MagicWandCut, OneAndEightWorkersGiveIdenticalBytes) {
  const PixelBuffer picture = test::Noise(301, 203, 11, true);
  const PixelBuffer selection = test::Noise(301, 203, 12, true);
  auto [one, eight] = test::WithOneAndEightWorkers([&] { return MagicWand::Cut(picture, selection); });
  EXPECT_EQ(one, eight);
  // A cut that only copied the picture would also agree across worker counts, so the result must
  // differ from its input.
  EXPECT_NE(one, picture);
}

}  // namespace
}  // namespace gr
