// What each channel type does in the exits: one row per type. A row names the type's own log line,
// the line of the role it acts as where that is another type's (a client connection answers and
// seals as a sender; a server connection, and a server, check as a receiver), and its step at each
// point of the exchange. To serve a new channel type, add its row.
#pragma once

#include <optional>

#include "log/messages.h"
#include "mq/mq.h"

namespace karvelin {

// The security exit's steps.
enum class SecurityStep {
  kNone,       // nothing to do at this point
  kRefuse,     // a sender asked to start: its partner did not start the exchange; close
  kChallenge,  // send a fresh challenge sealed for the partner
  kAnswer,     // open the partner's challenge and send it back sealed
  kCheck,      // open the answer and compare it with the challenge sent
};

// The message exits' steps.
enum class SegmentStep {
  kNone,  // the segment passes untouched, without a look at its length
  kSeal,  // send exit: seal a segment of 300 bytes or more
  kOpen,  // receive exit: restore a sealed segment
};

struct ChannelRole {
  MQLONG channelType;
  Msg typeLine;                 // logged first at every step point
  std::optional<Msg> roleLine;  // logged next, before a step other than kNone
  SecurityStep atInitSec;       // security exit, MQXR_INIT_SEC
  SecurityStep atSecMsg;        // security exit, MQXR_SEC_MSG
  SegmentStep inSendExit;       // send exit, MQXR_XMIT
  SegmentStep inReceiveExit;    // receive exit, MQXR_XMIT
};

// The row of `channelType`; a type without a row gets the row of an unknown type, which does
// nothing anywhere.
const ChannelRole& RoleOf(MQLONG channelType);

// Whether `role` is the row of an unknown type.
bool IsUnknownChannelType(const ChannelRole& role);

// Logs the row's type line and, when the step at hand does something (`acting`), its role line.
void LogRole(const ChannelRole& role, bool acting);

}  // namespace karvelin
