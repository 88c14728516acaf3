#include "Reference.h"

#include <string_view>

#include "vcl/core/Classes.h"
#include "vcl/core/SysUtils.h"

namespace logref {

namespace {

constexpr std::array<std::string_view, 8> Labels{"Date", "Time", "User", "Application",
                                                 "Class", "Component", "Message", "Remark"};

std::string Escape(std::string_view S) {
  std::string R;
  for (char C : S) {
    if (C == '&')
      R += "&amp;";
    else if (C == '<')
      R += "&lt;";
    else if (C == '>')
      R += "&gt;";
    else if (C == '"')
      R += "&quot;";
    else
      R += C;
  }
  return R;
}

bool Contains(const std::string& Line, std::string_view Word) {
  return vcl::UpperCase(Line).find(Word) != std::string::npos;
}

void RecordText(vcl::TStringList& Rec, std::string& Tmp, const TSettings& S, const TValues& Values) {
  // 1. Whatever the first line is, it goes.
  if (Rec.Count() > 0) Rec.Delete(0);
  // 2., 3. The record line after the last line.
  Tmp.clear();
  for (const std::string& V : Values) Tmp += V + S.Delimiter;
  Rec.Add(Tmp);
  // 4. The header line before the first.
  std::string Header;
  for (std::string_view L : Labels) (Header += L) += S.Delimiter;
  Rec.Insert(0, Header);
}

void RecordHtml(vcl::TStringList& Rec, std::string& Tmp, const TSettings& S, const TValues& Values) {
  // 1. Up to the first line holding the table start.
  while (Rec.Count() > 0 && !Contains(Rec.Strings(0), "<TABLE")) Rec.Delete(0);
  // 2. The table start and the header row.
  if (Rec.Count() > 0) Rec.Delete(0);
  if (Rec.Count() > 0) Rec.Delete(0);
  // 3., 4. Back to the last table end, and that line too; with none, every line stays.
  bool HasEnd = false;
  for (int I = 0; I < Rec.Count(); ++I) HasEnd = HasEnd || Contains(Rec.Strings(I), "</TABLE");
  if (HasEnd) {
    while (Rec.Count() > 0 && !Contains(Rec.Strings(Rec.Count() - 1), "</TABLE")) Rec.Delete(Rec.Count() - 1);
    if (Rec.Count() > 0) Rec.Delete(Rec.Count() - 1);
  }
  // 5., 6. The data row.
  Tmp = "<tr><td>";
  for (std::size_t I = 0; I < Values.size(); ++I) Tmp += Escape(Values[I]) + (I + 1 < Values.size() ? "</td><td>" : "</td></tr>");
  Rec.Add(Tmp);
  // 7. The page head.
  std::string HeaderRow = "<tr>";
  for (std::string_view L : Labels) HeaderRow += "<th>" + std::string(L) + "</th>";
  HeaderRow += "</tr>";
  const std::string Head[] = {
      "<html>", "", "<head>", "<title>Quarvel - " + Escape(S.Title) + " Exception List</title>", "</head>", "",
      "<body bgcolor=\"" + Escape(S.Background) + "\" text=\"" + Escape(S.TextColor) + "\">", "",
      "<table border=\"1\">", HeaderRow,
  };
  for (int I = 0; I < 10; ++I) Rec.Insert(I, Head[I]);
  // 8. The page tail.
  for (const char* Line : {"</table>", "", "</body>", "", "</html>"}) Rec.Add(Line);
}

}  // namespace

TResult Record(const std::optional<std::string>& Old, const TSettings& Settings, const TValues& Values) {
  vcl::TStringList Rec;
  if (Old) Rec.SetText(*Old);
  TResult R;
  if (Settings.Html)
    RecordHtml(Rec, R.Tmp, Settings, Values);
  else
    RecordText(Rec, R.Tmp, Settings, Values);
  R.Bytes = Rec.Text();
  return R;
}

void RecordFile(const std::string& Path, const TSettings& Settings, const TValues& Values) {
  vcl::TStringList Rec;
  if (vcl::FileExists(Path)) Rec.LoadFromFile(Path);
  std::string Tmp;
  if (Settings.Html)
    RecordHtml(Rec, Tmp, Settings, Values);
  else
    RecordText(Rec, Tmp, Settings, Values);
  Rec.SaveToFile(Path);
}

}  // namespace logref
