/*
 * Downloads one address into a file with libcurl, under limits on size and time. ToFile checks the
 * address, sets up an easy handle and drives it through a multi handle, so that between steps it
 * can look at the cancel token and the clocks. OnHeader and OnBody run inside curl_multi_perform
 * on the same thread and share a Transfer with that loop: they record progress and the reason for
 * stopping, and the loop turns the reason into an IoError.
 */
#include "core/addons/HttpDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "core/Errors.h"
#include "core/addons/OwnedFd.h"

namespace gr::HttpDownload {
namespace {

using Clock = std::chrono::steady_clock;

// curl's global set-up must run once, before its other calls; call_once keeps two first downloads
// from racing.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Lower-cased, so schemes and hosts compare without regard to case. A missing part gives empty
// text.
std::string UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return value;
}

// Compares whole names, so a host that merely begins with "localhost" does not pass. The IPv6 form
// is accepted with and without brackets.
bool IsLoopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// What the callbacks share with the loop that drives the transfer.
struct Transfer {
  CURL* Easy = nullptr;
  int File = -1;
  const Limits* Bounds = nullptr;
  const std::function<void(int)>* Progress = nullptr;
  // Picks the time limit that applies: Headers until the final response head is in, Stall after
  // it.
  bool HeadersDone = false;
  bool BodyStarted = false;
  // 0 when the server declares no length; no progress is reported then.
  int64_t Total = 0;
  int64_t Received = 0;
  Clock::time_point LastData;
  std::optional<Clock::time_point> LastReport;
  std::string Failure;  // why a callback stopped the transfer
};

long Status(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// curl passes one header line per call, and the blank line ends a response's head. Any return
// value other than length would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const bool blank = (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
  if (blank) {
    const long status = Status(transfer->Easy);
    // An interim or redirect response is followed by the one that counts.
    if (status >= 200 && !(status >= 300 && status < 400)) {
      transfer->HeadersDone = true;
      transfer->LastData = Clock::now();
    }
  }
  return length;
}

// Returning 0 makes curl stop with a write error, so the real reason is left in Failure first.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer->BodyStarted) {
    transfer->BodyStarted = true;
    // The status is tested at the first block, so an error page is never written to the file.
    const long status = Status(transfer->Easy);
    if (status < 200 || status > 299) {
      transfer->Failure = "the server answered " + std::to_string(status);
      return 0;
    }
    curl_off_t declared = -1;
    curl_easy_getinfo(transfer->Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    transfer->Total = declared > 0 ? declared : 0;
    if (transfer->Total > transfer->Bounds->MaxBytes) {
      transfer->Failure = "the download is too large";
      return 0;
    }
  }
  // Counted before writing, since the declared length may be missing or too small; the file never
  // grows past MaxBytes.
  transfer->Received += static_cast<int64_t>(length);
  if (transfer->Received > transfer->Bounds->MaxBytes) {
    transfer->Failure = "the download is too large";
    return 0;
  }
  if (!WriteAll(transfer->File, data, length)) {
    transfer->Failure = "cannot write the download";
    return 0;
  }
  const Clock::time_point now = Clock::now();
  transfer->LastData = now;
  // The first block reports at once, later ones at most every 100 ms. 3,000,000 of 12,000,000
  // bytes give 25. The last block may fall inside the pause, so callers cannot count on a final
  // 100.
  if (transfer->Total >= 1 && *transfer->Progress &&
      (!transfer->LastReport || now - *transfer->LastReport >= std::chrono::milliseconds(100))) {
    transfer->LastReport = now;
    (*transfer->Progress)(static_cast<int>(transfer->Received * 100 / transfer->Total));
  }
  return length;
}

// "https", "http" for a loopback host, else "" (refused).
std::string AllowedScheme(const std::string& url) {
  GlobalInit();
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  // With no flags set, curl refuses an address without a scheme instead of guessing one.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  const std::string scheme = UrlPart(parsed.get(), CURLUPART_SCHEME);
  if (scheme == "https") return scheme;
  if (scheme == "http" && IsLoopback(UrlPart(parsed.get(), CURLUPART_HOST))) return scheme;
  return {};
}

// curl_easy_setopt is variadic and converts nothing, so Value must already be the type curl reads;
// hence the L on the numbers.
template <typename Value>
void Set(CURL* easy, CURLoption option, Value value) {
  if (curl_easy_setopt(easy, option, value) != CURLE_OK) throw IoError("cannot set up the download");
}

}  // namespace

bool Allowed(const std::string& url) { return !AllowedScheme(url).empty(); }

// The target is emptied before the connection starts, and a failed or cancelled download leaves a
// partial file there for the caller to remove.
void ToFile(const std::string& url, const std::filesystem::path& target, const Limits& limits,
            const std::function<void(int percent)>& progress, const CancelToken& token) {
  const std::string scheme = AllowedScheme(url);
  if (scheme.empty()) throw IoError("the address is not allowed: " + url);
  const bool plain = scheme == "http";
  OwnedFd file{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)};
  if (file.Value < 0) throw IoError("cannot write " + target.string());

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
  if (!easy || !multi) throw IoError("cannot set up the download");
  Transfer transfer;
  transfer.Easy = easy.get();
  transfer.File = file.Value;
  transfer.Bounds = &limits;
  transfer.Progress = &progress;

  CURL* handle = easy.get();
  Set(handle, CURLOPT_URL, url.c_str());
  Set(handle, CURLOPT_PROTOCOLS_STR, plain ? "http,https" : "https");
  // Redirects may lead to https only, even when the first address was plain http on this machine.
  Set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  Set(handle, CURLOPT_FOLLOWLOCATION, 1L);
  Set(handle, CURLOPT_MAXREDIRS, 5L);
  Set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  Set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for its timeouts, which matters as downloads run off the
  // user-interface thread.
  Set(handle, CURLOPT_NOSIGNAL, 1L);
  Set(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.Connect.count()));
  Set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.Overall.count()));
  Set(handle, CURLOPT_BUFFERSIZE, 65536L);
  // A proxy from the environment would not reach this machine's own loopback address.
  if (plain) Set(handle, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  Set(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
  Set(handle, CURLOPT_HEADERDATA, &transfer);
  Set(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  Set(handle, CURLOPT_WRITEDATA, &transfer);
  if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) throw IoError("cannot set up the download");

  // The easy handle leaves the multi handle before either is freed.
  struct Detach {
    CURLM* Multi;
    CURL* Easy;
    // Declared after multi and easy and so destroyed before them, also when an exception leaves
    // the loop.
    ~Detach() { curl_multi_remove_handle(Multi, Easy); }
  } detach{multi.get(), handle};

  const Clock::time_point start = Clock::now();
  std::string failure;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) throw IoError("the download failed");
    // A finished or stopped transfer leaves before the time limits are tested, so it cannot be
    // reported as too slow.
    if (running == 0 || !transfer.Failure.empty()) break;
    token.ThrowIfCancellationRequested();
    const Clock::time_point now = Clock::now();
    // Counted from the start, so connecting and redirects use up the same allowance.
    if (!transfer.HeadersDone && now - start > limits.Headers) {
      failure = "the server did not answer in time";
      break;
    }
    if (transfer.HeadersDone && now - transfer.LastData > limits.Stall) {
      failure = "the download stalled";
      break;
    }
    if (now - start > limits.Overall) {
      failure = "the download took too long";
      break;
    }
    // Waits for traffic, but at most 50 ms, which bounds how late a cancellation or an expired
    // limit is noticed.
    curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
  }
  // The callback's reason comes first; curl itself would only speak of a write error.
  if (!transfer.Failure.empty()) throw IoError(transfer.Failure);
  if (!failure.empty()) throw IoError(failure);
  token.ThrowIfCancellationRequested();

  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  if (result != CURLE_OK) throw IoError(std::string("the download failed: ") + curl_easy_strerror(result));
  // An error answer without a body never reaches OnBody, so the status is tested again here.
  const long status = Status(handle);
  if (status < 200 || status > 299) throw IoError("the server answered " + std::to_string(status));
  // Forces the data to disk so that late write errors show up here; EINVAL only means that the
  // target does not support syncing.
  if (::fsync(file.Value) != 0 && errno != EINVAL) throw IoError("cannot write " + target.string());
}

}  // namespace gr::HttpDownload
