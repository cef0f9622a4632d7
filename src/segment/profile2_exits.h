// The send and receive exits of a profile-2 channel: every segment, whatever its length, is sealed
// by the send exit and opened by the receive exit under the keys of the channel instance's session,
// which the security exit made and the exit finds through the handle in SecurityUserData.
#pragma once

#include "segment/segment_protection.h"

namespace karvelin {

const SegmentProtection& Profile2SegmentProtection();

}  // namespace karvelin
