// The ".afbrushes" container: a table of compressed entries, the brush
// table "Brushes.dat" and the tiled, delta-coded brush rasters.
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "core/Errors.h"
#include "core/brushes/BrushFiles.h"
#include "core/effects/WorkTeam.h"

namespace gr::BrushFiles {
namespace {

// Reads 8 bytes, least significant first, without a bounds check of its own; ReadTable tests the
// length before it calls.
int64_t Int64LE(std::span<const uint8_t> d, int64_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | d[static_cast<size_t>(at + i)];
  return static_cast<int64_t>(v);
}

// The int32 right after a tag, 0 when it does not fit.
int32_t ValueAfter(std::span<const uint8_t> d, int64_t tagAt) {
  // A tag that wasn't found comes in as -1 and also gives 0, which lets Layout pass FindTag's
  // result straight on and reject a missing side by its size alone.
  if (tagAt < 0 || tagAt + 8 > static_cast<int64_t>(d.size())) return 0;
  uint32_t v = 0;
  for (int i = 7; i >= 4; --i) v = v << 8 | d[static_cast<size_t>(tagAt + i)];
  return static_cast<int32_t>(v);
}

bool TagAt(std::span<const uint8_t> d, int64_t at, std::string_view tag) {
  return at >= 0 && at + 4 <= static_cast<int64_t>(d.size()) && std::memcmp(d.data() + at, tag.data(), 4) == 0;
}

// Inflates into at most limit bytes; the produced length, or -1 when the
// stream is damaged or ends before its end mark within the limit.
int64_t Inflate(std::span<const uint8_t> in, std::vector<uint8_t>& out, bool zstd) {
  const size_t limit = out.size();
  if (zstd) {
    ZSTD_DStream* stream = ZSTD_createDStream();
    if (!stream) return -1;
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), limit, 0};
    int64_t result = -1;
    while (true) {
      const size_t before = output.pos + input.pos;
      const size_t rc = ZSTD_decompressStream(stream, &output, &input);
      if (ZSTD_isError(rc)) break;
      if (rc == 0) {
        result = static_cast<int64_t>(output.pos);
        break;
      }
      // Output full or no progress: a frame longer than the limit, or cut.
      if (output.pos == limit || output.pos + input.pos == before) {
        // A full buffer without an end mark reports the limit itself. ReadEntry offers one byte
        // more than it expects, so that answer never equals the declared size.
        result = output.pos == limit ? static_cast<int64_t>(limit) : -1;
        break;
      }
    }
    ZSTD_freeDStream(stream);
    return result;
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return -1;
  z.next_in = const_cast<Bytef*>(in.data());
  // zlib takes both lengths in 32 bits, so longer input is cut to that; the output room fits
  // because ReadEntry refuses sizes over INT32_MAX.
  z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(limit);
  int64_t result = -1;
  while (true) {
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      result = static_cast<int64_t>(z.total_out);
      break;
    }
    // Input that runs out early ends here too: with nothing left to read, inflate makes no
    // progress and returns Z_BUF_ERROR.
    if (rc != Z_OK) break;
    if (z.avail_out == 0) {
      result = static_cast<int64_t>(limit);
      break;
    }
  }
  inflateEnd(&z);
  return result;
}

}  // namespace

// Walks the table record by record and stops at the first that doesn't fit; the entries before it
// are kept.
std::map<std::string, Entry> ReadTable(std::span<const uint8_t> d) {
  std::map<std::string, Entry> entries;
  const int64_t length = static_cast<int64_t>(d.size());
  static constexpr uint8_t magic[] = {0x00, 0xFF, 0x4B, 0x41};
  if (length <= 23 || std::memcmp(d.data(), magic, 4) != 0) return entries;
  // The position of the table, taken from bytes 16 to 23, hence the test for more than 23 bytes
  // above.
  const int64_t T = Int64LE(d, 16);
  if (T < 0 || T > length - 59) return entries;
  int64_t extra;
  if (TagAt(d, T, "#FT2")) {
    extra = 0;
  } else if (TagAt(d, T, "#FT4")) {
    extra = 4;
  } else {
    return entries;
  }
  // Every record starts after the previous one, so the walk ends.
  for (int64_t c = T + 59;;) {
    if (length < c + extra + 40) break;
    const Entry e{Int64LE(d, c + 5), Int64LE(d, c + 13), Int64LE(d, c + 21)};
    // The name's length is 16 bits, low byte first, and the name follows the fixed part: for 0B 00
    // with extra 0, the next record starts at c + 51.
    const int64_t nameLength = d[static_cast<size_t>(c + extra + 38)] | d[static_cast<size_t>(c + extra + 39)] << 8;
    const int64_t next = c + extra + 40 + nameLength;
    if (length < next) break;
    // Each value is compared with T before the sum, so the sum can't overflow. An entry, its
    // 4-byte tag included, has to end no later than the table begins.
    if (e.Offset < 0 || e.Packed < 0 || e.Offset > T || e.Packed > T || e.Offset + e.Packed + 4 > T) break;
    if (!TagAt(d, e.Offset, "#Fil")) break;
    // When a name occurs twice, the later record wins.
    entries[std::string(reinterpret_cast<const char*>(d.data() + c + extra + 40), static_cast<size_t>(nameLength))] = e;
    c = next;
  }
  return entries;
}

std::optional<std::vector<uint8_t>> ReadEntry(std::span<const uint8_t> bytes, const Entry& entry, int64_t maxSize) {
  if (entry.Size < 1 || entry.Size > maxSize || entry.Size > INT32_MAX) return std::nullopt;
  if (entry.Offset < 0 || entry.Packed < 0 || entry.Offset + 4 + entry.Packed > static_cast<int64_t>(bytes.size())) {
    return std::nullopt;
  }
  std::span<const uint8_t> packed = bytes.subspan(static_cast<size_t>(entry.Offset + 4), static_cast<size_t>(entry.Packed));
  // These four bytes open a zstd frame; other data is taken to be a zlib stream.
  const bool zstd = entry.Packed > 3 && packed[0] == 0x28 && packed[1] == 0xB5 && packed[2] == 0x2F && packed[3] == 0xFD;
  // One byte of room past the declared size tells a longer stream apart.
  std::vector<uint8_t> out(static_cast<size_t>(entry.Size) + 1);
  // For a size of 65536 the room is 65537: an exact stream gives 65536, a longer one 65537, a
  // damaged one -1.
  if (Inflate(packed, out, zstd) != entry.Size) return std::nullopt;
  out.pop_back();
  return out;
}

namespace {

// A record of the brush table as far as it can be told before any tile is
// unpacked: the raster's size and which tiles are inked, under which names.
struct TileLayout {
  int64_t Width = 0, Height = 0, TileWidth = 0, TilesX = 0, Count = 0;
  bool Wide = false;
  std::span<const uint8_t> Flags;
  // The n-th name belongs to the n-th inked tile; tiles whose flag is 0 have none.
  std::vector<std::string> Names;

  int64_t Inked() const { return static_cast<int64_t>(std::count_if(Flags.begin(), Flags.end(), [](uint8_t f) { return f != 0; })); }
  // What decoding the record takes: its inked tiles and its raster.
  int64_t UnpackedBytes() const { return Inked() * TileBytes + Width * Height; }
};

// Checks the record [a, b) and notes where its parts are. The flags stay a view into dat, so dat
// has to outlive the layout, while the names are copied.
std::optional<TileLayout> Layout(std::span<const uint8_t> dat, int64_t a, int64_t b) {
  if (FindTag(dat, "TksM", a - 16, a) >= 0) return std::nullopt;
  const int64_t format = FindTag(dat, "tmrF", a, b);
  if (format < 0) return std::nullopt;
  const int32_t formatValue = ValueAfter(dat, format);
  if (formatValue != 6 && formatValue != 7) return std::nullopt;
  TileLayout layout;
  layout.Wide = formatValue == 7;
  const int64_t w = ValueAfter(dat, FindTag(dat, "WpmB", a, b)), h = ValueAfter(dat, FindTag(dat, "HpmB", a, b));
  if (w <= 0 || h <= 0 || w * h > MaxSamples) return std::nullopt;
  const int64_t u = FindTag(dat, "1xdI", a, b);
  if (u < 0) return std::nullopt;
  const int64_t v = FindTag(dat, "1atS", u, b);
  if (v < 0) return std::nullopt;
  layout.Width = w;
  layout.Height = h;
  // Both formats fill 65536 bytes a tile: 128 × 256 samples of two bytes or 256 × 256 of one.
  layout.TileWidth = layout.Wide ? 128 : 256;
  layout.TilesX = (w + layout.TileWidth - 1) / layout.TileWidth;
  const int64_t tilesY = (h + 255) / 256;
  layout.Count = ValueAfter(dat, v);
  // One flag byte per tile has to follow the count, inside the record, before the span over them
  // is made.
  if (layout.Count != layout.TilesX * tilesY || v + layout.Count + 8 > b) return std::nullopt;
  layout.Flags = dat.subspan(static_cast<size_t>(v + 8), static_cast<size_t>(layout.Count));
  // Names lie between the two tags. The body moves at past each name, so tag letters inside a name
  // aren't taken for another tag.
  for (int64_t at = FindTag(dat, "ItaD", u, v); at >= 0; at = FindTag(dat, "ItaD", at, v)) {
    const int64_t L = ValueAfter(dat, at);
    if (L < 1 || at + 8 + L > v) return std::nullopt;
    layout.Names.emplace_back(reinterpret_cast<const char*>(dat.data() + at + 8), static_cast<size_t>(L));
    at += 8 + L;
  }
  return layout;
}

}  // namespace

std::optional<PixelBuffer> ReadBrushesDat(std::span<const uint8_t> bytes, std::span<const uint8_t> dat, int64_t a,
                                          int64_t b, const std::map<std::string, Entry>& entries) {
  const std::optional<TileLayout> layout = Layout(dat, a, b);
  if (!layout) return std::nullopt;
  const int64_t w = layout->Width, h = layout->Height, tileW = layout->TileWidth, tilesX = layout->TilesX;
  const int64_t N = layout->Count;
  const bool wide = layout->Wide;
  const std::span<const uint8_t> flags = layout->Flags;
  const std::vector<std::string>& names = layout->Names;
  // Every inked tile must resolve before the raster is allocated.
  std::vector<std::vector<uint8_t>> tiles;
  // First pass: unpack the inked tiles in order, matching each with the next unused name. One tile
  // that can't be read drops the record.
  for (int64_t t = 0; t < N; ++t) {
    if (flags[static_cast<size_t>(t)] == 0) continue;
    if (tiles.size() >= names.size()) return std::nullopt;
    auto found = entries.find(names[tiles.size()]);
    if (found == entries.end() || found->second.Size != TileBytes) return std::nullopt;
    auto tile = ReadEntry(bytes, found->second, TileBytes);
    if (!tile) return std::nullopt;
    tiles.push_back(std::move(*tile));
  }
  if (tiles.empty()) return std::nullopt;

  Coverage cov{std::vector<uint8_t>(static_cast<size_t>(w * h)), static_cast<int32_t>(w), static_cast<int32_t>(h)};
  size_t next = 0;
  for (int64_t t = 0; t < N; ++t) {
    if (flags[static_cast<size_t>(t)] == 0) continue;
    const std::vector<uint8_t>& tile = tiles[next++];
    const int64_t tx = t % tilesX, ty = t / tilesX;
    // The sum restarts for each tile but runs on across its rows, so the deltas have to be undone
    // in stored order.
    uint32_t sum = 0;
    size_t k = 0;
    for (int64_t i = 0; i < 256; ++i) {
      const int64_t y = ty * 256 + i;
      for (int64_t j = 0; j < tileW; ++j) {
        uint8_t value;
        if (wide) {
          // Deltas of two bytes, low byte first, summed modulo 65536; the high byte is the
          // coverage. From a sum of 0, bytes 34 12 give 0x1234 and so 0x12.
          sum = (sum + tile[k] + 256u * tile[k + 1]) & 0xFFFFu;
          k += 2;
          value = static_cast<uint8_t>(sum >> 8);
        } else {
          // Wraps modulo 256: 250 plus a delta of 10 gives 4.
          sum = (sum + tile[k++]) & 0xFFu;
          value = static_cast<uint8_t>(sum);
        }
        const int64_t x = tx * tileW + j;
        // Samples past the right or lower edge are dropped here, after they have entered the sum
        // that later ones build on.
        if (x < w && y < h) cov.Values[static_cast<size_t>(y * w + x)] = value;
      }
    }
  }
  // Brushes painted dark on light paper: the border is mostly light.
  int64_t border = 0;
  for (int64_t x = 0; x < w; ++x) border += cov.Values[static_cast<size_t>(x)] + cov.Values[static_cast<size_t>((h - 1) * w + x)];
  for (int64_t y = 0; y < h; ++y) border += cov.Values[static_cast<size_t>(y * w)] + cov.Values[static_cast<size_t>(y * w + w - 1)];
  // The sum holds 2 * (w + h) samples, corners counted twice, so the limit is a mean of 128: for
  // 100 × 50, 300 samples and 38400.
  if (border > 256 * (w + h)) {
    for (uint8_t& value : cov.Values) value = static_cast<uint8_t>(255 - value);
  }
  int64_t x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      if (cov.Values[static_cast<size_t>(y * w + x)] != 0) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  // x1 stays -1 when no sample is inked, and there is then nothing to crop.
  if (x1 < 0) return std::nullopt;
  Coverage cropped{std::vector<uint8_t>(static_cast<size_t>((x1 - x0 + 1) * (y1 - y0 + 1))),
                   static_cast<int32_t>(x1 - x0 + 1), static_cast<int32_t>(y1 - y0 + 1)};
  for (int64_t y = y0; y <= y1; ++y) {
    std::copy_n(cov.Values.begin() + static_cast<ptrdiff_t>(y * w + x0), cropped.Width,
                cropped.Values.begin() + static_cast<ptrdiff_t>((y - y0) * cropped.Width));
  }
  // Cropped before it is shrunk, so that empty borders don't use up the 256 samples of the longer
  // side.
  return ToTip(FitTo256(std::move(cropped)));
}

std::vector<std::optional<PixelBuffer>> ReadAfBrushes(std::span<const uint8_t> bytes, std::string* problem) {
  std::vector<std::optional<PixelBuffer>> tips;
  const std::map<std::string, Entry> entries = ReadTable(bytes);
  auto table = entries.find("Brushes.dat");
  if (table == entries.end()) return tips;
  auto dat = ReadEntry(bytes, table->second, MaxBrushTableBytes);
  if (!dat) return tips;
  const int64_t size = static_cast<int64_t>(dat->size());
  std::vector<int64_t> starts;
  // A record runs from one tag to the next or to the end; bytes before the first tag belong to
  // none.
  for (int64_t at = FindTag(*dat, "mByD", 0, size); at >= 0; at = FindTag(*dat, "mByD", at + 4, size)) {
    starts.push_back(at);
  }
  // Every inked tile may name the same small entry, so a file of a few
  // hundred bytes could unpack to gigabytes: what the records would unpack
  // is counted before anything is.
  // The records past the cap are not read.
  int64_t unpacked = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    const int64_t b = i + 1 < starts.size() ? starts[i + 1] : size;
    if (const std::optional<TileLayout> layout = Layout(*dat, starts[i], b)) unpacked += layout->UnpackedBytes();
    if (unpacked > MaxUnpackedBytes) {
      if (problem) *problem = "the brushes would unpack to more than 256 MiB";
      starts.resize(i);
      break;
    }
  }
  tips.resize(starts.size());
  // Each task writes only its own slot of a vector sized beforehand, so no lock is needed and the
  // tips keep the file's order.
  WorkTeam().For(static_cast<int64_t>(starts.size()), [&](int64_t i) {
    const int64_t a = starts[static_cast<size_t>(i)];
    const int64_t b = static_cast<size_t>(i) + 1 < starts.size() ? starts[static_cast<size_t>(i) + 1] : size;
    try {
      // A record that throws one of the errors caught below leaves its slot empty, and the others
      // go on.
      tips[static_cast<size_t>(i)] = ReadBrushesDat(bytes, *dat, a, b, entries);
    } catch (const DataError&) {
    } catch (const ArgumentError&) {
    } catch (const std::out_of_range&) {
    }
  });
  return tips;
}

}  // namespace gr::BrushFiles
