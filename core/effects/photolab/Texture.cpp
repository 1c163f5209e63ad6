/*
 * Lays a repeating grey relief over a picture by looking up every visible colour byte in a
 * precomputed table. Apply picks a start offset and hands over to ApplyScaled, which resamples the
 * texture with ScaledTile, builds the table with ShiftTable and then walks the picture's rows in
 * parallel. The grey bytes from Grey are the state these steps share; they are made once under a
 * mutex and never changed afterwards, so several threads may use one texture. The tile and the
 * table are rebuilt on each call.
 */
#include "core/effects/photolab/Texture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "core/Errors.h"
#include "core/brushes/BrushKit.h"
#include "core/effects/WorkTeam.h"
#include "core/image/DelphiRandom.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

constexpr std::array<const char*, 6> kBuiltinNames{"Canvas", "Paper", "Impasto", "watercolor", "cardboard", "fabric"};
// The scaled tile is held in memory whole; beyond this many texels a scale is refused.
constexpr int64_t kLargestTile = 536'000'000;

// Alpha plays no part here: the stored colour bytes are weighed as they are. An empty picture
// gives no bytes and a mean of 0, which avoids a division by zero; ScaledTile later refuses such a
// texture.
std::shared_ptr<const Texture::GreyBytes> MakeGrey(const PixelBuffer& picture) {
  auto grey = std::make_shared<Texture::GreyBytes>();
  grey->Width = picture.Width;
  grey->Height = picture.Height;
  grey->Grey.resize(picture.Pixels.size());
  int64_t sum = 0;
  for (size_t i = 0; i < picture.Pixels.size(); ++i) {
    const uint32_t p = picture.Pixels[i];
    const double value = 0.299 * ((p >> 16) & 0xFFu) + 0.587 * ((p >> 8) & 0xFFu) + 0.114 * (p & 0xFFu);
    const auto g = static_cast<uint8_t>(std::clamp(RoundEven(value), 0.0, 255.0));
    grey->Grey[i] = g;
    sum += g;
  }
  grey->Mean = grey->Grey.empty() ? 0 : static_cast<int32_t>(sum / static_cast<int64_t>(grey->Grey.size()));
  return grey;
}

// The shared generator of the random start offsets (not seeded: repeated
// applications differ).
int32_t RandomOffset(int32_t count) {
  // The generator is shared by all callers and changes with each draw, hence the lock. A count of
  // 0 or 1 gives the range 0 .. 0, as the distribution needs its lower bound not to exceed its
  // upper one.
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard<std::mutex> guard(lock);
  return std::uniform_int_distribution<int32_t>(0, std::max(0, count - 1))(generator);
}

}  // namespace

Texture::Texture(std::string name, std::shared_ptr<const PixelBuffer> picture)
    : Name(std::move(name)), Picture(std::move(picture)) {}

// The caller shares ownership of the result, so the bytes stay valid for as long as it holds the
// pointer.
std::shared_ptr<const Texture::GreyBytes> Texture::Grey() const {
  {
    std::lock_guard<std::mutex> lock(Lock);
    if (Made) return Made;
  }
  // Made outside the lock; two first uses at once make the same bytes and
  // the first to finish is kept. Readers only ever see a finished copy.
  std::shared_ptr<const GreyBytes> grey = MakeGrey(Picture ? *Picture : PixelBuffer());
  std::lock_guard<std::mutex> lock(Lock);
  if (!Made) Made = std::move(grey);
  return Made;
}

const std::vector<std::shared_ptr<const Texture>>& Texture::Builtins() {
  // The language makes this initialisation run once even when threads race to it. If a tile fails
  // to load with an exception, the list stays unmade and the next call tries again.
  static const std::vector<std::shared_ptr<const Texture>> builtins = [] {
    std::vector<std::shared_ptr<const Texture>> list;
    for (const char* name : kBuiltinNames) list.push_back(LoadTile(name));
    return list;
  }();
  return builtins;
}

std::shared_ptr<const Texture> Texture::LoadTile(const std::string& name) {
  return std::make_shared<const Texture>(
      name, std::make_shared<const PixelBuffer>(BrushKit::LoadImage("TL_" + name + ".jpg")));
}

Texture::Tile Texture::ScaledTile(float scale) const {
  if (!std::isfinite(scale) || !(scale > 0.0f)) throw ArgumentError("a texture scale must be a number above 0");
  const std::shared_ptr<const GreyBytes> grey = Grey();
  const int32_t tw = grey->Width, th = grey->Height;
  if (tw <= 0 || th <= 0) throw ArgumentError("the texture picture is empty");
  // Each side keeps at least one texel, however small the scale: 10 texels at 0.01 round to 0 and
  // become 1.
  const double sw = std::max(1.0, RoundEven(static_cast<double>(tw) * scale));
  const double sh = std::max(1.0, RoundEven(static_cast<double>(th) * scale));
  // Multiplied as doubles, so a huge scale cannot overflow before it is refused. As both sides are
  // at least 1, passing this test also means each fits the int32 casts below.
  if (sw * sh > static_cast<double>(kLargestTile)) throw ArgumentError("the texture scale is too large");
  Tile tile;
  tile.Width = static_cast<int32_t>(sw);
  tile.Height = static_cast<int32_t>(sh);
  tile.Bytes = ZeroedVector<uint8_t>(static_cast<size_t>(tile.Width) * static_cast<size_t>(tile.Height));
  const uint8_t* t = grey->Grey.data();
  // Per column: the two texture columns and the weight of the right one.
  std::vector<int32_t> left(static_cast<size_t>(tile.Width)), right(static_cast<size_t>(tile.Width));
  std::vector<float> weight(static_cast<size_t>(tile.Width));
  for (int32_t i = 0; i < tile.Width; ++i) {
    // Maps a tile column back into the texture. At scale 2 and a texture 4 wide, column 3 lies at
    // 1.5 and blends columns 1 and 2 equally; column 7 lies at 3.5 and blends column 3 with column
    // 0, which makes the tile repeat without a seam.
    const float d = static_cast<float>(i) / scale;
    left[i] = static_cast<int32_t>(static_cast<int64_t>(d) % tw);
    right[i] = (left[i] + 1) % tw;
    weight[i] = d - std::floor(d);
  }
  WorkTeam team;
  // Each task writes only its own tile row and merely reads the column tables, so the rows need no
  // locking.
  team.For(tile.Height, [&](int64_t a) {
    const float c = static_cast<float>(a) / scale;
    const auto f = static_cast<int32_t>(static_cast<int64_t>(c) % th);
    const int32_t g = (f + 1) % th;
    const float fy = c - std::floor(c);
    const uint8_t* rowF = t + static_cast<size_t>(f) * static_cast<size_t>(tw);
    const uint8_t* rowG = t + static_cast<size_t>(g) * static_cast<size_t>(tw);
    uint8_t* out = tile.Bytes.data() + static_cast<size_t>(a) * static_cast<size_t>(tile.Width);
    for (int32_t i = 0; i < tile.Width; ++i) {
      const float fx = weight[i];
      const int32_t x0 = left[i], x1 = right[i];
      // Here lower is the next texture row (g) and upper the current one (f). Their blend by fy
      // gives the upper row alone when fy is 0.
      const float lower = fx * static_cast<float>(rowG[x1]) + (1.0f - fx) * static_cast<float>(rowG[x0]);
      const float upper = static_cast<float>(rowF[x0]) * (1.0f - fx) + static_cast<float>(rowF[x1]) * fx;
      const float value = lower * fy + upper * (1.0f - fy);
      out[i] = static_cast<uint8_t>(std::clamp(RoundEven(value), 0.0f, 255.0f));
    }
  });
  return tile;
}

std::vector<uint8_t> Texture::ShiftTable(int32_t mean, int32_t strength) {
  std::vector<uint8_t> table(65536);
  const float s = static_cast<float>(strength) / 100.0f;
  for (int32_t t = 0; t < 256; ++t) {
    // A texel brighter than the mean darkens and a darker one lightens. With mean 120, texel 100
    // and strength 50 the shift is +10, so channel 200 becomes 210. The strength is not clamped: a
    // negative one reverses the relief.
    const float k = static_cast<float>(mean - t) * s;
    for (int32_t v = 0; v < 256; ++v) {
      table[static_cast<size_t>(t) * 256 + static_cast<size_t>(v)] =
          static_cast<uint8_t>(std::clamp(RoundEven(static_cast<float>(v) + k), 0.0f, 255.0f));
    }
  }
  return table;
}

PixelBuffer Texture::Apply(const PixelBuffer& picture, int32_t strength, float scale) const {
  return Apply(picture, strength, scale, std::nullopt);
}

PixelBuffer Texture::Apply(const PixelBuffer& picture, int32_t strength, float scale,
                           std::optional<int32_t> seed) const {
  // The offset is drawn below the shorter side of the unscaled texture. ApplyScaled wraps it to
  // the tile, so it need not fit the scaled size.
  const std::shared_ptr<const GreyBytes> grey = Grey();
  const int32_t count = std::min(grey->Width, grey->Height);
  const int32_t offset = seed ? DelphiRandom(*seed).Next(std::max(0, count)) : RandomOffset(count);
  return ApplyScaled(picture, strength, scale, offset);
}

PixelBuffer Texture::ApplyScaled(const PixelBuffer& picture, int32_t strength, float scale, int32_t offset) const {
  if (offset < 0) throw ArgumentError("a texture offset must be 0 or more");
  const Tile tile = ScaledTile(scale);
  // The mean is that of the unscaled texture, so the table does not depend on the scale.
  const std::vector<uint8_t> table = ShiftTable(Grey()->Mean, strength);
  PixelBuffer out = NewPicture(picture.Width, picture.Height);
  const size_t width = static_cast<size_t>(picture.Width);
  const auto sw = static_cast<int64_t>(tile.Width), sh = static_cast<int64_t>(tile.Height);
  // The tile column of every picture column.
  std::vector<int32_t> column(width);
  // The same offset is used for columns and rows, which slides the tile along its diagonal. In a
  // tile 100 wide, offset 30 puts picture column 80 on tile column 10. The sum is taken in 64 bits
  // so that a large offset cannot overflow it.
  for (size_t x = 0; x < width; ++x) column[x] = static_cast<int32_t>((static_cast<int64_t>(x) + offset) % sw);
  WorkTeam team;
  team.For(picture.Height, [&](int64_t y) {
    const uint8_t* texels = tile.Bytes.data() + static_cast<size_t>((y + offset) % sh) * static_cast<size_t>(sw);
    const uint32_t* from = picture.Pixels.data() + static_cast<size_t>(y) * width;
    uint32_t* to = out.Pixels.data() + static_cast<size_t>(y) * width;
    for (size_t x = 0; x < width; ++x) {
      const uint32_t p = from[x];
      const uint32_t alpha = p >> 24;
      if (alpha == 0) {
        to[x] = p;
        continue;
      }
      const uint8_t* row = table.data() + static_cast<size_t>(texels[column[x]]) * 256;
      // The stored (premultiplied) bytes are shifted directly; a colour byte
      // is held at the alpha so the pixel stays a valid premultiplied one.
      auto shifted = [&](int shift) { return std::min<uint32_t>(row[(p >> shift) & 0xFFu], alpha) << shift; };
      to[x] = alpha << 24 | shifted(16) | shifted(8) | shifted(0);
    }
  });
  return out;
}

}  // namespace gr
