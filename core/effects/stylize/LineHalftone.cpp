/*
 * Draws a picture as parallel lines that widen with darkness, solving each pixel by itself instead
 * of tracing lines. Apply turns the sliders into Settings, fills the Planes with blurred darkness
 * and, where asked for, a flow field and ink colours, then has a team run ComputeRow over the
 * rows. Those input planes must be finished before the rows start, because a row also reads its
 * neighbours in the flow field. The output plane is shared with the live view while it fills, so
 * its pixels pass through relaxed atomics. For a vector result the rows also record line data for
 * HalftoneShapes.
 */
#include "core/effects/stylize/LineHalftone.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/stylize/HalftoneShapes.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/vector/VectorPicture.h"

namespace gr::LineHalftone {
namespace {

float Slider(int32_t p) { return static_cast<float>(std::clamp(p, 0, 100)); }

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

uint32_t Channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFFu; }

// Rounding half to even of a value in 0 ... 2^22, as RoundEven gives it: the
// sum's own rounding to a whole number, without a library call per value.
int32_t RoundSmall(float v) {
  constexpr float shift = 12582912.0f;  // 1.5 * 2^23
  // Between 2^23 and 2^24 neighbouring floats are 1 apart, so the addition itself rounds, ties to
  // even: 2.5 gives 12582914.5, stored as 12582914, and the subtraction leaves 2. This needs the
  // default rounding mode and a build that does not reorder float sums; cancelling the two shifts
  // would leave plain truncation.
  return static_cast<int32_t>((v + shift) - shift);
}

// One blur pass across: each value the mean of its row's window, a running
// sum in single precision.
void BlurRow(const float* in, float* out, int32_t width, int32_t radius) {
  const float window = static_cast<float>(2 * radius + 1);
  auto at = [&](int32_t x) { return in[std::clamp(x, 0, width - 1)]; };
  float sum = 0;
  // The first window is centred on column 0, and columns left of it repeat the first value. With
  // radius 1 and the row 3, 6, 9 the sum starts at 3 + 3 + 6 = 12 and gives 4; then 9 enters and 3
  // leaves, giving 6, and the last column gives 8.
  for (int32_t k = -radius; k <= radius; ++k) sum += at(k);
  for (int32_t x = 0; x < width; ++x) {
    out[x] = sum / window;
    // The leaving value is read after earlier outputs are written, so in and out must be separate
    // buffers.
    sum += at(x + radius + 1) - at(x - radius);
  }
}

// One blur pass down over columns [first, last): the same running sums, a
// row at a time so the chunk's columns stay in cache together.
void BlurColumns(const float* in, float* out, int32_t width, int32_t height, int32_t radius, int32_t first,
                 int32_t last) {
  const float window = static_cast<float>(2 * radius + 1);
  const int32_t n = last - first;
  std::vector<float> sums(static_cast<size_t>(n), 0.0f);
  // The pointer already includes first, so the loops count columns from 0 within the chunk, and
  // chunks running side by side write separate columns.
  auto row = [&](int32_t y) { return in + static_cast<size_t>(std::clamp(y, 0, height - 1)) * width + first; };
  for (int32_t k = -radius; k <= radius; ++k) {
    const float* r = row(k);
    for (int32_t c = 0; c < n; ++c) sums[c] += r[c];
  }
  for (int32_t y = 0; y < height; ++y) {
    float* o = out + static_cast<size_t>(y) * width + first;
    const float* enter = row(y + radius + 1);
    const float* leave = row(y - radius);
    for (int32_t c = 0; c < n; ++c) {
      o[c] = sums[c] / window;
      sums[c] += enter[c] - leave[c];
    }
  }
}

// The per-run planes the rows read.
struct Planes {
  int32_t W = 0, H = 0;
  std::shared_ptr<const std::vector<uint32_t>> Px;
  std::vector<float> Dark;
  // Empty when the flow setting is 0, which is how ComputeRow knows to skip the bending.
  std::vector<float> FlowField;
  // Null when the colour setting is 0; the lines then take the plain grey 25.
  std::shared_ptr<HalftoneShapes::InkPlanes> Ink;
  std::shared_ptr<std::vector<uint32_t>> Out;
  // Null unless a vector result is wanted, and shared so that they can outlive the run inside the
  // shapes.
  std::shared_ptr<std::vector<float>> HalfWidth, Line, Pitch;
};

void ComputeRow(const Planes& p, const Settings& s, int32_t ox, int32_t oy, int32_t y) {
  const int32_t w = p.W;
  const int32_t yU = std::max(0, y - 1), yD = std::min(p.H - 1, y + 1);
  const std::vector<float>& decode = DecodeTable();
  const std::vector<float>& encode = EncodeTable();
  const bool vector = p.HalfWidth != nullptr;
  const bool flow = !p.FlowField.empty();
  for (int32_t x = 0; x < w; ++x) {
    const size_t i = static_cast<size_t>(y) * w + x;
    const uint32_t source = (*p.Px)[i];
    const uint32_t alpha = source >> 24;
    if (alpha == 0) {
      // The output pixel keeps its initial 0. A half width of -1 sets the pixel apart, since the
      // formula for visible pixels gives 0 or more.
      if (vector) {
        (*p.HalfWidth)[i] = -1.0f;
        (*p.Line)[i] = 0.0f;
        (*p.Pitch)[i] = 1.0f;
      }
      continue;
    }
    // Adding the offset ties the line pattern to ox and oy, not to the corner of the pixels at
    // hand.
    const float gx = static_cast<float>(x + ox), gy = static_cast<float>(y + oy);
    const float u = s.Cos * gx + s.Sin * gy;
    const float v = -s.Sin * gx + s.Cos * gy;
    // The line value is the position across the lines, and gsx and gsy are its slopes in x and y.
    // Unbent lines have a slope of length 1; the wave and the flow below must change value and
    // slopes together, or widths and antialiasing would no longer fit the lines.
    float line = v, gsx = -s.Sin, gsy = s.Cos;
    if (s.WaveAmplitude != 0.0f) {
      const double phase = static_cast<double>(s.WaveFrequency * u);
      line = v + s.WaveAmplitude * static_cast<float>(StableMath::Sin(phase));
      // Chain rule: the slope of the sine along u, which is then spread over x and y by the
      // direction (Cos, Sin) of u.
      const float d = s.WaveAmplitude * s.WaveFrequency * static_cast<float>(StableMath::Cos(phase));
      gsx = -s.Sin + s.Cos * d;
      gsy = s.Cos + s.Sin * d;
    }
    if (flow) {
      const std::vector<float>& f = p.FlowField;
      const int32_t xl = std::max(0, x - 1), xr = std::min(w - 1, x + 1);
      const size_t row = static_cast<size_t>(y) * w;
      line += f[i] * s.Flow;
      // The difference spans two pixels inside the picture but one at its edges, so it is divided
      // by the real distance.
      gsx += (f[row + xr] - f[row + xl]) * s.Flow / static_cast<float>(std::max(1, xr - xl));
      gsy += (f[static_cast<size_t>(yD) * w + x] - f[static_cast<size_t>(yU) * w + x]) * s.Flow /
             static_cast<float>(std::max(1, yD - yU));
    }
    // Wave and flow can cancel the slope almost entirely; the floor keeps the divisions by g
    // finite.
    const float g = std::max(0.0001f, std::sqrt(gsx * gsx + gsy * gsy));
    const float c = line / s.Pitch;
    const float frac = c - std::floor(c);
    const float k = s.Pitch / g;
    const float dist = std::min(frac, 1.0f - frac) * k;
    const float e = Clamp01(p.Dark[i]);
    // Full darkness gives half the local spacing, so neighbouring lines meet. The cap of 1.6
    // pitches stops lines from swelling where the slope is small and k grows large.
    const float h0 = e * std::min(k, 1.6f * s.Pitch) * 0.5f;
    if (vector) {
      (*p.HalfWidth)[i] = h0;
      (*p.Line)[i] = c;
      (*p.Pitch)[i] = k;
    }
    // The widths a unit pixel spreads over when projected across the line, enlarged by 15 percent.
    // They are sorted because Footprint expects a <= b.
    const float fx = std::abs(gsx) / g * 1.15f, fy = std::abs(gsy) / g * 1.15f;
    const float a = std::min(fx, fy), b = std::max(fx, fy);
    const float hw = h0 + std::min(1.0f, 8.0f * e) * 0.2f;
    // The first pair is the share of the pixel under the nearest line, the second the share under
    // the next line on the other side, k - dist away. Without the second pair, closely spaced
    // lines would come out too light. At zero darkness hw is 0, both pairs cancel and the pixel
    // stays white.
    const float cover = Clamp01(Footprint(hw - dist, a, b) - Footprint(-hw - dist, a, b) +
                                Footprint(k - dist + hw, a, b) - Footprint(k - dist - hw, a, b));
    const float weight = Clamp01(k - 1.0f);
    uint32_t out = alpha << 24;
    for (int ch = 0; ch < 3; ++ch) {
      float ink = 25.0f;
      if (p.Ink) ink = 25.0f + (static_cast<float>((*p.Ink)[ch][i]) - 25.0f) * s.Colour;
      // Ink and white paper are mixed in linear light by coverage, then encoded again; the flat
      // tone below mixes the encoded values directly.
      const float linear = decode[static_cast<size_t>(RoundSmall(ink))] * cover + (1.0f - cover);
      const float lineValue = encode[static_cast<size_t>(RoundSmall(linear * 4095.0f))];
      const float flat = e * ink + (1.0f - e) * 255.0f;
      const int32_t value = std::clamp(RoundSmall(lineValue * weight + flat * (1.0f - weight)), 0, 255);
      out |= static_cast<uint32_t>(value) << (16 - 8 * ch);
    }
    // A stored pixel has non-zero alpha and so is never 0, which lets the live view read 0 as not
    // drawn. Relaxed order is enough because no pixel depends on another.
    std::atomic_ref<uint32_t>((*p.Out)[i]).store(out, std::memory_order_relaxed);
  }
}

// The lines drawn so far over the source, for the live view.
void PublishLiveView(const Planes& planes, EffectContext& context) {
  auto px = planes.Px;
  auto out = planes.Out;
  const int32_t w = planes.W, h = planes.H;
  // The shared pointers are captured by value, so the view stays usable after Apply has returned.
  context.LiveView = [px, out, w, h] {
    std::vector<uint32_t> copy(out->size());
    for (size_t i = 0; i < copy.size(); ++i) {
      const uint32_t v = std::atomic_ref<uint32_t>((*out)[i]).load(std::memory_order_relaxed);
      copy[i] = v != 0 ? v : (*px)[i];
    }
    return FromUnpremul(copy, w, h);
  };
}

}  // namespace

Settings SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) {
  Settings s;
  // Gives a pitch from 3 to 40 pixels; the lengths below are multiples of it, so the pattern keeps
  // its proportions when the spacing changes.
  s.Pitch = 0.37f * Slider(p1) + 3.0f;
  const double theta = static_cast<double>(Slider(p2) * 1.8f) * std::numbers::pi / 180.0;
  s.Cos = static_cast<float>(StableMath::Cos(theta));
  s.Sin = static_cast<float>(StableMath::Sin(theta));
  // The power makes low slider values gentle: 25 gives 0.125, so full darkness shifts a line by
  // 1.25 pitches.
  s.Flow = static_cast<float>(StableMath::Pow(Slider(p3) / 100.0f, 1.5)) * 10.0f * s.Pitch;
  s.WaveAmplitude = Slider(p4) / 100.0f * 1.25f * s.Pitch;
  // One wave is six pitches long.
  s.WaveFrequency = 2.0f * std::numbers::pi_v<float> / (6.0f * s.Pitch);
  s.Colour = Slider(p5) / 100.0f;
  s.SmallRadius = std::max(1, RoundToInt32(0.3f * s.Pitch));
  s.FlowRadius = RoundToInt32(2.0f * s.Pitch) + 2;
  return s;
}

std::vector<uint32_t> ReadUnpremul(const PixelBuffer& buffer) { return buffer.ReadUnpremultiplied(); }

PixelBuffer FromUnpremul(const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
  return PixelBuffer::FromUnpremultiplied(pixels, width, height);
}

void BoxBlur3(std::vector<float>& plane, int32_t width, int32_t height, int32_t radius, const WorkTeam& team) {
  std::vector<float> scratch;
  BoxBlur3(plane, width, height, radius, team, scratch);
}

void BoxBlur3(std::vector<float>& plane, int32_t width, int32_t height, int32_t radius, const WorkTeam& team,
              std::vector<float>& scratch) {
  if (radius < 1 || width <= 0 || height <= 0) return;
  // Old contents do not matter, because the pass across fills the scratch before the pass down
  // reads it. A buffer that is already large enough is reused as it is.
  if (scratch.size() < plane.size()) scratch = ZeroedVector<float>(plane.size());
  constexpr int32_t chunk = 64;
  // Rounded up, so a width of 130 makes three chunks, the last with 2 columns.
  const int32_t chunks = (width + chunk - 1) / chunk;
  for (int round = 0; round < 3; ++round) {
    team.For(height, [&](int64_t y) {
      const size_t row = static_cast<size_t>(y) * width;
      BlurRow(plane.data() + row, scratch.data() + row, width, radius);
    });
    team.For(chunks, [&](int64_t c) {
      const int32_t first = static_cast<int32_t>(c) * chunk;
      BlurColumns(scratch.data(), plane.data(), width, height, radius, first, std::min(width, first + chunk));
    });
  }
}

float Footprint(float t, float a, float b) {
  const float s = a + b;
  // Moves the start of the footprint to 0. Its density rises over a, stays level until b and falls
  // over the last a. For a = 0.5, b = 1 and t = 0, x is 0.75 and the level part gives (0.75 -
  // 0.25) / 1 = 0.5.
  const float x = t + s / 2.0f;
  if (x <= 0.0f) return 0.0f;
  if (x >= s) return 1.0f;
  // With almost no second width the shape is a plain box, and the ramp formulas would divide by
  // nearly 0.
  if (a < 0.0001f) return x / b;
  if (x < a) return x * x / (2.0f * a * b);
  if (x <= b) return (x - a / 2.0f) / b;
  return 1.0f - (s - x) * (s - x) / (2.0f * a * b);
}

const std::vector<float>& DecodeTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(256);
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      t[i] = static_cast<float>(i <= 10 ? c / 12.92 : StableMath::Pow((c + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table;
}

const std::vector<float>& EncodeTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(4096);
    for (int i = 0; i < 4096; ++i) {
      const double x = i / 4095.0;
      // The results are on the 0 to 255 scale and unrounded, so ComputeRow can still blend them
      // before rounding once.
      t[i] = static_cast<float>(x <= 0.0031308 ? i * 3294.6 / 4095.0
                                               : (StableMath::Pow(x, 1.0 / 2.4) * 1.055 - 0.055) * 255.0);
    }
    return t;
  }();
  return table;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  const int32_t w = source.Width, h = source.Height;
  if (w < 3 || h < 3) return source.Clone();
  const Settings s = SettingsFor(p1, p2, p3, p4, p5);
  const auto [ox, oy] = context.CropOffset();
  const WorkTeam team(context.Cancel);
  const size_t n = static_cast<size_t>(w) * h;

  Planes planes;
  planes.W = w;
  planes.H = h;
  planes.Px = std::make_shared<const std::vector<uint32_t>>(ReadUnpremul(source));
  planes.Out = std::make_shared<std::vector<uint32_t>>(ZeroedVector<uint32_t>(n));
  // Comes after Px and Out are set, since the view copies those two pointers at this moment.
  if (context.LiveViewWanted) PublishLiveView(planes, context);
  const std::vector<uint32_t>& px = *planes.Px;

  planes.Dark = ZeroedVector<float>(n);
  team.For(h, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * w; i < static_cast<size_t>(y + 1) * w; ++i) {
      const uint32_t p = px[i];
      const float a = static_cast<float>(p >> 24);
      const float l = (0.299f * static_cast<float>(Channel(p, 16)) + 0.587f * static_cast<float>(Channel(p, 8)) +
                       0.114f * static_cast<float>(Channel(p, 0))) /
                      255.0f;
      // Darkness as seen over white paper: opaque black gives 1, black at alpha 128 about 0.5, and
      // a transparent pixel 0.
      planes.Dark[i] = 1.0f - (l * a + (255.0f - a)) / 255.0f;
    }
  });
  std::vector<float> scratch;  // shared by every blur of the run
  if (s.Flow > 0.0f) {
    planes.FlowField = ZeroedVector<float>(n);
    // The copy must be taken before Dark gets its own small blur below, so that the flow field is
    // blurred from the raw darkness.
    std::copy(planes.Dark.begin(), planes.Dark.end(), planes.FlowField.begin());
    BoxBlur3(planes.FlowField, w, h, s.FlowRadius, team, scratch);
  }
  BoxBlur3(planes.Dark, w, h, s.SmallRadius, team, scratch);
  context.StageCheckpoint(30);

  if (s.Colour > 0.0f) {
    planes.Ink = std::make_shared<HalftoneShapes::InkPlanes>();
    std::vector<float> channel = ZeroedVector<float>(n);
    for (int ch = 0; ch < 3; ++ch) {
      const int shift = 16 - 8 * ch;
      team.For(h, [&](int64_t y) {
        for (size_t i = static_cast<size_t>(y) * w; i < static_cast<size_t>(y + 1) * w; ++i) {
          channel[i] = static_cast<float>(Channel(px[i], shift));
        }
      });
      BoxBlur3(channel, w, h, s.SmallRadius, team, scratch);
      std::vector<uint8_t>& bytes = (*planes.Ink)[ch];
      bytes = ZeroedVector<uint8_t>(n);
      team.For(h, [&](int64_t y) {
        for (size_t i = static_cast<size_t>(y) * w; i < static_cast<size_t>(y + 1) * w; ++i) {
          bytes[i] = static_cast<uint8_t>(std::clamp(RoundSmall(channel[i]), 0, 255));
        }
      });
    }
  }
  ReleaseStorage(scratch);
  context.StageCheckpoint(50);
  // Builds both tables before the workers start, so that no row has to wait for their first use.
  DecodeTable();
  EncodeTable();

  const bool vector = context.WantsVector();
  if (vector) {
    planes.HalfWidth = std::make_shared<std::vector<float>>(ZeroedVector<float>(n));
    planes.Line = std::make_shared<std::vector<float>>(ZeroedVector<float>(n));
    planes.Pitch = std::make_shared<std::vector<float>>(ZeroedVector<float>(n));
  }
  team.For(h, [&](int64_t y) {
    context.Cancel.ThrowIfCancellationRequested();
    ComputeRow(planes, s, ox, oy, static_cast<int32_t>(y));
  });
  context.StageCheckpoint(100);
  PixelBuffer result = FromUnpremul(*planes.Out, w, h);
  if (!vector) return result;

  auto shapes = std::make_shared<HalftoneShapes>();
  shapes->W = w;
  shapes->H = h;
  shapes->HalfWidth = planes.HalfWidth;
  shapes->Line = planes.Line;
  shapes->Pitch = planes.Pitch;
  shapes->Spacing = s.Pitch;
  shapes->Tx = s.Cos;
  shapes->Ty = s.Sin;
  shapes->Ox = ox;
  shapes->Oy = oy;
  shapes->Ink = planes.Ink;
  shapes->Colour = s.Colour;
  // The callback holds the shapes, and through them the planes, so the vector shapes can be built
  // after this function returns.
  return context.SetVectorResult(std::move(result),
                                 [shapes](const CancelToken& token) { return shapes->Build(token); });
}

}  // namespace gr::LineHalftone

namespace {
const gr::EffectRegistration registration{506, &gr::LineHalftone::Apply};
}  // namespace
