#include "JournalFormat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vmJournal {

std::string FormatNative(const TJournalEntry& Entry) {
  std::string Out;
  for (const auto& [Name, Value] : Entry.Fields) {
    if (Name.empty()) continue;
    Out += Name;
    if (Value.find('\n') == std::string::npos) {
      (Out += '=') += Value;
    } else {
      Out += '\n';
      std::uint64_t Size = Value.size();
      for (int I = 0; I < 8; ++I) Out += static_cast<char>((Size >> (8 * I)) & 0xff);
      Out += Value;
    }
    Out += '\n';
  }
  return Out;
}

std::optional<TJournalEntry> ParseNative(std::string_view Bytes) {
  TJournalEntry Entry;
  std::size_t Pos = 0;
  while (Pos < Bytes.size()) {
    std::size_t End = Bytes.find('\n', Pos);
    if (End == std::string_view::npos) return std::nullopt;
    std::string_view Line = Bytes.substr(Pos, End - Pos);
    std::size_t Eq = Line.find('=');
    if (Eq != std::string_view::npos) {
      Entry.Add(std::string(Line.substr(0, Eq)), std::string(Line.substr(Eq + 1)));
      Pos = End + 1;
      continue;
    }
    // The binary-safe form: length, bytes, line break.
    if (Bytes.size() - (End + 1) < 8) return std::nullopt;
    std::uint64_t Size = 0;
    for (int I = 0; I < 8; ++I) Size |= std::uint64_t(static_cast<unsigned char>(Bytes[End + 1 + I])) << (8 * I);
    std::size_t Start = End + 9;
    if (Size > Bytes.size() - Start || Start + Size >= Bytes.size() || Bytes[Start + Size] != '\n') return std::nullopt;
    Entry.Add(std::string(Line), std::string(Bytes.substr(Start, Size)));
    Pos = Start + Size + 1;
  }
  return Entry;
}

namespace {

// NILVALUE for empty header fields; header fields are printable US-ASCII without spaces.
std::string HeaderField(std::string_view Value, std::size_t Max) {
  std::string Out;
  for (char C : Value)
    if (C > 32 && C < 127 && Out.size() < Max) Out += C;
  return Out.empty() ? "-" : Out;
}

std::string SdEscape(std::string_view Value) {
  std::string Out;
  Out.reserve(Value.size());
  for (char C : Value) {
    if (C == '"' || C == '\\' || C == ']') Out += '\\';
    Out += C;
  }
  return Out;
}

}  // namespace

std::string FormatSyslog(const TJournalEntry& Entry, const std::string& HostName) {
  int Priority = std::atoi(Entry.Value("PRIORITY").c_str()) & 7;
  int Facility = Entry.Value("SYSLOG_FACILITY").empty() ? 1 : std::atoi(Entry.Value("SYSLOG_FACILITY").c_str());
  std::string Out = "<" + std::to_string(Facility * 8 + Priority) + ">1 ";
  (Out += HeaderField(Entry.Value("SYSLOG_TIMESTAMP"), 32)) += ' ';
  (Out += HeaderField(HostName, 255)) += ' ';
  (Out += HeaderField(Entry.Value("SYSLOG_IDENTIFIER"), 48)) += ' ';
  (Out += HeaderField(Entry.Value("SYSLOG_PID"), 128)) += ' ';
  Out += "exception [";
  Out += SdId;
  constexpr std::string_view Prefix = "QUARVEL_";
  for (const auto& [Name, Value] : Entry.Fields) {
    if (!Name.starts_with(Prefix)) continue;
    ((((Out += ' ') += HeaderField(std::string_view(Name).substr(Prefix.size()), 32)) += "=\"") += SdEscape(Value)) +=
        '"';
  }
  Out += "] \xEF\xBB\xBF";
  Out += Entry.Value("MESSAGE");
  return Out;
}

}  // namespace vmJournal
