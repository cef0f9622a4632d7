#include "exit/channel_exit.h"

#include "exit/first_call.h"
#include "handshake/security_exit.h"
#include "log/log.h"
#include "segment/message_exits.h"

namespace karvelin {

void ChannelExit(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength, PMQLONG AgentBufferLength,
                 PMQVOID AgentBuffer, PMQLONG ExitBufferLength, PMQPTR ExitBufferAddr) noexcept {
  // Without a parameter block or a channel definition there is nothing to read or answer.
  if (ChannelExitParms == nullptr || ChannelDefinition == nullptr) return;
  try {
    EnsureExitState(*ChannelDefinition);
    const ExitCall call{.parms = *ChannelExitParms,
                        .definition = *ChannelDefinition,
                        .dataLength = DataLength,
                        .agentBufferLength = AgentBufferLength,
                        .agentBuffer = AgentBuffer,
                        .exitBufferLength = ExitBufferLength,
                        .exitBufferAddr = ExitBufferAddr};
    switch (ChannelExitParms->ExitId) {
      case MQXT_CHANNEL_SEC_EXIT:
        LogMessage(Msg::kSecurityExitStarted);
        SecurityExit(call);
        break;
      case MQXT_CHANNEL_MSG_EXIT:
        LogMessage(Msg::kMessageExitNotHandled);
        break;
      case MQXT_CHANNEL_SEND_EXIT:
        LogMessage(Msg::kSendExitStarted);
        SendExit(call);
        break;
      case MQXT_CHANNEL_RCV_EXIT:
        LogMessage(Msg::kReceiveExitStarted);
        ReceiveExit(call);
        break;
      default:
        break;
    }
  } catch (...) {
    // Nothing may unwind into the channel agent.
  }
}

}  // namespace karvelin
