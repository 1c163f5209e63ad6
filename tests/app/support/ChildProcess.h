// Starting the program as a child process, without Qt: in a given folder,
// with no display and a toolkit platform that does not exist, so that any
// attempt to start the user interface fails loudly.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace gr::testing {

struct ChildOutcome {
  // The exit code, or -1 when the child was ended by a signal.
  int ExitCode = -1;
  std::string Output;  // stdout followed by stderr
  std::string Errors;  // stderr alone
};

// changes: "NAME=value" entries replace a variable of the environment above,
// a bare "NAME" removes it.
inline ChildOutcome RunChild(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& folder, const std::vector<std::string>& changes = {}) {
  std::vector<std::string> env{"QT_QPA_PLATFORM=no-such-platform", "HOME=" + folder.string()};
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('=')) + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.rfind(name, 0) == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "HOME="})
      if (entry.rfind(drop, 0) == 0) entry.clear();
    for (const std::string& change : changes) {
      if (entry.rfind(change.substr(0, change.find('=')) + "=", 0) == 0) entry.clear();
    }
    if (!entry.empty()) env.push_back(entry);
  }
  std::vector<char*> envp, argv;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string name = program;
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const std::filesystem::path log = folder / ".child-output", errors = folder / ".child-errors";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    FILE* out = std::fopen(log.c_str(), "w");
    FILE* err = std::fopen(errors.c_str(), "w");
    if (out == nullptr || err == nullptr) ::_exit(127);
    ::dup2(::fileno(out), 1);
    ::dup2(::fileno(err), 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ChildOutcome outcome;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.ExitCode = WEXITSTATUS(status);
  std::ifstream file(log, std::ios::binary);
  outcome.Output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  std::ifstream errorFile(errors, std::ios::binary);
  outcome.Errors.assign(std::istreambuf_iterator<char>(errorFile), std::istreambuf_iterator<char>());
  outcome.Output += outcome.Errors;
  std::error_code ignored;
  std::filesystem::remove(log, ignored);
  std::filesystem::remove(errors, ignored);
  return outcome;
}

}  // namespace gr::testing
