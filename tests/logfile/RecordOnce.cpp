// One recording into a log, as a process of its own, so that a test can kill it at any
// system call or make one fail: log-record-once LOG html|text DELIMITER TITLE MESSAGE.
// Only the message is recorded, so that the bytes do not depend on the process. Exit
// code 0 when recorded; 1 with the error on standard output when it failed. With
// QUARVEL_SAY_READY set, "ready" goes to standard output just before the recording.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DiffRig.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s LOG html|text DELIMITER TITLE MESSAGE\n", argv[0]);
    return 2;
  }
  logref::TRecording R{.Html = std::string(argv[2]) == "html", .Flags = 1u << 6, .Message = argv[5]};
  R.Delimiter = argv[3];
  R.Title = argv[4];
  logref::TDiffRig Rig;
  // A test that kills the recording at a random moment waits for this line.
  if (std::getenv("QUARVEL_SAY_READY")) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
  const logref::TOutcome Out = Rig.Record(argv[1], R);
  if (!Out.Threw) return 0;
  std::printf("%s\n", Out.Error.c_str());
  return 1;
}
