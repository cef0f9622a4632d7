// The send and receive exits: every transmission segment of 300 bytes or more is sealed on the
// way out and restored on the way in, where the channel type's row says so.
#pragma once

#include "mq/exit_call.h"

namespace karvelin {

void SendExit(const ExitCall& call);
void ReceiveExit(const ExitCall& call);

}  // namespace karvelin
