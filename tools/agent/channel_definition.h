// Channel definitions as the channel agent hands them to an exit, the channel types the agent
// knows, and the pairs of types that make a channel: which end sends the messages and which end's
// security exit is asked first to start the exchange.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mq/mq.h"

namespace karvelin::agent {

struct ChannelType {
  MQLONG type;         // MQCHT_*
  const char* option;  // as the channel program's --type names it
  const char* name;    // as a person reads it
};

// Every channel type the agent runs.
std::span<const ChannelType> ChannelTypes();
// The row of `type` or of the option name `option`; nullopt when there is none.
std::optional<ChannelType> FindChannelType(MQLONG type);
std::optional<ChannelType> FindChannelType(std::string_view option);

// Two channel types that make a channel. Messages go from the sending end to the receiving end:
// out through the sending end's send exit, in through the receiving end's receive exit. Control
// flows go the other way, through the receiving end's send exit and the sending end's receive
// exit.
struct ChannelPair {
  MQLONG sending;
  MQLONG receiving;
};

// Every pair the agent runs: sender-receiver, server-receiver, server-requester, sender-requester
// (a callback), cluster-sender-cluster-receiver and client-connection-server-connection.
std::span<const ChannelPair> ChannelPairs();
// The pair that `one` and `other` make, in either order; nullopt when they make no channel.
std::optional<ChannelPair> FindChannelPair(MQLONG one, MQLONG other);
// Whether `type` is the sending end of its pairs (every type is at the same end of all of its
// pairs); false for a type without a pair.
bool IsSendingType(MQLONG type);

// A requester's security exit is never asked to start the exchange (MQXR_INIT_SEC).
bool CanBeAskedToStart(MQLONG type);
// The end of `pair` whose security exit is asked first to start the exchange: the receiving end,
// or the sending end where the receiving end is a requester.
MQLONG AskedFirst(const ChannelPair& pair);
// Whether `pair` is a client connection's (CLNTCONN and SVRCONN), whose exchange ends by rules of
// its own and whose exits get MQXR_SEC_PARMS after it.
bool IsClientPair(const ChannelPair& pair);

// The settings of a channel definition that the host fills in; each text is blank-padded into its
// field and cut at the field's width.
struct ChannelSettings {
  std::string channelName;
  MQLONG channelType = MQCHT_SENDER;
  std::string queueManagerName;
  std::string securityUserData;
  std::string sendUserData;
  std::string receiveUserData;
  std::string securityExit;
  std::string sendExit;
  std::string receiveExit;
  MQLONG maxMsgLength = 4 * 1024 * 1024;
};

// The channel `channel` of type `type` as queue manager `queueManager` defines it. A
// client-connection definition names no queue manager of its own; its send exit data does.
ChannelSettings ChannelOfType(MQLONG type, std::string_view channel, std::string_view queueManager);

MQCD MakeChannelDefinition(const ChannelSettings& settings);

}  // namespace karvelin::agent
