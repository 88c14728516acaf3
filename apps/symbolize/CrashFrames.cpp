#include "CrashFrames.h"

#include <map>

namespace symbolize {

namespace {

bool IsHex(char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'); }
bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// Where lines begin: the text's start and after each kind of line break.
std::vector<std::size_t> LineStarts(std::string_view T) {
  std::vector<std::size_t> Starts{0};
  for (std::size_t I = 0; I < T.size(); ++I) {
    // A value's start in JSON and in RFC 5424's structured data is a line's too.
    if (T[I] == '\n' || T[I] == '"') Starts.push_back(I + 1);
    else if (T.compare(I, 2, "\\n") == 0) Starts.push_back(I + 2);
    else if (T.compare(I, 4, "#012") == 0) Starts.push_back(I + 4);
  }
  return Starts;
}

// A module's name: up to a space or a break; its end.
std::size_t NameEnd(std::string_view T, std::size_t At) {
  while (At < T.size() && !IsSpace(T[At]) && T[At] != '\\' && T[At] != '<' && T[At] != '"') ++At;
  return At;
}

}  // namespace

std::vector<TFrame> FindFrames(std::string_view T) {
  std::vector<TFrame> Frames;
  // A record's frames come first, then its build IDs.
  std::size_t RecordStart = 0;
  bool SawBuildId = false;
  std::map<std::string, std::string> Ids;
  auto Close = [&] {
    for (std::size_t K = RecordStart; K < Frames.size(); ++K)
      if (auto It = Ids.find(Frames[K].Module); It != Ids.end()) Frames[K].BuildId = It->second;
    RecordStart = Frames.size();
    Ids.clear();
    SawBuildId = false;
  };
  for (std::size_t At : LineStarts(T)) {
    if (At < T.size() && T[At] == '#') {
      // "#3 app+0x1be10"
      std::size_t I = At + 1, Digits = I;
      while (I < T.size() && T[I] >= '0' && T[I] <= '9') ++I;
      if (I == Digits || I >= T.size() || T[I] != ' ') continue;
      const std::size_t Name = I + 1, End = NameEnd(T, Name);
      const std::size_t Plus = T.substr(Name, End - Name).find("+0x");
      if (Plus == std::string_view::npos || Plus == 0) continue;
      std::size_t H = Name + Plus + 3, HexStart = H;
      std::uint64_t Offset = 0;
      while (H < T.size() && IsHex(T[H]) && H - HexStart < 16) Offset = Offset * 16 + static_cast<std::uint64_t>(T[H] <= '9' ? T[H] - '0' : T[H] - 'a' + 10), ++H;
      if (H == HexStart) continue;
      // A record's first frame, or one after the build IDs, begins the next record.
      if (SawBuildId || (I == Digits + 1 && T[Digits] == '0')) Close();
      Frames.push_back({H, std::string(T.substr(Name, Plus)), Offset, {}});
      continue;
    }
    // "app (build-id 4f2a...)"
    const std::size_t End = NameEnd(T, At);
    constexpr std::string_view Tag = " (build-id ";
    if (End == At || T.compare(End, Tag.size(), Tag) != 0) continue;
    std::size_t H = End + Tag.size(), HexStart = H;
    while (H < T.size() && IsHex(T[H])) ++H;
    if (H == HexStart || H >= T.size() || T[H] != ')') continue;
    Ids[std::string(T.substr(At, End - At))] = std::string(T.substr(HexStart, H - HexStart));
    SawBuildId = true;
  }
  Close();
  return Frames;
}

}  // namespace symbolize
