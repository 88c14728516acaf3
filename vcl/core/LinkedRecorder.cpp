#include "LinkedRecorder.h"

namespace vcl {

TLinkedRecorder::~TLinkedRecorder() = default;

}  // namespace vcl
