#include "core/effects/photolab/Combine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "core/effects/WorkTeam.h"
#include "core/image/Canvas.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Paint.h"
#include "core/image/Sampling.h"
#include "core/image/SurfaceLimit.h"

namespace gr::Combine {
namespace {

// The notes by picture address; the weak owner tells whether the picture at
// that address is still the one noted (an address may be reused later).
struct Entry {
  std::weak_ptr<const PixelBuffer> Owner;
  Content Note;
};

struct Table {
  std::mutex Lock;
  std::unordered_map<const PixelBuffer*, Entry> Entries;
  // Entries of released pictures are dropped when the table has doubled
  // since the last sweep, so it never grows beyond twice the living notes.
  size_t SweepAt = 64;
};

Table& Notes() {
  static Table table;
  return table;
}

void Sweep(Table& table) {
  std::erase_if(table.Entries, [](const auto& item) { return item.second.Owner.expired(); });
  table.SweepAt = std::max<size_t>(64, table.Entries.size() * 2);
}

// The darken and lighten modes: where b lies, the darker (or lighter) of
// the two pixels by Rec. 709 luma of their stored bytes, mixed over what is
// there by the amount.
uint32_t PickByLuma(uint32_t src, uint32_t dst, float amount, bool lighten) {
  auto channel = [](uint32_t p, int shift) { return static_cast<float>((p >> shift) & 0xFFu) / 255.0f; };
  auto luma = [&](uint32_t p) {
    return 0.2126f * channel(p, 16) + 0.7152f * channel(p, 8) + 0.0722f * channel(p, 0);
  };
  const float ls = luma(src), ld = luma(dst);
  const bool takeSrc = lighten ? ls >= ld : ls <= ld;
  const uint32_t picked = takeSrc ? src : dst;
  uint32_t bytes[4];
  for (int k = 0; k < 4; ++k) {
    const float d = channel(dst, 8 * k), p = channel(picked, 8 * k);
    const float v = std::clamp(d * (1.0f - amount) + p * amount, 0.0f, 1.0f);
    bytes[k] = static_cast<uint32_t>(RoundEven(v * 255.0f));
  }
  // A mix of two valid premultiplied pixels is one; the rounding must not
  // lift a colour byte over the alpha.
  for (int k = 0; k < 3; ++k) bytes[k] = std::min(bytes[k], bytes[3]);
  return bytes[3] << 24 | bytes[2] << 16 | bytes[1] << 8 | bytes[0];
}

}  // namespace

std::string IntRect::ToString() const {
  return fmt::format("IntRect {{ Left = {}, Top = {}, Right = {}, Bottom = {} }}", Left, Top, Right, Bottom);
}

std::string Content::ToString() const { return fmt::format("Content {{ Rect = {} }}", Rect.ToString()); }

void SetContent(const std::shared_ptr<const PixelBuffer>& picture, const Content& content) {
  if (!picture) return;
  Table& table = Notes();
  std::lock_guard<std::mutex> lock(table.Lock);
  table.Entries[picture.get()] = Entry{picture, content};
  if (table.Entries.size() >= table.SweepAt) Sweep(table);
}

std::optional<Content> FindContent(const PixelBuffer& picture) {
  Table& table = Notes();
  std::lock_guard<std::mutex> lock(table.Lock);
  auto found = table.Entries.find(&picture);
  if (found == table.Entries.end()) return std::nullopt;
  std::shared_ptr<const PixelBuffer> owner = found->second.Owner.lock();
  if (owner.get() != &picture) {
    table.Entries.erase(found);
    return std::nullopt;
  }
  return found->second.Note;
}

size_t ContentCount() {
  Table& table = Notes();
  std::lock_guard<std::mutex> lock(table.Lock);
  Sweep(table);
  return table.Entries.size();
}

IntRect ContentRect(const PixelBuffer& picture) {
  if (std::optional<Content> note = FindContent(picture)) return note->Rect;
  return {0, 0, picture.Width, picture.Height};
}

IntPoint Centre(const IntRect& rect) {
  return {rect.Left + (rect.Right - rect.Left) / 2, rect.Top + (rect.Bottom - rect.Top) / 2};
}

std::shared_ptr<const PixelBuffer> Blend(const PixelBuffer& a, const PixelBuffer& b, float amount, int32_t mode) {
  // An amount that is not a number mixes nothing in.
  if (std::isnan(amount)) amount = 0.0f;
  const IntRect contentA = ContentRect(a);
  const IntPoint ca = Centre(contentA), cb = Centre(ContentRect(b));
  // Where b's origin goes relative to a's.
  const int64_t dx = static_cast<int64_t>(ca.X) - cb.X, dy = static_cast<int64_t>(ca.Y) - cb.Y;
  const int64_t mx = std::min<int64_t>(dx, 0), my = std::min<int64_t>(dy, 0);
  const int64_t width = std::max<int64_t>(a.Width, dx + b.Width) - mx;
  const int64_t height = std::max<int64_t>(a.Height, dy + b.Height) - my;
  CheckDrawingSurface(width, height);
  auto out = std::make_shared<PixelBuffer>(NewPicture(static_cast<int32_t>(width), static_cast<int32_t>(height)));
  const auto ax = static_cast<int32_t>(-mx), ay = static_cast<int32_t>(-my);
  const auto bx = static_cast<int32_t>(dx - mx), by = static_cast<int32_t>(dy - my);
  const size_t stride = static_cast<size_t>(out->Width);
  WorkTeam team;
  // a drawn without a paint on transparency is a copy.
  team.For(a.Height, [&](int64_t y) {
    const uint32_t* from = a.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(a.Width);
    std::copy(from, from + a.Width, out->Pixels.data() + static_cast<size_t>(ay + y) * stride + ax);
  });
  if (b.Width > 0 && b.Height > 0) {
    if (mode == Darken || mode == Lighten) {
      const bool lighten = mode == Lighten;
      team.For(b.Height, [&](int64_t y) {
        const uint32_t* from = b.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(b.Width);
        uint32_t* to = out->Pixels.data() + static_cast<size_t>(by + y) * stride + bx;
        for (int32_t x = 0; x < b.Width; ++x) to[x] = PickByLuma(from[x], to[x], amount, lighten);
      });
    } else {
      Paint paint;
      const float opacity = std::clamp(amount, 0.0f, 1.0f);
      paint.Colour = static_cast<uint32_t>(RoundEven(opacity * 255.0f)) << 24;
      paint.Blend = mode == Multiply ? BlendMode::Multiply : BlendMode::SrcOver;
      Canvas canvas(*out);
      canvas.DrawImage(b, static_cast<float>(bx), static_cast<float>(by), SamplingOptions::Nearest(), &paint);
      canvas.Flush();
    }
  }
  if (contentA != IntRect{0, 0, a.Width, a.Height}) {
    SetContent(out, Content{{contentA.Left + ax, contentA.Top + ay, contentA.Right + ax, contentA.Bottom + ay}});
  }
  return out;
}

}  // namespace gr::Combine
