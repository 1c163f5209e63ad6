// Picture files: opening them (several decoders in a fixed order, very
// large pictures decoded reduced) and saving them as JPEG with a resolution
// segment, PNG from the program's own writer with a resolution chunk, or
// WebP.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/image/PixelBuffer.h"
#include "core/vector/SvgBudget.h"

namespace gr {

class VectorPicture;

namespace PictureFile {

// The extensions the reader accepts, in this order.
inline constexpr const char* Extensions[] = {".jpg", ".jpeg", ".png", ".bmp", ".gif", ".tif",
                                             ".tiff", ".webp", ".avif", ".heic", ".heif", ".svg"};

// The lower-cased extension is one of Extensions.
bool IsSupported(const std::filesystem::path& path);
// The lower-cased extension is ".svg".
bool IsSvg(const std::filesystem::path& path);

// An opened picture file.
struct Opened {
  // The decoded picture.
  std::shared_ptr<const PixelBuffer> Buffer;
  // The vector form of an SVG file that the program's reader turned into
  // shapes; none otherwise.
  std::shared_ptr<const VectorPicture> Shapes;
  // The size in the file when the picture was decoded reduced because of
  // the pixel limit; none otherwise.
  std::optional<std::pair<int32_t, int32_t>> From;

  // The same buffer object, the same vector picture and the same sizes.
  bool operator==(const Opened&) const = default;
  // "Opened { Buffer = …, Shapes = …, From = (w, h) }", empty where none.
  std::string ToString() const;
};

// Opens a picture file. SVG files go to the vector readers (maxSvgSide is
// their size rule). Other files: a picture over the pixel limit is decoded
// reduced to the largest size within the limit, with From set, or refused
// with PictureTooLargeException; then the main decoders (JPEG, PNG, WebP,
// GIF, BMP), the HEIC add-on for .heic/.heif paths, and the fallback
// decoders (TIFF, AVIF) are tried in this order. None when no decoder reads
// the file (missing, damaged, cut short, unknown). Pictures come out upright
// by their orientation tag; From is the upright size.
std::optional<Opened> Open(const std::filesystem::path& path, int maxSvgSide);

// An SVG text as a picture: its shapes rendered when the readers find any,
// else the renderer's pixels, else none. The one road for SVG files and SVG
// text from elsewhere (the clipboard): the renderer runs in a child process,
// and the whole opening within the budget. IoError "cannot decode " + name
// when the renderer fails on the text, with " (too complex)" added when the
// budget runs out; OperationCanceled when the budget is cancelled.
std::optional<Opened> OpenSvg(const std::string& text, int maxSide, const std::string& name = "SVG text",
                              const SvgFile::OpenBudget& budget = SvgFile::OpenBudget());

// Saves by extension: ".png" through WritePng; ".jpg"/".jpeg" as JPEG at
// the quality with the resolution segment; ".webp" as WebP at the quality;
// anything else as a PNG without resolution. The file is replaced only once
// it is completely written. IoError (message: the path) when the picture
// cannot be encoded, IoError when the file cannot be written.
void Save(const PixelBuffer& buffer, const std::filesystem::path& path, int quality, int dpi);

// The program's PNG writer: RGB when opaque, else straight RGBA; a pHYs
// chunk for dpi; rows compressed in parallel strips of about 4 MB that form
// one zlib stream.
void WritePng(const PixelBuffer& buffer, const std::filesystem::path& path, int dpi);

// The rows per strip of WritePng for a picture size.
int StripHeight(int width, int height);

// Receives bytes in order.
using ByteSink = std::function<void(const uint8_t* data, size_t size)>;

// The encoder's JPEG with the program's own 76-byte EXIF resolution segment
// right after the start-of-image marker, every APP1 segment of the encoder
// dropped and its other application segments and comments kept.
void WriteJpegWithResolution(std::span<const uint8_t> encoded, const ByteSink& output, int dpi);

// One PNG row filtered: the type byte (Up, Paeth or Sub, whichever has the
// smallest sum of absolute signed bytes; Up on ties, then Paeth) followed by
// the filtered bytes. output holds 1 + row length bytes, scratch three row
// lengths.
void FilterRow(std::span<const uint8_t> current, std::span<const uint8_t> previous, std::span<uint8_t> output,
               int bytesPerPixel, std::span<uint8_t> scratch);

// The Adler-32 of RFC 1950, and the checksum of A followed by B from the
// checksums of A and B and the length of B.
uint32_t Adler32(std::span<const uint8_t> bytes);
uint32_t AdlerCombine(uint32_t adlerA, uint32_t adlerB, uint64_t lengthB);

// The CRC-32 of PNG chunks.
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

// One PNG chunk: big-endian length, the four type letters, the data, and
// the CRC-32 of type and data.
void WriteChunk(const ByteSink& output, const char* type, std::span<const uint8_t> data);

}  // namespace PictureFile
}  // namespace gr
