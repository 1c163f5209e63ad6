/*
 * Erases a painted stroke by running the fills on one cropped copy of the picture and pasting that
 * copy into a clone, so a throw on the way leaves the inputs alone. FindFrame, Prepare and
 * MakePlan come first and settle in picture coordinates where to work; from the crop on, the
 * planes are indexed from the working rectangle's corner. The seam fill runs before the line
 * search and the patch fill, which close what it leaves open. Two planes travel along: the hole
 * still to close, and the synthesised marks that end up in the returned map.
 */
#include "core/retouch/SmartEraser.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/Errors.h"
#include "core/effects/WorkTeam.h"
#include "core/image/Numerics.h"
#include "core/retouch/GuessRepair.h"
#include "core/retouch/PatchFill.h"
#include "core/retouch/SeamFill.h"
#include "core/retouch/StructureLines.h"

namespace gr::SmartEraser {

namespace {

constexpr int64_t kMaxWork = 6'000'000;
constexpr int32_t kPainted = 32;
constexpr int32_t kFrameTolerance = 24;
// The distance of a pixel not reached yet; with the largest step of 3 added it still fits an
// int32_t.
constexpr int32_t kFar = 0x3FFFFFFF;

using Plane = std::vector<uint8_t>;

// The result may reach outside the picture or have negative corners, so it has to be intersected
// with the frame before it is used for indexing.
Rect Grow(const Rect& r, int32_t dx, int32_t dy) { return {r.X0 - dx, r.Y0 - dy, r.X1 + dx, r.Y1 + dy}; }

size_t At(int32_t x, int32_t y, int32_t width) {
  return static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(width);
}

bool Painted(const PixelBuffer& mask, int32_t x, int32_t y) { return AlphaAt(mask, x, y) >= kPainted; }

// body(y) for every row 0..h-1 on the workers; a row writes only itself.
void ForRows(int32_t h, const std::function<void(int32_t)>& body) {
  WorkTeam().For(h, [&](int64_t y) { body(static_cast<int32_t>(y)); });
}

// The stroke pixels of r as a plane of r's size.
Plane StrokePlane(const PixelBuffer& mask, const Rect& r) {
  Plane hole(static_cast<size_t>(r.Area()), 0);
  for (int32_t y = r.Y0; y < r.Y1; ++y) {
    for (int32_t x = r.X0; x < r.X1; ++x) {
      if (Painted(mask, x, y)) hole[At(x - r.X0, y - r.Y0, r.Width())] = 1;
    }
  }
  return hole;
}

// The per-byte rounded mean of n pixels.
uint32_t MeanPixel(const std::array<uint64_t, 4>& sums, int64_t n) {
  // n must be positive. Adding n / 2 rounds to nearest: a sum of 7 over 2 pixels gives (7 + 1) / 2
  // = 4. A byte's mean cannot pass 255, so the four shifted parts never run into each other.
  uint32_t mean = 0;
  for (int c = 0; c < 4; ++c) {
    mean |= static_cast<uint32_t>((sums[static_cast<size_t>(c)] + static_cast<uint64_t>(n / 2)) / static_cast<uint64_t>(n))
            << (8 * c);
  }
  return mean;
}

// The width of the uniform band along one side; pixel(j, i) is the i-th
// pixel of line j counted from that side's edge, n pixels per line.
template <typename Pixel>
int32_t BandWidth(int32_t lines, int32_t n, Pixel pixel) {
  // Walks inward and moves width only where a uniform stretch ends: at a uniform line of another
  // colour, or at a busy line that leaves the border colour. Ten black lines followed by picture
  // content give 10. A picture of one colour throughout never shows such an end and gives 0.
  int32_t width = 0;
  uint32_t border = 0;
  bool seenUniform = false;
  int32_t run = 0;
  if (n <= 0) return 0;
  for (int32_t j = 0; j < lines; ++j) {
    std::array<uint64_t, 4> sums{};
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t p = pixel(j, i);
      for (int c = 0; c < 4; ++c) sums[static_cast<size_t>(c)] += (p >> (8 * c)) & 255u;
    }
    const uint32_t mean = MeanPixel(sums, n);
    int32_t outliers = 0;
    for (int32_t i = 0; i < n; ++i) outliers += ColourDistance(pixel(j, i), mean) > kFrameTolerance ? 1 : 0;
    // Uniform means that at most 5 % of the pixels stray from the line's mean: of 100 pixels 5
    // may, 6 may not.
    if (int64_t{20} * outliers <= n) {
      if (seenUniform && ColourDistance(border, mean) > kFrameTolerance) width = j;
      // The border follows the latest uniform line, so a band that shades slowly is compared step
      // by step and not with its first line.
      border = mean;
      seenUniform = true;
      run = 0;
    } else {
      // Only the first busy line after a uniform one can end the band, and only when at least half
      // of its pixels have left the border colour; a band line with some writing on it does not.
      if (seenUniform && run == 0) {
        int32_t away = 0;
        for (int32_t i = 0; i < n; ++i) away += ColourDistance(pixel(j, i), border) > kFrameTolerance ? 1 : 0;
        if (int64_t{2} * away >= n) width = j;
      }
      // Up to 16 busy lines in a row are passed over, so a further band behind them still counts;
      // the 17th ends the search.
      if (++run > 16) break;
    }
  }
  return width;
}

void CheckInputs(const PixelBuffer& picture, const PixelBuffer& mask, const SynthesisMap* map) {
  // Mask and picture are indexed with the same coordinates, so the pixel count alone is not
  // enough: a 10 x 6 mask has as many pixels as a 6 x 10 picture but would be read at the wrong
  // places.
  if (mask.Width != picture.Width || mask.Height != picture.Height ||
      mask.Pixels.size() != picture.Pixels.size()) {
    throw ArgumentError(fmt::format("the stroke mask is {} x {}, not of the picture's size {} x {}", mask.Width,
                                    mask.Height, picture.Width, picture.Height));
  }
  if (map != nullptr && map->size() != picture.Pixels.size()) {
    throw ArgumentError(fmt::format("the synthesis map holds {} bytes, not the picture's {} pixels", map->size(),
                                    picture.Pixels.size()));
  }
}

// The seam fill of the band (in working-rectangle coordinates): fills pixels
// there and returns the seam map over the whole working rectangle.
Plane SeamFillBand(std::vector<uint32_t>& pixels, const Plane& hole, const Plane& protect, int32_t w, int32_t h,
                   const Rect& band, const Plan& plan, const std::function<void(int)>& progress) {
  std::vector<uint32_t> bandPixels = Crop(pixels, w, band);
  Plane bandHole = Crop(hole, w, band);
  Plane bandProtect = Crop(protect, w, band);
  Plane bandMap;
  const int32_t bw = band.Width(), bh = band.Height();
  if (plan.Vertical) {
    SeamFill(bandPixels, bandHole, bandProtect, bw, bh, plan.Thickness, bandMap, progress);
  } else {
    // SeamFill takes one pixel out of each row, so a stroke running across is turned to run down
    // first. The turned planes are bh wide and bw high, which is why the sizes are swapped here
    // and again on the way back.
    std::vector<uint32_t> across = Transpose(bandPixels, bw, bh);
    SeamFill(across, Transpose(bandHole, bw, bh), Transpose(bandProtect, bw, bh), bh, bw, plan.Thickness, bandMap,
             progress);
    bandPixels = Transpose(across, bh, bw);
    bandMap = Transpose(bandMap, bh, bw);
  }
  Paste(pixels, w, band, bandPixels);
  // Outside the band the flags stay 0, which later reads as neither moved nor open.
  Plane seams(hole.size(), 0);
  Paste(seams, w, band, bandMap);
  return seams;
}

// The hole the later fills close after a seam fill: the pixels it left as
// hole and the 7 x 7 squares around the pixels that stood beside its seams.
Plane HoleAfterSeams(const Plane& seams, int32_t w, int32_t h) {
  Plane hole(seams.size(), 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t flags = seams[At(x, y, w)];
      if ((flags & kCellHole) != 0) {
        hole[At(x, y, w)] = 1;
      } else if ((flags & kCellBesideSeam) != 0) {
        // The square is clipped at the plane's edges: a flag at (1, 5) marks columns 0 to 4 and
        // rows 2 to 8. The marks go to a separate plane, so they do not spread further squares.
        for (int32_t yy = std::max(0, y - 3); yy <= std::min(h - 1, y + 3); ++yy) {
          for (int32_t xx = std::max(0, x - 3); xx <= std::min(w - 1, x + 3); ++xx) hole[At(xx, yy, w)] = 1;
        }
      }
    }
  }
  return hole;
}

}  // namespace

Rect FindFrame(const PixelBuffer& picture) {
  const int32_t wp = picture.Width, hp = picture.Height;
  const auto px = [&](int32_t x, int32_t y) { return picture.Pixels[At(x, y, wp)]; };
  // Only the middle half of each side is sampled, for a width of 1000 the columns 250 to 749, so a
  // band on the neighbouring sides does not disturb the line means.
  const int32_t c0 = wp / 4, rowLength = wp - wp / 4 - c0;
  const int32_t r0 = hp / 4, columnLength = hp - hp / 4 - r0;
  // Each search goes at most three eighths deep, so two opposite bands cannot meet and at least a
  // quarter of the picture stays between them.
  const int32_t rows = 3 * hp / 8, columns = 3 * wp / 8;
  const int32_t top = BandWidth(rows, rowLength, [&](int32_t j, int32_t i) { return px(c0 + i, j); });
  const int32_t bottom = BandWidth(rows, rowLength, [&](int32_t j, int32_t i) { return px(c0 + i, hp - 1 - j); });
  const int32_t left = BandWidth(columns, columnLength, [&](int32_t j, int32_t i) { return px(j, r0 + i); });
  const int32_t right = BandWidth(columns, columnLength, [&](int32_t j, int32_t i) { return px(wp - 1 - j, r0 + i); });
  Rect frame{0, 0, wp, hp};
  // A band counts only together with its opposite: a plain sky at the top alone leaves the frame
  // at full height.
  if (top >= 1 && bottom >= 1) {
    frame.Y0 = top;
    frame.Y1 = hp - bottom;
  }
  if (left >= 1 && right >= 1) {
    frame.X0 = left;
    frame.X1 = wp - right;
  }
  return frame;
}

Prepared Prepare(const PixelBuffer& mask, const SynthesisMap& map, const Rect& frame, const Rect& stroke) {
  Prepared out;
  out.Stroke = stroke;
  const Rect s = Intersect(stroke, frame);
  if (s.IsEmpty()) return out;
  int64_t n = 0, fresh = 0;
  const Plane strokeHole = StrokePlane(mask, s);
  for (int32_t y = s.Y0; y < s.Y1; ++y) {
    for (int32_t x = s.X0; x < s.X1; ++x) {
      if (strokeHole[At(x - s.X0, y - s.Y0, s.Width())] == 0) continue;
      ++n;
      if (map[At(x, y, mask.Width)] == 0) ++fresh;
    }
  }
  // True when less than a fifth of the stroke covers original pixels: with 100 stroke pixels, 19
  // fresh ones give 95 < 100, 20 do not.
  const bool mostlyOld = 5 * fresh < n;
  // How far around the stroke earlier inventions matter, in pixels: a hole size of 40 gives 60 + 8
  // = 68.
  const int32_t m = Clamp(3 * HoleSize(strokeHole, s.Width(), s.Height()) / 2 + 8, 16, 96);

  // Chamfer distance to the stroke over G, in two sequential passes.
  const Rect g = Intersect(Grow(s, m, m), frame);
  const int32_t gw = g.Width(), gh = g.Height();
  std::vector<int32_t> d(static_cast<size_t>(g.Area()), kFar);
  for (int32_t y = 0; y < gh; ++y) {
    for (int32_t x = 0; x < gw; ++x) {
      if (Painted(mask, g.X0 + x, g.Y0 + y)) d[At(x, y, gw)] = 0;
    }
  }
  const auto relax = [&](int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t step) {
    const int32_t nx = x + dx, ny = y + dy;
    if (nx < 0 || ny < 0 || nx >= gw || ny >= gh) return;
    int32_t& here = d[At(x, y, gw)];
    here = std::min(here, d[At(nx, ny, gw)] + step);
  };
  // Both passes use values written moments before in the same pass, so their rows must run in this
  // order and cannot go to the workers. This one carries distances right and down, the next one
  // left and up.
  for (int32_t y = 0; y < gh; ++y) {
    for (int32_t x = 0; x < gw; ++x) {
      relax(x, y, -1, 0, 2);
      relax(x, y, 0, -1, 2);
      relax(x, y, -1, -1, 3);
      relax(x, y, 1, -1, 3);
    }
  }
  for (int32_t y = gh - 1; y >= 0; --y) {
    for (int32_t x = gw - 1; x >= 0; --x) {
      relax(x, y, 1, 0, 2);
      relax(x, y, 0, 1, 2);
      relax(x, y, 1, 1, 3);
      relax(x, y, -1, 1, 3);
    }
  }

  Plane near(d.size(), 0);
  Rect box{};
  bool any = false;
  for (int32_t y = 0; y < gh; ++y) {
    for (int32_t x = 0; x < gw; ++x) {
      const int32_t v = d[At(x, y, gw)];
      // Straight steps cost 2 and diagonal ones 3, so the limit of m pixels reads 2 * m here: with
      // m = 16, 16 straight steps (32) are inside and 11 diagonal ones (33) are not. Zero is the
      // stroke itself.
      if (v <= 0 || v > 2 * m || map[At(g.X0 + x, g.Y0 + y, mask.Width)] == 0) continue;
      near[At(x, y, gw)] = 1;
      const Rect one{g.X0 + x, g.Y0 + y, g.X0 + x + 1, g.Y0 + y + 1};
      box = any ? Union(box, one) : one;
      any = true;
    }
  }
  if (!any) return out;
  if (mostlyOld) {
    for (int32_t y = 0; y < gh; ++y) {
      for (int32_t x = 0; x < gw; ++x) {
        // The stroke joins the invented pixels so that HoleSize measures both as one area; the
        // mask itself stays as it is on this path.
        if (d[At(x, y, gw)] == 0) near[At(x, y, gw)] = 1;
      }
    }
    out.ExtraSize = HoleSize(near, gw, gh);
    return out;
  }
  out.Widened = mask.Clone();
  for (int32_t y = 0; y < gh; ++y) {
    for (int32_t x = 0; x < gw; ++x) {
      // Fully opaque, so Painted accepts it. The write goes to the clone, as Erase still needs the
      // user's own mask to restore pixels afterwards.
      if (near[At(x, y, gw)] != 0) out.Widened->Pixels[At(g.X0 + x, g.Y0 + y, mask.Width)] = 0xFFFFFFFFu;
    }
  }
  out.Stroke = Union(stroke, box);
  return out;
}

int32_t BlockMask(const PixelBuffer& mask, const SynthesisMap& map, const Rect& r) {
  const int32_t across = r.Width() / 8, down = r.Height() / 8;
  int32_t clean = 0;
  for (int32_t by = 0; by < down; ++by) {
    for (int32_t bx = 0; bx < across; ++bx) {
      bool dirty = false;
      for (int32_t y = r.Y0 + 8 * by; y < r.Y0 + 8 * by + 8 && !dirty; ++y) {
        for (int32_t x = r.X0 + 8 * bx; x < r.X0 + 8 * bx + 8; ++x) {
          if (Painted(mask, x, y) || map[At(x, y, mask.Width)] != 0) {
            dirty = true;
            break;
          }
        }
      }
      clean += dirty ? 0 : 1;
    }
  }
  return clean;
}

Rect WorkingRect(const Rect& box, const Rect& band, const Rect& frame, int32_t& margin) {
  Rect r = Union(Intersect(Grow(box, margin, margin), frame), band);
  // band must contain box. The margin falls in whole numbers (700, 525, 393, ...) down to 0, where
  // the union is then the band itself and the loop ends however large that is.
  while (r.Area() > kMaxWork && r != band) {
    margin = 3 * margin / 4;
    r = Union(Intersect(Grow(box, margin, margin), frame), band);
  }
  return r;
}

Plan MakePlan(const PixelBuffer& mask, const SynthesisMap* map, const Rect& frame, const Rect& stroke, int32_t extra) {
  Plan plan;
  plan.Box = Intersect(stroke, frame);
  if (plan.Box.IsEmpty()) return plan;
  const Rect& b = plan.Box;
  const Plane hole = StrokePlane(mask, b);
  std::vector<int32_t> rowCount(static_cast<size_t>(b.Height()), 0), columnCount(static_cast<size_t>(b.Width()), 0);
  for (int32_t y = 0; y < b.Height(); ++y) {
    for (int32_t x = 0; x < b.Width(); ++x) {
      const int32_t v = hole[At(x, y, b.Width())];
      rowCount[static_cast<size_t>(y)] += v;
      columnCount[static_cast<size_t>(x)] += v;
    }
  }
  const int32_t maxRow = *std::max_element(rowCount.begin(), rowCount.end());
  const int32_t maxColumn = *std::max_element(columnCount.begin(), columnCount.end());
  // The fullest column and row decide, counted in painted pixels and not in box sides: a stroke 20
  // wide and 300 high gives maxRow 20 and maxColumn 300, so it runs down with thickness 20.
  plan.Vertical = maxColumn >= maxRow;
  plan.Thickness = std::min(maxRow, maxColumn);
  if (plan.Thickness == 0) return plan;
  for (const int32_t c : rowCount) plan.Painted += c;
  const int32_t t = plan.Thickness;
  plan.Size = std::min(t, HoleSize(hole, b.Width(), b.Height()));
  // The band gets more room across the stroke than along it once the stroke is thick: a thickness
  // of 60 gives 90 beside and 60 along, one of 20 gives 48 both ways.
  const int32_t along = std::max(48, t), beside = std::max(48, 3 * t / 2);
  plan.Band = Intersect(plan.Vertical ? Grow(b, beside, along) : Grow(b, along, beside), frame);
  // A size of 100 gives 150 + 24 = 174 pixels; small holes still get 64.
  plan.Margin = Clamp(RoundToInt32(1.5 * std::max(plan.Size, extra)) + 24, 64, 700);
  Rect r = WorkingRect(b, plan.Band, frame, plan.Margin);
  if (map != nullptr) {
    // Asks for clean material of twice the painted area. 10,000 painted pixels need 20,000 clean
    // ones, which is 313 blocks of 64.
    const int64_t wanted = std::max<int64_t>(2 * plan.Painted, 4096);
    while (r != frame && r.Area() <= kMaxWork && 64 * int64_t{BlockMask(mask, *map, r)} < wanted) {
      // Grows by at least 64 pixels a side, or a quarter of the longer side: 400 x 300 becomes 600
      // x 500 where the frame allows. The loop thus reaches the frame if nothing else stops it.
      const int32_t g = std::max(64, std::max(r.Width(), r.Height()) / 4);
      r = Intersect(Grow(r, g, g), frame);
    }
  }
  plan.Work = r;
  return plan;
}

EraseResult Erase(const std::shared_ptr<const PixelBuffer>& picture, const PixelBuffer& mask,
                  const std::shared_ptr<const SynthesisMap>& map, Rect& stroke, const Guess& guess,
                  const std::function<void(int)>& progress) {
  if (picture == nullptr) throw ArgumentError("there is no picture to erase from");
  CheckInputs(*picture, mask, map.get());
  const EraseResult unchanged{picture, map};
  const Rect frame = FindFrame(*picture);
  Prepared prepared;
  prepared.Stroke = stroke;
  if (map != nullptr) prepared = Prepare(mask, *map, frame, stroke);
  // The fills see this mask, perhaps the widened one; mask stays the user's own stroke.
  const PixelBuffer& work = prepared.Widened ? *prepared.Widened : mask;
  const Plan plan = MakePlan(work, map.get(), frame, prepared.Stroke, prepared.ExtraSize);
  if (plan.Thickness == 0) {
    stroke = prepared.Stroke;
    return unchanged;
  }

  const Rect& r = plan.Work;
  const int32_t w = r.Width(), h = r.Height(), pw = picture->Width;
  std::vector<uint32_t> pixels = Crop(picture->Pixels, pw, r);
  Plane hole(pixels.size(), 0), synthesised(pixels.size(), 0);
  ForRows(h, [&](int32_t y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = At(x, y, w);
      hole[i] = Painted(work, r.X0 + x, r.Y0 + y) ? 1 : 0;
      if (map != nullptr) synthesised[i] = (*map)[At(r.X0 + x, r.Y0 + y, pw)] != 0 ? 1 : 0;
    }
  });
  // Taken before this erase adds its own marks: the patch fill is to know the earlier inventions
  // apart from the pixels now being filled.
  const Plane prior = synthesised;

  std::optional<std::vector<uint32_t>> guessed;
  if (guess) {
    guessed = guess(pixels, hole, w, h);
    if (guessed && guessed->size() != pixels.size()) {
      throw ArgumentError(fmt::format("the network's guess holds {} pixels, not {} x {}", guessed->size(), w, h));
    }
  }
  const std::vector<uint32_t>* guessPlane = guessed ? &*guessed : nullptr;

  const Rect band{plan.Band.X0 - r.X0, plan.Band.Y0 - r.Y0, plan.Band.X1 - r.X0, plan.Band.Y1 - r.Y0};
  // The cost estimate is made in double because the product can exceed 32 bits. A band of 1000 x
  // 1000 passes at thickness 600 (720 million) and not at 700 (840 million); the whole hole then
  // goes to the patch fill.
  const bool seamFill = guessPlane == nullptr &&
                        static_cast<double>(band.Width()) * (1.2 * plan.Thickness) * band.Height() <= 800'000'000.0;
  const Plane seams = seamFill ? SeamFillBand(pixels, hole, synthesised, w, h, band, plan, progress) : hole;
  ForRows(h, [&](int32_t y) {
    for (size_t i = At(0, y, w); i < At(0, y + 1, w); ++i) {
      // Any seam flag counts, also that of a pixel merely moved, since it no longer shows what the
      // picture had there.
      if (hole[i] != 0 || seams[i] != 0) synthesised[i] = 1;
    }
  });
  const Plane rest = seamFill ? HoleAfterSeams(seams, w, h) : hole;
  const int32_t size = std::min(HoleSize(rest, w, h), plan.Size);
  std::vector<Seg> segs = FindLines(pixels, rest, w, h, size, guessPlane);
  ForRows(h, [&](int32_t y) {
    for (size_t i = At(0, y, w); i < At(0, y + 1, w); ++i) {
      if (rest[i] == 1) synthesised[i] = 1;
    }
  });
  // Uses the larger of the remaining hole's size and ExtraSize, so a stroke over old inventions is
  // filled at the scale of the whole invented area.
  PatchFill(pixels, rest, prior, w, h, std::max(size, prepared.ExtraSize), std::move(segs), guessPlane, progress)
      .Run();
  if (guessPlane != nullptr) RepairWithGuess(pixels, *guessPlane, rest, w, h, size);
  if (prepared.Widened) {
    // The widened pixels only kept earlier inventions out of the sources:
    // outside the user's own stroke the picture stays as it was.
    ForRows(h, [&](int32_t y) {
      for (int32_t x = 0; x < w; ++x) {
        if (!Painted(mask, r.X0 + x, r.Y0 + y)) pixels[At(x, y, w)] = picture->Pixels[At(r.X0 + x, r.Y0 + y, pw)];
      }
    });
  }

  auto result = std::make_shared<PixelBuffer>(picture->Clone());
  Paste(result->Pixels, pw, r, pixels);
  auto resultMap = map != nullptr ? std::make_shared<SynthesisMap>(*map)
                                  : std::make_shared<SynthesisMap>(picture->Pixels.size(), 0);
  // Turns 0 and 1 into the map's 0 and 255. The plane started from the old map, so pasting it over
  // the rectangle keeps earlier marks.
  for (uint8_t& v : synthesised) v = static_cast<uint8_t>(v * 255);
  Paste(*resultMap, pw, r, synthesised);
  if (progress) progress(100);
  // Written only after the last progress call, which may throw; a cancelled erase leaves the
  // caller's stroke untouched.
  stroke = prepared.Stroke;
  return {std::move(result), std::move(resultMap)};
}

}  // namespace gr::SmartEraser
