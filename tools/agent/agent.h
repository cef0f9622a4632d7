// A stand-in for the MQ channel agent: it loads an exit library as a channel definition names it,
// keeps one MQCXP per exit instance across calls, fills MQCXP and MQCD for every call and applies
// what the exit answers; it runs the security exchange and carries messages as segments by the
// same rules in this process (tests) and between two processes (the channel program).
#pragma once

#include "agent/channel_definition.h"
#include "agent/exit_instance.h"
#include "agent/exit_library.h"
#include "agent/security_dialog.h"
#include "agent/transfer.h"
