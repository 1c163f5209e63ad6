// The illustration's brush texture: hatched streaks of the dark and light
// tones that follow the picture's structure, from noise smeared along a
// direction field in three octaves.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/effects/stylize/ComicBook.h"
#include "core/effects/stylize/IllustrationModel.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/image/WcRandom.h"

namespace gr::Illustration {

namespace {

// (value - mean) x gain / (deviation + 1e-9) of every value, added to sum.
void AddNormalised(std::vector<float>& sum, const std::vector<float>& values, std::span<const float> gain,
                   const WcKit& kit) {
  const double mean = kit.Mean(values);
  // The small term avoids a division by zero on a constant plane, which then adds nothing.
  // Otherwise a value 3 above the mean, with deviation 2 and gain 0.3, adds 0.45.
  const double deviation = kit.StdDev(values) + 1e-9;
  kit.Team.ForRanges(static_cast<int64_t>(sum.size()), [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) sum[i] = F(sum[i] + (values[i] - mean) * gain[i] / deviation);
  });
}

}  // namespace

std::array<std::vector<float>, 2> Painting::StrokeDirections(std::span<const float> lightness, WcRandom& stream) const {
  CheckPlane(lightness.size());
  const double d = Scale;
  const size_t n = static_cast<size_t>(Count);
  const ComicBook::Tensor tensor = ComicBook::StructureTensor(
      {std::vector<float>(lightness.begin(), lightness.end())}, WorkW, WorkH, 2.5 * d, 45 * d, Kit);
  const std::vector<float>& sxx = tensor.Jxx;
  const std::vector<float>& syy = tensor.Jyy;
  const std::vector<float>& sxy = tensor.Jxy;
  // A very smooth random field that supplies the direction where the picture has little structure
  // of its own. It is the first draw from the stream, ahead of those in PlaceStrokes.
  const std::vector<float> prior =
      Kit.Blur<float>(stream.FloatNormals(static_cast<int32_t>(Count)), WorkW, WorkH, 90 * d, 90 * d);
  const double priorDeviation = Kit.StdDev(prior) + 1e-9;
  std::vector<float> energy = ZeroedVector<float>(n);
  for (size_t i = 0; i < n; ++i) energy[i] = sxx[i] + syy[i];
  // The prior weighs 8 % of the mean structure energy, so it decides in flat areas and hardly
  // turns the direction at strong edges.
  const double e = 0.08 * Kit.Mean(energy);
  std::array<std::vector<float>, 2> dir{ZeroedVector<float>(n), ZeroedVector<float>(n)};
  constexpr double kDegree = std::numbers::pi / 180;
  Kit.Team.ForRanges(Count, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      const double z = Clamp(prior[i] / priorDeviation, -2.2, 2.2);
      // The prior's angle is -14 degrees on average and, with z clamped, stays between -71.2 and
      // 43.2.
      const double a = (26 * z - 14) * kDegree;
      const double ca = StableMath::Cos(a), sa = StableMath::Sin(a);
      // The prior is added in tensor form, which mixes directions without regard to their sign.
      // Its terms are laid out so that the formula for phi returns a itself, up to a half turn,
      // where there is no structure: for -14 degrees it gives 152 / 2 + 90 = 166, the same line.
      const double jxx = sxx[i] + e * ca * ca, jyy = syy[i] + e * sa * sa, jxy = sxy[i] - e * sa * ca;
      const double phi = StableMath::Atan2(2 * jxy, jyy - jxx) / 2 + std::numbers::pi / 2;
      dir[0][i] = F(StableMath::Cos(phi));
      dir[1][i] = F(StableMath::Sin(phi));
    }
  });
  return dir;
}

std::vector<float> Painting::Streaks(std::span<const float> noise, std::span<const float> dx,
                                     std::span<const float> dy, int32_t w, int32_t h, int32_t length) const {
  std::vector<double> weight(static_cast<size_t>(std::max(0, length)));
  // The weight falls linearly along the walk, for a length of 4 as 1, 0.75, 0.5, 0.25, so a streak
  // fades out instead of ending abruptly.
  for (int32_t k = 0; k < length; ++k) weight[k] = 1 - static_cast<double>(k) / length;
  std::vector<float> out = ZeroedVector<float>(static_cast<size_t>(w) * h);
  // Each walk is a chain of dependent reads, so eight pixels of a row walk
  // side by side; every walk does its own steps in its own order.
  constexpr int32_t kLanes = 8;
  Kit.Team.For(h, [&](int64_t y) {
    for (int32_t x0 = 0; x0 < w; x0 += kLanes) {
      // The last group of a row may be narrower: a width of 20 is walked as 8, 8 and 4.
      const int32_t lanes = std::min(kLanes, w - x0);
      double sum[kLanes], total[kLanes];
      for (int32_t l = 0; l < lanes; ++l) {
        sum[l] = noise[static_cast<size_t>(y) * w + x0 + l];
        // The pixel's own noise counts with weight 1, so the total is never zero, even if both
        // walks leave the grid at once.
        total[l] = 1;
      }
      // One walk goes against the direction and one along it; both add to the same sums, so the
      // streak is centred on its pixel.
      for (const float sign : {-1.0f, 1.0f}) {
        float px[kLanes], py[kLanes], sx[kLanes], sy[kLanes];
        bool walking[kLanes];
        for (int32_t l = 0; l < lanes; ++l) {
          const size_t at = static_cast<size_t>(y) * w + x0 + l;
          // Starts at the pixel's centre, so cutting off the fraction later gives the pixel the
          // walk stands in.
          px[l] = static_cast<float>(x0 + l) + 0.5f;
          py[l] = static_cast<float>(y) + 0.5f;
          sx[l] = sign * dx[at];
          sy[l] = sign * dy[at];
          walking[l] = true;
        }
        for (int32_t k = 0; k < length; ++k) {
          bool any = false;
          for (int32_t l = 0; l < lanes; ++l) {
            if (!walking[l]) continue;
            px[l] += sx[l];
            py[l] += sy[l];
            // Must be tested before the conversion, which cuts towards zero: -0.4 would become
            // column 0 and pass as inside.
            if (px[l] < 0 || py[l] < 0) {
              walking[l] = false;
              continue;
            }
            const int32_t qx = static_cast<int32_t>(px[l]), qy = static_cast<int32_t>(py[l]);
            if (qx >= w || qy >= h) {
              walking[l] = false;
              continue;
            }
            const size_t q = static_cast<size_t>(qy) * w + qx;
            sum[l] += noise[q] * weight[k];
            total[l] += weight[k];
            float nx = dx[q], ny = dy[q];
            // A direction and its opposite mean the same line, so the one read here may point
            // backwards; it is flipped to agree with the last step, or the walk would turn round
            // on itself.
            if (nx * sx[l] + ny * sy[l] < 0) {
              nx = -nx;
              ny = -ny;
            }
            sx[l] = nx;
            sy[l] = ny;
            any = true;
          }
          // Ends the walk early once every lane has left the grid.
          if (!any) break;
        }
      }
      for (int32_t l = 0; l < lanes; ++l) out[static_cast<size_t>(y) * w + x0 + l] = F(sum[l] / total[l]);
    }
  });
  return out;
}

std::string Painting::TextureKey() const {
  // The key seeds the random stream, so the same seed and working size draw the same noise. The
  // separators keep sizes such as 1 by 12 and 11 by 2 apart.
  return "illu|" + std::to_string(Settings.Seed) + "|" + std::to_string(WorkW) + "|" + std::to_string(WorkH);
}

std::vector<uint8_t> Painting::PlaceStrokes(std::span<const float> fineLightness, std::span<const int32_t> labels,
                                            std::span<const double> areas) const {
  CheckPlane(fineLightness.size());
  CheckPlane(labels.size());
  const size_t n = static_cast<size_t>(Count);
  // Tone 1 is the plain region colour, 0 the dark stroke and 2 the light one; without texture
  // every pixel stays at 1.
  std::vector<uint8_t> tones(n, 1);
  const double texture = Values.Texture;
  if (!(texture > 0)) return tones;
  const double d = Scale;
  // One stream feeds every draw in turn: the direction prior, the pressure, the noise of the three
  // octaves and the modulation. Reordering or adding a draw changes the texture for the same seed.
  WcRandom stream(TextureKey());
  const auto [dirX, dirY] = StrokeDirections(fineLightness, stream);

  std::vector<float> pressure =
      Kit.Blur<float>(stream.FloatNormals(static_cast<int32_t>(Count)), WorkW, WorkH, 70 * d, 70 * d);
  {
    const double deviation = Kit.StdDev(pressure) + 1e-9;
    // Centres the pressure at 0.5; one deviation below gives 0 and one above gives 1.
    for (float& p : pressure) p = F(Clamp(0.5 * (p / deviation) + 0.5, 0.0, 1.0));
  }

  std::vector<float> streakSum = ZeroedVector<float>(n), gain = ZeroedVector<float>(n);
  constexpr int32_t kSteps[3] = {1, 2, 4};
  constexpr double kBlur[3] = {1.3, 3.2, 7.5};
  constexpr double kLength[3] = {80, 150, 260};
  for (int32_t o = 0; o < 3; ++o) {
    const int32_t k = kSteps[o];
    // Rounded up so that the coarse grid covers the last pixels: a width of 101 at step 4 gives 26
    // columns.
    const int32_t w = (WorkW + k - 1) / k, h = (WorkH + k - 1) / k;
    std::vector<float> gridX, gridY;
    if (k == 1) {
      gridX = dirX;
      gridY = dirY;
    } else {
      gridX.resize(static_cast<size_t>(w) * h);
      gridY.resize(gridX.size());
      for (int32_t y = 0; y < h; ++y) {
        const size_t row = static_cast<size_t>(std::min(WorkH - 1, y * k)) * WorkW;
        for (int32_t x = 0; x < w; ++x) {
          // Takes one direction out of every k instead of an average, in which neighbours of
          // opposite sign could cancel out.
          const size_t from = row + std::min(WorkW - 1, x * k);
          gridX[static_cast<size_t>(y) * w + x] = dirX[from];
          gridY[static_cast<size_t>(y) * w + x] = dirY[from];
        }
      }
    }
    // Blur and length are divided by the step because they count coarse cells: at scale 1 the
    // third octave blurs by 1.875 cells and walks 65, which is 7.5 and 260 working pixels.
    const double sigma = kBlur[o] * d / k;
    const std::vector<float> noise = Kit.Blur<float>(stream.FloatNormals(w * h), w, h, sigma, sigma);
    const int32_t length = std::max(2, ToInt32(kLength[o] * d / k));
    std::vector<float> streaks = Streaks(noise, gridX, gridY, w, h, length);
    if (k > 1) streaks = Kit.Resize(streaks, w, h, WorkW, WorkH);
    for (size_t i = 0; i < n; ++i) {
      // Pressure moves weight from fine to coarse streaks: at 0 the gains are 0.4, 0.35 and 0.1,
      // at 1 they are 0.1, 0.35 and 0.35.
      gain[i] = o == 0 ? F((1 - pressure[i]) * 0.3 + 0.1) : (o == 1 ? 0.35f : F(pressure[i] * 0.25 + 0.1));
    }
    AddNormalised(streakSum, streaks, gain, Kit);
    Report(o == 0 ? 68 : (o == 1 ? 73 : 78));
  }
  const double streakDeviation = Kit.StdDev(streakSum) + 1e-9;
  const std::vector<float> modulation =
      Kit.Blur<float>(stream.FloatNormals(static_cast<int32_t>(Count)), WorkW, WorkH, 55 * d, 55 * d);
  const double modulationDeviation = Kit.StdDev(modulation) + 1e-9;

  std::vector<double> factor(areas.size());
  // Regions up to 0.4 % of the whole picture get factor 0; it reaches 0.5 at 1.4 % and 1 from 2.4
  // % on, so strokes fade in with region size.
  for (size_t r = 0; r < areas.size(); ++r) factor[r] = Clamp((areas[r] / FullArea - 0.004) / 0.02, 0.0, 1.0);
  // More texture lowers both thresholds: 0.5 gives 2.1 and 1.5, 1 gives 1.45 and 0.85.
  const double dark = 2.75 - 1.3 * texture, light = 2.15 - 1.3 * texture;
  Kit.Team.ForRanges(Count, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) {
      const double v = factor[labels[i]];
      const double f = modulation[i] * 0.75 / modulationDeviation;
      const double e = streakSum[i] / streakDeviation;
      // The streak value enters with opposite signs, so dark strokes fall in its troughs and light
      // ones on its crests, while f favours both in the same places. At texture 1 with v = 1 and f
      // = 0.5, e = -1.2 gives 1.7 > 1.45 and so dark, and e = 1 gives 1.5 > 0.85 and so light.
      // Dark is tested first and wins if both hold.
      tones[i] = (f - e) * v > dark ? 0 : ((f + e) * v > light ? 2 : 1);
    }
  });
  return tones;
}

}  // namespace gr::Illustration
