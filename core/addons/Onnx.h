// The program's one gateway to the add-on networks: loads the inference
// runtime from the add-on folders at first use (only a copy whose digest the
// program knows, checked on the very file that is then loaded), keeps one
// environment and one session per add-on for the life of the process, hands
// sessions out through leases, runs them on planar tensors, and shuts it all
// down so that an add-on folder can be replaced or deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/addons/AddOn.h"
#include "core/addons/OrtCalls.h"

namespace gr {

// The inference runtime refused a call, or could not be unloaded; the
// message is the runtime's (or the loader's).
struct InvalidOperation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace gr

namespace gr::Onnx {

// Element types of a run's inputs.
enum class ElementType : int32_t { Float = OrtFloat, UInt8 = OrtUInt8 };

// One input tensor: C planes of H × W row-major values of the run's element
// type (floats or bytes), which the tensor uses in place.
struct Input {
  std::string Name;
  void* Data = nullptr;
  int32_t Channels = 0;
};

class Lease;
bool RunRaw(const Lease& lease, const std::vector<Input>& inputs, int32_t width, int32_t height, ElementType type,
            int32_t scale, const std::function<void(const void* data)>& reader);

// The session of one add-on for the length of a call, or none. While a lease
// holds a session the runtime stays loaded (ReleaseAll waits for it).
class Lease {
 public:
  // Any error while the session is made is swallowed: the lease is empty.
  explicit Lease(const AddOn& addOn);
  ~Lease() { Dispose(); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  bool HasSession() const { return Handle != nullptr; }
  void Dispose();

 private:
  friend bool RunRaw(const Lease&, const std::vector<Input>&, int32_t, int32_t, ElementType, int32_t,
                     const std::function<void(const void*)>&);
  OrtSession* Handle = nullptr;
  const OrtCalls* Calls = nullptr;
  const OrtMemoryInfo* Memory = nullptr;
};

// Turns the output tensor's data into the caller's result while it lives.
template <typename T>
using Reader = std::function<T(const void* data)>;

// Runs the lease's session on inputs of shape {1, C, H, W} and reads its
// output "result", which must have shape {1, 3, H × scale, W × scale};
// nothing for another shape or an empty lease. An error of the runtime
// throws InvalidOperation with its message, after every tensor is released.
// RunRaw, declared above, is the same with the reader called in place; it
// answers whether it was.
template <typename T>
std::optional<T> Run(const Lease& lease, const std::vector<Input>& inputs, int32_t width, int32_t height,
                     ElementType type, int32_t scale, const Reader<T>& reader) {
  std::optional<T> result;
  RunRaw(lease, inputs, width, height, type, scale,
         [&](const void* data) { result.emplace(reader(data)); });
  return result;
}

// The add-on's cached session, made at the first request (nullptr when the
// runtime or the model is missing or fails to load; a failure stays cached
// until Shutdown). A session handed out counts as an active lease; Lease is
// the way to take one. Errors while the session is made propagate.
OrtSession* Session(const AddOn& addOn);

// Throws InvalidOperation carrying the status's message (and releases it);
// nothing for a null status.
void Check(OrtStatus* status);

// Whether the add-on's session runs on a graphics card. The runtime the
// program loads on Linux runs on the processor alone, so this stays false;
// the retry on the processor that the callers make keeps its place.
bool UsesGpu(const AddOn& addOn);

// When the add-on's session ran on a graphics card: no more of those until
// Shutdown, the session leaves the cache (released unless a lease holds
// it), true. Otherwise false.
bool DropGpu(const AddOn& addOn);

// Up to tries times: when no lease is active, shuts the runtime down, runs
// the action (under the runner's lock, so nothing loads meanwhile) and
// answers true; otherwise waits 100 ms. False after the last busy try.
bool ReleaseAll(const std::function<void()>& action, int tries);

// Releases every session, the environment and the memory description and
// unloads the runtime; the next session request loads everything again.
// Throws InvalidOperation when the library cannot be unloaded (the state is
// cleared by then).
void Shutdown();

// The name of the runtime library in the add-on folders.
inline constexpr const char* LibraryName = "libonnxruntime.so.1";

}  // namespace gr::Onnx
