#include "agent/channel_definition.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace karvelin::agent {

namespace {

// The agent's row of each type the library has a row for, with its option name made from the name
// the library logs it by.
class TypeRows {
 public:
  TypeRows() {
    const std::span<const MQLONG> types = KnownChannelTypes();
    options_.reserve(types.size());
    for (const MQLONG type : types) {
      std::string option = RoleOf(type).typeName;
      constexpr std::string_view kPrefix = "MQCHT_";
      if (option.starts_with(kPrefix)) option.erase(0, kPrefix.size());
      std::ranges::transform(option, option.begin(),
                             [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
      options_.push_back(std::move(option));
    }
    for (std::size_t i = 0; i < types.size(); ++i) rows_.push_back({types[i], options_[i].c_str()});
  }
  std::span<const ChannelType> rows() const { return rows_; }

 private:
  std::vector<std::string> options_;
  std::vector<ChannelType> rows_;
};

template <std::size_t N>
void FillBlankPadded(MQCHAR (&field)[N], std::string_view text) {
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

}  // namespace

std::span<const ChannelType> ChannelTypes() {
  static const TypeRows rows;
  return rows.rows();
}

std::optional<ChannelType> FindChannelType(MQLONG type) {
  for (const ChannelType& row : ChannelTypes()) {
    if (row.type == type) return row;
  }
  return std::nullopt;
}

std::optional<ChannelType> FindChannelType(std::string_view option) {
  for (const ChannelType& row : ChannelTypes()) {
    if (row.option == option) return row;
  }
  return std::nullopt;
}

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
