// The send and receive exits: every transmission segment of 300 bytes or more is sealed on the
// way out and restored on the way in.
#pragma once

#include "mq/mq.h"

namespace karvelin {

// Same parameters as ChannelExit.
void SendExit(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength,
              PMQLONG AgentBufferLength, PMQVOID AgentBuffer, PMQLONG ExitBufferLength,
              PMQPTR ExitBufferAddr);
void ReceiveExit(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength,
                 PMQLONG AgentBufferLength, PMQVOID AgentBuffer, PMQLONG ExitBufferLength,
                 PMQPTR ExitBufferAddr);

}  // namespace karvelin
