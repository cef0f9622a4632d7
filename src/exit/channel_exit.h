// The library's entry: first-call set-up, then dispatch by exit type. The exported C function
// ChannelExit forwards here unchanged.
#pragma once

#include "exit/mq.h"

namespace karvelin {

// Every call of the channel agent. On the first call of the process it fills ExitState from the
// call's channel definition, whatever the exit type; then it hands the call, with its seven
// parameters unchanged, to the handler of its exit type. Results reach the agent only through
// MQCXP, DataLength and the exit buffer. Never throws.
void ChannelExit(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength,
                 PMQLONG AgentBufferLength, PMQVOID AgentBuffer, PMQLONG ExitBufferLength,
                 PMQPTR ExitBufferAddr) noexcept;

// The handlers of the three exit types the library serves; same parameters as ChannelExit.
void SecurityExit(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength,
                  PMQLONG AgentBufferLength, PMQVOID AgentBuffer, PMQLONG ExitBufferLength,
                  PMQPTR ExitBufferAddr);
void SendExit(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength,
              PMQLONG AgentBufferLength, PMQVOID AgentBuffer, PMQLONG ExitBufferLength,
              PMQPTR ExitBufferAddr);
void ReceiveExit(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength,
                 PMQLONG AgentBufferLength, PMQVOID AgentBuffer, PMQLONG ExitBufferLength,
                 PMQPTR ExitBufferAddr);

}  // namespace karvelin
