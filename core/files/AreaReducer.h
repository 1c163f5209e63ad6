// Reduces a picture while its rows stream in: every target pixel is the
// average of the source area it covers, partly covered source pixels
// weighted by the covered fraction, in premultiplied colour and exact
// integer arithmetic. Only one source row and two target rows of sums are
// held, so a huge picture is never in memory at full size.
#pragma once

#include <cstdint>
#include <vector>

#include "core/files/PictureReader.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class AreaReducer final : public RowSink {
 public:
  // The sizes a reducer accepts: the target no larger than the source on
  // either side, a source row of at most 2^24 pixels, and a source small
  // enough for the 64-bit sums.
  static bool Accepts(int64_t sourceWidth, int64_t sourceHeight, int64_t width, int64_t height);

  // Writes into target, whose size is the reduced size.
  AreaReducer(int sourceWidth, int sourceHeight, PixelBuffer& target);
  // Hands the width x height rows to target in order as they are done.
  AreaReducer(int sourceWidth, int sourceHeight, int width, int height, RowSink& target);

  uint32_t* Row(int y) override { return Source.data(); }
  void Done(int y) override;

 private:
  AreaReducer(int sourceWidth, int sourceHeight, int width, int height, RowSink* target, PixelBuffer* buffer);
  void Emit();
  // n / Area for every n < 2^63: the high word of n × Multiplier shifted
  // on by Shift (a 1 × 1 source divides by one).
  uint64_t Divide(uint64_t n) const {
    if (Area == 1) return n;
    return static_cast<uint64_t>((static_cast<unsigned __int128>(n) * Multiplier) >> 64) >> Shift;
  }

  const int SourceWidth, SourceHeight;
  const int TargetWidth, TargetHeight;
  // The rows go to Target, or straight into Buffer's pixels.
  RowSink* Target = nullptr;
  PixelBuffer* Buffer = nullptr;
  std::vector<uint32_t> Source;
  // Per source column: the first target column it covers and its weight
  // there (out of Target.Width); the rest of its weight goes to the next.
  std::vector<int32_t> FirstColumn;
  std::vector<uint32_t> FirstWeight;
  // One source row summed per target column: two words a column, blue/red
  // and green/alpha, each channel in a 32-bit lane.
  std::vector<uint64_t> Sums;
  // The sums of the target row being filled and of the next one, four
  // channels per pixel; Current holds nothing yet when CurrentEmpty.
  std::vector<uint64_t> Current, Next;
  bool CurrentEmpty = true;
  int CurrentRow = 0;
  uint64_t Area = 1;  // SourceWidth × SourceHeight, the weight of one target pixel
  uint64_t Multiplier = 0;
  int Shift = 0;  // applied to the high word of the product
};

}  // namespace gr
