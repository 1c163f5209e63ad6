// L0 gradient smoothing of three float planes: alternately zero the small
// gradients and solve, in the frequency domain, for the picture closest to
// what is left, so the planes become flat regions with their strong edges.
// Double precision throughout, with the program's own radix-2 FFT whose
// twiddles come from StableMath, so every machine gets the same planes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/effects/CancelToken.h"

namespace gr::L0Smoothing {

// Trivial, so scratch lines can be allocated without being cleared.
struct Cpx {
  double Re;
  double Im;
  bool operator==(const Cpx&) const = default;
};

// The radix-2 transform of one length (a power of two).
class Fft {
 public:
  explicit Fft(int32_t n);

  // In place on n values already in bit-reversed order; no scaling.
  void Transform(Cpx* x, bool inverse) const;

  int32_t N;
  double Scale;                // 1 / n
  std::vector<int32_t> Rev;    // bit-reversed position of each index
  std::vector<Cpx> Forward;    // twiddle h + j serves the stage of half-size h
  std::vector<Cpx> Inverse;
};

// The smallest power of two >= n (1 for n <= 1).
int32_t PaddedSize(int32_t n);

// The source index of padded index i for a length n, mirrored at both ends.
int32_t MirrorIndex(int32_t i, int32_t n);

// Forward or inverse transform of a width x height plane (powers of two):
// all rows, then all columns, in parallel blocks of 16; the inverse scales.
void Transform2D(std::vector<Cpx>& plane, const Fft& rows, const Fft& columns, bool inverse,
                 const CancelToken& cancel);

// Smooths the width x height planes in place; channel weights w1..w3 weigh
// the gradient energy. Fails with OperationCanceled when cancelled.
void Smooth(std::vector<float>& c1, std::vector<float>& c2, std::vector<float>& c3, int32_t width,
            int32_t height, float lambda, double w1, double w2, double w3, const CancelToken& cancel);

}  // namespace gr::L0Smoothing
