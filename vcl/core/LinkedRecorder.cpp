/*
 * Defines the recorder base's destructor out of line and provides the process-wide recording lock.
 */
#include "LinkedRecorder.h"

namespace vcl {

TLinkedRecorder::~TLinkedRecorder() = default;

std::recursive_timed_mutex& RecordingLock() {
  static std::recursive_timed_mutex Lock;
  return Lock;
}

}  // namespace vcl
