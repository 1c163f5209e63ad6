/*
 * Serves the display images of undo steps from one program-wide list of (picture, image) pairs
 * kept in order of use. ImageOf searches it and, on a miss, copies the pixels through ToImage and
 * stores the pair through Remember.
 */
#include "app/mainwindow/HistoryStep.h"

#include <algorithm>

namespace gr {
namespace {

std::vector<std::pair<HistoryStep::Picture, HistoryStep::Picture>>& TheCache() {
  static std::vector<std::pair<HistoryStep::Picture, HistoryStep::Picture>> cache;
  return cache;
}

}  // namespace

std::function<void(const HistoryStep::Picture&)> HistoryStep::ImageMade;

std::tuple<HistoryStep::Picture, HistoryStep::Picture, HistoryStep::Picture, HistoryStep::Picture,
           HistoryStep::Vectors>
HistoryStep::Deconstruct() const {
  // Braces evaluate left to right, so when Source is Buffer itself the second lookup finds the
  // image the first one made.
  return {Buffer, Image(), Source, SourceImage(), Vector};
}

HistoryStep::Picture HistoryStep::ImageOf(const Picture& buffer) {
  if (!buffer) return nullptr;
  auto& cache = TheCache();
  auto found = std::find_if(cache.begin(), cache.end(), [&](const auto& pair) { return pair.first == buffer; });
  if (found != cache.end()) {
    // Moves the hit to the front and keeps the others' order, so the back stays the least recently
    // used.
    std::rotate(cache.begin(), found, found + 1);
    return cache.front().second;
  }
  return Remember(buffer, ToImage(*buffer));
}

HistoryStep::Picture HistoryStep::Remember(const Picture& buffer, Picture image) {
  auto& cache = TheCache();
  cache.insert(cache.begin(), {buffer, image});
  if (cache.size() > CacheSize) cache.pop_back();
  return image;
}

const std::vector<std::pair<HistoryStep::Picture, HistoryStep::Picture>>& HistoryStep::Cache() { return TheCache(); }

void HistoryStep::ClearCache() { TheCache().clear(); }

HistoryStep::Picture HistoryStep::ToImage(const PixelBuffer& buffer) {
  auto image = std::make_shared<const PixelBuffer>(buffer);
  if (ImageMade) ImageMade(image);
  return image;
}

}  // namespace gr
