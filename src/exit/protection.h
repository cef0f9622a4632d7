// The protection profiles the exits offer, and the one line that picks a channel's.
#pragma once

#include "handshake/security_protection.h"
#include "mq/mq.h"
#include "mq/profile2_config.h"
#include "segment/segment_protection.h"

namespace karvelin {

// A protection profile as the exits run it: its security exit and its send and receive exits.
struct Protection {
  const SecurityProtection& security;
  const SegmentProtection& segment;
};

// The protection a channel's definition asks for, each profile picked by its one line in
// protection.cpp. An exit instance keeps to the protection that made its record.
Protection ProtectionAskedFor(const MQCD& definition);
// The same from the definition's words, read once for the call.
Protection ProtectionAskedFor(const SecurityDataWords& words);

}  // namespace karvelin
