/*
 * Sets a picture into a frame image whose see-through window is found by scanning the frame's
 * pixels. The window is measured on first need and cached under a mutex, and the size, placement
 * and drawing steps all start from that cached rectangle. To build a result, the frame and margin
 * are checked, the outer size is computed, then mat, picture, inner shadow and stretched frame are
 * painted in that order, so later layers cover the edges of earlier ones. The picture's place is
 * finally recorded on the result for later blending.
 */
#include "core/effects/photolab/Frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/Errors.h"
#include "core/effects/WorkTeam.h"
#include "core/image/LargeVectors.h"
#include "core/image/MaskBlur.h"
#include "core/image/Numerics.h"
#include "core/image/Paint.h"
#include "core/image/Path.h"
#include "core/image/SurfaceLimit.h"

namespace gr {
namespace {

constexpr int32_t kBuiltinCount = 10;

// Alpha sits in the top byte, so one comparison of the whole word tests it: 0xFB000000 passes,
// while 0xFAFFFFFF, with alpha 250, does not.
bool Solid(uint32_t pixel) { return pixel > 0xFAFFFFFFu; }

// True when no pixel of the rectangle has any alpha.
bool Clear(const PixelBuffer& image, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  for (int32_t y = top; y < bottom; ++y) {
    const uint32_t* row = image.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.Width);
    for (int32_t x = left; x < right; ++x) {
      if (row[x] >= 0x01000000u) return false;
    }
  }
  return true;
}

// The frame image stretched over the destination as a nine-patch around
// the centre rectangle: corners at their size, edges stretched along their
// length, the centre over the rest. Each patch is sampled only inside
// itself, so no patch bleeds into its neighbour; patches without any alpha
// draw nothing and are skipped.
void DrawNinePatch(Canvas& canvas, const PixelBuffer& image, const Combine::IntRect& centre, const Rect& destination) {
  // Four cut positions per axis bound the three patches. With an image 300 wide, a centre from 40
  // to 260 and a destination from 0 to 500, sx is 0, 40, 260, 300 and dx is 0, 40, 460, 500: the
  // corners stay 40 wide and the middle grows from 220 to 420.
  const std::array<int32_t, 4> sx{0, centre.Left, centre.Right, image.Width};
  const std::array<int32_t, 4> sy{0, centre.Top, centre.Bottom, image.Height};
  const std::array<float, 4> dx{destination.Left, destination.Left + static_cast<float>(centre.Left),
                                destination.Right - static_cast<float>(image.Width - centre.Right), destination.Right};
  const std::array<float, 4> dy{destination.Top, destination.Top + static_cast<float>(centre.Top),
                                destination.Bottom - static_cast<float>(image.Height - centre.Bottom),
                                destination.Bottom};
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      // Drops patches with no source pixels, such as a centre that touches the image edge, and
      // those squeezed to nothing by a small destination. The negated comparisons also reject NaN
      // coordinates.
      if (sx[i + 1] <= sx[i] || sy[j + 1] <= sy[j] || !(dx[i + 1] > dx[i]) || !(dy[j + 1] > dy[j])) continue;
      if (Clear(image, sx[i], sy[j], sx[i + 1], sy[j + 1])) continue;
      const PixelBuffer patch = image.Crop(sx[i], sy[j], sx[i + 1] - sx[i], sy[j + 1] - sy[j]);
      canvas.DrawImageRect(patch, Rect{0.0f, 0.0f, static_cast<float>(patch.Width), static_cast<float>(patch.Height)},
                           Rect{dx[i], dy[j], dx[i + 1], dy[j + 1]}, SamplingOptions::Linear());
    }
  }
}

// The even-odd ring between two rectangles, filled black at the alpha
// through a blur of sigma.
void ShadowRing(Canvas& canvas, const Rect& outer, const Rect& inner, float alpha, float sigma) {
  Path ring;
  ring.Rule = FillRule::EvenOdd;
  ring.AddRect(outer);
  ring.AddRect(inner);
  Paint paint;
  paint.AntiAlias = true;
  // Black needs just the alpha byte: 0.315 gives 80.325, rounded to 80, hence 0x50000000.
  paint.Colour = static_cast<uint32_t>(RoundEven(std::clamp(alpha, 0.0f, 1.0f) * 255.0f)) << 24;
  MaskBlur::Draw(canvas, sigma, [&](Canvas& target) { target.DrawPath(ring, paint); });
}

}  // namespace

Frame::Frame(std::string name, std::shared_ptr<const PixelBuffer> picture)
    : Name(std::move(name)), Picture(std::move(picture)) {}

const std::vector<std::shared_ptr<const Frame>>& Frame::Builtins() {
  // The static local is initialised once even when several threads arrive together. Inside, each
  // task writes its own slot of a list sized beforehand, so the slots need no lock. Files count
  // from 0 and names from 1: FL_0.webp becomes frame "1".
  static const std::vector<std::shared_ptr<const Frame>> builtins = [] {
    std::vector<std::shared_ptr<const Frame>> list(kBuiltinCount);
    WorkTeam team;
    team.For(kBuiltinCount, [&](int64_t i) {
      auto image = std::make_shared<const PixelBuffer>(BrushKit::LoadImage(fmt::format("FL_{}.webp", i)));
      list[static_cast<size_t>(i)] = std::make_shared<const Frame>(std::to_string(i + 1), std::move(image));
    });
    return list;
  }();
  return builtins;
}

Combine::IntRect Frame::FindOpening(const PixelBuffer& image) {
  const int32_t w = image.Width, h = image.Height;
  if (w <= 0 || h <= 0) return {};
  const int32_t cx = w / 2, cy = h / 2;
  auto at = [&](int32_t x, int32_t y) { return image.Pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + x]; };
  // The first solid pixel from the centre in steps of (dx, dy), as its
  // distance in steps; -1 when the edge comes first.
  auto firstSolid = [&](int32_t dx, int32_t dy) {
    // The centre pixel itself is step 0, so a solid centre returns 0 in all four directions.
    for (int32_t x = cx, y = cy, k = 0; x >= 0 && x < w && y >= 0 && y < h; x += dx, y += dy, ++k)
      if (Solid(at(x, y))) return k;
    return -1;
  };
  const int32_t left = firstSolid(-1, 0), right = firstSolid(1, 0), up = firstSolid(0, -1), down = firstSolid(0, 1);
  // Left and top move one pixel past the solid one, while right and bottom stop on it because they
  // are exclusive. For a width of 100 with solid pixels at 20 and 80, both searches return 30,
  // giving 21 and 80. A side without a solid pixel extends to the image edge.
  return {left < 0 ? 0 : cx - left + 1, up < 0 ? 0 : cy - up + 1, right < 0 ? w : cx + right,
          down < 0 ? h : cy + down};
}

Combine::IntRect Frame::Opening() const {
  // The lock spans both the test and the write, since const frames may be shared between threads.
  // It is not recursive, so nothing holding it may call Opening or a method that does. The result
  // is kept for good, so Picture must not be replaced after the first call.
  std::lock_guard<std::mutex> lock(Lock);
  if (!Found) Found = FindOpening(Picture ? *Picture : PixelBuffer());
  return *Found;
}

bool Frame::IsBorderless() const {
  const Combine::IntRect o = Opening();
  return Picture && o == Combine::IntRect{0, 0, Picture->Width, Picture->Height};
}

bool Frame::HasOpening() const {
  const Combine::IntRect o = Opening();
  return o.Right > o.Left && o.Bottom > o.Top;
}

std::pair<int32_t, int32_t> Frame::OuterSize(int32_t w, int32_t h, int32_t margin) const {
  const Combine::IntRect o = Opening();
  const int64_t fw = Picture ? Picture->Width : 0, fh = Picture ? Picture->Height : 0;
  // Summed in 64 bits so that large sizes reach the surface check unwrapped; narrowing comes after
  // it. A picture 800 wide with margin 10, in a frame 300 wide with an opening of 220, gives 800 +
  // 20 + 300 - 220 = 900.
  const int64_t width = int64_t{w} + 2 * int64_t{margin} + fw - o.Width();
  const int64_t height = int64_t{h} + 2 * int64_t{margin} + fh - o.Height();
  CheckDrawingSurface(width, height);
  return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

void Frame::DrawShadow(Canvas& canvas, const Rect& picture, int32_t strength) {
  if (strength <= 0 || picture.IsEmpty()) return;
  const float f = static_cast<float>(std::min(strength, 100)) / 100.0f;
  const float l = picture.Left, t = picture.Top, r = picture.Right, b = picture.Bottom;
  // The band width follows the shorter side and the strength: 1000 pixels at strength 100 give m =
  // 34 and o = 20.4. Both rings reach well outside the picture, and the clip leaves a strip m wide
  // at the top and left and one o wide at the right and bottom.
  const float m = std::min(r - l, b - t) * (0.03f * f + 0.004f);
  const float o = 0.6f * m;
  canvas.Save();
  canvas.ClipRect(picture, ClipOp::Intersect, false);
  // A dark band along the top and left edges, where the frame's inner edge
  // overhangs the picture ...
  ShadowRing(canvas, Rect{l - 4 * m, t - 4 * m, r + 8 * m, b + 8 * m}, Rect{l + m, t + m, r + 6 * m, b + 6 * m},
             0.9f * f, o);
  // ... and a lighter one along the right and bottom edges.
  ShadowRing(canvas, Rect{l - 8 * m, t - 8 * m, r + 4 * m, b + 4 * m}, Rect{l - 6 * m, t - 6 * m, r - o, b - o},
             0.315f * f, 0.9f * o);
  canvas.Restore();
}

void Frame::DrawAround(Canvas& canvas, const PixelBuffer& frameImage, const PixelBuffer& picture, int32_t margin,
                       uint32_t matColour, int32_t shadow, const SamplingOptions& sampling) const {
  const Combine::IntRect o = Opening();
  const auto [outerWidth, outerHeight] = OuterSize(picture.Width, picture.Height, margin);
  // The top-left corner patch is not stretched, so the opening starts at the same coordinates in
  // the result as in the frame image.
  const auto fl = static_cast<float>(o.Left), ft = static_cast<float>(o.Top);
  const auto fm = static_cast<float>(margin);
  const auto w = static_cast<float>(picture.Width), h = static_cast<float>(picture.Height);
  Paint mat;
  mat.Colour = matColour;
  canvas.DrawRect(Rect{fl - 1.0f, ft - 1.0f, fl + w + 2 * fm + 1.0f, ft + h + 2 * fm + 1.0f}, mat);
  const Rect place{fl + fm, ft + fm, fl + fm + w, ft + fm + h};
  if (picture.Width > 0 && picture.Height > 0) canvas.DrawImageRect(picture, Rect{0.0f, 0.0f, w, h}, place, sampling);
  DrawShadow(canvas, place, shadow);
  if (frameImage.Width > 0 && frameImage.Height > 0) {
    // The cut lines come from the opening of Picture, so frameImage must share Picture's size and
    // layout.
    DrawNinePatch(canvas, frameImage, o,
                  Rect{0.0f, 0.0f, static_cast<float>(outerWidth), static_cast<float>(outerHeight)});
  }
}

std::shared_ptr<const PixelBuffer> Frame::Apply(const PixelBuffer& picture, int32_t margin, uint32_t matColour,
                                                int32_t shadow, const SamplingOptions& sampling) const {
  if (!Picture || !HasOpening()) throw ArgumentError("the frame picture has no transparent opening");
  if (margin < 0) throw ArgumentError("a frame margin must be 0 or more");
  const auto [width, height] = OuterSize(picture.Width, picture.Height, margin);
  auto out = std::make_shared<PixelBuffer>(NewPicture(width, height));
  if (width > 0 && height > 0) {
    Canvas canvas(*out);
    DrawAround(canvas, *Picture, picture, margin, matColour, shadow, sampling);
    canvas.Flush();
  }
  const Combine::IntRect o = Opening();
  // This must match the rectangle DrawAround paints into: margin 10, opening left 40 and width 800
  // give 50 to 850.
  Combine::SetContent(out, Combine::Content{{margin + o.Left, margin + o.Top, margin + o.Left + picture.Width,
                                             margin + o.Top + picture.Height}});
  return out;
}

}  // namespace gr
