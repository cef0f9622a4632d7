// The library's entry: first-call set-up, then dispatch by exit type. The exported C function
// ChannelExit forwards here unchanged.
#pragma once

#include "mq/mq.h"

namespace karvelin {

// Every call of the channel agent. On the first call of the process it fills ExitState from the
// call's channel definition, whatever the exit type; then it hands the call to the handler of its
// exit type. Results reach the agent only through MQCXP, DataLength and the exit buffer. Never
// throws: a call that cannot run to its end (no memory, or a set-up that failed) is answered as a
// failure of its exit, with the line 002 E.
void ChannelExit(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength, PMQLONG AgentBufferLength,
                 PMQVOID AgentBuffer, PMQLONG ExitBufferLength, PMQPTR ExitBufferAddr) noexcept;

}  // namespace karvelin
