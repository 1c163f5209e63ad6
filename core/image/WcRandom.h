// Counter-based random streams for the float-plane effects. Every value is a
// pure function of a sub-stream key and an element index, so bulk draws fill
// their arrays in parallel and give the same numbers for any worker count;
// two streams opened on the same text give the same sequence of arrays.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace gr {

class WcRandom {
 public:
  // State = Mix(FNV-1a 64 of the key's UTF-8 bytes); Counter = 0.
  explicit WcRandom(std::string_view key);

  uint64_t State;
  uint64_t Counter = 0;

  // The 64-bit FNV-1a hash of the bytes.
  static uint64_t Fnv1a(std::string_view bytes);
  // The SplitMix64 finaliser.
  static uint64_t Mix(uint64_t x);

  // Hands out the next sub-stream key; the only call that changes the stream.
  uint64_t Next();

  // Element i of sub-stream key: a double in [0, 1) with 53 random bits.
  static double UniformAt(uint64_t key, uint64_t i);
  // Box-Muller, cosine branch; finite for u in [0, 1).
  static double Gaussian(double u, double v);
  // Gaussian(UniformAt(key, 2i), UniformAt(key, 2i + 1)).
  static double NormalAt(uint64_t key, uint64_t i);

  // Runs body(start, end) once inline for count <= 65,536, else over chunks
  // of 65,536 indices in a parallel loop of the worker count. The chunking
  // never depends on the machine.
  static void Fill(int64_t count, const std::function<void(int64_t, int64_t)>& body);

  // Bulk draws; each takes one sub-stream key before anything else (a
  // negative count then fails with ArgumentError).
  std::vector<double> Uniforms(int32_t count);
  std::vector<double> UniformRange(double low, double high, int32_t count);
  std::vector<double> Normals(int32_t count);
  std::vector<float> FloatNormals(int32_t count);
  std::vector<double> Normals(double mean, double deviation, int32_t count);
  // min(range - 1, floor(range * u)), saturated to 32 bits.
  std::vector<int32_t> Indices(int32_t range, int32_t count);

  // Gamma variates by Marsaglia and Tsang's squeeze (shape must be above
  // 1/3); one sub-stream key per round of redraws, none for count 0.
  std::vector<double> Gammas(double shape, double scale, int32_t count);
  // A Poisson count: Knuth's product method up to a mean of 50, a rounded
  // normal above.
  int32_t Poisson(double mean);
  // k indices of 0 .. count - 1 drawn without replacement with the given
  // weights (Efraimidis-Spirakis keys), largest key first; without weights
  // every index is equally likely.
  std::vector<int32_t> ChooseWeighted(int32_t count, int32_t k,
                                      std::optional<std::span<const double>> weights = std::nullopt);
};

}  // namespace gr
