// The security exit: loads the channel's keys when it starts, then runs its end of the challenge
// exchange as its channel type's row says.
#pragma once

#include "mq/exit_call.h"

namespace karvelin {

void SecurityExit(const ExitCall& call);

}  // namespace karvelin
