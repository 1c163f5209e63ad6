/*
 * Computes SHA-256 through OpenSSL as upper-case hexadecimal text, the form DigestTable compares
 * with. Sha256 and Sha256Bytes share Begin and Finish; Cached puts a process-wide map in front of
 * Sha256, keyed by path and checked against the file's stamp.
 */
#include "core/addons/FileDigest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/Errors.h"
#include "core/addons/OwnedFd.h"

namespace gr::FileDigest {
namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context Begin() {
  Context context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return context;
}

std::string Finish(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string text;
  // Each byte gives two digits, high half first: 0xA7 becomes "A7", and 32 bytes become 64 digits.
  for (unsigned int i = 0; i < length; ++i) {
    text += Hex[digest[i] >> 4];
    text += Hex[digest[i] & 15];
  }
  return text;
}

// What identifies one state of a file for the cache.
using Stamp = std::tuple<dev_t, ino_t, off_t, long long, long long>;

// The nanoseconds tell apart two writes of equal length within the same second.
Stamp StampOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, static_cast<long long>(info.st_mtim.tv_sec),
          static_cast<long long>(info.st_mtim.tv_nsec)};
}

}  // namespace

std::string Sha256(const std::filesystem::path& path, const CancelToken& token) {
  OwnedFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.Value < 0) throw IoError("cannot read " + path.string());
  Context context = Begin();
  std::vector<unsigned char> block(65536);
  for (;;) {
    token.ThrowIfCancellationRequested();
    const ssize_t got = ::read(file.Value, block.data(), block.size());
    // A signal may interrupt a read before any byte arrives; that is no failure, so the read is
    // repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw IoError("cannot read " + path.string());
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got));
  }
  return Finish(context.get());
}

std::string Sha256Bytes(std::string_view bytes) {
  Context context = Begin();
  EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
  return Finish(context.get());
}

// The lock is not held while hashing, so a large file does not block lookups of others. Two
// threads may hash the same file at once; each then stores its own result.
std::string Cached(const std::filesystem::path& path) {
  static std::mutex lock;
  static std::map<std::string, std::pair<Stamp, std::string>> known;
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return {};
  {
    std::lock_guard guard(lock);
    auto found = known.find(path.string());
    // An entry with an old stamp is not used; the new digest overwrites it below.
    if (found != known.end() && found->second.first == StampOf(before)) return found->second.second;
  }
  std::string digest;
  try {
    digest = Sha256(path);
  } catch (const IoError&) {
    return {};
  }
  // The second stat ties the digest to one state of the file. Without it, a digest of mixed
  // contents could be stored under a stamp.
  struct stat after {};
  // A file that changed while it was read counts as unreadable.
  if (::stat(path.c_str(), &after) != 0 || StampOf(after) != StampOf(before)) return {};
  std::lock_guard guard(lock);
  known[path.string()] = {StampOf(before), digest};
  return digest;
}

}  // namespace gr::FileDigest
