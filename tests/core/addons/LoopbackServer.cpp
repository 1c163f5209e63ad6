/*
 * Answers HTTP requests from one background thread over plain sockets. The constructor opens the
 * listener and starts the thread; Run accepts a client, Handle reads its request and sends the
 * answer, and the connection closes before the next one is accepted. Waits for a client or its
 * input also poll a pipe: the destructor writes one byte that is never read, so the pipe stays
 * readable and ends later waits too. The answers are shared between the threads under a lock.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace gr::test {
namespace {

// No request of the tests takes long; a client that sends nothing is dropped.
constexpr int RequestWaitMs = 5000;

void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a client that has gone into an error return; SIGPIPE would by default end
    // the test process.
    const ssize_t put = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) return;
    sent += static_cast<size_t>(put);
  }
}

}  // namespace

LoopbackServer::LoopbackServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot start the loopback server");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because Run uses the listener and the pipe without a lock.
  thread_ = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
  const char stop = 1;
  (void)!::write(wake_[1], &stop, 1);
  // Joined before the closes, as the thread still polls these descriptors.
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void LoopbackServer::Serve(const std::string& path, Answer answer) {
  std::lock_guard guard(lock_);
  answers_[path] = std::move(answer);
}

std::string LoopbackServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Readable before the time is up and before the server is told to stop.
bool LoopbackServer::WaitReadable(int fd, int milliseconds) const {
  pollfd watched[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  if (::poll(watched, 2, milliseconds) <= 0) return false;
  return (watched[1].revents & POLLIN) == 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void LoopbackServer::Run() {
  for (;;) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) return;
    if (watched[1].revents & POLLIN) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Handle(client);
    ::close(client);
  }
}

// Nothing more until the client hangs up or the test ends.
void LoopbackServer::HoldUntilHangUp(int client) const {
  char block[4096];
  // Input is read and dropped, or leftover bytes would keep poll returning at once; 0 from recv
  // means the client hung up.
  while (WaitReadable(client, -1)) {
    if (::recv(client, block, sizeof block, 0) <= 0) return;
  }
}

void LoopbackServer::Handle(int client) {
  std::string request;
  char block[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    if (!WaitReadable(client, RequestWaitMs)) return;
    const ssize_t got = ::recv(client, block, sizeof block, 0);
    if (got <= 0) return;
    request.append(block, static_cast<size_t>(got));
  }
  ++requests_;
  // For "GET /a.zip HTTP/1.1" start is 4 and the next space is at 10, which gives "/a.zip".
  const size_t start = request.find(' ') + 1;
  const std::string path = request.substr(start, request.find(' ', start) - start);
  Answer answer;
  {
    std::lock_guard guard(lock_);
    auto found = answers_.find(path);
    if (found == answers_.end()) {
      answer.Status = 404;
      answer.Body = "not here";
    } else {
      // Copied, so that the lock is free while the answer goes out and Serve need not wait for a
      // held client.
      answer = found->second;
    }
  }
  if (answer.Silent) {
    HoldUntilHangUp(client);
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(answer.Status) + (answer.Status == 200 ? " OK" : " Error") +
                     "\r\nContent-Type: application/zip\r\nConnection: close\r\n";
  // Without a length, only the close of the connection tells the client that the body is over.
  if (answer.SendLength) head += "Content-Length: " + std::to_string(answer.Body.size()) + "\r\n";
  head += "\r\n";
  SendAll(client, head);
  if (answer.Stall) {
    // The length header, if sent, still names the full size: of a 5-byte body, 2 bytes arrive.
    SendAll(client, answer.Body.substr(0, answer.Body.size() / 2));
    HoldUntilHangUp(client);
    return;
  }
  SendAll(client, answer.Body);
}

}  // namespace gr::test
