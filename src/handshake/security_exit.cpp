#include "base/status.h"
#include "crypto/key_files.h"
#include "exit/channel_exit.h"
#include "exit/exit_buffer.h"
#include "log/log.h"

namespace karvelin {

namespace {

// MQXR_INIT: the channel starts; its keys are loaded, or the channel is refused.
void InitializeChannel(MQCXP& parms) {
  LogMessage(Msg::kSecurityReasonInit);
  const int loaded = LoadKeys();
  parms.Feedback = 0;
  parms.ExitResponse2 = 0;
  if (loaded != status::kOk) {
    LogMessage(Msg::kKeysUnreadable, ErrorCode(loaded));
    parms.ExitResponse = MQXCC_SUPPRESS_FUNCTION;
    return;
  }
  parms.ExitResponse = MQXCC_OK;
  LogMessage(Msg::kSecurityReturnOk);
}

}  // namespace

void SecurityExit(PMQCXP ChannelExitParms, PMQCD /*ChannelDefinition*/, PMQLONG /*DataLength*/,
                  PMQLONG /*AgentBufferLength*/, PMQVOID /*AgentBuffer*/, PMQLONG ExitBufferLength,
                  PMQPTR ExitBufferAddr) {
  FreeExitBuffer(ExitBufferAddr, ExitBufferLength);
  switch (ChannelExitParms->ExitReason) {
    case MQXR_INIT:
      InitializeChannel(*ChannelExitParms);
      break;
    default:
      // The challenge exchange is not built yet: other reasons end here.
      break;
  }
}

}  // namespace karvelin
