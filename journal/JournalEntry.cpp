/*
 * Turns the exception a hub holds into a journal entry. BuildEntry reads the hub's fields, time,
 * process and thread ids, C++ type and grouping key into TEntryValues, then hands them to
 * ComposeEntry. ComposeEntry adds the named fields in one fixed order and caps each value.
 * GroupingKey hashes only values that stay the same from run to run. IsOwnEntry checks an entry
 * against the same set of field names.
 */
#include "JournalEntry.h"

#include <cxxabi.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <set>
#include <string_view>
#include <typeinfo>

#include "hub/VmExcept.h"
#include "vcl/core/Freeze.h"

namespace vmJournal {

namespace {

// Indexed by the TField number, as ComposeEntry reads it; IsOwnEntry lists all eight by index.
constexpr std::array<const char*, VmExcept::FieldCount> FieldNames{
    "QUARVEL_DATE", "QUARVEL_TIME", "QUARVEL_USER", "QUARVEL_APPLICATION",
    "QUARVEL_CLASS", "QUARVEL_COMPONENT", "QUARVEL_MESSAGE", "QUARVEL_REMARK"};

// RFC 3339 in UTC with microseconds: the time the entry was made, kept by the spool so
// that a late entry still says when it happened.
std::string Timestamp() {
  timeval Now{};
  ::gettimeofday(&Now, nullptr);
  std::tm Utc{};
  ::gmtime_r(&Now.tv_sec, &Utc);
  char Buf[96];
  // The microseconds come from gettimeofday, because gmtime_r keeps only whole seconds.
  std::snprintf(Buf, sizeof Buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", Utc.tm_year + 1900, Utc.tm_mon + 1,
                Utc.tm_mday, Utc.tm_hour, Utc.tm_min, Utc.tm_sec, static_cast<long>(Now.tv_usec));
  return Buf;
}

// Values are cut to a bound, at a character's start, so that an entry always fits one
// datagram of the local socket (and a relay's message size, see the administrators' page).
std::string Capped(std::string Value, std::size_t Max) {
  if (Value.size() <= Max) return Value;
  // Value[Max] exists here, since size > Max. UTF-8 continuation bytes (10xxxxxx) are stepped back
  // over. For "abcdé" (bytes a b c d C3 A9) with Max 5, Value[5] is A9, so Cut drops to 4 and
  // "abcd" stays.
  std::size_t Cut = Max;
  while (Cut > 0 && (static_cast<unsigned char>(Value[Cut]) & 0xC0) == 0x80) --Cut;
  Value.resize(Cut);
  return Value;
}

}  // namespace

const std::string& TJournalEntry::Value(const std::string& Name) const {
  // A static object, so the reference returned for a missing name outlives the call.
  static const std::string None;
  for (const auto& [K, V] : Fields)
    if (K == Name) return V;
  return None;
}

std::string ExceptionTypeName(const VmExcept::TVelmar& Hub) {
  const vcl::Exception* E = Hub.ExceptionType();
  if (!E) return {};
  const char* Raw = typeid(*E).name();
  int Status = 0;
  // __cxa_demangle allocates with malloc, so std::free releases it. On failure, the mangled name
  // is used instead.
  std::unique_ptr<char, void (*)(void*)> Name(abi::__cxa_demangle(Raw, nullptr, nullptr, &Status), std::free);
  return Status == 0 && Name ? std::string(Name.get()) : std::string(Raw);
}

std::string NewEntryId() {
  std::random_device Source;
  char Buf[33];
  // Each call writes 8 hex digits and a NUL into the next slot. The last NUL falls at Buf[32],
  // which is why Buf holds 33 bytes.
  for (int I = 0; I < 4; ++I) std::snprintf(Buf + 8 * I, 9, "%08x", static_cast<unsigned>(Source()));
  return std::string(Buf, 32);
}

std::string GroupingKey(const std::string& Class, const std::string& Component, const std::string& Type,
                        const std::string& Stack) {
  // The 64-bit FNV-1a offset basis; the prime in Mix goes with it.
  std::uint64_t H = 14695981039346656037ull;
  auto Mix = [&H](std::string_view Part) {
    for (unsigned char C : Part) H = (H ^ C) * 1099511628211ull;
    // Without this separator, ("ab","c") and ("a","bc") would hash alike.
    H = (H ^ 0xffu) * 1099511628211ull;  // a separator no UTF-8 text contains
  };
  Mix(Class);
  Mix(Component);
  Mix(Type);
  std::size_t Pos = 0;
  // A trailing newline moves Pos to Stack.size(), which ends the loop before an empty frame is
  // mixed.
  for (int Frame = 0; Frame < GroupFrames && Pos < Stack.size(); ++Frame) {
    std::size_t End = Stack.find('\n', Pos);
    if (End == std::string::npos) End = Stack.size();
    Mix(std::string_view(Stack).substr(Pos, End - Pos));
    Pos = End + 1;
  }
  char Buf[17];
  std::snprintf(Buf, sizeof Buf, "%016llx", static_cast<unsigned long long>(H));
  return Buf;
}

std::string FreezeGroupingKey(const vcl::Exception* E) {
  // Every freeze gets the same key, whatever its message or component.
  if (dynamic_cast<const vcl::EFreeze*>(E)) return GroupingKey(vcl::FreezeClassName, "", "vcl::EFreeze", "");
  if (dynamic_cast<const vcl::EFreezeEnded*>(E)) return GroupingKey(vcl::FreezeClassName, "", "vcl::EFreezeEnded", "");
  return {};
}

TJournalEntry ComposeEntry(const TEntryValues& Values, const VmExcept::TFieldSelection& Selection,
                           const TEntrySource& Source) {
  using namespace VmExcept;
  TJournalEntry Entry;
  // The order of these Add calls is the entry's field order, and both wire formats keep it.
  Entry.Add("MESSAGE", Capped(Values.Message, MaxValueBytes));
  Entry.Add("PRIORITY", std::to_string(Values.Priority));
  Entry.Add("SYSLOG_FACILITY", "1");
  Entry.Add("SYSLOG_IDENTIFIER", Source.Identifier);
  Entry.Add("SYSLOG_PID", Values.Pid);
  Entry.Add("SYSLOG_TIMESTAMP", Values.Timestamp);
  Entry.Add("QUARVEL_TID", Values.Tid);
  for (int F = 0; F < FieldCount; ++F)
    if (Selection.Selected(TField(F)))
      Entry.Add(FieldNames[static_cast<std::size_t>(F)], Capped(Values.Record[static_cast<std::size_t>(F)], MaxValueBytes));
  if (!Source.Version.empty()) Entry.Add("QUARVEL_VERSION", Capped(Source.Version, MaxValueBytes));
  Entry.Add("QUARVEL_EXCEPTION_TYPE", Capped(Values.Type, MaxValueBytes));
  // The stack has its own, larger bound (16384 against 8192).
  if (!Source.Stack.empty()) Entry.Add("QUARVEL_STACK", Capped(Source.Stack, MaxStackBytes));
  Entry.Add("QUARVEL_GROUP", Values.Group);
  if (!Values.Id.empty()) Entry.Add("QUARVEL_ID", Values.Id);
  return Entry;
}

bool IsOwnEntry(const TJournalEntry& Entry, const std::string& Identifier) {
  static const std::set<std::string, std::less<>> Own{
      "MESSAGE", "PRIORITY", "SYSLOG_FACILITY", "SYSLOG_IDENTIFIER", "SYSLOG_PID", "SYSLOG_TIMESTAMP",
      "QUARVEL_TID", "QUARVEL_VERSION", "QUARVEL_EXCEPTION_TYPE", "QUARVEL_STACK", "QUARVEL_GROUP", "QUARVEL_ID",
      FieldNames[0], FieldNames[1], FieldNames[2], FieldNames[3], FieldNames[4], FieldNames[5], FieldNames[6],
      FieldNames[7]};
  std::set<std::string_view> Seen;
  for (const auto& [Name, Value] : Entry.Fields)
    if (!Own.contains(Name) || !Seen.insert(Name).second) return false;
  // Only priority 3 passes, so an entry composed with priority 2, as the crash entry is, does not
  // count as one.
  return Entry.Value("PRIORITY") == "3" && Entry.Value("SYSLOG_FACILITY") == "1" &&
         Entry.Value("SYSLOG_IDENTIFIER") == Identifier;
}

TJournalEntry BuildEntry(const VmExcept::TVelmar& Hub, const VmExcept::TFieldSelection& Selection,
                         const TEntrySource& Source) {
  using namespace VmExcept;
  TEntryValues V;
  for (int F = 0; F < FieldCount; ++F)
    if (Selection.Selected(TField(F))) V.Record[static_cast<std::size_t>(F)] = FieldValue(Hub, TField(F));
  V.Message = FieldValue(Hub, fdMessage);
  // The time is taken at building, not at sending.
  V.Timestamp = Timestamp();
  V.Pid = std::to_string(::getpid());
  V.Tid = std::to_string(::syscall(SYS_gettid));
  V.Type = ExceptionTypeName(Hub);
  // The key reads class and component whatever the selection, so that entries of
  // recorders set up differently still group together.
  V.Group = FreezeGroupingKey(Hub.ExceptionType());
  // The freeze key takes precedence; the general key is used only for other exceptions.
  if (V.Group.empty())
    V.Group = GroupingKey(FieldValue(Hub, fdClass), FieldValue(Hub, fdComponent), V.Type, Source.Stack);
  V.Id = NewEntryId();
  return ComposeEntry(V, Selection, Source);
}

}  // namespace vmJournal
