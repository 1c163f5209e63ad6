// A small HTTP server on 127.0.0.1 for the download tests: it serves fixed
// answers by path, one connection at a time, counts the requests it gets and
// stops with the test. An answer may leave out its length or stop sending
// halfway (until the client gives up).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace gr::test {

class LoopbackServer {
 public:
  struct Answer {
    int Status = 200;
    std::string Body;
    bool SendLength = true;
    bool Stall = false;   // send the headers and half the body, then nothing more
    bool Silent = false;  // send nothing at all
  };

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void Serve(const std::string& path, Answer answer);
  std::string Url(const std::string& path) const;
  int Requests() const { return requests_.load(); }

 private:
  void Run();
  void Handle(int client);
  bool WaitReadable(int fd, int milliseconds) const;
  void HoldUntilHangUp(int client) const;

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::mutex lock_;
  std::map<std::string, Answer> answers_;
  std::thread thread_;
};

}  // namespace gr::test
