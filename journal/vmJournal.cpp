#include "vmJournal.h"

#include <unistd.h>

#include <filesystem>

#include "JournalCrash.h"
#include "JournalEntry.h"
#include "vcl/core/Freeze.h"
#include "JournalFormat.h"
#include "JournalSocket.h"
#include "JournalSpool.h"
#include "logfile/vmFile.h"
#include "vcl/core/Application.h"
#include "vcl/core/Stacks.h"
#include "vcl/core/SysUtils.h"
#include "vcl/core/TypInfo.h"
#include "vcl/packages/Package.h"

namespace vmJournal {

using VmExcept::TFieldSelection;

const vcl::TEnumInfo JournalFormatInfo{"TvmJournalFormat", {"jfAuto", "jfNative", "jfSyslog"},
                                       &typeid(TvmJournalFormat)};

const vcl::TMetaClass& TVelmarJournal::StaticClass() {
  using J = TVelmarJournal;
  static const vcl::TMetaClass Meta{
      "TVelmarJournal", &typeid(TVelmarJournal), &vcl::TComponent::StaticClass(), vcl::Creator<J>,
      {
          vcl::Prop("Active", &J::Active, &J::SetActive),
          vcl::Prop("Velmar", &J::Velmar, &J::SetVelmar),
          vcl::Prop("Format", &J::Format, &J::SetFormat, &JournalFormatInfo),
          vcl::Prop("SocketPath", &J::SocketPath, &J::SetSocketPath),
          vcl::Prop("Identifier", &J::Identifier, &J::SetIdentifier),
          vcl::Prop("AppVersion", &J::AppVersion, &J::SetAppVersion),
          vcl::Prop("SpoolFileName", &J::SpoolFileName, &J::SetSpoolFileName),
          vcl::Prop("SendTimeout", &J::SendTimeout, &J::SetSendTimeout),
          TFieldSelection::FlagProp<J>(VmExcept::fdDate),
          TFieldSelection::FlagProp<J>(VmExcept::fdTime),
          TFieldSelection::FlagProp<J>(VmExcept::fdUser),
          TFieldSelection::FlagProp<J>(VmExcept::fdApplication),
          TFieldSelection::FlagProp<J>(VmExcept::fdClass),
          TFieldSelection::FlagProp<J>(VmExcept::fdComponent),
          TFieldSelection::FlagProp<J>(VmExcept::fdMessage),
          TFieldSelection::FlagProp<J>(VmExcept::fdRemark),
      }};
  return Meta;
}
const vcl::TMetaClass& TVelmarJournal::ClassType() const { return StaticClass(); }

// Named by the library's link options (see the hub's).
extern "C" const bool quarvel_registered_journal = (vcl::RegisterClass(TVelmarJournal::StaticClass()), true);

// A structured entry is worth little without its fields: all eight are on until a form
// says otherwise.
TVelmarJournal::TVelmarJournal(vcl::TComponent* AOwner) : VmExcept::TLinkedRecorder(AOwner) {
  SetWriteCurrDate(true);
  SetWriteCurrTime(true);
  SetWriteUserName(true);
  SetWriteExeName(true);
  SetWriteObjClass(true);
  SetWriteComponent(true);
  SetWriteExceptMsg(true);
  SetWriteUserRemark(true);
}

TVelmarJournal::~TVelmarJournal() {
  ClearCrash();
  SetVelmar(nullptr);
}

void TVelmarJournal::SetActive(bool Value) {
  FActive = Value;
  if (Value && !ComponentState().Contains(vcl::csDesigning) && !ComponentState().Contains(vcl::csLoading))
    FlushSpool();
  SettingsChanged();
}

void TVelmarJournal::Loaded() {
  VmExcept::TLinkedRecorder::Loaded();
  if (FActive && !ComponentState().Contains(vcl::csDesigning)) FlushSpool();
  SettingsChanged();
}

void TVelmarJournal::SettingsChanged() {
  if (ComponentState().Contains(vcl::csDesigning) || ComponentState().Contains(vcl::csLoading)) return;
  if (!FActive || !FVelmar) return ClearCrash();
  if (FVelmar->Active()) vcl::Application->PrepareCrashRecord();
}

void TVelmarJournal::PrepareCrash(const std::string& UserName, const std::string& UserRemark) {
  if (!FActive || !FVelmar || ComponentState().Contains(vcl::csDesigning) ||
      ComponentState().Contains(vcl::csLoading))
    return ClearCrash();
  TCrashPlan Plan;
  Plan.Native = TargetIsNative();
  Plan.SocketPath = TargetPath();
  char Host[256] = {};
  ::gethostname(Host, sizeof Host - 1);
  Plan.HostName = Host;
  Plan.Source.Identifier = EntryIdentifier();
  Plan.Source.Version = FAppVersion;
  Plan.Selection = *this;
  Plan.UserName = UserName;
  Plan.Application = vcl::Application->ExeName();
  Plan.UserRemark = UserRemark;
  Plan.Stack = vcl::StackCapture();
  PrepareCrashEntry(this, Plan);
}

void TVelmarJournal::ClearCrash() { ClearCrashEntry(this); }

// Both ends ask for the other's removal notice: the hub drops the recorder from its
// list, the recorder forgets the hub.
void TVelmarJournal::SetVelmar(VmExcept::TVelmar* Value) {
  if (Value == FVelmar) return;
  if (FVelmar) FVelmar->UnlinkRecorder(this);
  FVelmar = Value;
  if (Value) Value->LinkRecorder(this);
}

void TVelmarJournal::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  VmExcept::TLinkedRecorder::Notification(AComponent, Operation);
  if (Operation == vcl::opRemove && AComponent == FVelmar) {
    FVelmar = nullptr;
    ClearCrash();
  }
}

bool TVelmarJournal::TargetIsNative() const {
  if (FFormat != jfAuto) return FFormat == jfNative;
  return FSocketPath.empty() && IsSocket(JournalSocket);
}

std::string TVelmarJournal::TargetPath() const {
  if (!FSocketPath.empty()) return FSocketPath;
  return TargetIsNative() ? JournalSocket : SyslogSocket;
}

std::string TVelmarJournal::SpoolPath() const {
  std::string Name = FSpoolFileName.empty() ? "Quarvel.spool" : FSpoolFileName;
  if (Name.starts_with('/')) return Name;
  // Beside the log only in a folder of the user's alone: in a shared one, others could
  // read the entries, forge them or plant something at the spool's name.
  if (FVelmar && FVelmar->LogFile()) return SpoolFolder(vcl::ExtractFilePath(FVelmar->LogFile()->LogPath())) + Name;
  return SpoolFolder(vcl::ExtractFilePath(vcl::Application->ExeName())) + Name;
}

TSendResult TVelmarJournal::Send(const TJournalEntry& Entry, int WaitMs) const {
  const bool Native = TargetIsNative();
  std::string Bytes;
  if (Native) {
    Bytes = FormatNative(Entry);
  } else {
    char Host[256] = {};
    ::gethostname(Host, sizeof Host - 1);
    Bytes = FormatSyslog(Entry, Host);
  }
  return SendDatagram(TargetPath(), Bytes, WaitMs);
}

TSpoolFlush TVelmarJournal::Flush(const std::string& Spool) {
  // Spooled entries go only while the socket takes them at once: the bounded wait is
  // the new entry's alone.
  // An entry that is not one this recorder makes (forged into the spool) is dropped,
  // never sent under the application's name; so is one the socket refuses as it is
  // (too large), which would block the spool for good.
  TSpoolFlush Result = SpoolFlush(Spool, [this](const TJournalEntry& Entry) {
    if (!IsOwnEntry(Entry, EntryIdentifier())) {
      ++FDropped;
      return true;
    }
    const TSendResult Sent = Send(Entry, 0);
    if (Sent == TSendResult::Refused) ++FDropped;
    return Sent == TSendResult::Sent || Sent == TSendResult::Refused;
  });
  FDropped += Result.Damaged;
  return Result;
}

int TVelmarJournal::FlushSpool() { return Flush(SpoolPath()).Sent; }

std::string TVelmarJournal::EntryIdentifier() const {
  return FIdentifier.empty() ? std::filesystem::path(vcl::Application->ExeName()).filename().string() : FIdentifier;
}

void TVelmarJournal::RecordException(vcl::TObject* Sender) {
  auto* Hub = dynamic_cast<VmExcept::TVelmar*>(Sender);
  if (!FActive || !Hub) return;
  TEntrySource Source;
  Source.Identifier = EntryIdentifier();
  Source.Version = FAppVersion;
  Source.Stack = Hub->ExceptionStack();  // empty unless the application captures stacks
  // A freeze's stack is the main thread's where it stood, as module and offset.
  if (auto* Freeze = dynamic_cast<const vcl::EFreeze*>(Hub->ExceptionType())) Source.Stack = Freeze->Frames();
  TJournalEntry Entry = BuildEntry(*Hub, *this, Source);

  // Older entries first, so that the log keeps the order of events; one that stays in
  // the spool keeps the new one behind it.
  const std::string Spool = SpoolPath();
  if (Flush(Spool).Empty) {
    const TSendResult Sent = Send(Entry, FSendTimeout);
    if (Sent == TSendResult::Sent) return;
    if (Sent == TSendResult::Refused) {
      ++FDropped;
      return;
    }
  }
  if (!SpoolAppend(Spool, Entry)) ++FDropped;
}

// ---- module routines

namespace {
vcl::TModuleCounter Counter;
}

void Initialization() { Counter.Initialize(); }
void Finalization() { Counter.Finalize(); }

void Register() {
  const vcl::TComponentClass Classes[] = {&TVelmarJournal::StaticClass()};
  vcl::RegisterComponents("Quarvel System", Classes, 0);
}

}  // namespace vmJournal
