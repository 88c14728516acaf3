/*
 * Implements the bounded queue behind WaitingExceptions() and the sender that stands in while an
 * exception waits. Push, Pop and the number accessors all take the one mutex, and Push numbers
 * each item as it enters, so numbers follow queue order. A full queue counts each refused item and
 * queues a single placeholder without an exception. Pop turns that placeholder into a
 * TExceptionQueue exception that carries the count reached by the time it is taken.
 */
#include "ExceptionQueue.h"

#include "vcl/core/SysUtils.h"
#include "vcl/core/TypInfo.h"

namespace vcl {

// FClassName is declared before FClass, so it is already set when the metaclass is built from it,
// with TComponent's class as the parent and Type as the C++ type.
TStandInSender::TStandInSender(std::string ClassName, std::string Name, const std::type_info& Type)
    : TComponent(nullptr),
      FClassName(std::move(ClassName)),
      FClass(std::make_unique<TMetaClass>(TMetaClass{FClassName, &Type, &TComponent::StaticClass()})) {
  SetForeignName(std::move(Name));
}

TStandInSender::TStandInSender(std::string ClassName, std::string Name)
    : TStandInSender(std::move(ClassName), std::move(Name), typeid(TStandInSender)) {}

namespace {
std::string ComponentName(const TObject* Sender) {
  auto* C = dynamic_cast<const TComponent*>(Sender);
  return C ? C->Name() : std::string();
}
}  // namespace

TStandInSender::TStandInSender(const TObject* Sender)
    : TStandInSender(Sender ? std::string(Sender->ClassName()) : std::string(), ComponentName(Sender)) {}

TStandInSender::~TStandInSender() = default;

bool TExceptionQueue::Push(TWaitingException Item) {
  std::lock_guard<std::mutex> Hold(FLock);
  // The placeholder takes a slot but is not counted against the limit. With a limit of 3 and 3
  // real items, a fourth push is dropped and adds the placeholder (size 4); a fifth gives 4 - 1 =
  // 3 >= 3, so it is dropped too and only counted. With a limit of 0, every push is dropped.
  if (FItems.size() - (FDropRecordQueued ? 1 : 0) >= FLimit) {
    ++FDropped;
    FDroppedTotal.fetch_add(1, std::memory_order_relaxed);
    if (!FDropRecordQueued) {
      // A place holder: its exception is made when it is taken, with the count by then.
      FDropRecordQueued = true;
      TWaitingException Record;
      // The placeholder takes its number in the same sequence, so it is handled in the place where
      // the first drop happened.
      Record.Number = ++FLastNumber;
      FItems.push_back(std::move(Record));
      FSize.store(FItems.size(), std::memory_order_relaxed);
    }
    return false;
  }
  Item.Number = ++FLastNumber;
  FItems.push_back(std::move(Item));
  FSize.store(FItems.size(), std::memory_order_relaxed);
  return true;
}

std::optional<TWaitingException> TExceptionQueue::Pop() {
  std::unique_lock<std::mutex> Hold(FLock);
  if (FItems.empty()) return std::nullopt;
  TWaitingException Item = std::move(FItems.front());
  FItems.pop_front();
  FSize.store(FItems.size(), std::memory_order_relaxed);
  // Only the placeholder comes without an exception.
  if (Item.Exception) return Item;
  // Reset under the lock, so drops after this point start a new record. The limit is copied before
  // unlocking because SetLimit may change it. With 2 drops and the default limit, the message
  // reads "2 exceptions were not dispatched: more than 10000 were waiting for the main thread".
  const std::uint64_t Dropped = std::exchange(FDropped, 0);
  const std::size_t Limit = FLimit;
  FDropRecordQueued = false;
  Hold.unlock();
  const std::string Count = IntToStr(static_cast<std::int64_t>(Dropped));
  Item.Exception = std::make_exception_ptr(
      Exception(Count + (Dropped == 1 ? " exception was" : " exceptions were") + " not dispatched: more than " +
                IntToStr(static_cast<std::int64_t>(Limit)) + " were waiting for the main thread"));
  Item.Sender = std::make_shared<TStandInSender>("TExceptionQueue", "");
  return Item;
}

std::uint64_t TExceptionQueue::LastNumber() const {
  std::lock_guard<std::mutex> Hold(FLock);
  return FLastNumber;
}

// Shares the counter with Push, so exceptions handled at once and those that waited are numbered
// in one sequence.
std::uint64_t TExceptionQueue::TakeNumber() {
  std::lock_guard<std::mutex> Hold(FLock);
  return ++FLastNumber;
}

std::size_t TExceptionQueue::Limit() const {
  std::lock_guard<std::mutex> Hold(FLock);
  return FLimit;
}

void TExceptionQueue::SetLimit(std::size_t Limit) {
  std::lock_guard<std::mutex> Hold(FLock);
  FLimit = Limit;
}

TExceptionQueue& WaitingExceptions() {
  // Never destroyed: workers may queue while static destructors run.
  static TExceptionQueue* Q = new TExceptionQueue;
  return *Q;
}

}  // namespace vcl
