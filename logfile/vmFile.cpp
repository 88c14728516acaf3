#include "vmFile.h"

#include <memory>

#include "CrashLog.h"
#include "LogStore.h"
#include "hub/VmExcept.h"
#include "vcl/core/Application.h"
#include "vcl/core/SysUtils.h"
#include "vcl/core/TypInfo.h"
#include "vcl/packages/Package.h"

namespace vmFile {

using VmExcept::TFieldSelection;

namespace {

std::string Lines(const vcl::TStringList& List, int From, int To) {
  std::string Bytes;
  for (int I = From; I < To; ++I) (Bytes += List.Strings(I)) += "\r\n";
  return Bytes;
}

// The writers' lines: text, the header and the record; HTML, the ten lines of the
// head, the row and the five of the tail.
TLogEdit EditOf(const vcl::TStringList& List, bool Html) {
  const int Record = Html ? 10 : 1;
  return {Html, Lines(List, 0, Record), Lines(List, Record, Record + 1), Lines(List, Record + 1, List.Count())};
}

}  // namespace

const vcl::TEnumInfo FileTypeInfo{"TvmFileType", {"ftText", "ftHTML"}, &typeid(TvmFileType)};

std::recursive_timed_mutex& RecordingLock() { return vcl::RecordingLock(); }

vcl::TStringList* Rec = nullptr;
std::string Pth;
std::string Tmp;

const vcl::TMetaClass& TVelmarFile::StaticClass() {
  using F = TVelmarFile;
  static const vcl::TMetaClass Meta{
      "TVelmarFile", &typeid(TVelmarFile), &vcl::TComponent::StaticClass(), vcl::Creator<F>,
      {
          vcl::Prop("Active", &F::Active, &F::SetActive),
          vcl::Prop("TextDelimiter", &F::TextDelimiter, &F::SetTextDelimiter),
          vcl::Prop("HtmlBackgroundColor", &F::HtmlBackgroundColor, &F::SetHtmlBackgroundColor),
          vcl::Prop("HtmlTextColor", &F::HtmlTextColor, &F::SetHtmlTextColor),
          vcl::Prop("FileName", &F::FileName, &F::SetFileName),
          vcl::Prop("FileType", &F::FileType, &F::SetFileType, &FileTypeInfo),
          TFieldSelection::FlagProp<F>(VmExcept::fdDate),
          TFieldSelection::FlagProp<F>(VmExcept::fdTime),
          TFieldSelection::FlagProp<F>(VmExcept::fdUser),
          TFieldSelection::FlagProp<F>(VmExcept::fdApplication),
          TFieldSelection::FlagProp<F>(VmExcept::fdClass),
          TFieldSelection::FlagProp<F>(VmExcept::fdComponent),
          TFieldSelection::FlagProp<F>(VmExcept::fdMessage),
          TFieldSelection::FlagProp<F>(VmExcept::fdRemark),
          vcl::Prop("OnBeforeRecord", &F::OnBeforeRecord, &F::SetOnBeforeRecord),
          vcl::Prop("OnAfterRecord", &F::OnAfterRecord, &F::SetOnAfterRecord),
      }};
  return Meta;
}
const vcl::TMetaClass& TVelmarFile::ClassType() const { return StaticClass(); }

// Named by the library's link options (see the hub's).
extern "C" const bool quarvel_registered_logfile = (vcl::RegisterClass(TVelmarFile::StaticClass()), true);

TVelmarFile::TVelmarFile(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}

void TVelmarFile::SetActive(bool Value) { FActive = Value; }

TVelmarFile::~TVelmarFile() { SetActive(false); }

void TVelmarFile::RecordException(vcl::TObject* Sender) {
  if (!FActive || !vcl::Is<VmExcept::TVelmar>(Sender)) return;
  std::lock_guard<std::recursive_timed_mutex> Hold(RecordingLock());
  TRecordingMark Mark;
  Pth = LogPath();

  // Rec holds the list for this recording only, whichever way it ends.
  auto Lines = std::make_unique<vcl::TStringList>();
  struct TRecScope {
    explicit TRecScope(vcl::TStringList* List) { Rec = List; }
    ~TRecScope() { Rec = nullptr; }
    TRecScope(const TRecScope&) = delete;
    TRecScope& operator=(const TRecScope&) = delete;
  } Scope(Lines.get());

  // The writer builds the lines this recording puts into the log; the log itself is
  // never held in memory, only streamed through or appended to.
  if (FFileType == ftText)
    RecordExceptionText(Sender);
  else
    RecordExceptionHtml(Sender);
  RecordInto(Pth, EditOf(*Rec, FFileType == ftHTML));
}

// ---- module routines

namespace {
vcl::TModuleCounter Counter;
}

void Initialization() { Counter.Initialize(); }

void Finalization() {
  if (!Counter.Finalize()) return;
  Tmp = std::string();
  Pth = std::string();
}

void Register() {
  const vcl::TComponentClass Classes[] = {&TVelmarFile::StaticClass()};
  vcl::RegisterComponents("Quarvel", Classes, 0);
}

}  // namespace vmFile
