#include "mq/channel_roles.h"

#include <algorithm>
#include <array>
#include <cstddef>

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
  LogPlainLine(role.typeLine);
  const Msg sideLine = role.side == kSending ? Msg::kChannelTypeSender : Msg::kChannelTypeReceiver;
  if (acting && !IsUnknownChannelType(role) && role.typeLine != sideLine) LogPlainLine(sideLine);
}

const ExchangeLines& ExchangeLinesOf(const ChannelRole& role) {
  return role.side == kSending ? kSendingSideLines : kReceivingSideLines;
}

ChannelNamed NameChannel(const MQCD& definition, const MQCXP& parms) {
  std::string partner = PartnerNameOf(parms);
  if (partner.empty()) partner = "(not given)";
  return {.channel = ChannelNameOf(definition), .type = RoleOf(definition.ChannelType).typeName, .partner = partner};
}

// Channel types and the pairs they make.

namespace {

// clang-format off
constexpr std::array kPairs = {
    ChannelPair{.sending = MQCHT_SENDER, .receiving = MQCHT_RECEIVER, .start = StartOrder::kReceivingThenSending},
    ChannelPair{.sending = MQCHT_SERVER, .receiving = MQCHT_RECEIVER, .start = StartOrder::kReceivingThenSending},
    ChannelPair{.sending = MQCHT_SERVER, .receiving = MQCHT_REQUESTER, .start = StartOrder::kSendingAlone},
    // A call-back: the requester calls, the sender calls back.
    ChannelPair{.sending = MQCHT_SENDER, .receiving = MQCHT_REQUESTER, .start = StartOrder::kSendingAlone},
    ChannelPair{.sending = MQCHT_CLUSSDR, .receiving = MQCHT_CLUSRCVR, .start = StartOrder::kReceivingThenSending},
    ChannelPair{.sending = MQCHT_CLNTCONN, .receiving = MQCHT_SVRCONN, .start = StartOrder::kReceivingThenSending},
};
// clang-format on

constexpr auto kKnownTypes = [] {
  std::array<MQLONG, kRoles.size()> types{};
  std::ranges::transform(kRoles, types.begin(), &ChannelRole::channelType);
  return types;
}();

constexpr MQLONG AskedFirstOf(const ChannelPair& pair) {
  return pair.start == StartOrder::kReceivingThenSending ? pair.receiving : pair.sending;
}

// The end MQ asks in turn when the first declines; none where the receiving end is a requester.
constexpr std::optional<MQLONG> AskedNextOf(const ChannelPair& pair) {
  if (pair.start == StartOrder::kReceivingThenSending) return pair.sending;
  return std::nullopt;
}

constexpr bool Joins(const ChannelPair& pair, MQLONG one, MQLONG other) {
  return (pair.sending == one && pair.receiving == other) || (pair.sending == other && pair.receiving == one);
}

constexpr const ChannelRole* RowOf(MQLONG type) {
  for (const ChannelRole& role : kRoles) {
    if (role.channelType == type) return &role;
  }
  return nullptr;
}

// What a pair asks of its ends' role rows. Its sending end seals what it sends and opens nothing;
// its receiving end opens what comes in and seals nothing.
constexpr bool SendingEnd(const ChannelRole& role) {
  return role.side == ChannelSide::kSending && role.inSendExit == SegmentStep::kSeal &&
         role.inReceiveExit == SegmentStep::kNone;
}
constexpr bool ReceivingEnd(const ChannelRole& role) {
  return role.side == ChannelSide::kReceiving && role.inSendExit == SegmentStep::kNone &&
         role.inReceiveExit == SegmentStep::kOpen;
}
// The end MQ asks first starts the exchange when asked, and then finishes on what comes back.
constexpr bool Starts(const ChannelRole& role) {
  return role.atInitSec == SecurityStep::kStart &&
         (role.atSecMsg == SecurityStep::kFinish || role.atSecMsg == SecurityStep::kFinishOrRespond);
}
// Its partner responds; asked in turn, it starts, or refuses where its partner always starts.
constexpr bool Answers(const ChannelRole& role) {
  return role.atSecMsg == SecurityStep::kRespond || role.atSecMsg == SecurityStep::kFinishOrRespond;
}
constexpr bool StartsOrRefuses(const ChannelRole& role) {
  return Starts(role) || role.atInitSec == SecurityStep::kRefuse;
}

constexpr bool FitsItsRoles(const ChannelPair& pair) {
  const ChannelRole* sending = RowOf(pair.sending);
  const ChannelRole* receiving = RowOf(pair.receiving);
  if (sending == nullptr || receiving == nullptr || !SendingEnd(*sending) || !ReceivingEnd(*receiving)) return false;
  const bool sendingFirst = AskedFirstOf(pair) == pair.sending;
  const ChannelRole& first = sendingFirst ? *sending : *receiving;
  const ChannelRole& partner = sendingFirst ? *receiving : *sending;
  return Starts(first) && Answers(partner) && (!AskedNextOf(pair) || StartsOrRefuses(partner));
}

static_assert(std::ranges::all_of(kPairs, FitsItsRoles));

// Every type with a row makes a channel, and no pair has two rows.
static_assert(std::ranges::all_of(kRoles, [](const ChannelRole& role) {
  return std::ranges::any_of(kPairs, [&](const ChannelPair& pair) {
    return pair.sending == role.channelType || pair.receiving == role.channelType;
  });
}));
static_assert([] {
  for (std::size_t i = 0; i < kPairs.size(); ++i) {
    for (std::size_t j = i + 1; j < kPairs.size(); ++j) {
      if (Joins(kPairs[i], kPairs[j].sending, kPairs[j].receiving)) return false;
    }
  }
  return true;
}());

}  // namespace

std::span<const MQLONG> KnownChannelTypes() { return kKnownTypes; }

std::span<const ChannelPair> ChannelPairs() { return kPairs; }

std::optional<ChannelPair> FindChannelPair(MQLONG one, MQLONG other) {
  for (const ChannelPair& pair : kPairs) {
    if (Joins(pair, one, other)) return pair;
  }
  return std::nullopt;
}

bool ChannelTypesPair(MQLONG first, MQLONG second) { return FindChannelPair(first, second).has_value(); }

MQLONG AskedFirst(const ChannelPair& pair) { return AskedFirstOf(pair); }

bool CanBeAskedToStart(MQLONG type) {
  return std::ranges::any_of(
      kPairs, [&](const ChannelPair& pair) { return AskedFirstOf(pair) == type || AskedNextOf(pair) == type; });
}

bool IsSendingType(MQLONG type) {
  return std::ranges::any_of(kPairs, [&](const ChannelPair& pair) { return pair.sending == type; });
}

}  // namespace karvelin
