// Text form files:
//
//   object MainForm: TForm
//     Caption = 'Main'
//     object Velmar1: TVelmar
//       Active = True
//       LogFile = VelmarFile1
//       OnBeforeExcept = Velmar1BeforeExcept
//     end
//   end
//
// Keywords, property names, True/False, enumeration, class and method names are matched
// without regard to letter case, and written as declared.
// Values: True/False, integers, enumeration names, quoted strings ('' is a quote,
// #13 a byte by its code, pieces joined without or with '+'), component names,
// method names of the form, and nil for no component or no handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vcl/core/Classes.h"
#include "vcl/core/Export.h"

namespace vcl {

// How deep objects may nest in a form file; deeper nesting is a read error rather than
// a stack that overflows on a hostile or broken file.
inline constexpr int MaxFormNesting = 64;

// Creates the root (the form) and every component in the text, each owned by the form,
// and assigns each property through its writer as it is read; component references are
// resolved once the whole text is read. Bad input raises EReadError naming the line,
// after everything created so far has been released. Designing puts the form in the
// designer's state before any property is assigned.
QUARVEL_EXPORT std::unique_ptr<TComponent> ReadComponent(std::string_view Text, bool Designing = false);
QUARVEL_EXPORT std::unique_ptr<TComponent> ReadComponentFile(const std::string& FileName, bool Designing = false);

// Assigns a published property from its text as a form file writes it ('text', 12,
// True, ftHTML, a component's name, a method's name, nil). A component name is looked
// up on the form that owns Instance (or that Instance is). Raises EReadError for an
// unknown property, a value of the wrong kind or an unknown component.
QUARVEL_EXPORT void SetPropertyText(TComponent& Instance, std::string_view PropName, std::string_view Value);

// Every published property of the form and of each component it owns, whatever its value.
QUARVEL_EXPORT std::string WriteComponent(const TComponent& Root);

}  // namespace vcl
