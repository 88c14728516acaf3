/*
 * Chooses how one edit reaches the log and reports failure as the platform's file error for Path.
 * A device or pipe gets the whole edit as a stream. A regular file is first recovered from a
 * killed recording, then appended to when this process left it, written in place when empty, or
 * else handed to ReplaceLog.
 */
#include "LogStore.h"

#include "LogAppend.h"
#include "LogBeside.h"
#include "LogFile.h"
#include "LogIo.h"
#include "LogReplace.h"
#include "LogUndo.h"

namespace vmFile {

void RecordInto(const std::string& Path, const TLogEdit& Edit) {
  TLogFile Log(Path);
  const std::string Whole = Edit.Whole();
  if (!Log.Regular()) {
    try {
      WriteStream(Log.Fd(), Whole);
    } catch (const TIoFailure& F) {
      Log.Fail("Cannot write file", F.Err);
    }
    Log.Saved();
    return;
  }
  // What a killed recording left is repaired or removed first, whatever path follows.
  try {
    // Runs before every path below, the fast append included.
    Recover(Log, Log.LockedName());
  } catch (const TIoFailure& F) {
    Log.Fail("Cannot write file", F.Err);
  } catch (const TForeignFile& F) {
    F.Fail(Log.Path());
  }
  if (AppendToLeftLog(Log, Edit)) return Log.Saved();

  struct stat After {};
  if (Log.Stat().st_size == 0) {
    // Nothing to lose: the new log is written where it stands.
    try {
      WriteAt(Log.Fd(), 0, Whole);
      Sync(Log.Fd());
      // Only a log this call created has a new name whose folder entry must reach the disk.
      if (const std::string Name = Log.Created() ? Log.KernelName() : ""; !Name.empty()) SyncFolder(Name);
    } catch (const TIoFailure& F) {
      try {
        // Leaves the log empty again, as it was.
        Truncate(Log.Fd(), 0);
      } catch (const TIoFailure&) {
      }
      Log.Fail("Cannot write file", F.Err);
    }
    After = Stamp(Log.Fd());
  } else {
    try {
      After = ReplaceLog(Log, Edit);
    } catch (...) {
      // Any failure, not just file errors, drops what was remembered about this file before the
      // error goes on.
      ForgetLeft(Log.Stat());
      throw;
    }
  }
  Log.Saved();
  // The status after writing lets the next recording tell whether the log is still as this process
  // left it.
  RememberLeft(After, Edit);
}

}  // namespace vmFile
