/*
 * Each function starts from a default-constructed Style and sets only the fields in which its
 * shape differs, so a changed default reaches every style that leaves that field out, such as
 * TriesFactor in Mosaic and Triangles.
 */
#include <algorithm>
#include <cmath>

#include "core/effects/stylize/SpaceFilling.h"
#include "core/image/Numerics.h"

namespace gr::SpaceFilling {

Style Style::Mosaic() {
  Style s;
  s.RotationPeriod = 1.5707963267948966;
  s.EdgeLimitFine = 0.5;
  s.EdgeLimitMax = 0.85;
  s.ToleranceFine = 2.5;
  s.ToleranceFull = 1.5;
  return s;
}

Style Style::Circles() {
  Style s;
  s.RotationPeriod = 0.0;
  s.EdgeLimitFine = 0.55;
  s.EdgeLimitMax = 0.9;
  s.ToleranceFine = 3.5;
  s.ToleranceFull = 2.0;
  s.TriesFactor = 1.6;
  s.MinContourWidth = 2.5;
  s.GapResize = true;
  return s;
}

Style Style::Triangles() {
  Style s;
  // A third of a full turn, 2π/3, after which an equilateral triangle looks the same.
  s.RotationPeriod = 2.0943951023931953;
  s.EdgeLimitFine = 0.5;
  s.EdgeLimitMax = 0.85;
  s.ToleranceFine = 2.5;
  s.ToleranceFull = 1.5;
  s.GapSizeBase = 1.0;
  s.GapSizeSpread = 0.2;
  s.GapResize = true;
  return s;
}

}  // namespace gr::SpaceFilling
