// A mark laid over the result while the text tool is open: the one line of
// text or the logo, placed in picture pixels, turned about its centre and
// faded. What a press on a mark's chrome takes hold of, and the drag that
// follows, are described here too.
#pragma once

#include <QPointF>

namespace gr {

class FloatingMark {
 public:
  virtual ~FloatingMark() = default;

  float Angle = 0;    // degrees about the centre, clockwise on screen
  float Opacity = 1;  // 0..1
  bool Visible = false;
  double X = 0, Y = 0;  // top-left corner of the unturned mark

  // The mark's size in picture pixels.
  virtual double Width() const = 0;
  virtual double Height() const = 0;

  QPointF GetCenter() const { return {X + Width() / 2, Y + Height() / 2}; }
  void SetCenter(QPointF centre) {
    X = centre.x() - Width() / 2;
    Y = centre.y() - Height() / 2;
  }
};

// What a press on a mark grabs.
enum class Grip { None = 0, Opacity = 1, Close = 2, Apply = 3, Turn = 4, Corner = 5, Box = 6 };

// The mark under a point, the grip there, and for Corner its index (0
// top-left, 1 top-right, 2 bottom-left, 3 bottom-right, unturned).
struct MarkHit {
  FloatingMark* Mark = nullptr;
  gr::Grip Grip = gr::Grip::None;
  int Corner = -1;
};

// A drag on a mark, from the press to the release: the size at the press
// (the text's font size or the logo's scale), the angle and place then,
// and where the pointer went down (view units).
struct MarkDrag {
  bool Active = false;
  FloatingMark* Mark = nullptr;
  double StartSize = 0;
  gr::Grip Grip = gr::Grip::None;
  int Corner = -1;
  float StartAngle = 0;
  QPointF Press;
  double StartX = 0, StartY = 0;
};

}  // namespace gr
