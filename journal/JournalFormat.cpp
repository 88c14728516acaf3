#include "JournalFormat.h"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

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

std::string ValidUtf8(std::string_view Value) {
  static constexpr std::string_view Replacement = "\xEF\xBF\xBD";
  std::string Out;
  Out.reserve(Value.size());
  const std::size_t N = Value.size();
  for (std::size_t I = 0; I < N;) {
    const auto C = static_cast<unsigned char>(Value[I]);
    if (C < 0x80) {
      Out += static_cast<char>(C);
      ++I;
      continue;
    }
    // The continuation bytes a lead byte needs, and the range of the first of them.
    int Need = 0;
    unsigned char Lo = 0x80, Hi = 0xBF;
    if (C >= 0xC2 && C <= 0xDF) Need = 1;
    else if (C == 0xE0) Need = 2, Lo = 0xA0;
    else if ((C >= 0xE1 && C <= 0xEC) || C == 0xEE || C == 0xEF) Need = 2;
    else if (C == 0xED) Need = 2, Hi = 0x9F;
    else if (C == 0xF0) Need = 3, Lo = 0x90;
    else if (C >= 0xF1 && C <= 0xF3) Need = 3;
    else if (C == 0xF4) Need = 3, Hi = 0x8F;
    std::size_t J = I + 1;
    int Got = 0;
    for (; Got < Need && J < N; ++Got, ++J) {
      const auto D = static_cast<unsigned char>(Value[J]);
      if (Got == 0 ? (D < Lo || D > Hi) : (D < 0x80 || D > 0xBF)) break;
    }
    if (Need > 0 && Got == Need) Out.append(Value.substr(I, J - I));
    else Out += Replacement;
    I = J;  // the byte that broke the sequence starts the next one
  }
  return Out;
}

namespace {

// NILVALUE for empty header fields; header fields are printable US-ASCII without spaces.
std::string HeaderField(std::string_view Value, std::size_t Max) {
  std::string Out;
  for (char C : Value)
    if (C > 32 && C < 127 && Out.size() < Max) Out += C;
  return Out.empty() ? "-" : Out;
}

// An SD-NAME: printable US-ASCII but '=', ' ', ']' and '"', at most 32.
std::string SdName(std::string_view Value) {
  std::string Out;
  for (char C : Value)
    if (C > 32 && C < 127 && C != '=' && C != ']' && C != '"' && Out.size() < 32) Out += C;
  return Out;
}

bool Digits(std::string_view S, std::size_t At, std::size_t Count) {
  if (At + Count > S.size()) return false;
  for (std::size_t I = At; I < At + Count; ++I)
    if (S[I] < '0' || S[I] > '9') return false;
  return true;
}

// RFC 5424's TIMESTAMP: full-date "T" partial-time (up to six fraction digits) and "Z" or
// a numeric offset.
bool Rfc3339(std::string_view T) {
  if (!Digits(T, 0, 4) || T.size() < 20 || T[4] != '-' || !Digits(T, 5, 2) || T[7] != '-' || !Digits(T, 8, 2) ||
      T[10] != 'T' || !Digits(T, 11, 2) || T[13] != ':' || !Digits(T, 14, 2) || T[16] != ':' || !Digits(T, 17, 2))
    return false;
  std::size_t Pos = 19;
  if (T[Pos] == '.') {
    std::size_t Frac = 0;
    while (Digits(T, Pos + 1 + Frac, 1)) ++Frac;
    if (Frac < 1 || Frac > 6) return false;
    Pos += 1 + Frac;
  }
  if (Pos < T.size() && T[Pos] == 'Z') return Pos + 1 == T.size();
  return Pos + 6 == T.size() && (T[Pos] == '+' || T[Pos] == '-') && Digits(T, Pos + 1, 2) && T[Pos + 3] == ':' &&
         Digits(T, Pos + 4, 2);
}

bool Escapes(char C) { return C == '"' || C == '\\' || C == ']'; }

// The length of a UTF-8 character from its lead byte (the text is valid UTF-8).
std::size_t CharLength(unsigned char C) { return C < 0x80 ? 1 : C < 0xE0 ? 2 : C < 0xF0 ? 3 : 4; }

// Value escaped as a PARAM-VALUE (Escape) or as it is, cut at the end of the last whole
// character (and escape) that fits in Max bytes.
std::string Cut(std::string_view Value, std::size_t Max, bool Escape) {
  std::string Out;
  for (std::size_t I = 0; I < Value.size();) {
    const std::size_t Len = std::min(CharLength(static_cast<unsigned char>(Value[I])), Value.size() - I);
    const std::size_t Size = Len + (Escape && Escapes(Value[I]) ? 1 : 0);
    if (Out.size() + Size > Max) break;
    if (Size > Len) Out += '\\';
    Out.append(Value.substr(I, Len));
    I += Len;
  }
  return Out;
}

std::size_t EscapedSize(std::string_view Value) {
  std::size_t Size = Value.size();
  for (char C : Value) Size += Escapes(C) ? 1 : 0;
  return Size;
}

}  // namespace

std::string FormatSyslog(const TJournalEntry& Entry, const std::string& HostName, std::size_t MaxBytes) {
  int Priority = std::atoi(Entry.Value("PRIORITY").c_str()) & 7;
  int Facility = Entry.Value("SYSLOG_FACILITY").empty() ? 1 : std::atoi(Entry.Value("SYSLOG_FACILITY").c_str());
  if (Facility < 0 || Facility > 23) Facility = 1;
  std::string Out = "<" + std::to_string(Facility * 8 + Priority) + ">1 ";
  const std::string& Time = Entry.Value("SYSLOG_TIMESTAMP");
  (Out += Rfc3339(Time) ? Time : "-") += ' ';
  (Out += HeaderField(HostName, 255)) += ' ';
  (Out += HeaderField(Entry.Value("SYSLOG_IDENTIFIER"), 48)) += ' ';
  (Out += HeaderField(Entry.Value("SYSLOG_PID"), 128)) += ' ';
  Out += "exception [";
  Out += SdId;

  // Each value made valid, with its own bound on its escaped form; the message is last.
  struct TPart {
    std::string Name;  // empty: the message
    std::string Text;
    std::size_t Bound;
    std::size_t Size = 0;  // escaped and cut to Bound
  };
  std::vector<TPart> Parts;
  constexpr std::string_view Prefix = "QUARVEL_";
  for (const auto& [Name, Value] : Entry.Fields) {
    if (!Name.starts_with(Prefix)) continue;
    std::string Param = SdName(std::string_view(Name).substr(Prefix.size()));
    if (Param.empty()) continue;
    const std::size_t Bound = Name == "QUARVEL_STACK" ? MaxStackBytes : MaxValueBytes;
    Parts.push_back({std::move(Param), ValidUtf8(Value), Bound});
  }
  Parts.push_back({"", ValidUtf8(Entry.Value("MESSAGE")), MaxValueBytes});

  std::size_t Fixed = Out.size() + 5;  // "] " and the byte order mark
  std::size_t Total = 0;
  for (TPart& P : Parts) {
    if (!P.Name.empty()) Fixed += P.Name.size() + 4;  // ' ', '=' and the quotes
    P.Size = std::min(P.Name.empty() ? P.Text.size() : EscapedSize(P.Text), P.Bound);
    Total += P.Size;
  }
  // Too long for one message: the largest values give way first, down to a common bound.
  const std::size_t Room = MaxBytes > Fixed ? MaxBytes - Fixed : 0;
  if (Total > Room) {
    std::size_t Lo = 0, Hi = 0;
    for (const TPart& P : Parts) Hi = std::max(Hi, P.Size);
    while (Lo < Hi) {  // the largest common bound that fits
      const std::size_t Mid = Lo + (Hi - Lo + 1) / 2;
      std::size_t Sum = 0;
      for (const TPart& P : Parts) Sum += std::min(P.Size, Mid);
      if (Sum <= Room) Lo = Mid;
      else Hi = Mid - 1;
    }
    for (TPart& P : Parts) P.Bound = std::min(P.Bound, Lo);
  }
  for (const TPart& P : Parts)
    if (!P.Name.empty()) ((((Out += ' ') += P.Name) += "=\"") += Cut(P.Text, P.Bound, true)) += '"';
  Out += "] \xEF\xBB\xBF";
  Out += Cut(Parts.back().Text, Parts.back().Bound, false);
  return Out;
}

}  // namespace vmJournal
