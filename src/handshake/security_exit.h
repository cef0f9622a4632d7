// The security exit: switches on the exit reason, writes the lines of the channel's start and end,
// and hands the work to the instance's protection (security_protection.h): profile 1's challenge
// exchange (profile1_security.*) or profile 2's Noise handshake (profile2_security.*), each run as
// the channel type's row says.
#pragma once

#include "handshake/security_protection.h"
#include "mq/exit_call.h"

namespace karvelin {

// One call of the security exit. `asked` is the protection the channel's definition asks for; an
// instance that has a record keeps to the protection that made it.
void SecurityExit(const ExitCall& call, const SecurityProtection& asked);

}  // namespace karvelin
