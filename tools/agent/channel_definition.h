// Channel definitions as the channel agent hands them to an exit, the channel types the agent
// knows, and the pairs of types that make a channel: which end sends the messages and which end's
// security exit is asked first to start the exchange. Types and pairs are the library's own
// (mq/channel_roles.h), so the agent runs exactly the types the exits serve.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mq/channel_roles.h"
#include "mq/mq.h"

namespace karvelin::agent {

struct ChannelType {
  MQLONG type;         // MQCHT_*
  const char* option;  // as the channel program's --type names it, and the agent's texts: the
                       // constant's name without MQCHT_, in lower case ("clntconn")
};

// Every channel type the agent runs: every type the library has a row for, in the rows' order.
std::span<const ChannelType> ChannelTypes();
// The row of `type` or of the option name `option`; nullopt when there is none.
std::optional<ChannelType> FindChannelType(MQLONG type);
std::optional<ChannelType> FindChannelType(std::string_view option);

// Two channel types that make a channel. Messages go from the sending end to the receiving end:
// out through the sending end's send exit, in through the receiving end's receive exit. Control
// flows go the other way, through the receiving end's send exit and the sending end's receive
// exit. ChannelPairs lists every pair the agent runs; FindChannelPair finds the pair two types
// make, in either order; IsSendingType says whether a type is the sending end of its pairs;
// CanBeAskedToStart whether MQ ever asks its security exit to start the exchange (MQXR_INIT_SEC:
// never a requester); AskedFirst which end of a pair MQ asks first (the receiving end, or the
// sending end where the receiving end is a requester).
using karvelin::AskedFirst;
using karvelin::CanBeAskedToStart;
using karvelin::ChannelPair;
using karvelin::ChannelPairs;
using karvelin::FindChannelPair;
using karvelin::IsSendingType;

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
