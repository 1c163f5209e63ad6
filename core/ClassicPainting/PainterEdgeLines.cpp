// Edge lines: the long straight luminance edges of the source (buildings,
// masts, window frames) fitted with straight segments and redrawn as thin
// hand-drawn lines, dark along every edge and pale beside strong ones.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/CpRandom.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterPasses.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {
namespace {

// Caps the samples of one chain, seed and both walking directions together, so a very long first
// side leaves less room for the second.
constexpr int kChainLimit = 4096;

// The engine's 24-bit hash of a 32-bit value, as a fraction in [0, 1).
float Hash(uint32_t x) {
  x = (x ^ (x >> 13)) * 1274126177u;
  // Keeping 24 bits lets the float hold the integer exactly, so the result never rounds up to 1.
  return static_cast<float>((x ^ (x >> 16)) & 0xFFFFFFu) * 0x1p-24f;
}

bool IsSky(float r, float g, float b) {
  float h = 0, s = 0, v = 0;
  CpMath::RgbToHsv(r, g, b, h, s, v);
  // Passes either a moderately saturated colour in the hue band or any bright, pale colour, so
  // overcast areas count as well as blue ones.
  return (h > 0.5f && h < 0.71f && s > 0.1f && v > 0.4f) || (v > 0.62f && s < 0.22f);
}

// Flat means a slope under 0.3, about 17 degrees from horizontal. The strict comparison makes a
// zero-length segment count as not flat.
bool IsFlat(const Painter::Seg& seg) { return std::fabs(seg.Y1 - seg.Y0) < 0.3f * std::fabs(seg.X1 - seg.X0); }

}  // namespace

// Finds thin edge pixels, grows each unused one into a chain along its tangent, fits a line and
// keeps only long, straight results. Segments come out in descending order of their seed pixel's
// magnitude, and EdgeLines uses that index as a random seed, so changing the order changes the
// look of the lines.
std::vector<Painter::Seg> Painter::EdgeSegments() {
  if (ReliefTask.valid()) ReliefTask.wait();
  const size_t n = static_cast<size_t>(PixelCount);
  const size_t w = static_cast<size_t>(Width);
  // The luminance bytes exist only for styles with edge lines.
  if (LumaBytes.size() != n || n == 0) return {};
  std::vector<float> l = ZeroedVector<float>(n);
  CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
    // The band bounds are inclusive, hence the extra row here.
    const size_t end = static_cast<size_t>(to + 1) * w;
    for (size_t i = static_cast<size_t>(from) * w; i < end; ++i) l[i] = static_cast<float>(LumaBytes[i]) / 255.0f;
  });
  const float sigma = std::max(0.8f, 0.7f * Scale);
  CpMath::GaussBlur(l, Width, Height, sigma, &Team);
  // Undoes the flattening by the blur: a step of height h blurred with sigma has a peak slope near
  // 0.4 * h / sigma, so the scaled magnitude is roughly h. A step of 0.2 gives about 0.2 at any
  // Scale, which lets the thresholds below stay fixed.
  const float k = 2.5f * sigma;

  std::vector<float> gx = ZeroedVector<float>(n), gy = ZeroedVector<float>(n), magnitude = ZeroedVector<float>(n);
  CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
    for (int y = from; y <= to; ++y) {
      const size_t up = static_cast<size_t>(std::max(0, y - 1)) * w;
      const size_t down = static_cast<size_t>(std::min(Height - 1, y + 1)) * w;
      const size_t row = static_cast<size_t>(y) * w;
      for (int x = 0; x < Width; ++x) {
        const size_t left = static_cast<size_t>(std::max(0, x - 1)), right = static_cast<size_t>(std::min(Width - 1, x + 1));
        const size_t i = row + static_cast<size_t>(x);
        gx[i] = (l[row + right] - l[row + left]) * 0.5f * k;
        gy[i] = (l[down + static_cast<size_t>(x)] - l[up + static_cast<size_t>(x)]) * 0.5f * k;
        magnitude[i] = std::sqrt(gx[i] * gx[i] + gy[i] * gy[i]);
      }
    }
  });

  // Edge pixels: local maxima of the magnitude across the edge.
  std::vector<uint8_t> edge = ZeroedVector<uint8_t>(n);
  CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
    // The outermost rows and columns are skipped so that the neighbours one pixel away always
    // exist.
    for (int y = std::max(1, from); y <= std::min(Height - 2, to); ++y) {
      for (int x = 1; x <= Width - 2; ++x) {
        const size_t i = static_cast<size_t>(y) * w + static_cast<size_t>(x);
        const float m = magnitude[i];
        // The floor also keeps the divisions by m, here and in the chain walk, away from zero.
        if (!(m >= 0.05f)) continue;
        // Rounds the unit gradient to one of eight neighbours: (0.95, 0.31) gives (1, 0) and (0.6,
        // 0.8) gives (1, 1). It can't give (0, 0), since the larger component is at least 0.7.
        const int ox = RoundToInt32(gx[i] / m), oy = RoundToInt32(gy[i] / m);
        const float ahead = magnitude[static_cast<size_t>(y + oy) * w + static_cast<size_t>(x + ox)];
        const float behind = magnitude[static_cast<size_t>(y - oy) * w + static_cast<size_t>(x - ox)];
        // The mixed comparison breaks ties: of two equal pixels across an edge, only the one on
        // the darker side survives. With >= twice the edge would be two pixels thick, with > twice
        // it would vanish.
        if (m >= ahead && m > behind) edge[i] = 1;
      }
    }
  });

  // Strongest first, equal strengths in pixel order (a counting sort).
  auto level = [&](size_t i) { return std::min(255, static_cast<int>(255 * magnitude[i])); };
  // Bucket b is counted in slot b + 1, so after the running sum start[b] is its first position and
  // start[256] the total. With three pixels at level 255 and two at 254, the first slots are 0, 3,
  // 5.
  std::vector<int32_t> start(257, 0);
  for (size_t i = 0; i < n; ++i) {
    if (edge[i]) ++start[static_cast<size_t>(255 - level(i)) + 1];
  }
  for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
  std::vector<int32_t> order(static_cast<size_t>(start[256]));
  for (size_t i = 0; i < n; ++i) {
    if (edge[i]) order[static_cast<size_t>(start[static_cast<size_t>(255 - level(i))]++)] = static_cast<int32_t>(i);
  }

  const float minLength = std::max(12.0f, 12 * Scale);
  // At Scale 1 this allows three misses in a row; the fourth ends that side of the chain.
  const int largestGap = RoundToInt32(Scale) + 2;
  // Set only once a segment is accepted, so pixels of a rejected chain can still join or seed
  // another.
  std::vector<uint8_t> visited = ZeroedVector<uint8_t>(n);
  std::vector<int32_t> chainX(kChainLimit), chainY(kChainLimit);
  std::vector<Seg> segments;
  for (const int32_t p : order) {
    if (visited[static_cast<size_t>(p)]) continue;
    const int px = p % Width, py = p / Width;
    const float ux = gx[static_cast<size_t>(p)] / magnitude[static_cast<size_t>(p)];
    const float uy = gy[static_cast<size_t>(p)] / magnitude[static_cast<size_t>(p)];
    int count = 0;
    chainX[count] = px;
    chainY[count++] = py;
    for (int side = 0; side < 2; ++side) {
      float fx = static_cast<float>(px), fy = static_cast<float>(py);
      // The two tangents are the seed's gradient turned by a quarter turn each way. They stay
      // fixed for the whole walk, which keeps it from following a curve.
      const float tx = side == 0 ? -uy : uy, ty = side == 0 ? ux : -ux;
      int gaps = 0;
      while (count < kChainLimit) {
        fx += tx;
        fy += ty;
        bool found = false;
        // Straight ahead is tried first, then one pixel towards the bright side, then towards the
        // dark side.
        for (const int along : {0, 1, -1}) {
          const int cx = RoundToInt32(fx + static_cast<float>(along) * ux);
          const int cy = RoundToInt32(fy + static_cast<float>(along) * uy);
          if (cx < 1 || cx > Width - 2 || cy < 1 || cy > Height - 2) continue;
          const size_t c = static_cast<size_t>(cy) * w + static_cast<size_t>(cx);
          if (!edge[c] || visited[c]) continue;
          // The gradient must lie within about 16 degrees of the seed's. An edge with light and
          // dark swapped points the opposite way and fails too.
          if (!(gx[c] * ux + gy[c] * uy > 0.96f * magnitude[c])) continue;
          chainX[count] = cx;
          chainY[count++] = cy;
          // Only half of the sidestep is taken over, so the walk follows a slight slant without
          // jumping at each stray pixel.
          fx += 0.5f * static_cast<float>(along) * ux;
          fy += 0.5f * static_cast<float>(along) * uy;
          found = true;
          break;
        }
        if (found) {
          gaps = 0;
        } else if (++gaps > largestGap) {
          break;
        }
      }
    }
    // A cheap test before the fit, with slack for gaps: for a minimum of 12, chains of 8 or fewer
    // stop here. The real length is tested after the fit.
    if (static_cast<float>(count) < 0.7f * minLength) continue;

    // The straight line through the chain.
    double sx = 0, sy = 0, strength = 0;
    for (int j = 0; j < count; ++j) {
      sx += chainX[j];
      sy += chainY[j];
      strength += magnitude[static_cast<size_t>(chainY[j]) * w + static_cast<size_t>(chainX[j])];
    }
    const float mx = static_cast<float>(sx / count), my = static_cast<float>(sy / count);
    double sxx = 0, syy = 0, sxy = 0;
    for (int j = 0; j < count; ++j) {
      const double dx = chainX[j] - mx, dy = chainY[j] - my;
      sxx += dx * dx;
      syy += dy * dy;
      sxy += dx * dy;
    }
    // Angle of the principal axis of the points. Unlike a fit of y over x it handles upright
    // lines: with sxx and sxy zero, the angle is a quarter turn.
    const float theta = 0.5f * FloatMath::Atan2(static_cast<float>(2 * sxy), static_cast<float>(sxx - syy));
    const float c = static_cast<float>(StableMath::Cos(theta)), s = static_cast<float>(StableMath::Sin(theta));
    float tmin = INFINITY, tmax = -INFINITY, spread = 0;
    for (int j = 0; j < count; ++j) {
      const float dx = static_cast<float>(chainX[j]) - mx, dy = static_cast<float>(chainY[j]) - my;
      // t is the position along the axis, and spread collects the largest distance from it.
      const float t = dx * c + dy * s;
      tmin = std::min(tmin, t);
      tmax = std::max(tmax, t);
      spread = std::max(spread, std::fabs(-dx * s + dy * c));
    }
    if (tmax - tmin < minLength || spread > 1.3f) continue;
    // A short segment with sky colours on both sides of its middle is dropped; a roof edge has sky
    // on one side only and stays.
    if (tmax - tmin < 30 * Scale) {
      int sky = 0;
      for (const float side : {-1.0f, 1.0f}) {
        const int x = std::clamp(RoundToInt32(mx - 3 * side * s * Scale), 0, Width - 1);
        const int y = std::clamp(RoundToInt32(my + 3 * side * c * Scale), 0, Height - 1);
        const int i = y * Width + x;
        if (IsSky(SmoothAt(0, i), SmoothAt(1, i), SmoothAt(2, i))) ++sky;
      }
      if (sky == 2) continue;
    }
    // Marks a one-pixel margin as well, so leftover edge pixels beside the line don't seed a
    // second one on top of it.
    for (int j = 0; j < count; ++j) {
      for (int y = std::max(0, chainY[j] - 1); y <= std::min(Height - 1, chainY[j] + 1); ++y) {
        for (int x = std::max(0, chainX[j] - 1); x <= std::min(Width - 1, chainX[j] + 1); ++x) {
          visited[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = 1;
        }
      }
    }
    Seg seg;
    seg.X0 = mx + tmin * c;
    seg.Y0 = my + tmin * s;
    seg.X1 = mx + tmax * c;
    seg.Y1 = my + tmax * s;
    // Of the two normals, keeps the one along the seed's gradient, so (Nx, Ny) points to the
    // brighter side. EdgeLines places both kinds of line by this.
    if (-s * ux + c * uy >= 0) {
      seg.Nx = -s;
      seg.Ny = c;
    } else {
      seg.Nx = s;
      seg.Ny = -c;
    }
    seg.Strength = static_cast<float>(strength / count);
    segments.push_back(seg);
  }
  return segments;
}

// Draws every dark line in the first pass and the pale ones in the second, so pale lines lie on
// top and their brightness test sees the darkened canvas.
void Painter::EdgeLines() {
  const std::vector<Seg> segments = EdgeSegments();
  if (segments.empty()) return;
  const size_t w = static_cast<size_t>(Width);

  // Where steep segments are: flat ones are drawn only near them.
  std::vector<float> density = ZeroedVector<float>(static_cast<size_t>(PixelCount));
  for (const Seg& seg : segments) {
    if (IsFlat(seg)) continue;
    const float length = std::hypot(seg.X1 - seg.X0, seg.Y1 - seg.Y0);
    const int steps = std::max(1, RoundToInt32(length));
    for (int a = 0; a <= steps; ++a) {
      const float t = static_cast<float>(a) / static_cast<float>(steps);
      const int x = RoundToInt32(seg.X0 + (seg.X1 - seg.X0) * t), y = RoundToInt32(seg.Y0 + (seg.Y1 - seg.Y0) * t);
      // Set rather than added, so crossing or overlapping segments count once.
      if (x >= 0 && x < Width && y >= 0 && y < Height) density[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = 1;
    }
  }
  CpMath::GaussBlur(density, Width, Height, 10 * Scale, &Team);

  const float lineScale = std::max(1.2f, 1.1f * Scale);
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < segments.size(); ++i) {
      const Seg& seg = segments[i];
      const float mx = (seg.X0 + seg.X1) * 0.5f, my = (seg.Y0 + seg.Y1) * 0.5f;
      const int mxi = RoundToInt32(mx), myi = RoundToInt32(my);
      if (mxi < 0 || mxi >= Width || myi < 0 || myi >= Height) continue;
      const size_t mid = static_cast<size_t>(myi) * w + static_cast<size_t>(mxi);
      // At Scale 1 a long upright line peaks near 0.04 after the blur and drops below this limit
      // roughly 19 pixels away, so a lone horizon isn't drawn.
      if (IsFlat(seg) && density[mid] < 0.006f) continue;
      // Reseeded per segment in both passes, so a pale line gets the same width as its dark
      // partner. The draws below must keep their order and stay ahead of the branch on pass.
      CpRandom rng(static_cast<int32_t>(static_cast<uint32_t>(i) * 7919u + static_cast<uint32_t>(Style.Seed)));
      const float vx = seg.X1 - seg.X0, vy = seg.Y1 - seg.Y0;
      const float length = static_cast<float>(std::sqrt(static_cast<double>(vx) * vx + static_cast<double>(vy) * vy));
      if (!DetailBytes.empty() && length < 40 * Scale && DetailBytes[mid] < 30) continue;
      const float dx = length > 0 ? vx / length : 0, dy = length > 0 ? vy / length : 0;
      // Each end overshoots by its own random amount, up to 2.5 * Scale; only the dark line uses
      // it.
      const float e1 = 2.5f * rng.NextFloat() * Scale;
      const float e2 = 2.5f * rng.NextFloat() * Scale;
      const float width = (0.39999998f * rng.NextFloat() + 0.85f) * lineScale;
      // The ramp starts at strength 0.06 and tops out at 0.31, taking the weight from 0.6 to 1,
      // before the style's factor and the cap.
      const float strength =
          std::min(1.0f, Style.EdgeLines * (0.4f * PassSmoothstep((seg.Strength - 0.06f) * 4) + 0.6f));
      const int32_t seed = static_cast<int32_t>(i);
      if (pass == 0) {
        // Shifts the dark line by nearly half its width to the dark side, so its other border
        // falls about on the edge itself.
        const float ox = -0.4f * width * seg.Nx, oy = -0.4f * width * seg.Ny;
        DrawWavyLine(seg.X0 - e1 * dx + ox, seg.Y0 - e1 * dy + oy, seg.X1 + e2 * dx + ox, seg.Y1 + e2 * dy + oy, width,
                     0.64f, 0.6f, 0.55f, strength, seed, true);
        continue;
      }
      if (!(seg.Strength > 0.14f)) continue;
      const int cx = std::clamp(RoundToInt32(mx + 3 * Scale * seg.Nx), 0, Width - 1);
      const int cy = std::clamp(RoundToInt32(my + 3 * Scale * seg.Ny), 0, Height - 1);
      const size_t at = static_cast<size_t>(cy) * w + static_cast<size_t>(cx);
      const float r = LoadShared(Canvas[0], at), g = LoadShared(Canvas[1], at), b = LoadShared(Canvas[2], at);
      if (!(0.299f * r + 0.587f * g + 0.114f * b > 0.55f)) continue;
      // Far enough out on the bright side to leave a sliver of canvas between the pale line and
      // the dark one.
      const float o = 0.8f * width + 0.5f;
      // The colour is 40 percent local canvas and 60 percent of a warm white (1, 0.96, 0.84).
      DrawWavyLine(seg.X0 + o * seg.Nx, seg.Y0 + o * seg.Ny, seg.X1 + o * seg.Nx, seg.Y1 + o * seg.Ny, 0.8f * width,
                   0.4f * r + 0.6f, 0.4f * g + 0.576f, 0.4f * b + 0.504f, 0.45f * strength, seed, false);
    }
  }
}

// Walks the longer axis one pixel at a time and fills a soft-edged span across it, with centre,
// width and opacity varying along the way.
void Painter::DrawWavyLine(float x0, float y0, float x1, float y1, float width, float r, float g, float b,
                           float strength, int32_t seed, bool multiply) {
  const float length = static_cast<float>(std::hypot(static_cast<double>(x1 - x0), static_cast<double>(y1 - y0)));
  if (!(length >= 1)) return;
  const bool alongY = std::fabs(y1 - y0) > std::fabs(x1 - x0);
  float major0 = alongY ? y0 : x0, major1 = alongY ? y1 : x1;
  float minor0 = alongY ? x0 : y0, minor1 = alongY ? x1 : y1;
  // Makes the loop ascend and the wobble independent of the order in which the endpoints are
  // given.
  if (major1 < major0) {
    std::swap(major0, major1);
    std::swap(minor0, minor1);
  }
  const float extent = major1 - major0;
  // Cosine of the angle to the longer axis, from about 0.71 to 1. Dividing by it turns a distance
  // across the line into one along the shorter axis: at 45 degrees a width of 2 spans about 2.8
  // pixels.
  const float v = extent / length;

  // All variation comes from the seed, so both lines of one edge share phases and sway nearly in
  // step.
  const uint32_t z = static_cast<uint32_t>(seed) * 374761393u;
  const double phi1 = 6.28 * Hash(z - 142683681u), phi2 = 6.28 * Hash(z - 810948944u);
  const double phi3 = 6.28 * Hash(z - 1479214207u);
  const float bow = 2 * Hash(z - 2147479470u) - 1, endB = 2 * Hash(z + 1479222563u) - 1;
  const float endC = 2 * Hash(z + 810957300u) - 1;
  const float kappa = std::max(1.0f, Scale);
  const float wander = std::max(0.7f, 0.8f * Scale);
  const float colour[3] = {r, g, b};
  const size_t w = static_cast<size_t>(Width);
  const double seedValue = static_cast<double>(seed);

  for (int i = static_cast<int>(std::ceil(major0)); i <= static_cast<int>(std::floor(major1)); ++i) {
    const float R = (static_cast<float>(i) - major0) / extent;
    const float S = R * length;
    const double U = S / kappa;
    // Straight line plus a bow that peaks in the middle, an offset at each end and two slow waves.
    // The bow grows with length: at 30 * kappa it has a quarter of its full size, so short strokes
    // stay straighter.
    const float centre =
        minor0 + (minor1 - minor0) * R +
        (3.2f * bow * R * (1 - R) * std::min(1.0f, length / (120 * kappa)) + 0.5f * ((1 - R) * endC + R * endB) +
         static_cast<float>(0.55 * StableMath::Sin(0.21 * U + phi3) + 0.3 * StableMath::Sin(0.6 * U + phi2))) *
            wander / v;
    // Half the width, swinging between 0.4 and 1.24 times the nominal value.
    const float half =
        static_cast<float>(0.3 * StableMath::Sin(0.13 * U + phi2) + 0.82 + 0.12 * StableMath::Sin(0.9 * U + phi3)) *
        0.5f * width;
    // Fades where the slow sine nears its trough: full above -0.6, zero below -0.95. The opacity
    // below still keeps 30 percent there, so the line thins out without breaking.
    const float gap = PassSmoothstep(static_cast<float>((StableMath::Sin(0.085 * U + phi1) + 0.95) / 0.34999996f));
    // Opacity starts at about 0.28 at either end and is full about 2 * kappa further in.
    const float taper = PassSmoothstep(std::min(R, 1 - R) * length / (3 * kappa) + 0.35f);
    const double s = static_cast<double>(S) / kappa;
    const float a = (0.7f * gap + 0.3f) * strength *
                    static_cast<float>(0.28 * StableMath::Sin(1.7 * seedValue + 0.11 * s) *
                                           StableMath::Sin(0.031 * s + seedValue) +
                                       0.72) *
                    taper;
    const int first = static_cast<int>(std::floor(centre - half / v - 1));
    const int last = static_cast<int>(std::ceil(centre + half / v + 1));
    for (int j = first; j <= last; ++j) {
      // Coverage from the distance across the line: it fades to zero over one pixel centred on the
      // border, and a stroke thinner than a pixel never reaches 1.
      const float q = std::min(1.0f, half + 0.5f - std::fabs(static_cast<float>(j) - centre) * v);
      if (q <= 0) continue;
      const int px = alongY ? j : i, py = alongY ? i : j;
      if (px < 0 || px >= Width || py < 0 || py >= Height) continue;
      const float alpha = q * a;
      const size_t at = static_cast<size_t>(py) * w + static_cast<size_t>(px);
      for (int k = 0; k < 3; ++k) {
        const float now = LoadShared(Canvas[k], at);
        // Multiplying can only darken for colours below 1: a channel of 0.64 at alpha 0.5 scales
        // the canvas by 0.82. The other mode blends towards the colour and can lighten.
        StoreShared(Canvas[k], at, multiply ? now * ((colour[k] - 1) * alpha + 1) : now + (colour[k] - now) * alpha);
      }
    }
  }
}

}  // namespace gr::ClassicPainting
