#include "core/files/PictureFile.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <cstdio>
#include <cstring>

#include "core/Errors.h"
#include "core/files/AtomicFile.h"
#include "core/files/HeifDecoder.h"
#include "core/files/PictureEncoders.h"
#include "core/files/PictureLimit.h"
#include "core/files/PictureReader.h"
#include "core/files/RegularFile.h"
#include "core/files/TextFile.h"
#include "core/files/WicDecoder.h"
#include "core/image/Numerics.h"
#include "core/vector/SvgFile.h"

namespace gr::PictureFile {
namespace {

// The file as UTF-8 text; a byte-order mark selects another encoding.
std::string ReadText(const std::filesystem::path& path) {
  auto bytes = ReadFileBytes(path);
  if (!bytes) throw IoError("cannot decode " + path.string());
  return TextFile::Decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// The width and height in the header of a PNG file, or none for any other file.
std::optional<std::pair<int64_t, int64_t>> PngDeclaredSize(const std::filesystem::path& path) {
  FILE* file = RegularFile::OpenStream(path);
  if (file == nullptr) return std::nullopt;
  uint8_t head[24];
  const size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  static constexpr uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (got != sizeof head || std::memcmp(head, signature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  auto big = [&](int at) {
    return int64_t{head[at]} << 24 | int64_t{head[at + 1]} << 16 | int64_t{head[at + 2]} << 8 | head[at + 3];
  };
  return std::pair{big(16), big(20)};
}

// The shapes drawn at their own size within what is left of the opening's
// time: drawing many outline passes over a large picture can take far
// longer than reading it, so a watch stops the drawing at its next shape or
// pass once the time is up or the opening is cancelled.
PixelBuffer RenderWithin(const VectorPicture& shapes, const SvgFile::OpenBudget& budget) {
  CancelSource stop;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::jthread watch([&](std::stop_token done) {
    std::unique_lock lock(mutex);
    while (!done.stop_requested()) {
      if (budget.IsCancelled() || budget.Left().count() == 0) {
        stop.Cancel();
        return;
      }
      wake.wait_for(lock, done, std::min<std::chrono::milliseconds>(budget.Left(), std::chrono::milliseconds(50)),
                    [] { return false; });
    }
  });
  try {
    return shapes.Render(shapes.Width, shapes.Height, true, stop.Token());
  } catch (const OperationCanceled&) {
    budget.Check();  // the opening's own cancellation, or its time
    throw SvgFile::TooComplex();
  }
}

Opened FromBuffer(PixelBuffer buffer, std::optional<std::pair<int32_t, int32_t>> from = std::nullopt) {
  return Opened{std::make_shared<const PixelBuffer>(std::move(buffer)), nullptr, from};
}

std::array<uint8_t, 76> ResolutionSegment(int dpi) {
  const auto d0 = static_cast<uint8_t>(dpi), d1 = static_cast<uint8_t>(dpi >> 8), d2 = static_cast<uint8_t>(dpi >> 16);
  return {0xFF, 0xE1, 0x00, 0x4A, 'E', 'x', 'i', 'f', 0, 0,     // APP1, length 74, "Exif"
          'I', 'I', 0x2A, 0, 8, 0, 0, 0,                        // little-endian TIFF, first directory at 8
          3, 0,                                                 // three entries
          0x1A, 0x01, 5, 0, 1, 0, 0, 0, 0x32, 0, 0, 0,          // XResolution, rational at 50
          0x1B, 0x01, 5, 0, 1, 0, 0, 0, 0x3A, 0, 0, 0,          // YResolution, rational at 58
          0x28, 0x01, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,             // ResolutionUnit = inch
          0, 0, 0, 0,                                           // no next directory
          d0, d1, d2, 0, 1, 0, 0, 0,                            // dpi / 1
          d0, d1, d2, 0, 1, 0, 0, 0};                           // dpi / 1
}

}  // namespace

bool IsSupported(const std::filesystem::path& path) {
  const std::string extension = LowerExtension(path);
  return std::any_of(std::begin(Extensions), std::end(Extensions), [&](const char* e) { return extension == e; });
}

bool IsSvg(const std::filesystem::path& path) { return LowerExtension(path) == ".svg"; }

std::string Opened::ToString() const {
  std::string text = "Opened { Buffer = ";
  if (Buffer) text += "PixelBuffer";
  text += ", Shapes = ";
  if (Shapes) text += "VectorPicture";
  text += ", From = ";
  if (From) text += "(" + std::to_string(From->first) + ", " + std::to_string(From->second) + ")";
  return text + " }";
}

std::optional<Opened> OpenSvg(const std::string& text, int maxSide, const std::string& name,
                              const SvgFile::OpenBudget& budget) {
  try {
    // Shapes when a reader makes them (drawn for the pixels), else the renderer's pixels.
    if (std::optional<VectorPicture> shapes = SvgFile::Read(text, maxSide, budget)) {
      PixelBuffer buffer = RenderWithin(*shapes, budget);
      return Opened{std::make_shared<const PixelBuffer>(std::move(buffer)),
                    std::make_shared<const VectorPicture>(std::move(*shapes)), std::nullopt};
    }
    if (std::optional<PixelBuffer> buffer = SvgFile::Rasterise(text, maxSide, budget))
      return FromBuffer(std::move(*buffer));
  } catch (const SvgFile::TooComplex&) {
    throw IoError("cannot decode " + name + " (too complex)");
  } catch (const SvgFile::RendererFailed&) {
    throw IoError("cannot decode " + name);
  }
  return std::nullopt;
}

std::optional<Opened> Open(const std::filesystem::path& path, int maxSvgSide) {
  if (IsSvg(path)) return OpenSvg(ReadText(path), maxSvgSide, path.string());

  // One reader serves the size check and the decoding. Every format's
  // header is read here, so no decoder is ever asked for a picture over the
  // limit at full size.
  auto reader = PictureReader::Open(path, AllFormats);
  if (reader) {
    // The size as it stands upright, which is how the picture comes out.
    const bool turned = reader->Orientation() >= 5;
    const int w = turned ? reader->Height() : reader->Width(), h = turned ? reader->Width() : reader->Height();
    if (!FitsPictureLimit(w, h) || reader->WorkingPixels() > MaxPicturePixels) {
      // The reduced size is worked out from what a full decode would take.
      const double pixels = static_cast<double>(std::max(int64_t{w} * h, reader->WorkingPixels()));
      const int side = ToInt32(std::floor(std::sqrt(static_cast<double>(MaxPicturePixels) / pixels) * std::max(w, h)));
      if (auto reduced = WicDecoder::DecodeReader(*reader, side)) return FromBuffer(std::move(*reduced), std::pair{w, h});
      throw PictureTooLargeException(w, h);
    }
    // The main decoders first; a file they cannot read is no better for
    // the fallback decoders, which are the same libraries.
    if ((reader->Format() & CodecFormats) != 0) {
      auto buffer = WicDecoder::DecodeReader(*reader, 0);
      if (buffer) return FromBuffer(std::move(*buffer));
      reader.reset();
    }
  }
  if (HeifDecoder::IsHeic(path)) {
    if (auto picture = HeifDecoder::Decode(path)) return FromBuffer(std::move(picture->Buffer));
  }
  if (reader) {
    if (auto buffer = WicDecoder::DecodeReader(*reader, 0)) return FromBuffer(std::move(*buffer));
  }
  // A PNG header that declares more than the limit, with too little data
  // behind it for any reader: the size is what the user is told about.
  if (const std::optional<std::pair<int64_t, int64_t>> declared = PngDeclaredSize(path)) {
    CheckPictureLimit(declared->first, declared->second);
  }
  return std::nullopt;
}

void WriteJpegWithResolution(std::span<const uint8_t> encoded, const ByteSink& output, int dpi) {
  const size_t size = encoded.size();
  const size_t start = std::min<size_t>(2, size);
  output(encoded.data(), start);
  const auto segment = ResolutionSegment(dpi);
  output(segment.data(), segment.size());
  size_t p = start;
  while (p + 4 <= size && encoded[p] == 0xFF &&
         ((encoded[p + 1] >= 0xE0 && encoded[p + 1] <= 0xEF) || encoded[p + 1] == 0xFE)) {
    const size_t span = (size_t{encoded[p + 2]} << 8 | encoded[p + 3]) + 2;
    if (p + span > size) break;  // a damaged segment: the rest goes out unchanged
    if (encoded[p + 1] != 0xE1) output(encoded.data() + p, span);
    p += span;
  }
  output(encoded.data() + p, size - p);
}

void Save(const PixelBuffer& buffer, const std::filesystem::path& path, int quality, int dpi) {
  const std::string extension = LowerExtension(path);
  if (extension == ".png") {
    WritePng(buffer, path, dpi);
    return;
  }
  const bool jpeg = extension == ".jpg" || extension == ".jpeg";
  auto encoded = jpeg ? PictureEncoders::EncodeJpeg(buffer, quality)
                      : extension == ".webp" ? PictureEncoders::EncodeWebp(buffer, quality)
                                             : PictureEncoders::EncodePng(buffer);
  if (!encoded) throw IoError(path.string());
  if (!jpeg) {
    AtomicFile::Write(path, std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()));
    return;
  }
  std::string file;
  file.reserve(encoded->size() + 76);
  WriteJpegWithResolution(
      *encoded, [&file](const uint8_t* data, size_t size) { file.append(reinterpret_cast<const char*>(data), size); },
      dpi);
  AtomicFile::Write(path, file);
}

}  // namespace gr::PictureFile
