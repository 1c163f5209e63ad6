// Truchet tile designs: the record of one design (motif, bands, widths,
// curvature, fill, how often cells turn and the seed that decides it), the
// preset designs, the tile-set file (".grt") that holds a list of designs,
// and the pen that draws one tile into a square cell of a canvas.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/image/Canvas.h"
#include "core/image/Paint.h"
#include "core/image/Path.h"

namespace gr {

enum class TileKind : int32_t {
  Triangle = 0,
  Diagonal = 1,
  Arc = 2,
  MultiArc = 3,
  Wave = 4,
  Petal = 5,
  Step = 6,
  Saw = 7,
  Chevron = 8,
  Hatch = 9,
  Weave = 10,
  Beads = 11,
  Spiral = 12,
  Diamond = 13,
  Pinwheel = 14,
  Scale = 15,
  Fan = 16,
};

// The member name of a kind ("Triangle", ...); a value outside the enum
// prints as its number.
std::string TileKindName(TileKind kind);

class TileSet {
 public:
  std::string Name;
  TileKind Kind = TileKind::Triangle;
  int32_t Bands = 1;        // used clamped to 1..8
  float Weight = 0.0f;      // stroke width / tile size
  float Curvature = 0.5f;   // shape of the motif; 0.5 is neutral for most kinds
  float Fill = 0.0f;        // opacity of the filled areas
  float Jitter = 0.0f;      // chance that a cell is turned
  int32_t Seed = 0;         // seed of the cell hash
  float EdgeWeight = 0.0f;  // stroke width at the border; 0: one width

  // Member-wise; two NaN floats count as equal.
  bool operator==(const TileSet& other) const;
  size_t HashCode() const;
  // "TileSet { Name = ..., Kind = ..., ... }".
  std::string ToString() const;

  // The header line of the file, without its line ending.
  static constexpr std::string_view FileHeader = "Grisaillerie Truchet tile set 1";
  // The largest tile-set file read; real ones hold a few lines.
  static constexpr uint64_t MaxFileBytes = uint64_t{1} << 20;

  static const std::array<TileSet, 15>& Presets();
  // "Triangles" ... "Fans"; values outside 0..15 give "Fans".
  static std::string FamilyName(TileKind kind);

  // The file's bytes for the tiles: BOM, header, one line per tile, CR LF
  // after every line.
  static std::string FileText(std::span<const TileSet> tiles);
  // Writes the file through a temporary file in the same folder, so a failed
  // write keeps the old set. Throws IoError.
  static void Save(const std::filesystem::path& path, std::span<const TileSet> tiles);
  // The qualifying lines of the text in order; malformed lines are skipped.
  static std::vector<TileSet> Parse(std::string_view bytes);
  // Throws IoError when the file cannot be read and DataError when it is
  // larger than MaxFileBytes.
  static std::vector<TileSet> Load(const std::filesystem::path& path);

  // A copy adjusted to a tone (0 light .. 1 dark) and a width factor.
  TileSet ForTone(double tone, double strength) const;
  static uint32_t Hash(int32_t seed, int32_t x, int32_t y);
  // v clamped to [0, 1] as a float; NaN gives 0.
  static float Clamp01(double v) { return static_cast<float>(!(v > 0.0) ? 0.0 : v > 1.0 ? 1.0 : v); }
  static bool Chance(uint32_t hash, double p);

  // The darkness (0..1) of every pixel of the tile drawn black on white on
  // a size x size cell, row by row.
  std::vector<double> DarknessMap(int32_t size) const;
  // The mean darkness at size clamped to 8..96.
  float Coverage(int32_t size) const;
  // The preview grid: columns from light to dark, cells turned by the hash.
  void Draw(Canvas& canvas, float width, float height, int32_t cols, int32_t rows, uint32_t ink,
            uint32_t background) const;
  static uint32_t ShadeInk(uint32_t ink, uint32_t background, double tone, double coverage);

  // Draws tiles into cells of one canvas; one thread at a time. Its paths
  // are reused from cell to cell.
  class Pen {
   public:
    Pen();
    // One cell with top-left corner (x, y) and side size, turned by turn
    // quarter turns clockwise; colours are 0xAARRGGBB. The canvas's save
    // stack is left as it was.
    void Begin(Canvas& canvas, float x, float y, float size, const TileSet& tile, int32_t turn, uint32_t ink,
               uint32_t background);
    static uint32_t WithAlpha(uint32_t colour, double a);
    static void AddCircle(Path& path, double cx, double cy, double r);

    // The pass count for full width w, border width ew and cell size s.
    static int32_t Passes(float w, float ew, float s);

   private:
    void DrawTile(const TileSet& tile, uint32_t ink, uint32_t background);
    void DrawKind(const TileSet& tile, int32_t pass, float wi, uint32_t ink, uint32_t background);
    void FillShape(uint32_t colour);
    void StrokePath(uint32_t colour, float width);
    template <typename Action>
    void Symmetric(Action action);
    void Line(double x0, double y0, double x1, double y1, uint32_t colour, float width);

    Paint Background;  // the cell's background square
    Paint Filler;      // motif areas and stroke outlines
    Paint Stroker;     // hairlines, and the outline of wider strokes
    Path P;            // the motif in tile coordinates
    Path R;            // stroke outlines
    Canvas* Target = nullptr;
    float S = 0.0f;
    // Derived from the tile at the start of DrawTile.
    float W = 0, Ew = 0, C = 0, H = 0;
    int32_t N = 1, PassCount = 1;
    uint32_t FillColour = 0;
  };
};

}  // namespace gr
