// Small vector pictures built in code for the vector tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/vector/VectorPicture.h"

namespace gr::test {

// A closed polygon through the points (the first is the start).
inline LoopRef Polygon(std::initializer_list<Point> points) {
  std::vector<Point> all(points);
  std::vector<VectorSegment> segments;
  // Starts at 1 because the first point is the loop's start, and adds no segment back to it: four
  // corners give three lines. At least one point is required, as front() needs an element.
  for (size_t i = 1; i < all.size(); ++i) segments.push_back(VectorSegment::Line(all[i]));
  return std::make_shared<const VectorLoop>(std::move(segments), all.front());
}

// Runs clockwise with y pointing down; expected path strings depend on this order.
inline LoopRef RectLoop(float left, float top, float right, float bottom) {
  return Polygon({{left, top}, {right, top}, {right, bottom}, {left, bottom}});
}

inline VectorShape Shape(uint32_t colour, std::vector<LoopRef> loops) {
  VectorShape shape;
  shape.Color = colour;
  shape.Loops = MakeArray(std::move(loops));
  return shape;
}

inline VectorShape RectShape(uint32_t colour, float left, float top, float right, float bottom) {
  return Shape(colour, {RectLoop(left, top, right, bottom)});
}

// Fields not set here keep their defaults, and tests change them afterwards.
inline VectorPicture Picture(int32_t width, int32_t height, std::vector<VectorShape> shapes) {
  VectorPicture picture;
  picture.Width = width;
  picture.Height = height;
  picture.Shapes = MakeArray(std::move(shapes));
  return picture;
}

// Pixels are packed as 0xAARRGGBB: 0x80123456 has alpha 0x80 and red 0x12.
inline uint32_t Alpha(uint32_t pixel) { return pixel >> 24; }
inline uint32_t Red(uint32_t pixel) { return (pixel >> 16) & 0xFF; }
inline uint32_t Green(uint32_t pixel) { return (pixel >> 8) & 0xFF; }
inline uint32_t Blue(uint32_t pixel) { return pixel & 0xFF; }

inline uint32_t At(const PixelBuffer& buffer, int32_t x, int32_t y) {
  // Rows follow one another; widening y first keeps the product out of 32-bit arithmetic. The
  // position must lie inside the buffer.
  return buffer.Pixels[static_cast<size_t>(y) * buffer.Width + x];
}

}  // namespace gr::test
