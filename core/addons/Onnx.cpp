#include "core/addons/Onnx.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/Errors.h"
#include "core/addons/DigestTable.h"
#include "core/addons/FileDigest.h"
#include "core/effects/Parallelism.h"

namespace gr::Onnx {
namespace {

// The runtime's export that appends the graphics-card provider; the Linux
// runtime has none, so the graphics-card session is never tried.
constexpr const char* GpuProviderExport = "OrtSessionOptionsAppendExecutionProvider_DML";
using GpuProviderFunction = OrtStatus* (*)(OrtSessionOptions* options, int32_t device);

// Everything below is guarded by Lock. Calls is written only under it, and
// read outside it only by holders of a lease, while nothing can unload it.
std::mutex Lock;
OrtCalls Calls{};
bool Attempted = false;
bool Ready = false;  // Calls holds the table
void* Library = nullptr;
OrtEnv* Env = nullptr;
OrtMemoryInfo* Memory = nullptr;
std::map<const AddOn*, OrtSession*> Sessions;
std::set<const AddOn*> GpuSet;
bool GpuDisabled = false;
int32_t ActiveLeases = 0;

// A file opened for loading, checked while it is open: what is loaded
// through Path() is the very file that was checked, whatever happens to its
// name meanwhile.
class CheckedFile {
 public:
  CheckedFile() = default;
  explicit CheckedFile(int fd) : Fd(fd) {}
  CheckedFile(CheckedFile&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
  CheckedFile& operator=(CheckedFile&& other) noexcept {
    std::swap(Fd, other.Fd);
    return *this;
  }
  ~CheckedFile() {
    if (Fd >= 0) ::close(Fd);
  }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(Fd); }

  // Moves the file to a descriptor whose number is not in used, and adds it.
  bool Renumber(std::set<int>& used) {
    if (used.count(Fd) != 0) {
      const int fresh = ::fcntl(Fd, F_DUPFD_CLOEXEC, *used.rbegin() + 1);
      if (fresh < 0) return false;
      ::close(std::exchange(Fd, fresh));
    }
    used.insert(Fd);
    return true;
  }

 private:
  int Fd = -1;
};

// Opens the file when its name and digest stand in the digest table for one
// of the add-ons; nothing otherwise.
std::optional<CheckedFile> OpenChecked(const std::filesystem::path& file, std::initializer_list<const AddOn*> owners) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  CheckedFile held(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string digest;
  try {
    digest = FileDigest::Sha256(held.Path());
  } catch (const IoError&) {
    return std::nullopt;
  }
  const std::string name = file.filename().string();
  for (const AddOn* owner : owners) {
    const auto entry = DigestTable::Find(owner->Id);
    if (!entry) continue;
    for (const DigestTable::File& known : entry->Files) {
      if (known.Name == name && known.Sha256 == digest) return held;
    }
  }
  return std::nullopt;
}

// Loads the runtime from the first add-on folder that holds a known copy:
// the eraser's folders, then the upscaler's, each folder once.
void* LoadRuntime() {
  std::vector<std::filesystem::path> folders;
  for (const AddOn* addOn : {&AddOn::EraserNN, &AddOn::UpscaleNN}) {
    for (const auto& folder : addOn->Folders()) {
      if (folder.empty() || std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
      folders.push_back(folder);
    }
  }
  for (const auto& folder : folders) {
    auto file = OpenChecked(folder / LibraryName, {&AddOn::EraserNN, &AddOn::UpscaleNN});
    if (!file) continue;
    // The loader hands back a library it still holds under the same name
    // without opening the file (glibc keeps a library loaded while threads
    // hold its thread-local objects), so each load gets a name of its own.
    static std::set<int> usedNames;
    if (!file->Renumber(usedNames)) continue;
    if (void* library = ::dlopen(file->Path().c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
  }
  return nullptr;
}

bool Init() {
  if (Attempted) return Memory != nullptr;
  Attempted = true;
  Library = LoadRuntime();
  if (Library == nullptr) return false;
  const auto getBase = reinterpret_cast<OrtGetApiBaseFunction>(::dlsym(Library, "OrtGetApiBase"));
  if (getBase == nullptr) return false;
  const OrtApiBase* base = getBase();
  if (base == nullptr || base->GetApi == nullptr) return false;
  OrtCalls calls{};
  if (!calls.From(base->GetApi(OrtApiVersion))) return false;
  Calls = calls;
  Ready = true;
  Check(Calls.CreateEnv(3, "Grisaillerie", &Env));
  Check(Calls.CreateCpuMemoryInfo(1, 0, &Memory));
  return true;
}

// Makes a session of the model with the options that apply sets; the
// options are released in every case.
OrtSession* CreateSession(const std::string& modelPath, const std::function<void(OrtSessionOptions*)>& apply) {
  OrtSessionOptions* options = nullptr;
  Check(Calls.CreateSessionOptions(&options));
  struct Release {
    OrtSessionOptions* Options;
    ~Release() { Calls.ReleaseSessionOptions(Options); }
  } release{options};
  apply(options);
  OrtSession* session = nullptr;
  Check(Calls.CreateSession(Env, modelPath.c_str(), options, &session));
  return session;
}

void ShutdownLocked() {
  if (Ready) {
    if (Memory != nullptr) Calls.ReleaseMemoryInfo(Memory);
    for (const auto& [addOn, session] : Sessions) {
      if (session != nullptr) Calls.ReleaseSession(session);
    }
    if (Env != nullptr) Calls.ReleaseEnv(Env);
  }
  Sessions.clear();
  GpuSet.clear();
  Ready = false;
  Env = nullptr;
  Memory = nullptr;
  void* library = std::exchange(Library, nullptr);
  GpuDisabled = false;
  Attempted = false;
  if (library != nullptr && ::dlclose(library) != 0) {
    const char* why = ::dlerror();
    throw InvalidOperation(std::string("cannot unload ") + LibraryName + (why ? std::string(": ") + why : ""));
  }
}

}  // namespace

void Check(OrtStatus* status) {
  if (status == nullptr) return;
  const char* text = Calls.GetErrorMessage(status);
  std::string message = text != nullptr ? text : "the inference runtime reported an error";
  Calls.ReleaseStatus(status);
  throw InvalidOperation(message);
}

OrtSession* Session(const AddOn& addOn) {
  std::lock_guard guard(Lock);
  if (const auto cached = Sessions.find(&addOn); cached != Sessions.end()) {
    if (cached->second != nullptr) ++ActiveLeases;
    return cached->second;
  }
  // A failure below stays cached: no new attempt until Shutdown.
  Sessions[&addOn] = nullptr;
  const auto model = addOn.FindFile();
  if (!model || !Init()) return nullptr;
  // FindFile knew the model; it is checked again on the file that loads.
  const auto file = OpenChecked(*model, {&addOn});
  if (!file) return nullptr;
  OrtSession* session = nullptr;
  const auto gpuProvider = reinterpret_cast<GpuProviderFunction>(::dlsym(Library, GpuProviderExport));
  if (&addOn == &AddOn::UpscaleNN && !GpuDisabled && gpuProvider != nullptr) {
    try {
      session = CreateSession(file->Path(), [&](OrtSessionOptions* options) {
        Check(Calls.DisableMemPattern(options));
        Check(Calls.SetSessionExecutionMode(options, 0));
        Check(gpuProvider(options, 0));
      });
      GpuSet.insert(&addOn);
    } catch (const std::exception&) {
      GpuDisabled = true;
    }
  }
  if (session == nullptr) {
    session = CreateSession(file->Path(), [](OrtSessionOptions* options) {
      Check(Calls.SetIntraOpNumThreads(options, Parallelism::WorkerCount()));
    });
  }
  Sessions[&addOn] = session;
  if (session != nullptr) ++ActiveLeases;
  return session;
}

Lease::Lease(const AddOn& addOn) {
  try {
    Handle = Session(addOn);
  } catch (const std::exception&) {
    Handle = nullptr;
  }
  if (Handle != nullptr) {
    std::lock_guard guard(Lock);
    Calls = &Onnx::Calls;
    Memory = Onnx::Memory;
  }
}

void Lease::Dispose() {
  if (Handle == nullptr) return;
  std::lock_guard guard(Lock);
  --ActiveLeases;
  Handle = nullptr;
}

bool RunRaw(const Lease& lease, const std::vector<Input>& inputs, int32_t width, int32_t height, ElementType type,
            int32_t scale, const std::function<void(const void* data)>& reader) {
  if (lease.Handle == nullptr) return false;
  const OrtCalls& calls = *lease.Calls;
  struct Tensors {
    const OrtCalls& Calls;
    std::vector<OrtValue*> Inputs;
    OrtValue* Output = nullptr;
    OrtTensorTypeAndShapeInfo* Shape = nullptr;
    ~Tensors() {
      if (Shape != nullptr) Calls.ReleaseTensorTypeAndShapeInfo(Shape);
      if (Output != nullptr) Calls.ReleaseValue(Output);
      for (OrtValue* value : Inputs) Calls.ReleaseValue(value);
    }
  } tensors{calls, {}};
  const size_t unit = type == ElementType::Float ? sizeof(float) : 1;
  std::vector<const char*> names;
  for (const Input& input : inputs) {
    const int64_t shape[4] = {1, input.Channels, height, width};
    const size_t bytes = static_cast<size_t>(input.Channels) * static_cast<size_t>(width) *
                         static_cast<size_t>(height) * unit;
    OrtValue* value = nullptr;
    Check(calls.CreateTensorWithDataAsOrtValue(lease.Memory, input.Data, bytes, shape, 4,
                                               static_cast<int32_t>(type), &value));
    tensors.Inputs.push_back(value);
    names.push_back(input.Name.c_str());
  }
  const char* outputName = "result";
  Check(calls.Run(lease.Handle, nullptr, names.data(), tensors.Inputs.data(), tensors.Inputs.size(), &outputName, 1,
                  &tensors.Output));
  Check(calls.GetTensorTypeAndShape(tensors.Output, &tensors.Shape));
  size_t count = 0;
  Check(calls.GetDimensionsCount(tensors.Shape, &count));
  if (count != 4) return false;
  int64_t dimensions[4] = {};
  Check(calls.GetDimensions(tensors.Shape, dimensions, 4));
  const int64_t expected[4] = {1, 3, int64_t{height} * scale, int64_t{width} * scale};
  if (!std::equal(dimensions, dimensions + 4, expected)) return false;
  void* data = nullptr;
  Check(calls.GetTensorMutableData(tensors.Output, &data));
  reader(data);
  return true;
}

bool UsesGpu(const AddOn& addOn) {
  std::lock_guard guard(Lock);
  return GpuSet.count(&addOn) != 0;
}

bool DropGpu(const AddOn& addOn) {
  std::lock_guard guard(Lock);
  if (GpuSet.erase(&addOn) == 0) return false;
  GpuDisabled = true;
  const auto cached = Sessions.find(&addOn);
  if (cached != Sessions.end()) {
    OrtSession* session = cached->second;
    Sessions.erase(cached);
    // A lease still running on it keeps it; it goes with the runtime.
    if (ActiveLeases == 0 && session != nullptr) Calls.ReleaseSession(session);
  }
  return true;
}

bool ReleaseAll(const std::function<void()>& action, int tries) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    {
      std::lock_guard guard(Lock);
      if (ActiveLeases == 0) {
        ShutdownLocked();
        action();
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void Shutdown() {
  std::lock_guard guard(Lock);
  ShutdownLocked();
}

}  // namespace gr::Onnx
