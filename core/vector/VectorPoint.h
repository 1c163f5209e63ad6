// The point of the vector pictures: the drawing layer's single-precision
// point, in pixels of the picture at scale 1, y growing downwards.
#pragma once

#include "core/image/Point.h"
