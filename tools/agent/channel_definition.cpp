#include "agent/channel_definition.h"

#include <algorithm>
#include <cstring>

namespace karvelin::agent {

namespace {

constexpr ChannelType kChannelTypes[] = {
    {MQCHT_SENDER, "sender", "sender", DialogEnd::kInitiator, MQCHT_RECEIVER},
    {MQCHT_RECEIVER, "receiver", "receiver", DialogEnd::kResponder, MQCHT_SENDER},
    {MQCHT_CLNTCONN, "clntconn", "client-connection", DialogEnd::kInitiator, MQCHT_SVRCONN},
    {MQCHT_SVRCONN, "svrconn", "server-connection", DialogEnd::kResponder, MQCHT_CLNTCONN},
};

template <std::size_t N>
void FillBlankPadded(MQCHAR (&field)[N], std::string_view text) {
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

}  // namespace

std::span<const ChannelType> ChannelTypes() { return kChannelTypes; }

std::optional<ChannelType> FindChannelType(MQLONG type) {
  for (const ChannelType& row : kChannelTypes) {
    if (row.type == type) return row;
  }
  return std::nullopt;
}

std::optional<ChannelType> FindChannelType(std::string_view option) {
  for (const ChannelType& row : kChannelTypes) {
    if (row.option == option) return row;
  }
  return std::nullopt;
}

ChannelSettings ChannelOfType(MQLONG type, std::string_view channel, std::string_view queueManager) {
  ChannelSettings settings;
  settings.channelName = channel;
  settings.channelType = type;
  if (type == MQCHT_CLNTCONN) {
    settings.sendUserData = queueManager;
  } else {
    settings.queueManagerName = queueManager;
  }
  return settings;
}

MQCD MakeChannelDefinition(const ChannelSettings& settings) {
  MQCD definition;
  std::memset(&definition, 0, sizeof definition);
  definition.Version = MQCD_VERSION_1;
  definition.ChannelType = settings.channelType;
  definition.MaxMsgLength = settings.maxMsgLength;
  FillBlankPadded(definition.ChannelName, settings.channelName);
  FillBlankPadded(definition.Desc, "");
  FillBlankPadded(definition.QMgrName, settings.queueManagerName);
  FillBlankPadded(definition.XmitQName, "");
  FillBlankPadded(definition.ShortConnectionName, "");
  FillBlankPadded(definition.MCAName, "");
  FillBlankPadded(definition.ModeName, "");
  FillBlankPadded(definition.TpName, "");
  FillBlankPadded(definition.SecurityExit, settings.securityExit);
  FillBlankPadded(definition.MsgExit, "");
  FillBlankPadded(definition.SendExit, settings.sendExit);
  FillBlankPadded(definition.ReceiveExit, settings.receiveExit);
  FillBlankPadded(definition.SecurityUserData, settings.securityUserData);
  FillBlankPadded(definition.MsgUserData, "");
  FillBlankPadded(definition.SendUserData, settings.sendUserData);
  FillBlankPadded(definition.ReceiveUserData, settings.receiveUserData);
  return definition;
}

}  // namespace karvelin::agent
