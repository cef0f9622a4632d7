// The send and receive exits of a profile-1 channel: every transmission segment of 300 bytes or
// more is sealed on the way out and restored on the way in (segment.h), where the channel type's
// row says so.
#pragma once

#include "segment/segment_protection.h"

namespace karvelin {

const SegmentProtection& Profile1SegmentProtection();

}  // namespace karvelin
