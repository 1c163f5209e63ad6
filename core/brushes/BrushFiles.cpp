/*
 * Collects brush tips from files and zip archives and keeps a list of what could not be read. Scan
 * walks the paths and passes each file's bytes to ReadBytes, which picks a reader by the name's
 * ending and turns exceptions into reported problems. ReadAbr moves a Cursor through the records
 * and calls ReadSampledBrush, whose coverage is shrunk by FitTo256 and made grey by ToTip. Tips
 * and problems gather in one ScanState, whose Stop flag ends the work between brushes, entries and
 * paths.
 */
#include "core/brushes/BrushFiles.h"

#include <png.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "core/Errors.h"
#include "core/effects/WorkTeam.h"
#include "core/files/PictureLimit.h"
#include "core/image/Numerics.h"

namespace gr::BrushFiles {

std::string Entry::ToString() const {
  return "Entry { Offset = " + std::to_string(Offset) + ", Size = " + std::to_string(Size) +
         ", Packed = " + std::to_string(Packed) + " }";
}

// The cursor's other reads go through here, so this one check bounds them too. It compares n with
// the bytes that remain and doesn't add n to Position first, which could overflow for a huge n; a
// failed call leaves Position where it was.
std::span<const uint8_t> Cursor::Take(int64_t n) {
  if (n < 0 || Position < 0 || Position > static_cast<int64_t>(Bytes.size()) ||
      static_cast<int64_t>(Bytes.size()) - Position < n) {
    throw DataError("the brush file ends early");
  }
  auto taken = Bytes.subspan(static_cast<size_t>(Position), static_cast<size_t>(n));
  Position += n;
  return taken;
}

uint8_t Cursor::Byte() { return Take(1)[0]; }

int16_t Cursor::Int16() {
  auto b = Take(2);
  return static_cast<int16_t>(b[0] << 8 | b[1]);
}

int32_t Cursor::Int32() {
  auto b = Take(4);
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                              static_cast<uint32_t>(b[2]) << 8 | b[3]);
}

int64_t FindTag(std::span<const uint8_t> data, std::string_view tag, int64_t from, int64_t to) {
  const int64_t lo = std::max<int64_t>(from, 0), hi = std::min<int64_t>(static_cast<int64_t>(data.size()), to);
  // The whole tag has to fit below the upper end, so a range shorter than 4 bytes finds nothing.
  for (int64_t at = lo; at + 4 <= hi; ++at) {
    if (std::memcmp(data.data() + at, tag.data(), 4) == 0) return at;
  }
  return -1;
}

void UnpackBits(std::span<uint8_t> buffer, const std::vector<std::span<const uint8_t>>& rows) {
  size_t out = 0;
  auto put = [&](uint8_t v) {
    if (out < buffer.size()) buffer[out] = v;
    ++out;
  };
  for (std::span<const uint8_t> row : rows) {
    size_t i = 0;
    while (i < row.size()) {
      // A signed control byte: 0 to 127 announces that many plus one literal bytes, -1 to -127
      // repeats the next byte 1 - c times, and -128 does nothing. So FE 41 gives 41 three times.
      const int c = static_cast<int8_t>(row[i++]);
      if (c >= 0) {
        // A literal run that claims more than the row holds is cut at the row's end, which keeps
        // the read inside the span.
        const size_t n = std::min<size_t>(static_cast<size_t>(c) + 1, row.size() - i);
        for (size_t j = 0; j < n; ++j) put(row[i + j]);
        i += n;
      } else if (c >= -127) {
        if (i >= row.size()) break;  // a repeat with nothing to repeat
        const uint8_t v = row[i++];
        for (int j = 0; j < 1 - c; ++j) put(v);
      }
    }
  }
}

std::optional<PixelBuffer> ReadSampledBrush(Cursor& cursor) {
  const int64_t top = cursor.Int32(), left = cursor.Int32(), bottom = cursor.Int32(), right = cursor.Int32();
  const int16_t depth = cursor.Int16();
  const uint8_t compression = cursor.Byte();
  const int64_t h = bottom - top, w = right - left;
  // Each side is checked before the product: two sides of 2^32 - 1 would
  // overflow even a 64-bit product.
  if (top >= bottom || left >= right || (depth != 8 && depth != 16) || w > MaxSamples || h > MaxSamples ||
      w * h > MaxSamples) {
    return std::nullopt;
  }
  const int64_t bytesPerSample = depth / 8;
  const int64_t length = w * h * bytesPerSample;
  std::vector<uint8_t> packedSamples;
  std::span<const uint8_t> samples;
  if (compression == 0) {
    samples = cursor.Take(length);
  } else {
    // Packed samples begin with a table of one big-endian 16-bit length per row; the rows' bytes
    // follow it in the same order.
    std::span<const uint8_t> counts = cursor.Take(2 * h);
    std::vector<std::span<const uint8_t>> rows;
    int64_t packedLength = 0;
    for (int64_t r = 0; r < h; ++r) {
      // Lengths from 32768 up turn negative here and are passed over like 0, and such a row adds
      // no bytes to the unpacked run.
      const int16_t n = static_cast<int16_t>(counts[static_cast<size_t>(2 * r)] << 8 | counts[static_cast<size_t>(2 * r + 1)]);
      if (n > 0) rows.push_back(cursor.Take(n)), packedLength += n;
    }
    // Two packed bytes unpack to at most 128, so the samples past 64 times
    // the packed length stay 0 and need no memory.
    packedSamples.assign(static_cast<size_t>(std::min(length, 64 * packedLength)), 0);
    UnpackBits(packedSamples, rows);
    samples = packedSamples;
  }
  Coverage cov{std::vector<uint8_t>(static_cast<size_t>(w * h)), static_cast<int32_t>(w), static_cast<int32_t>(h)};
  if (bytesPerSample == 1) {
    // Fewer samples than pixels are fine: the values start at 0, and the copy fills the front
    // only. More can't occur, as both branches above hold the samples to length.
    std::copy(samples.begin(), samples.end(), cov.Values.begin());
  } else {
    for (size_t k = 0; 2 * k + 1 < samples.size(); ++k) {
      const uint32_t value = static_cast<uint32_t>(samples[2 * k]) << 8 | samples[2 * k + 1];
      // Full coverage is reached at 32768, not 65535: 16384 >> 7 is 128, while 32768 >> 7 is 256
      // and is held to 255.
      cov.Values[k] = static_cast<uint8_t>(std::min<uint32_t>(255, value >> 7));
    }
  }
  return ToTip(FitTo256(std::move(cov)));
}

void ReadAbr(std::span<const uint8_t> bytes, const std::function<void(std::optional<PixelBuffer>)>& add,
             const std::function<bool()>& stop) {
  const int64_t fileLength = static_cast<int64_t>(bytes.size());
  Cursor cursor(bytes);
  const int16_t version = cursor.Int16(), word2 = cursor.Int16();
  // Versions 1 and 2 are a plain list, where word2 is the number of records, each with a type and
  // a body length.
  if (version == 1 || version == 2) {
    for (int32_t i = 0; i < word2; ++i) {
      if (stop()) return;
      const int16_t type = cursor.Int16();
      const int32_t size = cursor.Int32();
      if (size < 0) throw DataError("a brush record has a negative length");
      const int64_t body = cursor.Position;
      if (type == 2) {
        cursor.Take(4);
        cursor.Take(2);
        if (version == 2) cursor.Take(2 * static_cast<int64_t>(cursor.Int32()));
        cursor.Take(1);
        cursor.Take(8);
        add(ReadSampledBrush(cursor));
      }
      // Moves on by the declared length and not by what was read, so records of other types are
      // skipped and a brush that returned nothing doesn't put the next one out of step.
      cursor.Position = body + size;
    }
    return;
  }
  if ((version != 6 && version != 7 && version != 10) || (word2 != 1 && word2 != 2)) return;
  const int64_t skipped = word2 == 1 ? 47 : 301;
  int64_t section = 4;
  // Twelve bytes are a section's header: signature, key and length, so the three reads below can't
  // run out.
  while (fileLength - section >= 12) {
    Cursor header(bytes, section);
    auto signature = header.Take(4);
    if (std::memcmp(signature.data(), "8BIM", 4) != 0) return;
    auto key = header.Take(4);
    const int32_t length = header.Int32();
    if (length < 0) throw DataError("a brush section has a negative length");
    const int64_t body = header.Position, end = body + length;
    if (std::memcmp(key.data(), "samp", 4) != 0) {
      section = end;  // always past this section's header
      continue;
    }
    for (int64_t start = body; end - start >= 4 && fileLength - start >= 4;) {
      if (stop()) return;
      Cursor brush(bytes, start);
      const int32_t brushLength = brush.Int32();
      // Brushes are padded to a multiple of 4: a length of 13 moves on by 16. The sum is done in
      // 64 bits so that a length near the int32 limit doesn't wrap.
      const int64_t next = brush.Position + ((static_cast<int64_t>(brushLength) + 3) / 4) * 4;
      if (brushLength < 0 || next <= start) throw DataError("a brush has a negative length");
      brush.Take(skipped);
      add(ReadSampledBrush(brush));
      // Tested after the brush is read, so a last brush whose length reaches past the file still
      // counts if its samples are there.
      if (next > fileLength) return;
      start = next;
    }
    return;
  }
}

Coverage FitTo256(Coverage cov) {
  const int64_t w = cov.Width, h = cov.Height;
  if (w <= 256 && h <= 256) return cov;
  const double s = 256.0 / static_cast<double>(std::max(w, h));
  Coverage out;
  out.Width = std::max(RoundToInt32(static_cast<double>(w) * s), 1);
  // A long thin shape could round to nothing: 10000 × 1 scales its height to 0.0256, so one row is
  // kept.
  out.Height = std::max(RoundToInt32(static_cast<double>(h) * s), 1);
  out.Values.assign(static_cast<size_t>(out.Width) * static_cast<size_t>(out.Height), 0);
  const int64_t ow = out.Width, oh = out.Height;
  WorkTeam().For(oh, [&](int64_t r) {
    // Each box ends where the next begins, and the max keeps it at least one row tall; 1024 rows
    // shrunk to 256 are averaged 4 at a time. A task reads cov and writes only row r of out, so no
    // lock is needed.
    const int64_t y0 = r * h / oh, y1 = std::max((r + 1) * h / oh, y0 + 1) - 1;
    for (int64_t i = 0; i < ow; ++i) {
      const int64_t x0 = i * w / ow, x1 = std::max((i + 1) * w / ow, x0 + 1) - 1;
      int64_t sum = 0;
      for (int64_t y = y0; y <= y1; ++y) {
        const uint8_t* row = cov.Values.data() + y * w;
        for (int64_t x = x0; x <= x1; ++x) sum += row[x];
      }
      out.Values[static_cast<size_t>(r * ow + i)] = static_cast<uint8_t>(sum / ((y1 - y0 + 1) * (x1 - x0 + 1)));
    }
  });
  return out;
}

PixelBuffer ToTip(const Coverage& cov) {
  PixelBuffer tip(cov.Width, cov.Height);
  // Copies the value into all four bytes, so 0x80 gives 0x80808080 and colour equals alpha.
  for (size_t k = 0; k < cov.Values.size(); ++k) tip.Pixels[k] = cov.Values[k] * 0x01010101u;
  return tip;
}

namespace {

// Only the name is lowered, and only A to Z, so the suffix has to be passed in lower case.
bool EndsWithIgnoreCase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = name[name.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool IsPng(std::string_view name) { return EndsWithIgnoreCase(name, ".png"); }

// The picture of a ".png" file, its size checked before its pixels are.
std::optional<PixelBuffer> DecodePng(std::span<const uint8_t> bytes, std::string& reason) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    reason = "not a readable PNG picture";
    return std::nullopt;
  }
  // The pixels have not been decoded yet, so an oversized picture is refused before they take
  // memory; leaving early means freeing libpng's state by hand.
  if (!FitsPictureLimit(image.width, image.height)) {
    png_image_free(&image);
    reason = "the picture is too large";
    return std::nullopt;
  }
  image.format = PNG_FORMAT_BGRA;  // straight 0xAARRGGBB words in memory
  std::vector<uint32_t> straight(static_cast<size_t>(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, straight.data(), 0, nullptr)) {
    png_image_free(&image);
    reason = "the PNG picture is damaged";
    return std::nullopt;
  }
  return PixelBuffer::FromUnpremultiplied(straight, static_cast<int32_t>(image.width),
                                          static_cast<int32_t>(image.height));
}

struct ScanState {
  ScanResult Result;
  // Held by reference, so the caller's callback has to outlive the state; in Scan it lasts for the
  // whole call.
  const TipCallback& Callback;
  bool Stop = false;

  void Add(std::optional<PixelBuffer> tip) {
    if (!tip || Stop) return;
    Result.Tips.push_back(std::move(*tip));
    // The callback gets a reference into Tips, which a later push_back can invalidate, so it is
    // good only during the call. A tip that is answered with false stays in the result.
    if (Callback && !Callback(Result.Tips.back())) Stop = true;
    if (Result.Tips.size() >= MaxTips) Stop = true;
  }
  void Problem(const std::string& source, const std::string& reason) { Result.Problems.push_back({source, reason}); }
};

// Reads one brush file's bytes; what ends it early is reported.
void ReadBytes(const std::string& name, const std::string& source, std::span<const uint8_t> bytes,
               ScanState& state) {
  // A failure caught here ends this file alone: tips added before it stay, and Scan goes on with
  // the next one. Names with another ending add nothing and report nothing.
  try {
    if (IsPng(name)) {
      std::string reason;
      auto picture = DecodePng(bytes, reason);
      if (!picture) state.Problem(source, reason);
      state.Add(std::move(picture));
    } else if (EndsWithIgnoreCase(name, ".abr")) {
      ReadAbr(bytes, [&](std::optional<PixelBuffer> tip) { state.Add(std::move(tip)); }, [&] { return state.Stop; });
    } else if (EndsWithIgnoreCase(name, ".afbrushes")) {
      std::string problem;
      std::vector<std::optional<PixelBuffer>> tips = ReadAfBrushes(bytes, &problem);
      // Tested first, since a size cap that leaves no record also gives an empty list and would be
      // blamed on the table.
      if (!problem.empty()) {
        state.Problem(source, problem);
      } else if (tips.empty()) {
        state.Problem(source, "the brush archive has no readable brush table");
      }
      for (auto& tip : tips) state.Add(std::move(tip));
    }
  } catch (const DataError& e) {
    state.Problem(source, e.what());
  } catch (const ArgumentError& e) {
    state.Problem(source, e.what());
  } catch (const IoError& e) {
    state.Problem(source, e.what());
  } catch (const std::out_of_range&) {
    state.Problem(source, "the brush file is damaged");
  } catch (const std::bad_alloc&) {
    state.Problem(source, "not enough memory");
  }
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path, std::string& reason) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) {
    reason = "cannot be read";
    return std::nullopt;
  }
  if (size > static_cast<uintmax_t>(MaxFileBytes)) {
    reason = "larger than 256 MiB";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = "cannot be read";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The file may have shrunk since its size was taken; only the bytes that arrived are kept.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Owns the open archive and closes it in the destructor, hence no copies. Zip is null when opening
// failed; Count then gives 0, but the other methods need an open archive.
struct Archive {
  zip_t* Zip = nullptr;
  explicit Archive(const std::filesystem::path& path) {
    int error = 0;
    Zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  }
  ~Archive() {
    if (Zip) zip_discard(Zip);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  zip_int64_t Count() const { return Zip ? zip_get_num_entries(Zip, 0) : 0; }
  std::string FullName(zip_int64_t i) const {
    const char* name = zip_get_name(Zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    return name ? name : "";
  }
  bool MadeOnDos(zip_int64_t i) const {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(Zip, static_cast<zip_uint64_t>(i), 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_OS_2 ||
           system == ZIP_OPSYS_VFAT;
  }
  std::string FileName(zip_int64_t i) const { return EntryFileName(FullName(i), MadeOnDos(i)); }
  bool Metadata(zip_int64_t i) const { return IsMetadataEntry(FullName(i), FileName(i)); }

  // The entry's bytes when its declared size is within the cap.
  std::optional<std::vector<uint8_t>> Read(zip_int64_t i, std::string& reason) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(Zip, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
      reason = "cannot be read";
      return std::nullopt;
    }
    if (stat.size > static_cast<zip_uint64_t>(MaxFileBytes)) {
      reason = "larger than 256 MiB";
      return std::nullopt;
    }
    zip_file_t* file = zip_fopen_index(Zip, static_cast<zip_uint64_t>(i), 0);
    if (!file) {
      reason = "cannot be read";
      return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.size));
    const zip_int64_t got = zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    if (got < 0 || static_cast<size_t>(got) != bytes.size()) {
      reason = "the archive entry is damaged";
      return std::nullopt;
    }
    return bytes;
  }
};

bool ZipContains(const Archive& archive, const std::function<bool(std::string_view)>& predicate) {
  for (zip_int64_t i = 0; i < archive.Count(); ++i) {
    // Metadata is left out so that a Mac's hidden "._a.png" doesn't make an archive of brushes
    // look like one of pictures.
    if (!archive.Metadata(i) && predicate(archive.FileName(i))) return true;
  }
  return false;
}

}  // namespace

bool IsBrushFile(std::string_view name) {
  return EndsWithIgnoreCase(name, ".abr") || EndsWithIgnoreCase(name, ".afbrushes");
}

bool IsMetadataEntry(std::string_view fullName, std::string_view fileName) {
  static constexpr std::string_view mac = "__macosx/";
  bool macFolder = fullName.size() >= mac.size();
  for (size_t i = 0; macFolder && i < mac.size(); ++i) {
    char c = fullName[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    macFolder = c == mac[i];
  }
  return macFolder || fileName.substr(0, 2) == "._";
}

std::string EntryFileName(std::string_view fullName, bool dosSeparators) {
  const size_t cut = fullName.find_last_of(dosSeparators ? std::string_view("/\\") : std::string_view("/"));
  return std::string(cut == std::string_view::npos ? fullName : fullName.substr(cut + 1));
}

bool IsBrushSource(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (IsBrushFile(name)) return true;
  if (!EndsWithIgnoreCase(name, ".zip")) return false;
  Archive archive(path);
  if (!archive.Zip) return false;
  // One PNG is enough to make the zip a picture archive, so this test and IsPictureArchive don't
  // both hold for the same contents.
  return !ZipContains(archive, IsPng) && ZipContains(archive, IsBrushFile);
}

bool IsPictureArchive(const std::filesystem::path& path) {
  if (!EndsWithIgnoreCase(path.filename().string(), ".zip")) return false;
  Archive archive(path);
  return archive.Zip && ZipContains(archive, IsPng);
}

ScanResult Scan(const std::vector<std::filesystem::path>& paths, const TipCallback& callback) {
  ScanState state{{}, callback};
  for (const auto& path : paths) {
    if (state.Stop) break;
    const std::string shown = path.filename().string();
    std::string reason;
    if (!EndsWithIgnoreCase(shown, ".zip")) {
      if (auto bytes = ReadWholeFile(path, reason)) {
        ReadBytes(shown, shown, *bytes, state);
      } else {
        state.Problem(shown, reason);
      }
      continue;
    }
    Archive archive(path);
    if (!archive.Zip) {
      state.Problem(shown, "not a readable zip archive");
      continue;
    }
    // Decided once for the whole archive: with a PNG in it only its PNGs are read, and its brush
    // files are passed over without a problem entry. Zips inside a zip aren't opened.
    const bool hasPng = ZipContains(archive, IsPng);
    for (zip_int64_t i = 0; i < archive.Count() && !state.Stop; ++i) {
      if (archive.Metadata(i)) continue;
      const std::string name = archive.FileName(i);
      if (hasPng ? !IsPng(name) : !IsBrushFile(name)) continue;
      const std::string source = shown + ": " + archive.FullName(i);
      if (auto bytes = archive.Read(i, reason)) {
        ReadBytes(name, source, *bytes, state);
      } else {
        state.Problem(source, reason);
      }
    }
  }
  // A member of a local isn't moved by a plain return, so without std::move the tips would be
  // copied.
  return std::move(state.Result);
}

}  // namespace gr::BrushFiles
