#include "mq/exit_call.h"

#include "base/secure.h"
#include "log/log.h"
#include "mq/exit_buffer.h"

namespace karvelin {

void CopyBlankTrimmed(char* destination, const char* source, std::size_t maxChars) {
  std::size_t length = 0;
  while (length < maxChars && source[length] != ' ' && source[length] != '\0') {
    destination[length] = source[length];
    ++length;
  }
  destination[length] = '\0';
}

std::uint8_t* ExitCall::HandOverNewExitBuffer(MQLONG size) const {
  void* buffer = exitBufferAddr != nullptr ? AllocateExitBuffer(static_cast<std::size_t>(size)) : nullptr;
  if (buffer == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
    return nullptr;
  }
  HandOverExitBuffer(buffer, size);
  return static_cast<std::uint8_t*>(buffer);
}

void ExitCall::DiscardExitBuffer() const {
  if (exitBufferAddr == nullptr || *exitBufferAddr == nullptr) return;
  if (exitBufferLength != nullptr && *exitBufferLength > 0) {
    Wipe(*exitBufferAddr, static_cast<std::size_t>(*exitBufferLength));
  }
  FreeExitBuffer(exitBufferAddr, exitBufferLength);
}

void AnswerClose(const ExitCall& call) {
  call.Respond(MQXCC_CLOSE_CHANNEL, 0);
  LogMessage(Msg::kReturnClose);
}

void AnswerClose(const ExitCall& call, Msg closingLine) {
  LogMessage(closingLine);
  AnswerClose(call);
}

void AnswerSuppress(const ExitCall& call, MQLONG response2) {
  AnswerSuppressUntold(call, response2);
  LogMessage(Msg::kReturnSuppress);
}

void AnswerSuppressUntold(const ExitCall& call, MQLONG response2) { call.Respond(MQXCC_SUPPRESS_FUNCTION, response2); }

void AnswerSend(const ExitCall& call, MQLONG length) {
  if (call.dataLength != nullptr) *call.dataLength = length;
  call.Respond(MQXCC_SEND_SEC_MSG, MQXR2_USE_EXIT_BUFFER);
  LogMessage(Msg::kReturnSendSecMsg);
}

void AnswerSendAndRequest(const ExitCall& call, MQLONG length) {
  if (call.dataLength != nullptr) *call.dataLength = length;
  call.Respond(MQXCC_SEND_AND_REQUEST_SEC_MSG, MQXR2_USE_EXIT_BUFFER);
  LogMessage(Msg::kReturnSendAndRequest);
}

void AnswerOk(const ExitCall& call, Msg returnLine) {
  call.Respond(MQXCC_OK, 0);
  LogMessage(returnLine);
}

void PassOn(const ExitCall& call, SegmentIn in) {
  const bool agent = in == SegmentIn::kAgentBuffer;
  call.Respond(MQXCC_OK, agent ? MQXR2_USE_AGENT_BUFFER : MQXR2_USE_EXIT_BUFFER);
  LogPlainLine(agent ? Msg::kUsingAgentBuffer : Msg::kUsingExitBuffer);
  LogPlainLine(Msg::kReturnOk);
}

namespace {
thread_local int refusalStatus = 0;
}  // namespace

void CloseAtSegment(const ExitCall& call, int status) {
  refusalStatus = status;
  call.Respond(MQXCC_CLOSE_CHANNEL, MQXR2_USE_AGENT_BUFFER);
}

int TakeRefusalStatus() {
  const int status = refusalStatus;
  refusalStatus = 0;
  return status;
}

std::string ChannelNameOf(const MQCD& definition) {
  char name[MQ_CHANNEL_NAME_LENGTH + 1];
  CopyBlankTrimmed(name, definition.ChannelName, MQ_CHANNEL_NAME_LENGTH);
  return name;
}

bool AllowsUnsealedSegments(const MQCD& definition) {
  char data[MQ_EXIT_DATA_LENGTH + 1];
  CopyBlankTrimmed(data, definition.ReceiveUserData, MQ_EXIT_DATA_LENGTH);
  return std::strcmp(data, kAllowUnsealedKeyword) == 0;
}

std::string PartnerNameOf(const MQCXP& parms) {
  if (parms.Version < MQCXP_VERSION_3) return {};
  char name[MQ_Q_MGR_NAME_LENGTH + 1];
  CopyBlankTrimmed(name, parms.PartnerName, MQ_Q_MGR_NAME_LENGTH);
  return name;
}

}  // namespace karvelin
