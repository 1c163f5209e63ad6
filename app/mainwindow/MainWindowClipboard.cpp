// The clipboard: the shown result goes out as a bitmap; a paste takes a
// picture file, else SVG text, else a bitmap, as a new source picture.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/Advanced.h"
#include "app/Controls/ImageView.h"
#include "app/mainwindow/MainWindow.h"
#include "core/files/PictureReader.h"

namespace gr {
namespace {

// 96 dots per inch.
constexpr int ClipboardDotsPerMeter = 3780;

}  // namespace

void MainWindow::CopyImage() {
  if (StepIndex < 0) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return;
  clipboard->setImage(ToClipboardBitmap(*Steps[StepIndex].Buffer));
}

QImage MainWindow::ToClipboardBitmap(const PixelBuffer& buffer) {
  // Premultiplied 0xAARRGGBB words are bytes B, G, R, A: the pixels go over
  // unchanged.
  QImage bitmap(buffer.Width, buffer.Height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < buffer.Height; ++y)
    std::memcpy(bitmap.scanLine(y), buffer.Pixels.data() + static_cast<size_t>(y) * buffer.Width,
                static_cast<size_t>(buffer.Width) * 4);
  bitmap.setDotsPerMeterX(ClipboardDotsPerMeter);
  bitmap.setDotsPerMeterY(ClipboardDotsPerMeter);
  return bitmap;
}

PixelBuffer MainWindow::FromBitmap(const QImage& bitmap) {
  const QImage pixels = bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  PixelBuffer buffer(pixels.width(), pixels.height());
  for (int y = 0; y < pixels.height(); ++y)
    std::memcpy(buffer.Pixels.data() + static_cast<size_t>(y) * buffer.Width, pixels.constScanLine(y),
                static_cast<size_t>(buffer.Width) * 4);
  return buffer;
}

QFuture<void> MainWindow::PasteImage() {
  if (RunningId != -1 || Busy) return Done();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return Done();
  const QMimeData* data = clipboard->mimeData();

  // A picture file, opened as from the open dialog (GIF files are skipped:
  // their bitmap, when there is one, is pasted instead).
  if (data != nullptr && data->hasUrls() && !data->urls().isEmpty()) {
    const QUrl url = data->urls().front();
    if (url.isLocalFile()) {
      const std::string path = url.toLocalFile().toStdString();
      std::error_code error;
      if (PictureFile::IsSupported(path) && LowerExtension(path) != ".gif" &&
          std::filesystem::is_regular_file(path, error))
        return LoadImageAsync(path).then([](bool) {});
    }
  }

  // SVG text: never tried as a bitmap, even when it yields nothing.
  const std::string text = clipboard->text().toStdString();
  if (text.find("<svg") != std::string::npos) {
    using Result = std::optional<PictureFile::Opened>;
    const int side = Advanced::SvgOpenSize();
    return Waiting<Result>([text, side] { return PictureFile::OpenSvg(text, side); })
        .then(this, [this](Result opened) {
          if (!opened || !opened->Buffer) return;
          ShowOpenedPicture(*opened, std::nullopt, true);
          View().ActualSize();
        });
  }

  const QImage bitmap = clipboard->image();
  if (!bitmap.isNull()) {
    PictureFile::Opened opened;
    opened.Buffer = std::make_shared<const PixelBuffer>(FromBitmap(bitmap));
    ShowOpenedPicture(opened, std::nullopt, true);
    View().ActualSize();
  }
  return Done();
}

}  // namespace gr
