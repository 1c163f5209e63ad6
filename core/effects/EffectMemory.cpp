#include "core/effects/EffectMemory.h"

#include <sys/resource.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/Errors.h"

namespace gr::EffectMemory {
namespace {

// Peak bytes per source pixel of each effect: the growth of the peak
// resident memory that bench/effects measures on a 12-megapixel photograph
// at the catalogue defaults (the larger of the one-worker and all-worker
// runs, in the comment), with a quarter more for other parameters. A new
// effect adds its line here; a test holds every built effect to having one.
const std::map<int32_t, double>& Table() {
  static const std::map<int32_t, double> table = {
      {100, 20},  // 15.9 Pencil Sketch 1
      {101, 18},  // 14.0 Pencil Sketch 2
      {102, 17},  // 13.5 Pencil Sketch 3
      {103, 42},  // 33.1 Crosshatch
      {104, 55},  // 43.8 Crosshatch 2
      {105, 20},  // 15.9 Sanguine
      {106, 28},  // 22.0 Pen Sketch
      {200, 19},  // 14.5 Black & White
      {201, 14},  // 11.0 Stippling
      {202, 26},  // 20.1 Felt-tip pen
      {203, 37},  // 29.3 Comic print
      {204, 44},  // 35.1 Ballpoint pen
      {300, 30},  // 24.1 Watercolor 1
      {301, 26},  // 20.7 Watercolor 2
      {302, 14},  // 10.6 Oil Pastel
      {303, 15},  // 12.1 with all workers Watercolor splashes
      {304, 17},  // 13.1 Impasto brushstrokes
      {305, 21},  // 16.5 Brushstrokes 2
      {306, 46},  // 36.7 Smooth painting
      {307, 13},  // 10.0 Stochastic Painting
      {308, 40},  // 31.3 with all workers Gouache Painting
      {309, 24},  // 22.9 Palette knife
      {310, 17},  // 13.2 Impressionist
      {311, 28},  // 21.7 with all workers Watercolor 3
      {312, 21},  // 16.4 Brushstrokes 3
      {313, 109},  // 87.2 with all workers Watercolor 4
      {400, 13},  // 10.3 Orton filter
      {401, 15},  // 12.0 Adjustments
      {402, 11},  // 8.1 Vintage / Sepia
      {403, 16},  // 4.0 at the defaults; 13 seen in the window's runs Retro film
      {404, 16},  // 4.2 LUTs (other parameters add the tone stage of 401)
      {405, 39},  // 31.0 Denoise
      {406, 16},  // 4.4 at the defaults; 12.6 seen in the window's runs Palette transfer
      {500, 56},  // 44.1 Mosaic
      {501, 37},  // 29.1 Cartoon
      {502, 55},  // 44.0 Circles
      {503, 56},  // 44.8 Triangles
      {504, 16},  // 12.5 Truchet tiles
      {505, 31},  // 24.1 Vectorize
      {506, 49},  // 39.0 Line halftone
      {507, 18},  // 14.5 Abstract
      {508, 97},  // 77.5 with all workers Modern art
      {509, 63},  // 50.0 Illustration
      {510, 86},  // 68.7 with all workers Comic book
      {600, 93},  // 74.4 with all workers Classic oil
      {601, 91},  // 72.1 with all workers Van Gogh
      {602, 78},  // 62.0 with all workers Monet
      {603, 73},  // 58.3 with all workers Cezanne
      {604, 67},  // 53.0 with all workers Seurat
      {605, 93},  // 74.1 with all workers Rembrandt
      {606, 96},  // 76.6 with all workers Sargent
      {607, 91},  // 72.3 with all workers Turner
      {608, 82},  // 65.5 with all workers Gauguin
      {609, 97},  // 77.0 with all workers Renoir
      {610, 95},  // 75.4 with all workers Hopper
      {611, 99},  // 79.1 with all workers Canaletto
      {612, 64},  // 50.6 Kavo Watercolor
      {613, 64},  // 50.6 Kavo Illustration
      {615, 49},  // 38.9 with all workers Van Gogh 2
  };
  return table;
}

// The angularity pass: its simplified full-size picture, which the effect
// then reads, and the pass's own planes (7.4 measured on effect 100 at
// strength 50, with the same quarter more).
constexpr double AngularityBytesPerPixel = 10;
// The product of the result and the background.
constexpr double BackgroundBytesPerPixel = 4;

std::optional<std::optional<uint64_t>>& Override() {
  static std::optional<std::optional<uint64_t>> value;
  return value;
}

// "12.3 GB" from a gigabyte on, else whole megabytes.
std::string Amount(uint64_t bytes) {
  constexpr double gigabyte = 1 << 30;
  if (bytes >= (uint64_t{1} << 30)) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / gigabyte);
  return fmt::format("{} MB", bytes >> 20);
}


// The number after the key on the first line of the file that starts with
// it ("MemAvailable:", "VmSize:"), times the unit; none without such a line.
std::optional<uint64_t> Field(const char* path, const std::string& key, uint64_t unit) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    unsigned long long value = 0;
    if (std::sscanf(line.c_str() + key.size(), "%llu", &value) != 1) return std::nullopt;
    return static_cast<uint64_t>(value) * unit;
  }
  return std::nullopt;
}

// A cgroup file of one number, or none (also for "max", no limit).
std::optional<uint64_t> Number(const std::filesystem::path& path) {
  std::ifstream file(path);
  unsigned long long value = 0;
  if (!(file >> value)) return std::nullopt;
  return static_cast<uint64_t>(value);
}

std::optional<uint64_t> Smaller(std::optional<uint64_t> a, std::optional<uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::optional<uint64_t> AddressSpaceLeft() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const uint64_t used = Field("/proc/self/status", "VmSize:", 1024).value_or(0);
  const auto cap = static_cast<uint64_t>(limit.rlim_cur);
  return cap > used ? cap - used : 0;
}

std::optional<uint64_t> GroupLeft() {
  // "0::/user.slice/..." names this process's group in the unified hierarchy.
  std::ifstream file("/proc/self/cgroup");
  std::string line, group;
  while (std::getline(file, line)) {
    if (line.rfind("0::", 0) == 0) group = line.substr(3);
  }
  if (group.empty() || group[0] != '/') return std::nullopt;
  const std::filesystem::path root = "/sys/fs/cgroup";
  std::optional<uint64_t> left;
  for (std::filesystem::path at = std::filesystem::path(group).relative_path();; at = at.parent_path()) {
    const std::filesystem::path folder = root / at;
    const std::optional<uint64_t> max = Number(folder / "memory.max");
    const std::optional<uint64_t> current = Number(folder / "memory.current");
    if (max && current) left = Smaller(left, *max > *current ? *max - *current : 0);
    if (at.empty()) break;
  }
  return left;
}
}  // namespace

std::optional<double> BytesPerPixel(int32_t id) {
  auto found = Table().find(id);
  if (found == Table().end()) return std::nullopt;
  return found->second;
}

uint64_t Estimate(int32_t id, int64_t width, int64_t height, bool angularity, bool background) {
  double perPixel = BytesPerPixel(id).value_or(0);
  if (!BytesPerPixel(id)) {
    for (const auto& [known, bytes] : Table()) perPixel = std::max(perPixel, bytes);
  }
  if (angularity) perPixel += AngularityBytesPerPixel;
  if (background) perPixel += BackgroundBytesPerPixel;
  const double pixels = static_cast<double>(std::max<int64_t>(width, 0)) * static_cast<double>(std::max<int64_t>(height, 0));
  return static_cast<uint64_t>(std::ceil(perPixel * pixels));
}

std::optional<uint64_t> Available() {
  if (Override()) return *Override();
  return Usable(SystemLimits());
}

Limits SystemLimits() {
  return {Field("/proc/meminfo", "MemAvailable:", 1024), AddressSpaceLeft(), GroupLeft()};
}

std::optional<uint64_t> Usable(const Limits& limits) {
  const std::optional<uint64_t> least = Smaller(Smaller(limits.System, limits.AddressSpace), limits.Group);
  if (!least) return std::nullopt;
  constexpr uint64_t kMostReserve = uint64_t{512} << 20;
  return *least - std::min(*least / 10, kMostReserve);
}

void Check(int32_t id, int64_t width, int64_t height, uint64_t needed, std::optional<uint64_t> available) {
  if (!available || needed <= *available) return;
  throw OutOfMemory(fmt::format("not enough memory for effect {} on {} x {} pixels: it needs about {}, {} available",
                                id, width, height, Amount(needed), Amount(*available)));
}

ScopedAvailable::ScopedAvailable(std::optional<uint64_t> bytes) : Previous(Override()) { Override().emplace(bytes); }

ScopedAvailable::~ScopedAvailable() { Override() = Previous; }

}  // namespace gr::EffectMemory
