#include "exit/channel_exit.h"
#include "exit/exit_buffer.h"

namespace karvelin {

void SendExit(PMQCXP /*ChannelExitParms*/, PMQCD /*ChannelDefinition*/, PMQLONG /*DataLength*/,
              PMQLONG /*AgentBufferLength*/, PMQVOID /*AgentBuffer*/, PMQLONG ExitBufferLength,
              PMQPTR ExitBufferAddr) {
  FreeExitBuffer(ExitBufferAddr, ExitBufferLength);
  // Sealing segments is not built yet: every segment passes as the agent gave it.
}

void ReceiveExit(PMQCXP /*ChannelExitParms*/, PMQCD /*ChannelDefinition*/, PMQLONG /*DataLength*/,
                 PMQLONG /*AgentBufferLength*/, PMQVOID /*AgentBuffer*/, PMQLONG ExitBufferLength,
                 PMQPTR ExitBufferAddr) {
  FreeExitBuffer(ExitBufferAddr, ExitBufferLength);
  // Opening sealed segments is not built yet: every segment passes as it arrived.
}

}  // namespace karvelin
