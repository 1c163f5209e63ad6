// The vectorizer's palette: at most 102 colours found by Wu's variance-
// minimising box cuts on a 32-level colour histogram, plus a few accent
// colours the boxes missed, with the per-cell index and the distance and
// hue tables that region merging reads. Built once per run, then read only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace gr {

// Five tables over the 33 x 33 x 33 colour cells (coordinate 0 stays empty
// for the cumulative sums): pixel count, sums of R, G, B and of
// R^2 + G^2 + B^2 of the straight colours counted.
struct VectorHistogram {
  static constexpr int Cells = 33 * 33 * 33;
  std::vector<double> Weight = std::vector<double>(Cells);
  std::vector<double> R = std::vector<double>(Cells);
  std::vector<double> G = std::vector<double>(Cells);
  std::vector<double> B = std::vector<double>(Cells);
  std::vector<double> Squares = std::vector<double>(Cells);
};

class VectorPalette {
 public:
  static constexpr int MaxColors = 102;

  // Palette colours (straight RGB); entries at and above Count stay 0.
  std::array<uint8_t, MaxColors> R{};
  std::array<uint8_t, MaxColors> G{};
  std::array<uint8_t, MaxColors> B{};
  // Palette index of each histogram cell.
  std::vector<uint8_t> Tag;
  // [l * 102 + m]: square root of the weighted distance of entries l and m.
  std::vector<float> Dist;
  // [l * 102 + m]: IsDistinct(l, m).
  std::vector<bool> Distinct;
  // Colours made by the boxes; accents follow up to Count.
  int32_t WuCount = 0;
  int32_t Count = 0;

  // A box of cells: R0 < r <= R1, G0 < g <= G1, B0 < b <= B1.
  struct Box {
    int32_t R0 = 0, R1 = 0, G0 = 0, G1 = 0, B0 = 0, B1 = 0;
    int32_t Cells() const { return (R1 - R0) * (G1 - G0) * (B1 - B0); }
    bool operator==(const Box&) const = default;
  };

  // --- Shared colour rules ----------------------------------------------------

  // A premultiplied word's straight colour as 0x00RRGGBB: unchanged at alpha
  // 0 and 255, else each channel min(255, c * 255 / a).
  static uint32_t StraightColour(uint32_t pixel);
  // 2 dR^2 + 4 dG^2 + 3 dB^2.
  static int32_t WeightedDistance(int32_t r1, int32_t g1, int32_t b1, int32_t r2, int32_t g2, int32_t b2);
  // Index of the cell of a straight colour in the 33^3 tables.
  static int32_t CubeIndex(int32_t r, int32_t g, int32_t b) { return (r >> 3) * 1089 + (g >> 3) * 33 + (b >> 3) + 1123; }

  // --- Building ------------------------------------------------------------------

  // Counts the smoothed pixels whose source alpha is at least 128 and whose
  // own alpha is not 0.
  static VectorHistogram Histogram(const std::vector<uint32_t>& smoothed, const std::vector<uint32_t>& source);
  // Fills the palette for at most `colours` box colours (2 ... 102); the
  // histogram is only read.
  void Build(const VectorHistogram& histogram, int32_t colours);

  // --- Queries ---------------------------------------------------------------------

  // The palette index of a smoothed pixel, 255 when the source pixel's alpha
  // is below 128 or the smoothed pixel's alpha is 0.
  uint8_t IndexOf(uint32_t colour, uint32_t source) const;
  // The opaque output colour of every entry (also those at and above Count),
  // a little more saturated around its luma.
  std::array<uint32_t, MaxColors> Colors() const;
  // One entry's output colour.
  static uint32_t Lift(int32_t r, int32_t g, int32_t b);

  // (max - min) / (max + 1) of an entry.
  float Saturation(int32_t m) const;
  // Distance of the two entries' chromaticities r/(R+G+B+1), g/(R+G+B+1).
  float ChromaDistance(int32_t l, int32_t m) const;
  // Distance of entry c from the line through entries a and b in the space
  // whose squared distances are the weighted distance.
  float LineDistance(int32_t a, int32_t b, int32_t c) const;
  // Both saturations above 0.5: hues more than 60 degrees apart; otherwise
  // chromaticities more than 0.5 apart.
  bool IsDistinct(int32_t l, int32_t m) const;
  // The weighted distance of a colour to entry m, raised to at least 54000
  // when a saturated colour meets another hue or a much weaker colour.
  double Distance(int32_t r, int32_t g, int32_t b, int32_t m) const;

  // Hue in degrees (0 for grey) and chroma max - min.
  struct HueChroma {
    float Hue = 0;
    int32_t Chroma = 0;
  };
  static HueChroma HueChromaOf(int32_t r, int32_t g, int32_t b);
  static float HueDiff(float h1, float h2);
  // Both chromas at least 40 and hues more than 20 degrees apart.
  bool HueFar(const HueChroma& colour, int32_t m) const;

  // --- Wu's boxes over cumulative moments -------------------------------------------

  // The five histogram tables weighted by 1 / sqrt(count) per cell, then
  // summed cumulatively over the cube.
  struct Moments {
    std::vector<double> Weight, R, G, B, Squares;
  };
  static Moments CumulativeMoments(const VectorHistogram& histogram);
  static void Cumulate(std::vector<double>& table);
  static double Volume(const Box& box, const std::vector<double>& m);
  static double Bottom(const Box& box, int axis, const std::vector<double>& m);
  static double Top(const Box& box, int axis, int32_t p, const std::vector<double>& m);
  static double Variance(const Box& box, const Moments& moments);
  // Splits box1 at its best cut into box1 and box2; false when no cut helps.
  static bool Cut(Box& box1, Box& box2, const Moments& moments);

  // Adds up to `extra` accent colours after the first n; returns the new n.
  int32_t AddAccents(const VectorHistogram& histogram, int32_t n, int32_t extra);
  // Gives every populated cell its nearest entry of a compatible hue.
  void Retag(const VectorHistogram& histogram);
  // Fills Dist and Distinct for all 102 x 102 pairs from R, G and B.
  void FillTables();
};

}  // namespace gr
