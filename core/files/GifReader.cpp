// GIF through giflib: the first frame, placed on the logical screen (the
// rest of the screen transparent), its transparent colour as alpha 0.
// Interlaced frames arrive in passes, so they are collected first.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "core/files/PictureLimit.h"
#include "core/files/PictureReader.h"
#include "core/files/RegularFile.h"

namespace gr {
namespace {

// The stream travels in UserData, as given to DGifOpen. At the end of the file the count returned
// is smaller than length, which giflib takes as a read error.
int ReadFromFile(GifFileType* gif, GifByteType* bytes, int length) {
  return static_cast<int>(std::fread(bytes, 1, static_cast<size_t>(length), static_cast<FILE*>(gif->UserData)));
}

class GifReader final : public PictureReader {
 public:
  ~GifReader() override {
    int error = 0;
    // giflib was given a read function instead of a file, so closing its handle leaves the stream
    // open, and the stream is closed separately afterwards.
    if (Gif != nullptr) DGifCloseFile(Gif, &error);
    if (File != nullptr) std::fclose(File);
  }

  bool Start(const std::filesystem::path& path) {
    File = RegularFile::OpenStream(path);
    if (File == nullptr) return false;
    int error = 0;
    Gif = DGifOpen(File, ReadFromFile, &error);
    if (Gif == nullptr || !FindFirstFrame()) return false;
    const GifImageDesc& frame = Gif->Image;
    // Without a usable screen size the frame itself becomes the picture, and Left and Top stay 0.
    if (Gif->SWidth > 0 && Gif->SHeight > 0) {
      PictureWidth = Gif->SWidth;
      PictureHeight = Gif->SHeight;
      Left = frame.Left;
      Top = frame.Top;
    } else {
      PictureWidth = frame.Width;
      PictureHeight = frame.Height;
    }
    return PictureWidth > 0 && PictureHeight > 0 && frame.Width > 0 && frame.Height > 0;
  }

  bool ReadRows(RowSink& sink) override {
    const GifImageDesc& frame = Gif->Image;
    // A frame's own colours take precedence over the map shared by the file.
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : Gif->SColorMap;
    if (map == nullptr) return false;
    std::array<uint32_t, 256> palette{};  // indices outside the map stay transparent
    for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
      const GifColorType& c = map->Colors[i];
      palette[static_cast<size_t>(i)] = 0xFF000000u | uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue;
    }
    // Done after the map is copied, since the transparent index usually has a colour there as
    // well.
    if (Transparent >= 0) palette[static_cast<size_t>(Transparent)] = 0;

    const int frameWidth = frame.Width, frameHeight = frame.Height;
    std::vector<GifPixelType> indices;  // the interlaced frame, or one line
    if (frame.Interlace) {
      if (!FitsPictureLimit(frameWidth, frameHeight)) return false;
      indices.resize(static_cast<size_t>(frameWidth) * static_cast<size_t>(frameHeight));
      // With 10 rows, the passes deliver rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and
      // 9.
      static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = start[pass]; y < frameHeight; y += step[pass]) {
          if (DGifGetLine(Gif, &indices[static_cast<size_t>(y) * frameWidth], frameWidth) != GIF_OK) return false;
        }
      }
    } else {
      indices.resize(static_cast<size_t>(frameWidth));
    }
    for (int y = 0; y < PictureHeight; ++y) {
      uint32_t* row = sink.Row(y);
      std::fill(row, row + PictureWidth, 0u);
      const int frameRow = y - Top;
      if (frameRow >= 0 && frameRow < frameHeight) {
        const GifPixelType* line = indices.data();
        if (frame.Interlace) {
          // Lines of a frame that is not interlaced are read in step with the screen rows, so one
          // line of memory is enough. They come from the stream in order, which means the rows can
          // be read once per reader.
          line += static_cast<size_t>(frameRow) * frameWidth;
        } else if (DGifGetLine(Gif, indices.data(), frameWidth) != GIF_OK) {
          return false;
        }
        // Clips the frame to the screen: with a screen 100 wide, Left 90 and a frame 20 wide, x
        // runs from 0 to 9 and fills columns 90 to 99.
        for (int x = std::max(0, -Left); x < frameWidth && Left + x < PictureWidth; ++x) {
          row[Left + x] = palette[line[x]];
        }
      }
      sink.Done(y);
    }
    return true;
  }

 private:
  // Reads up to the first image descriptor, taking the transparent colour
  // from the graphics control block that precedes it.
  bool FindFirstFrame() {
    for (;;) {
      GifRecordType type;
      if (DGifGetRecordType(Gif, &type) != GIF_OK) return false;
      // This reads just the frame's description. The pixel data stays next in the stream, where
      // ReadRows picks it up.
      if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(Gif) == GIF_OK;
      if (type != EXTENSION_RECORD_TYPE) return false;
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(Gif, &code, &block) != GIF_OK) return false;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) Transparent = control.TransparentColor;
      }
      // The remaining blocks of an extension have to be read to the end, or the next record type
      // would be taken from the middle of its data.
      while (block != nullptr) {
        if (DGifGetExtensionNext(Gif, &block) != GIF_OK) return false;
      }
    }
  }

  GifFileType* Gif = nullptr;
  FILE* File = nullptr;
  // -1 when the frame has no transparent colour.
  int Transparent = -1;
  int Left = 0;
  int Top = 0;
};

}  // namespace

std::unique_ptr<PictureReader> OpenGifReader(const std::filesystem::path& path) {
  return StartReader<GifReader>(path);
}

}  // namespace gr
