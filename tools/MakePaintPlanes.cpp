// Makes Assets/CPPaint.bin, the paint planes that give the classic painter's
// strokes their bristle grain: 16 zero-mean height textures of 512 x 128
// signed bytes (value = byte x 0.6 / 127), streaked along the rows.
//
// Each plane is seeded Gaussian noise (our own hash and Box-Muller) run
// through a separable first-order recursive filter, which gives neighbours
// along a row a correlation of 0.8 and across rows 0.6; the margin run-in is
// cut off, then the plane is centred and scaled to a deviation of 0.17. The
// bytes are a pure function of the constants below.
//
//   MakePaintPlanes [output path]   (default: Assets/CPPaint.bin)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "core/image/StableMath.h"

namespace {

constexpr int kPlanes = 16;
constexpr int kWidth = 512;
constexpr int kHeight = 128;
constexpr int kMargin = 64;        // run-in of the recursive filter, cut off
constexpr double kAlong = 0.8;     // neighbour correlation along a row
constexpr double kAcross = 0.6;    // neighbour correlation across rows
constexpr double kDeviation = 0.17;
constexpr double kByteScale = 127.0 / 0.6;

// A hash of a plane, a sample index and a stream number to (0, 1].
double Uniform(uint64_t plane, uint64_t index, uint64_t stream) {
  uint64_t k = plane * 0x9E3779B97F4A7C15ull ^ index * 0xC2B2AE3D27D4EB4Full ^ stream * 0x165667B19E3779F9ull;
  k ^= k >> 30;
  k *= 0xBF58476D1CE4E5B9ull;
  k ^= k >> 27;
  k *= 0x94D049BB133111EBull;
  k ^= k >> 31;
  return (static_cast<double>(k >> 11) + 1.0) * 0x1p-53;
}

// A standard normal value by Box-Muller.
double Normal(uint64_t plane, uint64_t index) {
  double u1 = Uniform(plane, index, 1), u2 = Uniform(plane, index, 2);
  return std::sqrt(-2.0 * gr::StableMath::Log(u1)) * gr::StableMath::Cos(2.0 * std::numbers::pi * u2);
}

std::vector<int8_t> MakePlane(int plane) {
  const int w = kWidth + kMargin, h = kHeight + kMargin;
  const double gain = std::sqrt((1 - kAlong * kAlong) * (1 - kAcross * kAcross));
  std::vector<double> field(static_cast<size_t>(w) * h, 0.0);
  auto at = [&](int x, int y) -> double& { return field[static_cast<size_t>(y) * w + x]; };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double left = x > 0 ? at(x - 1, y) : 0, up = y > 0 ? at(x, y - 1) : 0;
      double diagonal = x > 0 && y > 0 ? at(x - 1, y - 1) : 0;
      at(x, y) = kAlong * left + kAcross * up - kAlong * kAcross * diagonal +
                 gain * Normal(static_cast<uint64_t>(plane), static_cast<uint64_t>(y) * w + x);
    }
  }
  std::vector<double> values;
  values.reserve(static_cast<size_t>(kWidth) * kHeight);
  for (int y = kMargin; y < h; ++y)
    for (int x = kMargin; x < w; ++x) values.push_back(at(x, y));
  double mean = 0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  double variance = 0;
  for (double v : values) variance += (v - mean) * (v - mean);
  const double deviation = std::sqrt(variance / static_cast<double>(values.size()));
  std::vector<int8_t> bytes;
  bytes.reserve(values.size());
  for (double v : values) {
    double scaled = std::nearbyint((v - mean) / deviation * kDeviation * kByteScale);
    bytes.push_back(static_cast<int8_t>(std::fmax(-127.0, std::fmin(127.0, scaled))));
  }
  return bytes;
}

void PutInt32(std::string& out, int32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "Assets/CPPaint.bin";
  std::string out = "CPPT";
  PutInt32(out, kPlanes);
  PutInt32(out, kWidth);
  PutInt32(out, kHeight);
  for (int p = 0; p < kPlanes; ++p) {
    for (int8_t b : MakePlane(p)) out.push_back(static_cast<char>(b));
  }
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  std::printf("%s: %zu bytes\n", path, out.size());
  return 0;
}
