#include "exit/channel_exit.h"
#include "exit/exit_buffer.h"

namespace karvelin {

void SecurityExit(PMQCXP /*ChannelExitParms*/, PMQCD /*ChannelDefinition*/, PMQLONG /*DataLength*/,
                  PMQLONG /*AgentBufferLength*/, PMQVOID /*AgentBuffer*/, PMQLONG ExitBufferLength,
                  PMQPTR ExitBufferAddr) {
  FreeExitBuffer(ExitBufferAddr, ExitBufferLength);
  // Key loading and the challenge exchange are not built yet: the call ends here.
}

}  // namespace karvelin
