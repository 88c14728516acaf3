// Differential fuzzing of the file recorder: arbitrary existing log bytes, values,
// settings and series of recordings with outside edits in between go to the recorder
// and to the reference, and the two logs must be equal byte for byte after every
// recording. A difference aborts with both logs on standard error.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "DiffRig.h"

namespace {

// In memory where there is such a folder: every recording flushes to the disk, which
// would make each run wait for the device.
// Never released: the folder goes at exit, after the statics.
const std::string& Folder() {
  static const std::string* Dir = [] {
    char Shm[] = "/dev/shm/quarvel-fuzz-XXXXXX", Tmp[] = "/tmp/quarvel-fuzz-XXXXXX";
    const char* Made = ::mkdtemp(Shm);
    if (!Made) Made = ::mkdtemp(Tmp);
    if (!Made) std::abort();
    std::atexit([] {
      std::error_code Ec;
      std::filesystem::remove_all(Folder(), Ec);
    });
    return new std::string(Made);
  }();
  return *Dir;
}

void Write(const std::string& Path, const std::string& Bytes, int Flags) {
  int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | Flags, 0644);
  if (Fd < 0) return;
  if (::write(Fd, Bytes.data(), Bytes.size()) < 0) std::perror("write");
  ::close(Fd);
}

std::string Escaped(const std::optional<std::string>& Bytes) {
  if (!Bytes) return "(no file)";
  std::string R;
  for (char C : *Bytes) R += C == '\r' ? std::string("\\r") : C == '\n' ? std::string("\\n\n") : std::string(1, C);
  return R;
}

// Values with what matters most often: line breaks, delimiters, markup, table tags.
std::string Value(FuzzedDataProvider& In, std::size_t Max) {
  static const char* const Pieces[] = {"\r", "\n", "\r\n", ";", "<table>", "</TABLE>", "&", "\"", "<", ">", ""};
  std::string V;
  for (int N = In.ConsumeIntegralInRange(0, 4); N > 0; --N) {
    if (In.ConsumeBool())
      V += Pieces[In.ConsumeIntegralInRange<std::size_t>(0, std::size(Pieces) - 1)];
    else
      V += In.ConsumeRandomLengthString(Max);
  }
  return V;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  FuzzedDataProvider In(Data, Size);
  static logref::TDiffRig* Rig = new logref::TDiffRig;  // one application for the whole run
  const std::string Log = Folder() + "/exceptions.log";
  ::unlink(Log.c_str());
  ::unlink((Log + ".new").c_str());
  if (In.ConsumeBool()) Write(Log, In.ConsumeRandomLengthString(4096), O_TRUNC);

  for (int Step = In.ConsumeIntegralInRange(1, 8); Step > 0 && In.remaining_bytes() > 0; --Step) {
    switch (In.ConsumeIntegralInRange(0, 7)) {
      case 0:  // someone appends
        Write(Log, In.ConsumeRandomLengthString(256), O_APPEND);
        break;
      case 1: {  // someone cuts the log
        const std::optional<std::string> Now = logref::ReadIfAny(Log);
        if (Now && ::truncate(Log.c_str(), static_cast<off_t>(In.ConsumeIntegralInRange<std::size_t>(0, Now->size()))))
          std::perror("truncate");
        break;
      }
      case 2: {  // someone overwrites bytes, keeping the size
        const std::optional<std::string> Now = logref::ReadIfAny(Log);
        if (!Now || Now->empty()) break;
        const std::size_t At = In.ConsumeIntegralInRange<std::size_t>(0, Now->size() - 1);
        std::string Bytes = In.ConsumeRandomLengthString(Now->size() - At);
        int Fd = ::open(Log.c_str(), O_WRONLY | O_CLOEXEC);
        if (Fd >= 0 && ::pwrite(Fd, Bytes.data(), Bytes.size(), static_cast<off_t>(At)) < 0) std::perror("pwrite");
        if (Fd >= 0) ::close(Fd);
        break;
      }
      case 3: {  // someone puts another file with the same bytes in its place
        const std::optional<std::string> Now = logref::ReadIfAny(Log);
        if (!Now) break;
        Write(Log + ".new", *Now, O_TRUNC);
        if (::rename((Log + ".new").c_str(), Log.c_str()) != 0) std::perror("rename");
        break;
      }
      default: {
        logref::TRecording R;
        R.Html = In.ConsumeBool();
        R.Flags = In.ConsumeIntegral<std::uint8_t>();
        R.Message = Value(In, 300);
        R.Remark = Value(In, 40);
        R.Delimiter = In.ConsumeBool() ? ";" : Value(In, 4);
        R.Title = In.ConsumeBool() ? "Ledger" : Value(In, 30);
        R.Background = In.ConsumeBool() ? "#FFFFFF" : Value(In, 12);
        R.TextColor = In.ConsumeBool() ? "#000000" : Value(In, 12);
        R.FromSender = In.ConsumeBool();
        const logref::TOutcome Out = Rig->Record(Log, R);
        if (Out.Threw || Out.Actual != Out.Expected || Out.ActualTmp != Out.ExpectedTmp) {
          std::fprintf(stderr, "difference%s%s\n--- expected ---\n%s\n--- actual ---\n%s\n", Out.Threw ? ": " : "",
                       Out.Error.c_str(), Escaped(Out.Expected).c_str(), Escaped(Out.Actual).c_str());
          std::abort();
        }
      }
    }
  }
  return 0;
}
