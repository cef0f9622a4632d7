// The send and receive exits of a profile-2 channel: every segment, whatever its length, is sealed
// by the send exit and opened by the receive exit under the keys of the channel instance's session,
// which the security exit made and the exit finds through the handle in SecurityUserData.
#pragma once

#include <memory>

#include "mq/exit_call.h"
#include "mq/profile2_sessions.h"

namespace karvelin {

// What a message exit instance of a profile-2 channel keeps: its session, once bound at the first
// segment, and whether its first segment opened (the receive exit tells it once).
struct Profile2Binding {
  std::shared_ptr<Profile2Session> session;
  bool firstOpened = false;
};

// One segment (MQXR_XMIT) through the send exit (kSend) or the receive exit (kReceive): true when
// it was sealed or opened and handed on; false when the channel was closed (its line written,
// nothing handed on). A null binding (no memory for the instance) closes the channel.
bool Profile2Transmit(const ExitCall& call, Profile2Direction direction, Profile2Binding* binding);

}  // namespace karvelin
