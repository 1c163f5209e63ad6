// How much memory an effect run takes at its peak, estimated from the
// picture size before the run starts, so that a run the machine cannot hold
// fails at once with OutOfMemory instead of being killed halfway (or making
// the system kill other programs).
#pragma once

#include <cstdint>
#include <optional>

namespace gr::EffectMemory {

// The effect's peak working memory per pixel of its source picture, in
// bytes: its scratch pictures and planes and its result, not the source.
// None for an id without a declared figure.
std::optional<double> BytesPerPixel(int32_t id);

// What a run needs on a width × height source: the effect's bytes per pixel
// (the largest declared figure for an id without one), plus the angularity
// pre-pass when it runs and the background product when it is made.
uint64_t Estimate(int32_t id, int64_t width, int64_t height, bool angularity, bool background);

// What limits the memory a run may take; none where no such limit is known.
struct Limits {
  // MemAvailable of /proc/meminfo: what the system can hand out without swapping.
  std::optional<uint64_t> System;
  // The address-space limit (ulimit -v) less the address space in use.
  std::optional<uint64_t> AddressSpace;
  // The tightest memory.max less memory.current of this process's cgroup
  // and the cgroups above it (cgroup v2: containers, systemd slices).
  std::optional<uint64_t> Group;

  bool operator==(const Limits&) const = default;
};

// The limits of this process now.
Limits SystemLimits();

// What a run may take under the limits: the smallest of them, less a reserve
// for the rest of the program and the system (a tenth, at most 512 MB);
// none when no limit is known.
std::optional<uint64_t> Usable(const Limits& limits);

// Usable(SystemLimits()).
std::optional<uint64_t> Available();

// Throws OutOfMemory, naming the effect, the picture size and both amounts,
// when needed is more than available; nothing when available is unknown.
void Check(int32_t id, int64_t width, int64_t height, uint64_t needed, std::optional<uint64_t> available);

// For tests: what Available() reports while the object lives (none: the
// amount is unknown); the previous state comes back afterwards.
class ScopedAvailable {
 public:
  explicit ScopedAvailable(std::optional<uint64_t> bytes);
  ~ScopedAvailable();
  ScopedAvailable(const ScopedAvailable&) = delete;
  ScopedAvailable& operator=(const ScopedAvailable&) = delete;

 private:
  std::optional<std::optional<uint64_t>> Previous;
};

}  // namespace gr::EffectMemory
