/*
 * Records one exception through a file logger and builds the bytes a reference recorder expects,
 * so that a test can compare the two. TDiffRig owns a small tree under FRoot: a sender named
 * SaveButton, an inhibited hub that writes to the file logger, and that logger. Record sets up the
 * logger from a TRecording, keeps the file's prior contents, raises the exception through the hub,
 * and measures the bytes read meanwhile. logref::Record is then given the same prior contents and
 * flag-selected values. The destructor deletes the root and restores the application title that
 * Record changes.
 */
#include "DiffRig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vcl/core/Application.h"

namespace logref {

namespace {

// The bytes this process has read through system calls so far, cache hits included.
std::uint64_t ReadSoFar() {
  const std::optional<std::string> Io = ReadIfAny("/proc/self/io");
  // Without /proc/self/io this yields 0, so BytesRead then comes out as 0.
  if (!Io) return 0;
  const std::size_t At = Io->find("rchar: ");
  // The offset 7 skips "rchar: ", and stoull stops at the newline that ends the number.
  return At == std::string::npos ? 0 : std::stoull(Io->substr(At + 7));
}

}  // namespace

std::optional<std::string> ReadIfAny(const std::string& Path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before fstat turns it away.
  int Fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) return std::nullopt;
  // A pipe or a device holds no log to read back.
  struct stat St {};
  if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    ::close(Fd);
    return std::nullopt;
  }
  std::string Bytes;
  char Buf[65536];
  for (ssize_t N; (N = ::read(Fd, Buf, sizeof Buf)) > 0;) Bytes.append(Buf, static_cast<std::size_t>(N));
  ::close(Fd);
  return Bytes;
}

TDiffRig::TDiffRig()
    : FRoot(new vcl::TComponent(nullptr)),
      FSender(new vcl::TComponent(FRoot)),
      FHub(new VmExcept::TVelmar(FRoot)),
      FFile(new vmFile::TVelmarFile(FRoot)),
      FTitle(vcl::Application->Title()) {
  FSender->SetName("SaveButton");
  FHub->SetInhibit(true);
  FHub->SetLogFile(FFile);
  FHub->SetActive(true);
  FFile->SetActive(true);
}

TDiffRig::~TDiffRig() {
  delete FRoot;
  vcl::Application->SetTitle(FTitle);
}

TOutcome TDiffRig::Record(const std::string& Path, const TRecording& R) {
  // Clearing bits 0 and 1 drops date and time, which are never written; 0xFF becomes 0xFC.
  const unsigned Flags = R.Flags & 0xFCu;
  FFile->SetFileName(Path);
  FFile->SetFileType(R.Html ? vmFile::ftHTML : vmFile::ftText);
  FFile->SetTextDelimiter(R.Delimiter);
  FFile->SetHtmlBackgroundColor(R.Background);
  FFile->SetHtmlTextColor(R.TextColor);
  FFile->SetWriteCurrDate(false);
  FFile->SetWriteCurrTime(false);
  FFile->SetWriteUserName(Flags & 4u);
  FFile->SetWriteExeName(Flags & 8u);
  FFile->SetWriteObjClass(Flags & 16u);
  FFile->SetWriteComponent(Flags & 32u);
  FFile->SetWriteExceptMsg(Flags & 64u);
  FFile->SetWriteUserRemark(Flags & 128u);
  FHub->SetUserRemark(R.Remark);
  vcl::Application->SetTitle(R.Title);

  TOutcome Out;
  const std::optional<std::string> Before = ReadIfAny(Path);
  vcl::Exception E(R.Message);
  // This is taken after Before is read, so the difference counts only the recording's own reads.
  const std::uint64_t ReadBefore = ReadSoFar();
  try {
    FFile->RecordException(nullptr);  // no hub: nothing at all
    FHub->AppException(R.FromSender ? FSender : nullptr, &E);
  } catch (const std::exception& Error) {
    Out.Threw = true;
    Out.Error = Error.what();
  }
  Out.BytesRead = ReadSoFar() - ReadBefore;
  Out.Actual = ReadIfAny(Path);
  Out.ActualTmp = vmFile::Tmp;

  TValues Values;
  const std::string Class = R.FromSender ? "TComponent" : "", Component = R.FromSender ? "SaveButton" : "";
  const std::string All[8] = {"", "", FHub->UserName(), vcl::Application->ExeName(), Class, Component, R.Message,
                              R.Remark};
  for (int I = 0; I < 8; ++I) Values[static_cast<std::size_t>(I)] = Flags & (1u << I) ? All[I] : "";
  TResult Ref = logref::Record(Before, {R.Html, R.Delimiter, R.Title, R.Background, R.TextColor}, Values);
  Out.Expected = std::move(Ref.Bytes);
  Out.ExpectedTmp = std::move(Ref.Tmp);
  return Out;
}

}  // namespace logref
