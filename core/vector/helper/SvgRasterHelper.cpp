// The SVG renderer's child process: reads an SVG text on its standard
// input, draws it with the opening size rule and writes the picture on its
// standard output. It first limits its own address space and processor
// time, and never writes a core file, so that a hostile document ends this
// process only.
//
//   grsvgraster SIZE MEMORY_MIB CPU_SECONDS < document.svg > picture
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "core/vector/SvgFile.h"
#include "core/vector/SvgRasterProtocol.h"

namespace {

using namespace gr::SvgFile;

bool Number(const char* text, long& value) {
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr == end;
}

void Limit(int resource, rlim_t value) {
  rlimit limit{value, value};
  setrlimit(resource, &limit);
}

bool WriteAll(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(1, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long size = 0, memory = 0, seconds = 0;
  if (argc != 4 || !Number(argv[1], size) || !Number(argv[2], memory) || !Number(argv[3], seconds) || memory < 1 ||
      seconds < 1)
    return RasterProtocol::BadArguments;
  Limit(RLIMIT_CORE, 0);
  Limit(RLIMIT_AS, static_cast<rlim_t>(memory) << 20);
  Limit(RLIMIT_CPU, static_cast<rlim_t>(seconds));

  std::string text;
  char chunk[65536];
  while (true) {
    const ssize_t n = read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return RasterProtocol::BadArguments;
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  const std::optional<gr::PixelBuffer> picture = RasteriseHere(text, static_cast<int>(size));
  if (!picture) return RasterProtocol::NothingDrawn;
  RasterProtocol::Header header{};
  std::memcpy(header.Magic, RasterProtocol::Magic, sizeof header.Magic);
  header.Width = static_cast<uint32_t>(picture->Width);
  header.Height = static_cast<uint32_t>(picture->Height);
  if (!WriteAll(&header, sizeof header) || !WriteAll(picture->Pixels.data(), picture->Pixels.size() * 4)) return 1;
  return 0;
}
