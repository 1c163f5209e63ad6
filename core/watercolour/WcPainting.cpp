// The painting pipeline of the watercolour engine: target and palette, wash
// regions, pigment families, underwash, paper, gaps and bleeds, pigment
// noise, accents, one glaze per pass and the composition of the layers.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "core/image/LargeVectors.h"
#include "core/Errors.h"
#include "core/brushes/Finish.h"
#include "core/effects/RunScope.h"
#include "core/image/StableMath.h"
#include "core/image/WcPlanes.h"
#include "core/image/WcRandom.h"
#include "core/watercolour/WcGlaze.h"
#include "core/watercolour/WcPaper.h"
#include "core/watercolour/WcPigments.h"
#include "core/watercolour/WcRegions.h"
#include "core/watercolour/WcSheet.h"
#include "core/watercolour/WcState.h"
#include "core/watercolour/WcTarget.h"

namespace gr {
namespace {

std::vector<float> Blur(const WcKit& kit, std::vector<float> plane, int32_t w, int32_t h, double sigma) {
  return kit.Blur(std::move(plane), w, h, sigma, sigma);
}

// Cells sorted by region with a counting sort: the cells of region r are
// order[start[r] .. start[r + 1]) in increasing index order.
struct RegionCells {
  std::vector<int32_t> Order;
  std::vector<int64_t> Start;
};

RegionCells SortCells(const std::vector<int32_t>& labels, int32_t count) {
  RegionCells cells;
  cells.Start.assign(static_cast<size_t>(count) + 1, 0);
  for (int32_t l : labels) ++cells.Start[l + 1];
  for (int32_t r = 0; r < count; ++r) cells.Start[r + 1] += cells.Start[r];
  std::vector<int64_t> next(cells.Start.begin(), cells.Start.end() - 1);
  cells.Order.resize(labels.size());
  for (size_t i = 0; i < labels.size(); ++i) cells.Order[next[labels[i]]++] = static_cast<int32_t>(i);
  return cells;
}

}  // namespace

double WcPainting::ThicknessOf(int32_t family, double x) const {
  return WcKit::Interpolate(x, Families[family].Density, WcOptics::Thickness());
}

WcKit::Planes WcPainting::Paint(WcKit::Planes planes, int32_t width, int32_t height, double s,
                                const WcPicture* guide, bool reduced, WcProgressRelay& relay, const ShowFunc* show) {
  if (width <= 0 || height <= 0) throw ArgumentError("a painting needs at least one cell");
  if (planes.size() != 3) throw ArgumentError("a painting needs three colour planes");
  Width = width;
  Height = height;
  Count = width * height;
  Scale = s;
  Reduced = reduced;
  for (const auto& plane : planes)
    if (plane.size() != static_cast<size_t>(Count)) throw ArgumentError("a colour plane has the wrong size");
  const int32_t W = width, H = height;
  const int64_t N = Count;
  const double a = s * 2000 / 220;
  const double DF = Params.DetailFactor, TF = Params.TextureFactor;
  const bool detail50 = Params.Detail == 50;

  // The paper depends on nothing but the sheet's size, scale and seed, and
  // its own kit makes it as it would be made after the set-up. A large
  // painting with workers to spare has it made on a thread of its own while
  // the set-up runs, whose merging and sorting leave most workers idle and
  // whose storage is well below the glazes'; a small one makes it beside the
  // layers' inputs below.
  const auto generatePaper = [W, H, a, seed = Params.Seed, reduced, kit = Kit] {
    WcKit paperKit = kit;
    paperKit.Exact = false;
    return WcPaper::Generate(W, H, a, seed, true, !reduced, paperKit);
  };
  std::future<WcPaper> earlyPaper;
  if (Watercolor4::IsLarge(N) && Kit.Team.Degree() > 1)
    earlyPaper = std::async(std::launch::async, [&generatePaper, token = Kit.Team.Token()] {
      // Made for the same work as the kit: it pauses and stops with it.
      const RunScope scope(token);
      return generatePaper();
    });

  // Set up: the target and region stages run exactly.
  Kit.Exact = true;
  relay.Report(1);
  if (show) (*show)(planes, W, H);

  // Target.
  WcTarget target = WcTarget::Build(planes, W, H, s, Params.Seed, guide,
                                    static_cast<double>(static_cast<float>(Params.MorePaper) * 0.5f / 50.0f), Kit);
  ReleaseStorage(planes);
  TargetDensity = target.Density;
  relay.Report(5);

  // Regions.
  WcRegions regions(Kit, s, W, H);
  WcKit::Planes smoothed;
  for (const auto& plane : target.Planes) smoothed.push_back(Blur(Kit, CopiedVector(plane), W, H, 1.5 * s));
  float C = static_cast<float>(s * s) * 20.0f;
  float D = static_cast<float>(s * s) * 60.0f;
  if (!detail50) {
    C = static_cast<float>(C * DF);
    D = static_cast<float>(D * DF);
  }
  int32_t R = static_cast<int32_t>(std::nearbyint(std::sqrt(s * s * 500 * DF) * 0.2));
  if (R < 3) R = 2;
  std::vector<float> flatness;
  std::vector<int32_t> labels;
  int32_t count = 0;
  {
    const WcKit::Planes guidePlanes = regions.PrepareGuide(smoothed, R);
    WcRegions::Flattened flattened = regions.Flatten(guidePlanes, Params.Seed);
    flatness = std::move(flattened.Flatness);
    labels = regions.Segment(flattened.Planes, D, C, count);
  }
  {
    std::vector<float> M = ZeroedVector<float>(static_cast<size_t>(N)), L = ZeroedVector<float>(static_cast<size_t>(N));
    const double detailPower = StableMath::Pow(DF, 0.3);
    ForPixels([&](int64_t i) {
      const float t = Finish::Clamp01(target.Importance[i] / 0.6f);
      float m = 3.0f - t;
      float l = (500.0f - 200.0f * t) * static_cast<float>(s * s);
      if (!detail50) {
        l = static_cast<float>(l * DF);
        m = static_cast<float>(m * detailPower);
      }
      M[i] = m;
      L[i] = l * (3.0f * flatness[i] + 1.0f);
    });
    const double K = detail50 ? 8 * s : 8 * s * DF;
    const double J = detail50 ? 20.0 : 20 * std::sqrt(DF);
    labels = regions.Merge(labels, count, smoothed, M, L, K, J, 40 * s * s, flatness);
  }
  relay.Report(8);
  int32_t n = 0;
  Labels = regions.Cleanup(labels, smoothed, n);
  ReleaseStorage(labels);
  Edges = regions.EdgeMask(target.Planes, target.Importance);
  {
    WcKit::Mask interior = ZeroedVector<uint8_t>(static_cast<size_t>(N));
    ForPixels([&](int64_t i) {
      const int64_t x = i % W;
      interior[i] = (x == 0 || Labels[i - 1] == Labels[i]) && (i < W || Labels[i - W] == Labels[i]);
    });
    std::vector<double> d = Kit.DistanceTransform(interior, W, H);
    ForPixels([&](int64_t i) { d[i] = std::clamp(d[i] / (8 * s), 0.05, 1.0); });
    Fitted = regions.PlanarFit(TargetDensity, Labels, n, d);
  }
  {
    std::vector<float> r = ZeroedVector<float>(static_cast<size_t>(N));
    ForPixels([&](int64_t i) { r[i] = static_cast<float>(TargetDensity[i] - Fitted[i]); });
    r = Blur(Kit, std::move(r), W, H, 20 * s);
    ForPixels([&](int64_t i) { Fitted[i] = std::max(Fitted[i] + r[i], 0.0); });
  }
  {
    WcRegions::Means means = regions.RegionMeans(Labels, n, smoothed);
    RegionMeans = std::move(means.Values);
    RegionSizes = std::move(means.Sizes);
  }
  ReleaseStorage(smoothed);
  if (show) ShowRegions(*show);
  RegionDensity = RegionMean([&](int64_t i) { return Fitted[i]; });
  Painted.assign(static_cast<size_t>(n), 0);
  for (int32_t r = 0; r < n; ++r) Painted[r] = RegionDensity[r] > 0.035;
  const std::vector<double> meanFlatness = RegionMean([&](int64_t i) { return flatness[i]; });
  ReleaseStorage(flatness);
  RegionPass = regions.Schedule(Labels, n, Edges, RegionMeans, RegionSizes, Painted, meanFlatness);
  const int32_t Z = RegionPass.empty() ? 0 : *std::max_element(RegionPass.begin(), RegionPass.end());

  // Pigments.
  Families = WcOptics::Families(target.Palette, Kit);
  RegionFamily.assign(static_cast<size_t>(n), 0);
  target.Planes.resize(3);
  TargetPlanes = std::move(target.Planes);
  ChooseFamilies();
  ReleaseStorage(TargetPlanes);
  {
    std::vector<int32_t> usedFamilies;
    std::vector<uint8_t> seen(Families.size(), 0);
    for (int32_t r = 0; r < n; ++r) {
      if (!Painted[r] || RegionSizes[r] <= 0) continue;
      if (!seen[RegionFamily[r]]) {
        seen[RegionFamily[r]] = 1;
        usedFamilies.push_back(RegionFamily[r]);
      }
    }
    Pigments.clear();
    for (int32_t f : usedFamilies)
      for (int32_t p : Families[f].Paints)
        if (std::find(Pigments.begin(), Pigments.end(), p) == Pigments.end()) Pigments.push_back(p);
    const auto& table = WcPigments::Table();
    std::stable_sort(Pigments.begin(), Pigments.end(),
                     [&](int32_t x, int32_t y) { return std::strcmp(table[x].Name, table[y].Name) < 0; });
    Shares.assign(Families.size(), std::vector<float>(Pigments.size(), 0.0f));
    for (size_t f = 0; f < Families.size(); ++f)
      for (size_t k = 0; k < Pigments.size(); ++k)
        for (size_t j = 0; j < Families[f].Paints.size(); ++j)
          if (Families[f].Paints[j] == Pigments[k]) Shares[f][k] = static_cast<float>(Families[f].Fractions[j]);
  }
  Kit.Exact = false;
  Watercolor4::CollectIfLarge(N);
  relay.Report(10);

  // The paper, and what the layers need besides it: the underwash, the
  // glazed regions, the gaps and bleeds, the pigment noise and the accents.
  // The two share nothing; a small painting has them made side by side, so
  // that what either does on one thread leaves the workers to the other.
  std::optional<WcPaper> madePaper;
  std::optional<std::vector<uint8_t>> accents;
  const auto makePaper = [&] { madePaper = earlyPaper.valid() ? earlyPaper.get() : generatePaper(); };
  const auto prepareLayers = [&] {
    // Underwash: 0.6 times a smoothed local minimum of the fitted density.
    {
      std::vector<float> U = Blur(Kit, CopiedVector(TargetDensity), W, H, 3 * s);
      ForPixels([&](int64_t i) {
        U[i] = static_cast<float>(-std::max(0.0, std::min(std::min(0.35, static_cast<double>(U[i])), Fitted[i])));
      });
      U = Kit.MaxFilter(std::move(U), W, H, static_cast<int32_t>(20 * s) | 1);
      U = Blur(Kit, std::move(U), W, H, 5 * s);
      ForPixels([&](int64_t i) { U[i] = static_cast<float>(U[i] * -0.6); });
      Underwash = std::move(U);
    }

    // Glazed regions.
    {
      const std::vector<double> lack =
          RegionMean([&](int64_t i) { return Fitted[i] - static_cast<double>(Underwash[i]); });
      Glazed.assign(static_cast<size_t>(n), 0);
      for (int32_t r = 0; r < n; ++r) Glazed[r] = Painted[r] && lack[r] > 0.03;
    }

    // Gaps, bleeds and pigment noise share one keyed stream.
    WcRandom gapStream("wc4-gap|" + std::to_string(W) + "|" + std::to_string(H) + "|" + std::to_string(Params.Seed));
    {
      GapsAndBleeds gaps = Gaps(gapStream);
      Gap = std::move(gaps.Gap);
      Bleed = std::move(gaps.Bleed);
    }
    PigmentNoise.assign(Pigments.size(), {});
    for (size_t k = 0; k < Pigments.size(); ++k) {
      const double sigmas[] = {60 * s, 160 * s};
      const double weights[] = {0.6, 1.0};
      std::vector<float> v = Kit.NoiseField(gapStream, W, H, sigmas, sigmas, weights, true);
      ForPixels([&](int64_t i) {
        v[i] = static_cast<float>(std::clamp(v[i] * 0.12 + 1, static_cast<double>(0.4f), static_cast<double>(1.8f)));
      });
      PigmentNoise[k] = std::move(v);
    }

    accents = Accents();
  };
  if (!Watercolor4::IsLarge(N)) {
    Kit.Team.For(2, [&](int64_t part) { part == 0 ? makePaper() : prepareLayers(); });
    relay.Report(14);
    if (show) (*show)(PaperPlanes(1), 1, 1);
  } else {
    makePaper();
    relay.Report(14);
    if (show) (*show)(PaperPlanes(1), 1, 1);
    prepareLayers();
  }
  WcPaper& paper = *madePaper;

  double granulation = 0, imprint = 0;
  if (!reduced) {
    const double tf = Params.Texture == 50 ? 1.0 : TF;
    granulation = 0.4 * static_cast<double>(0.35f) * tf;
    imprint = 0.4 * 0.08 * tf;
  }

  // Passes.
  const int32_t passes = accents ? Z + 2 : Z + 1;
  std::vector<WcPackedLayer> layers;
  // Per cell, the amounts of the layers laid so far, layers and paints in order.
  std::vector<float> deposited;
  // The live view's layers laid so far, on a grid of at most about 900 cells a side.
  std::optional<WcOptics::Glazing> shown;
  std::unique_ptr<WcSheet> sheet;
  std::unique_ptr<WcGlaze> glaze;
  for (int32_t k = -1; k <= passes - 1; ++k) {
    Pass pass;
    if (k == -1)
      pass = BuildPass(Labels, Fitted, [&](int64_t i) { return Painted[Labels[i]] != 0; }, 10 * s, PassKind::First);
    else if (k == Z + 1)
      pass = BuildPass(Labels, Fitted, [&](int64_t i) { return (*accents)[i] != 0; }, 0.6, PassKind::Last);
    else
      pass = LayerPass(k);
    if (k == passes - 1) ReleasePassInputs();
    if (!pass.Valid) continue;
    Watercolor4::CollectIfLarge(N);
    if (!glaze) {
      sheet = std::make_unique<WcSheet>(paper.Height, *paper.Absorbency, W, H, granulation != 0 || imprint != 0, Kit);
      glaze = std::make_unique<WcGlaze>(*sheet, 15 * (a / 7) * (a / 7), 1.6, granulation, imprint, Kit);
      // The sheet keeps what it needs of them; the composition reads only the
      // paper's relief and colour.
      ReleaseStorage(paper.Height);
      paper.Absorbency.reset();
    }
    glaze->BeginLayer(pass.Paints);
    glaze->AddPaint(pass.Mask, pass.Soft, 0.9f, pass.Amounts);
    ReleaseStorage(pass.Mask);
    glaze->Run(4);
    relay.Report(((k + 1) * 80) / (passes + 1) + 14 + ((80 / (passes + 1)) * 4) / 6);
    glaze->Run(2);
    if (layers.empty())
      glaze->Previous.reset();
    else
      glaze->Previous = std::move(deposited);
    WcGlaze::Planes deposits = glaze->Finish();
    if (glaze->Previous) {
      deposited = std::move(*glaze->Previous);
      glaze->Previous.reset();
    }
    MatchAmounts(pass.Soft, pass.Amounts, deposits);
    if (k == -1) {
      // The core of a white gap keeps no underwash.
      std::vector<float> core = ZeroedVector<float>(static_cast<size_t>(N));
      ForPixels([&](int64_t i) { core[i] = Gap[i] == 2 ? 1.0f : 0.0f; });
      core = Blur(Kit, std::move(core), W, H, 0.6);
      for (auto& plane : deposits) ForPixels([&](int64_t i) { plane[i] *= 1.0f - Finish::Clamp01(core[i] * 1.4f); });
    }
    {
      const WcLayer laid{pass.Paints, std::move(deposits)};
      AddDeposits(laid, deposited);
      WcPackedLayer packed{laid.Paints, {}};
      packed.Amounts.resize(laid.Amounts.size());
      Kit.Team.For(static_cast<int64_t>(laid.Amounts.size()),
                   [&](int64_t p) { packed.Amounts[p] = WcPackedPlane::Pack(laid.Amounts[p]); });
      layers.push_back(std::move(packed));
    }
    if (show) ShowLayer(layers.back(), shown, *show);
  }
  glaze.reset();
  sheet.reset();
  ReleaseStorage(deposited);

  relay.Report(95);
  // At the painting's own size the live view has laid every layer on the
  // same bare paper, cell for cell, as the reduced composition would.
  if (Reduced && shown && ViewStep() == 1) {
    WcKit::Planes mixed = shown->Colours();
    shown.reset();
    layers.clear();
    Result = OnBarePaper(std::move(mixed));
    return Result;
  }
  shown.reset();
  std::vector<WcLayer> unpacked;
  for (WcPackedLayer& layer : layers) {
    WcLayer full{std::move(layer.Paints), {}};
    for (WcPackedPlane& plane : layer.Amounts) {
      full.Amounts.push_back(plane.Unpack(Kit));
      plane = WcPackedPlane{};
    }
    unpacked.push_back(std::move(full));
  }
  Result = Compose(unpacked, paper);
  return Result;
}

void WcPainting::ReleasePassInputs() {
  ReleaseStorage(Labels);
  ReleaseStorage(Edges);
  ReleaseStorage(TargetDensity);
  ReleaseStorage(Fitted);
  ReleaseStorage(Underwash);
  ReleaseStorage(Gap);
  ReleaseStorage(Bleed);
  for (auto& plane : PigmentNoise) ReleaseStorage(plane);
}

void WcPainting::ChooseFamilies() {
  const int32_t n = static_cast<int32_t>(RegionSizes.size());
  const RegionCells cells = SortCells(Labels, n);
  // The region values of the three target planes and the density, grouped
  // by region in increasing cell order.
  std::array<std::vector<float>, 4> grouped;
  for (int32_t c = 0; c < 4; ++c) {
    const std::vector<float>& source = c < 3 ? TargetPlanes[c] : TargetDensity;
    grouped[c].resize(cells.Order.size());
    ForPixels([&](int64_t j) { grouped[c][j] = source[cells.Order[j]]; });
  }
  std::vector<int32_t> best = ZeroedVector<int32_t>(static_cast<size_t>(n));
  Kit.Team.For(n, [&](int64_t r) {
    if (!Painted[r] || RegionSizes[r] <= 0) return;
    const int64_t start = cells.Start[r], size = cells.Start[r + 1] - start;
    auto part = [&](int32_t c) { return std::span<const float>(grouped[c]).subspan(start, size); };
    best[r] = WcOptics::BestFamily(Families, {part(0), part(1), part(2)}, part(3), Kit);
  });
  for (int32_t r = 0; r < n; ++r) {
    if (best[r] < 0) {
      // Only non-finite targets leave a region without a family: it is not painted.
      Painted[r] = 0;
      RegionFamily[r] = 0;
    } else {
      RegionFamily[r] = best[r];
    }
  }
}

void WcPainting::AddDeposits(const WcLayer& layer, std::vector<float>& sum) const {
  if (sum.empty()) sum = ZeroedVector<float>(static_cast<size_t>(Count));
  ForPixels([&](int64_t i) {
    float l = 0.0f;
    for (const auto& plane : layer.Amounts) l += plane[i];
    sum[i] += l;
  });
}

WcKit::Planes WcPainting::Compose(const std::vector<WcLayer>& layers, WcPaper& paper) const {
  const int32_t W = Width, H = Height;
  if (!Reduced) {
    WcKit::Planes& colour = *paper.Colour;
    for (size_t c = 0; c < 3; ++c) {
      const float tint = PaperTint[c];
      ForPixels([&](int64_t i) { colour[c][i] *= tint; });
    }
    WcKit::Planes result = WcOptics::Mix(colour, W, H, layers, 3.0f, Kit);
    const std::vector<float> shade = paper.Shading(90, 30, 0.78, 1.0, 0.95, 1.03, Kit);
    const bool plain = Params.Texture == 50;
    ForPixels([&](int64_t i) {
      const float f = plain ? shade[i] : static_cast<float>(StableMath::Pow(shade[i], Params.TextureFactor));
      for (auto& plane : result) plane[i] *= f;
    });
    return result;
  }
  return OnBarePaper(WcOptics::Mix(PaperPlanes(Count), W, H, layers, 3.0f, Kit));
}

WcKit::Planes WcPainting::OnBarePaper(WcKit::Planes mixed) const {
  const WcKit::Planes bare = WcOptics::Mix(PaperPlanes(1), 1, 1, {}, 3.0f, Kit);
  for (size_t c = 0; c < 3; ++c) {
    const float b = bare[c][0];
    ForPixels([&](int64_t i) { mixed[c][i] /= b; });
  }
  return mixed;
}

int32_t WcPainting::ViewStep() const { return std::max(1, (std::max(Width, Height) + 899) / 900); }

void WcPainting::ShowRegions(const ShowFunc& show) const {
  WcKit::Planes planes;
  for (size_t c = 0; c < 3; ++c) planes.push_back(ZeroedVector<float>(static_cast<size_t>(Count)));
  ForPixels([&](int64_t i) {
    const auto& m = RegionMeans[Labels[i]];
    const auto rgb = WcPlanes::LabToRgb(m[0], m[1], m[2]);
    for (size_t c = 0; c < 3; ++c) planes[c][i] = static_cast<float>(rgb[c]);
  });
  show(std::move(planes), Width, Height);
}

WcPackedPlane WcPackedPlane::Pack(std::span<const float> plane) {
  // Shorter gaps of zeros stay inside a run: a new run costs more than they do.
  constexpr int64_t kGap = 16;
  WcPackedPlane packed;
  packed.Count = static_cast<int64_t>(plane.size());
  // The runs first, then their values in storage of the right size.
  std::vector<int64_t> lengths;
  int64_t end = -1;  // one past the current run's last non-zero cell
  for (int64_t i = 0; i < packed.Count; ++i) {
    if (std::bit_cast<uint32_t>(plane[i]) == 0) continue;
    if (end < 0 || i - end >= kGap) {
      packed.Starts.push_back(i);
      lengths.push_back(0);
    }
    end = i + 1;
    lengths.back() = end - packed.Starts.back();
  }
  packed.Offsets.assign(lengths.size() + 1, 0);
  for (size_t r = 0; r < lengths.size(); ++r) packed.Offsets[r + 1] = packed.Offsets[r] + lengths[r];
  packed.Values.resize(static_cast<size_t>(packed.Offsets.back()));
  for (size_t r = 0; r < lengths.size(); ++r)
    std::copy_n(plane.begin() + packed.Starts[r], lengths[r], packed.Values.begin() + packed.Offsets[r]);
  return packed;
}

std::vector<float> WcPackedPlane::Unpack(const WcKit& kit) const {
  std::vector<float> plane = ZeroedVector<float>(static_cast<size_t>(Count));
  kit.Team.For(static_cast<int64_t>(Starts.size()), [&](int64_t r) {
    std::copy(Values.begin() + Offsets[r], Values.begin() + Offsets[r + 1], plane.begin() + Starts[r]);
  });
  return plane;
}

float WcPackedPlane::At(int64_t i) const {
  const auto after = std::upper_bound(Starts.begin(), Starts.end(), i);
  if (after == Starts.begin()) return 0.0f;
  const size_t r = static_cast<size_t>(after - Starts.begin()) - 1;
  const int64_t offset = Offsets[r] + (i - Starts[r]);
  return offset < Offsets[r + 1] ? Values[static_cast<size_t>(offset)] : 0.0f;
}

void WcPainting::ShowLayer(const WcPackedLayer& layer, std::optional<WcOptics::Glazing>& view,
                           const ShowFunc& show) const {
  const int32_t step = ViewStep();
  const int32_t w = Width / step, h = Height / step;
  if (!view) view.emplace(PaperPlanes(static_cast<int64_t>(w) * h), w, h, 3.0f, Kit);
  WcLayer small{layer.Paints, {}};
  for (const auto& plane : layer.Amounts) {
    // Every cell: the runs copied into place rather than each cell looked up.
    if (step == 1) {
      small.Amounts.push_back(plane.Unpack(Kit));
      continue;
    }
    std::vector<float> values(static_cast<size_t>(w) * h);
    Kit.Team.For(h, [&](int64_t y) {
      for (int32_t x = 0; x < w; ++x)
        values[static_cast<size_t>(y) * w + x] = plane.At(static_cast<int64_t>(step) * (x + y * Width));
    });
    small.Amounts.push_back(std::move(values));
  }
  view->Lay(small);
  show(view->Colours(), w, h);
}

}  // namespace gr
