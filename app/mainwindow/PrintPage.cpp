/*
 * Works out where a picture lands on a page, in preview units and in device pixels, and composites
 * a picture over white paper. Both layouts take the margin off first, then pick the picture's
 * scale by the same three modes and centre the result, so the preview shows the proportions of the
 * print. Change a scaling rule in one and the other has to follow. The functions keep no state
 * between calls.
 */
#include "app/mainwindow/PrintPage.h"

#include <algorithm>

#include "core/effects/WorkTeam.h"

namespace gr {

namespace {

constexpr double MmPerInch = 25.4;

PrintBox Box(double left, double top, double right, double bottom) {
  return {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right), static_cast<float>(bottom)};
}

}  // namespace

PrintPreviewPage PrintPreviewLayout(double width, double height, const PrinterSetup* printer, bool landscape,
                                    int32_t pictureWidth, int32_t pictureHeight, const PrintChoice& choice) {
  PrintPreviewPage page;
  if (printer) {
    page.PageWidthMm = printer->Width * MmPerInch / printer->Dpi;
    page.PageHeightMm = printer->Height * MmPerInch / printer->Dpi;
  } else {
    page.PageWidthMm = landscape ? 297 : 210;
    page.PageHeightMm = landscape ? 210 : 297;
  }
  // The tighter direction decides, with 20 units kept free on both sides. A 640 × 880 preview of
  // A4 portrait gives min(600 / 210, 840 / 297) = 2.83 units per millimetre. The preview has to be
  // larger than 40 units both ways, or the scale is zero or negative.
  const double k = std::min((width - 40) / page.PageWidthMm, (height - 40) / page.PageHeightMm);
  page.Scale = k;
  const double left = (width - page.PageWidthMm * k) / 2;
  const double top = (height - page.PageHeightMm * k) / 2;
  const double right = left + page.PageWidthMm * k, bottom = top + page.PageHeightMm * k;
  page.Page = Box(left, top, right, bottom);
  const double m = choice.Margin * k;
  const double pl = left + m, pt = top + m, pr = right - m, pb = bottom - m;
  page.Printable = Box(pl, pt, pr, pb);
  if (choice.Scaling == PrintScaling::StretchToFill) {
    page.Picture = page.Printable;
    return page;
  }
  // Original size goes from pixels to inches to millimetres to preview units: at 300 dpi and k = 3
  // one picture pixel covers 3 × 25.4 / 300 = 0.254 units.
  const double s = choice.Scaling == PrintScaling::OriginalSize
                       ? k * MmPerInch / choice.Dpi
                       : std::min((pr - pl) / pictureWidth, (pb - pt) / pictureHeight);
  const double w = pictureWidth * s, h = pictureHeight * s;
  const double x = pl + (pr - pl - w) / 2, y = pt + (pb - pt - h) / 2;
  page.Picture = Box(x, y, x + w, y + h);
  return page;
}

PrintBox PrintRectOn(const PrinterSetup& printer, int32_t pictureWidth, int32_t pictureHeight,
                     const PrintChoice& choice) {
  // The margin in device pixels: 10 mm at 300 dpi is about 118.
  const double f = choice.Margin * printer.Dpi / MmPerInch;
  const double W = printer.Width, H = printer.Height;
  if (choice.Scaling == PrintScaling::StretchToFill) return Box(f, f, W - f, H - f);
  // Device pixels per picture pixel. A 300 dpi picture on a 600 dpi printer gets 2 in original
  // size, whatever the page size.
  const double l = choice.Scaling == PrintScaling::OriginalSize
                       ? printer.Dpi / choice.Dpi
                       : std::min((W - 2 * f) / pictureWidth, (H - 2 * f) / pictureHeight);
  const double left = f + (W - 2 * f) / 2 - pictureWidth * l / 2;
  const double top = f + (H - 2 * f) / 2 - pictureHeight * l / 2;
  return Box(left, top, left + pictureWidth * l, top + pictureHeight * l);
}

std::vector<uint32_t> FlattenOverWhite(const PixelBuffer& picture) {
  std::vector<uint32_t> flat(picture.Pixels.size());
  const int64_t width = picture.Width;
  // A row is read and written by its own call, so the workers need no locking.
  WorkTeam{}.For(picture.Height, [&](int64_t y) {
    const uint32_t* from = picture.Pixels.data() + y * width;
    uint32_t* to = flat.data() + y * width;
    for (int64_t x = 0; x < width; ++x) {
      const uint32_t p = from[x];
      // One subtraction and one addition handle all three channels. A premultiplied channel is at
      // most its alpha, so c + 255 − a stays within a byte and nothing carries over: 0x80404040
      // becomes 0x80BFBFBF.
      to[x] = PixelBuffer::IsOpaque(p) ? p : p - (p >> 24) * 0x010101u + 0xFFFFFFu;
    }
  });
  return flat;
}

}  // namespace gr
