// Whole reads and writes at an offset, and the flush to the disk, for the recording's
// descriptors; failures come out as TIoFailure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace vmFile {

std::string ReadAt(int Fd, off_t Offset, std::size_t Size);
void WriteAt(int Fd, off_t Offset, std::string_view Bytes);
// Writes at the descriptor's own position: a pipe or a device.
void WriteStream(int Fd, std::string_view Bytes);
// Copies Size bytes from From at Offset to To at the same offset, a buffer at a time.
void CopyRange(int From, int To, off_t Offset, off_t Size);
// The same between different offsets.
void CopyAt(int From, off_t FromOffset, int To, off_t ToOffset, off_t Size);
void Truncate(int Fd, off_t Size);
// Data and size on the disk; a device or a pipe has nothing to flush.
void Sync(int Fd);
// The folder's entries on the disk: a new, renamed or removed name survives a power cut.
// Fails when the flush fails.
void SyncFolder(const std::string& FileName);
// The file's status after a recording wrote it. The modification time is set to the
// exact time where this process may: the kernel stamps writes with a clock that moves
// only every few milliseconds, and a write by someone else right after the recording
// must not look like the recording's own.
struct stat Stamp(int Fd);

}  // namespace vmFile
