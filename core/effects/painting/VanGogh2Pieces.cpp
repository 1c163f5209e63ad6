/*
 * Turns a zip pack of WebP pictures into measured pieces and keeps the sets that painting runs
 * share. Entry bytes are pulled out of the archive one after another, then decoded and measured in
 * parallel, with the results kept in name order. Building a piece derives its whole geometry,
 * colour and mipmap data from the pixels, so a changed alpha means building a new piece. The plain
 * set lives in a function-local static; the last opacity variant sits in a one-entry cache behind
 * a mutex.
 */
#include "core/effects/painting/VanGogh2Pieces.h"

#include <webp/decode.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/Assets.h"
#include "core/Errors.h"
#include "core/effects/WorkTeam.h"
#include "core/files/PictureLimit.h"
#include "core/files/PixelPacking.h"
#include "core/files/ZipArchive.h"
#include "core/image/Numerics.h"
#include "core/image/Sampling.h"
#include "core/image/StableMath.h"

namespace gr::VanGogh2 {
namespace {

constexpr std::string_view kPackName = "MCVanGogh2.zip";

[[noreturn]] void PackFails() { throw IoError(std::string(kPackName)); }

// The (name, bytes) pairs of every entry but "pack.ini", by name.
std::vector<std::pair<std::string, std::vector<uint8_t>>> ReadEntries(std::span<const std::byte> archive) {
  const ZipArchive::Handle opened = ZipArchive::OpenBytes(archive);
  if (!opened) PackFails();
  zip_t* zip = opened.get();
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
  bool failed = false;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count && !failed; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE)) {
      failed = true;
      break;
    }
    // Folders are stripped because the kind of a piece is read from the start of its name:
    // "a/band1.webp" becomes "band1.webp". A folder entry such as "a/" becomes empty and is
    // skipped.
    std::string name = stat.name;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name == "pack.ini" || name.empty()) continue;
    // Every picture of the pack is small; a larger entry is not one of ours.
    if (stat.size > (64u << 20)) {
      failed = true;
      break;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.size));
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (!file) {
      failed = true;
      break;
    }
    // An empty entry passes here as 0 bytes read of 0 and fails later, when its WebP header is
    // read.
    const zip_int64_t read = bytes.empty() ? 0 : zip_fread(file, bytes.data(), bytes.size());
    // Closed before the length check, so a short read does not leave the entry open.
    zip_fclose(file);
    if (read != static_cast<zip_int64_t>(bytes.size())) {
      failed = true;
      break;
    }
    entries.emplace_back(std::move(name), std::move(bytes));
  }
  if (failed) PackFails();
  // Sorting makes a piece's index independent of the order inside the zip; the placement seeds its
  // random draws by that index.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Piece::Piece(std::vector<uint32_t> pixels, int32_t width, int32_t height, bool band, bool swirl)
    : Pixels(std::move(pixels)), Width(width), Height(height), Band(band), Swirl(swirl) {
  // A negative side makes n meaningless, so the check below must come before anything is sized by
  // it. It measures the member because the parameter has been moved from.
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (width < 0 || height < 0 || Pixels.size() != n) throw ArgumentError("piece pixels do not match its size");
  Alpha.resize(n);
  for (size_t k = 0; k < n; ++k) Alpha[k] = static_cast<uint8_t>(Pixels[k] >> 24);
  Counted.assign((n + 7) / 8, 0);
  // Starting inside out lets the first counted pixel set all four sides. If none counts, right
  // stays 0 and the members keep their empty box.
  int32_t left = width, top = height, right = 0, bottom = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t k = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      if (Alpha[k] <= 16) continue;
      // Pixel 10 sets bit 2 of byte 1. The placement's lookups rely on this layout, so both must
      // change together.
      Counted[k >> 3] |= static_cast<uint8_t>(1u << (k & 7));
      left = std::min(left, x), right = std::max(right, x + 1);
      top = std::min(top, y), bottom = std::max(bottom, y + 1);
    }
  }
  if (right > left) CountedLeft = left, CountedTop = top, CountedRight = right, CountedBottom = bottom;

  // The centre and second moments weigh every pixel by alpha, including the faint ones that the
  // box and the mean colour leave out.
  double s = 0, sx = 0, sy = 0;
  for (size_t k = 0; k < n; ++k) {
    const double a = Alpha[k] / 255.0;
    s += a;
    sx += static_cast<double>(k % width) * a;
    sy += a * static_cast<double>(k / width);
  }
  double cx = 0, cy = 0, sxx = 0, syy = 0, sxy = 0;
  if (s > 0) {
    cx = sx / s;
    cy = sy / s;
    for (size_t k = 0; k < n; ++k) {
      const double a = Alpha[k] / 255.0;
      const double dx = static_cast<double>(k % width) - cx, dy = static_cast<double>(k / width) - cy;
      sxx += (dx * dx) * a;
      syy += (dy * dy) * a;
      sxy += (a * dx) * dy;
    }
  }
  // l1 and l2 are the eigenvalues of the moment matrix. With sxx = 4, syy = 1 and sxy = 0, d is 3,
  // l1 is 4, l2 is 1 and the elongation is 2. The floor on l2 avoids dividing by zero for a line
  // one pixel thick.
  const double d = std::sqrt(sxy * sxy * 4 + (sxx - syy) * (sxx - syy));
  const double l1 = ((sxx + syy) + d) * 0.5;
  const double l2 = std::max(1e-6, ((sxx + syy) - d) * 0.5);
  Orientation = F(StableMath::Atan2(sxy + sxy, sxx - syy) * 0.5);
  Elongation = F(std::sqrt(std::max(1.0, l1 / l2)));

  if (s > 0) {
    const double c = StableMath::Cos(Orientation), sn = StableMath::Sin(Orientation);
    double m0 = 0, mv = 0, m4 = 0, muv = 0;
    for (size_t k = 0; k < n; ++k) {
      if (Alpha[k] == 0) continue;
      const double a = Alpha[k] / 255.0;
      const double dx = static_cast<double>(k % width) - cx, dy = static_cast<double>(k / width) - cy;
      // u runs along the main axis and v across it. Bend is the least-squares slope of v against u
      // squared: opaque pixels at (0,1), (1,0) and (2,1) give covariance 2/9 over variance 2/9, so
      // 1.
      const double u = dx * c + dy * sn, v = (-dx) * sn + dy * c;
      const double q = a * (u * u);
      m0 += q;
      mv += a * v;
      m4 += (u * u) * q;
      muv += v * q;
    }
    const double var = m4 / s - (m0 / s) * (m0 / s);
    if (var > 1e-6) Bend = F((muv / s - (m0 / s) * (mv / s)) / var);
  }

  int64_t wa = 0, sb = 0, sg = 0, sr = 0;
  for (size_t k = 0; k < n; ++k) {
    const int64_t a = Alpha[k];
    if (a <= 16) continue;
    const uint32_t p = Pixels[k];
    wa += a;
    sb += static_cast<int64_t>(p & 255u) * a;
    sg += static_cast<int64_t>((p >> 8) & 255u) * a;
    sr += static_cast<int64_t>((p >> 16) & 255u) * a;
  }
  // The floor of 1 gives a mean of 0 when no pixel counts. Blue 200 at alpha 255 with blue 100 at
  // alpha 51 gives 56100 / 306, rounded to 183.
  const double dd = static_cast<double>(std::max<int64_t>(1, wa));
  MeanB = RoundToInt32(static_cast<double>(sb) / dd);
  MeanG = RoundToInt32(static_cast<double>(sg) / dd);
  MeanR = RoundToInt32(static_cast<double>(sr) / dd);

  Image.Width = width;
  Image.Height = height;
  Image.Pixels.resize(n);
  for (size_t k = 0; k < n; ++k) Image.Pixels[k] = PixelPacking::PremultiplyPacked(Pixels[k]);
  Mipmaps.reserve(32);
  // Without the n > 0 test, a picture of 0 x 5 would enter the loop.
  for (const PixelBuffer* level = &Image; n > 0 && (level->Width > 1 || level->Height > 1); level = &Mipmaps.back()) {
    Mipmaps.push_back(ImageSampler::HalveForMipmap(*level));
  }
}

const PixelBuffer& Piece::MipLevel(int level) const {
  // Level 1 is Mipmaps[0], hence the minus one; with three levels, level 5 is cut to 3 and gives
  // Mipmaps[2].
  if (level <= 0 || Mipmaps.empty()) return Image;
  return Mipmaps[static_cast<size_t>(std::min<int>(level, static_cast<int>(Mipmaps.size()))) - 1];
}

std::vector<uint32_t> Piece::ReadPixels(std::span<const uint8_t> webp, int32_t& width, int32_t& height) {
  int w = 0, h = 0;
  // The header's size is checked against the limit before any memory is taken for the pixels.
  if (!WebPGetInfo(webp.data(), webp.size(), &w, &h) || !FitsPictureLimit(w, h)) PackFails();
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
  // Straight B, G, R, A bytes: the 0xAARRGGBB values of a little-endian machine.
  if (!WebPDecodeBGRAInto(webp.data(), webp.size(), reinterpret_cast<uint8_t*>(pixels.data()),
                          pixels.size() * 4, w * 4)) {
    PackFails();
  }
  width = w;
  height = h;
  return pixels;
}

std::vector<Piece> Piece::LoadArchive(std::span<const std::byte> archive) {
  auto entries = ReadEntries(archive);
  // Piece has no default constructor, hence the optionals. Each task fills only its own slot,
  // which needs no lock and keeps the order.
  std::vector<std::optional<Piece>> slots(entries.size());
  const WorkTeam team;
  team.For(static_cast<int64_t>(entries.size()), [&](int64_t i) {
    const auto& [name, bytes] = entries[static_cast<size_t>(i)];
    int32_t w = 0, h = 0;
    std::vector<uint32_t> pixels = ReadPixels(bytes, w, h);
    slots[static_cast<size_t>(i)].emplace(std::move(pixels), w, h, name.starts_with("band"),
                                          name.starts_with("swirl"));
  });
  std::vector<Piece> pieces;
  pieces.reserve(slots.size());
  for (auto& slot : slots) pieces.push_back(std::move(*slot));
  return pieces;
}

std::vector<Piece> Piece::LoadAll() {
  const auto bytes = Assets::Find(kPackName);
  if (!bytes) PackFails();
  return LoadArchive(*bytes);
}

PieceSet Pieces() {
  // Concurrent first callers wait for one load. If it throws, the static stays unset and the next
  // call tries again.
  static const PieceSet set = std::make_shared<const std::vector<Piece>>(Piece::LoadAll());
  return set;
}

std::vector<uint32_t> OpacityTable(float opacity) {
  // Opacity 0 gives e = 1, the identity; opacity 1 gives about 20. At 0.5, e is about 1.905 and
  // alpha 128 becomes 187, while 0 and 255 stay put.
  const double e = 1.0 / (1.0 - opacity * 0.95);
  std::vector<uint32_t> table(256);
  for (int i = 0; i < 256; ++i) {
    table[static_cast<size_t>(i)] =
        static_cast<uint32_t>(RoundToInt32((1.0 - StableMath::Pow(1.0 - i / 255.0, e)) * 255.0)) << 24;
  }
  return table;
}

std::vector<Piece> RaiseOpacity(const std::vector<Piece>& pieces, float opacity) {
  const std::vector<uint32_t> table = OpacityTable(opacity);
  std::vector<std::optional<Piece>> slots(pieces.size());
  const WorkTeam team;
  team.For(static_cast<int64_t>(pieces.size()), [&](int64_t i) {
    const Piece& piece = pieces[static_cast<size_t>(i)];
    std::vector<uint32_t> pixels(piece.Pixels.size());
    for (size_t k = 0; k < pixels.size(); ++k) {
      pixels[k] = (piece.Pixels[k] & 0x00FFFFFFu) | table[piece.Pixels[k] >> 24];
    }
    // Measured afresh because pixels can cross the counting threshold: at opacity 1, alpha 16
    // becomes 185.
    slots[static_cast<size_t>(i)].emplace(std::move(pixels), piece.Width, piece.Height, piece.Band, piece.Swirl);
  });
  std::vector<Piece> result;
  result.reserve(slots.size());
  for (auto& slot : slots) result.push_back(std::move(*slot));
  return result;
}

PieceSet Prepare(float opacity) {
  PieceSet all = Pieces();
  if (opacity == 0.0f) return all;
  static float cachedOpacity = 0.0f;
  static PieceSet cached;
  {
    // Held only for the lookup, so other callers are not blocked during the slow rebuild. Two
    // simultaneous misses may both build, and the later store stays cached.
    std::lock_guard lock(CacheLock());
    if (cached && cachedOpacity == opacity) return cached;
  }
  PieceSet result = std::make_shared<const std::vector<Piece>>(RaiseOpacity(*all, opacity));
  std::lock_guard lock(CacheLock());
  cachedOpacity = opacity;
  // Replacing the cached set drops only the cache's reference; runs still holding the old one keep
  // it alive.
  cached = result;
  return result;
}

}  // namespace gr::VanGogh2
