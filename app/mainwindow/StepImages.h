// The display images of a step made from another one: one image shared
// when the new result is also the new source, the old step's source image
// when its source is kept, else an image of each picture.
#pragma once

#include <utility>

#include "app/mainwindow/HistoryStep.h"

namespace gr {

inline std::pair<HistoryStep::Picture, HistoryStep::Picture> StepImages(const HistoryStep& from,
                                                                        const HistoryStep::Picture& result,
                                                                        const HistoryStep::Picture& source) {
  HistoryStep::Picture image = HistoryStep::ToImage(*result);
  HistoryStep::Picture sourceImage = source == result        ? image
                                     : source == from.Source ? from.SourceImage()
                                                             : HistoryStep::ToImage(*source);
  return {std::move(image), std::move(sourceImage)};
}

}  // namespace gr
