#include "mq/channel_roles.h"

#include <array>

#include "log/log.h"

namespace karvelin {

namespace {

using enum SecurityStep;
using Seg = SegmentStep;

// A server checks its partner as a receiver does but never challenges, and neither seals nor
// opens segments; a requester takes no part.
// clang-format off
constexpr std::array kRoles = {
    ChannelRole{.channelType = MQCHT_SENDER, .typeLine = Msg::kChannelTypeSender, .roleLine = std::nullopt,
                .atInitSec = kRefuse, .atSecMsg = kAnswer, .inSendExit = Seg::kSeal, .inReceiveExit = Seg::kNone},
    ChannelRole{.channelType = MQCHT_SERVER, .typeLine = Msg::kChannelTypeServer, .roleLine = Msg::kChannelTypeReceiver,
                .atInitSec = kNone, .atSecMsg = kCheck, .inSendExit = Seg::kNone, .inReceiveExit = Seg::kNone},
    ChannelRole{.channelType = MQCHT_RECEIVER, .typeLine = Msg::kChannelTypeReceiver, .roleLine = std::nullopt,
                .atInitSec = kChallenge, .atSecMsg = kCheck, .inSendExit = Seg::kNone, .inReceiveExit = Seg::kOpen},
    ChannelRole{.channelType = MQCHT_REQUESTER, .typeLine = Msg::kChannelTypeRequester, .roleLine = std::nullopt,
                .atInitSec = kNone, .atSecMsg = kNone, .inSendExit = Seg::kNone, .inReceiveExit = Seg::kNone},
    ChannelRole{.channelType = MQCHT_CLNTCONN, .typeLine = Msg::kChannelTypeClientConnection,
                .roleLine = Msg::kChannelTypeSender, .atInitSec = kNone, .atSecMsg = kAnswer,
                .inSendExit = Seg::kSeal, .inReceiveExit = Seg::kNone},
    ChannelRole{.channelType = MQCHT_SVRCONN, .typeLine = Msg::kChannelTypeServerConnection,
                .roleLine = Msg::kChannelTypeReceiver, .atInitSec = kChallenge, .atSecMsg = kCheck,
                .inSendExit = Seg::kNone, .inReceiveExit = Seg::kOpen},
};
// clang-format on

constexpr ChannelRole kUnknownRole{.channelType = 0,
                                   .typeLine = Msg::kChannelTypeUnknown,
                                   .roleLine = std::nullopt,
                                   .atInitSec = kNone,
                                   .atSecMsg = kNone,
                                   .inSendExit = Seg::kNone,
                                   .inReceiveExit = Seg::kNone};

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
  if (acting && role.roleLine.has_value()) LogMessage(*role.roleLine);
}

}  // namespace karvelin
