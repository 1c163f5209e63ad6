// The program's own PNG writer: strips of about 4 MB of pixels are filtered
// and deflated in parallel, each ending on a byte boundary so that the
// strips together form one zlib stream; their Adler-32 checksums are
// combined at the end.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/files/AtomicFile.h"
#include "core/effects/WorkTeam.h"
#include "core/files/PictureFile.h"
#include "core/files/PixelPacking.h"
#include "core/image/Numerics.h"

namespace gr::PictureFile {
namespace {

// Built once, on first use; C++ makes other threads wait for a static's initialisation. Each entry
// is the effect of shifting one byte through the reflected polynomial: 128 shifts down to 1 in
// seven steps, and the eighth gives entry 128 = 0xEDB88320.
const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> entries{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
    return entries;
  }();
  return table;
}

void PutBig32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

struct Strip {
  std::vector<uint8_t> Compressed;
  // Counts the filter type bytes too, since AdlerCombine needs the length of exactly what was
  // checksummed.
  uint64_t RawLength = 0;
  uint32_t Adler = 1;
};

// Raw deflate at level 3; a strip other than the last ends with a
// synchronising flush instead of a final block.
std::vector<uint8_t> Deflate(std::vector<uint8_t>& raw, bool last) {
  z_stream stream{};
  // Negative window bits mean no zlib header or checksum around the data; WritePng writes one of
  // each for all strips together.
  if (deflateInit2(&stream, 3, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  std::vector<uint8_t> out(deflateBound(&stream, raw.size()) + 64);
  stream.next_in = raw.data();
  stream.avail_in = static_cast<uInt>(raw.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    // Worked out anew in each round, because the resize below may move the storage.
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    const int status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR) {
      deflateEnd(&stream);
      throw std::bad_alloc();
    }
    // The last strip is done only at Z_STREAM_END. For the others, spare output after all input is
    // taken shows that the flush is complete; a full buffer may hide pending bytes, so it is
    // doubled and deflate called again.
    if (last ? status == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out != 0)) break;
    out.resize(out.size() * 2);
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

// The inversion on entry undoes the one on return, so passing an earlier result as crc continues
// it over further bytes.
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  const auto& table = CrcTable();
  uint32_t c = crc ^ 0xFFFFFFFFu;
  for (uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t Adler32(std::span<const uint8_t> bytes) {
  constexpr uint32_t base = 65521;
  uint32_t s1 = 1, s2 = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    // 5552 is the most bytes that can be added before s2 might overflow 32 bits, so the costly
    // modulo runs once per block.
    const size_t end = std::min(bytes.size(), i + 5552);
    for (; i < end; ++i) {
      s1 += bytes[i];
      s2 += s1;
    }
    s1 %= base;
    s2 %= base;
  }
  return s2 << 16 | s1;
}

// B's sums began at s1 = 1 instead of at A's s1, so one is taken off s1 and n off s2, while s2
// gains n times A's s1. Adding base first keeps the unsigned subtraction from wrapping. For A =
// {1} and B = {2}: s1 = 2 + 3 - 1 = 4 and s2 = 2 + 2 + 3 - 1 = 6, the same as over {1, 2}.
uint32_t AdlerCombine(uint32_t adlerA, uint32_t adlerB, uint64_t lengthB) {
  constexpr uint64_t base = 65521;
  const uint64_t n = lengthB % base;
  const uint64_t s1A = adlerA & 0xFFFF, s2A = adlerA >> 16;
  const uint64_t s1B = adlerB & 0xFFFF, s2B = adlerB >> 16;
  const uint64_t s1 = (s1A + s1B + base - 1) % base;
  const uint64_t s2 = ((n * s1A) % base + s2A + s2B + base - n) % base;
  return static_cast<uint32_t>(s2 << 16 | s1);
}

void WriteChunk(const ByteSink& output, const char* type, std::span<const uint8_t> data) {
  uint8_t head[8];
  PutBig32(head, static_cast<uint32_t>(data.size()));
  std::copy(type, type + 4, head + 4);
  // The CRC covers type and data but not the length, so the type's CRC is carried on into the
  // data's.
  const uint32_t crc = Crc32(data, Crc32(std::span<const uint8_t>(head + 4, 4)));
  uint8_t tail[4];
  PutBig32(tail, crc);
  output(head, 8);
  if (!data.empty()) output(data.data(), data.size());
  output(tail, 4);
}

// Tries all three filters in one pass, keeping each result in its own third of scratch. previous
// must be as long as current.
void FilterRow(std::span<const uint8_t> current, std::span<const uint8_t> previous, std::span<uint8_t> output,
               int bytesPerPixel, std::span<uint8_t> scratch) {
  const size_t length = current.size(), n = static_cast<size_t>(bytesPerPixel);
  uint8_t* sub = scratch.data();
  uint8_t* up = sub + length;
  uint8_t* paeth = up + length;
  int64_t subSum = 0, upSum = 0, paethSum = 0;
  // A difference of 255 means -1 and counts as 1, so small steps down cost as little as small
  // steps up.
  auto magnitude = [](uint8_t v) { return std::abs(static_cast<int>(static_cast<int8_t>(v))); };
  for (size_t i = 0; i < length; ++i) {
    const int x = current[i], b = previous[i];
    // The same channel of the pixel to the left; the first pixel has none and uses 0.
    const int a = i >= n ? current[i - n] : 0;
    const int c = i >= n ? previous[i - n] : 0;
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // The neighbour nearest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
    // 12, p is 18 and the distances are 8, 2 and 6, so b is taken.
    const int predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
    sub[i] = static_cast<uint8_t>(x - a);
    up[i] = static_cast<uint8_t>(x - b);
    paeth[i] = static_cast<uint8_t>(x - predictor);
    subSum += magnitude(sub[i]);
    upSum += magnitude(up[i]);
    paethSum += magnitude(paeth[i]);
  }
  // Sub stays chosen when it ties with Paeth and both are below Up.
  const uint8_t* chosen = sub;
  uint8_t type = 1;
  if (upSum <= subSum && upSum <= paethSum) {
    chosen = up, type = 2;
  } else if (paethSum < subSum) {
    chosen = paeth, type = 4;
  }
  output[0] = type;
  std::copy(chosen, chosen + length, output.begin() + 1);
}

// Counts four bytes per pixel even for RGB. Width 1920 gives 4194304 / 7680 = 546 rows; a width of
// 200000 would give 5 and is raised to 8. The result can exceed the height of a very low picture,
// so callers must cap the last strip.
int StripHeight(int width, int height) {
  const int64_t s0 = 4194304 / std::max<int64_t>(1, int64_t{4} * width);
  if (s0 < 8) return 8;
  return static_cast<int>(std::min<int64_t>(s0, std::max(height, 8)));
}

void WritePng(const PixelBuffer& buffer, const std::filesystem::path& path, int dpi) {
  const int width = buffer.Width, height = buffer.Height;
  if (width <= 0 || height <= 0 ||
      buffer.Pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    throw IoError(path.string());
  }
  const bool opaque = PixelPacking::AllOpaque(buffer);
  const std::vector<uint32_t> straight = opaque ? std::vector<uint32_t>() : buffer.ReadUnpremultiplied();
  const uint32_t* values = opaque ? buffer.Pixels.data() : straight.data();
  const int n = opaque ? 3 : 4;
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(n);
  const int stripHeight = StripHeight(width, height);
  // Rounded up, so a shorter last strip is counted: 1080 rows at 546 make 2 strips.
  const int64_t count = (int64_t{height} + stripHeight - 1) / stripHeight;

  // Row y as R, G, B (, A) bytes of straight colour.
  auto rowBytesOf = [&](int y, uint8_t* out) {
    const uint32_t* source = values + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x) {
      const uint32_t p = source[x];
      *out++ = static_cast<uint8_t>(p >> 16);
      *out++ = static_cast<uint8_t>(p >> 8);
      *out++ = static_cast<uint8_t>(p);
      if (!opaque) *out++ = static_cast<uint8_t>(p >> 24);
    }
  };

  std::vector<Strip> strips(static_cast<size_t>(count));
  WorkTeam team;
  // Each call writes only its own element of strips, which is not resized meanwhile, so no lock is
  // taken.
  team.For(count, [&](int64_t k) {
    const int first = static_cast<int>(k * stripHeight);
    const int end = std::min(first + stripHeight, height);
    std::vector<uint8_t> previous(rowBytes, 0), current(rowBytes), scratch(rowBytes * 3);
    // Filters refer to the row above even across strips, so it is unpacked again here. For the
    // picture's top row, previous stays zero, as PNG defines it.
    if (first > 0) rowBytesOf(first - 1, previous.data());
    std::vector<uint8_t> raw(static_cast<size_t>(end - first) * (rowBytes + 1));
    for (int y = first; y < end; ++y) {
      rowBytesOf(y, current.data());
      FilterRow(current, previous, std::span(raw).subspan(static_cast<size_t>(y - first) * (rowBytes + 1), rowBytes + 1),
                n, scratch);
      previous.swap(current);
    }
    Strip& strip = strips[static_cast<size_t>(k)];
    strip.RawLength = raw.size();
    strip.Adler = Adler32(raw);
    strip.Compressed = Deflate(raw, k == count - 1);
  });

  // The file is assembled in memory, each strip's bytes freed once they are
  // copied, and then replaces the target in one step.
  size_t total = 8 + 25 + 21 + 14 + 16 + 12;
  // A chunk takes 12 bytes besides its data, for length, type and CRC; the fixed sum above counts
  // the signature and the other chunks in the same way.
  for (const Strip& strip : strips) total += strip.Compressed.size() + 12;
  std::string file;
  file.reserve(total);
  const ByteSink output = [&file](const uint8_t* data, size_t size) {
    file.append(reinterpret_cast<const char*>(data), size);
  };
  static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  output(signature, sizeof signature);
  // The last three bytes stay zero: deflate, adaptive filtering, no interlace.
  uint8_t header[13] = {};
  PutBig32(header, static_cast<uint32_t>(width));
  PutBig32(header + 4, static_cast<uint32_t>(height));
  header[8] = 8;
  header[9] = opaque ? 2 : 6;
  WriteChunk(output, "IHDR", header);
  uint8_t physical[9];
  // pHYs counts pixels per metre, and a metre has 39.37 inches: 300 dpi becomes 11811.
  const uint32_t perMetre = static_cast<uint32_t>(RoundToInt32(dpi * 39.3700787));
  PutBig32(physical, perMetre);
  PutBig32(physical + 4, perMetre);
  physical[8] = 1;
  WriteChunk(output, "pHYs", physical);
  static constexpr uint8_t zlibHeader[2] = {0x78, 0x01};
  WriteChunk(output, "IDAT", zlibHeader);
  // The checksum of no bytes, so the first combination yields the first strip's own value.
  uint32_t adler = 1;
  // Must run in strip order, for both the deflate data and the checksum. Readers join the IDAT
  // chunks into one stream, so no other chunk may come between them.
  for (Strip& strip : strips) {
    WriteChunk(output, "IDAT", strip.Compressed);
    adler = AdlerCombine(adler, strip.Adler, strip.RawLength);
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint8_t>().swap(strip.Compressed);
  }
  uint8_t trailer[4];
  PutBig32(trailer, adler);
  WriteChunk(output, "IDAT", trailer);
  WriteChunk(output, "IEND", {});
  AtomicFile::Write(path, file);
}

}  // namespace gr::PictureFile
