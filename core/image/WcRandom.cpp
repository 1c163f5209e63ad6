/*
 * Turns a text key into repeatable arrays of uniform, normal, gamma, Poisson and weighted-choice
 * draws. A draw takes a sub-stream key from Next and computes element i from that key and i alone,
 * so workers can fill disjoint index ranges without sharing a generator. Uniforms are the base:
 * two make a normal, three make a gamma candidate, and the other draws transform or rank them.
 * Since each key depends on Counter, the number of earlier draws on an object decides what a later
 * one returns.
 */
#include "core/image/WcRandom.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "core/Errors.h"
#include "core/effects/WorkTeam.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr {
namespace {

constexpr int64_t FillChunk = 65536;

void CheckCount(int32_t count) {
  if (count < 0) throw ArgumentError("a random draw needs a count of at least 0");
}

// Fills count elements of one sub-stream key, element i = element(key, i).
template <typename T>
std::vector<T> Draw(uint64_t key, int32_t count, double (*element)(uint64_t, uint64_t)) {
  // The key was taken while Draw's arguments were evaluated, so a rejected count still advances
  // the stream. The check must precede the cast below, where -1 would become a huge size.
  CheckCount(count);
  std::vector<T> result = ZeroedVector<T>(static_cast<size_t>(count));
  WcRandom::Fill(count, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) result[i] = static_cast<T>(element(key, static_cast<uint64_t>(i)));
  });
  return result;
}

}  // namespace

uint64_t WcRandom::Fnv1a(std::string_view bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  // Reading through unsigned char keeps bytes above 127 from being sign-extended, which would flip
  // the upper bits of h.
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

// Each step is invertible (xor-shifts and odd multipliers), so different inputs never collide.
uint64_t WcRandom::Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

WcRandom::WcRandom(std::string_view key) : State(Mix(Fnv1a(key))) {}

uint64_t WcRandom::Next() {
  ++Counter;
  return Mix(State ^ Mix(Counter));
}

double WcRandom::UniformAt(uint64_t key, uint64_t i) {
  uint64_t t = Mix(key + 0x9E3779B97F4A7C15ull * (i + 1));
  // The top 53 bits give at most 1 - 2^-53, never 1, which keeps Log(1 - u) in Gaussian finite and
  // its result within about 8.57 of zero.
  return static_cast<double>(t >> 11) * 0x1p-53;
}

double WcRandom::Gaussian(double u, double v) {
  return StableMath::Cos(v * 6.283185307179586) * std::sqrt(StableMath::Log(1 - u) * -2);
}

double WcRandom::NormalAt(uint64_t key, uint64_t i) {
  return Gaussian(UniformAt(key, 2 * i), UniformAt(key, 2 * i + 1));
}

void WcRandom::Fill(int64_t count, const std::function<void(int64_t, int64_t)>& body) {
  if (count <= FillChunk) {
    body(0, count);
    return;
  }
  // Rounds up: 150,000 elements make 3 chunks, the last covering 131,072 to 149,999. Chunks may
  // run concurrently, so a body must write only to its own indices.
  int64_t chunks = (count + FillChunk - 1) / FillChunk;
  WorkTeam team;
  team.For(chunks, [&](int64_t c) { body(c * FillChunk, std::min(count, (c + 1) * FillChunk)); });
}

std::vector<double> WcRandom::Uniforms(int32_t count) {
  return Draw<double>(Next(), count, UniformAt);
}

std::vector<double> WcRandom::UniformRange(double low, double high, int32_t count) {
  std::vector<double> result = Uniforms(count);
  Fill(count, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) result[i] = (high - low) * result[i] + low;
  });
  return result;
}

std::vector<double> WcRandom::Normals(int32_t count) {
  return Draw<double>(Next(), count, NormalAt);
}

std::vector<float> WcRandom::FloatNormals(int32_t count) {
  return Draw<float>(Next(), count, NormalAt);
}

std::vector<double> WcRandom::Normals(double mean, double deviation, int32_t count) {
  std::vector<double> result = Normals(count);
  for (double& z : result) z = deviation * z + mean;
  return result;
}

std::vector<int32_t> WcRandom::Indices(int32_t range, int32_t count) {
  std::vector<double> u = Uniforms(count);
  std::vector<int32_t> result = ZeroedVector<int32_t>(static_cast<size_t>(count));
  double last = static_cast<double>(range) - 1;
  Fill(count, [&](int64_t start, int64_t end) {
    for (int64_t i = start; i < end; ++i) result[i] = ToInt32(std::min(last, std::floor(range * u[i])));
  });
  return result;
}

std::vector<double> WcRandom::Gammas(double shape, double scale, int32_t count) {
  CheckCount(count);
  // Below 1/3 the squeeze never accepts a candidate and the rounds would not end.
  if (!(shape > 0.3333333333333333)) throw ArgumentError("gamma variates need a shape above 1/3");
  // The negated test above also refuses NaN, so d is positive and c is finite.
  double d = shape - 0.3333333333333333;
  double c = 1 / std::sqrt(d * 9);
  // Millions of variates (a paper's grain) fill tens of megabytes: their
  // storage is first touched by the workers, not page by page on this thread.
  std::vector<double> result = ZeroedVector<double>(static_cast<size_t>(count));
  std::vector<int32_t> pending = ZeroedVector<int32_t>(static_cast<size_t>(count));
  Fill(count, [&](int64_t start, int64_t end) {
    std::iota(pending.begin() + start, pending.begin() + end, static_cast<int32_t>(start));
  });
  // One byte per candidate lets workers set neighbouring flags at once; the packed bits of
  // vector<bool> would race.
  std::vector<uint8_t> accepted;
  while (!pending.empty()) {
    int32_t m = static_cast<int32_t>(pending.size());
    std::vector<double> u = Uniforms(3 * m);
    accepted = ZeroedVector<uint8_t>(static_cast<size_t>(m));
    Fill(m, [&](int64_t start, int64_t end) {
      for (int64_t p = start; p < end; ++p) {
        double z = Gaussian(u[3 * p], u[3 * p + 1]);
        double v = z * c + 1;
        v = v * (v * v);
        // v must be positive before its logarithm is taken. For z = 0, v is 1 and the left side is
        // 0, above the logarithm of any uniform below 1, so the candidate passes and yields d *
        // scale.
        if (v > 0 && StableMath::Log(v) * d + ((z * z * 0.5 + d) - d * v) > StableMath::Log(u[3 * p + 2])) {
          accepted[p] = 1;
          result[pending[p]] = v * d * scale;
        }
      }
    });
    size_t kept = 0;
    for (int32_t p = 0; p < m; ++p) {
      // Compacts in place: kept never exceeds p, so no unread entry is overwritten, and the
      // rejected indices stay in ascending order for the next round.
      if (!accepted[p]) pending[kept++] = pending[p];
    }
    pending.resize(kept);
  }
  return result;
}

int32_t WcRandom::Poisson(double mean) {
  if (mean > 50) {
    double z = Normals(1)[0];
    int32_t x = RoundToInt32(std::sqrt(mean) * z + mean);
    // A low normal can fall below zero: mean 51 with z = -8 gives about -6.
    return std::max(0, x);
  }
  int32_t n = ToInt32(mean * 4 + 40);
  std::vector<double> u = Uniforms(n);
  double limit = StableMath::Exp(-mean);
  double p = 1;
  for (int32_t i = 0; i < n; ++i) {
    // With mean 1 the limit is about 0.368; factors 0.7, 0.6 and 0.8 give products 0.7, 0.42 and
    // 0.336, so the draw is 2.
    p = p * u[i];
    if (limit >= p) return i;
  }
  throw std::out_of_range("the Poisson draw ran out of factors");
}

std::vector<int32_t> WcRandom::ChooseWeighted(int32_t count, int32_t k,
                                              std::optional<std::span<const double>> weights) {
  std::vector<double> key = Uniforms(count);
  if (weights && count > 0) {
    if (weights->size() < static_cast<size_t>(count)) throw ArgumentError("fewer weights than choices");
    for (int32_t i = 0; i < count; ++i) {
      double w = (*weights)[i];
      // A larger weight pulls the key toward 0: a uniform of 0.5 gives -0.69 for weight 1 and
      // -0.17 for weight 4. Weights not above zero rank last, yet are still chosen once k exceeds
      // the number of positive ones.
      key[i] = w > 0 ? StableMath::Log(std::max(1e-300, key[i])) / std::max(1e-300, w)
                     : -std::numeric_limits<double>::infinity();
    }
  }
  if (k < 0) throw ArgumentError("cannot choose a negative number of indices");
  std::vector<int32_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  // Keys tied broken by index make a strict order, so the first k after
  // sorting only them are the first k of the whole sorted list.
  const auto chosen = order.begin() + std::min(count, k);
  std::partial_sort(order.begin(), chosen, order.end(), [&](int32_t a, int32_t b) {
    if (key[a] != key[b]) return key[a] > key[b];
    return a < b;
  });
  order.erase(chosen, order.end());
  return order;
}

}  // namespace gr
