// TComponent: ownership, names, notices, links across owners, the designer state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vcl/core/Classes.h"
#include "vcl/core/SysUtils.h"

namespace {

using vcl::opInsert;
using vcl::opRemove;
using vcl::TComponent;
using vcl::TOperation;

// Read in a destructor so that the compiler cannot drop the read.
std::size_t GLinkedNameBytes = 0;

// Records every notice it hears, and keeps non-owning links that only the removal
// notice keeps valid: it reads each remaining link when it goes, so a missed notice
// shows as a use after free under the sanitizers.
class TListener : public TComponent {
 public:
  // Registered in Alive on construction; the name is set only when one is given, so an unnamed
  // listener keeps the empty default.
  explicit TListener(TComponent* AOwner, std::string AName = {}) : TComponent(AOwner) {
    Alive().insert(this);
    if (!AName.empty()) SetName(AName);
  }
  ~TListener() override {
    // Adding up the name lengths forces a real read of every remaining link; a link whose removal
    // notice was missed points at freed memory here.
    for (TComponent* L : FLinks) GLinkedNameBytes += L->Name().size();
    Alive().erase(this);
  }

  // A function-local static shared by every test in this file, so checks that it is empty rely on
  // each earlier test releasing all of its listeners.
  static std::set<const TComponent*>& Alive() {
    static std::set<const TComponent*> Set;
    return Set;
  }

  // Both steps are needed: FreeNotification is what makes Other send this listener opRemove, which
  // Notification uses to drop the link before it could dangle.
  void Link(TComponent* Other) {
    FLinks.push_back(Other);
    Other->FreeNotification(this);
  }
  // Drops a link without telling anyone; the caller ends the notices itself.
  void Forget(TComponent* Other) { std::erase(FLinks, Other); }
  const std::vector<TComponent*>& Links() const { return FLinks; }

  // Counts the recorded pairs that match both the component and the operation; 0 means the notice
  // never came.
  int Heard(const TComponent* C, TOperation Op) const {
    return static_cast<int>(std::count_if(Notices.begin(), Notices.end(),
                                          [&](const auto& N) { return N.first == C && N.second == Op; }));
  }

  // Kept in arrival order. The pointers are only compared, never dereferenced, so notices about
  // components that are already freed can still be counted.
  std::vector<std::pair<const TComponent*, TOperation>> Notices;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    Notices.emplace_back(AComponent, Operation);
    // std::erase drops every copy of the component, so a target linked twice is cleared by a
    // single removal notice.
    if (Operation == opRemove) std::erase(FLinks, AComponent);
  }

 private:
  std::vector<TComponent*> FLinks;
};

std::vector<TComponent*> Owned(const TComponent& Owner) {
  std::vector<TComponent*> R;
  // Copied in index order, so comparisons below also check the order of insertion.
  for (int I = 0; I < Owner.ComponentCount(); ++I) R.push_back(Owner.Components(I));
  return R;
}

// ---- ownership

TEST(ComponentOwnership, OwnerReleasesEverythingItOwns) {
  // Form owns A and B directly, and A owns Grandchild; Owned lists only the direct ones, Alive
  // counts all four, and resetting Form must release the whole tree.
  auto Form = std::make_unique<TListener>(nullptr, "Form1");
  auto* A = new TListener(Form.get(), "A");
  auto* B = new TListener(Form.get(), "B");
  auto* Grandchild = new TListener(A, "Inner");
  EXPECT_EQ(A->Owner(), Form.get());
  EXPECT_EQ(Grandchild->Owner(), A);
  EXPECT_EQ(Owned(*Form), (std::vector<TComponent*>{A, B}));
  EXPECT_EQ(TListener::Alive().size(), 4u);

  Form.reset();
  EXPECT_TRUE(TListener::Alive().empty());
}

TEST(ComponentOwnership, DestroyedComponentLeavesItsOwner) {
  auto Form = std::make_unique<TListener>(nullptr, "Form1");
  auto* A = new TListener(Form.get(), "A");
  auto* B = new TListener(Form.get(), "B");
  auto* C = new TListener(Form.get(), "C");

  // Deleting B takes it out of Form's list, keeps A and C in order, and frees the name; lookups
  // ignore case, so "b" finds NewB.
  delete B;
  EXPECT_EQ(Owned(*Form), (std::vector<TComponent*>{A, C}));
  EXPECT_EQ(Form->FindComponent("B"), nullptr);
  // The name is free again.
  auto* NewB = new TListener(Form.get(), "B");
  EXPECT_EQ(Form->FindComponent("b"), NewB);

  Form.reset();  // must not release B a second time
  EXPECT_TRUE(TListener::Alive().empty());
}

TEST(ComponentOwnership, RemovedComponentOutlivesItsFormerOwner) {
  auto Form = std::make_unique<TListener>(nullptr, "Form1");
  auto Other = std::make_unique<TListener>(nullptr, "Form2");
  auto* A = new TListener(Form.get(), "A");

  // RemoveComponent clears A's owner, so releasing Form leaves A alive; once A is inserted into
  // Other, releasing Other releases it.
  Form->RemoveComponent(A);
  EXPECT_EQ(A->Owner(), nullptr);
  EXPECT_EQ(Form->ComponentCount(), 0);
  Form.reset();
  ASSERT_TRUE(TListener::Alive().contains(A));

  Other->InsertComponent(A);
  EXPECT_EQ(A->Owner(), Other.get());
  Other.reset();
  EXPECT_TRUE(TListener::Alive().empty());
}

// ---- names

struct TNameCase {
  const char* Name;
  bool Valid;
  // Prints the quoted name in failure output, so empty and whitespace names stay visible.
  friend void PrintTo(const TNameCase& C, std::ostream* Os) { *Os << ::testing::PrintToString(std::string(C.Name)); }
};

class ComponentName : public ::testing::TestWithParam<TNameCase> {};

// A rejected name must throw EComponentError and leave the previous name "Before" in place.
TEST_P(ComponentName, OnlyIdentifiersOrEmptyAreAccepted) {
  TComponent Owner(nullptr);
  auto* C = new TComponent(&Owner);
  C->SetName("Before");
  const std::string Name = GetParam().Name;
  if (GetParam().Valid) {
    EXPECT_NO_THROW(C->SetName(Name));
    EXPECT_EQ(C->Name(), Name);
  } else {
    EXPECT_THROW(C->SetName(Name), vcl::EComponentError);
    EXPECT_EQ(C->Name(), "Before");
  }
}

// Accepted: a letter or underscore followed by letters, digits or underscores, and the empty name;
// rejected: a leading digit, spaces, tabs, hyphens, dots and the entries with escaped bytes.
INSTANTIATE_TEST_SUITE_P(Table, ComponentName,
                         ::testing::Values(TNameCase{"Button1", true}, TNameCase{"_x", true},
                                           TNameCase{"A_b9", true}, TNameCase{"z", true},
                                           TNameCase{"", true}, TNameCase{"1Button", false},
                                           TNameCase{"Raise Button", false}, TNameCase{"a-b", false},
                                           TNameCase{"a.b", false}, TNameCase{" a", false},
                                           TNameCase{"a\t", false}, TNameCase{"K\xe4se", false},
                                           TNameCase{"\xc3\xa9t\xc3\xa9", false}, TNameCase{"9", false}));

TEST(ComponentNameUniqueness, DuplicateInOwnerIsRejectedWhateverTheCase) {
  TComponent Form(nullptr);
  auto* A = new TComponent(&Form);
  auto* B = new TComponent(&Form);
  A->SetName("Button1");
  B->SetName("Button2");

  // Each case variant of a sibling's name is rejected, and B keeps its old name after every
  // attempt.
  for (const char* Taken : {"Button1", "BUTTON1", "button1", "bUtToN1"}) {
    SCOPED_TRACE(Taken);
    EXPECT_THROW(B->SetName(Taken), vcl::EComponentError);
    EXPECT_EQ(B->Name(), "Button2");
  }
  EXPECT_EQ(Form.FindComponent("BUTTON1"), A);
  EXPECT_EQ(Form.FindComponent("button2"), B);
}

TEST(ComponentNameUniqueness, OwnCaseVariantAndOtherOwnersAreFine) {
  TComponent Form1(nullptr), Form2(nullptr);
  auto* A = new TComponent(&Form1);
  auto* B = new TComponent(&Form2);
  A->SetName("Button1");
  // B lives in a different owner, and A renaming itself to a case variant of its own name does not
  // clash with itself.
  EXPECT_NO_THROW(B->SetName("BUTTON1"));
  EXPECT_NO_THROW(A->SetName("BUTTON1"));
  EXPECT_EQ(A->Name(), "BUTTON1");
  // Components without an owner have nothing to clash with.
  TComponent Loose1(nullptr), Loose2(nullptr);
  Loose1.SetName("Same");
  EXPECT_NO_THROW(Loose2.SetName("Same"));
}

TEST(ComponentNameUniqueness, EmptyNamesNeedNotBeUnique) {
  TComponent Form(nullptr);
  auto* A = new TComponent(&Form);
  auto* B = new TComponent(&Form);
  auto* C = new TComponent(&Form);
  C->SetName("Named");
  EXPECT_NO_THROW(C->SetName(""));
  EXPECT_EQ(A->Name(), "");
  EXPECT_EQ(B->Name(), "");
  // Empty names never clash, and an empty lookup finds nothing even though A and B have empty
  // names.
  EXPECT_EQ(Form.FindComponent(""), nullptr);
}

TEST(ComponentNameUniqueness, InsertingANameTheOwnerHoldsFails) {
  TComponent Form(nullptr);
  auto* Held = new TComponent(&Form);
  Held->SetName("Edit1");
  TComponent Loose(nullptr);
  Loose.SetName("EDIT1");

  // The clash is found before anything changes: Loose stays without an owner and Form's list still
  // holds only Held.
  EXPECT_THROW(Form.InsertComponent(&Loose), vcl::EComponentError);
  EXPECT_EQ(Loose.Owner(), nullptr);
  EXPECT_EQ(Owned(Form), std::vector<TComponent*>{Held});
}

// ---- notices within an owner

TEST(ComponentNotification, OwnersComponentsHearOfInsertAndRemove) {
  TListener Form(nullptr, "Form1");
  TListener OtherForm(nullptr, "Form2");
  auto* Stranger = new TListener(&OtherForm, "Stranger");
  auto* L1 = new TListener(&Form, "L1");
  auto* L2 = new TListener(&Form, "L2");
  // An insert notice goes to the owner and to every component it already holds, including a plain
  // TComponent such as Plain; nothing is sent to another owner's components.
  EXPECT_EQ(L1->Heard(L2, opInsert), 1);
  EXPECT_EQ(Form.Heard(L1, opInsert), 1);
  EXPECT_EQ(Form.Heard(L2, opInsert), 1);

  auto* Plain = new TComponent(&Form);
  EXPECT_EQ(L1->Heard(Plain, opInsert), 1);
  EXPECT_EQ(L2->Heard(Plain, opInsert), 1);

  delete Plain;
  EXPECT_EQ(L1->Heard(Plain, opRemove), 1);
  EXPECT_EQ(L2->Heard(Plain, opRemove), 1);
  EXPECT_EQ(Form.Heard(Plain, opRemove), 1);

  // Taking a component out of its owner is a removal too.
  Form.RemoveComponent(L2);
  EXPECT_EQ(L1->Heard(L2, opRemove), 1);
  EXPECT_EQ(Form.Heard(L2, opRemove), 1);
  // After RemoveComponent, L2 has no owner, so it is released by hand.
  delete L2;

  // Nothing of this reaches another owner's components.
  EXPECT_TRUE(Stranger->Notices.empty());
}

// ---- links across owners

// While a form is read (its owner loading) only the owner hears of each arrival, so that
// reading stays linear; removals are told to everyone as always.
TEST(ComponentNotification, WhileLoadingOnlyTheOwnerHearsOfInserts) {
  TListener Form(nullptr, "Form1");
  // Between Loading and Loaded only the owner hears of each insert; after Loaded, siblings hear of
  // both removals and inserts again.
  Form.Loading();
  auto* L1 = new TListener(&Form, "L1");
  auto* L2 = new TListener(&Form, "L2");
  EXPECT_EQ(Form.Heard(L2, opInsert), 1);
  EXPECT_EQ(L1->Heard(L2, opInsert), 0);
  Form.Loaded();
  delete L2;
  EXPECT_EQ(L1->Heard(L2, opRemove), 1);
  auto* L3 = new TListener(&Form, "L3");
  EXPECT_EQ(L1->Heard(L3, opInsert), 1);
}

// An owner whose insert notice fails keeps nothing of the component that failed to be made.
TEST(ComponentOwnership, FailedInsertNoticeLeavesNoDanglingComponent) {
  struct TRefusing : TComponent {
    using TComponent::TComponent;
    void Notification(TComponent* AComponent, TOperation Operation) override {
      TComponent::Notification(AComponent, Operation);
      if (Operation == opInsert) throw vcl::EComponentError("refused");
    }
  } Form(nullptr);
  // The constructor fails inside the insert notice, so the new-expression frees the memory; Form
  // must not keep a pointer to it.
  EXPECT_THROW(new TComponent(&Form), vcl::EComponentError);
  EXPECT_EQ(Form.ComponentCount(), 0);
}

// Names are found through an index that follows every rename, insertion and removal.
TEST(ComponentNameUniqueness, RenamedAndRemovedNamesAreFoundOrFreed) {
  TComponent Form(nullptr);
  auto* A = new TComponent(&Form);
  A->SetName("Alpha");
  // Renaming updates the owner's index: the old name becomes free for B, the new one clashes, and
  // RemoveComponent takes A's name out of the index.
  A->SetName("Beta");
  EXPECT_EQ(Form.FindComponent("alpha"), nullptr);
  EXPECT_EQ(Form.FindComponent("BETA"), A);
  auto* B = new TComponent(&Form);
  B->SetName("Alpha");  // free again
  EXPECT_THROW(B->SetName("beta"), vcl::EComponentError);
  EXPECT_EQ(B->Name(), "Alpha");
  Form.RemoveComponent(A);
  EXPECT_EQ(Form.FindComponent("Beta"), nullptr);
  B->SetName("Beta");
  EXPECT_EQ(Form.FindComponent("beta"), B);
  // A lost its owner through RemoveComponent, so it is released by hand.
  delete A;
}

TEST(ComponentFreeNotification, LinkedComponentsHearOfEachOthersRemoval) {
  // A links to B in another form; whichever of them is deleted, the survivor hears opRemove
  // exactly once and drops its link, while the survivor's own form hears nothing.
  for (bool LinkedGoesFirst : {true, false}) {
    SCOPED_TRACE(LinkedGoesFirst ? "linked one goes" : "linking one goes");
    auto Form1 = std::make_unique<TListener>(nullptr, "Form1");
    auto Form2 = std::make_unique<TListener>(nullptr, "Form2");
    auto* A = new TListener(Form1.get(), "A");
    auto* B = new TListener(Form2.get(), "B");
    A->Link(B);  // B->FreeNotification(A)

    TListener* Gone = LinkedGoesFirst ? B : A;
    TListener* Stays = LinkedGoesFirst ? A : B;
    delete Gone;
    EXPECT_EQ(Stays->Heard(Gone, opRemove), 1);
    EXPECT_TRUE(Stays->Links().empty());
    // The other form's components were not told.
    TListener* StaysForm = LinkedGoesFirst ? Form1.get() : Form2.get();
    EXPECT_EQ(StaysForm->Heard(Gone, opRemove), 0);
  }
}

TEST(ComponentFreeNotification, ReleasingTheOwnerTellsLinksElsewhere) {
  auto Form1 = std::make_unique<TListener>(nullptr, "Form1");
  auto Form2 = std::make_unique<TListener>(nullptr, "Form2");
  auto* A = new TListener(Form1.get(), "A");
  auto* B = new TListener(Form2.get(), "B");
  A->Link(B);
  // B also links to Form1; releasing Form2 releases B, so A hears of B, but never of Form2,
  // because A never linked to it.
  B->Link(Form1.get());

  TListener* OldForm2 = Form2.get();
  Form2.reset();
  EXPECT_EQ(A->Heard(B, opRemove), 1);
  EXPECT_TRUE(A->Links().empty());
  EXPECT_EQ(A->Heard(OldForm2, opRemove), 0);
}

TEST(ComponentFreeNotification, RemovedLinkIsNotToldInEitherDirection) {
  for (bool RemoveFromLinked : {true, false}) {
    SCOPED_TRACE(RemoveFromLinked ? "B->RemoveFreeNotification(A)" : "A->RemoveFreeNotification(B)");
    TListener Form1(nullptr, "Form1"), Form2(nullptr, "Form2");
    auto* A = new TListener(&Form1, "A");
    auto* B = new TListener(&Form2, "B");
    auto* C = new TListener(&Form2, "C");
    A->Link(B);
    C->Link(A);
    // A forgets B before the notice is removed, so A's destructor never reads B; removing the
    // FreeNotification from either side must stop the notice in both directions.
    A->Forget(B);
    if (RemoveFromLinked)
      B->RemoveFreeNotification(A);
    else
      A->RemoveFreeNotification(B);

    delete B;
    EXPECT_EQ(A->Heard(B, opRemove), 0);
    TListener* OldA = A;
    delete A;
    // Only the A–B link was removed; C's link to A still delivers its notice.
    EXPECT_EQ(C->Heard(OldA, opRemove), 1);  // the other link still works
  }
}

// Every order of releasing two forms and three linked components: no link outlives
// its target, and no form keeps a released component.
TEST(ComponentFreeNotification, ReleaseInAnyOrderLeavesNoDanglingLink) {
  // Starting from the sorted order, next_permutation visits all 5! = 120 orders, which the final
  // check counts.
  std::array<int, 5> Order{0, 1, 2, 3, 4};
  int Orders = 0;
  do {
    std::string Trace;
    // The string only turns each index into a letter for the trace; for example {1, 0, 2, 3, 4}
    // gives "GFABC".
    for (int I : Order) Trace += "FGABC"[I];
    SCOPED_TRACE("release order " + Trace);
    auto* F = new TListener(nullptr, "F");
    auto* G = new TListener(nullptr, "G");
    auto* A = new TListener(F, "A");
    auto* B = new TListener(F, "B");
    auto* C = new TListener(G, "C");
    A->Link(B);  // within one form
    A->Link(C);  // across forms, both ways
    C->Link(A);
    C->Link(F);  // to the other form itself
    G->Link(B);
    // Six links: within one form, across forms in both directions, to the other form itself, and
    // to a component's own owner.
    B->Link(F);  // to its own owner
    std::array<TListener*, 5> All{F, G, A, B, C};

    for (int I : Order) {
      // A listener may already be gone with its owner; releasing F first, for example, also
      // releases A and B.
      if (!TListener::Alive().contains(All[I])) continue;  // went with its owner
      delete All[I];
      // After each release, every survivor's links and owned components must point only at live
      // listeners.
      for (TListener* L : All) {
        if (!TListener::Alive().contains(L)) continue;
        for (TComponent* Target : L->Links()) EXPECT_TRUE(TListener::Alive().contains(Target));
        for (TComponent* Child : Owned(*L)) EXPECT_TRUE(TListener::Alive().contains(Child));
      }
    }
    EXPECT_TRUE(TListener::Alive().empty());
    ++Orders;
  } while (std::next_permutation(Order.begin(), Order.end()));
  EXPECT_EQ(Orders, 120);
}

// ---- designer state

TEST(ComponentDesigning, DesigningReachesEveryOwnedComponent) {
  TComponent Form(nullptr);
  auto* A = new TComponent(&Form);
  auto* Inner = new TComponent(A);
  TComponent Elsewhere(nullptr);

  // The designing flag spreads down through every level of owned components and to ones created
  // later, and clearing it reaches them all; an unrelated component is never touched.
  Form.SetDesigning(true);
  for (TComponent* C : {static_cast<TComponent*>(&Form), A, Inner})
    EXPECT_TRUE(C->ComponentState().Contains(vcl::csDesigning));
  auto* Later = new TComponent(&Form);
  EXPECT_TRUE(Later->ComponentState().Contains(vcl::csDesigning));
  EXPECT_FALSE(Elsewhere.ComponentState().Contains(vcl::csDesigning));

  Form.SetDesigning(false);
  for (TComponent* C : {static_cast<TComponent*>(&Form), A, Inner, Later})
    EXPECT_FALSE(C->ComponentState().Contains(vcl::csDesigning));
}

TEST(ComponentDesigning, ComponentJoiningADesignedFormIsDesigned) {
  TComponent Form(nullptr);
  Form.SetDesigning(true);
  TComponent Loose(nullptr);
  auto* Inner = new TComponent(&Loose);
  // Joining a designed form sets the flag on Loose and also on Inner, which Loose owns.
  Form.InsertComponent(&Loose);
  EXPECT_TRUE(Loose.ComponentState().Contains(vcl::csDesigning));
  EXPECT_TRUE(Inner->ComponentState().Contains(vcl::csDesigning));
  // Loose lives on the stack, so it is taken back out of Form before the locals are destroyed.
  Form.RemoveComponent(&Loose);
}

}  // namespace
