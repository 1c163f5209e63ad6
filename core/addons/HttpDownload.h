// One HTTP GET into a file, with the guards an add-on download needs: a
// connection, a header, a stall and an overall time limit, a size cap, TLS
// verified, and https only (plain http is let through to a loopback host,
// where the tests serve their archives).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/effects/CancelToken.h"

namespace gr::HttpDownload {

struct Limits {
  std::chrono::milliseconds Connect{10000};
  std::chrono::milliseconds Headers{30000};  // from the request to the end of the response headers
  std::chrono::milliseconds Stall{30000};    // longest wait for the next bytes of the body
  std::chrono::milliseconds Overall{30 * 60 * 1000};
  int64_t MaxBytes = int64_t{512} << 20;
};

// The address may be fetched: https, or http to 127.0.0.1, ::1 or localhost.
bool Allowed(const std::string& url);

// Fetches url into target (created or replaced). progress gets received x 100
// / length for the first block and then at most every 100 ms, and only when
// the response gives a length. Throws IoError for a refused address, a
// failed request, a status outside 200-299, a time limit or a body over the
// cap, or when the file cannot be written; OperationCanceled when the token
// is cancelled.
void ToFile(const std::string& url, const std::filesystem::path& target, const Limits& limits,
            const std::function<void(int percent)>& progress, const CancelToken& token);

}  // namespace gr::HttpDownload
