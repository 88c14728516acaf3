// Shared by the desktop tests: a program that runs beside the test (a display server, a
// window manager, the demo) until the test ends it, and polling with a time limit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quarvel_test {

// A program that runs beside the test until the test ends it (by its id). Its standard
// output and error go to Log; Env is set on top of this process's environment.
class TChild {
 public:
  TChild(const std::vector<std::string>& Argv, const std::vector<std::string>& Env, const std::string& Log,
         int PassFd = -1) {
    std::vector<char*> Args, Envp;
    for (const std::string& S : Argv) Args.push_back(const_cast<char*>(S.c_str()));
    Args.push_back(nullptr);
    std::vector<std::string> All;
    for (char** E = environ; *E; ++E) All.emplace_back(*E);
    for (const std::string& S : Env) {
      std::erase_if(All, [&](const std::string& A) { return A.substr(0, A.find('=')) == S.substr(0, S.find('=')); });
      All.push_back(S);
    }
    for (const std::string& S : All) Envp.push_back(const_cast<char*>(S.c_str()));
    Envp.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, Log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (PassFd >= 0) posix_spawn_file_actions_adddup2(&Actions, PassFd, 3);
    if (::posix_spawn(&FPid, Args[0], &Actions, nullptr, Args.data(), Envp.data()) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
  }
  ~TChild() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int Status = 0;
    while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
    }
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }
  // Sends Signal and waits for the end: the raw wait status.
  int Stop(int Signal) {
    int Status = 0;
    if (FPid <= 0) return Status;
    ::kill(FPid, Signal);
    while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
    return Status;
  }
  // Waits at most Seconds for the end on its own: the raw wait status, or -1.
  int Wait(double Seconds) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    int Status = 0;
    while (FPid > 0 && std::chrono::steady_clock::now() < End) {
      if (::waitpid(FPid, &Status, WNOHANG) == FPid) {
        FPid = -1;
        return Status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  bool Running() const { return FPid > 0 && ::waitpid(FPid, nullptr, WNOHANG) == 0; }

 private:
  pid_t FPid = -1;
};

// Waits for a condition, looking every 50 ms, at most Seconds.
inline bool WaitFor(const std::function<bool()>& Ready, double Seconds = 15) {
  auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  for (;;) {
    if (Ready()) return true;
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace quarvel_test
