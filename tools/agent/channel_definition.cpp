#include "agent/channel_definition.h"

#include <algorithm>
#include <cstring>

namespace karvelin::agent {

namespace {

constexpr ChannelType kChannelTypes[] = {
    {MQCHT_SENDER, "sender", "sender"},
    {MQCHT_SERVER, "server", "server"},
    {MQCHT_RECEIVER, "receiver", "receiver"},
    {MQCHT_REQUESTER, "requester", "requester"},
    {MQCHT_CLNTCONN, "clntconn", "client-connection"},
    {MQCHT_SVRCONN, "svrconn", "server-connection"},
    {MQCHT_CLUSRCVR, "clusrcvr", "cluster-receiver"},
    {MQCHT_CLUSSDR, "clussdr", "cluster-sender"},
};

// clang-format off
constexpr ChannelPair kChannelPairs[] = {
    {MQCHT_SENDER, MQCHT_RECEIVER},
    {MQCHT_SERVER, MQCHT_RECEIVER},
    {MQCHT_SERVER, MQCHT_REQUESTER},
    {MQCHT_SENDER, MQCHT_REQUESTER},  // a callback: the requester calls, the sender calls back
    {MQCHT_CLUSSDR, MQCHT_CLUSRCVR},
    {MQCHT_CLNTCONN, MQCHT_SVRCONN},
};
// clang-format on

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

std::span<const ChannelPair> ChannelPairs() { return kChannelPairs; }

std::optional<ChannelPair> FindChannelPair(MQLONG one, MQLONG other) {
  for (const ChannelPair& pair : kChannelPairs) {
    if ((pair.sending == one && pair.receiving == other) || (pair.sending == other && pair.receiving == one)) {
      return pair;
    }
  }
  return std::nullopt;
}

bool IsSendingType(MQLONG type) {
  for (const ChannelPair& pair : kChannelPairs) {
    if (pair.sending == type) return true;
  }
  return false;
}

bool CanBeAskedToStart(MQLONG type) { return type != MQCHT_REQUESTER; }

MQLONG AskedFirst(const ChannelPair& pair) { return CanBeAskedToStart(pair.receiving) ? pair.receiving : pair.sending; }

bool IsClientPair(const ChannelPair& pair) { return pair.sending == MQCHT_CLNTCONN && pair.receiving == MQCHT_SVRCONN; }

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
