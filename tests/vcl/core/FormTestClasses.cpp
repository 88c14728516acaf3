/*
 * Defines the test form and the probe. Each constructor raises the shared Live count and each
 * destructor lowers it. Each Probe or Tag setter appends a TAssignment recording the component's
 * name, the value, whether csDesigning is set and whether the application holds an exception
 * handler at that moment. Class metadata is built once per class and exposes Probe, Tag and the
 * form's seven handlers by name. Both classes are registered during static initialisation so that
 * form text can name them.
 */
#include "FormTestClasses.h"

#include "vcl/core/Application.h"
#include "vcl/core/TypInfo.h"

namespace formtest {

// One count covers both classes together; the fixture's TearDown expects it back at zero after
// every test.
int Live = 0;
std::vector<TAssignment> Assignments;

namespace {
// Captures the state at the moment of the assignment, not at the end of the read. Converting
// OnException() to bool means "a handler is held".
void Note(const vcl::TComponent& C, std::int32_t Value) {
  Assignments.push_back({C.Name(), Value, C.ComponentState().Contains(vcl::csDesigning),
                         static_cast<bool>(vcl::Application->OnException())});
}
}  // namespace

const vcl::TMetaClass& TTestForm::StaticClass() {
  using F = TTestForm;
  // The metadata is a function-local static, built on the first call and shared by ClassType and
  // registration. The method names listed here are the ones form text must use for events.
  static const vcl::TMetaClass Meta{"TTestForm", &typeid(TTestForm),
                                    &vcl::TForm::StaticClass(),
                                    vcl::Creator<F>,
                                    {vcl::Prop("Probe", &F::Probe, &F::SetProbe)},
                                    {
                                        vcl::Method("ButtonClick", &F::ButtonClick),
                                        vcl::Method("HubBeforeExcept", &F::HubBeforeExcept),
                                        vcl::Method("HubAfterExcept", &F::HubAfterExcept),
                                        vcl::Method("FileBeforeRecord", &F::FileBeforeRecord),
                                        vcl::Method("FileAfterRecord", &F::FileAfterRecord),
                                        vcl::Method("WindowBeforeRecord", &F::WindowBeforeRecord),
                                        vcl::Method("WindowAfterRecord", &F::WindowAfterRecord),
                                    }};
  return Meta;
}
const vcl::TMetaClass& TTestForm::ClassType() const { return StaticClass(); }

TTestForm::TTestForm(vcl::TComponent* AOwner) : vcl::TForm(AOwner) { ++Live; }
TTestForm::~TTestForm() { --Live; }

void TTestForm::SetProbe(std::int32_t Value) {
  FProbe = Value;
  Note(*this, Value);
}

void TTestForm::ButtonClick(vcl::TObject* Sender) { Calls.emplace_back("ButtonClick", Sender); }
void TTestForm::HubBeforeExcept(vcl::TObject* Sender, vcl::Exception*) { Calls.emplace_back("HubBeforeExcept", Sender); }
void TTestForm::HubAfterExcept(vcl::TObject* Sender, vcl::Exception*) { Calls.emplace_back("HubAfterExcept", Sender); }
void TTestForm::FileBeforeRecord(vcl::TObject* Sender) { Calls.emplace_back("FileBeforeRecord", Sender); }
void TTestForm::FileAfterRecord(vcl::TObject* Sender) { Calls.emplace_back("FileAfterRecord", Sender); }
void TTestForm::WindowBeforeRecord(vcl::TObject* Sender) { Calls.emplace_back("WindowBeforeRecord", Sender); }
void TTestForm::WindowAfterRecord(vcl::TObject* Sender) { Calls.emplace_back("WindowAfterRecord", Sender); }

const vcl::TMetaClass& TProbe::StaticClass() {
  // TProbe publishes only Tag, and its parent is TComponent's metadata rather than TForm's.
  static const vcl::TMetaClass Meta{"TProbe", &typeid(TProbe), &vcl::TComponent::StaticClass(), vcl::Creator<TProbe>,
                                    {vcl::Prop("Tag", &TProbe::Tag, &TProbe::SetTag)}};
  return Meta;
}
const vcl::TMetaClass& TProbe::ClassType() const { return StaticClass(); }

TProbe::TProbe(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) { ++Live; }
TProbe::~TProbe() { --Live; }

void TProbe::SetTag(std::int32_t Value) {
  FTag = Value;
  Note(*this, Value);
}

// The comma expression registers both classes and yields true, so the registration has a variable
// to initialise at static initialisation.
[[maybe_unused]] static const bool Registered =
    (vcl::RegisterClass(TTestForm::StaticClass()), vcl::RegisterClass(TProbe::StaticClass()), true);

}  // namespace formtest
