/*
 * Normalises the user's tips to one square size in the constructor, then derives each painter's
 * form from that fixed list on first request. All the derived forms go through one call-once
 * helper, which stores the result in the sheet and returns a reference to it. Those references
 * therefore last only as long as the sheet. The plain and oriented brushes share the tips' pixels
 * instead of copying them.
 */
#include "core/brushes/BrushSheet.h"

#include <algorithm>

#include "core/brushes/KnifeFit.h"
#include "core/image/Canvas.h"

namespace gr {
namespace {

constexpr int32_t Side = 256;

bool HasInk(const PixelBuffer& tip) {
  return std::any_of(tip.Pixels.begin(), tip.Pixels.end(), [](uint32_t p) { return p > 0x0AFFFFFFu; });
}

}  // namespace

BrushSheet::BrushSheet(const std::vector<PixelBuffer>& tips) {
  TipList.reserve(tips.size());
  for (const PixelBuffer& tip : tips) TipList.push_back(std::make_shared<const PixelBuffer>(RenderThumbnail(tip)));
}

PixelBuffer BrushSheet::RenderThumbnail(const PixelBuffer& tip) {
  PixelBuffer out(Side, Side);
  const int32_t w = tip.Width, h = tip.Height;
  if (w <= 0 || h <= 0) return out;
  // The smaller ratio fits both sides, and small tips are enlarged too. A 512 x 128 tip gets scale
  // 0.5, becomes 256 x 64 and is placed at left 0, top 96.
  const float scale = static_cast<float>(std::min(256.0 / w, 256.0 / h));
  const float dw = static_cast<float>(w) * scale, dh = static_cast<float>(h) * scale;
  const float left = static_cast<float>((256.0 - dw) * 0.5), top = static_cast<float>(0.5 * (256.0 - dh));
  Paint paint;
  paint.AntiAlias = true;
  Canvas canvas(out);
  canvas.DrawImageRect(tip, Rect{0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)},
                       Rect{left, top, left + dw, top + dh}, SamplingOptions::Linear(), &paint);
  canvas.Flush();
  return out;
}

BgrImage BrushSheet::MaskToImage(const PixelBuffer& tip) {
  BgrImage mask(Side, Side);
  // Pixels are copied by running index, so the tip must be 256 wide for its rows to line up; the
  // second bound stops at the end of a smaller one. Alpha 200 becomes grey 55.
  for (size_t k = 0; k < static_cast<size_t>(Side) * Side && k < tip.Pixels.size(); ++k) {
    const uint8_t grey = static_cast<uint8_t>(255 - (tip.Pixels[k] >> 24));
    std::fill_n(mask.Data.begin() + static_cast<ptrdiff_t>(3 * k), 3, grey);
  }
  return mask;
}

template <typename T, typename Make>
const T& BrushSheet::Get(const Lazy<T>& lazy, Make make) const {
  // If make throws, the flag stays unset and the next caller tries again; the count rises only
  // after a successful build. A make function must not ask for the same form, as it would wait on
  // itself.
  std::call_once(lazy.Once, [&] {
    lazy.Value = make();
    BuildCount.fetch_add(1);
  });
  return lazy.Value;
}

// One total across the forms, so it reaches 5 when all have been built.
int BrushSheet::Builds() const { return BuildCount.load(); }

const std::vector<Brush>& BrushSheet::Brushes() const {
  return Get(BrushList, [&] {
    std::vector<Brush> list;
    // Blank tips are left out, so an index here need not match the one in Tips().
    for (const auto& tip : TipList)
      if (HasInk(*tip)) list.push_back({tip, 0.0f});
    return list;
  });
}

const std::vector<Brush>& BrushSheet::OrientedBrushes() const {
  return Get(OrientedList, [&] {
    std::vector<Brush> list;
    // With this threshold and weight, three opaque pixels (765) still give angle 0, while four
    // (1020) are enough to be measured.
    for (const auto& tip : TipList)
      if (HasInk(*tip)) list.push_back({tip, BrushKit::DominantAngle(*tip, 20, 1000.0)});
    return list;
  });
}

const std::vector<Brush>& BrushSheet::AllOrientedBrushes() const {
  return Get(AllOrientedList, [&] {
    std::vector<Brush> list;
    // Blank tips stay in, with angle 0, so indices match Tips().
    for (const auto& tip : TipList) list.push_back({tip, BrushKit::DominantAngle(*tip, 0, 1.0)});
    return list;
  });
}

const std::vector<OldBrush>& BrushSheet::KnifeTips() const {
  return Get(KnifeList, [&] {
    std::vector<OldBrush> list;
    for (const auto& tip : TipList) {
      KnifeFit fit(*tip);
      // Tips without a hull are skipped before an angle is searched for, so this list can be
      // shorter than Tips().
      if (!fit.Hull.empty()) list.push_back(fit.MakeBrush(fit.BestAngle()));
    }
    return list;
  });
}

const std::vector<BgrImage>& BrushSheet::LegacyMasks() const {
  return Get(MaskList, [&] {
    std::vector<BgrImage> list;
    for (const auto& tip : TipList) list.push_back(MaskToImage(*tip));
    return list;
  });
}

}  // namespace gr
