// Reads the user's brush files into brush tips: sampled-brush ".abr" files
// (both generations), ".afbrushes" brush archives, ".png" pictures and
// ".zip" archives of them. Tips from brush files are grey (g * 0x01010101,
// coverage g) and at most 256 pixels a side; pictures come as they are.
// Hostile files are read safely: every length is checked before use,
// unpacking is capped at the size an entry can legitimately have, and a
// file or entry that ends early is reported with its reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr::BrushFiles {

// At most this many tips are collected by one scan.
inline constexpr size_t MaxTips = 150;
// A brush of more samples is skipped.
inline constexpr int64_t MaxSamples = 67'108'864;
// A file or archive entry larger than this is not read.
inline constexpr int64_t MaxFileBytes = 256LL << 20;
// The largest brush table of a brush archive that is unpacked.
inline constexpr int64_t MaxBrushTableBytes = 64LL << 20;
// The most the brushes of one brush archive may unpack to, tiles and rasters.
inline constexpr int64_t MaxUnpackedBytes = 256LL << 20;
// The exact unpacked size of a brush archive's tile entry.
inline constexpr int64_t TileBytes = 65'536;

// One table record of a brush archive.
struct Entry {
  int64_t Offset = 0;  // position of the entry's "#Fil" chunk
  int64_t Size = 0;    // unpacked length
  int64_t Packed = 0;  // stored length
  bool operator==(const Entry&) const = default;
  std::string ToString() const;
};

// A position in a byte array. Take raises DataError when fewer than n
// bytes remain or n or the position is negative.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes, int64_t position = 0) : Bytes(bytes), Position(position) {}
  std::span<const uint8_t> Take(int64_t n);
  int16_t Int16() ;    // big-endian
  int32_t Int32();     // big-endian
  uint8_t Byte();
  std::span<const uint8_t> Bytes;
  int64_t Position;
};

// A file or archive entry that contributed fewer tips than it held, and why.
struct Problem {
  std::string Source;
  std::string Reason;
  bool operator==(const Problem&) const = default;
};

struct ScanResult {
  std::vector<PixelBuffer> Tips;
  std::vector<Problem> Problems;
};

// Called with each tip as it is collected; false stops the scan.
using TipCallback = std::function<bool(const PixelBuffer& tip)>;

// Reads every path in order (".zip" paths as archives) until the stop flag
// is set by the callback or by the 150th tip.
ScanResult Scan(const std::vector<std::filesystem::path>& paths, const TipCallback& callback = {});

// ".abr" or ".afbrushes", any case.
bool IsBrushFile(std::string_view name);
// A brush file, or a readable zip archive with brush files and no ".png".
bool IsBrushSource(const std::filesystem::path& path);
// A readable zip archive with a ".png" entry (its pictures are tips).
bool IsPictureArchive(const std::filesystem::path& path);
// Mac metadata inside an archive: "__MACOSX/..." or a file name "._...".
bool IsMetadataEntry(std::string_view fullName, std::string_view fileName);
// The part of an entry's name after its last separator ('\' counts too for
// entries made on DOS or Windows systems).
std::string EntryFileName(std::string_view fullName, bool dosSeparators);

// The first position of the 4-byte tag within [max(from, 0), min(size, to)),
// -1 when there is none.
int64_t FindTag(std::span<const uint8_t> data, std::string_view tag, int64_t from, int64_t to);

// Reads the brushes of an ".abr" file; add receives each tip (or none for a
// skipped brush) right after it is read; stop is asked before each brush.
// Raises DataError where the file ends early or a length is negative.
void ReadAbr(std::span<const uint8_t> bytes, const std::function<void(std::optional<PixelBuffer>)>& add,
             const std::function<bool()>& stop);
// One sampled brush at the cursor: none for bad bounds, depth or size.
std::optional<PixelBuffer> ReadSampledBrush(Cursor& cursor);
// Unpacks the PackBits runs of the rows one after the other into buffer;
// output beyond its end is dropped.
void UnpackBits(std::span<uint8_t> buffer, const std::vector<std::span<const uint8_t>>& rows);

// The tips of a brush archive in record order (none for a record that does
// not decode); empty without a valid table or a usable brush table. What
// the records would unpack is counted before any tile is: the records from
// the one that takes the total past MaxUnpackedBytes on are left out, and
// problem (when given) tells why.
std::vector<std::optional<PixelBuffer>> ReadAfBrushes(std::span<const uint8_t> bytes, std::string* problem = nullptr);
// The table of a brush archive by entry name; empty when it is not valid.
std::map<std::string, Entry> ReadTable(std::span<const uint8_t> bytes);
// The unpacked data of an entry, only when its declared size is between 1
// and maxSize and the data unpacks to exactly that size (unpacking stops one
// byte past it).
std::optional<std::vector<uint8_t>> ReadEntry(std::span<const uint8_t> bytes, const Entry& entry, int64_t maxSize);
// The record [a, b) of the brush table as a tip, or none.
std::optional<PixelBuffer> ReadBrushesDat(std::span<const uint8_t> bytes, std::span<const uint8_t> brushesDat,
                                          int64_t a, int64_t b, const std::map<std::string, Entry>& entries);

struct Coverage {
  std::vector<uint8_t> Values;
  int32_t Width = 0;
  int32_t Height = 0;
};
// Box-averages coverage larger than 256 a side down to 256 on its longer
// side (rows in parallel); smaller coverage is returned unchanged.
Coverage FitTo256(Coverage coverage);
// The grey tip of the coverage: every pixel coverage * 0x01010101.
PixelBuffer ToTip(const Coverage& coverage);

}  // namespace gr::BrushFiles
