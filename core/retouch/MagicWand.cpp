/*
 * Builds a selection by comparing pixels with the colour under each click, then turns it into a
 * mask picture or erases it from a copy. Select takes the clicks in order, has Fill compute the
 * matching pixels for each position and merges them into one byte array; Fill either floods
 * outwards from the position or tests the whole picture. ToPicture maps that array to white and
 * transparent pixels, and Cut reads only the alpha of such a picture. Selection bytes must be 0 or
 * 1, since the merging works bitwise.
 */
#include "core/retouch/MagicWand.h"

#include <cstdlib>
#include <utility>

#include "core/Errors.h"
#include "core/effects/WorkTeam.h"
#include "core/image/Resample.h"

namespace gr::MagicWand {

namespace {

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// The scan-line flood fill from (x, y): spans of pixels matching the seed's
// colour, joined to the spans above and below them (no diagonal steps).
void FloodFrom(const PixelBuffer& picture, int32_t x, int32_t y, int tolerance, Selection& selected) {
  const int32_t width = picture.Width, height = picture.Height;
  const uint32_t* pixels = picture.Pixels.data();
  // Every pixel is compared with this one colour and not with its neighbour, so a slow gradient
  // cannot carry the fill beyond the tolerance.
  const uint32_t seed = pixels[static_cast<size_t>(y) * width + x];
  auto index = [width](int32_t px, int32_t py) { return static_cast<size_t>(py) * static_cast<size_t>(width) + px; };
  // The selection doubles as the record of visited pixels, so it must arrive empty; a filled pixel
  // is never open again, which ends the loop.
  auto open = [&](int32_t px, int32_t py) {
    const size_t i = index(px, py);
    return selected[i] == 0 && Matches(pixels[i], seed, tolerance);
  };
  std::vector<std::pair<int32_t, int32_t>> stack{{x, y}};
  while (!stack.empty()) {
    const auto [px, py] = stack.back();
    stack.pop_back();
    // Another span may have filled this position since it was pushed.
    if (!open(px, py)) continue;
    int32_t left = px, right = px;
    while (left > 0 && open(left - 1, py)) --left;
    while (right + 1 < width && open(right + 1, py)) ++right;
    std::fill(selected.begin() + static_cast<std::ptrdiff_t>(index(left, py)),
              selected.begin() + static_cast<std::ptrdiff_t>(index(right, py)) + 1, uint8_t{1});
    for (const int32_t row : {py - 1, py + 1}) {
      if (row < 0 || row >= height) continue;
      bool inRun = false;
      for (int32_t column = left; column <= right; ++column) {
        const bool here = open(column, row);
        // One entry for each run of open pixels is enough, because the popped position widens to
        // both sides, also beyond this span. With columns 4, 5 and 7 open and 6 closed, only 4 and
        // 7 are pushed.
        if (here && !inRun) stack.emplace_back(column, row);
        inRun = here;
      }
    }
  }
}

}  // namespace

std::string Click::ToString() const {
  auto flag = [](bool b) { return b ? "True" : "False"; };
  return "Click { X = " + std::to_string(X) + ", Y = " + std::to_string(Y) + ", Add = " + flag(Add) +
         ", Remove = " + flag(Remove) + ", Invert = " + flag(Invert) + " }";
}

// Alpha is compared like the colour bytes. Tolerance 0 asks for equal pixels, 255 accepts any
// pair, and a negative one matches nothing.
bool Matches(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int da = static_cast<int>((a >> shift) & 255u) - static_cast<int>((b >> shift) & 255u);
    if (std::abs(da) > tolerance) return false;
  }
  return true;
}

Selection Fill(const PixelBuffer& picture, int32_t x, int32_t y, int tolerance, bool contiguous) {
  if (x < 0 || y < 0 || x >= picture.Width || y >= picture.Height) {
    throw ArgumentError("the wand's position (" + std::to_string(x) + ", " + std::to_string(y) +
                        ") lies outside the " + SizeText(picture.Width, picture.Height) + " picture");
  }
  const size_t width = static_cast<size_t>(picture.Width);
  Selection selected(picture.Pixels.size(), 0);
  if (contiguous) {
    FloodFrom(picture, x, y, tolerance, selected);
    return selected;
  }
  const uint32_t seed = picture.Pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
  // Each row writes only its own bytes of the selection, so the rows need no order among them.
  WorkTeam().For(picture.Height, [&](int64_t row) {
    const size_t start = static_cast<size_t>(row) * width;
    for (size_t i = start; i < start + width; ++i) selected[i] = Matches(picture.Pixels[i], seed, tolerance) ? 1 : 0;
  });
  return selected;
}

Selection Select(const PixelBuffer& picture, const std::vector<Click>& clicks, int tolerance, bool contiguous,
                 const CancelToken& cancel) {
  Selection selection(picture.Pixels.size(), 0);
  for (const Click& click : clicks) {
    cancel.ThrowIfCancellationRequested();
    // Tested before the position, so an inverting click works whatever its X and Y are.
    if (click.Invert) {
      for (uint8_t& s : selection) s ^= 1;
      continue;
    }
    if (click.X < 0 || click.Y < 0 || click.X >= picture.Width || click.Y >= picture.Height) continue;
    Selection m = Fill(picture, click.X, click.Y, tolerance, contiguous);
    if (click.Remove) {
      // m[i] ^ 1 is 0 exactly where the click matched, so those pixels are cleared and the others
      // keep their state.
      for (size_t i = 0; i < selection.size(); ++i) selection[i] &= m[i] ^ 1;
    } else if (click.Add) {
      for (size_t i = 0; i < selection.size(); ++i) selection[i] |= m[i];
    } else {
      selection = std::move(m);
    }
  }
  return selection;
}

PixelBuffer ToPicture(const Selection& selection, int32_t width, int32_t height, float feather) {
  // The signs are checked first, and the product is formed in 64 bits so that large sides do not
  // overflow.
  if (width < 0 || height < 0 || selection.size() != static_cast<uint64_t>(width) * static_cast<uint64_t>(height)) {
    throw ArgumentError("a selection of " + std::to_string(selection.size()) + " pixels does not fit a " +
                        SizeText(width, height) + " picture");
  }
  PixelBuffer picture(width, height);
  for (size_t i = 0; i < selection.size(); ++i) picture.Pixels[i] = selection[i] != 0 ? 0xFFFFFFFFu : 0u;
  if (feather > 0.05f) return Resample::Blur(picture, feather * 0.5f);
  return picture;
}

PixelBuffer Cut(const PixelBuffer& picture, const PixelBuffer& selection) {
  if (selection.Width != picture.Width || selection.Height != picture.Height) {
    throw ArgumentError("the selection is " + SizeText(selection.Width, selection.Height) + " pixels, the picture " +
                        SizeText(picture.Width, picture.Height));
  }
  PixelBuffer copy = picture.Clone();
  const size_t width = static_cast<size_t>(picture.Width);
  WorkTeam().For(picture.Height, [&](int64_t row) {
    const size_t start = static_cast<size_t>(row) * width;
    for (size_t i = start; i < start + width; ++i) {
      const uint32_t s = selection.Pixels[i];
      // True when the alpha byte is 0; such pixels keep their value untouched.
      if (s <= 0x00FFFFFFu) continue;
      const uint32_t d = 255u - (s >> 24);
      const uint32_t p = copy.Pixels[i];
      uint32_t out = 0;
      // Alpha shrinks by the same factor as the colours, which keeps the premultiplied bytes in
      // proportion. A selection alpha of 128 gives d = 127 and turns a byte of 200 into 99; alpha
      // 255 clears the pixel.
      for (int shift = 0; shift < 32; shift += 8) out |= (((p >> shift) & 255u) * d / 255u) << shift;
      copy.Pixels[i] = out;
    }
  });
  return copy;
}

}  // namespace gr::MagicWand
