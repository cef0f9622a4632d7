// The set-up that the first call of the process runs, whatever its exit type: the ExitState is
// filled from the call's channel definition and the environment, then the log path is composed.
#pragma once

#include "mq/mq.h"

namespace karvelin {

// Runs the first call's set-up exactly once per process (InitExitState, then BuildLogPath), even
// when first calls arrive on several threads at once, and even when it fails part-way; every caller
// returns only after it is done. True when the set-up ran to its end; false, for this call and
// every later one, when it did not (no memory), and ExitState then holds what it had filled.
[[nodiscard]] bool EnsureExitState(const MQCD& channelDefinition) noexcept;

// The set-up steps, in the order the first call runs them. InitExitState throws when no memory can
// be had for an environment variable's value; BuildLogPath takes no memory.
void InitExitState(const MQCD& channelDefinition);
void BuildLogPath();

// Puts the local host name into a 256-byte buffer. Returns 0 on success.
[[nodiscard]] int GetHostName(char* buffer);

}  // namespace karvelin
