// The per-format decoders behind the picture readers. A reader is made from
// a file's first bytes, knows the picture's size from its header before any
// pixel memory is taken, and then hands the rows over top to bottom as
// premultiplied 0xAARRGGBB pixels, so a caller can store them or reduce them
// on the fly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace gr {

// Where a reader writes its rows.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // The row of Width pixels the reader fills for picture row y; rows are
  // asked for in order 0, 1, ..., Height - 1.
  virtual uint32_t* Row(int y) = 0;
  // Row y is complete.
  virtual void Done(int y) = 0;
  // The whole Width × Height picture when the sink stores it as one array
  // (Row(y) then points into it), so a decoder that produces the picture in
  // one piece can write there directly; nullptr otherwise.
  virtual uint32_t* Whole() { return nullptr; }
};

// The formats, as flags.
enum PictureFormat : unsigned {
  FormatJpeg = 1u << 0,
  FormatPng = 1u << 1,
  FormatWebp = 1u << 2,
  FormatGif = 1u << 3,
  FormatBmp = 1u << 4,
  FormatTiff = 1u << 5,
  FormatAvif = 1u << 6,
  // The formats of the main decoders: what the simple loader reads.
  CodecFormats = FormatJpeg | FormatPng | FormatWebp | FormatGif | FormatBmp,
  AllFormats = CodecFormats | FormatTiff | FormatAvif,
};

class PictureReader {
 public:
  virtual ~PictureReader() = default;

  // The reader for the file when it is a regular file, its first bytes name
  // one of the formats and its header reads; nullptr otherwise (missing, not
  // a regular file, unknown or damaged).
  static std::unique_ptr<PictureReader> Open(const std::filesystem::path& path,
                                             unsigned formats = AllFormats);

  // The size of the rows as stored (before Orientation is applied).
  int Width() const { return PictureWidth; }
  int Height() const { return PictureHeight; }
  PictureFormat Format() const { return FileFormat; }
  // How the stored rows stand upright, as EXIF and TIFF number it: 1 as
  // stored, 2 mirrored, 3 turned half round, 4 flipped, 5 transposed,
  // 6 turned clockwise, 7 transversed, 8 turned anticlockwise; from 5 on
  // the upright picture is Height() wide.
  int Orientation() const { return PictureOrientation; }

  // Lets the decoder itself produce the picture at a smaller size (only
  // formats whose library scales while decoding), never below the size
  // asked for; after true, Width() and Height() are the new size, which
  // lies between the asked size and the old one.
  virtual bool ScaleTo(int width, int height) { return false; }

  // The memory decoding at the current size takes, in pixels of 4 bytes:
  // the picture, plus what the decoder must hold besides (a JPEG in several
  // scans keeps the coefficients of every block). The picture limit applies
  // to it.
  virtual int64_t WorkingPixels() const { return int64_t{PictureWidth} * PictureHeight; }

  // Decodes every row into the sink; false when the data is damaged. A
  // decoder that must hold the whole picture internally (interlaced or
  // still-compressed formats) refuses pictures over the pixel limit.
  virtual bool ReadRows(RowSink& sink) = 0;

 protected:
  int PictureWidth = 0;
  int PictureHeight = 0;
  int PictureOrientation = 1;

 private:
  PictureFormat FileFormat = FormatJpeg;
};

// A reader of type Reader started on the file (its Start(path) reads the
// header), or nullptr when it does not start.
template <typename Reader>
std::unique_ptr<PictureReader> StartReader(const std::filesystem::path& path) {
  auto reader = std::make_unique<Reader>();
  if (!reader->Start(path)) return nullptr;
  return reader;
}

// The factories of the formats: nullptr when the file is not of that format
// or its header does not read.
std::unique_ptr<PictureReader> OpenJpegReader(const std::filesystem::path& path);
std::unique_ptr<PictureReader> OpenPngReader(const std::filesystem::path& path);
std::unique_ptr<PictureReader> OpenWebpReader(const std::filesystem::path& path);
std::unique_ptr<PictureReader> OpenGifReader(const std::filesystem::path& path);
std::unique_ptr<PictureReader> OpenBmpReader(const std::filesystem::path& path);
std::unique_ptr<PictureReader> OpenTiffReader(const std::filesystem::path& path);
std::unique_ptr<PictureReader> OpenAvifReader(const std::filesystem::path& path);
// A JPEG reader over bytes in memory (an embedded picture), which must
// outlive it; nullptr when they are not a JPEG whose header reads.
std::unique_ptr<PictureReader> OpenJpegBytes(std::span<const uint8_t> bytes);
// The same for a PNG.
std::unique_ptr<PictureReader> OpenPngBytes(std::span<const uint8_t> bytes);
// The same for a WebP (the reader keeps its own copy of the bytes).
std::unique_ptr<PictureReader> OpenWebpBytes(std::span<const uint8_t> bytes);

// The extension from the last dot of the file name, dot included, in lower
// case (ASCII rules, whatever the locale); empty when the name has no dot.
std::string LowerExtension(const std::filesystem::path& path);

// The whole file in memory, for the formats whose libraries decode from
// memory; none when it cannot be read, is not a regular file or is larger
// than 2 GiB.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path);

}  // namespace gr
