// Shared by the tests: a fresh folder per test, and whole files read and written as
// bytes, with no line-end or locale conversion.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarvel_test {

// A folder of its own under /tmp, removed with all it holds.
class TTempDir {
 public:
  TTempDir() {
    char Templ[] = "/tmp/quarvel-test-XXXXXX";
    if (!::mkdtemp(Templ)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    FPath = Templ;
  }
  ~TTempDir() {
    std::error_code Ec;
    std::filesystem::remove_all(FPath, Ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return FPath; }
  std::string operator/(std::string_view Name) const { return FPath + "/" + std::string(Name); }

 private:
  std::string FPath;
};

inline std::string ReadBytes(const std::string& Path) {
  int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) throw std::runtime_error("cannot read " + Path + ": " + std::strerror(errno));
  std::string Bytes;
  char Buf[8192];
  for (ssize_t N; (N = ::read(Fd, Buf, sizeof Buf)) > 0;) Bytes.append(Buf, static_cast<std::size_t>(N));
  ::close(Fd);
  return Bytes;
}

inline void WriteBytes(const std::string& Path, std::string_view Bytes) {
  int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) throw std::runtime_error("cannot write " + Path + ": " + std::strerror(errno));
  bool Ok = ::write(Fd, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
  ::close(Fd);
  if (!Ok) throw std::runtime_error("short write to " + Path);
}

}  // namespace quarvel_test
