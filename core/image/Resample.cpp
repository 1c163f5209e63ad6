/*
 * Scales, blurs and composites pictures, sharing the work among a WorkTeam. Downscale weighs
 * source pixels with tables from TentTaps, in one pass across and one down, while Resize and
 * CompositeUp draw through an ImageSampler set up by SampleInto. Bands cuts the picture into
 * overlapping stripes and sends each through Blur, which picks a method by sigma. Each task writes
 * only its own rows of the shared result, and this is what lets tasks run side by side without
 * locks.
 */
#include "core/image/Resample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "core/Errors.h"
#include "core/effects/WorkTeam.h"
#include "core/image/Blend.h"
#include "core/image/BlurImageFilter.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/SmallBlur.h"
#include "core/image/Vec4.h"

namespace gr::Resample {
namespace {

// A stripe keeps 128 rows and is blurred with up to 32 more on each side, so that kept rows next
// to a cut still see their real neighbours. Rows beyond that margin have no influence on the
// stripe.
constexpr int32_t kStripeRows = 128;
constexpr int32_t kStripeMargin = 32;

void RequireSize(int32_t width, int32_t height, const char* what) {
  if (width < 1 || height < 1) {
    throw ArgumentError(std::string(what) + ": target size " + std::to_string(width) + " x " +
                        std::to_string(height) + " is empty");
  }
}

void RequirePicture(const PixelBuffer& picture, const char* what) {
  if (picture.Width < 1 || picture.Height < 1) throw ArgumentError(std::string(what) + ": the picture is empty");
}

// Draws the whole source over the rectangle (0, 0, width, height) of the
// device, in ranges of rows on the workers: emit(first, count, sampler)
// renders and stores rows first .. first + count - 1.
template <typename Emit>
void SampleInto(const PixelBuffer& source, int32_t width, int32_t height, const SamplingOptions& sampling,
                Emit emit) {
  AffineMap map = AffineMap::RectToRect(0, 0, width, height, 0, 0, source.Width, source.Height);
  // One sampler serves all ranges, so emit receives it as const and must store only the rows it
  // was given.
  ImageSampler sampler(source, sampling, TileMode::Clamp, map, 0, 0, width, height);
  WorkTeam team;
  team.ForRanges(height, [&](int64_t first, int64_t end) {
    emit(static_cast<int32_t>(first), static_cast<int32_t>(end - first), sampler);
  });
}

}  // namespace

// Lists, for each target pixel, the source pixels under a tent centred on it and their weights.
// Going from 8 to 4 gives s = 2, r = 2 and 5 taps; target 0 has its centre at 1 and raw weights
// 0.25, 0.75, 0.75, 0.25, 0. Their sum is 2, so 0.125, 0.375, 0.375, 0.125, 0 are stored, for
// indices 0, 0, 1, 2, 3.
TapTable TentTaps(int32_t sourceLength, int32_t targetLength) {
  if (sourceLength < 1 || targetLength < 1) {
    throw ArgumentError("tent taps need lengths of at least 1 (source " + std::to_string(sourceLength) +
                        ", target " + std::to_string(targetLength) + ")");
  }
  double s = static_cast<double>(sourceLength) / targetLength;
  // The tent widens with the reduction so that no source pixel is skipped. When enlarging it stays
  // at 1, which is linear interpolation between neighbours.
  double r = std::max(1.0, s);
  TapTable table;
  table.Taps = ToInt32(std::ceil(2.0 * r) + 1.0);
  const size_t taps = static_cast<size_t>(table.Taps);
  table.Index.resize(static_cast<size_t>(targetLength) * taps);
  table.Weight.resize(static_cast<size_t>(targetLength) * taps);
  for (int32_t i = 0; i < targetLength; ++i) {
    double c = (i + 0.5) * s;
    double g = std::floor(c - r);
    double sum = 0.0;
    size_t base = static_cast<size_t>(i) * taps;
    for (size_t j = 0; j < taps; ++j) {
      double p = g + static_cast<double>(j);
      double w = 1.0 - std::fabs((p + 0.5 - c) / r);
      if (!(w > 0.0)) w = 0.0;
      // Only the index is clamped, while the weight keeps the unclamped position, so edge pixels
      // stand in for those outside the picture.
      table.Index[base + j] = static_cast<int32_t>(std::clamp(p, 0.0, static_cast<double>(sourceLength - 1)));
      table.Weight[base + j] = static_cast<float>(w);
      sum += w;
    }
    for (size_t j = 0; j < taps; ++j) {
      // Weights then add up to 1 and a flat area keeps its colour. The sum cannot be zero, as the
      // source pixel nearest the centre is at most 0.5 away and weighs at least 0.5.
      table.Weight[base + j] = static_cast<float>(static_cast<double>(table.Weight[base + j]) / sum);
    }
  }
  return table;
}

PixelBuffer Downscale(const PixelBuffer& source, int32_t width, int32_t height) {
  RequireSize(width, height, "Downscale");
  RequirePicture(source, "Downscale");
  const TapTable across = TentTaps(source.Width, width);
  const TapTable down = TentTaps(source.Height, height);
  const size_t tw = static_cast<size_t>(width), sw = static_cast<size_t>(source.Width);
  // Premultiplied channel sums of target width x source height, not rounded.
  // Every sum is written by the first pass, so the storage is not cleared
  // first: its pages are first touched by the workers that write them.
  const size_t sums = tw * static_cast<size_t>(source.Height);
  std::unique_ptr<Vec4[]> plane = std::make_unique_for_overwrite<Vec4[]>(sums);
  AdviseLargePages(plane.get(), sums * sizeof(Vec4));
  WorkTeam team;
  team.For(source.Height, [&](int64_t y) {
    const uint32_t* row = &source.Pixels[static_cast<size_t>(y) * sw];
    Vec4* out = &plane[static_cast<size_t>(y) * tw];
    for (size_t x = 0; x < tw; ++x) {
      Vec4 acc = Splat(0.0f);
      size_t base = x * static_cast<size_t>(across.Taps);
      for (int32_t j = 0; j < across.Taps; ++j) {
        acc += Unpack(row[across.Index[base + static_cast<size_t>(j)]]) * Splat(across.Weight[base + static_cast<size_t>(j)]);
      }
      out[x] = acc;
    }
  });
  PixelBuffer result = NewPicture(width, height);
  // Each target row reads several rows of plane, so the first pass must have finished for the
  // whole picture by now.
  team.For(height, [&](int64_t y) {
    uint32_t* out = &result.Pixels[static_cast<size_t>(y) * tw];
    size_t base = static_cast<size_t>(y) * static_cast<size_t>(down.Taps);
    for (size_t x = 0; x < tw; ++x) {
      Vec4 acc = Splat(0.0f);
      for (int32_t j = 0; j < down.Taps; ++j) {
        size_t k = base + static_cast<size_t>(j);
        acc += Splat(down.Weight[k]) * plane[static_cast<size_t>(down.Index[k]) * tw + x];
      }
      uint32_t pixel = 0;
      for (int c = 0; c < 4; ++c) {
        // Adding 0.5 and truncating rounds to nearest: 254.7 becomes 255.2 and is stored as 255.
        // The limits keep a sum slightly outside 0 to 255 from spilling into the neighbouring
        // channel.
        float v = acc[c] + 0.5f;
        uint32_t channel = v > 0.0f ? static_cast<uint32_t>(std::min(v, 255.0f)) : 0u;
        pixel |= channel << (8 * c);
      }
      out[x] = pixel;
    }
  });
  return result;
}

// Zero or negative sigma gives a plain copy, values below 2 go to SmallBlur, and 2 and above to
// the general filter with clamped edges.
PixelBuffer Blur(const PixelBuffer& source, float sigma) {
  if (sigma <= 0.0f) return source.Clone();
  if (sigma < 2.0f) return SmallBlur::Blur(source, sigma, false);
  BlurImageFilter filter(sigma, sigma, TileMode::Clamp);
  return ApplyFilter(source, filter);
}

std::vector<Stripe> Stripes(int32_t height) {
  std::vector<Stripe> stripes;
  for (int32_t y0 = 0; y0 < height; y0 += kStripeRows) {
    int32_t rows = std::min(y0 + kStripeRows, height) - y0;
    // A height of 300 gives rows 0-127 cut from 0-159, rows 128-255 cut from 96-287, and rows
    // 256-299 cut from 224-299.
    stripes.push_back({y0, rows, std::max(0, y0 - kStripeMargin), std::min(y0 + rows + kStripeMargin, height)});
  }
  return stripes;
}

PixelBuffer Bands(const PixelBuffer& source, float sigma) {
  PixelBuffer result = NewPicture(source.Width, source.Height);
  const std::vector<Stripe> stripes = Stripes(source.Height);
  const size_t w = static_cast<size_t>(source.Width);
  WorkTeam team;
  team.For(static_cast<int64_t>(stripes.size()), [&](int64_t k) {
    const Stripe& s = stripes[static_cast<size_t>(k)];
    PixelBuffer blurred = Blur(source.Crop(0, s.CropTop, source.Width, s.CropEnd - s.CropTop), sigma);
    // Skips the margin above the kept rows: none for the first stripe, 32 rows for the others. The
    // margin below is left out by copying only Rows rows.
    auto from = blurred.Pixels.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(s.First - s.CropTop) * w);
    std::copy(from, from + static_cast<ptrdiff_t>(static_cast<size_t>(s.Rows) * w),
              result.Pixels.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(s.First) * w));
  });
  return result;
}

PixelBuffer ApplyFilter(const PixelBuffer& source, const ImageFilter& filter) {
  PixelBuffer filtered = filter.Apply(source);
  if (filtered.Width == source.Width && filtered.Height == source.Height) return filtered;
  // A filter that changes the size is drawn at (0, 0) and cut to the source's frame.
  PixelBuffer result = NewPicture(source.Width, source.Height);
  // The smaller of the two sizes keeps the copy inside both pictures, whichever side is larger.
  int32_t w = std::min(source.Width, filtered.Width), h = std::min(source.Height, filtered.Height);
  for (int32_t y = 0; y < h; ++y) {
    auto from = filtered.Pixels.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * static_cast<size_t>(filtered.Width));
    std::copy(from, from + w, result.Pixels.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * static_cast<size_t>(source.Width)));
  }
  return result;
}

PixelBuffer Resize(const PixelBuffer& source, int32_t width, int32_t height, const SamplingOptions& sampling,
                   bool unpremultiply) {
  RequireSize(width, height, "Resize");
  RequirePicture(source, "Resize");
  PixelBuffer result = NewPicture(width, height);
  const size_t w = static_cast<size_t>(width);
  SampleInto(source, width, height, sampling, [&](int32_t first, int32_t count, const ImageSampler& sampler) {
    sampler.RenderRows(first, count, &result.Pixels[static_cast<size_t>(first) * w], w);
  });
  // Runs once all rows are rendered. The returned buffer then holds straight colour, so it must
  // not be passed to code that expects the usual premultiplied pixels.
  if (unpremultiply) result.Pixels = result.ReadUnpremultiplied();
  return result;
}

PixelBuffer CompositeUp(const PixelBuffer& reduced, const PixelBuffer& full, const SamplingOptions& sampling) {
  // This test comes first, so an empty full picture gives an empty copy even when reduced is empty
  // too.
  if (full.Width < 1 || full.Height < 1) return full.Clone();
  RequirePicture(reduced, "CompositeUp");
  // The stretched picture goes straight into the result, and full under it.
  PixelBuffer result = NewPicture(full.Width, full.Height);
  const size_t w = static_cast<size_t>(full.Width);
  SampleInto(reduced, full.Width, full.Height, sampling, [&](int32_t first, int32_t count, const ImageSampler& sampler) {
    const size_t begin = static_cast<size_t>(first) * w, end = begin + static_cast<size_t>(count) * w;
    sampler.RenderRows(first, count, &result.Pixels[begin], w);
    // Blends in place: each pixel just rendered is laid over full and overwritten with the
    // outcome, within this range only.
    for (size_t i = begin; i < end; ++i) result.Pixels[i] = Blend::SourceOver(result.Pixels[i], full.Pixels[i]);
  });
  return result;
}

}  // namespace gr::Resample
