// Where the paper stays white between washes and where a later wash bleeds
// into its neighbour, and the wash passes: which cells a glaze wets, its soft
// edge, the pigment amounts it carries, and the pull of its deposits back
// toward those amounts.
#include <algorithm>
#include <cmath>

#include "core/image/LargeVectors.h"
#include "core/brushes/Finish.h"
#include "core/image/WcRandom.h"
#include "core/watercolour/WcGlaze.h"
#include "core/watercolour/WcState.h"

namespace gr {
namespace {

// Turns region labels and densities into paint layers. Gaps finds the borders between regions
// painted apart and codes the paper left bare there and the bleeding across them. LayerPass reads
// such codes from the Gap and Bleed fields, so these must be filled before it runs; it relabels
// bled cells and hands over to BuildPass, which makes the mask, soft edge and pigment amounts.
// MatchAmounts takes a soft edge and amounts of that form and rescales the deposits in place. The
// painting methods are const: results are returned or written to the caller's planes, and the
// painting's own fields stay as they were.
std::vector<float> Blur(const WcKit& kit, std::vector<float> plane, int32_t w, int32_t h, double sigma) {
  return kit.Blur(std::move(plane), w, h, sigma, sigma);
}

}  // namespace

// Marks border cells with a strength, spreads that strength outward, then compares each cell's
// distance to a border with noise-driven widths. High slow noise widens gaps and low slow noise
// lets bleeds run.
WcPainting::GapsAndBleeds WcPainting::Gaps(WcRandom& stream) const {
  const int32_t W = Width, H = Height;
  const int64_t N = Count;
  const double s = Scale;
  const float g = static_cast<float>(Params.MorePaper) * 1.5f / 50.0f;
  std::vector<uint8_t> open = ZeroedVector<uint8_t>(static_cast<size_t>(N));
  ForPixels([&](int64_t i) { open[i] = 1; });
  std::vector<float> strength = ZeroedVector<float>(static_cast<size_t>(N));

  // Boundaries between regions of clearly different colour on strong edges
  // that are painted apart.
  auto join = [&](int64_t p, int64_t q) {
    const int32_t la = Labels[p], lb = Labels[q];
    if (la == lb) return;
    if (!Glazed[la] && !Glazed[lb]) return;
    // Regions laid in the same pass with the same glazing are wet together, so no border is kept
    // between them.
    if (RegionPass[la] == RegionPass[lb] && Glazed[la] == Glazed[lb]) return;
    if (!Edges[p] && !Edges[q]) return;
    // Both cells count as border even when the strength below comes out as 0; fine noise alone can
    // then still open a narrow gap here.
    open[q] = 0;
    open[p] = 0;
    const double smaller = std::sqrt(static_cast<double>(std::min(RegionSizes[la], RegionSizes[lb])));
    // Ramps with the side of the smaller region: at scale 1 it is 0 up to 22 cells and 1 from 55.
    // A region of 1600 cells has side 40, giving 18 / 33 = 0.55.
    const float B = Finish::Clamp01(static_cast<float>((smaller - 22 * s) / (33 * s)));
    // Lighter borders count for more: the lower fitted density of the two gives 0 at 0.55 and 1 at
    // 0.2 or below.
    const float Hl = Finish::Clamp01(static_cast<float>((static_cast<double>(0.55f) - std::min(Fitted[p], Fitted[q])) /
                                                        static_cast<double>(0.35f)));
    const auto& ma = RegionMeans[la];
    const auto& mb = RegionMeans[lb];
    const double dl = ma[0] - mb[0], da = ma[1] - mb[1], db = ma[2] - mb[2];
    // Mean colours closer than 12 add no strength; from a distance of 24 on it is full.
    const float E = Finish::Clamp01(static_cast<float>((std::sqrt(dl * dl + da * da + db * db) - 12) / 12));
    const float I = E * ((Hl * 0.7f + 0.3f) * B);
    // A cell can take part in several joins, so the strongest one is kept.
    strength[p] = std::max(strength[p], I);
    strength[q] = std::max(strength[q], I);
  };
  // Serial on purpose: join writes both cells of a pair, so parallel cells would collide. The
  // column test keeps the end of one row from joining the start of the next.
  for (int64_t i = 0; i < N; ++i) {
    if (i % W < W - 1) join(i, i + 1);
    if (i < N - W) join(i, i + W);
  }

  const std::vector<double> dist = Kit.DistanceTransform(open, W, H);
  // Strength so far sits only on border cells; this carries it out to the cells a gap or bleed may
  // reach. The | 1 makes the window odd: at scale 1.2 and g = 0, 12.6 truncates to 12 and becomes
  // 13.
  strength = Kit.MaxFilter(std::move(strength), W, H, static_cast<int32_t>(8 * s * (g + 1) + 3) | 1);
  strength = Blur(Kit, std::move(strength), W, H, 2 * s);
  const double slowSigma[] = {40 * s};
  const double one[] = {1.0};
  // The slow field is drawn before the fine one from the same stream; swapping the two calls would
  // change the result for a given seed.
  const std::vector<float> slow = Kit.NoiseField(stream, W, H, slowSigma, slowSigma, one, true);
  // The slow noise a gap needs falls as WhitePaper rises: the threshold is 2.1 at 0, 0.9 at 50 and
  // -0.3 at 100.
  const double T = 0.9 - (Params.WhitePaper / 50.0 - 1) * 1.2;
  const double C = Params.WhitePaper == 0 ? 0.0 : (Params.WhitePaper * 0.5 / 50 + 0.5 + g) * 4 * s;
  const double fineSigma[] = {4 * s, 10 * s};
  const double fineWeights[] = {1.0, 0.7};
  const std::vector<float> fine = Kit.NoiseField(stream, W, H, fineSigma, fineSigma, fineWeights, true);

  GapsAndBleeds out;
  out.Gap = ZeroedVector<uint8_t>(static_cast<size_t>(N));
  ForPixels([&](int64_t i) {
    const double width = static_cast<double>(Finish::Clamp01(static_cast<float>((slow[i] - T) / static_cast<double>(0.6f)))) *
                         (C * strength[i]) * static_cast<double>(fine[i] * 0.6f + 1.0f);
    // Code 2 means the strength-driven width alone reaches the cell, code 1 that it took the fine
    // noise as well. With WhitePaper at 0 the width is 0, so only code 1 can occur.
    if (dist[i] + 0.5 < s * std::max(0.0f, fine[i]) + width) out.Gap[i] = width > dist[i] + 0.5 ? 2 : 1;
  });

  // Bleed seeds on the boundary cells.
  std::vector<int32_t>& bleed = out.Bleed;
  bleed = ZeroedVector<int32_t>(static_cast<size_t>(N));
  ForPixels([&](int64_t i) { bleed[i] = -1; });
  std::vector<int32_t> steps = ZeroedVector<int32_t>(static_cast<size_t>(N));
  for (int64_t i = 0; i < N; ++i) {
    if (open[i] != 0) continue;
    const int64_t x = i % W, y = i / W;
    auto seed = [&](int64_t j) {
      const int32_t ra = Labels[j], rb = Labels[i];
      // Paint runs only from a glazed region into one that is unglazed or laid in an earlier pass.
      // If several neighbours qualify, the last one tried wins.
      if (ra == rb || !Glazed[ra] || (Glazed[rb] && RegionPass[rb] >= RegionPass[ra])) return;
      bleed[i] = ra;
    };
    if (x > 0) seed(i - 1);
    if (x < W - 1) seed(i + 1);
    if (y > 0) seed(i - W);
    if (y < H - 1) seed(i + W);
  }

  // The spread, two rounds of a forward and a backward sweep.
  auto allowed = [&](int64_t i) {
    // Needs slow noise below -0.4 and is full at -1. With scale and strength 1, slow -0.7 and fine
    // 0, the reach is 5, so a cell at distance 4 passes and one at 4.5 does not.
    const double reach = 10 * s * strength[i] *
                         static_cast<double>(Finish::Clamp01((-slow[i] - 0.4f) / 0.6f)) *
                         static_cast<double>(0.6f * fine[i] + 1.0f);
    return dist[i] + 0.5 < static_cast<float>(reach);
  };
  // The bleed stays inside the region it entered, so it cannot cross a second border.
  auto qualifies = [&](int64_t j, int64_t i) { return bleed[j] >= 0 && Labels[j] == Labels[i]; };
  auto copy = [&](int64_t j, int64_t i) {
    // Caps the path at ten cells per unit of scale. Steps count along the path actually taken,
    // which need not be the shortest.
    if (steps[j] + 1 > 10 * s) return;
    bleed[i] = bleed[j];
    steps[i] = steps[j] + 1;
  };
  // The sweeps update in place, so a bleed can travel many cells in one sweep; that depends on the
  // serial order. The second round lets it turn corners the first could not follow.
  for (int32_t round = 0; round < 2; ++round) {
    for (int64_t i = 0; i < N; ++i) {
      if (bleed[i] >= 0 || !allowed(i)) continue;
      const int64_t x = i % W, y = i / W;
      if (x > 0 && qualifies(i - 1, i))
        copy(i - 1, i);
      else if (y > 0 && qualifies(i - W, i))
        copy(i - W, i);
    }
    for (int64_t i = N - 1; i >= 0; --i) {
      if (bleed[i] >= 0 || !allowed(i)) continue;
      const int64_t x = i % W, y = i / W;
      if (x < W - 1 && qualifies(i + 1, i))
        copy(i + 1, i);
      else if (y < H - 1 && qualifies(i + W, i))
        copy(i + W, i);
    }
  }
  ForPixels([&](int64_t i) {
    // Seeds were set without testing reach or gap, so both are checked here, after the spread has
    // used them.
    if (bleed[i] >= 0 && !(out.Gap[i] == 0 && allowed(i))) bleed[i] = -1;
  });
  return out;
}

std::optional<std::vector<uint8_t>> WcPainting::Accents() const {
  const int32_t W = Width, H = Height;
  const std::vector<float> B = Blur(Kit, CopiedVector(TargetDensity), W, H, 0.8 * Scale);
  std::vector<float> a = ZeroedVector<float>(static_cast<size_t>(Count));
  ForPixels([&](int64_t i) {
    a[i] = Painted[Labels[i]] && B[i] > 0.6 && static_cast<double>(B[i]) - Fitted[i] > 0.25 ? 1.0f : 0.0f;
  });
  const std::vector<float> A = Blur(Kit, CopiedVector(a), W, H, 0.8);
  // The second blur drops marked cells with too few marked neighbours.
  ForPixels([&](int64_t i) { a[i] = a[i] != 0 && A[i] > 0.45f ? 1.0f : 0.0f; });
  std::vector<uint8_t> mask = ZeroedVector<uint8_t>(static_cast<size_t>(Count));
  bool found = false;
  // Keeps only what full 3 x 3 blocks cover, so lines one or two cells wide vanish. Testing a
  // while writing to mask keeps the result independent of scan order.
  for (int32_t y = 1; y < H - 1; ++y)
    for (int32_t x = 1; x < W - 1; ++x) {
      bool whole = true;
      for (int32_t dy = -1; dy <= 1 && whole; ++dy)
        for (int32_t dx = -1; dx <= 1 && whole; ++dx) whole = a[static_cast<size_t>(y + dy) * W + x + dx] != 0;
      if (!whole) continue;
      found = true;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) mask[static_cast<size_t>(y + dy) * W + x + dx] = 1;
    }
  if (!found) return std::nullopt;
  return mask;
}

WcPainting::Pass WcPainting::LayerPass(int32_t k) const {
  // Copies in storage whose fresh pages the workers clear, as the planes' are.
  std::vector<int32_t> labels = CopiedVector(Labels);
  std::vector<double> fitted = CopiedVector(Fitted);
  // Only the pass of the bleeding region sees the new label, so a bled cell still gets its own
  // region's paint in that region's pass. The bleed is thinner: a region density of 0.8 becomes
  // 0.6.
  ForPixels([&](int64_t i) {
    const int32_t b = Bleed[i];
    if (b >= 0 && RegionPass[b] == k) {
      labels[i] = b;
      fitted[i] = RegionDensity[b] * 0.75;
    }
  });
  return BuildPass(
      labels, fitted,
      [&](int64_t i) { return Glazed[labels[i]] && RegionPass[labels[i]] == k && Gap[i] == 0; }, 6 * Scale,
      PassKind::Layer);
}

WcPainting::Pass WcPainting::BuildPass(const std::vector<int32_t>& labels, const std::vector<double>& fitted,
                                       const std::function<bool(int64_t)>& select, double sigma,
                                       PassKind kind) const {
  const int32_t W = Width, H = Height;
  const size_t N = static_cast<size_t>(Count);
  Pass pass;
  pass.Mask = ZeroedVector<float>(N);
  ForPixels([&](int64_t i) { pass.Mask[i] = select(i) ? 1.0f : 0.0f; });
  // Nothing selected gives an empty Pass. This also covers a sheet without cells, so the maximum
  // taken further down has an element to read.
  if (std::find(pass.Mask.begin(), pass.Mask.end(), 1.0f) == pass.Mask.end()) return Pass{};

  std::vector<float> th = ZeroedVector<float>(N);
  ForPixels([&](int64_t i) {
    if (pass.Mask[i] == 0) return;
    const int32_t f = RegionFamily[labels[i]];
    double t = 0;
    // First lays the underwash from bare paper, Layer adds what is missing from underwash to
    // fitted density, and Last what is missing from fitted to target. Paint can only be added, so
    // negative differences become 0.
    switch (kind) {
      case PassKind::First:
        t = ThicknessOf(f, Underwash[i]);
        break;
      case PassKind::Last:
        t = std::max(0.0, ThicknessOf(f, TargetDensity[i]) - ThicknessOf(f, fitted[i]));
        break;
      case PassKind::Layer:
        t = std::max(0.0, static_cast<double>(static_cast<float>(ThicknessOf(f, fitted[i]))) -
                              ThicknessOf(f, Underwash[i]));
        break;
    }
    th[i] = static_cast<float>(t);
  });

  // The soft edge: a contrast-stretched blur of the mask.
  const std::vector<float> MB = Blur(Kit, CopiedVector(pass.Mask), W, H, 1.3);
  pass.Soft = ZeroedVector<float>(N);
  // The stretch reaches 0 at a blur of about 0.31 and 1 at about 0.69, narrowing the ramp around
  // the mask's outline.
  ForPixels([&](int64_t i) { pass.Soft[i] = Finish::Clamp01((MB[i] - 0.5f) * 2.6f + 0.5f); });
  if (kind != PassKind::Last) {
    const std::vector<float> H2 = Blur(Kit, CopiedVector(pass.Mask), W, H, 2.0);
    std::vector<float> B1 = ZeroedVector<float>(N);
    ForPixels([&](int64_t i) { B1[i] = H2[i] > 0.5f ? 1.0f : 0.0f; });
    B1 = Kit.MaxFilter(std::move(B1), W, H, 3);
    const std::vector<float> D1 = Kit.MaxFilter(CopiedVector(pass.Mask), W, H, 3);
    std::vector<float> G;
    if (kind == PassKind::Layer) {
      G = ZeroedVector<float>(N);
      ForPixels([&](int64_t i) { G[i] = Gap[i] == 2 ? 1.0f : (Gap[i] == 1 ? 0.35f : 0.0f); });
      G = Blur(Kit, std::move(G), W, H, 0.5);
    }
    ForPixels([&](int64_t i) {
      // The wider blur smooths the outline where it still holds the shape. Thin parts fall below
      // 0.5 in it and keep the narrower edge, as they would otherwise fade out.
      float v = B1[i] != 0 && D1[i] != 0 ? Finish::Clamp01((H2[i] - 0.5f) * 3.3333333f + 0.5f) : pass.Soft[i];
      // A code 2 gap removes the paint and code 1 leaves about 65 percent, before the small blur
      // of G softens the step.
      if (!G.empty()) v = v * (1.0f - Finish::Clamp01(G[i]));
      pass.Soft[i] = v;
    });
  }

  // Blurred amounts are divided by this blurred mask, so the average covers painted cells only and
  // does not thin toward the edge. For a flat 0.4 with half the surroundings masked, 0.2 / 0.5
  // gives 0.4 again. The small addend prevents division by zero.
  std::vector<float> MW = Blur(Kit, CopiedVector(pass.Mask), W, H, sigma);
  ForPixels([&](int64_t i) { MW[i] = MW[i] + 1e-6f; });
  // Each pigment's amounts on their own; on a small sheet the pigments go
  // side by side, and the ones with paint join the pass in pigment order.
  const int64_t pigments = static_cast<int64_t>(Pigments.size());
  std::vector<std::vector<float>> amounts(Pigments.size());
  // Bytes rather than vector<bool>, whose packed bits workers could not set side by side without a
  // data race.
  std::vector<uint8_t> laid(Pigments.size(), 0);
  const auto amountsOf = [&](int64_t k) {
    std::vector<float> A = ZeroedVector<float>(N);
    ForPixels([&](int64_t i) {
      if (pass.Mask[i] == 0) return;
      // Thickness 0.57 with a share of 0.5 and noise 1 gives 0.1. MatchAmounts multiplies by 0.95
      // again, so its target is 0.095.
      A[i] = th[i] * Shares[RegionFamily[labels[i]]][k] / 3.0f / 0.95f * PigmentNoise[k][i];
    });
    if (!(static_cast<double>(*std::max_element(A.begin(), A.end())) > 1e-4)) return;
    const std::vector<float> blurred = Blur(Kit, CopiedVector(A), W, H, sigma);
    ForPixels([&](int64_t i) { A[i] = pass.Soft[i] > 0.02f ? blurred[i] / MW[i] : 0.0f; });
    amounts[k] = std::move(A);
    laid[k] = 1;
  };
  if (Count <= WcGlaze::kSideBySideCells)
    Kit.Team.For(pigments, amountsOf);
  else
    for (int64_t k = 0; k < pigments; ++k) amountsOf(k);
  // Joining serially keeps Paints and Amounts index-aligned and in the same order whichever worker
  // finished first.
  for (int64_t k = 0; k < pigments; ++k) {
    if (!laid[k]) continue;
    pass.Paints.push_back(Pigments[k]);
    pass.Amounts.push_back(std::move(amounts[k]));
  }
  pass.Valid = !pass.Paints.empty();
  if (!pass.Valid) return Pass{};
  return pass;
}

// Scales each deposit by the ratio of blurred target to blurred deposit, which corrects the local
// mean and keeps the fine texture. Deposits and amounts must list the paints in the same order.
void WcPainting::MatchAmounts(std::span<const float> soft, const std::vector<std::vector<float>>& amounts,
                              std::vector<std::vector<float>>& deposits) const {
  const int32_t W = Width, H = Height;
  // The first and last active column of every row, rows in parallel; then
  // the box around them.
  std::vector<int32_t> firsts(static_cast<size_t>(H), -1), lasts(static_cast<size_t>(H), -1);
  Kit.Team.For(H, [&](int64_t y) {
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < W; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      bool active = soft[i] > 0;
      for (size_t p = 0; p < deposits.size() && !active; ++p) active = deposits[p][i] > 0;
      if (!active) continue;
      if (first < 0) first = x;
      last = x;
    }
    firsts[y] = first;
    lasts[y] = last;
  });
  int32_t x0 = W, x1 = -1, y0 = -1, y1 = -1;
  for (int32_t y = 0; y < H; ++y) {
    const int32_t first = firsts[y], last = lasts[y];
    if (first < 0) continue;
    if (y0 < 0) y0 = y;
    y1 = y;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
  }
  if (y0 < 0) return;
  // The margin gives the blurs surroundings to draw on; 48 cells are four sigmas at scale 1.
  x0 = std::max(0, x0 - 48);
  y0 = std::max(0, y0 - 48);
  x1 = std::min(W - 1, x1 + 48);
  y1 = std::min(H - 1, y1 + 48);
  // Above 80 percent of the sheet the box becomes the whole sheet: on 1000 x 1000, a box of 900 x
  // 900 does. The products are taken in double, so large sheets do not overflow.
  if (static_cast<double>(x1 - x0 + 1) * (y1 - y0 + 1) > W * 0.8 * H) {
    x0 = 0;
    y0 = 0;
    x1 = W - 1;
    y1 = H - 1;
  }
  const int32_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
  const size_t boxCells = static_cast<size_t>(bw) * bh;
  // The box's copies of a paint's deposit and amounts, and of the deposit
  // once more for its blur. Every cell of them is written before it is read.
  struct BoxPlanes {
    std::vector<float> Deposit, Amounts, Blurred;
  };
  // Each paint reads and writes only its own planes: on a small sheet the
  // paints go side by side, as the glaze shapes them.
  const auto match = [&](int64_t p, BoxPlanes& box) {
    // Deposit is never moved from, so its being empty marks the first use.
    if (box.Deposit.empty()) {
      box.Deposit = ZeroedVector<float>(boxCells);
      box.Amounts = ZeroedVector<float>(boxCells);
      box.Blurred = ZeroedVector<float>(boxCells);
    }
    std::vector<float>& Dc = box.Deposit;
    Kit.Team.For(bh, [&](int64_t by) {
      for (int32_t bx = 0; bx < bw; ++bx) {
        const size_t i = static_cast<size_t>(y0 + by) * W + x0 + bx;
        const size_t b = static_cast<size_t>(by) * bw + bx;
        Dc[b] = deposits[p][i];
        box.Amounts[b] = amounts[p][i] * 0.95f;
        box.Blurred[b] = Dc[b];
      }
    });
    std::vector<float> Ab = Blur(Kit, std::move(box.Amounts), bw, bh, 12 * Scale);
    std::vector<float> Db = Blur(Kit, std::move(box.Blurred), bw, bh, 12 * Scale);
    Kit.Team.For(bh, [&](int64_t by) {
      for (int32_t bx = 0; bx < bw; ++bx) {
        const size_t i = static_cast<size_t>(y0 + by) * W + x0 + bx;
        const size_t b = static_cast<size_t>(by) * bw + bx;
        // A blurred target of 0.15 over a blurred deposit of 0.1 scales a deposit of 0.2 to 0.3,
        // before the soft edge. The clamp limits the change to a factor of 5 either way, and cells
        // without deposit stay at 0.
        deposits[p][i] = Dc[b] * std::clamp(Ab[b] / (Db[b] + 1e-6f), 0.2f, 5.0f) * soft[i];
      }
    });
    // Both planes were moved into the blurs. Without handing storage back, the next paint would
    // write into empty vectors, since only Deposit is tested above.
    box.Amounts = std::move(Ab);
    box.Blurred = std::move(Db);
  };
  const int64_t paints = static_cast<int64_t>(deposits.size());
  if (Count <= WcGlaze::kSideBySideCells) {
    Kit.Team.For(paints, [&](int64_t p) {
      BoxPlanes box;
      match(p, box);
    });
  } else {
    // One after another the paints hand the box's planes on, so that the
    // calling thread clears fresh ones only for the first.
    BoxPlanes box;
    for (int64_t p = 0; p < paints; ++p) match(p, box);
  }
}

}  // namespace gr
