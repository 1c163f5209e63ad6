// The SVG renderer in a child process. A foreign document can make the
// renderer abort (a panic cannot unwind through its C interface), exhaust
// memory or run for minutes; in a child of its own that costs only the
// child. The child is our own small helper program, started with
// posix_spawn (no code of ours runs between fork and exec, which matters in
// a process with threads), fed the text on its standard input from a sealed
// memory file and read back through a pipe; it limits its own address space
// and processor time before it loads the document.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "core/vector/SvgFile.h"
#include "core/vector/SvgRasterProtocol.h"

extern char** environ;

namespace gr::SvgFile {
namespace {

// How often a waiting opening looks at its cancellation.
constexpr int kPollMilliseconds = 50;

bool IsExecutable(const std::filesystem::path& path) { return access(path.c_str(), X_OK) == 0; }

// Beside the running program first (an installed program and its helper),
// then where the build put it.
std::optional<std::string> HelperPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path beside = self.parent_path() / RasterProtocol::HelperName;
    if (IsExecutable(beside)) return beside.string();
  }
#ifdef GR_SVG_HELPER
  if (IsExecutable(GR_SVG_HELPER)) return std::string(GR_SVG_HELPER);
#endif
  return std::nullopt;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : Value(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : Value(other.Value) { other.Value = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Reset() {
    if (Value >= 0) close(Value);
    Value = -1;
  }
  int Value;
};

// A started child, killed and reaped unless it was waited for.
class Child {
 public:
  explicit Child(pid_t pid) : Pid(pid) {}
  ~Child() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      Reap();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status once the child ended; with a budget, the child that
  // outlasts it is killed (the budget throws).
  int Reap(const OpenBudget* budget = nullptr) {
    int status = 0;
    while (true) {
      const pid_t done = waitpid(Pid, &status, budget ? WNOHANG : 0);
      if (done == Pid) break;
      if (done < 0 && errno != EINTR) break;
      if (budget) {
        budget->Check();
        usleep(1000);
      }
    }
    Pid = -1;
    return status;
  }

 private:
  pid_t Pid;
};

// The text in a memory file that the child reads as its standard input.
Fd MemoryFileOf(std::string_view text) {
  Fd fd(memfd_create("svg-text", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.Value < 0) throw RendererFailed();
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd.Value, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw RendererFailed();
    done += static_cast<size_t>(n);
  }
  fcntl(fd.Value, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  if (lseek(fd.Value, 0, SEEK_SET) != 0) throw RendererFailed();
  return fd;
}

pid_t Spawn(const std::string& helper, int input, int output, int size, const OpenBudget& budget) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  // The renderer's own complaints (a panic's message) are not ours to show.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The child's processor time is capped too, in case this process is gone
  // before it could kill it.
  const long seconds = static_cast<long>(budget.Left().count() / 1000) + 2;
  const std::string sizeText = std::to_string(size), memory = std::to_string(RasterProtocol::MemoryLimitMiB),
                    cpu = std::to_string(seconds);
  std::array<char*, 5> argv{const_cast<char*>(helper.c_str()), const_cast<char*>(sizeText.c_str()),
                            const_cast<char*>(memory.c_str()), const_cast<char*>(cpu.c_str()), nullptr};
  pid_t pid = -1;
  const int result = posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) throw RendererFailed();
  return pid;
}

// Reads exactly size bytes into data within the budget; false at an early
// end of the output.
bool ReadFully(int fd, void* data, size_t size, const OpenBudget& budget) {
  auto* bytes = static_cast<unsigned char*>(data);
  size_t done = 0;
  while (done < size) {
    budget.Check();
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, kPollMilliseconds);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t n = read(fd, bytes + done, size - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<PixelBuffer> Rasterise(std::string_view text, int size, const OpenBudget& budget) {
  budget.Check();
  const std::optional<std::string> helper = HelperPath();
  if (!helper) throw RendererFailed();
  const Fd input = MemoryFileOf(text);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw RendererFailed();
  Fd output(ends[0]), childOutput(ends[1]);
  Child child(Spawn(*helper, input.Value, childOutput.Value, OpenSize(size), budget));
  childOutput.Reset();

  RasterProtocol::Header header{};
  std::optional<PixelBuffer> buffer;
  if (ReadFully(output.Value, &header, sizeof header, budget)) {
    if (std::memcmp(header.Magic, RasterProtocol::Magic, sizeof header.Magic) != 0 || header.Width < 1 ||
        header.Height < 1 || header.Width > MaxSide || header.Height > MaxSide)
      throw RendererFailed();
    buffer.emplace(static_cast<int32_t>(header.Width), static_cast<int32_t>(header.Height));
    if (!ReadFully(output.Value, buffer->Pixels.data(), buffer->Pixels.size() * sizeof(uint32_t), budget))
      throw RendererFailed();
  }
  // Nothing more may follow; the end of the output is the child's end.
  char extra;
  if (ReadFully(output.Value, &extra, 1, budget)) throw RendererFailed();
  const int status = child.Reap(&budget);
  if (!WIFEXITED(status)) throw RendererFailed();
  if (WEXITSTATUS(status) == RasterProtocol::NothingDrawn && !buffer) return std::nullopt;
  if (WEXITSTATUS(status) != 0 || !buffer) throw RendererFailed();
  return buffer;
}

}  // namespace gr::SvgFile
