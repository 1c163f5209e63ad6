// Draws a picture through the core's samplers instead of the painter's own
// filtering: the device pixels the picture covers are computed with the
// chosen sampling (Mitchell cubic, bilinear with mipmaps, nearest) and then
// copied one to one. A picture that lands on the device pixels unscaled and
// at whole-pixel offsets is copied as it is.
#pragma once

#include <QImage>
#include <QRectF>
#include <QTransform>

#include "core/image/PixelBuffer.h"
#include "core/image/Sampling.h"

class QPainter;

namespace gr::SampledDraw {

// The premultiplied pixels of a picture as a picture (copied).
PixelBuffer FromImage(const QImage& image);

// A picture that shares nothing with the buffer.
QImage ToImage(const PixelBuffer& buffer);

// Draws the picture with picture-to-local transform placement (local: the
// painter's current coordinates), within the painter's clip.
void Draw(QPainter& painter, const PixelBuffer& picture, const QTransform& placement, const SamplingOptions& sampling);

// Draws the whole picture stretched into the rectangle.
void DrawInto(QPainter& painter, const PixelBuffer& picture, const QRectF& target, const SamplingOptions& sampling);

}  // namespace gr::SampledDraw
