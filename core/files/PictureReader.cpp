#include "core/files/PictureReader.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace gr {
namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// The first bytes of the file; fewer when the file is shorter.
size_t ReadHead(const std::filesystem::path& path, uint8_t* head, size_t size) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return 0;
  return std::fread(head, 1, size, file.get());
}

bool Starts(const uint8_t* head, size_t length, const char* magic, size_t magicLength,
            size_t at = 0) {
  return length >= at + magicLength && std::memcmp(head + at, magic, magicLength) == 0;
}

}  // namespace

std::unique_ptr<PictureReader> PictureReader::Open(const std::filesystem::path& path,
                                                   unsigned formats) {
  uint8_t head[16] = {};
  size_t n = ReadHead(path, head, sizeof head);
  auto wants = [formats](PictureFormat format) { return (formats & format) != 0; };
  if (wants(FormatJpeg) && Starts(head, n, "\xFF\xD8\xFF", 3)) return OpenJpegReader(path);
  if (wants(FormatPng) && Starts(head, n, "\x89PNG\r\n\x1A\n", 8)) return OpenPngReader(path);
  if (wants(FormatWebp) && Starts(head, n, "RIFF", 4) && Starts(head, n, "WEBP", 4, 8)) {
    return OpenWebpReader(path);
  }
  if (wants(FormatGif) && (Starts(head, n, "GIF87a", 6) || Starts(head, n, "GIF89a", 6))) {
    return OpenGifReader(path);
  }
  if (wants(FormatBmp) && Starts(head, n, "BM", 2)) return OpenBmpReader(path);
  if (wants(FormatTiff) && (Starts(head, n, "II*\0", 4) || Starts(head, n, "MM\0*", 4) ||
                            Starts(head, n, "II+\0", 4) || Starts(head, n, "MM\0+", 4))) {
    return OpenTiffReader(path);
  }
  if (wants(FormatAvif) && Starts(head, n, "ftyp", 4, 4)) return OpenAvifReader(path);
  return nullptr;
}

std::optional<std::pair<int, int>> PictureReader::ReadSize(const std::filesystem::path& path) {
  auto reader = Open(path, AllFormats);
  if (!reader) return std::nullopt;
  return std::pair{reader->Width(), reader->Height()};
}

std::string LowerExtension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string extension = name.substr(dot);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  long size = std::ftell(file.get());
  if (size < 0 || size > (1L << 31)) return std::nullopt;
  std::rewind(file.get());
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace gr
