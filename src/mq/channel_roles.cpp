#include "mq/channel_roles.h"

#include <algorithm>
#include <array>

#include "log/log.h"
#include "mq/exit_call.h"

namespace karvelin {

namespace {

using enum SecurityStep;
using Seg = SegmentStep;
using enum ChannelSide;

// MQ asks the receiving end to start the exchange, the requester excepted, which is never asked: its
// partner, a server or a sender (on a call-back), starts instead. So every end but a client
// connection starts when asked to; a receiving end that always starts finishes with what comes
// back, and the others finish or respond by what they have sent. A client connection's partner
// always starts, so a client connection asked to start faces a server connection without the exit.
// Each pair then seals what flows from its sending end, which also reserves the room for it. An end
// that always finishes refuses what arrives unsealed; a requester may only have responded, so it
// cannot know that its partner runs the exit.
// clang-format off
constexpr std::array kRoles = {
    ChannelRole{.channelType = MQCHT_SENDER, .typeLine = Msg::kChannelTypeSender, .typeName = "MQCHT_SENDER", .side = kSending,
                .atInitSec = kStart, .atSecMsg = kFinishOrRespond, .inSendExit = Seg::kSeal, .inReceiveExit = Seg::kNone, .refusesUnsealed = false},
    ChannelRole{.channelType = MQCHT_SERVER, .typeLine = Msg::kChannelTypeServer, .typeName = "MQCHT_SERVER", .side = kSending,
                .atInitSec = kStart, .atSecMsg = kFinishOrRespond, .inSendExit = Seg::kSeal, .inReceiveExit = Seg::kNone, .refusesUnsealed = false},
    ChannelRole{.channelType = MQCHT_RECEIVER, .typeLine = Msg::kChannelTypeReceiver, .typeName = "MQCHT_RECEIVER", .side = kReceiving,
                .atInitSec = kStart, .atSecMsg = kFinish, .inSendExit = Seg::kNone, .inReceiveExit = Seg::kOpen, .refusesUnsealed = true},
    ChannelRole{.channelType = MQCHT_REQUESTER, .typeLine = Msg::kChannelTypeRequester, .typeName = "MQCHT_REQUESTER", .side = kReceiving,
                .atInitSec = kStart, .atSecMsg = kFinishOrRespond, .inSendExit = Seg::kNone, .inReceiveExit = Seg::kOpen, .refusesUnsealed = false},
    ChannelRole{.channelType = MQCHT_CLNTCONN, .typeLine = Msg::kChannelTypeClientConnection, .typeName = "MQCHT_CLNTCONN", .side = kSending,
                .atInitSec = kRefuse, .atSecMsg = kRespond, .inSendExit = Seg::kSeal, .inReceiveExit = Seg::kNone, .refusesUnsealed = false},
    ChannelRole{.channelType = MQCHT_SVRCONN, .typeLine = Msg::kChannelTypeServerConnection, .typeName = "MQCHT_SVRCONN", .side = kReceiving,
                .atInitSec = kStart, .atSecMsg = kFinish, .inSendExit = Seg::kNone, .inReceiveExit = Seg::kOpen, .refusesUnsealed = true},
    ChannelRole{.channelType = MQCHT_CLUSRCVR, .typeLine = Msg::kChannelTypeClusterReceiver, .typeName = "MQCHT_CLUSRCVR", .side = kReceiving,
                .atInitSec = kStart, .atSecMsg = kFinish, .inSendExit = Seg::kNone, .inReceiveExit = Seg::kOpen, .refusesUnsealed = true},
    ChannelRole{.channelType = MQCHT_CLUSSDR, .typeLine = Msg::kChannelTypeClusterSender, .typeName = "MQCHT_CLUSSDR", .side = kSending,
                .atInitSec = kStart, .atSecMsg = kFinishOrRespond, .inSendExit = Seg::kSeal, .inReceiveExit = Seg::kNone, .refusesUnsealed = false},
};
// clang-format on

// Only an end that finishes every exchange itself knows, once it passed, that the partner
// seals; and only an end that opens segments can refuse one.
static_assert(std::ranges::all_of(kRoles, [](const ChannelRole& role) {
  return !role.refusesUnsealed || (role.atSecMsg == kFinish && role.inReceiveExit == Seg::kOpen);
}));

constexpr ChannelRole kUnknownRole{.channelType = 0,
                                   .typeLine = Msg::kChannelTypeUnknown,
                                   .typeName = "(unknown type)",
                                   .side = kSending,
                                   .atInitSec = kNone,
                                   .atSecMsg = kNone,
                                   .inSendExit = Seg::kNone,
                                   .inReceiveExit = Seg::kNone,
                                   .refusesUnsealed = false};

constexpr ExchangeLines kSendingSideLines{.partnerFailed = Msg::kReceivingExitFailed,
                                          .partnerPassed = Msg::kReceivingExitPassed,
                                          .closing = Msg::kClosedBySender};
constexpr ExchangeLines kReceivingSideLines{.partnerFailed = Msg::kSendingExitFailed,
                                            .partnerPassed = Msg::kSendingExitPassed,
                                            .closing = Msg::kClosedByReceiver};

}  // namespace

const ChannelRole& RoleOf(MQLONG channelType) {
  for (const ChannelRole& role : kRoles) {
    if (role.channelType == channelType) return role;
  }
  return kUnknownRole;
}

bool IsUnknownChannelType(const ChannelRole& role) { return &role == &kUnknownRole; }

void LogRole(const ChannelRole& role, bool acting) {
  LogMessage(role.typeLine);
  const Msg sideLine = role.side == kSending ? Msg::kChannelTypeSender : Msg::kChannelTypeReceiver;
  if (acting && !IsUnknownChannelType(role) && role.typeLine != sideLine) LogMessage(sideLine);
}

const ExchangeLines& ExchangeLinesOf(const ChannelRole& role) {
  return role.side == kSending ? kSendingSideLines : kReceivingSideLines;
}

ChannelNamed NameChannel(const MQCD& definition, const MQCXP& parms) {
  std::string partner = PartnerNameOf(parms);
  if (partner.empty()) partner = "(not given)";
  return {.channel = ChannelNameOf(definition), .type = RoleOf(definition.ChannelType).typeName, .partner = partner};
}

}  // namespace karvelin
