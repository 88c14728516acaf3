// The file recorder: appends every exception a hub dispatches to a log file, as a
// delimited text line or as a row of an HTML table.
#pragma once

#include <mutex>
#include <string>

#include "hub/ExceptRecord.h"
#include "vcl/core/Application.h"
#include "vcl/core/Classes.h"
#include "vcl/core/SysUtils.h"
#include "vcl/core/Events.h"
#include "vcl/core/Export.h"

namespace vcl {
struct TEnumInfo;
}

namespace vmFile {

enum QUARVEL_EXPORT TvmFileType { ftText, ftHTML };
QUARVEL_EXPORT extern const vcl::TEnumInfo FileTypeInfo;

// Shared by every file recorder of the process: the line list of the recording under
// way, holding the lines it puts into the log (the new header or page head, the record,
// the page tail), none outside a recording; the latest log path; the latest line or
// row built.
QUARVEL_EXPORT extern vcl::TStringList* Rec;
QUARVEL_EXPORT extern std::string Pth;
QUARVEL_EXPORT extern std::string Tmp;

// Taken by every recording: the shared lines above and the store's own knowledge of the
// logs are one per process, and a recording may come from another thread (an exception
// that ends the process there).
QUARVEL_EXPORT std::recursive_timed_mutex& RecordingLock();

class QUARVEL_EXPORT TVelmarFile : public vcl::TComponent, public VmExcept::TFieldSelection {
 public:
  explicit TVelmarFile(vcl::TComponent* AOwner);
  ~TVelmarFile() override;

  bool Active() const noexcept { return FActive; }
  // Out of line: the package exports it with the class's other operations.
  void SetActive(bool Value);
  const std::string& TextDelimiter() const noexcept { return FTextDelimiter; }
  void SetTextDelimiter(std::string Value) { FTextDelimiter = std::move(Value); }
  const std::string& HtmlBackgroundColor() const noexcept { return FHtmlBackgroundColor; }
  void SetHtmlBackgroundColor(std::string Value) { FHtmlBackgroundColor = std::move(Value); }
  const std::string& HtmlTextColor() const noexcept { return FHtmlTextColor; }
  void SetHtmlTextColor(std::string Value) { FHtmlTextColor = std::move(Value); }
  // Empty: "Quarvel.txt" or "Quarvel.htm". A name that begins with '/' is used as it is;
  // any other goes after the executable's folder.
  const std::string& FileName() const noexcept { return FFileName; }
  void SetFileName(std::string Value) { FFileName = std::move(Value); }
  TvmFileType FileType() const noexcept { return FFileType; }
  void SetFileType(TvmFileType Value) { FFileType = Value; }
  const vcl::TNotifyEvent& OnBeforeRecord() const noexcept { return FOnBeforeRecord; }
  void SetOnBeforeRecord(vcl::TNotifyEvent Value) { FOnBeforeRecord = std::move(Value); }
  const vcl::TNotifyEvent& OnAfterRecord() const noexcept { return FOnAfterRecord; }
  void SetOnAfterRecord(vcl::TNotifyEvent Value) { FOnAfterRecord = std::move(Value); }

  // One recording, while Active and when Sender is a hub: the writer of FileType builds
  // the record, and the log gets it with a fresh header or page head, exactly as if it
  // had been read, reworked and written whole. Errors reach the caller unchanged.
  void RecordException(vcl::TObject* Sender);
  // The full path a recording would use now. Inline: a recorder in another package puts
  // its files beside the log without the package exporting more.
  std::string LogPath() const {
    std::string Path = FFileName;
    if (Path.empty()) Path = FFileType == ftText ? "Quarvel.txt" : "Quarvel.htm";
    if (!Path.starts_with('/')) Path = vcl::Application->RelativeFileFolder() + Path;
    return Path;
  }

  const vcl::TMetaClass& ClassType() const override;
  static const vcl::TMetaClass& StaticClass();

 private:
  // The writers: each builds Tmp for the hub's exception and the lines of Rec.
  void RecordExceptionText(vcl::TObject* Sender);
  void RecordExceptionHtml(vcl::TObject* Sender);

  bool FActive = false;
  std::string FTextDelimiter = ";";
  std::string FHtmlBackgroundColor = "#FFFFFF";
  std::string FHtmlTextColor = "#000000";
  std::string FFileName;
  TvmFileType FFileType = ftText;
  vcl::TNotifyEvent FOnBeforeRecord;
  vcl::TNotifyEvent FOnAfterRecord;
};

// The module's routines for a package's module table, and its registration with the
// designer's palette.
QUARVEL_EXPORT void Initialization();
// Releases the text of Tmp, then that of Pth.
QUARVEL_EXPORT void Finalization();
QUARVEL_EXPORT void Register();

}  // namespace vmFile
