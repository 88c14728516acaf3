// The exceptions that wait for the main thread. There, one exception is handled at a
// time: whatever arrives meanwhile (from a worker, or raised while a box waits) waits
// here in the order it came, and is handled after it, so each thread's records keep the
// order it raised them in. The queue is bounded: what does not fit is counted, and one
// record in its place says how many.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>

#include "vcl/core/Classes.h"
#include "vcl/core/Export.h"
#include "vcl/core/Stacks.h"

namespace vcl {

// A sender that stands for another once the call that passed it has returned: the class
// name and component name it had, which is what a record reads of a sender.
class QUARVEL_EXPORT TStandInSender : public TComponent {
 public:
  TStandInSender(std::string ClassName, std::string Name);
  // The class and name of Sender as they are now; null gives a nameless stand-in.
  explicit TStandInSender(const TObject* Sender);
  ~TStandInSender() override;
  const TMetaClass& ClassType() const override { return *FClass; }

 protected:
  // For a derived stand-in: Type is its own C++ class, which the class name is declared for.
  TStandInSender(std::string ClassName, std::string Name, const std::type_info& Type);

 private:
  std::string FClassName;
  std::unique_ptr<TMetaClass> FClass;
};

// One exception waiting its turn, with what its handling needs once the code that raised
// it has moved on.
struct QUARVEL_EXPORT TWaitingException {
  std::exception_ptr Exception;
  std::shared_ptr<TObject> Sender;  // stands for the sender while it waits
  TComponentRef<TComponent> Live;   // the sender itself while it exists, when it is a component
  std::shared_ptr<const TStackFrames> Stack;
  std::uint64_t Number = 0;         // given by the queue, from 1, in the order queued

  // The object the handling names: the sender itself where it still exists.
  TObject* HandledSender() const noexcept { return Live ? static_cast<TObject*>(Live.Get()) : Sender.get(); }
};

// At most this many exceptions wait at once, unless the application sets another limit.
inline constexpr std::size_t DefaultWaitingLimit = 10000;

// Safe to use from any thread.
class QUARVEL_EXPORT TExceptionQueue {
 public:
  // False when the queue is full: the exception is dropped and counted, and a record of
  // the dropped ones takes its place in the queue (one at a time: later drops add to it).
  bool Push(TWaitingException Item);
  // The oldest waiting exception; the record of dropped ones comes as an exception of
  // class TExceptionQueue that counts every drop until it is taken.
  std::optional<TWaitingException> Pop();
  // Read without a lock, so that a signal handler may ask.
  std::size_t Size() const noexcept { return FSize.load(std::memory_order_relaxed); }
  // The number of the newest exception queued so far.
  std::uint64_t LastNumber() const;
  // A number for an exception handled without waiting, in the same order.
  std::uint64_t TakeNumber();
  // Exceptions dropped since the start, counted whether or not their record was taken.
  std::uint64_t DroppedTotal() const noexcept { return FDroppedTotal.load(std::memory_order_relaxed); }
  std::size_t Limit() const;
  void SetLimit(std::size_t Limit);

 private:
  mutable std::mutex FLock;
  std::deque<TWaitingException> FItems;
  std::size_t FLimit = DefaultWaitingLimit;
  std::uint64_t FLastNumber = 0;
  std::uint64_t FDropped = 0;       // since the last record of them was taken
  bool FDropRecordQueued = false;
  std::atomic<std::size_t> FSize{0};
  std::atomic<std::uint64_t> FDroppedTotal{0};
};

QUARVEL_EXPORT TExceptionQueue& WaitingExceptions();

}  // namespace vcl
