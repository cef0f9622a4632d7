// The send and receive exits: each switches on the exit reason, hands every transmission segment to
// the instance's protection (segment_protection.h: profile1_exits.* or profile2_exits.*), and
// counts what it carried for the line at the channel's end.
#pragma once

#include "mq/exit_call.h"
#include "segment/segment_protection.h"

namespace karvelin {

// One call of the send or the receive exit. `asked` is the protection the channel's definition asks
// for; an instance that has a record keeps to the protection that made it.
void SendExit(const ExitCall& call, const SegmentProtection& asked);
void ReceiveExit(const ExitCall& call, const SegmentProtection& asked);

}  // namespace karvelin
