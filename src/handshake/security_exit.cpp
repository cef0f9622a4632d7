#include "handshake/security_exit.h"

#include <new>

#include "base/status.h"
#include "handshake/handshake.h"
#include "keys/channel_keys.h"
#include "keys/key_files.h"
#include "log/log.h"
#include "mq/channel_roles.h"
#include "mq/exit_buffer.h"

namespace karvelin {

namespace {

inline constexpr MQLONG kSecurityBufferSize = 1024;

// The exchange of one security-exit instance: the working record and the challenge it sent.
struct SecurityInstance {
  HandshakeContext live;
  HandshakeContext saved;
};
using SecurityRecord = InstanceRecord<SecurityInstance>;

// The instance's record, made when first needed; null when no memory can be had.
SecurityInstance* EnsureInstance(MQCXP& parms) {
  if (SecurityInstance* instance = SecurityRecord::Find(parms)) return instance;
  auto* instance = new (std::nothrow) SecurityInstance;
  if (instance != nullptr) SecurityRecord::Keep(parms, instance);
  return instance;
}

// The received message, or none when the agent's buffer does not hold the length it reports.
const std::uint8_t* ReceivedData(const ExitCall& call) { return call.LengthFitsAgentBuffer() ? call.bytes() : nullptr; }

// MQXR_INIT: the channel starts; its keys are loaded, or the channel is refused.
void InitializeChannel(const ExitCall& call) {
  LogMessage(Msg::kSecurityReasonInit);
  const int loaded = LoadKeys(ChannelNameOf(call.definition));
  call.parms.Feedback = 0;
  if (loaded != status::kOk) {
    LogMessage(Msg::kKeysUnreadable, ErrorCode(loaded));
    call.Respond(MQXCC_SUPPRESS_FUNCTION, 0);
    return;
  }
  call.Respond(MQXCC_OK, 0);
  LogMessage(Msg::kSecurityReturnOk);
}

// Hands a new 1024-byte buffer to the agent's slot, or logs that none could be had.
std::uint8_t* NewSecurityBuffer(const ExitCall& call) {
  void* buffer = call.exitBufferAddr != nullptr ? AllocateExitBuffer(kSecurityBufferSize) : nullptr;
  if (buffer == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
    return nullptr;
  }
  call.HandOverExitBuffer(buffer, kSecurityBufferSize);
  return static_cast<std::uint8_t*>(buffer);
}

// The receiving end makes a challenge and sends it sealed for the partner.
void ChallengeStep(const ExitCall& call) {
  SecurityInstance* instance = EnsureInstance(call.parms);
  std::uint8_t* buffer = nullptr;
  if (instance == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
  } else {
    buffer = NewSecurityBuffer(call);
  }
  if (buffer == nullptr) {
    call.Respond(MQXCC_SUPPRESS_FUNCTION, 0);
    return;
  }
  const auto keys = KeysOfChannel(ChannelNameOf(call.definition)).Current();
  MQLONG hamLength = 0;
  int built = NewChallenge(&instance->live);
  if (built == status::kOk) {
    // Kept before sealing, which leaves the live content zeroed.
    instance->saved = instance->live;
    built = BuildHam(buffer, &hamLength, &instance->live, *keys);
  }
  if (built != status::kOk) {
    LogMessage(Msg::kHamBuildFailedWithCode, ErrorCode(built));
    call.Respond(MQXCC_SUPPRESS_FUNCTION, MQXR2_USE_EXIT_BUFFER);
    return;
  }
  if (call.dataLength != nullptr) *call.dataLength = hamLength;
  call.Respond(MQXCC_SEND_AND_REQUEST_SEC_MSG, MQXR2_USE_EXIT_BUFFER);
  LogMessage(Msg::kReturnSendAndRequest);
}

// The sending end opens the partner's challenge and sends it back sealed the other way.
void AnswerStep(const ExitCall& call) {
  SecurityInstance* instance = EnsureInstance(call.parms);
  if (instance == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
    call.Respond(MQXCC_SUPPRESS_FUNCTION, 0);
    LogMessage(Msg::kReturnSuppress);
    return;
  }
  const auto keys = KeysOfChannel(ChannelNameOf(call.definition)).Current();
  const int checked = CheckHam(&instance->live, ReceivedData(call), call.length(), *keys);
  if (checked != status::kOk) {
    LogMessage(Msg::kPartnerChallengeFailed, ErrorCode(checked));
    LogMessage(Msg::kClosedBySender);
    call.Respond(MQXCC_CLOSE_CHANNEL, 0);
    LogMessage(Msg::kReturnClose);
    return;
  }
  LogMessage(Msg::kPartnerChallengePassed);
  std::uint8_t* buffer = NewSecurityBuffer(call);
  if (buffer == nullptr) {
    call.Respond(MQXCC_SUPPRESS_FUNCTION, 0);
    LogMessage(Msg::kReturnSuppress);
    return;
  }
  MQLONG hamLength = 0;
  if (BuildHam(buffer, &hamLength, &instance->live, *keys) != status::kOk) {
    LogMessage(Msg::kHamBuildFailed);
    call.Respond(MQXCC_SUPPRESS_FUNCTION, MQXR2_USE_EXIT_BUFFER);
    LogMessage(Msg::kReturnSuppress);
    return;
  }
  if (call.dataLength != nullptr) *call.dataLength = hamLength;
  call.Respond(MQXCC_SEND_SEC_MSG, MQXR2_USE_EXIT_BUFFER);
  LogMessage(Msg::kReturnSendSecMsg);
}

// The receiving end opens the answer and compares it with the challenge it sent.
void CheckStep(const ExitCall& call) {
  SecurityInstance* instance = EnsureInstance(call.parms);
  if (instance == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
    call.Respond(MQXCC_SUPPRESS_FUNCTION, 0);
    LogMessage(Msg::kReturnSuppress);
    return;
  }
  const auto keys = KeysOfChannel(ChannelNameOf(call.definition)).Current();
  const int checked = CheckAnswer(&instance->live, instance->saved, ReceivedData(call), call.length(), *keys);
  if (checked != status::kOk) {
    LogMessage(Msg::kPartnerAnswerFailed, ErrorCode(checked));
    LogMessage(Msg::kClosedByReceiver);
    call.Respond(MQXCC_CLOSE_CHANNEL, 0);
    LogMessage(Msg::kReturnClose);
    return;
  }
  LogMessage(Msg::kPartnerAnswerPassed);
  call.Respond(MQXCC_OK, 0);
  LogMessage(Msg::kReturnOk);
}

// A sender is asked to start an exchange only when its partner did not: the partner has proved
// nothing, and segments sealed for it would reach a queue manager that cannot open them.
void RefuseUnprovenPartner(const ExitCall& call) {
  LogMessage(Msg::kPartnerDidNotStart);
  LogMessage(Msg::kClosedBySender);
  call.Respond(MQXCC_CLOSE_CHANNEL, 0);
  LogMessage(Msg::kReturnClose);
}

void RunStep(const ExitCall& call, SecurityStep step) {
  switch (step) {
    case SecurityStep::kNone:
      break;
    case SecurityStep::kRefuse:
      RefuseUnprovenPartner(call);
      break;
    case SecurityStep::kChallenge:
      ChallengeStep(call);
      break;
    case SecurityStep::kAnswer:
      AnswerStep(call);
      break;
    case SecurityStep::kCheck:
      CheckStep(call);
      break;
  }
}

// The step of the channel's type at this point of the exchange.
void AtExchangePoint(const ExitCall& call, Msg reasonLine, SecurityStep ChannelRole::*point) {
  LogMessage(reasonLine);
  const ChannelRole& role = RoleOf(call.definition.ChannelType);
  const SecurityStep step = role.*point;
  LogRole(role, step != SecurityStep::kNone);
  RunStep(call, step);
}

}  // namespace

void SecurityExit(const ExitCall& call) {
  FreeExitBuffer(call.exitBufferAddr, call.exitBufferLength);
  switch (call.parms.ExitReason) {
    case MQXR_INIT:
      InitializeChannel(call);
      break;
    case MQXR_TERM:
      LogMessage(Msg::kSecurityReasonTerm);
      SecurityRecord::Release(call.parms);
      call.parms.ExitResponse = MQXCC_OK;
      LogMessage(Msg::kSecurityReturnOk);
      break;
    case MQXR_MSG:
      LogMessage(Msg::kSecurityReasonMsg);
      LogMessage(Msg::kSecurityReturnOk);
      break;
    case MQXR_XMIT:
      LogMessage(Msg::kSecurityReasonXmit);
      LogMessage(Msg::kSecurityReturnOk);
      break;
    case MQXR_INIT_SEC:
      AtExchangePoint(call, Msg::kSecurityReasonInitSec, &ChannelRole::atInitSec);
      break;
    case MQXR_SEC_MSG:
      AtExchangePoint(call, Msg::kSecurityReasonSecMsg, &ChannelRole::atSecMsg);
      break;
    case MQXR_SEC_PARMS:
      // A client connection's exits are called so at both ends once the exchange is over, to see
      // the connection's credentials (MQCSP); there is nothing to check or to send.
      LogMessage(Msg::kSecurityReasonSecParms);
      call.Respond(MQXCC_OK, 0);
      LogMessage(Msg::kSecurityReturnOk);
      break;
    case MQXR_RETRY:
      LogMessage(Msg::kSecurityReasonRetry);
      break;
    default:
      LogMessage(Msg::kSecurityReasonUnknown);
      break;
  }
}

}  // namespace karvelin
