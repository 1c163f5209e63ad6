// Brush files written by the tests: sampled-brush files of both
// generations, brush archives with zlib or zstd entries, PNG pictures and
// zip archives, all small.
#pragma once

#include <png.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gr::test {

using Bytes = std::vector<uint8_t>;

// Appends to b and returns itself, so a layout reads from left to right as one chain. The wider
// writes are built from U8, which keeps the low eight bits: Be16(0x1234) appends 0x12 then 0x34,
// Le16 the reverse.
struct Writer {
  Bytes b;
  Writer& U8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); return *this; }
  Writer& Be16(uint32_t v) { return U8(v >> 8).U8(v); }
  Writer& Be32(uint32_t v) { return Be16(v >> 16).Be16(v & 0xFFFF); }
  Writer& Le16(uint32_t v) { return U8(v).U8(v >> 8); }
  Writer& Le32(uint32_t v) { return Le16(v & 0xFFFF).Le16(v >> 16); }
  Writer& Le64(uint64_t v) { return Le32(static_cast<uint32_t>(v)).Le32(static_cast<uint32_t>(v >> 32)); }
  Writer& Tag(std::string_view t) { b.insert(b.end(), t.begin(), t.end()); return *this; }
  Writer& Put(const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); return *this; }
  Writer& Zeros(size_t n) { b.resize(b.size() + n, 0); return *this; }
  // Overwrites eight bytes that must already be there; it is used to fill in offsets that are
  // known only later.
  void SetLe64(size_t at, uint64_t v) { for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i)); }
};

// Sampled brush data: bounds (0, 0, h, w), depth, raw or PackBits samples
// (literal runs of at most 128 bytes a row).
inline Bytes SampledBrush(int32_t w, int32_t h, int depth, bool packBits,
                          const std::function<uint32_t(int32_t x, int32_t y)>& sample) {
  Writer out;
  // The bounds go in as top, left, bottom, right, so the height comes before the width. The header
  // takes 16 + 2 + 1 = 19 bytes.
  out.Be32(0).Be32(0).Be32(static_cast<uint32_t>(h)).Be32(static_cast<uint32_t>(w)).Be16(depth).U8(packBits ? 1 : 0);
  std::vector<Bytes> rows;
  for (int32_t y = 0; y < h; ++y) {
    Writer row;
    for (int32_t x = 0; x < w; ++x) depth == 16 ? row.Be16(sample(x, y)) : row.U8(sample(x, y));
    rows.push_back(row.b);
  }
  if (!packBits) {
    for (auto& r : rows) out.Put(r);
    return out.b;
  }
  // The lengths of all rows come before the first packed row, so the rows are packed in full
  // before either is written.
  std::vector<Bytes> packed;
  for (auto& r : rows) {
    Writer p;
    // A row of 300 bytes becomes runs of 128, 128 and 44 with control bytes 127, 127 and 43, so
    // 303 bytes in all.
    for (size_t i = 0; i < r.size(); i += 128) {
      size_t n = std::min<size_t>(128, r.size() - i);
      p.U8(static_cast<uint32_t>(n - 1));
      p.b.insert(p.b.end(), r.begin() + static_cast<ptrdiff_t>(i), r.begin() + static_cast<ptrdiff_t>(i + n));
    }
    packed.push_back(p.b);
  }
  for (auto& p : packed) out.Be16(static_cast<uint32_t>(p.size()));
  for (auto& p : packed) out.Put(p);
  return out.b;
}

// A version 1 or 2 file of sampled brushes.
inline Bytes AbrV12(int version, const std::vector<Bytes>& brushes) {
  Writer out;
  out.Be16(version).Be16(static_cast<uint32_t>(brushes.size()));
  for (const Bytes& data : brushes) {
    Writer body;
    body.Zeros(6);
    // Only version 2 carries a name: its length in 16-bit units, then "ab" as 0x0061 and 0x0062.
    if (version == 2) body.Be32(2).U8(0).U8(0x61).U8(0).U8(0x62);
    body.Zeros(9).Put(data);
    // The size counts the body alone, not the six bytes of type and size in front of it.
    out.Be16(2).Be32(static_cast<uint32_t>(body.b.size())).Put(body.b);
  }
  return out.b;
}

// A version 6 file: a section to skip, then the "samp" section.
inline Bytes AbrV6(int subVersion, const std::vector<Bytes>& brushes) {
  Writer samp;
  const size_t skipped = subVersion == 1 ? 47 : 301;
  for (const Bytes& data : brushes) {
    // The length leaves out the padding that follows. A 9 x 5 brush of 8 bits at sub-version 1 has
    // 47 + 19 + 45 = 111 bytes; with the length field that makes 115, so one zero is added.
    samp.Be32(static_cast<uint32_t>(skipped + data.size())).Zeros(skipped).Put(data);
    while (samp.b.size() % 4) samp.U8(0);
  }
  Writer out;
  out.Be16(6).Be16(subVersion);
  out.Tag("8BIMdesc").Be32(4).Tag("xxxx");
  out.Tag("8BIMsamp").Be32(static_cast<uint32_t>(samp.b.size())).Put(samp.b);
  return out.b;
}

inline Bytes Deflate(const Bytes& data) {
  // compress needs room for the worst case and then sets size to what it used, to which the buffer
  // is cut.
  uLongf size = compressBound(data.size());
  Bytes out(size);
  if (compress(out.data(), &size, data.data(), data.size()) != Z_OK) throw std::runtime_error("zlib");
  out.resize(size);
  return out;
}

inline Bytes Zstd(const Bytes& data) {
  Bytes out(ZSTD_compressBound(data.size()));
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  // Zstd returns errors through the same number as the size, so this test must come before the
  // resize.
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

// One brush of an archive: its coverage (w x h, row-major) in 8-bit
// (format 6) or 16-bit (format 7) tiles.
struct AfBrush {
  int32_t Width = 0, Height = 0;
  // Must hold Width x Height values, as the tile loop reads it without a further check.
  std::vector<uint8_t> Coverage;
  bool Wide = false;
  int32_t TileCount = -1;  // the declared tile count; -1: the right one
};

// A brush archive; entries packed with zstd or zlib; sizes may be altered
// after the table is written through the returned offsets.
struct AfArchive {
  Bytes File;
  std::vector<size_t> SizeFields;  // where each table record's Size lies, in order
};

inline AfArchive AfBrushes(const std::vector<AfBrush>& brushes, bool zstd, bool ft4 = false) {
  Writer out;
  // Bytes 16 to 23 are a placeholder for the position of the table, set near the end.
  out.U8(0x00).U8(0xFF).U8(0x4B).U8(0x41).Zeros(12).Le64(0).Zeros(8);
  struct Named {
    std::string Name;
    uint64_t Offset, Size, Packed;
  };
  std::vector<Named> entries;
  auto addEntry = [&](const std::string& name, const Bytes& data) {
    Bytes packed = zstd ? Zstd(data) : Deflate(data);
    entries.push_back({name, out.b.size(), data.size(), packed.size()});
    out.Tag("#Fil").Put(packed);
  };
  Writer dat;
  dat.Tag("head");
  int tileNumber = 0;
  for (const AfBrush& brush : brushes) {
    const int32_t tileW = brush.Wide ? 128 : 256;
    // Rounds up, so 300 columns need (300 + 127) / 128 = 3 wide tiles, while 256 need exactly one
    // of 256.
    const int32_t tilesX = (brush.Width + tileW - 1) / tileW, tilesY = (brush.Height + 255) / 256;
    std::vector<uint8_t> flags;
    std::vector<std::string> names;
    for (int32_t t = 0; t < tilesX * tilesY; ++t) {
      const int32_t tx = t % tilesX, ty = t / tilesX;
      Writer tile;
      // Samples are stored as differences from the one before, modulo their width: 10 then 7
      // becomes 10 then 253. The chain runs on across rows and starts again at 0 in each tile.
      uint32_t previous = 0;
      bool inked = false;
      for (int32_t i = 0; i < 256; ++i)
        for (int32_t j = 0; j < tileW; ++j) {
          const int32_t x = tx * tileW + j, y = ty * 256 + i;
          // Positions outside the brush are filled with 0, so each tile is 65,536 bytes whatever
          // the brush size.
          uint32_t c = x < brush.Width && y < brush.Height ? brush.Coverage[static_cast<size_t>(y) * brush.Width + x] : 0;
          inked |= c != 0;
          if (brush.Wide) {
            // The coverage is the high byte: 200 becomes 51,327. A 0 stays 0, so blank samples
            // remain blank.
            const uint32_t value = c << 8 | (c ? 0x7F : 0);
            tile.Le16((value - previous) & 0xFFFF);
            previous = value;
          } else {
            tile.U8((c - previous) & 0xFF);
            previous = c;
          }
        }
      flags.push_back(inked ? 1 : 0);
      // A blank tile leaves a flag of 0 and no entry or name, so the names line up with the set
      // flags, in order.
      if (!inked) continue;
      names.push_back("tile" + std::to_string(tileNumber++));
      addEntry(names.back(), tile.b);
    }
    dat.Tag("mByD").Tag("tmrF").Le32(brush.Wide ? 7 : 6).Tag("WpmB").Le32(brush.Width).Tag("HpmB").Le32(brush.Height);
    dat.Tag("1xdI");
    for (auto& n : names) dat.Tag("ItaD").Le32(static_cast<uint32_t>(n.size())).Tag(n);
    const int32_t declared = brush.TileCount >= 0 ? brush.TileCount : tilesX * tilesY;
    dat.Tag("1atS").Le32(static_cast<uint32_t>(declared));
    // A declared count above the real one is padded with zero flags, and a smaller one cuts them
    // short.
    for (int32_t t = 0; t < declared; ++t) dat.U8(t < static_cast<int32_t>(flags.size()) ? flags[t] : 0);
  }
  addEntry("Brushes.dat", dat.b);
  const size_t T = out.b.size();
  out.SetLe64(16, T);
  out.Tag(ft4 ? "#FT4" : "#FT2").Zeros(55);
  AfArchive archive;
  const size_t extra = ft4 ? 4 : 0;
  for (const Named& e : entries) {
    out.Zeros(5).Le64(e.Offset);
    // Noted between the two writes, so it marks the first byte of Size; the offset field ends
    // right before it.
    archive.SizeFields.push_back(out.b.size());
    out.Le64(e.Size).Le64(e.Packed).Zeros(9 + extra).Le16(static_cast<uint32_t>(e.Name.size())).Tag(e.Name);
  }
  archive.File = out.b;
  return archive;
}

// A PNG of straight 0xAARRGGBB pixels.
inline Bytes Png(int32_t w, int32_t h, const std::vector<uint32_t>& straight) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  // On a little-endian machine 0xAARRGGBB lies in memory as blue, green, red, alpha.
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // With no buffer the call only reports the size needed; the second call writes, and the result
  // is cut to what it used.
  png_image_write_to_memory(&image, nullptr, &size, 0, straight.data(), 0, nullptr);
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, straight.data(), 0, nullptr)) throw std::runtime_error("png");
  out.resize(size);
  return out;
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // An empty vector's data may be null, which fwrite must never be given.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A zip archive of the named entries, in order.
inline void WriteZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, Bytes>>& entries) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip");
  for (const auto& [name, data] : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so entries
    // must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  }
  if (zip_close(zip) != 0) throw std::runtime_error("zip close");
}

}  // namespace gr::test
