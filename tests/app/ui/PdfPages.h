// Looking at a printed PDF page as a reader would: the first page rendered
// at 300 dpi by pdftoppm, and the box of everything on it that is not paper.
#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <climits>
#include <optional>

namespace gr::testing {

struct RenderedPdf {
  QImage Page;
  QRect Ink;  // the bounding box of every pixel that is not near white
};

// None without pdftoppm (the caller skips); a null page when it failed.
inline std::optional<RenderedPdf> RenderPdf(const QString& pdf) {
  const QString tool = QStandardPaths::findExecutable("pdftoppm");
  if (tool.isEmpty()) return std::nullopt;
  QProcess process;
  process.start(tool, {"-r", "300", "-png", "-singlefile", pdf, pdf + "-page"});
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return RenderedPdf{};
  RenderedPdf rendered{QImage(pdf + "-page.png").convertToFormat(QImage::Format_RGB32), {}};
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  for (int y = 0; y < rendered.Page.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(rendered.Page.constScanLine(y));
    for (int x = 0; x < rendered.Page.width(); ++x) {
      if (qRed(row[x]) > 240 && qGreen(row[x]) > 240 && qBlue(row[x]) > 240) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (right >= 0) rendered.Ink = QRect(QPoint(left, top), QPoint(right, bottom));
  return rendered;
}

}  // namespace gr::testing
