// One undo step: the result picture, the source picture it was made from and
// the vector form of a vector result (or none). Pictures are never changed
// once pushed; steps compare pictures by identity.
//
// Beside each picture the window shows sits its display image, an immutable
// copy that the drawing controls share. The display images come from one
// program-wide cache of the six most recently used (picture, image) pairs,
// matched by the picture's identity; an image that leaves the cache lives on
// as long as a control still holds it. UI thread only, so nothing is locked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

class VectorPicture;

struct HistoryStep {
  using Picture = std::shared_ptr<const PixelBuffer>;
  using Vectors = std::shared_ptr<const VectorPicture>;

  Picture Buffer;  // never none
  Picture Source;  // the same object as Buffer for a freshly opened picture
  Vectors Vector;

  // The display images, through the cache.
  Picture Image() const { return ImageOf(Buffer); }
  Picture SourceImage() const { return ImageOf(Source); }
  // (Buffer, Image, Source, SourceImage, Vector).
  std::tuple<Picture, Picture, Picture, Picture, Vectors> Deconstruct() const;

  // The same three objects.
  bool operator==(const HistoryStep&) const = default;

  static constexpr size_t CacheSize = 6;
  // The cached display image of the picture, made and remembered when it is
  // not among the cached ones.
  static Picture ImageOf(const Picture& buffer);
  // Puts the pair in front of the cache, dropping the least recently used
  // pair past six; returns the image.
  static Picture Remember(const Picture& buffer, Picture image);
  // The cache, most recently used first.
  static const std::vector<std::pair<Picture, Picture>>& Cache();
  static void ClearCache();
  // A new display image of the picture (a copy of its pixels).
  static Picture ToImage(const PixelBuffer& buffer);
  // Called with each display image ToImage makes; tests and the benchmark
  // count conversions through it.
  static std::function<void(const Picture&)> ImageMade;
};

}  // namespace gr
