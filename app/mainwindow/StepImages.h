// The display images of a step made from another one, made by the job's
// worker (a 12-megapixel image takes a while): one image shared when the new
// result is also the new source, an image of each picture otherwise; the
// source's image is left none when the old step's source is kept (the
// display-image cache, UI thread only, has that one).
#pragma once

#include <utility>

#include "app/mainwindow/HistoryStep.h"

namespace gr {

inline std::pair<HistoryStep::Picture, HistoryStep::Picture> StepImages(const HistoryStep& from,
                                                                        const HistoryStep::Picture& result,
                                                                        const HistoryStep::Picture& source) {
  HistoryStep::Picture image = HistoryStep::ToImage(*result);
  HistoryStep::Picture sourceImage = source == result        ? image
                                     : source == from.Source ? nullptr
                                                             : HistoryStep::ToImage(*source);
  return {std::move(image), std::move(sourceImage)};
}

}  // namespace gr
