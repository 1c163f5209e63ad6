// The rows of a decoded AVIF image, converted from YUV to premultiplied
// B, G, R, A a band at a time and handed to a sink in order. Each band is
// converted with a margin of rows above and below, so subsampled chroma is
// upsampled across band borders exactly as in one conversion of the whole
// picture.
#pragma once

#include <avif/avif.h>

#include "core/files/PictureReader.h"

namespace gr {

// False when libavif cannot convert the image.
bool ConvertAvifRows(const avifImage& image, RowSink& sink);

}  // namespace gr
