// What each channel type does in the exits: one row per type. A row names the type's own log line,
// the side of the message flow it stands on, and its step at each point of the exchange and in each
// message exit. To serve a new channel type, add its row.
//
// The side decides the role line an end logs after its type line where the type is neither a
// sender nor a receiver (a client connection seals as a sender, a requester opens as a receiver),
// and which end the exchange's lines name: an end reports on its partner's side ("Receiving channel
// exit" from the sending side) and closes in its own name.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "log/messages.h"
#include "mq/mq.h"

namespace karvelin {

// The security exit's steps, as both profiles take them.
enum class SecurityStep {
  kNone,     // nothing to do at this point
  kRefuse,   // asked to start although this end's partner always starts: it runs no exit; close
  kStart,    // send this end's first message for the partner
  kRespond,  // open the partner's first message and send this end's answer to it
  kFinish,   // open the partner's answer to the first message this end sent
  // Finish when this end sent the first message, else respond to the partner's: an end that MQ may
  // ask to start (a sender whose partner is a requester) or whose partner may start.
  kFinishOrRespond,
};

// The message exits' steps.
enum class SegmentStep {
  kNone,  // the segment passes untouched, without a look at its length
  kSeal,  // send exit: seal a segment of 300 bytes or more
  kOpen,  // receive exit: restore a sealed segment
};

// Which way this end's messages flow: out from the sending side, in at the receiving side.
enum class ChannelSide { kSending, kReceiving };

struct ChannelRole {
  MQLONG channelType;
  Msg typeLine;          // logged first at every step point
  const char* typeName;  // as the lines of a channel's start and end name it
  ChannelSide side;
  SecurityStep atInitSec;     // security exit, MQXR_INIT_SEC
  SecurityStep atSecMsg;      // security exit, MQXR_SEC_MSG
  SegmentStep inSendExit;     // send exit, MQXR_XMIT
  SegmentStep inReceiveExit;  // receive exit, MQXR_XMIT
  // The receive exit closes the channel on a segment of 300 bytes or more that is not sealed, once
  // the channel's keys are loaded: an end that finishes every exchange itself faces, after a
  // passed exchange, a partner that runs the exit and so seals every such segment.
  bool refusesUnsealed;
};

// The row of `channelType`; a type without a row gets the row of an unknown type, which does
// nothing anywhere.
const ChannelRole& RoleOf(MQLONG channelType);

// Whether `role` is the row of an unknown type.
bool IsUnknownChannelType(const ChannelRole& role);

// Logs the row's type line and, when the step at hand does something (`acting`) and the type is
// not itself a sender or a receiver, the line of its side.
void LogRole(const ChannelRole& role, bool acting);

// The lines the exchange writes at one end, chosen by its side.
struct ExchangeLines {
  Msg partnerFailed;  // the partner's message did not pass, with the status
  Msg partnerPassed;  // it passed
  Msg closing;        // this end closes the channel
};
const ExchangeLines& ExchangeLinesOf(const ChannelRole& role);

// A channel instance as the lines of its start and end name it: its name, its type, and the
// partner MQ gives ("(not given)" when MQ gives none).
struct ChannelNamed {
  std::string channel;
  const char* type;
  std::string partner;
};
ChannelNamed NameChannel(const MQCD& definition, const MQCXP& parms);

// Channel types and the pairs they make.
//
// Two channel types make a channel: messages go out through the sending end's send exit and come
// in through the receiving end's receive exit. MQ asks the receiving end's security exit first to
// start the exchange (MQXR_INIT_SEC) and, when that exit declines, the sending end's; a requester
// is never asked, so in its pairs MQ asks the sending end alone. To serve a new pair, add its row.

// Every channel type with a role row, in the rows' order.
std::span<const MQLONG> KnownChannelTypes();

// Which ends of a pair MQ asks to start the exchange, in turn.
enum class StartOrder {
  kReceivingThenSending,  // the receiving end first, the sending end when it declines
  kSendingAlone,          // the sending end only: the receiving end is a requester
};

struct ChannelPair {
  MQLONG sending;
  MQLONG receiving;
  StartOrder start;
};

// Every pair MQ makes a channel of.
std::span<const ChannelPair> ChannelPairs();

// The pair that `one` and `other` make, in either order; nullopt when they make no channel.
std::optional<ChannelPair> FindChannelPair(MQLONG one, MQLONG other);

// Whether two channel types are ends MQ pairs into one channel.
bool ChannelTypesPair(MQLONG first, MQLONG second);

// The end of `pair` that MQ asks first to start the exchange.
MQLONG AskedFirst(const ChannelPair& pair);

// Whether MQ asks `type`'s security exit to start the exchange in any of its pairs, first or in
// turn: every type but a requester.
bool CanBeAskedToStart(MQLONG type);

// Whether `type` is the sending end of its pairs (a type stands at the same end of all of them);
// false for a type without a pair.
bool IsSendingType(MQLONG type);

}  // namespace karvelin
