/*
 * Flattens small colour variations while keeping strong edges, by alternating two steps on a
 * padded, periodic copy of the picture. One step drops weak pixel differences in space; the other
 * solves for the best matching picture in the frequency domain, where the equation falls apart
 * into one division per frequency. The source's transform stays fixed, while two working buffers
 * swap roles after each round. As the weight beta doubles, the picture is tied ever more closely
 * to its thresholded differences.
 */
#include "core/effects/angularity/L0Smoothing.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/effects/WorkTeam.h"
#include "core/image/StableMath.h"

namespace gr::L0Smoothing {
namespace {

constexpr int32_t kBlock = 16;
constexpr double kTwoPi = 6.283185307179586;

// Runs body(first, end) for blocks of 16 of [0, length) on the team. Each
// block looks at the token itself, so a one-worker run stops as well.
void Blocks(const WorkTeam& team, int32_t length, const std::function<void(int32_t, int32_t)>& body) {
  // Rounds up, so a short last block is still run; the end is clipped to length.
  int32_t count = (length + kBlock - 1) / kBlock;
  team.For(count, [&](int64_t block) {
    team.Token().ThrowIfCancellationRequested();
    int32_t first = static_cast<int32_t>(block) * kBlock;
    body(first, std::min(first + kBlock, length));
  });
}

// Two complex planes carry the three channels: the first holds channels 1
// and 2 as real and imaginary parts, the second channel 3 and zero.
struct PlanePair {
  // Three channels thus need two transforms instead of three. Channels sharing a plane do not mix,
  // because the frequency step multiplies by real factors that are symmetric in frequency.
  std::vector<Cpx> First, Second;
};

// Forward differences of one padded row (wrapping right and down), with the
// whole pixel's six differences set to zero where their weighted energy is
// below the threshold.
struct RowDifferences {
  // H is the step to the right and V the step down, with one entry per column for the three
  // channels.
  std::vector<double> H1, H2, H3, V1, V2, V3;
  explicit RowDifferences(int32_t width)
      : H1(width), H2(width), H3(width), V1(width), V2(width), V3(width) {}
};

void Differences(const PlanePair& s, int32_t width, int32_t height, int32_t row, double threshold,
                 double w1, double w2, double w3, RowDifferences& d) {
  const Cpx* here = s.First.data() + static_cast<size_t>(row) * width;
  const Cpx* here3 = s.Second.data() + static_cast<size_t>(row) * width;
  // Wrapping matches the periodic picture that the Fourier transform assumes.
  int32_t below = row + 1 == height ? 0 : row + 1;
  const Cpx* down = s.First.data() + static_cast<size_t>(below) * width;
  const Cpx* down3 = s.Second.data() + static_cast<size_t>(below) * width;
  for (int32_t col = 0; col < width; ++col) {
    int32_t right = col + 1 == width ? 0 : col + 1;
    double dx1 = here[right].Re - here[col].Re, dy1 = down[col].Re - here[col].Re;
    double dx2 = here[right].Im - here[col].Im, dy2 = down[col].Im - here[col].Im;
    double dx3 = here3[right].Re - here3[col].Re, dy3 = down3[col].Re - here3[col].Re;
    // The channels are judged together, so an edge is kept or dropped in all three at the same
    // place. Energy equal to the threshold is kept.
    double energy = ((dx1 * dx1 + dy1 * dy1) * w1 + (dx2 * dx2 + dy2 * dy2) * w2) + (dx3 * dx3 + dy3 * dy3) * w3;
    if (threshold > energy) dx1 = dy1 = dx2 = dy2 = dx3 = dy3 = 0;
    d.H1[col] = dx1, d.H2[col] = dx2, d.H3[col] = dx3;
    d.V1[col] = dy1, d.V2[col] = dy2, d.V3[col] = dy3;
  }
}

// The gradient step: T = the divergence of the thresholded differences.
void GradientStep(const PlanePair& s, PlanePair& t, int32_t width, int32_t height, double threshold, double w1,
                  double w2, double w3, const WorkTeam& team) {
  Blocks(team, height, [&](int32_t first, int32_t end) {
    RowDifferences previous(width), current(width);
    // The vertical part needs the differences of the row above, so a block works out that row
    // itself instead of waiting for its neighbour. Row 0 uses the last row.
    Differences(s, width, height, first == 0 ? height - 1 : first - 1, threshold, w1, w2, w3, previous);
    for (int32_t row = first; row < end; ++row) {
      Differences(s, width, height, row, threshold, w1, w2, w3, current);
      Cpx* out = t.First.data() + static_cast<size_t>(row) * width;
      Cpx* out3 = t.Second.data() + static_cast<size_t>(row) * width;
      for (int32_t col = 0; col < width; ++col) {
        int32_t left = col == 0 ? width - 1 : col - 1;
        // Left minus own is the transpose of the forward difference. A periodic row 0, 0, 10, 10
        // has differences 0, 10, 0, -10 and gives -10, -10, 10, 10. This sign is what lets the
        // result pair with the positive denominators of the frequency step.
        out[col].Re = (current.H1[left] - current.H1[col]) + (previous.V1[col] - current.V1[col]);
        out[col].Im = (current.H2[left] - current.H2[col]) + (previous.V2[col] - current.V2[col]);
        out3[col].Re = (current.H3[left] - current.H3[col]) + (previous.V3[col] - current.V3[col]);
        // The buffer still holds values from an earlier round, so the unused part must be cleared.
        out3[col].Im = 0;
      }
      // The current row becomes the row above for the next one, without a new allocation.
      std::swap(previous, current);
    }
  });
}

// The frequency step: the solution closest to the source's transform F and
// to the gradients' divergence T, weighted by beta.
void FrequencyStep(const PlanePair& f, PlanePair& t, const std::vector<double>& dx, const std::vector<double>& dy,
                   double beta, const WorkTeam& team) {
  // Solves (1 + beta * (dx + dy)) * S = F + beta * T at one frequency at a time and overwrites T
  // with S. At frequency zero both denominators are 0 and T sums to nothing, so the mean colour of
  // the padded source is kept.
  int32_t width = static_cast<int32_t>(dx.size());
  Blocks(team, static_cast<int32_t>(dy.size()), [&](int32_t first, int32_t end) {
    for (int32_t a = first; a < end; ++a) {
      for (int32_t i = 0; i < width; ++i) {
        size_t k = static_cast<size_t>(a) * width + i;
        // The divisor is about 1 or more, so it cannot vanish: dx + dy = 4 with beta = 2 gives
        // 1/9.
        double d = 1.0 / ((dx[i] + dy[a]) * beta + 1.0);
        Cpx& t1 = t.First[k];
        Cpx& t2 = t.Second[k];
        const Cpx& f1 = f.First[k];
        const Cpx& f2 = f.Second[k];
        t1 = {(f1.Re + beta * t1.Re) * d, (f1.Im + beta * t1.Im) * d};
        t2 = {(f2.Re + beta * t2.Re) * d, (beta * t2.Im + f2.Im) * d};
      }
    }
  });
}

// |FFT of the forward difference|^2 along one axis of length n.
std::vector<double> Denominators(int32_t n) {
  // Uses |e^(it) - 1|^2 = 2 - 2 cos t. For n = 4 the values are 0, 2, 4, 2.
  std::vector<double> d(n);
  for (int32_t i = 0; i < n; ++i) d[i] = 2.0 - StableMath::Cos(i * kTwoPi / n) * 2.0;
  return d;
}

}  // namespace

// The next power of two, as the transform requires: 600 becomes 1024, while 512 stays.
int32_t PaddedSize(int32_t n) {
  int32_t size = 1;
  while (size < n) size *= 2;
  return size;
}

// Repeats the edge pixel when turning back: for n = 3 the indices run 0, 1, 2, 2, 1, 0 and then
// start over. i must not be negative.
int32_t MirrorIndex(int32_t i, int32_t n) {
  int32_t r = i % (2 * n);
  return r < n ? r : 2 * n - r - 1;
}

// n must be a power of two. The factors for the stage with half-length h lie at [h, 2h), so the
// stages fill 1..n-1 and entry 0 is unused.
Fft::Fft(int32_t n) : N(n), Scale(1.0 / n), Rev(n), Forward(std::max(2, n)), Inverse(std::max(2, n)) {
  int32_t bits = 0;
  while ((1 << bits) < n) ++bits;
  for (int32_t j = 0; j < n; ++j) {
    // Mirrors the index bits: for n = 8, 1 (001) goes to 4 (100) and 3 (011) to 6 (110).
    int32_t reversed = 0;
    for (int32_t b = 0; b < bits; ++b) {
      if (j & (1 << b)) reversed |= 1 << (bits - 1 - b);
    }
    Rev[j] = reversed;
  }
  std::vector<double> cos(n / 2 + 1), sin(n / 2 + 1);
  for (int32_t j = 0; j <= n / 2; ++j) {
    double angle = j * kTwoPi / n;
    cos[j] = StableMath::Cos(angle);
    sin[j] = StableMath::Sin(angle);
  }
  for (int32_t h = 1; h < n; h *= 2) {
    for (int32_t j = 0; j < h; ++j) {
      // One half-circle table serves the stages; shorter ones step through it more coarsely. For n
      // = 8 and h = 2 the step is 2, so j = 1 reads the quarter turn.
      int32_t index = (n / (2 * h)) * j;
      Forward[h + j] = {cos[index], -sin[index]};
      Inverse[h + j] = {cos[index], sin[index]};
    }
  }
}

// Works in place and expects its input already placed by Rev; the output is in natural order. It
// does not scale, so callers multiply by Scale after an inverse. With N = 1 the data stays as it
// is.
void Fft::Transform(Cpx* x, bool inverse) const {
  const Cpx* twiddles = inverse ? Inverse.data() : Forward.data();
  for (int32_t h = 1; h < N; h *= 2) {
    for (int32_t s = 0; s < N; s += 2 * h) {
      for (int32_t i = 0; i < h; ++i) {
        Cpx* u = x + s + i;
        Cpx* v = u + h;
        const double c = twiddles[h + i].Re, d = twiddles[h + i].Im;
        double e = v->Re * c - v->Im * d;
        double f = v->Re * d + c * v->Im;
        // Copied first, because both results need the old value and *u is overwritten before *v is
        // computed.
        Cpx top = *u;
        *u = {top.Re + e, top.Im + f};
        *v = {top.Re - e, top.Im - f};
      }
    }
  }
}

void Transform2D(std::vector<Cpx>& plane, const Fft& rows, const Fft& columns, bool inverse,
                 const CancelToken& cancel) {
  WorkTeam team(cancel);
  const int32_t width = rows.N, height = columns.N;
  Blocks(team, height, [&](int32_t first, int32_t end) {
    // The line buffer belongs to the block; the transform tables are only read and can be shared
    // by the workers.
    std::vector<Cpx> line(width);
    for (int32_t r = first; r < end; ++r) {
      Cpx* row = plane.data() + static_cast<size_t>(r) * width;
      for (int32_t i = 0; i < width; ++i) line[rows.Rev[i]] = row[i];
      rows.Transform(line.data(), inverse);
      if (inverse) {
        // Each axis divides by its own length, so a forward and an inverse run together return the
        // original values up to rounding.
        for (int32_t i = 0; i < width; ++i) row[i] = {line[i].Re * rows.Scale, line[i].Im * rows.Scale};
      } else {
        std::copy(line.begin(), line.end(), row);
      }
    }
  });
  // A block of columns is gathered row by row, so the plane is read in runs;
  // the lines are spaced a little more than a power of two apart, so that
  // they do not all compete for the same cache sets.
  const size_t stride = static_cast<size_t>(height) + 4;
  Blocks(team, width, [&](int32_t first, int32_t end) {
    const int32_t span = end - first;
    // May start uninitialised: Rev is a permutation, so the gathering loop fills the height
    // entries of a line before they are read, and the spare four are left alone.
    auto lines = std::make_unique_for_overwrite<Cpx[]>(stride * span);
    for (int32_t i = 0; i < height; ++i) {
      const Cpx* row = plane.data() + static_cast<size_t>(i) * width + first;
      for (int32_t c = 0; c < span; ++c) lines[c * stride + columns.Rev[i]] = row[c];
    }
    for (int32_t c = 0; c < span; ++c) columns.Transform(lines.get() + c * stride, inverse);
    for (int32_t i = 0; i < height; ++i) {
      Cpx* row = plane.data() + static_cast<size_t>(i) * width + first;
      for (int32_t c = 0; c < span; ++c) {
        const Cpx& v = lines[c * stride + i];
        row[c] = inverse ? Cpx{v.Re * columns.Scale, v.Im * columns.Scale} : v;
      }
    }
  });
}

void Smooth(std::vector<float>& c1, std::vector<float>& c2, std::vector<float>& c3, int32_t width,
            int32_t height, float lambda, double w1, double w2, double w3, const CancelToken& cancel) {
  // The channels are written only at the very end, so a cancellation, which leaves by exception,
  // does not leave them half smoothed.
  const int32_t pw = PaddedSize(width), ph = PaddedSize(height);
  const size_t size = static_cast<size_t>(pw) * ph;
  PlanePair s{std::vector<Cpx>(size), std::vector<Cpx>(size)};
  for (int32_t i = 0; i < ph; ++i) {
    // Mirroring continues the picture past its right and bottom edges without a jump there, which
    // would otherwise act as a strong edge.
    int32_t sy = MirrorIndex(i, height);
    for (int32_t j = 0; j < pw; ++j) {
      size_t src = static_cast<size_t>(sy) * width + MirrorIndex(j, width);
      size_t k = static_cast<size_t>(i) * pw + j;
      s.First[k] = {c1[src], c2[src]};
      s.Second[k] = {c3[src], 0.0};
    }
  }
  const Fft rows(pw), columns(ph);
  // The source's transform is taken once and reused, so later rounds stay tied to the original
  // picture and not just to the previous result.
  PlanePair f = s;
  Transform2D(f.First, rows, columns, false, cancel);
  Transform2D(f.Second, rows, columns, false, cancel);
  const std::vector<double> dx = Denominators(pw), dy = Denominators(ph);

  WorkTeam team(cancel);
  PlanePair t{std::vector<Cpx>(size), std::vector<Cpx>(size)};
  const double lambdaWide = lambda;
  // The threshold lambda / beta starts at 1/2 and halves each round. With lambda 0.02, beta runs
  // from 0.04 through 22 rounds. lambda must be above 0, since only the doubling ends the loop.
  for (double beta = 2.0 * lambdaWide; beta < 100000.0; beta = beta + beta) {
    cancel.ThrowIfCancellationRequested();
    GradientStep(s, t, pw, ph, lambdaWide / beta, w1, w2, w3, team);
    Transform2D(t.First, rows, columns, false, cancel);
    Transform2D(t.Second, rows, columns, false, cancel);
    FrequencyStep(f, t, dx, dy, beta, team);
    Transform2D(t.First, rows, columns, true, cancel);
    Transform2D(t.Second, rows, columns, true, cancel);
    // The new picture becomes the input of the next round; the old buffer is overwritten by the
    // next gradient step.
    std::swap(s, t);
  }
  // After the last swap the result is in s. Only the top left width x height part is copied, so
  // the two row strides differ and the padding is dropped.
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      size_t k = static_cast<size_t>(y) * pw + x;
      size_t o = static_cast<size_t>(y) * width + x;
      c1[o] = static_cast<float>(s.First[k].Re);
      c2[o] = static_cast<float>(s.First[k].Im);
      c3[o] = static_cast<float>(s.Second[k].Re);
    }
  }
}

}  // namespace gr::L0Smoothing
