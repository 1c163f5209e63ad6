// One thumbnail of the history gallery. The gallery keeps only the small
// copy it shows; the picture itself is held by its history step (or the
// display cache) and, once nothing holds it any more, read again from the
// file it came from.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/mainwindow/MainWindowState.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class VectorPicture;

struct MainWindowState::GalleryItem {
  std::weak_ptr<const PixelBuffer> Buffer;
  std::weak_ptr<const VectorPicture> Vector;
  // The English name the tip shows: the file name, "Source image" or
  // "Grisaillerie image".
  std::string Name;
  // The file the picture can be read again from, when it came from one.
  std::optional<std::string> Path;
  int Width = 0;
  int Height = 0;
  // The copy of at most 204 pixels on its longer side, once it is made.
  std::shared_ptr<const PixelBuffer> Thumb;
};

}  // namespace gr
