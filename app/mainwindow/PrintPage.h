// Where the picture goes on the printed page: the preview's page, printable
// area and picture rectangles, the rectangle on the printer in device
// pixels, and the flattening of a picture over white paper.
#pragma once

#include <cstdint>
#include <vector>

#include "app/mainwindow/PrinterSetup.h"
#include "core/image/PixelBuffer.h"

namespace gr {

// Items of the scaling list, index = mode.
enum class PrintScaling { BestFit = 0, StretchToFill = 1, OriginalSize = 2 };

struct PrintChoice {
  PrintScaling Scaling = PrintScaling::BestFit;
  double Dpi = 300;     // picture pixels per inch, used by OriginalSize
  double Margin = 10;   // page margin in millimetres
};

struct PrintBox {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
  float Width() const { return Right - Left; }
  float Height() const { return Bottom - Top; }
  bool operator==(const PrintBox&) const = default;
};

// The preview of a page of preview width × height units: the page in
// millimetres (the printer's printable area, or A4 without a printer in the
// asked orientation), its scale, and the rectangles in preview units.
struct PrintPreviewPage {
  double PageWidthMm = 0, PageHeightMm = 0;
  double Scale = 0;  // preview units per millimetre
  PrintBox Page, Printable, Picture;
};

// The layout of a pictureWidth × pictureHeight picture in a preview of that
// size; the page keeps a border of at least 20 units.
PrintPreviewPage PrintPreviewLayout(double width, double height, const PrinterSetup* printer, bool landscape,
                                    int32_t pictureWidth, int32_t pictureHeight, const PrintChoice& choice);

// The picture's rectangle on the printer in device pixels; in OriginalSize it
// may reach beyond the margins and the page (the printer clips it).
PrintBox PrintRectOn(const PrinterSetup& printer, int32_t pictureWidth, int32_t pictureHeight,
                     const PrintChoice& choice);

// The picture composited over white, row by row on the effects' workers:
// each colour channel c of a premultiplied pixel with alpha a becomes
// c + 255 − a; the alpha byte stays.
std::vector<uint32_t> FlattenOverWhite(const PixelBuffer& picture);

}  // namespace gr
