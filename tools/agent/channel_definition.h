// Channel definitions as the channel agent hands them to an exit, and the channel types the agent
// knows: what each is called, which end of the security exchange it is and what type its partner
// end has.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mq/mq.h"

namespace karvelin::agent {

// The two ends of a channel's security exchange: the responding end (receiver, server-connection)
// is asked to start it; the initiating end (sender, client-connection) answers.
enum class DialogEnd { kResponder, kInitiator };

struct ChannelType {
  MQLONG type;         // MQCHT_*
  const char* option;  // as the channel program's --type names it
  const char* name;    // as a person reads it
  DialogEnd end;       // its end of the security exchange; the initiator sends the messages
  MQLONG partner;      // the type of the channel's other end
};

// Every channel type the agent runs.
std::span<const ChannelType> ChannelTypes();
// The row of `type` or of the option name `option`; nullopt when there is none.
std::optional<ChannelType> FindChannelType(MQLONG type);
std::optional<ChannelType> FindChannelType(std::string_view option);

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
