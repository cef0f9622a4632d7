#include "exit/channel_exit.h"

#include <optional>

#include "base/exit_state.h"
#include "exit/first_call.h"
#include "exit/protection.h"
#include "handshake/security_exit.h"
#include "log/log.h"
#include "mq/channel_roles.h"
#include "segment/message_exits.h"

namespace karvelin {

namespace {

bool IsHandledExit(MQLONG exitId) {
  return exitId == MQXT_CHANNEL_SEC_EXIT || exitId == MQXT_CHANNEL_SEND_EXIT || exitId == MQXT_CHANNEL_RCV_EXIT;
}

// Whether the call needs the process's set-up: every call of the exits the library handles but
// the one at channel end, which only releases what the instance holds.
bool RestsOnSetUp(const ExitCall& call) {
  return IsHandledExit(call.parms.ExitId) && call.parms.ExitReason != MQXR_TERM;
}

void Dispatch(const ExitCall& call) {
  switch (call.parms.ExitId) {
    case MQXT_CHANNEL_SEC_EXIT:
      LogMessage(Msg::kSecurityExitStarted);
      SecurityExit(call, ProtectionAskedFor(call.definition).security);
      break;
    case MQXT_CHANNEL_MSG_EXIT:
      LogMessage(Msg::kMessageExitNotHandled);
      break;
    case MQXT_CHANNEL_SEND_EXIT: {
      const SecurityDataWords words = ReadSecurityDataWords(call.definition);
      if (WritesCallLines(words, GetExitState().debug)) LogMessage(Msg::kSendExitStarted);
      SendExit(call, ProtectionAskedFor(words).segment);
      break;
    }
    case MQXT_CHANNEL_RCV_EXIT: {
      const SecurityDataWords words = ReadSecurityDataWords(call.definition);
      if (WritesCallLines(words, GetExitState().debug)) LogMessage(Msg::kReceiveExitStarted);
      ReceiveExit(call, ProtectionAskedFor(words).segment);
      break;
    }
    default:
      break;
  }
}

// Whether the handler ran to its end. Nothing may unwind into the channel agent: whatever a handler
// throws (no memory, above all) stops it here.
bool RanToItsEnd(const ExitCall& call) noexcept {
  try {
    Dispatch(call);
    return true;
  } catch (...) {
    return false;
  }
}

// The answer of a call that did not run to its end, the one each exit gives for a failure of its
// own: the security exit refuses the channel as it does when it has no memory, the send and receive
// exits close it as they do for a segment they cannot seal or open; at channel end, where there is
// nothing left to refuse, the call answers as it always does there. Whatever the slot holds is
// taken back, so that no half-made result reaches the agent.
void AnswerAsFailed(const ExitCall& call) noexcept {
  call.DiscardExitBuffer();
  const bool channelEnd = call.parms.ExitReason == MQXR_TERM;
  switch (call.parms.ExitId) {
    case MQXT_CHANNEL_SEC_EXIT:
      call.Respond(channelEnd ? MQXCC_OK : MQXCC_SUPPRESS_FUNCTION, 0);
      break;
    case MQXT_CHANNEL_SEND_EXIT:
    case MQXT_CHANNEL_RCV_EXIT:
      call.Respond(channelEnd ? MQXCC_OK : MQXCC_CLOSE_CHANNEL, MQXR2_USE_AGENT_BUFFER);
      break;
    default:
      // An exit type the library does not handle has no answer of its own to give.
      break;
  }
  LogMessage(Msg::kCallFailed);
}

// The call's channel as its JSON lines name it.
void DescribeExitCall(const void* described, LogCallFields* fields) {
  const ExitCall& call = *static_cast<const ExitCall*>(described);
  fields->channel = ChannelNameOf(call.definition);
  fields->type = RoleOf(call.definition.ChannelType).typeName;
  fields->partner = PartnerNameOf(call.parms);
}

}  // namespace

void ChannelExit(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength, PMQLONG AgentBufferLength,
                 PMQVOID AgentBuffer, PMQLONG ExitBufferLength, PMQPTR ExitBufferAddr) noexcept {
  // Without a parameter block or a channel definition there is nothing to read or answer.
  if (ChannelExitParms == nullptr || ChannelDefinition == nullptr) return;
  const ExitCall call{.parms = *ChannelExitParms,
                      .definition = *ChannelDefinition,
                      .dataLength = DataLength,
                      .agentBufferLength = AgentBufferLength,
                      .agentBuffer = AgentBuffer,
                      .exitBufferLength = ExitBufferLength,
                      .exitBufferAddr = ExitBufferAddr};
  // The JSON lines name the call they are written in, the set-up's lines of the first call too;
  // the scope ends with the call. A process that writes text alone pays one look at the form.
  const ExitState& state = GetExitState();
  std::optional<CurrentCallScope> current;
  if (state.firstCall.load(std::memory_order_acquire) || state.logFormat != LogFormat::kText) {
    current.emplace(&call, DescribeExitCall);
  }
  // Once the set-up has failed, only the calls that do without it run; every other call of the
  // process is answered as failed, since what it needs of the set-up (the key folder, above all)
  // may be missing.
  const bool setUp = EnsureExitState(*ChannelDefinition);
  if ((setUp || !RestsOnSetUp(call)) && RanToItsEnd(call)) return;
  AnswerAsFailed(call);
}

}  // namespace karvelin
