// Three-dimensional colour lookup tables in the ".cube" text format: the
// reader, the tables built into the program, the user's own files, and the
// LUTs effect (404), a tetrahedral lookup mixed with the input by an
// intensity and followed by the tone stage of the adjustments.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/FastRound.h"
#include "core/image/LargeVectors.h"
#include "core/image/PixelBuffer.h"

typedef struct zip zip_t;

namespace gr {

class EffectContext;

class LutArchive;

// One parsed table; immutable once read.
class Lut {
 public:
  std::string Name;
  int32_t Size = 0;
  // Output R, G, B triples of the grid point (r, g, b) at
  // 3 * (r + Size * g + Size^2 * b): red varies fastest.
  std::vector<float> Data;
  std::array<float, 3> DomainMin{0, 0, 0};
  std::array<float, 3> DomainMax{1, 1, 1};
  // The user's .cube file it came from; empty for tables from an archive.
  std::filesystem::path File;

  // A new read-only archive over the tables built into the program.
  static std::unique_ptr<LutArchive> OpenArchive();
  // Names of the built-in tables in archive order (built once).
  static const std::vector<std::string>& EmbeddedNames();
  // The built-in table of exactly that name; std::logic_error when there is
  // none.
  static Lut Load(std::string_view name);
  // The tables of a user's .zip or .cube file, in file order, leaving out the
  // ones that do not read; IoError when the file cannot be opened or is not
  // a zip archive.
  static std::vector<Lut> LoadFile(const std::filesystem::path& path);
};

// A read-only zip archive; closed when the object goes away.
class LutArchive {
 public:
  explicit LutArchive(zip_t* zip) : Zip(zip) {}
  ~LutArchive();
  LutArchive(const LutArchive&) = delete;
  LutArchive& operator=(const LutArchive&) = delete;

  int64_t Count() const;
  // The entry's full name inside the archive ("looks/Warm.cube").
  std::string FullName(int64_t index) const;
  // Parses the entry as a table of that name (DataError as ParseCube, and
  // for an entry that cannot be read).
  Lut ParseEntry(int64_t index, const std::string& name) const;

 private:
  zip_t* Zip;
};

namespace Luts {

// The largest .cube text the reader takes (a full 256-sided table written
// with six decimals fits).
inline constexpr int64_t MaxTextBytes = int64_t{1} << 30;

// Reads a whole .cube text. DataError "LUT size" for a size outside 2..256,
// "incomplete LUT" when the size or values are missing, and a message naming
// the line for a value that is not a number (NaN included), infinite or
// beyond single precision, an overlong line or an oversized text;
// std::out_of_range naming the line for a size or domain with tokens missing.
Lut ParseCube(const std::string& name, std::istream& text);

// A file's name without folder and extension ("looks/Warm.cube" -> "Warm").
std::string TableName(std::string_view path);

// The table the effect uses when the context holds none: the first built-in one.
std::shared_ptr<const Lut> Default();

// The tetrahedral lookup of one run (before the intensity mix): per-channel
// grid positions of every byte value, then one tetrahedron per pixel.
class Lookup {
 public:
  explicit Lookup(const Lut& table);
  // The table's colour at straight colour (r, g, b), each channel 0..255.
  std::array<int32_t, 3> At(int32_t r, int32_t g, int32_t b) const;

 private:
  const Lut& Table;
  // Per channel and byte value: the offset of the grid cell's corner in
  // Data, the step to the next grid point (0 on the last one) and the
  // fraction between them.
  std::array<std::array<int32_t, 256>, 3> Offset{};
  std::array<std::array<int32_t, 256>, 3> Step{};
  std::array<std::array<float, 256>, 3> Fraction{};
};

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace Luts

// The axes of a tetrahedral lookup in decreasing order of their fractions,
// ties broken as the lookups of both colour-table effects do (0 = R, 1 = G,
// 2 = B).
inline std::array<int, 3> TetrahedronOrder(float fR, float fG, float fB) {
  if (fR >= fG) {
    if (fG >= fB) return {0, 1, 2};
    if (fR >= fB) return {0, 2, 1};
    return {2, 0, 1};
  }
  if (fG <= fB) return {2, 1, 0};
  if (fR <= fB) return {1, 2, 0};
  return {1, 0, 2};
}

// The pixel pass of both colour-table effects, rows on the team: a
// transparent pixel is copied; the others are looked up in straight colour
// (c * 255 / alpha, at most 255) by look(r, g, b) -> three bytes, mixed with
// that input by t < 1 (rounded, halves to even) and premultiplied again
// (o * alpha / 255). rowDone() follows every row.
template <typename Look, typename RowDone>
PixelBuffer LookUpRows(const PixelBuffer& source, double t, const WorkTeam& team, const Look& look,
                       const RowDone& rowDone) {
  const int32_t w = source.Width;
  PixelBuffer output = NewPicture(w, source.Height);
  team.For(source.Height, [&](int64_t y) {
    const size_t begin = static_cast<size_t>(y) * static_cast<size_t>(w);
    for (size_t i = begin; i < begin + static_cast<size_t>(w); ++i) {
      const uint32_t pixel = source.Pixels[i];
      const int32_t a = static_cast<int32_t>(pixel >> 24);
      if (a == 0) {
        output.Pixels[i] = pixel;
        continue;
      }
      int32_t in[3] = {static_cast<int32_t>(pixel >> 16 & 0xFFu), static_cast<int32_t>(pixel >> 8 & 0xFFu),
                       static_cast<int32_t>(pixel & 0xFFu)};
      if (a < 255) {
        for (int32_t& c : in) c = std::min(255, c * 255 / a);
      }
      std::array<int32_t, 3> o = look(in[0], in[1], in[2]);
      for (int j = 0; j < 3; ++j) {
        if (t < 1) o[j] = RoundSmall(std::clamp((o[j] - in[j]) * t + in[j], 0.0, 255.0));
        if (a < 255) o[j] = o[j] * a / 255;
      }
      output.Pixels[i] = static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(o[0]) << 16 |
                         static_cast<uint32_t>(o[1]) << 8 | static_cast<uint32_t>(o[2]);
    }
    rowDone();
  });
  return output;
}

}  // namespace gr
