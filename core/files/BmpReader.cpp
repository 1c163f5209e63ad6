// Windows bitmaps, read by the program itself: 1, 4 and 8 bits with a
// palette (also RLE4 and RLE8), 16, 24 and 32 bits with the standard or
// given channel masks. Uncompressed rows are read from the file one at a
// time in top-to-bottom order, whichever order the file stores them in.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <vector>

#include "core/files/PictureLimit.h"
#include "core/files/PictureReader.h"
#include "core/files/PixelPacking.h"
#include "core/files/RegularFile.h"

namespace gr {
namespace {

enum Compression : uint32_t { Rgb = 0, Rle8 = 1, Rle4 = 2, Bitfields = 3, AlphaBitfields = 6 };

// Little-endian values put together byte by byte, so p needs no alignment and the machine's own
// byte order plays no part.
uint32_t U16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

// One colour channel held under a bit mask, scaled to 0..255.
struct Channel {
  uint32_t Mask = 0;
  int Shift = 0;
  uint64_t Max = 0;

  // Mask 0x7C00 gives Shift 10 and Max 31. A zero mask leaves Max at 0, which Get never divides by
  // because it returns the caller's absent value first.
  explicit Channel(uint32_t mask = 0) : Mask(mask) {
    if (mask == 0) return;
    Shift = std::countr_zero(mask);
    Max = (uint64_t{mask} >> Shift);
  }
  uint32_t Get(uint32_t value, uint32_t absent) const {
    if (Mask == 0) return absent;
    uint64_t v = (value & Mask) >> Shift;
    // Adding half of Max rounds to the nearest value: with Max 31, v = 16 gives (4080 + 15) / 31 =
    // 132, and 31 gives 255. The sum is 64 bits wide because a mask may cover all 32 bits, and v *
    // 255 would then overflow.
    return static_cast<uint32_t>((v * 255 + Max / 2) / Max);
  }
};

class BmpReader final : public PictureReader {
 public:
  ~BmpReader() override {
    if (File != nullptr) std::fclose(File);
  }

  bool Start(const std::filesystem::path& path) {
    File = RegularFile::OpenStream(path);
    if (File == nullptr) return false;
    // Room for the file header, the longest info header accepted and 16 bytes more. A small file
    // may fill just part of it, so got is checked before fields are used; 26 bytes are the file
    // header plus the shortest info header, the one of 12 bytes.
    uint8_t head[14 + 124 + 16] = {};
    const size_t got = std::fread(head, 1, sizeof head, File);
    if (got < 26 || head[0] != 'B' || head[1] != 'M') return false;
    DataOffset = U32(head + 10);
    const uint32_t headerSize = U32(head + 14);
    const uint8_t* info = head + 14;
    int64_t width = 0, height = 0;
    uint32_t paletteEntry = 4, colours = 0, masksEnd = 14 + headerSize;
    if (headerSize == 12) {
      width = U16(info + 4);
      height = U16(info + 6);
      BitCount = static_cast<int>(U16(info + 10));
      paletteEntry = 3;
    } else if (headerSize >= 40 && headerSize <= 124 && got >= 14 + 40) {
      width = static_cast<int32_t>(U32(info + 4));
      height = static_cast<int32_t>(U32(info + 8));
      BitCount = static_cast<int>(U16(info + 14));
      Mode = U32(info + 16);
      colours = U32(info + 32);
      if (Mode == Bitfields || Mode == AlphaBitfields) {
        // A plain info header is followed by the masks; later headers hold
        // them at the same place.
        const uint8_t* masks = info + 40;
        // These masks lie outside the 40 header bytes, so a palette position counted from the
        // header size has to move past them.
        if (headerSize == 40) masksEnd += Mode == AlphaBitfields ? 16 : 12;
        if (got < 14 + 40 + 16) return false;
        Red = Channel(U32(masks));
        Green = Channel(U32(masks + 4));
        Blue = Channel(U32(masks + 8));
        // Without an alpha mask the channel stays empty and Convert takes each pixel as opaque.
        if (Mode == AlphaBitfields || headerSize >= 56) Alpha = Channel(U32(masks + 12));
      }
    } else {
      return false;
    }
    // A negative height marks rows stored from the top down. The value is held in 64 bits, so
    // negating the lowest 32-bit number cannot overflow; the result is then refused as larger than
    // INT32_MAX.
    if (height < 0) {
      TopDown = true;
      height = -height;
    }
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
    PictureWidth = static_cast<int>(width);
    PictureHeight = static_cast<int>(height);
    if (!ValidDepth()) return false;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, which gives 151
    // / 32 = 4 words, or 16 bytes. Width and depth have been checked by now, so Stride is at least
    // 4 and HoldsRows can divide by it.
    Stride = (static_cast<uint64_t>(width) * static_cast<uint64_t>(BitCount) + 31) / 32 * 4;
    if (!HoldsRows()) return false;
    if (BitCount <= 8) return ReadPalette(masksEnd, paletteEntry, colours);
    if (Mode == Rgb) {
      Red = Channel(BitCount == 16 ? 0x7C00 : 0xFF0000);
      Green = Channel(BitCount == 16 ? 0x03E0 : 0x00FF00);
      Blue = Channel(BitCount == 16 ? 0x001F : 0x0000FF);
    }
    return true;
  }

  bool ReadRows(RowSink& sink) override {
    if (Mode == Rle8 || Mode == Rle4) return ReadRle(sink);
    if (Stride > (1ull << 31)) return false;
    std::vector<uint8_t> line(Stride);
    for (int y = 0; y < PictureHeight; ++y) {
      const uint64_t fileRow = TopDown ? y : PictureHeight - 1 - y;
      // A top-down file is read straight on after the first seek. A bottom-up file needs a seek
      // for each row, as the reading goes backwards: with 3 rows, y = 0 takes file row 2.
      if ((y == 0 || !TopDown) && fseeko(File, static_cast<off_t>(DataOffset + fileRow * Stride), SEEK_SET) != 0) {
        return false;
      }
      if (std::fread(line.data(), 1, line.size(), File) != line.size()) return false;
      uint32_t* row = sink.Row(y);
      Convert(line.data(), row);
      sink.Done(y);
    }
    return true;
  }

 private:
  bool ValidDepth() const {
    switch (Mode) {
      case Rgb: return BitCount == 1 || BitCount == 4 || BitCount == 8 || BitCount == 16 || BitCount == 24 || BitCount == 32;
      case Rle8: return BitCount == 8;
      case Rle4: return BitCount == 4;
      case Bitfields:
      case AlphaBitfields: return BitCount == 16 || BitCount == 32;
      default: return false;
    }
  }

  // Uncompressed rows have a fixed size, so a file too short for all of
  // them is refused here, before anyone takes memory for the picture.
  bool HoldsRows() const {
    if (Mode == Rle8 || Mode == Rle4) return true;
    const int64_t size = RegularFile::Size(File);
    if (size < 0 || DataOffset > static_cast<uint64_t>(size)) return false;
    // Dividing the bytes that remain, instead of multiplying Stride by the height, keeps huge
    // sizes from overflowing. The test above makes sure the subtraction does not go below zero.
    return (static_cast<uint64_t>(size) - DataOffset) / Stride >= static_cast<uint64_t>(PictureHeight);
  }

  bool ReadPalette(uint32_t start, uint32_t entrySize, uint32_t colours) {
    // A colour count of 0, or one too large for the depth, means the full table: 2, 16 or 256
    // entries.
    uint32_t count = colours == 0 || colours > (1u << BitCount) ? 1u << BitCount : colours;
    // The table cannot reach into the pixel data: with start 54, pixels at 62 and 4-byte entries,
    // 2 entries are read.
    if (DataOffset > start) count = std::min<uint32_t>(count, (DataOffset - start) / entrySize);
    if (fseeko(File, start, SEEK_SET) != 0) return false;
    // Indices beyond the stored entries come out as opaque black.
    Palette.fill(0xFF000000u);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t entry[4];
      if (std::fread(entry, 1, entrySize, File) != entrySize) return false;
      Palette[i] = 0xFF000000u | uint32_t{entry[2]} << 16 | uint32_t{entry[1]} << 8 | entry[0];
    }
    return true;
  }

  void Convert(const uint8_t* line, uint32_t* row) const {
    const int width = PictureWidth;
    switch (BitCount) {
      case 1:
        // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted right by
        // 5.
        for (int x = 0; x < width; ++x) row[x] = Palette[line[x >> 3] >> (7 - (x & 7)) & 1];
        return;
      case 4:
        // The left pixel of each pair is the high half of the byte.
        for (int x = 0; x < width; ++x) row[x] = Palette[line[x >> 1] >> ((x & 1) ? 0 : 4) & 15];
        return;
      case 8:
        for (int x = 0; x < width; ++x) row[x] = Palette[line[x]];
        return;
      case 24:
        for (int x = 0; x < width; ++x, line += 3) {
          row[x] = 0xFF000000u | uint32_t{line[2]} << 16 | uint32_t{line[1]} << 8 | line[0];
        }
        return;
      default:
        if (BitCount == 32 && Mode == Rgb) {  // the fourth byte is padding
          for (int x = 0; x < width; ++x) row[x] = 0xFF000000u | (U32(line + 4 * x) & 0xFFFFFFu);
          return;
        }
        for (int x = 0; x < width; ++x) {
          uint32_t v = BitCount == 16 ? U16(line + 2 * x) : U32(line + 4 * x);
          row[x] = PixelPacking::Premultiply(Red.Get(v, 0), Green.Get(v, 0), Blue.Get(v, 0), Alpha.Get(v, 255));
        }
    }
  }

  // Run-length data can skip pixels and ends rows early, so the picture is
  // assembled whole (skipped pixels stay transparent), then handed over.
  bool ReadRle(RowSink& sink) {
    if (!FitsPictureLimit(PictureWidth, PictureHeight)) return false;
    if (fseeko(File, DataOffset, SEEK_SET) != 0) return false;
    const size_t width = static_cast<size_t>(PictureWidth);
    std::vector<uint32_t> whole;
    // If the sink offers memory for the whole picture, the rows are built there and need no second
    // buffer. That memory may hold anything, so it is cleared first for the pixels the data skips.
    uint32_t* target = sink.Whole();
    if (target == nullptr) {
      whole.resize(width * static_cast<size_t>(PictureHeight));
      target = whole.data();
    } else {
      std::fill(target, target + width * PictureHeight, 0u);
    }
    const bool four = Mode == Rle4;
    int64_t x = 0, y = 0;  // y counts rows in file order
    // Pixels outside the picture are dropped but still move x on, so an overlong run neither
    // writes past its row nor wraps into the next.
    auto put = [&](uint32_t index) {
      if (x < PictureWidth && y < PictureHeight) {
        const int64_t row = TopDown ? y : PictureHeight - 1 - y;
        target[static_cast<size_t>(row) * width + static_cast<size_t>(x)] = Palette[index & 255];
      }
      ++x;
    };
    for (;;) {
      int count = std::getc(File), value = std::getc(File);
      if (count == EOF || value == EOF) break;  // a truncated end keeps what was read
      if (count > 0) {
        // A run repeats its value count times. In RLE4 the two halves of the byte alternate: count
        // 5 with value 0x3A gives 3, 10, 3, 10, 3.
        for (int i = 0; i < count; ++i) put(four ? (i & 1 ? value & 15 : value >> 4) : value);
      } else if (value == 0) {
        x = 0;
        ++y;
      } else if (value == 1) {
        break;
      } else if (value == 2) {
        // Moves the position right and on by whole rows, leaving the pixels in between
        // transparent.
        int dx = std::getc(File), dy = std::getc(File);
        if (dx == EOF || dy == EOF) break;
        x += dx;
        y += dy;
      } else {
        // Values from 3 up announce that many literal pixels, padded to an even number of bytes.
        // In RLE4, 5 pixels take 3 bytes and one padding byte, which must be read too or the next
        // pair would start one byte off.
        const int bytes = four ? (value + 1) / 2 : value;
        int pair = 0;
        for (int i = 0; i < value; ++i) {
          if (!four || (i & 1) == 0) pair = std::getc(File);
          if (pair == EOF) break;
          put(four ? (i & 1 ? pair & 15 : pair >> 4) : pair);
        }
        if (bytes & 1) std::getc(File);
      }
      if (y >= PictureHeight) break;
    }
    for (int row = 0; row < PictureHeight; ++row) {
      uint32_t* source = target + static_cast<size_t>(row) * width;
      uint32_t* out = sink.Row(row);
      // A sink whose rows lie in the same whole picture already has the pixels in place.
      if (out != source) std::copy(source, source + width, out);
      sink.Done(row);
    }
    return true;
  }

  FILE* File = nullptr;
  uint64_t DataOffset = 0;
  uint64_t Stride = 0;
  int BitCount = 0;
  uint32_t Mode = Rgb;
  bool TopDown = false;
  Channel Red, Green, Blue, Alpha;
  std::array<uint32_t, 256> Palette{};
};

}  // namespace

std::unique_ptr<PictureReader> OpenBmpReader(const std::filesystem::path& path) {
  return StartReader<BmpReader>(path);
}

}  // namespace gr
