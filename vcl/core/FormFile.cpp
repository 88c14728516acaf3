/*
 * Reads and writes text form files. TLexer turns the text into tokens, and TReader parses objects
 * recursively, creating each component owned by the form and assigning each property as it is
 * read. Component references are held as fixups until the whole text is read, and Loaded runs
 * last. ParseValue, which turns one token into a property value, is shared with SetPropertyText.
 * Writing walks the ownership tree, renders each property with ValueText and quotes strings so
 * that the reader reads them back.
 */
#include "FormFile.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "vcl/core/SysUtils.h"
#include "vcl/core/TypInfo.h"

namespace vcl {

namespace {

// ---- reading

struct TToken {
  enum TKind { Ident, Integer, String, Symbol, End } Kind = End;
  std::string Text;
  int Line = 0;
};

class TLexer {
 public:
  // A lone value (SetPropertyText) has no lines of its own: its errors name none, so a
  // caller's own line number is the only one the user sees.
  explicit TLexer(std::string_view Text, bool NamesLines = true) : FText(Text), FNamesLines(NamesLines) {}

  // An identifier may go on with digits and dots, so a dotted name is one token. A sign starts an
  // integer only when a digit follows it: "-5" is an Integer, while a lone "-" is a Symbol. At the
  // end of the text the End token carries the current line, for errors about a missing 'end'.
  TToken Next() {
    SkipBlanks();
    TToken T;
    T.Line = FLine;
    if (FPos >= FText.size()) return T;
    char C = FText[FPos];
    if (IsIdentStart(C)) {
      std::size_t Start = FPos;
      while (FPos < FText.size() && (IsIdentStart(FText[FPos]) || IsDigit(FText[FPos]) || FText[FPos] == '.')) ++FPos;
      T.Kind = TToken::Ident;
      T.Text = FText.substr(Start, FPos - Start);
    } else if (IsDigit(C) || ((C == '-' || C == '+') && FPos + 1 < FText.size() && IsDigit(FText[FPos + 1]))) {
      std::size_t Start = FPos++;
      while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
      T.Kind = TToken::Integer;
      T.Text = FText.substr(Start, FPos - Start);
    } else if (C == '\'' || C == '#') {
      T.Kind = TToken::String;
      T.Text = ReadString();
    } else {
      T.Kind = TToken::Symbol;
      T.Text = std::string(1, C);
      ++FPos;
    }
    return T;
  }

  // Every read error goes through here, prefixed "Line N: " unless the lexer reads a lone value.
  [[noreturn]] void Fail(int Line, const std::string& What) const {
    throw EReadError(FNamesLines ? "Line " + std::to_string(Line) + ": " + What : What);
  }

 private:
  static bool IsIdentStart(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
  static bool IsDigit(char C) { return C >= '0' && C <= '9'; }

  // Only '\n' advances the line, so a CRLF ending counts once.
  void SkipBlanks() {
    while (FPos < FText.size()) {
      char C = FText[FPos];
      if (C == '\n') {
        ++FLine;
      } else if (C != ' ' && C != '\t' && C != '\r') {
        return;
      }
      ++FPos;
    }
  }

  // Quoted pieces and #nn codes, adjoining or joined by '+' (also across lines).
  std::string ReadString() {
    std::string R;
    for (;;) {
      // A quoted piece must close on its own line. A doubled quote inside it gives one quote:
      // 'it''s' reads as it's.
      if (FPos < FText.size() && FText[FPos] == '\'') {
        ++FPos;
        for (;;) {
          if (FPos >= FText.size() || FText[FPos] == '\n' || FText[FPos] == '\r') Fail(FLine, "unterminated string");
          char C = FText[FPos++];
          if (C == '\'') {
            if (FPos < FText.size() && FText[FPos] == '\'') {
              R += '\'';
              ++FPos;
              continue;
            }
            break;
          }
          R += C;
        }
      } else if (FPos < FText.size() && FText[FPos] == '#') {
        // A '#' must be followed by a code from 0 to 255. A bare '#' fails, because from_chars
        // finds no digits in an empty range. #13#10 gives CR and LF.
        std::size_t Start = ++FPos;
        while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
        int Code = -1;
        auto [Ptr, Ec] = std::from_chars(FText.data() + Start, FText.data() + FPos, Code);
        if (Ec != std::errc() || Ptr != FText.data() + FPos || Code < 0 || Code > 255)
          Fail(FLine, "bad character code");
        R += static_cast<char>(Code);
      } else {
        // A '+' continues the string on the same or the next line.
        std::size_t Save = FPos;
        int SaveLine = FLine;
        SkipBlanks();
        // A '+' must be followed by another piece: 'a' + 'b' reads as ab, while 'a' + 3 fails.
        if (FPos < FText.size() && FText[FPos] == '+') {
          ++FPos;
          SkipBlanks();
          if (FPos < FText.size() && (FText[FPos] == '\'' || FText[FPos] == '#')) continue;
          Fail(FLine, "string expected after '+'");
        }
        // No '+' followed: the position and line are rewound, so the blanks and line breaks
        // skipped while looking belong to the next token.
        FPos = Save;
        FLine = SaveLine;
        return R;
      }
    }
  }

  std::string_view FText;
  std::size_t FPos = 0;
  int FLine = 1;
  bool FNamesLines;
};

// The value a token spells for a property of P's kind, or nothing when it spells none.
// A component the token names is left to the caller in Reference: a form being read can
// resolve it only once the whole form is there.
std::optional<TValue> ParseValue(const TPropInfo& P, const TToken& V, TComponent& Form, std::string& Reference) {
  // Cleared first, so a non-empty Reference always comes from this token.
  Reference.clear();
  switch (P.Kind) {
    case TTypeKind::Boolean:
      if (V.Kind == TToken::Ident && SameText(V.Text, "True")) return TValue(true);
      if (V.Kind == TToken::Ident && SameText(V.Text, "False")) return TValue(false);
      return std::nullopt;
    case TTypeKind::Integer: {
      std::int32_t N = 0;
      std::string_view Digits = V.Text;
      // from_chars does not accept a leading '+', so it is removed first. A value outside the
      // int32 range (99999999999) fails with out_of_range and gives no value.
      if (!Digits.empty() && Digits.front() == '+') Digits.remove_prefix(1);
      auto [Ptr, Ec] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), N);
      if (V.Kind != TToken::Integer || Ec != std::errc() || Ptr != Digits.data() + Digits.size()) return std::nullopt;
      return TValue(N);
    }
    case TTypeKind::Enumeration: {
      // Ordinal is negative for an unknown name, and also for any token that is not an identifier.
      int Ordinal = V.Kind == TToken::Ident ? P.EnumType->Ordinal(V.Text) : -1;
      if (Ordinal < 0) return std::nullopt;
      return TValue(static_cast<std::int32_t>(Ordinal));
    }
    case TTypeKind::String:
      if (V.Kind != TToken::String) return std::nullopt;
      return TValue(V.Text);
    case TTypeKind::Class:
      if (V.Kind != TToken::Ident) return std::nullopt;
      // nil leaves Reference empty, so the null component is assigned at once; any other name gets
      // a null placeholder and is resolved by the caller.
      if (!SameText(V.Text, "nil")) Reference = V.Text;
      return TValue(static_cast<TComponent*>(nullptr));
    case TTypeKind::Method:
      if (V.Kind != TToken::Ident) return std::nullopt;
      // The method name is not checked here; it is bound to Form, the form that owns the handler.
      return TValue(TMethodRef{SameText(V.Text, "nil") ? std::string() : V.Text, &Form});
  }
  return std::nullopt;
}

// A component property whose target may appear later in the text. Instance is owned by the root
// being read.
struct TFixup {
  TComponent* Instance;
  const TPropInfo* Prop;
  std::string Target;
  int Line;
};

class TReader {
 public:
  // Advancing here keeps FTok on the current token not yet consumed, which every parsing step
  // relies on.
  TReader(std::string_view Text, bool Designing) : FLex(Text), FDesigning(Designing) { Advance(); }

  std::unique_ptr<TComponent> Read() {
    std::unique_ptr<TComponent> Root;
    ReadObject(nullptr, Root, 1);
    if (FTok.Kind != TToken::End) FLex.Fail(FTok.Line, "text after the form's end");
    for (const TFixup& F : FFixups) {
      // The root's own name is matched first, then the components it owns. A name found in neither
      // fails, and Root's release frees everything read.
      TComponent* Target = SameText(F.Target, Root->Name()) ? Root.get() : Root->FindComponent(F.Target);
      if (!Target) FLex.Fail(F.Line, "component " + F.Target + " not found");
      Assign(*F.Instance, *F.Prop, TValue(Target), F.Line);
    }
    // The root hears last that loading is over, so that it can settle what its
    // components did while loading (controls align once, not at every arrival).
    for (TComponent* C : FLoaded)
      if (C != Root.get()) C->Loaded();
    Root->Loaded();
    return Root;
  }

 private:
  void Advance() { FTok = FLex.Next(); }

  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "'" + string + "'" inlined.
  static std::string Quoted(std::string_view S) {
    std::string R;
    R.reserve(S.size() + 2);
    R.append(1, '\'').append(S).append(1, '\'');
    return R;
  }

  void Expect(std::string_view Symbol) {
    if (FTok.Kind != TToken::Symbol || FTok.Text != Symbol)
      FLex.Fail(FTok.Line, Quoted(Symbol) + " expected");
    Advance();
  }

  std::string ExpectIdent(std::string_view What) {
    if (FTok.Kind != TToken::Ident) {
      // Running out of text gets its own message, because the token's text would be empty.
      if (FTok.Kind == TToken::End) FLex.Fail(FTok.Line, "unexpected end of file, " + std::string(What) + " expected");
      FLex.Fail(FTok.Line, std::string(What) + " expected");
    }
    std::string S = FTok.Text;
    Advance();
    return S;
  }

  // Root is null for the form itself, which Owned then receives as soon as it exists,
  // so that an error further on releases everything read so far.
  void ReadObject(TComponent* Root, std::unique_ptr<TComponent>& Owned, int Depth) {
    int Line = FTok.Line;
    // Checked before anything is read, so with a limit of 64 an object at depth 65 fails.
    if (Depth > MaxFormNesting)
      FLex.Fail(Line, "objects nested deeper than " + std::to_string(MaxFormNesting) + " levels");
    std::string Keyword = ExpectIdent("'object'");
    if (!SameText(Keyword, "object")) FLex.Fail(Line, "'object' expected");
    std::string Name = ExpectIdent("component name");
    Expect(":");
    int ClassLine = FTok.Line;
    std::string ClassName = ExpectIdent("class name");
    const TMetaClass* Class = FindClass(ClassName);
    // The class must be registered and must have a Create function.
    if (!Class || !Class->Create) FLex.Fail(ClassLine, "class " + ClassName + " not found");

    TComponent* Instance;
    if (!Root) {
      Owned.reset(Class->Create(nullptr));
      Instance = Owned.get();
      // Set before any property is assigned, so each writer already sees the designer's state.
      if (FDesigning) Instance->SetDesigning(true);
    } else {
      // Nested objects at every depth are created with the form as owner, not with the enclosing
      // object.
      Instance = Class->Create(Root);
    }
    // Loading comes before the name and the properties; the object is listed at once, so Loaded
    // reaches it in the order of arrival.
    Instance->Loading();
    FLoaded.push_back(Instance);
    try {
      Instance->SetName(Name);
    } catch (const Exception& E) {
      // A rejected name, for example a duplicate, becomes a read error on the object's line.
      FLex.Fail(Line, E.Message());
    }
    TComponent* Form = Root ? Root : Instance;

    for (;;) {
      if (FTok.Kind == TToken::End) FLex.Fail(FTok.Line, "unexpected end of file, 'end' expected");
      if (FTok.Kind == TToken::Ident && SameText(FTok.Text, "end")) {
        Advance();
        return;
      }
      if (FTok.Kind == TToken::Ident && SameText(FTok.Text, "object")) {
        ReadObject(Form, Owned, Depth + 1);
        continue;
      }
      ReadProperty(*Instance, *Form);
    }
  }

  void ReadProperty(TComponent& Instance, TComponent& Form) {
    int Line = FTok.Line;
    std::string Name = ExpectIdent("property name");
    // The property is looked up on the instance's own class. ParseValue then decides whether the
    // value token's kind fits it.
    const TPropInfo* P = Instance.ClassType().FindProp(Name);
    if (!P) FLex.Fail(Line, "property " + std::string(Instance.ClassName()) + "." + Name + " does not exist");
    Expect("=");
    TToken V = FTok;
    if (V.Kind == TToken::End) FLex.Fail(V.Line, "unexpected end of file, value expected");
    Advance();
    std::string Reference;
    std::optional<TValue> Value = ParseValue(*P, V, Form, Reference);
    if (!Value) FLex.Fail(V.Line, "invalid value for property " + Name);
    // A component reference waits in FFixups and is assigned in Read once the whole form exists;
    // every other value is assigned now.
    if (Reference.empty())
      Assign(Instance, *P, *Value, V.Line);
    else
      FFixups.push_back({&Instance, P, Reference, V.Line});
  }

  // A setter's Exception becomes a read error on the value's line.
  void Assign(TComponent& Instance, const TPropInfo& P, const TValue& Value, int Line) {
    try {
      P.Set(Instance, Value);
    } catch (const Exception& E) {
      FLex.Fail(Line, E.Message());
    }
  }

  TLexer FLex;
  TToken FTok;
  bool FDesigning;
  std::vector<TFixup> FFixups;
  std::vector<TComponent*> FLoaded;
};

// ---- writing

std::string Quote(std::string_view S) {
  // Control bytes and 127 are written as #code outside the quotes; every other byte goes inside
  // them, a quote doubled. "a\tb'" is written as 'a'#9'b'''. An empty string is written as ''.
  std::string R;
  bool InQuotes = false;
  for (char C : S) {
    auto U = static_cast<unsigned char>(C);
    if (U < 32 || U == 127) {
      if (InQuotes) R += '\'';
      InQuotes = false;
      R += '#' + std::to_string(U);
      continue;
    }
    if (!InQuotes) R += '\'';
    InQuotes = true;
    R += C;
    if (C == '\'') R += '\'';
  }
  if (InQuotes) R += '\'';
  return R.empty() ? "''" : R;
}

std::string ValueText(const TPropInfo& P, const TValue& V) {
  switch (P.Kind) {
    case TTypeKind::Boolean:
      return std::get<bool>(V) ? "True" : "False";
    case TTypeKind::Integer:
      return std::to_string(std::get<std::int32_t>(V));
    case TTypeKind::Enumeration: {
      auto N = static_cast<std::size_t>(std::get<std::int32_t>(V));
      // An ordinal beyond the type's names is written as a number.
      return N < P.EnumType->Values.size() ? std::string(P.EnumType->Values[N]) : std::to_string(N);
    }
    case TTypeKind::String:
      return Quote(std::get<std::string>(V));
    case TTypeKind::Class: {
      TComponent* C = std::get<TComponent*>(V);
      // A null or unnamed component is written as nil, as nothing could refer to it by name.
      return C && !C->Name().empty() ? C->Name() : "nil";
    }
    case TTypeKind::Method: {
      const std::string& Name = std::get<TMethodRef>(V).Name;
      return Name.empty() ? "nil" : Name;
    }
  }
  return {};
}

// Writes every property from AllProps, then each owned component one level deeper, so the text
// nests as ownership does.
void WriteObject(const TComponent& C, const std::string& Indent, std::string& Out) {
  Out += Indent + "object " + C.Name() + ": " + std::string(C.ClassName()) + "\n";
  for (const TPropInfo* P : C.ClassType().AllProps())
    Out += Indent + "  " + std::string(P->Name) + " = " + ValueText(*P, P->Get(C)) + "\n";
  for (int I = 0; I < C.ComponentCount(); ++I) WriteObject(*C.Components(I), Indent + "  ", Out);
  Out += Indent + "end\n";
}

}  // namespace

std::unique_ptr<TComponent> ReadComponent(std::string_view Text, bool Designing) {
  return TReader(Text, Designing).Read();
}

std::unique_ptr<TComponent> ReadComponentFile(const std::string& FileName, bool Designing) {
  TStringList Lines;
  Lines.LoadFromFile(FileName);
  return ReadComponent(Lines.Text(), Designing);
}

void SetPropertyText(TComponent& Instance, std::string_view PropName, std::string_view Value) {
  const TPropInfo* P = Instance.ClassType().FindProp(PropName);
  if (!P)
    throw EReadError("property " + std::string(Instance.ClassName()) + "." + std::string(PropName) + " does not exist");
  TComponent& Form = Instance.Owner() ? *Instance.Owner() : Instance;
  // Lone-value mode: errors carry no line number, and EReadError from the lexer is wrapped below
  // with its message as the reason.
  TLexer Lex(Value, false);
  auto WrongType = [&](const std::string& Why = {}) -> EReadError {
    return EReadError("invalid value " + std::string(Value) + " for property " + std::string(PropName) +
                      (Why.empty() ? "" : ": " + Why));
  };
  TToken V;
  bool More = false;
  try {
    V = Lex.Next();
    // A second token means trailing text: "12 13" is rejected.
    More = Lex.Next().Kind != TToken::End;
  } catch (const EReadError& E) {
    throw WrongType(E.Message());
  }
  if (V.Kind == TToken::End || More) throw WrongType();
  std::string Reference;
  std::optional<TValue> Result = ParseValue(*P, V, Form, Reference);
  if (!Result) throw WrongType();
  if (!Reference.empty()) {
    // Resolved at once, the form's own name first, as the reader does for its fixups.
    TComponent* Target = SameText(Reference, Form.Name()) ? &Form : Form.FindComponent(Reference);
    if (!Target) throw EReadError("component " + Reference + " not found");
    Result = TValue(Target);
  }
  try {
    P->Set(Instance, *Result);
  } catch (const EReadError&) {
    throw;
  } catch (const Exception& E) {
    throw EReadError(E.Message());
  }
}

std::string WriteComponent(const TComponent& Root) {
  std::string Out;
  WriteObject(Root, "", Out);
  return Out;
}

}  // namespace vcl
