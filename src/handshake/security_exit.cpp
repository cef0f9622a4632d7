#include <cstring>
#include <memory>
#include <new>

#include "base/status.h"
#include "exit/channel_exit.h"
#include "exit/exit_buffer.h"
#include "exit/exit_state.h"
#include "handshake/handshake.h"
#include "keys/key_files.h"
#include "log/log.h"

namespace karvelin {

namespace {

inline constexpr MQLONG kSecurityBufferSize = 1024;

// The exchange of one security-exit instance: the working record and the challenge it sent. Its
// address lives in the instance's ExitUserArea, which MQ zeroes before the instance's first call
// and keeps between its calls, so channels whose exchanges interleave never mix them up.
struct SecurityInstance {
  HandshakeContext live;
  HandshakeContext saved;
};
static_assert(sizeof(SecurityInstance*) <= MQ_EXIT_USER_AREA_LENGTH);

SecurityInstance* FindInstance(const MQCXP& parms) {
  SecurityInstance* instance = nullptr;
  std::memcpy(&instance, parms.ExitUserArea, sizeof instance);
  return instance;
}

// The instance's record, made when first needed; null when no memory can be had.
SecurityInstance* EnsureInstance(MQCXP& parms) {
  if (SecurityInstance* instance = FindInstance(parms)) return instance;
  auto* instance = new (std::nothrow) SecurityInstance;
  if (instance != nullptr) std::memcpy(parms.ExitUserArea, &instance, sizeof instance);
  return instance;
}

void ReleaseInstance(MQCXP& parms) {
  delete FindInstance(parms);
  std::memset(parms.ExitUserArea, 0, sizeof parms.ExitUserArea);
}

struct Call {
  MQCXP& parms;
  MQCD& definition;
  PMQLONG dataLength;
  PMQLONG agentBufferLength;
  PMQVOID agentBuffer;
  PMQLONG exitBufferLength;
  PMQPTR exitBufferAddr;

  // The received message, or none when the agent's buffer does not hold the length it reports.
  const std::uint8_t* data() const {
    if (agentBufferLength != nullptr && length() > *agentBufferLength) return nullptr;
    return static_cast<const std::uint8_t*>(agentBuffer);
  }
  MQLONG length() const { return dataLength != nullptr ? *dataLength : 0; }
};

void Respond(Call& call, MQLONG response, MQLONG response2) {
  call.parms.ExitResponse = response;
  call.parms.ExitResponse2 = response2;
}

// MQXR_INIT: the channel starts; its keys are loaded, or the channel is refused.
void InitializeChannel(Call& call) {
  LogMessage(Msg::kSecurityReasonInit);
  const int loaded = LoadKeys(ChannelNameOf(call.definition));
  call.parms.Feedback = 0;
  if (loaded != status::kOk) {
    LogMessage(Msg::kKeysUnreadable, ErrorCode(loaded));
    Respond(call, MQXCC_SUPPRESS_FUNCTION, 0);
    return;
  }
  Respond(call, MQXCC_OK, 0);
  LogMessage(Msg::kSecurityReturnOk);
}

// Hands a new 1024-byte buffer to the agent's slot, or logs that none could be had.
std::uint8_t* NewSecurityBuffer(Call& call) {
  void* buffer = call.exitBufferAddr != nullptr ? AllocateExitBuffer(kSecurityBufferSize) : nullptr;
  if (buffer == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
    return nullptr;
  }
  *call.exitBufferAddr = buffer;
  if (call.exitBufferLength != nullptr) *call.exitBufferLength = kSecurityBufferSize;
  return static_cast<std::uint8_t*>(buffer);
}

// The receiving end makes a challenge and sends it sealed for the partner.
void ChallengeStep(Call& call) {
  SecurityInstance* instance = EnsureInstance(call.parms);
  std::uint8_t* buffer = nullptr;
  if (instance == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
  } else {
    buffer = NewSecurityBuffer(call);
  }
  if (buffer == nullptr) {
    Respond(call, MQXCC_SUPPRESS_FUNCTION, 0);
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
    Respond(call, MQXCC_SUPPRESS_FUNCTION, MQXR2_USE_EXIT_BUFFER);
    return;
  }
  if (call.dataLength != nullptr) *call.dataLength = hamLength;
  Respond(call, MQXCC_SEND_AND_REQUEST_SEC_MSG, MQXR2_USE_EXIT_BUFFER);
  LogMessage(Msg::kReturnSendAndRequest);
}

// The sending end opens the partner's challenge and sends it back sealed the other way.
void AnswerStep(Call& call) {
  SecurityInstance* instance = EnsureInstance(call.parms);
  if (instance == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
    Respond(call, MQXCC_SUPPRESS_FUNCTION, 0);
    LogMessage(Msg::kReturnSuppress);
    return;
  }
  const auto keys = KeysOfChannel(ChannelNameOf(call.definition)).Current();
  const int checked = CheckHam(&instance->live, call.data(), call.length(), *keys);
  if (checked != status::kOk) {
    LogMessage(Msg::kPartnerChallengeFailed, ErrorCode(checked));
    LogMessage(Msg::kClosedBySender);
    Respond(call, MQXCC_CLOSE_CHANNEL, 0);
    LogMessage(Msg::kReturnClose);
    return;
  }
  LogMessage(Msg::kPartnerChallengePassed);
  std::uint8_t* buffer = NewSecurityBuffer(call);
  if (buffer == nullptr) {
    Respond(call, MQXCC_SUPPRESS_FUNCTION, 0);
    LogMessage(Msg::kReturnSuppress);
    return;
  }
  MQLONG hamLength = 0;
  if (BuildHam(buffer, &hamLength, &instance->live, *keys) != status::kOk) {
    LogMessage(Msg::kHamBuildFailed);
    Respond(call, MQXCC_SUPPRESS_FUNCTION, MQXR2_USE_EXIT_BUFFER);
    LogMessage(Msg::kReturnSuppress);
    return;
  }
  if (call.dataLength != nullptr) *call.dataLength = hamLength;
  Respond(call, MQXCC_SEND_SEC_MSG, MQXR2_USE_EXIT_BUFFER);
  LogMessage(Msg::kReturnSendSecMsg);
}

// The receiving end opens the answer and compares it with the challenge it sent.
void CheckStep(Call& call) {
  SecurityInstance* instance = EnsureInstance(call.parms);
  if (instance == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
    Respond(call, MQXCC_SUPPRESS_FUNCTION, 0);
    LogMessage(Msg::kReturnSuppress);
    return;
  }
  const auto keys = KeysOfChannel(ChannelNameOf(call.definition)).Current();
  const int checked = CheckAnswer(&instance->live, instance->saved, call.data(), call.length(), *keys);
  if (checked != status::kOk) {
    LogMessage(Msg::kPartnerAnswerFailed, ErrorCode(checked));
    LogMessage(Msg::kClosedByReceiver);
    Respond(call, MQXCC_CLOSE_CHANNEL, 0);
    LogMessage(Msg::kReturnClose);
    return;
  }
  LogMessage(Msg::kPartnerAnswerPassed);
  Respond(call, MQXCC_OK, 0);
  LogMessage(Msg::kReturnOk);
}

// A sender is asked to start an exchange only when its partner did not: the partner has proved
// nothing, and segments sealed for it would reach a queue manager that cannot open them.
void RefuseUnprovenPartner(Call& call) {
  LogMessage(Msg::kPartnerDidNotStart);
  LogMessage(Msg::kClosedBySender);
  Respond(call, MQXCC_CLOSE_CHANNEL, 0);
  LogMessage(Msg::kReturnClose);
}

void InitiateSecurity(Call& call) {
  LogMessage(Msg::kSecurityReasonInitSec);
  switch (call.definition.ChannelType) {
    case MQCHT_SENDER:
      LogMessage(Msg::kChannelTypeSender);
      RefuseUnprovenPartner(call);
      break;
    case MQCHT_SERVER:
      LogMessage(Msg::kChannelTypeServer);
      break;
    case MQCHT_RECEIVER:
      LogMessage(Msg::kChannelTypeReceiver);
      ChallengeStep(call);
      break;
    case MQCHT_REQUESTER:
      LogMessage(Msg::kChannelTypeRequester);
      break;
    case MQCHT_CLNTCONN:
      LogMessage(Msg::kChannelTypeClientConnection);
      break;
    case MQCHT_SVRCONN:
      LogMessage(Msg::kChannelTypeServerConnection);
      LogMessage(Msg::kChannelTypeReceiver);
      ChallengeStep(call);
      break;
    default:
      LogMessage(Msg::kChannelTypeUnknown);
      break;
  }
}

void SecurityMessage(Call& call) {
  LogMessage(Msg::kSecurityReasonSecMsg);
  switch (call.definition.ChannelType) {
    case MQCHT_SENDER:
      LogMessage(Msg::kChannelTypeSender);
      AnswerStep(call);
      break;
    case MQCHT_SERVER:
      LogMessage(Msg::kChannelTypeServer);
      LogMessage(Msg::kChannelTypeReceiver);
      CheckStep(call);
      break;
    case MQCHT_RECEIVER:
      LogMessage(Msg::kChannelTypeReceiver);
      CheckStep(call);
      break;
    case MQCHT_REQUESTER:
      LogMessage(Msg::kChannelTypeRequester);
      break;
    case MQCHT_CLNTCONN:
      LogMessage(Msg::kChannelTypeClientConnection);
      LogMessage(Msg::kChannelTypeSender);
      AnswerStep(call);
      break;
    case MQCHT_SVRCONN:
      LogMessage(Msg::kChannelTypeServerConnection);
      LogMessage(Msg::kChannelTypeReceiver);
      CheckStep(call);
      break;
    default:
      LogMessage(Msg::kChannelTypeUnknown);
      break;
  }
}

}  // namespace

void SecurityExit(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength,
                  PMQLONG AgentBufferLength, PMQVOID AgentBuffer, PMQLONG ExitBufferLength,
                  PMQPTR ExitBufferAddr) {
  FreeExitBuffer(ExitBufferAddr, ExitBufferLength);
  Call call{*ChannelExitParms, *ChannelDefinition, DataLength, AgentBufferLength, AgentBuffer, ExitBufferLength,
            ExitBufferAddr};
  switch (ChannelExitParms->ExitReason) {
    case MQXR_INIT:
      InitializeChannel(call);
      break;
    case MQXR_TERM:
      LogMessage(Msg::kSecurityReasonTerm);
      ReleaseInstance(call.parms);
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
      InitiateSecurity(call);
      break;
    case MQXR_SEC_MSG:
      SecurityMessage(call);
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
