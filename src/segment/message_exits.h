// The send and receive exits: each switches on the exit reason, hands every transmission segment to
// the instance's protection (segment_protection.h: profile1_exits.* or profile2_exits.*), and
// counts what it carried for the line at the channel's end.
#pragma once

#include "mq/exit_call.h"

namespace karvelin {

void SendExit(const ExitCall& call);
void ReceiveExit(const ExitCall& call);

}  // namespace karvelin
