// The security exit of a profile-1 channel: at MQXR_INIT it loads the channel's keys; at
// MQXR_INIT_SEC and MQXR_SEC_MSG it runs its end of the challenge exchange (handshake.h) as the role
// row's steps say.
#pragma once

#include "handshake/security_protection.h"

namespace karvelin {

const SecurityProtection& Profile1SecurityProtection();

}  // namespace karvelin
