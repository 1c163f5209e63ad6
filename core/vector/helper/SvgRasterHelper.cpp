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
#include <cstdio>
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

#if defined(__SANITIZE_ADDRESS__)
#define GR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GR_ADDRESS_SANITIZER 1
#endif
#endif

// The address-space limit for this process to have the given room. Built
// with AddressSanitizer, the process has reserved terabytes of shadow
// memory before main, so the room is counted from what it holds already.
rlim_t AddressSpace(long mebibytes) {
  const rlim_t room = static_cast<rlim_t>(mebibytes) << 20;
#ifdef GR_ADDRESS_SANITIZER
  // The first number of statm is the address space in pages.
  unsigned long long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return room + static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
#else
  return room;
#endif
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
  Limit(RLIMIT_AS, AddressSpace(memory));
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
