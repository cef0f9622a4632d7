#include "exit/protection.h"

#include "handshake/profile1_security.h"
#include "handshake/profile2_security.h"
#include "mq/profile2_config.h"
#include "segment/profile1_exits.h"
#include "segment/profile2_exits.h"

namespace karvelin {

// Profile 2 when the channel's SCYDATA has the word PROFILE2, profile 1 otherwise.
Protection ProtectionAskedFor(const MQCD& definition) {
  if (AsksForProfile2(definition)) return {Profile2SecurityProtection(), Profile2SegmentProtection()};
  return {Profile1SecurityProtection(), Profile1SegmentProtection()};
}

}  // namespace karvelin
