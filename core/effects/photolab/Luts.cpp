/*
 * Reads colour tables from .cube text and recolours pictures through them. ParseCube pulls lines
 * from a LineReader, which decodes and limits the raw bytes, and appends the values to a Lut. The
 * text comes from a plain file or, through EntryBuffer, from a zip entry opened by LutArchive.
 * Apply takes the context's table or the first built-in one, has Lookup precompute grid positions
 * for the 256 byte values of each channel, runs the rows through it and then, unless the settings
 * rule it out, the tone stage.
 */
#include "core/effects/photolab/Luts.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <streambuf>

#include "core/Assets.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/FastRound.h"
#include "core/effects/photolab/Adjustments.h"
#include "core/files/ZipArchive.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

// Counted in UTF-8 bytes without the line ending: a line of exactly 65536 bytes is accepted, one
// more byte throws.
constexpr size_t kMaxLineLength = 65536;
constexpr std::string_view kArchiveName = "Grisaillerie_LUTs.zip";

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EndsWithIgnoreCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    if (Upper(text[text.size() - end.size() + i]) != Upper(end[i])) return false;
  }
  return true;
}

std::string_view FileNamePart(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Archive entries that hold a table: "x.cube" at the least, any case.
bool IsCubeEntry(std::string_view fullName) {
  const std::string_view file = FileNamePart(fullName);
  return file.size() >= 5 && EndsWithIgnoreCase(file, ".cube");
}

// Lines of a .cube text as UTF-8: taken as it stands (a leading byte-order
// mark skipped) or, after a UTF-16 mark, decoded from UTF-16 (a lone
// surrogate becomes U+FFFD). Any line ending; lines and the whole text are
// held to a length so that no input can make the reader hold unbounded text.
class LineReader {
 public:
  // Peeks at the second byte with sgetc, which leaves it in the buffer, so without a mark just the
  // first byte has to go back through Pending. An empty text leaves -1 there, and the first Read
  // reports the end.
  explicit LineReader(std::istream& text) : Buffer(*text.rdbuf()) {
    const int first = Next(), second = first < 0 ? -1 : Buffer.sgetc();
    if (first == 0xEF && second == 0xBB) {
      Next();
      if (Buffer.sgetc() == 0xBF) Next();
    } else if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) {
      Next();
      Wide = true;
      BigEndian = first == 0xFE;
    } else {
      Pending = first;
    }
  }

  // The next line without its ending; false at the end of the text.
  bool Read(std::string& line) {
    line.clear();
    int c = Char();
    if (c < 0) return false;
    ++Number;
    while (c >= 0 && c != '\n' && c != '\r') {
      if (line.size() == kMaxLineLength) throw DataError(fmt::format("Line {} is too long", Number));
      line.push_back(static_cast<char>(c));
      c = Char();
    }
    // A carriage return may stand alone or begin a CR LF pair, so one more character is read to
    // tell. Anything but a line feed, the end of the text included, is held for the next Read.
    if (c == '\r') {
      const int after = Char();
      if (after != '\n') Pending = after;
    }
    return true;
  }

  int64_t Line() const { return Number; }

 private:
  // One byte, or -1 at the end.
  int Next() {
    const auto c = Buffer.sbumpc();
    if (c == std::streambuf::traits_type::eof()) return -1;
    // Counts raw bytes, before any UTF-16 decoding, so skipped comment lines use up the limit too.
    if (++Bytes > Luts::MaxTextBytes) throw DataError("The LUT text is larger than 1 GiB");
    // Going through unsigned char keeps the result in 0..255; with a signed char, byte 0xFF would
    // look like the end marker -1.
    return static_cast<unsigned char>(std::streambuf::traits_type::to_char_type(c));
  }

  // One UTF-16 unit, or -1 at the end.
  int Unit() {
    const int a = Next();
    if (a < 0) return -1;
    const int b = Next();
    if (b < 0) return -1;
    return BigEndian ? a << 8 | b : b << 8 | a;
  }

  // Appends without a bounds check. DecodeWide empties the queue first, then adds one character of
  // up to four bytes or two of up to three, so six of the eight places suffice.
  void Encode(uint32_t code) {
    if (code < 0x80) {
      Queue[QueueEnd++] = static_cast<int>(code);
    } else if (code < 0x800) {
      Queue[QueueEnd++] = static_cast<int>(0xC0 | code >> 6);
      Queue[QueueEnd++] = static_cast<int>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      Queue[QueueEnd++] = static_cast<int>(0xE0 | code >> 12);
      Queue[QueueEnd++] = static_cast<int>(0x80 | (code >> 6 & 0x3F));
      Queue[QueueEnd++] = static_cast<int>(0x80 | (code & 0x3F));
    } else {
      Queue[QueueEnd++] = static_cast<int>(0xF0 | code >> 18);
      Queue[QueueEnd++] = static_cast<int>(0x80 | (code >> 12 & 0x3F));
      Queue[QueueEnd++] = static_cast<int>(0x80 | (code >> 6 & 0x3F));
      Queue[QueueEnd++] = static_cast<int>(0x80 | (code & 0x3F));
    }
  }

  // The UTF-8 bytes of the next UTF-16 character, queued.
  void DecodeWide() {
    QueueAt = QueueEnd = 0;
    const int unit = Unit();
    if (unit < 0) return;
    if (unit < 0xD800 || unit >= 0xE000) return Encode(static_cast<uint32_t>(unit));
    const int low = unit < 0xDC00 ? Unit() : -1;
    // A surrogate pair joins two groups of ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, queued as F0 9F 98 80.
    if (low >= 0xDC00 && low < 0xE000) {
      return Encode(0x10000 + (static_cast<uint32_t>(unit - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00));
    }
    Encode(0xFFFD);
    if (low >= 0xD800 && low < 0xE000) {
      Encode(0xFFFD);
    } else if (low >= 0) {
      // The unit after a lone high surrogate has already left the buffer, so it is encoded here or
      // it would be lost.
      Encode(static_cast<uint32_t>(low));
    }
  }

  // One byte of the UTF-8 text, or -1.
  int Char() {
    if (Pending != -2) {
      const int c = Pending;
      Pending = -2;
      return c;
    }
    if (!Wide) return Next();
    if (QueueAt == QueueEnd) DecodeWide();
    return QueueAt < QueueEnd ? Queue[QueueAt++] : -1;
  }

  // Borrowed from the stream given to the constructor, which must outlive the reader.
  std::streambuf& Buffer;
  int64_t Bytes = 0;
  int64_t Number = 0;
  int Pending = -2;  // -2: nothing held back
  std::array<int, 8> Queue{};  // UTF-8 bytes of the last UTF-16 character
  int QueueAt = 0, QueueEnd = 0;
  bool Wide = false;
  bool BigEndian = false;
};

// The views point into the given line and are valid no longer than its text.
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// The length of the UTF-8 white-space character (Unicode's, as the text
// rules trim it: tab to carriage return, space, U+0085, the no-break spaces
// U+00A0, U+202F, the spaces U+1680, U+2000-U+200A, U+205F, U+3000 and the
// line and paragraph separators) that starts at text[at], or 0.
size_t SpaceAt(std::string_view text, size_t at) {
  // Reads as 0 beyond the end, so a character cut short matches nothing; the test c >= 0x80 below
  // is needed for that.
  const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
  const unsigned char a = byte(0), b = byte(1), c = byte(2);
  if (a == ' ' || (a >= '\t' && a <= '\r')) return 1;
  if (a == 0xC2 && (b == 0x85 || b == 0xA0)) return 2;
  if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;
  if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF) && c >= 0x80) return 3;
  if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;
  if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;
  return 0;
}

std::string_view Trim(std::string_view line) {
  while (size_t n = SpaceAt(line, 0)) line.remove_prefix(n);
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    // Searches backwards by trying lengths 1 to 3 and accepting a space of exactly that length.
    // For a line ending in U+3000, lengths 1 and 2 land inside the character and fail, and length
    // 3 removes it.
    for (size_t n = 1; n <= 3 && !trimmed; ++n) {
      if (line.size() >= n && SpaceAt(line, line.size() - n) == n) {
        line.remove_suffix(n);
        trimmed = true;
      }
    }
  }
  return line;
}

// The token without digit-group commas and a leading plus sign, as the
// invariant number rules read it.
std::string NumberText(std::string_view token) {
  std::string text;
  for (char c : token) {
    if (c != ',') text.push_back(c);
  }
  // std::from_chars takes no leading plus, so "+1,024.5" becomes "1024.5". In "+-5" the plus
  // stays, and the text is rejected rather than read as -5.
  if (!text.empty() && text[0] == '+' && (text.size() < 2 || text[1] != '-')) text.erase(0, 1);
  return text;
}

// A value of the table or the domain: a finite number within single precision.
float ReadValue(std::string_view token, int64_t line) {
  const std::string text = NumberText(token);
  double value = 0;
  // Parsing stops at the first character that does not fit, hence the check of end below: "0.5x"
  // is an error, not 0.5.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    throw DataError(fmt::format("Line {}: the value {} is out of range", line, token));
  }
  // NaN reads as a number but is none.
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || std::isnan(value)) {
    throw DataError(fmt::format("Line {}: \"{}\" is not a number", line, token));
  }
  // from_chars accepts "inf", and a double can exceed what a float holds, so both are caught
  // before the narrowing cast.
  if (std::isinf(value) || std::abs(value) > std::numeric_limits<float>::max()) {
    throw DataError(fmt::format("Line {}: the value {} is out of range", line, token));
  }
  return static_cast<float>(value);
}

int32_t ReadSize(std::string_view token, int64_t line) {
  const std::string text = NumberText(token);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) throw DataError("LUT size");
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw DataError(fmt::format("Line {}: the LUT size \"{}\" is not a number", line, token));
  }
  // Interpolation needs at least two points per axis, and at 256 the 3 * 256^3 = 50331648 values
  // still fit the int32_t offsets in Lookup.
  if (value < 2 || value > 256) throw DataError("LUT size");
  return static_cast<int32_t>(value);
}

bool StartsNumber(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// An archive entry read as a stream; a damaged entry fails the read.
class EntryBuffer : public std::streambuf {
 public:
  // Takes over the open entry and closes it in the destructor; a copy would close it a second
  // time.
  explicit EntryBuffer(zip_file_t* file) : File(file) {}
  ~EntryBuffer() override { zip_fclose(File); }
  EntryBuffer(const EntryBuffer&) = delete;
  EntryBuffer& operator=(const EntryBuffer&) = delete;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // A negative count is an error and zero the end of the entry; taken as one, a damaged entry
    // would pass for a short text.
    const zip_int64_t got = zip_fread(File, Chunk.data(), Chunk.size());
    if (got < 0) throw DataError("The archive entry is damaged");
    if (got == 0) return traits_type::eof();
    setg(Chunk.data(), Chunk.data(), Chunk.data() + got);
    return traits_type::to_int_type(Chunk[0]);
  }

 private:
  zip_file_t* File;
  std::array<char, 65536> Chunk{};
};

// Rounded to the nearest byte value, halves to even.
int32_t ToByte(double v) { return RoundSmall(std::clamp(v, 0.0, 255.0)); }

}  // namespace

// --- Archives ----------------------------------------------------------------

LutArchive::~LutArchive() {
  // Releases the archive without any attempt to write it back.
  if (Zip) zip_discard(Zip);
}

int64_t LutArchive::Count() const { return zip_get_num_entries(Zip, 0); }

std::string LutArchive::FullName(int64_t index) const {
  const char* name = zip_get_name(Zip, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
  return name ? name : "";
}

Lut LutArchive::ParseEntry(int64_t index, const std::string& name) const {
  zip_file_t* file = zip_fopen_index(Zip, static_cast<zip_uint64_t>(index), 0);
  if (!file) throw DataError("The archive entry " + FullName(index) + " cannot be read");
  EntryBuffer buffer(file);
  // LineReader uses the buffer directly. The stream's own read functions would catch the DataError
  // from underflow and merely set badbit; this way it reaches the caller.
  std::istream in(&buffer);
  return Luts::ParseCube(name, in);
}

std::unique_ptr<LutArchive> Lut::OpenArchive() {
  const auto bytes = Assets::Find(kArchiveName);
  if (!bytes) throw IoError("cannot open " + std::string(kArchiveName));
  ZipArchive::Handle zip = ZipArchive::OpenBytes(*bytes);
  if (!zip) throw IoError("cannot open " + std::string(kArchiveName));
  // The handle gives up the archive here, and LutArchive's destructor closes it from now on.
  return std::make_unique<LutArchive>(zip.release());
}

const std::vector<std::string>& Lut::EmbeddedNames() {
  // Initialised once even when several threads call; if opening the archive throws, the next call
  // tries again.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    const auto archive = OpenArchive();
    for (int64_t i = 0; i < archive->Count(); ++i) {
      const std::string full = archive->FullName(i);
      if (IsCubeEntry(full)) list.push_back(Luts::TableName(full));
    }
    return list;
  }();
  return names;
}

Lut Lut::Load(std::string_view name) {
  const auto archive = OpenArchive();
  for (int64_t i = 0; i < archive->Count(); ++i) {
    // The comparison respects case, and of two entries with the same bare name the first in the
    // archive wins.
    if (Luts::TableName(archive->FullName(i)) == name) return archive->ParseEntry(i, std::string(name));
  }
  throw std::logic_error("There is no built-in LUT named " + std::string(name));
}

std::vector<Lut> Lut::LoadFile(const std::filesystem::path& path) {
  std::vector<Lut> tables;
  if (EndsWithIgnoreCase(path.string(), ".zip")) {
    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!zip) throw IoError("cannot open " + path.string());
    const LutArchive archive(zip);
    for (int64_t i = 0; i < archive.Count(); ++i) {
      const std::string full = archive.FullName(i);
      const std::string_view file = FileNamePart(full);
      // Archives made on macOS can carry companion entries under "__MACOSX/" or with names
      // starting in "._"; they may end in .cube yet hold no table.
      if (!IsCubeEntry(full) || file.substr(0, 2) == "._" || full.starts_with("__MACOSX/")) continue;
      // ParseCube reports missing tokens as std::out_of_range and its other complaints as
      // DataError, so both are caught.
      try {
        tables.push_back(archive.ParseEntry(i, Luts::TableName(full)));
      } catch (const DataError&) {
        // A table that does not read is left out; the others still count.
      } catch (const std::out_of_range&) {
      }
    }
    return tables;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw IoError("cannot open " + path.string());
  try {
    Lut table = Luts::ParseCube(Luts::TableName(path.string()), in);
    table.File = path;
    tables.push_back(std::move(table));
  } catch (const DataError&) {
  } catch (const std::out_of_range&) {
  }
  return tables;
}

// --- Reader ------------------------------------------------------------------

namespace Luts {

std::string TableName(std::string_view path) {
  std::string_view file = FileNamePart(path);
  const size_t dot = file.find_last_of('.');
  if (dot != std::string_view::npos) file = file.substr(0, dot);
  return std::string(file);
}

Lut ParseCube(const std::string& name, std::istream& text) {
  Lut table;
  table.Name = name;
  LineReader reader(text);
  std::string raw;
  // Values are appended as they arrive, so a file that claims a large table
  // but ends early never makes the reader allocate the whole table.
  size_t total = 0;
  while (reader.Read(raw)) {
    const std::string_view line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    // The tokens view raw, which the next Read overwrites, so nothing may keep them beyond this
    // pass. Trim leaves a non-blank first character, so tokens[0] exists.
    const std::vector<std::string_view> tokens = Tokens(line);
    std::string keyword(tokens[0]);
    for (char& c : keyword) c = Upper(c);
    if (keyword == "LUT_3D_SIZE") {
      if (tokens.size() < 2) throw std::out_of_range(fmt::format("Line {}: LUT_3D_SIZE has no size", reader.Line()));
      const int32_t n = ReadSize(tokens[1], reader.Line());
      table.Size = n;
      total = size_t{3} * static_cast<size_t>(n) * static_cast<size_t>(n) * static_cast<size_t>(n);
      // A second size starts a new table of zeros but keeps the count read.
      table.Data.assign(std::min(table.Data.size(), total), 0.0f);
      continue;
    }
    if (keyword == "DOMAIN_MIN" || keyword == "DOMAIN_MAX") {
      if (tokens.size() < 4) {
        throw std::out_of_range(fmt::format("Line {}: {} needs three numbers", reader.Line(), keyword));
      }
      std::array<float, 3>& domain = keyword == "DOMAIN_MIN" ? table.DomainMin : table.DomainMax;
      for (int k = 0; k < 3; ++k) domain[k] = ReadValue(tokens[1 + k], reader.Line());
      continue;
    }
    // Rows before a size, other keywords and rows beyond the total are skipped without an error.
    // Data grows in threes and total is a multiple of three, so it is never overshot: size 2 takes
    // eight rows.
    if (table.Size == 0 || tokens.size() < 3 || !StartsNumber(line[0]) || table.Data.size() >= total) continue;
    for (int k = 0; k < 3; ++k) table.Data.push_back(ReadValue(tokens[k], reader.Line()));
  }
  if (table.Size == 0 || table.Data.size() < total) throw DataError("incomplete LUT");
  table.Data.shrink_to_fit();
  return table;
}

std::shared_ptr<const Lut> Default() {
  static const std::shared_ptr<const Lut> table = [] {
    const auto& names = Lut::EmbeddedNames();
    if (names.empty()) throw IoError("cannot open " + std::string(kArchiveName));
    return std::make_shared<const Lut>(Lut::Load(names.front()));
  }();
  return table;
}

// --- Lookup ------------------------------------------------------------------

Lookup::Lookup(const Lut& table) : Table(table) {
  const int32_t last = table.Size - 1;
  int32_t stride = 3;
  for (int k = 0; k < 3; ++k) {
    const double span = static_cast<double>(table.DomainMax[k]) - static_cast<double>(table.DomainMin[k]);
    // An empty or reversed domain would divide by zero or flip the axis, so its scale is 1
    // instead.
    const double scale = span > 0 ? 1.0 / span : 1.0;
    for (int v = 0; v < 256; ++v) {
      const float unit = static_cast<float>(v) / 255.0f;
      // With size 33 and domain 0..1, byte 128 gives 32 * 128 / 255 = 16.06, so index 16 and
      // fraction 0.06. Inputs outside the domain clamp to an end point.
      const float x = std::clamp(F(last * ((static_cast<double>(unit) - table.DomainMin[k]) * scale)), 0.0f,
                                 static_cast<float>(last));
      const int32_t index = static_cast<int32_t>(x);
      Offset[k][v] = index * stride;
      // The last grid point has no neighbour; with step 0, At reads the same point again instead
      // of running past the end of Data.
      Step[k][v] = index == last ? 0 : stride;
      Fraction[k][v] = x - static_cast<float>(index);
    }
    // Gives strides of 3 for red, 99 for green and 3267 for blue at size 33.
    stride *= table.Size;
  }
}

std::array<int32_t, 3> Lookup::At(int32_t r, int32_t g, int32_t b) const {
  const float f[3] = {Fraction[0][r], Fraction[1][g], Fraction[2][b]};
  const int32_t step[3] = {Step[0][r], Step[1][g], Step[2][b]};
  const size_t e = static_cast<size_t>(Offset[0][r]) + static_cast<size_t>(Offset[1][g]) +
                   static_cast<size_t>(Offset[2][b]);
  // From the cell's corner e the path follows the axis with the largest fraction, then the second,
  // and ends at the opposite corner; these four points span the tetrahedron around the colour.
  const std::array<int, 3> order = TetrahedronOrder(f[0], f[1], f[2]);
  const double f1 = f[order[0]], f2 = f[order[1]], f3 = f[order[2]];
  const size_t v1 = e + static_cast<size_t>(step[order[0]]), v2 = v1 + static_cast<size_t>(step[order[1]]);
  const size_t far = e + static_cast<size_t>(step[0]) + static_cast<size_t>(step[1]) + static_cast<size_t>(step[2]);
  const float* data = Table.Data.data();
  std::array<int32_t, 3> out{};
  for (int j = 0; j < 3; ++j) {
    const double ce = data[e + j], c1 = data[v1 + j], c2 = data[v2 + j], cf = data[far + j];
    // Same as weighting the points with 1 - f1, f1 - f2, f2 - f3 and f3. Fractions 0.7 (R), 0.2
    // (G) and 0.5 (B) give the order R, B, G and weights 0.3, 0.2, 0.3 and 0.2.
    const float value = F(ce + (c1 - ce) * f1 + (c2 - c1) * f2 + (cf - c2) * f3);
    // Table values may lie outside 0..1; ToByte clamps them, so 1.2 becomes 306 and then 255.
    out[j] = ToByte(static_cast<double>(value) * 255.0);
  }
  return out;
}

// --- Effect ------------------------------------------------------------------

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  // This pointer keeps the table alive while lookup holds a reference to it.
  const std::shared_ptr<const Lut> table = context.Lut ? context.Lut : Default();
  const Lookup lookup(*table);
  const double t = std::clamp(p1 / 100.0, 0.0, 1.0);
  const int64_t h = source.Height;
  std::atomic<int64_t> rows{0};
  PixelBuffer output = LookUpRows(
      source, t, WorkTeam(context.Cancel), [&](int32_t r, int32_t g, int32_t b) { return lookup.At(r, g, b); },
      [&] {
        // Rows can finish on several threads in any order, so they are counted atomically.
        // Progress stops at 90 to leave room for the tone stage: with 1000 rows, the 640th reports
        // 57.
        const int64_t done = ++rows;
        if (done % 64 == 0) context.ReportProgress(static_cast<int32_t>(done * 90 / h));
      });
  // Two settings skip the tone stage: 50 throughout, which the formulas below map to 0, 1 and 1,
  // and all zeros, which they would map to -0.25, 0 and 0.
  if ((p2 == 50 && p3 == 50 && p4 == 50 && p5 == 50) || (p2 == 0 && p3 == 0 && p4 == 0 && p5 == 0)) {
    return output;
  }
  // The order differs from the parameters': p5 goes before p4, and p4 is passed unscaled.
  return Adjustments::Tone(output, static_cast<float>(p2 - 50) / 200.0f, static_cast<float>(p3) / 50.0f,
                           static_cast<float>(p5) / 50.0f, p4, true);
}

}  // namespace Luts
}  // namespace gr

namespace {
const gr::EffectRegistration registration{404, &gr::Luts::Apply};
}  // namespace
