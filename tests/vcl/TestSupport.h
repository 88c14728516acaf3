// Shared by the platform tests: a fresh folder per test, whole-file bytes, and a child
// process whose standard output is collected.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace quarvel_test {

namespace fs = std::filesystem;

// A folder of its own, removed with all it holds.
class TTempDir {
 public:
  TTempDir() {
    std::string Pattern = (fs::temp_directory_path() / "quarvel-vcl-XXXXXX").string();
    if (!::mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = fs::canonical(Pattern);
  }
  ~TTempDir() {
    std::error_code Ec;
    fs::remove_all(FPath, Ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const fs::path& Path() const { return FPath; }
  std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }

 private:
  fs::path FPath;
};

inline std::string ReadBytes(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + FileName);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& FileName, const std::string& Bytes) {
  std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!Out.flush()) throw std::runtime_error("cannot write " + FileName);
}

struct TRunResult {
  int ExitCode = -1;  // -1: did not exit normally
  std::string Out;
};

// Runs Exe with Args in a process of its own, with this process's environment plus Env.
inline TRunResult RunProcess(const std::string& Exe, const std::vector<std::string>& Args,
                             const std::map<std::string, std::string>& Env = {}) {
  std::vector<std::string> EnvStrings;
  for (char** E = environ; *E; ++E) {
    std::string S = *E;
    if (!Env.contains(S.substr(0, S.find('=')))) EnvStrings.push_back(S);
  }
  for (const auto& [Key, Value] : Env) EnvStrings.push_back(Key + "=" + Value);
  std::vector<std::string> ArgStrings{Exe};
  ArgStrings.insert(ArgStrings.end(), Args.begin(), Args.end());
  // Built before the fork: the child only calls what is safe there.
  std::vector<char*> Argv, Envp;
  for (std::string& S : ArgStrings) Argv.push_back(S.data());
  for (std::string& S : EnvStrings) Envp.push_back(S.data());
  Argv.push_back(nullptr);
  Envp.push_back(nullptr);

  int Pipe[2];
  if (::pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t Pid = ::fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    ::dup2(Pipe[1], STDOUT_FILENO);
    ::close(Pipe[0]);
    ::close(Pipe[1]);
    ::execve(Exe.c_str(), Argv.data(), Envp.data());
    ::_exit(127);
  }
  ::close(Pipe[1]);
  TRunResult R;
  char Buf[4096];
  for (;;) {
    ssize_t N = ::read(Pipe[0], Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    R.Out.append(Buf, static_cast<std::size_t>(N));
  }
  ::close(Pipe[0]);
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(Status)) R.ExitCode = WEXITSTATUS(Status);
  return R;
}

}  // namespace quarvel_test
