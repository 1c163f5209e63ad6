// The simple reader and writer of PixelBuffer, over the file decoders and
// the library encoders.
#include "core/Errors.h"
#include "core/files/AtomicFile.h"
#include "core/files/PictureEncoders.h"
#include "core/files/PictureLimit.h"
#include "core/files/PictureReader.h"
#include "core/files/WicDecoder.h"
#include "core/image/PixelBuffer.h"

namespace gr {

PixelBuffer PixelBuffer::Load(const std::filesystem::path& path) {
  auto reader = PictureReader::Open(path, CodecFormats);
  if (!reader) throw IoError("cannot decode " + path.string());
  // The size comes from the opened reader, so an oversized picture is refused before its pixels
  // are decoded.
  CheckPictureLimit(reader->Width(), reader->Height());
  auto buffer = WicDecoder::DecodeReader(*reader, 0);
  if (!buffer) throw IoError("cannot decode " + path.string());
  return std::move(*buffer);
}

void PixelBuffer::Save(const std::filesystem::path& path, int quality) const {
  // Any extension other than these two, or none at all, gives a PNG, for which quality is not
  // used.
  const std::string extension = LowerExtension(path);
  auto encoded = extension == ".jpg" || extension == ".jpeg" ? PictureEncoders::EncodeJpeg(*this, quality)
                                                             : PictureEncoders::EncodePng(*this);
  // Encoding is complete in memory before the write starts, so a failed encode throws without
  // touching the file at path.
  if (!encoded) throw IoError(path.string());
  AtomicFile::Write(path, std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()));
}

}  // namespace gr
