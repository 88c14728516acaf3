// The base of a recorder that names its hub itself (a property of its own) instead of
// through one of the hub's: the hub calls every such recorder after its own recorders.
// It lives in the platform, so that its vtable and type information exist once, in the
// run-time package, and a recorder in another package shares them with the hub's.
#pragma once

#include <mutex>
#include <string>

#include "Classes.h"
#include "Export.h"

namespace vcl {

class QUARVEL_EXPORT TLinkedRecorder : public TComponent {
 public:
  using TComponent::TComponent;
  // Defined out of line: the key function that places the vtable in the run-time package.
  ~TLinkedRecorder() override;
  // Sender is the hub that dispatches the exception.
  virtual void RecordException(TObject* Sender) = 0;
  // What the recorder writes on a crash is prepared while the process is sound: the hub
  // calls PrepareCrash whenever it prepares its crash record (with the user's name and
  // remark as the record has them), and ClearCrash when it no longer records crashes
  // through this recorder.
  virtual void PrepareCrash(const std::string& UserName, const std::string& UserRemark) {
    (void)UserName, (void)UserRemark;
  }
  virtual void ClearCrash() {}
};

// Taken by every recording into the lasting recorders (the log file, linked recorders)
// and by every change of a hub's links to them: a recording may come from another thread
// (an exception that ends the process there, a freeze's record). In the run-time package,
// so that a recorder in another package takes the same one.
QUARVEL_EXPORT std::recursive_timed_mutex& RecordingLock();

}  // namespace vcl
