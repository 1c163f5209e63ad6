// Zero-filled storage for whole pictures and planes. Before it is first
// written, storage of several megabytes is offered to the system for 2 MiB
// pages: on machines where the first touch of each small page is costly
// (virtual machines above all) a fresh 12-megapixel picture then costs a few
// milliseconds instead of hundreds. The contents are the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

// Asks for large pages over the whole 2 MiB pages inside [data, data + bytes)
// when the range is large enough to hold some; a system without them ignores it.
void AdviseLargePages(const void* data, size_t bytes);

// AdviseLargePages, then, for storage of several megabytes, the first touch
// of its pages shared among the workers: the system clears each fresh page
// on the thread that touches it first, and on a virtual machine that costs
// ten times more than writing the page. The range is left zeroed; it must be
// storage the caller owns and has not yet filled.
void PrepareLargeStorage(void* data, size_t bytes);

// count zeros.
template <typename T>
std::vector<T> ZeroedVector(size_t count) {
  std::vector<T> values;
  values.reserve(count);
  PrepareLargeStorage(values.data(), count * sizeof(T));
  values.resize(count);
  return values;
}

// Gives a vector's storage back. (Assigning {} to a vector only empties it:
// the braces pick the initializer-list assignment, which keeps the storage.)
template <typename T, typename Allocator>
void ReleaseStorage(std::vector<T, Allocator>& values) {
  std::vector<T, Allocator>().swap(values);
}

// A copy of values in storage prepared as ZeroedVector's.
template <typename T>
std::vector<T> CopiedVector(const std::vector<T>& values) {
  std::vector<T> copy;
  copy.reserve(values.size());
  PrepareLargeStorage(copy.data(), values.size() * sizeof(T));
  copy.assign(values.begin(), values.end());
  return copy;
}

// A transparent width x height picture (sizes of at least 0).
inline PixelBuffer NewPicture(int32_t width, int32_t height) {
  PixelBuffer picture;
  picture.Pixels = ZeroedVector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height));
  picture.Width = width;
  picture.Height = height;
  return picture;
}

// A width x height picture of one colour, written once (rather than zeroed
// and then filled).
inline PixelBuffer FilledPicture(int32_t width, int32_t height, uint32_t colour) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  PixelBuffer picture;
  picture.Pixels.reserve(count);
  PrepareLargeStorage(picture.Pixels.data(), count * sizeof(uint32_t));
  picture.Pixels.assign(count, colour);
  picture.Width = width;
  picture.Height = height;
  return picture;
}

}  // namespace gr
