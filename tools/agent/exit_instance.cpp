#include "agent/exit_instance.h"

#include <algorithm>
#include <cstring>

namespace karvelin::agent {

bool EndsChannel(MQLONG response) { return response == MQXCC_SUPPRESS_FUNCTION || response == MQXCC_CLOSE_CHANNEL; }

ExitInstance::ExitInstance(MQ_CHANNEL_EXIT* entry, MQLONG exitId, MQCD* channelDefinition, MQLONG maxSegmentLength)
    : entry_(entry), channelDefinition_(channelDefinition) {
  std::memcpy(parms_.StrucId, MQCXP_STRUC_ID, sizeof parms_.StrucId);
  parms_.Version = MQCXP_VERSION_9;
  parms_.ExitId = exitId;
  parms_.MaxSegmentLength = maxSegmentLength;
  parms_.ExitNumber = 1;
  // ExitData carries the user data of this exit's own type.
  const MQCHAR* exitData = channelDefinition->SecurityUserData;
  if (exitId == MQXT_CHANNEL_SEND_EXIT) exitData = channelDefinition->SendUserData;
  if (exitId == MQXT_CHANNEL_RCV_EXIT) exitData = channelDefinition->ReceiveUserData;
  if (exitId == MQXT_CHANNEL_MSG_EXIT) exitData = channelDefinition->MsgUserData;
  std::memcpy(parms_.ExitData, exitData, sizeof parms_.ExitData);
  std::memset(parms_.PartnerName, ' ', sizeof parms_.PartnerName);
}

ExitInstance::~ExitInstance() {
  if (active_) Call(MQXR_TERM);
}

MQLONG ExitInstance::CallInPlace(MQLONG reason, std::span<std::uint8_t> agentBuffer, MQLONG dataLength) {
  active_ = reason != MQXR_TERM;
  parms_.ExitReason = reason;
  // ExitResponse is left as the exit's last call left it: only ExitResponse2 and Feedback are
  // reset on entry.
  parms_.ExitResponse2 = MQXR2_USE_AGENT_BUFFER;
  parms_.Feedback = 0;
  std::memset(parms_.PartnerName, ' ', sizeof parms_.PartnerName);
  if (reason != MQXR_INIT) {
    std::memcpy(parms_.PartnerName, partner_.data(), std::min(partner_.size(), sizeof parms_.PartnerName));
  }

  // The channel agent hands the exit a private copy of its definition for every call.
  MQCD definition = *channelDefinition_;
  dataLength_ = dataLength;
  MQLONG agentBufferLength = static_cast<MQLONG>(agentBuffer.size());
  entry_(&parms_, &definition, &dataLength_, &agentBufferLength, agentBuffer.data(), &exitBufferLength_, &exitBuffer_);
  // Changes to the exit user data fields are kept for the channel's later calls of any exit; the
  // rest of the copy goes.
  std::memcpy(channelDefinition_->SecurityUserData, definition.SecurityUserData, sizeof definition.SecurityUserData);
  std::memcpy(channelDefinition_->MsgUserData, definition.MsgUserData, sizeof definition.MsgUserData);
  std::memcpy(channelDefinition_->SendUserData, definition.SendUserData, sizeof definition.SendUserData);
  std::memcpy(channelDefinition_->ReceiveUserData, definition.ReceiveUserData, sizeof definition.ReceiveUserData);
  return parms_.ExitResponse;
}

CallResult ExitInstance::Call(MQLONG reason, const std::vector<std::uint8_t>& data) {
  CallResult result;
  result.agentBuffer.assign(data.begin(), data.end());
  const MQLONG room = agentBufferLength_ > 0 ? agentBufferLength_ : parms_.MaxSegmentLength;
  result.agentBuffer.resize(std::max<std::size_t>(data.size(), static_cast<std::size_t>(std::max<MQLONG>(room, 0))));
  CallInPlace(reason, result.agentBuffer, static_cast<MQLONG>(data.size()));
  const MQLONG dataLength = dataLength_;

  result.exitResponse = parms_.ExitResponse;
  result.exitResponse2 = parms_.ExitResponse2;
  result.feedback = parms_.Feedback;
  result.dataLength = dataLength;
  result.usedExitBuffer = (parms_.ExitResponse2 & MQXR2_USE_EXIT_BUFFER) != 0;
  const auto length = static_cast<std::size_t>(std::max<MQLONG>(dataLength, 0));
  if (result.usedExitBuffer) {
    if (exitBuffer_ != nullptr) {
      const auto* bytes = static_cast<const std::uint8_t*>(exitBuffer_);
      result.data.assign(bytes, bytes + length);
    }
  } else {
    result.data.assign(
        result.agentBuffer.begin(),
        result.agentBuffer.begin() + static_cast<std::ptrdiff_t>(std::min(length, result.agentBuffer.size())));
  }
  return result;
}

void EndChannel(std::initializer_list<ExitInstance*> exits) {
  for (ExitInstance* exit : exits) {
    if (exit != nullptr) exit->Call(MQXR_TERM);
  }
}

}  // namespace karvelin::agent
