// What the brush optimizer writes about a turned tip: how much of its mask
// is filled.
#include "app/mainwindow/MainWindow.h"

namespace gr {

int MainWindow::FilledPercent(const std::vector<uint8_t>& mask) {
  if (mask.empty()) return 0;
  unsigned long long sum = 0;
  for (uint8_t value : mask) sum += value;
  // sum × 100 / (255 × n), rounded half to even, in whole numbers.
  const unsigned long long numerator = sum * 100, denominator = 255ULL * mask.size();
  unsigned long long quotient = numerator / denominator;
  const unsigned long long twice = 2 * (numerator % denominator);
  if (twice > denominator || (twice == denominator && quotient % 2 == 1)) ++quotient;
  return static_cast<int>(quotient);
}

}  // namespace gr
