// The security exit: loads the channel's keys when it starts, then runs its end of the challenge
// exchange.
#pragma once

#include "mq/mq.h"

namespace karvelin {

// Same parameters as ChannelExit.
void SecurityExit(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength,
                  PMQLONG AgentBufferLength, PMQVOID AgentBuffer, PMQLONG ExitBufferLength,
                  PMQPTR ExitBufferAddr);

}  // namespace karvelin
