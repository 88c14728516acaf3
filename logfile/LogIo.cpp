/*
 * Low-level I/O for a log: positioned reads and writes that retry on EINTR and loop over short
 * transfers, a chunked copy between descriptors, truncation, data sync of a file and of its
 * folder, and a time stamp. Every failure leaves as TIoFailure with errno, which the recording
 * turns into its own error naming the log.
 */
#include "LogIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "LogEdit.h"

namespace vmFile {

namespace {
// A copy moves at most 64 KiB per step, so a large range never needs a buffer of its full size.
constexpr std::size_t Chunk = 1 << 16;
}

std::string ReadAt(int Fd, off_t Offset, std::size_t Size) {
  std::string Bytes(Size, '\0');
  std::size_t Done = 0;
  while (Done < Size) {
    ssize_t N = ::pread(Fd, Bytes.data() + Done, Size - Done, Offset + static_cast<off_t>(Done));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) throw TIoFailure{errno};
    // At end of file the loop stops, and Bytes is cut to what was read: a short result means the
    // file ends before Offset + Size.
    if (N == 0) break;
    Done += static_cast<std::size_t>(N);
  }
  Bytes.resize(Done);
  return Bytes;
}

void WriteAt(int Fd, off_t Offset, std::string_view Bytes) {
  std::size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t N = ::pwrite(Fd, Bytes.data() + Done, Bytes.size() - Done, Offset + static_cast<off_t>(Done));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) throw TIoFailure{errno};
    Done += static_cast<std::size_t>(N);
  }
}

void WriteStream(int Fd, std::string_view Bytes) {
  std::size_t Done = 0;
  while (Done < Bytes.size()) {
    ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) throw TIoFailure{errno};
    Done += static_cast<std::size_t>(N);
  }
}

// Same offset on both sides.
void CopyRange(int From, int To, off_t Offset, off_t Size) { CopyAt(From, Offset, To, Offset, Size); }

void CopyAt(int From, off_t FromOffset, int To, off_t ToOffset, off_t Size) {
  for (off_t Done = 0; Done < Size;) {
    std::string Bytes =
        ReadAt(From, FromOffset + Done, static_cast<std::size_t>(std::min<off_t>(Size - Done, Chunk)));
    if (Bytes.empty()) throw TIoFailure{EIO};  // the source shrank under us
    WriteAt(To, ToOffset + Done, Bytes);
    Done += static_cast<off_t>(Bytes.size());
  }
}

void Truncate(int Fd, off_t Size) {
  while (::ftruncate(Fd, Size) != 0)
    if (errno != EINTR) throw TIoFailure{errno};
}

void Sync(int Fd) {
  // EINVAL is ignored: a descriptor that cannot be synced, such as a pipe or a device, has nothing
  // to flush.
  if (::fdatasync(Fd) != 0 && errno != EINVAL) throw TIoFailure{errno};
}

}  // namespace vmFile

namespace vmFile {

void SyncFolder(const std::string& FileName) {
  const std::size_t Slash = FileName.rfind('/');
  // The trailing slash is kept: "/var/log/a.txt" gives "/var/log/", and a bare "a.txt" gives ".".
  const std::string Folder = Slash == std::string::npos ? "." : FileName.substr(0, Slash + 1);
  const int Dir = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Dir < 0) throw TIoFailure{errno};
  // A failed flush is final: on Linux a second try reports success for what was lost.
  const int R = ::fsync(Dir);
  const int Err = errno;
  ::close(Dir);
  if (R != 0 && Err != EINVAL) throw TIoFailure{Err};
}

struct stat Stamp(int Fd) {
  // Only the owner or a privileged process may set the time: anyone else is refused
  // (EPERM), changing nothing, and the file keeps the kernel's time of the write.
  timespec Times[2] = {{0, UTIME_OMIT}, {}};
  ::clock_gettime(CLOCK_REALTIME, &Times[1]);
  ::futimens(Fd, Times);
  // The status is read after the stamp, so the size and times it gives are the ones the fast
  // append later compares.
  struct stat St {};
  ::fstat(Fd, &St);
  return St;
}

}  // namespace vmFile
