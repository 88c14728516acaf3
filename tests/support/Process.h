// Shared by the tests: a program run as a process of its own, its standard output
// collected and its exit code returned.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

extern char** environ;

namespace quarvel_test {

struct TRunResult {
  int ExitCode = -1;  // -1: did not start, or did not exit normally
  int Signal = 0;     // the signal that ended it, if one did
  std::string Out;
};

struct TRunOptions {
  std::map<std::string, std::string> Env;  // set on top of this process's environment
  bool QuietStderr = false;                // standard error to /dev/null, not the test log
  int KillAfterSeconds = 0;                // > 0: a process still running then is killed (SIGKILL)
};

// Runs Argv[0] (a path) with the arguments that follow it.
inline TRunResult RunProcess(const std::vector<std::string>& Argv, const TRunOptions& Options = {}) {
  std::vector<std::string> EnvStrings;
  for (char** E = environ; *E; ++E) {
    std::string S = *E;
    if (!Options.Env.contains(S.substr(0, S.find('=')))) EnvStrings.push_back(std::move(S));
  }
  for (const auto& [Key, Value] : Options.Env) EnvStrings.push_back(Key + "=" + Value);
  std::vector<char*> Args, Envp;
  for (const std::string& S : Argv) Args.push_back(const_cast<char*>(S.c_str()));
  for (const std::string& S : EnvStrings) Envp.push_back(const_cast<char*>(S.c_str()));
  Args.push_back(nullptr);
  Envp.push_back(nullptr);

  TRunResult R;
  int Pipe[2];
  if (Argv.empty() || ::pipe2(Pipe, O_CLOEXEC) != 0) return R;
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  if (Options.QuietStderr) posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t Pid = -1;
  int Err = ::posix_spawn(&Pid, Args[0], &Actions, nullptr, Args.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  ::close(Pipe[1]);
  // A process that hangs (waits for a user nobody is) is ended rather than the test.
  std::atomic<bool> Done{false};
  std::thread Watchdog;
  if (Err == 0 && Options.KillAfterSeconds > 0)
    Watchdog = std::thread([&] {
      const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(Options.KillAfterSeconds);
      while (!Done.load() && std::chrono::steady_clock::now() < Until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!Done.load()) ::kill(Pid, SIGKILL);
    });
  char Buf[4096];
  for (;;) {
    ssize_t N = ::read(Pipe[0], Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    R.Out.append(Buf, static_cast<std::size_t>(N));
  }
  ::close(Pipe[0]);
  if (Err != 0) return R;
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  Done.store(true);
  if (Watchdog.joinable()) Watchdog.join();
  if (WIFEXITED(Status)) R.ExitCode = WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) R.Signal = WTERMSIG(Status);
  return R;
}

}  // namespace quarvel_test
