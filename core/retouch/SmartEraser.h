// The smart eraser's entry point: removes a painted stroke from a picture.
// It finds the frame bands to stay out of, picks a working rectangle around
// the stroke (at most 6,000,000 pixels, never less than the seam fill's
// band), runs the seam fill (without a network guess), the structure lines,
// the patch fill and the repair towards the guess on a copy of that
// rectangle, and pastes the result into a clone of the picture. The
// synthesis map (255 where some erase wrote invented pixels) comes back with
// every result and goes in again with the next erase of that result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "core/retouch/EraserPlanes.h"

namespace gr::SmartEraser {

// The network's picture of the whole working area (W x H pixels) from its
// pixels and hole (1 = to fill), or nothing.
using Guess = std::function<std::optional<std::vector<uint32_t>>(
    const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole, int32_t w, int32_t h)>;

using SynthesisMap = std::vector<uint8_t>;

struct EraseResult {
  std::shared_ptr<const PixelBuffer> Picture;
  std::shared_ptr<const SynthesisMap> Map;
};

// Removes the stroke (mask pixels of alpha 32 or more inside stroke) from
// the picture. map, when given, marks the pixels earlier erases invented;
// stroke may be widened and is written back. Progress goes to 100 and may
// throw to cancel; its errors pass through and leave every input as it was.
// When nothing is to erase the caller's own picture and map come back and
// no progress is reported. ArgumentError when the mask is not of the
// picture's size, the map not of its pixel count or the guess not of the
// working rectangle's; InvalidOperation from the patch fill when nothing
// around the stroke can serve as material.
EraseResult Erase(const std::shared_ptr<const PixelBuffer>& picture, const PixelBuffer& mask,
                  const std::shared_ptr<const SynthesisMap>& map, Rect& stroke, const Guess& guess = {},
                  const std::function<void(int)>& progress = {});

// The part of the picture inside uniform bands on opposite sides (a
// letterbox, a plain painted frame); the whole picture without them.
Rect FindFrame(const PixelBuffer& picture);

// How an erase over earlier invented pixels goes: either the mask stays
// and the hole size grows to cover them (ExtraSize), or Widened holds a
// copy of the mask that also covers the invented pixels near the stroke,
// and Stroke their box joined to the stroke's.
struct Prepared {
  std::optional<PixelBuffer> Widened;
  int32_t ExtraSize = 0;
  Rect Stroke;
};
Prepared Prepare(const PixelBuffer& mask, const SynthesisMap& map, const Rect& frame, const Rect& stroke);

// The number of whole 8 x 8 blocks of r (from its top-left corner) with no
// stroke pixel and no invented pixel.
int32_t BlockMask(const PixelBuffer& mask, const SynthesisMap& map, const Rect& r);

// Where one erase works, decided from the stroke alone.
struct Plan {
  Rect Box;   // the stroke's box inside the frame
  Rect Band;  // what the seam fill works on
  Rect Work;  // the working rectangle
  int32_t Thickness = 0;  // the stroke's width across its run
  int32_t Size = 0;       // its hole size, at most the thickness
  int32_t Margin = 0;     // the margin the working rectangle kept
  int64_t Painted = 0;    // stroke pixels in the box
  bool Vertical = false;  // the stroke runs down (or is square)
};

// The plan for a stroke inside the frame, with extra the hole size that
// Prepare added (map given: the rectangle grows until it holds clean blocks
// enough); Thickness 0 when there is nothing to erase.
Plan MakePlan(const PixelBuffer& mask, const SynthesisMap* map, const Rect& frame, const Rect& stroke, int32_t extra);

// (box grown by margin, inside frame) joined to band, with the margin cut to
// three quarters until it holds at most 6,000,000 pixels or is the band
// itself; margin is left at the value used.
Rect WorkingRect(const Rect& box, const Rect& band, const Rect& frame, int32_t& margin);

}  // namespace gr::SmartEraser
