/*
 * Repaints a picture as overlapping brush marks of flat colour. Each round scores rotated marks
 * around the visible pixels of the photo, keeps the better ones and blends them over a white
 * canvas, the closest matches last so that they end on top. Four rounds make one pass, and the
 * result of a pass is the photo of the next. One Search object carries a pass: its brushes and
 * detail map must be ready before rows are searched, and its scores are used up when marks are
 * chosen. Searching and drawing are split over threads by rows, with random seeds drawn
 * beforehand, so the split does not change the picture.
 */
#include "core/effects/painting/SmoothPainting.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <climits>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"
#include "core/image/ByteLanes.h"
#include "core/image/Canvas.h"
#include "core/image/ColourFilter.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/StableMath.h"

namespace gr::SmoothPainting {
namespace {

// Means "no score". It lies above any score a mark can reach, so a search that starts from it
// accepts the first mark it manages to score.
constexpr int32_t kNone = 999999999;
// The rotations are 180 / 7 degrees apart and cover half a turn, so direction indices wrap modulo
// 7.
constexpr int32_t kRotations = 7;
constexpr double kPi = 3.141592653589793;

// The alpha sits in the top byte, so this compare is an alpha test: 0x0A000000 (alpha 10) passes,
// 0x09FFFFFF (alpha 9) does not.
bool Visible(uint32_t p) { return p > 0x09FFFFFFu; }
int32_t Byte(uint32_t p, int shift) { return static_cast<int32_t>((p >> shift) & 0xFFu); }
uint32_t Opaque(int32_t r, int32_t g, int32_t b) {
  return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// The canvas is shared with the live view while it is painted.
void Store(uint32_t& pixel, uint32_t value) {
  // Relaxed order is enough: a reader needs whole pixels, not a particular sequence of them.
  std::atomic_ref<uint32_t>(pixel).store(value, std::memory_order_relaxed);
}

// Loaded on the first call and kept for the life of the process; the initialisation of a local
// static is thread-safe, so the reference may be shared.
const PixelBuffer& Sheet() {
  static const PixelBuffer sheet = BrushKit::LoadImage("TemplateMatchingBrushes.webp");
  return sheet;
}

// The state of one pass. The per-pixel vectors are indexed by y * Width + x. During a search
// Photo, Detail and Brushes are read by all threads, while Score, Rotation and Colour are written
// by the thread that owns the row.
struct Search {
  std::vector<uint32_t> Photo;
  std::vector<uint8_t> Detail;
  std::vector<int32_t> Score;
  std::vector<uint8_t> Rotation;
  std::vector<uint32_t> Colour;
  std::vector<Mark> Brushes;
  int32_t Width = 0, Height = 0, Radius = 0;

  // Score of mark m at pixel (x, y) with index p, and its mean colour; false
  // when no point of the mark lies inside the picture.
  bool ScoreMark(const Mark& m, int32_t x, int32_t y, size_t p, bool interior, int32_t best, int32_t& score,
                 uint32_t& colour, int32_t& scored) const {
    const auto points = static_cast<int32_t>(m.DX.size());
    // The quick path for marks that fit inside the picture. It reads whole groups of eight pixels
    // without bounds tests; columns of a group that are not points of the mark are masked to zero,
    // so the sums hold the points alone and divide by their number.
    if (interior) {
      int64_t sr = 0, sg = 0, sb = 0;
      const size_t groups = m.GroupOffset.size();
      for (size_t g = 0; g < groups; ++g) {
        const uint32_t* row = Photo.data() + static_cast<int64_t>(p) + m.GroupOffset[g];
        const int32_t* mask = m.GroupMask.data() + g * 8;
        for (int j = 0; j < 8; ++j) {
          const uint32_t q = row[j] & static_cast<uint32_t>(mask[j]);
          sr += Byte(q, 16), sg += Byte(q, 8), sb += Byte(q, 0);
        }
      }
      const auto mr = static_cast<int32_t>(sr / points), mg = static_cast<int32_t>(sg / points),
                 mb = static_cast<int32_t>(sb / points);
      int32_t error = 0;
      for (size_t g = 0; g < groups; ++g) {
        // A partial error is good enough to reject a mark: later terms and the random addition
        // never lower it, so once above best it cannot win. Testing at every fourth group keeps
        // the inner loop free of branches.
        if (g % 4 == 0 && error > best) break;
        const uint32_t* row = Photo.data() + static_cast<int64_t>(p) + m.GroupOffset[g];
        const int32_t* alpha = m.GroupAlpha.data() + g * 8;
        for (int j = 0; j < 8; ++j) {
          const uint32_t q = row[j];
          // The colour distance weighted by the mark's alpha: a distance of 20 under alpha 255
          // adds 5100 >> 5 = 159. Columns outside the mark have alpha 0 and add nothing.
          error += ((std::abs(Byte(q, 16) - mr) + std::abs(Byte(q, 8) - mg) + std::abs(Byte(q, 0) - mb)) * alpha[j]) >> 5;
        }
      }
      score = error;
      colour = Opaque(mr, mg, mb);
      scored = points;
      return true;
    }
    // Near the border the mean is taken over the points inside the picture, as the others have no
    // pixel to read.
    int64_t sr = 0, sg = 0, sb = 0;
    int32_t inside = 0;
    for (int32_t k = 0; k < points; ++k) {
      const int32_t px = x + m.DX[k], py = y + m.DY[k];
      if (px < 0 || px >= Width || py < 0 || py >= Height) continue;
      const uint32_t q = Photo[static_cast<size_t>(py) * Width + px];
      sr += Byte(q, 16), sg += Byte(q, 8), sb += Byte(q, 0);
      ++inside;
    }
    // Also keeps the divisions below from dividing by zero.
    if (inside == 0) return false;
    const auto mr = static_cast<int32_t>(sr / inside), mg = static_cast<int32_t>(sg / inside),
               mb = static_cast<int32_t>(sb / inside);
    int32_t error = 0;
    for (int32_t k = 0; k < points && error <= best; ++k) {
      const int32_t px = x + m.DX[k], py = y + m.DY[k];
      // A point outside the picture costs a fixed distance of 255, at full alpha 65025 >> 5 =
      // 2032, so marks hanging over the edge score worse than ones that fit.
      int32_t distance = 255;
      if (px >= 0 && px < Width && py >= 0 && py < Height) {
        const uint32_t q = Photo[static_cast<size_t>(py) * Width + px];
        distance = std::abs(Byte(q, 16) - mr) + std::abs(Byte(q, 8) - mg) + std::abs(Byte(q, 0) - mb);
      }
      error += (distance * m.Alpha[k]) >> 5;
    }
    score = error;
    colour = Opaque(mr, mg, mb);
    scored = inside;
    return true;
  }

  // Finds the best rotation for each pixel of row y. It writes to that row alone and owns its
  // generator by value, so rows can run in any order or at the same time with the same outcome.
  void SearchRow(int32_t y, DelphiRandom random) {
    const int32_t W = Width, H = Height;
    for (int32_t x = 0; x < W; ++x) {
      const size_t p = static_cast<size_t>(y) * W + x;
      // Colour 0 and score kNone both say "no mark here", as ChooseMarks tests one or the other
      // depending on its grid step. A real mark's colour is opaque and so never 0.
      if (!Visible(Photo[p])) {
        Score[p] = kNone;
        Colour[p] = 0;
        continue;
      }
      int32_t candidates[kRotations];
      int32_t count = 0;
      bool directed = false;
      // The gradient reads all four direct neighbours, hence the exclusion of the outermost rows
      // and columns.
      if (Detail[p] > 30 && x > 0 && x < W - 1 && y > 0 && y < H - 1) {
        const int32_t dH = ChannelSum(Photo[p + 1]) - ChannelSum(Photo[p - 1]);
        const int32_t dV = ChannelSum(Photo[p + W]) - ChannelSum(Photo[p - W]);
        // With both differences this small the angle would be mostly noise, so the pixel takes the
        // undirected candidates below.
        if (!(std::abs(dH) <= 5 && std::abs(dV) <= 5)) {
          // The quarter turn changes the gradient's direction into that of the edge, so marks run
          // along it. For dH = 0, dV = 100 the angle is pi/2 + pi/2 = pi, which gives index 7 and
          // wraps to 0; the candidates are then 5, 6, 0, 1 and 2.
          float phi = F(FloatMath::Atan2(static_cast<float>(dV), static_cast<float>(dH)) + kPi / 2);
          if (phi < 0) phi = F(phi + 2 * kPi);
          if (phi >= 2 * kPi) phi = F(phi - 2 * kPi);
          const int32_t c = RoundToInt32(static_cast<double>(phi) * 7 / kPi) % kRotations;
          for (int32_t d = -2; d <= 2; ++d) candidates[count++] = ((c + d) % kRotations + kRotations) % kRotations;
          directed = true;
        }
      }
      if (!directed) {
        // Without a direction, moderate detail tries every second rotation and flat areas try all
        // seven.
        if (Detail[p] > 15) {
          for (int32_t r : {0, 2, 4, 6}) candidates[count++] = r;
        } else {
          for (int32_t r = 0; r < kRotations; ++r) candidates[count++] = r;
        }
      }
      int32_t best = kNone, rotation = 0;
      uint32_t colour = 0xFF000000u;
      // Radius is half the mark's size, so from here on the points of any rotation stay inside the
      // picture and ScoreMark may skip its bounds tests.
      const bool interior = x >= Radius && x < W - Radius && y >= Radius && y < H - Radius;
      for (int32_t n = 0; n < count; ++n) {
        const Mark& m = Brushes[static_cast<size_t>(candidates[n])];
        if (m.DX.empty()) continue;
        int32_t score = 0, scored = 0;
        uint32_t mean = 0;
        if (!ScoreMark(m, x, y, p, interior, best, score, mean, scored)) continue;
        // Adds up to about a sixteenth of the score at random, so that near-equal rotations vary
        // from pixel to pixel: 1600 gains 0 to 99. The max keeps the argument positive for scores
        // below 16.
        score += random.Next(std::max(1, score >> 4));
        if (score < best) {
          best = score, rotation = candidates[n], colour = mean;
          // Under 12 per counted point is close enough to stop looking. At full alpha a colour
          // distance of 1 adds 7 and a distance of 2 adds 15, so this happens where the colour is
          // almost flat, and there the order of the candidates matters.
          if (score < 12 * scored) break;
        }
      }
      Score[p] = best;
      Rotation[p] = static_cast<uint8_t>(rotation);
      Colour[p] = colour;
    }
  }
};

// Measures how far each pixel differs from the mean of its eight neighbours, averaged over the
// three channels. A grey of 200 among neighbours of 160 gives 40, enough for the directed search.
// Border and invisible pixels stay 0.
std::vector<uint8_t> DetailMap(const std::vector<uint32_t>& photo, int32_t W, int32_t H, const WorkTeam& team) {
  std::vector<uint8_t> detail = ZeroedVector<uint8_t>(static_cast<size_t>(W) * H);
  // Such a picture has no pixel with eight neighbours, and the row count H - 2 below would not be
  // positive.
  if (W < 3 || H < 3) return detail;
  team.For(H - 2, [&](int64_t row) {
    const int64_t y = row + 1;
    for (int32_t x = 1; x < W - 1; ++x) {
      const size_t i = static_cast<size_t>(y * W + x);
      if (!Visible(photo[i])) continue;
      int32_t total = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        int32_t sum = 0;
        for (int32_t dy = -1; dy <= 1; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) {
            if (dx != 0 || dy != 0) sum += Byte(photo[static_cast<size_t>(static_cast<int64_t>(i) + dy * W + dx)], shift);
          }
        }
        total += std::abs(Byte(photo[i], shift) - sum / 8);
      }
      detail[i] = static_cast<uint8_t>(std::min(total / 3, 255));
    }
  });
  return detail;
}

// Patches much brighter than the photo (where no mark landed) take the
// photo's mean colour over them.
void RepairBrightPatches(std::vector<uint32_t>& canvas, const std::vector<uint32_t>& photo, int32_t W, int32_t H) {
  const size_t n = static_cast<size_t>(W) * H;
  std::vector<uint8_t> flagged = ZeroedVector<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) {
    // The canvas begins white, so gaps between marks show as pixels more than 15 levels brighter
    // than the photo.
    flagged[i] = Visible(photo[i]) && ChannelSum(canvas[i]) / 3 - ChannelSum(photo[i]) / 3 > 15 ? 1 : 0;
  }
  std::vector<int32_t> patch;
  for (size_t seed = 0; seed < n; ++seed) {
    if (!flagged[seed]) continue;
    const int32_t sx = static_cast<int32_t>(seed % W), sy = static_cast<int32_t>(seed / W);
    patch.clear();
    // The flag is cleared when a pixel is queued, not when it is taken out, so no pixel can enter
    // a patch twice.
    flagged[seed] = 0;
    patch.push_back(static_cast<int32_t>(seed));
    for (size_t head = 0; head < patch.size(); ++head) {
      const auto p = static_cast<size_t>(patch[head]);
      const int32_t px = static_cast<int32_t>(p % W), py = static_cast<int32_t>(p / W);
      auto visit = [&](int32_t qx, int32_t qy) {
        if (qx < 0 || qx >= W || qy < 0 || qy >= H) return;
        const size_t q = static_cast<size_t>(qy) * W + qx;
        const int32_t dx = qx - sx, dy = qy - sy;
        // Keeps a patch within 25 pixels of its seed (25 * 25 = 625). The remainder of a larger
        // gap stays flagged and seeds patches of its own, so each mean stays local.
        if (!flagged[q] || dx * dx + dy * dy > 625) return;
        flagged[q] = 0;
        patch.push_back(static_cast<int32_t>(q));
      };
      visit(px - 1, py), visit(px + 1, py), visit(px, py - 1), visit(px, py + 1);
    }
    int64_t sr = 0, sg = 0, sb = 0, count = 0;
    for (int32_t p : patch) {
      const uint32_t q = photo[static_cast<size_t>(p)];
      // Slightly stricter than Visible, which admits alpha 10. A patch made up of such pixels
      // alone leaves count at 0 and is skipped below.
      if ((q >> 24) < 11) continue;
      sr += Byte(q, 16), sg += Byte(q, 8), sb += Byte(q, 0), ++count;
    }
    if (count == 0) continue;
    const uint32_t mean = Opaque(static_cast<int32_t>(sr / count), static_cast<int32_t>(sg / count),
                                 static_cast<int32_t>(sb / count));
    for (int32_t p : patch) Store(canvas[static_cast<size_t>(p)], mean);
  }
}

// Replaces a pixel by the mean of its visible neighbours when at least six of them are more than
// 30 levels darker. It works in place, so the neighbours above and to the left may already be
// corrected. The six darker ones also guarantee that count is not zero.
void RemoveSpecks(std::vector<uint32_t>& canvas, int32_t W, int32_t H) {
  for (int32_t y = 1; y < H - 1; ++y) {
    for (int32_t x = 1; x < W - 1; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      if (!Visible(canvas[i])) continue;
      const int32_t centre = ChannelSum(canvas[i]) / 3;
      int32_t darker = 0, count = 0, sr = 0, sg = 0, sb = 0;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const uint32_t q = canvas[static_cast<size_t>(static_cast<int64_t>(i) + dy * W + dx)];
          if (!Visible(q)) continue;
          if (centre - ChannelSum(q) / 3 > 30) ++darker;
          sr += Byte(q, 16), sg += Byte(q, 8), sb += Byte(q, 0), ++count;
        }
      }
      if (darker > 5) Store(canvas[i], Opaque(sr / count, sg / count, sb / count));
    }
  }
}

// The marks to draw, in drawing order: candidates sorted by score, worst
// first, with the worst twentieth dropped.
std::vector<int32_t> ChooseMarks(Search& search, int32_t size, EffectContext& context, int64_t& candidates) {
  const int32_t W = search.Width, H = search.Height, R = search.Radius;
  // The step between window centres: 1 for sizes up to 19, 2 from size 20, 5 at size 50. At step 1
  // the windows are skipped and every pixel with a colour becomes a candidate.
  const int32_t g = size / 10 < 2 ? 1 : size / 10;
  struct Candidate {
    int32_t Pixel, Score;
  };
  std::vector<Candidate> list;
  if (g == 1) {
    for (size_t p = 0; p < search.Colour.size(); ++p) {
      if (search.Colour[p] != 0) list.push_back({static_cast<int32_t>(p), search.Score[p]});
    }
  } else {
    // The windows reach R pixels either side of a grid point and overlap heavily. The grid starts
    // and ends outside the picture so that border pixels are covered as well; a window with no
    // pixel inside finds nothing and adds nothing.
    for (int32_t cy = -(R / g); cy <= (H + R) / g; ++cy) {
      context.Checkpoint();
      const int32_t y0 = std::max(0, g * cy - R), y1 = std::min(H - 1, g * cy + R);
      for (int32_t cx = -(R / g); cx <= (W + R) / g; ++cx) {
        const int32_t x0 = std::max(0, g * cx - R), x1 = std::min(W - 1, g * cx + R);
        int32_t best = kNone;
        size_t at = 0;
        for (int32_t y = y0; y <= y1; ++y) {
          const int32_t* row = search.Score.data() + static_cast<size_t>(y) * W;
          for (int32_t x = x0; x <= x1; ++x) {
            if (row[x] < best) best = row[x], at = static_cast<size_t>(y) * W + x;
          }
        }
        if (best < kNone) {
          list.push_back({static_cast<int32_t>(at), best});
          // Takes the pixel out of the running, so an overlapping window picks its next best and
          // no pixel is listed twice. This destroys the scores, which SearchRow must write afresh
          // before the next choice.
          search.Score[at] = kNone;
        }
      }
    }
  }
  candidates = static_cast<int64_t>(list.size());
  // The sort is stable so that equal scores keep their list order and a run can be repeated
  // exactly.
  std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) { return a.Score > b.Score; });
  const auto count = static_cast<int64_t>(list.size());
  // Of 100 candidates 95 stay and the 5 at the front, the worst, are dropped. As 0.95f lies just
  // below 0.95, 10 candidates come to 9.4999999 and keep 9.
  const int64_t dropped = count - RoundToInt32(static_cast<double>(count) * static_cast<double>(0.95f));
  std::vector<int32_t> marks;
  marks.reserve(static_cast<size_t>(count - dropped));
  for (int64_t k = dropped; k < count; ++k) marks.push_back(list[static_cast<size_t>(k)].Pixel);
  return marks;
}

// A mark as the drawing reads it: per brush row, its offset from the centre
// and its runs of eight columns, each column's alpha four times in 16-bit
// lanes (0 where the brush has no point: blending with alpha 0 gives the
// canvas pixel back exactly, so a whole run can be blended at once).
struct alignas(16) PairAlpha {
  int16_t Lanes[8];
};

// One brush row of a mark. Alphas holds four entries for every entry of DX, and the drawing steps
// through the two together.
struct DrawRow {
  int32_t DY = 0;
  std::vector<int32_t> DX;        // first column of each run
  std::vector<PairAlpha> Alphas;  // four pairs of columns per run
};

// Relies on the points lying row by row with rising columns. Columns -5, -4, 3 and 6 make two
// runs: -5 to 2, and 3 to 10, as 3 is the first column past the first run.
std::vector<DrawRow> DrawRows(const Mark& m) {
  std::vector<DrawRow> rows;
  const int32_t brushRows = static_cast<int32_t>(m.RowStart.size()) - 1;
  for (int32_t r = 0; r < brushRows; ++r) {
    const int32_t from = m.RowStart[static_cast<size_t>(r)], to = m.RowStart[static_cast<size_t>(r) + 1];
    if (from == to) continue;
    DrawRow row;
    row.DY = m.DY[static_cast<size_t>(from)];
    int32_t runEnd = INT32_MIN;
    std::array<int16_t, 8> lanes{};
    // The extra turn at k == to reads no point; it writes out the last run, which no following
    // point would close.
    for (int32_t k = from; k <= to; ++k) {
      const bool more = k < to;
      if (!more || m.DX[static_cast<size_t>(k)] >= runEnd) {
        if (runEnd != INT32_MIN) {
          for (int pair = 0; pair < 4; ++pair) {
            const int16_t a0 = lanes[static_cast<size_t>(2 * pair)], a1 = lanes[static_cast<size_t>(2 * pair + 1)];
            row.Alphas.push_back(PairAlpha{{a0, a0, a0, a0, a1, a1, a1, a1}});
          }
        }
        if (!more) break;
        row.DX.push_back(m.DX[static_cast<size_t>(k)]);
        runEnd = m.DX[static_cast<size_t>(k)] + 8;
        lanes.fill(0);
      }
      lanes[static_cast<size_t>(m.DX[static_cast<size_t>(k)] - row.DX.back())] =
          static_cast<int16_t>(m.Alpha[static_cast<size_t>(k)]);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The aligned load needs a 16-byte address, which the alignment of PairAlpha provides.
__m128i Load(const PairAlpha& alpha) { return _mm_load_si128(reinterpret_cast<const __m128i*>(alpha.Lanes)); }

// Blends two pixels in 16-bit lanes: (colour × a + canvas × (255 − a) + 127)
// / 255 per byte, the division exact for every value the blend reaches.
__m128i BlendPair(__m128i old, __m128i colour, __m128i alpha) {
  // The two weights add up to 255, so a lane holds at most 255 * 255 + 127 = 65152 and fits 16
  // unsigned bits. The 127 rounds to nearest.
  return ByteLanes::DivideBy255(_mm_add_epi16(ByteLanes::Mix(old, colour, alpha), _mm_set1_epi16(127)));
}

// Writes pixel by pixel rather than with one 16-byte store, so that every write to the shared
// canvas goes through Store.
void StoreFour(uint32_t* line, __m128i pixels) {
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), pixels);
  for (int k = 0; k < 4; ++k) Store(line[k], lanes[k]);
}

// Each band of rows walks the marks in the same order and writes only its own rows. No two threads
// touch the same pixel, and overlaps come out as if the marks had been drawn one after another.
void DrawMarks(std::vector<uint32_t>& canvas, const Search& search, const std::vector<int32_t>& marks,
               const WorkTeam& team) {
  const int32_t W = search.Width, H = search.Height;
  const int32_t bands = std::min(4 * Parallelism::WorkerCount(), H);
  // Rounded up so that the bands cover all H rows: 10 rows in 4 bands give 3, 3, 3 and 1. Trailing
  // bands may be empty, and their marks then fail the row tests.
  const int32_t rows = (H + bands - 1) / bands;
  std::vector<std::vector<DrawRow>> shapes;
  // The rows any rotation reaches above and below its centre.
  int32_t above = 0, below = 0;
  for (const Mark& m : search.Brushes) {
    shapes.push_back(DrawRows(m));
    if (!m.DY.empty()) above = std::min(above, m.DY.front()), below = std::max(below, m.DY.back());
  }
  team.For(bands, [&](int64_t band) {
    const int32_t top = static_cast<int32_t>(band) * rows, bottom = std::min(H, top + rows);
    // Every band walks the whole list: the centres whose marks may reach the
    // band form one range of pixel indices, which spares the others the
    // division and the look-ups.
    const int64_t first = static_cast<int64_t>(top - below) * W, last = static_cast<int64_t>(bottom - above) * W;
    const __m128i zero = _mm_setzero_si128();
    for (int32_t p : marks) {
      if (p < first || p >= last) continue;
      const int32_t x = p % W, y = p / W;
      const uint8_t rotation = search.Rotation[static_cast<size_t>(p)];
      const Mark& m = search.Brushes[rotation];
      if (m.DX.empty()) continue;
      const int32_t firstDy = y + m.DY.front(), lastDy = y + m.DY.back();
      if (lastDy < top || firstDy >= bottom) continue;
      const uint32_t colour = search.Colour[static_cast<size_t>(p)];
      const int16_t cr = static_cast<int16_t>(Byte(colour, 16)), cg = static_cast<int16_t>(Byte(colour, 8)),
                    cb = static_cast<int16_t>(Byte(colour, 0));
      // Lanes in memory order: blue, green, red, alpha. The paint's alpha is 255, so marks make
      // the canvas more opaque where they land.
      const __m128i paint = _mm_setr_epi16(cb, cg, cr, 255, cb, cg, cr, 255);
      for (const DrawRow& row : shapes[rotation]) {
        const int32_t py = y + row.DY;
        if (py < top || py >= bottom) continue;
        uint32_t* line = canvas.data() + static_cast<size_t>(py) * W;
        const PairAlpha* alphas = row.Alphas.data();
        for (size_t g = 0; g < row.DX.size(); ++g, alphas += 4) {
          const int32_t px = x + row.DX[g];
          if (px >= 0 && px + 8 <= W) {
            for (int half = 0; half < 2; ++half) {
              const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + px + 4 * half));
              const __m128i lo = BlendPair(_mm_unpacklo_epi8(old, zero), paint, Load(alphas[2 * half]));
              const __m128i hi = BlendPair(_mm_unpackhi_epi8(old, zero), paint, Load(alphas[2 * half + 1]));
              StoreFour(line + px + 4 * half, _mm_packus_epi16(lo, hi));
            }
            continue;
          }
          // A run across the picture's left or right edge: its columns one by one.
          for (int32_t j = 0; j < 8; ++j) {
            if (px + j < 0 || px + j >= W) continue;
            // Column j belongs to pair j / 2 and its four lanes start at 0 or 4: column 5 is in
            // pair 2 at lane 4.
            const int32_t a = alphas[j / 2].Lanes[(j % 2) * 4];
            if (a == 0) continue;
            const uint32_t old = line[px + j];
            const int32_t na = 255 - a;
            // The same formula and rounding as BlendPair, so a mark shows no seam where it meets
            // the edge. Red 200 over 100 at alpha 128 gives (25600 + 12700 + 127) / 255 = 150.
            const uint32_t out = static_cast<uint32_t>((Byte(old, 24) * na + 255 * a + 127) / 255) << 24 |
                                 static_cast<uint32_t>((cr * a + Byte(old, 16) * na + 127) / 255) << 16 |
                                 static_cast<uint32_t>((cg * a + Byte(old, 8) * na + 127) / 255) << 8 |
                                 static_cast<uint32_t>((cb * a + Byte(old, 0) * na + 127) / 255);
            Store(line[px + j], out);
          }
        }
      }
    }
  });
}

}  // namespace

int32_t ChannelSum(uint32_t pixel) {
  return static_cast<int32_t>(((pixel >> 16) & 0xFFu) + ((pixel >> 8) & 0xFFu) + (pixel & 0xFFu));
}

// Cuts one 250-pixel tile from the sheet, scales it to s x s and turns it seven ways, listing the
// points of each result both singly and in groups of eight. The group offsets have the row width W
// built in, so the marks fit only pictures of that width.
std::vector<Mark> Marks(int32_t tile, int32_t s, int32_t W) {
  const PixelBuffer& sheet = Sheet();
  gr::Paint paint;
  paint.AntiAlias = true;
  // Turns the tile into a stencil: colour becomes white and alpha becomes 1 minus the luminance,
  // so dark ink covers and white paper vanishes.
  paint.ColourFilter = ColourFilter::Matrix({0, 0, 0, 0, 1,  //
                                             0, 0, 0, 0, 1,  //
                                             0, 0, 0, 0, 1,  //
                                             -0.299f, -0.587f, -0.114f, 0, 1});
  const Rect source{250.0f, 250.0f * tile, 500.0f, 250.0f * tile + 250.0f};
  std::vector<Mark> marks;
  for (int32_t i = 0; i < kRotations; ++i) {
    PixelBuffer picture(s, s);
    {
      Canvas canvas(picture);
      // Turns the tile about its own centre: the last translation applies to the tile first and
      // brings its centre to the origin, then it is rotated and moved back.
      canvas.Translate(F(s * 0.5), F(s * 0.5));
      canvas.RotateDegrees(F(i * 25.714284896850586 + 90));
      canvas.Translate(F(-s * 0.5), F(-s * 0.5));
      canvas.DrawImageRect(sheet, source, Rect{0, 0, static_cast<float>(s), static_cast<float>(s)},
                           SamplingOptions::Mitchell(), &paint);
      canvas.Flush();
    }
    Mark m;
    for (int32_t r = 0; r < s; ++r) {
      m.RowStart.push_back(static_cast<int32_t>(m.DX.size()));
      int32_t groupEnd = -1;  // first column past the last group of this row
      for (int32_t c = 0; c < s; ++c) {
        const auto alpha = static_cast<int32_t>(picture.Pixels[static_cast<size_t>(r) * s + c] >> 24);
        // Faint points are dropped. The group arrays below use the same limit, so both paths of
        // ScoreMark see the same points.
        if (alpha < 10) continue;
        m.DX.push_back(c - s / 2);
        m.DY.push_back(r - s / 2);
        m.Alpha.push_back(alpha);
        // A group opens at the first point not yet covered, not at a fixed column, so empty
        // stretches cost nothing.
        if (c >= groupEnd) {
          groupEnd = c + 8;
          m.GroupOffset.push_back((c - s / 2) + (r - s / 2) * W);
          for (int32_t j = c; j < c + 8; ++j) {
            // A group may run past the tile's right side; those columns get alpha and mask 0.
            const int32_t a = j < s ? static_cast<int32_t>(picture.Pixels[static_cast<size_t>(r) * s + j] >> 24) : 0;
            m.GroupAlpha.push_back(a > 9 ? a : 0);
            m.GroupMask.push_back(a > 9 ? -1 : 0);
          }
        }
      }
    }
    // The closing entry lets row r always span RowStart[r] to RowStart[r + 1], even for the last
    // one.
    m.RowStart.push_back(static_cast<int32_t>(m.DX.size()));
    marks.push_back(std::move(m));
  }
  return marks;
}

Settings SettingsFor(int32_t maxBrushSize, int32_t iterations) {
  Settings s;
  // One pass for every 20 iterations, at least 1 and at most 5: 25 gives 1, 60 gives 3. The mark
  // is half the brush size, held to 8 to 50, so 31 gives 15.
  s.Passes = std::min(iterations / 20, 5);
  if (s.Passes <= 0) s.Passes = 1;
  s.Size = Clamp(maxBrushSize / 2, 8, 50);
  return s;
}

PixelBuffer PaintPass(const PixelBuffer& picture, int32_t size, DelphiRandom& random, const WorkTeam& team,
                      EffectContext& context, const std::function<void(int32_t)>& step, Counts* counts) {
  const int32_t W = picture.Width, H = picture.Height;
  const size_t n = static_cast<size_t>(W) * H;
  Search search;
  search.Width = W, search.Height = H, search.Radius = size / 2;
  // The eight spare pixels are for the quick path of ScoreMark: a group starting at the very last
  // pixel reads seven beyond it.
  search.Photo = ZeroedVector<uint32_t>(n + 8);
  std::copy(picture.Pixels.begin(), picture.Pixels.end(), search.Photo.begin());
  search.Detail = DetailMap(search.Photo, W, H, team);

  auto canvas = std::make_shared<PixelBuffer>(NewPicture(W, H));
  {
    Canvas surface(*canvas);
    gr::Paint white;
    // SrcIn keeps the picture's alpha and replaces its colour, so the canvas starts as a white
    // silhouette of the picture.
    white.ColourFilter = ColourFilter::Tint(0xFFFFFFFFu, BlendMode::SrcIn);
    surface.DrawImage(picture, 0, 0, SamplingOptions::Mitchell(), &white);
    surface.Flush();
  }
  // From here on another thread may read the canvas, so the painting below writes its pixels
  // through Store.
  context.SetLiveView(canvas);
  search.Score = ZeroedVector<int32_t>(n);
  search.Rotation = ZeroedVector<uint8_t>(n);
  search.Colour = ZeroedVector<uint32_t>(n);

  std::vector<int32_t> seeds(static_cast<size_t>(H));
  for (int32_t t = 1; t <= 4; ++t) {
    // Gaps are filled once, after the first round, so the later rounds paint over the flat
    // patches.
    if (t == 2) RepairBrightPatches(canvas->Pixels, search.Photo, W, H);
    // The first round uses one tile, the other three share a second one. The marks are rebuilt
    // only when the tile changes.
    if (t == 1 || t == 2) search.Brushes = Marks(t == 1 ? 5 : 7, size, W);
    // Seeds are drawn here in row order, before the threads start; sharing one generator among
    // them would make the result depend on timing.
    for (int32_t y = 0; y < H; ++y) seeds[static_cast<size_t>(y)] = random.Next(0x7FFFFFFF);
    const CancelToken& cancel = team.Token();
    team.For(H, [&](int64_t y) {
      cancel.ThrowIfCancellationRequested();
      search.SearchRow(static_cast<int32_t>(y), DelphiRandom(seeds[static_cast<size_t>(y)]));
    });
    step(t - 1);
    int64_t candidates = 0;
    const std::vector<int32_t> marks = ChooseMarks(search, size, context, candidates);
    DrawMarks(canvas->Pixels, search, marks, team);
    if (counts) counts->Candidates.push_back(candidates), counts->Drawn.push_back(static_cast<int64_t>(marks.size()));
    step(t);
  }
  RemoveSpecks(canvas->Pixels, W, H);
  return Resample::Resize(*canvas, W, H, SamplingOptions::Mitchell(), false);
}

PixelBuffer Paint(const PixelBuffer& source, int32_t maxBrushSize, int32_t iterations, EffectContext& context,
                  Counts* counts) {
  const Settings s = SettingsFor(maxBrushSize, iterations);
  DelphiRandom random = context.NewRandom();
  const WorkTeam team(context.Cancel);
  PixelBuffer picture = source.Clone();
  // The generator runs on through all passes, so each pass gets fresh seeds while repainting the
  // result of the one before.
  for (int32_t k = 0; k < s.Passes; ++k) {
    if (counts) counts->Sizes.push_back(s.Size);
    picture = PaintPass(picture, s.Size, random, team, context,
                        [&](int32_t t) { context.ReportProgress((t + 4 * k) * 100 / (4 * s.Passes)); }, counts);
  }
  return picture;
}

// The three unnamed parameters have no influence on the result.
PixelBuffer Apply(const PixelBuffer& source, int32_t maxBrushSize, int32_t iterations, int32_t, int32_t, int32_t,
                  EffectContext& context) {
  return Paint(source, maxBrushSize, iterations, context, nullptr);
}

namespace {
const EffectRegistration registration{306, &Apply};
}  // namespace

}  // namespace gr::SmoothPainting
