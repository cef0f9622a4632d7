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
