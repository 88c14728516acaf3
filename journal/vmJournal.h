// The journal recorder: records every exception as one structured entry of the system
// log, in the journal's native protocol where the journal runs, else as RFC 5424 syslog
// with structured data. It names its hub itself, so the hub's properties stay as they are.
#pragma once

#include <string>

#include "hub/ExceptRecord.h"
#include "hub/VmExcept.h"
#include "vcl/core/Classes.h"
#include "vcl/core/Export.h"

namespace vcl {
struct TEnumInfo;
}

namespace vmJournal {

// jfAuto: the journal's native protocol on its socket when that socket exists, else
// syslog on /dev/log; a SocketPath given with jfAuto is taken as a syslog socket.
enum QUARVEL_EXPORT TvmJournalFormat { jfAuto, jfNative, jfSyslog };
QUARVEL_EXPORT extern const vcl::TEnumInfo JournalFormatInfo;

struct TJournalEntry;
struct TSpoolFlush;
enum class TSendResult;

inline constexpr const char* JournalSocket = "/run/systemd/journal/socket";
inline constexpr const char* SyslogSocket = "/dev/log";

class QUARVEL_EXPORT TVelmarJournal : public VmExcept::TLinkedRecorder, public VmExcept::TFieldSelection {
 public:
  explicit TVelmarJournal(vcl::TComponent* AOwner);
  ~TVelmarJournal() override;

  bool Active() const noexcept { return FActive; }
  // At run time, True also sends what the spool holds.
  void SetActive(bool Value);
  // The hub whose dispatches this recorder records; the link is the hub's to call.
  VmExcept::TVelmar* Velmar() const noexcept { return FVelmar; }
  void SetVelmar(VmExcept::TVelmar* Value);
  TvmJournalFormat Format() const noexcept { return FFormat; }
  void SetFormat(TvmJournalFormat Value) {
    FFormat = Value;
    SettingsChanged();
  }
  // Empty: the system's socket for the format.
  const std::string& SocketPath() const noexcept { return FSocketPath; }
  void SetSocketPath(std::string Value) {
    FSocketPath = std::move(Value);
    SettingsChanged();
  }
  // Empty: the executable's file name.
  const std::string& Identifier() const noexcept { return FIdentifier; }
  void SetIdentifier(std::string Value) {
    FIdentifier = std::move(Value);
    SettingsChanged();
  }
  const std::string& AppVersion() const noexcept { return FAppVersion; }
  void SetAppVersion(std::string Value) {
    FAppVersion = std::move(Value);
    SettingsChanged();
  }
  // Empty: "Quarvel.spool". A name that begins with '/' is used as it is; any other goes
  // beside the linked hub's text log, or after the executable's folder without one,
  // where that folder is the user's alone, and else to the user's state folder
  // (vmJournal::SpoolFolder).
  const std::string& SpoolFileName() const noexcept { return FSpoolFileName; }
  void SetSpoolFileName(std::string Value) { FSpoolFileName = std::move(Value); }
  // The longest wait, in milliseconds, for a full socket queue before spooling.
  int SendTimeout() const noexcept { return FSendTimeout; }
  void SetSendTimeout(int Value) { FSendTimeout = Value < 0 ? 0 : Value; }

  // One recording, while Active and when Sender is a hub: what the spool holds is sent
  // first, then the new entry; what the socket does not take is spooled.
  void RecordException(vcl::TObject* Sender) override;

  // Where entries go now, and in which protocol.
  std::string TargetPath() const;
  bool TargetIsNative() const;
  std::string SpoolPath() const;
  // With crash recording on, an active recorder linked to the active hub has its crash
  // entry prepared (journal/JournalCrash.h); changed field flags take effect at the
  // hub's next preparation, as the log file's do.
  void PrepareCrash(const std::string& UserName, const std::string& UserRemark) override;
  void ClearCrash() override;

  // Entries dropped by this recorder: the spool was full, the socket refused one as it
  // is (too large), or the spool gave back one not as this recorder made it (forged, or
  // damaged on the disk).
  int Dropped() const noexcept { return FDropped; }
  // Sends what the spool holds; returns how many were sent.
  int FlushSpool();

  void Loaded() override;
  const vcl::TMetaClass& ClassType() const override;
  static const vcl::TMetaClass& StaticClass();

 protected:
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

 private:
  TSendResult Send(const TJournalEntry& Entry, int WaitMs) const;
  TSpoolFlush Flush(const std::string& Spool);
  std::string EntryIdentifier() const;
  // The crash entry follows the settings: through the hub's preparation.
  void SettingsChanged();

  bool FActive = false;
  VmExcept::TVelmar* FVelmar = nullptr;
  TvmJournalFormat FFormat = jfAuto;
  std::string FSocketPath;
  std::string FIdentifier;
  std::string FAppVersion;
  std::string FSpoolFileName;
  int FSendTimeout = 5;
  int FDropped = 0;
};

QUARVEL_EXPORT void Initialization();
QUARVEL_EXPORT void Finalization();
// Offers the class on the palette page "Quarvel System".
QUARVEL_EXPORT void Register();

}  // namespace vmJournal
