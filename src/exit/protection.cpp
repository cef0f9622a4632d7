#include "exit/protection.h"

#include "handshake/profile1_security.h"
#include "handshake/profile2_security.h"
#include "mq/profile2_config.h"
#include "segment/profile1_exits.h"
#include "segment/profile2_exits.h"

namespace karvelin {

Protection ProtectionAskedFor(const MQCD& definition) { return ProtectionAskedFor(ReadSecurityDataWords(definition)); }

// Profile 2 when the channel's SCYDATA has the word PROFILE2, profile 1 otherwise.
Protection ProtectionAskedFor(const SecurityDataWords& words) {
  if (words.profile2) return {Profile2SecurityProtection(), Profile2SegmentProtection()};
  return {Profile1SecurityProtection(), Profile1SegmentProtection()};
}

}  // namespace karvelin
