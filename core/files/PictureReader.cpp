/*
 * Chooses a picture decoder by the file's leading bytes, so a misleading extension has no effect
 * on the choice. The head is read through a stream of its own, closed before the chosen factory
 * opens the path again. A matching signature only nominates a format; the factory must still read
 * the header and may return nullptr. Whole-file loading and extension extraction are separate
 * helpers that this choice does not use.
 */
#include "core/files/PictureReader.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/files/RegularFile.h"

namespace gr {
namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// The first bytes of the file; fewer when the file is shorter, none when it
// is not a regular file.
size_t ReadHead(const std::filesystem::path& path, uint8_t* head, size_t size) {
  std::unique_ptr<FILE, FileCloser> file(RegularFile::OpenStream(path));
  if (!file) return 0;
  return std::fread(head, 1, size, file.get());
}

bool Starts(const uint8_t* head, size_t length, const char* magic, size_t magicLength,
            size_t at = 0) {
  // The length test comes first, so bytes that were not read are never compared: WEBP at offset 8
  // needs 12 bytes.
  return length >= at + magicLength && std::memcmp(head + at, magic, magicLength) == 0;
}

}  // namespace

std::unique_ptr<PictureReader> PictureReader::Open(const std::filesystem::path& path,
                                                   unsigned formats) {
  uint8_t head[16] = {};
  const size_t n = ReadHead(path, head, sizeof head);
  PictureFormat format;
  std::unique_ptr<PictureReader> (*open)(const std::filesystem::path&);
  if (Starts(head, n, "\xFF\xD8\xFF", 3)) {
    format = FormatJpeg, open = OpenJpegReader;
  } else if (Starts(head, n, "\x89PNG\r\n\x1A\n", 8)) {
    // RIFF also wraps formats such as WAV and AVI, hence the second mark at byte 8 in the next
    // test.
    format = FormatPng, open = OpenPngReader;
  } else if (Starts(head, n, "RIFF", 4) && Starts(head, n, "WEBP", 4, 8)) {
    format = FormatWebp, open = OpenWebpReader;
  } else if (Starts(head, n, "GIF87a", 6) || Starts(head, n, "GIF89a", 6)) {
    format = FormatGif, open = OpenGifReader;
  } else if (Starts(head, n, "BM", 2)) {
    format = FormatBmp, open = OpenBmpReader;
  } else if (Starts(head, n, "II*\0", 4) || Starts(head, n, "MM\0*", 4) || Starts(head, n, "II+\0", 4) ||
             Starts(head, n, "MM\0+", 4)) {
    format = FormatTiff, open = OpenTiffReader;
  } else if (Starts(head, n, "ftyp", 4, 4)) {
    // MP4 and other ISO media files carry ftyp here too, so this match is broad and the factory
    // decides.
    format = FormatAvif, open = OpenAvifReader;
  } else {
    return nullptr;
  }
  if ((formats & format) == 0) return nullptr;
  auto reader = open(path);
  if (reader) reader->FileFormat = format;
  return reader;
}

std::string LowerExtension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  // "a.tar.gz" gives ".gz", and "photo." gives just ".".
  std::string extension = name.substr(dot);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path) {
  std::unique_ptr<FILE, FileCloser> file(RegularFile::OpenStream(path));
  if (!file) return std::nullopt;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  long size = std::ftell(file.get());
  if (size < 0 || size > (1L << 31)) return std::nullopt;
  std::rewind(file.get());
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // An empty file yields an empty vector, not nullopt; a short read, as when the file shrinks
  // after ftell, yields nullopt.
  if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace gr
