#include "handshake/security_exit.h"

#include <memory>
#include <new>
#include <string>

#include "base/secure.h"
#include "base/seen_record.h"
#include "base/status.h"
#include "handshake/handshake.h"
#include "handshake/profile2_security.h"
#include "keys/channel_keys.h"
#include "keys/key_files.h"
#include "log/log.h"
#include "mq/channel_roles.h"
#include "mq/exit_buffer.h"
#include "mq/profile2_config.h"

namespace karvelin {

namespace {

inline constexpr MQLONG kSecurityBufferSize = 1024;

// The exchange of one security-exit instance: the working record and the challenge it sent.
// How far the exchange of an instance got, as the line at the channel's end tells it.
enum class Exchange { kNotRun, kRunning, kPassed, kFailed };

struct SecurityInstance {
  HandshakeContext live;
  HandshakeContext saved;
  bool challenged = false;  // this end sent a challenge; `saved` holds it
  Exchange exchange = Exchange::kNotRun;
  std::unique_ptr<Profile2Security> profile2;  // a profile-2 channel's handshake and session
};
using SecurityRecord = InstanceRecord<SecurityInstance>;

// The challenges this process answered, by the fingerprints of their blocks: 16 groups of 256
// (4 096 fingerprints of 24 bytes, with an 8-byte tag and a flag each: about 132 KiB), shared by
// every channel of the process. A genuine challenger draws a fresh challenge each time; one that
// comes again was recorded and played back.
using AnsweredChallenges = SeenRecord<kBlockFingerprintSize, 16, 256>;
AnsweredChallenges& Answered() {
  static AnsweredChallenges record;
  return record;
}

// The instance's record, made when first needed; null when no memory can be had.
SecurityInstance* EnsureInstance(MQCXP& parms) {
  return SecurityRecord::Ensure(parms, [] { return new (std::nothrow) SecurityInstance; });
}

// MQXR_INIT: the channel starts; its keys are loaded, or the channel is refused.
void InitializeChannel(const ExitCall& call) {
  LogMessage(Msg::kSecurityReasonInit);
  const std::string channel = ChannelNameOf(call.definition);
  // A channel asking for profile 2 runs profile 2 or not at all; its profile-1 keys are not read.
  if (AsksForProfile2(call.definition)) {
    SecurityInstance* instance = EnsureInstance(call.parms);
    if (instance == nullptr) {
      LogMessage(Msg::kExitBufferAllocationFailed);
      call.parms.Feedback = 0;
      AnswerSuppressUntold(call);
      return;
    }
    instance->profile2 = Profile2Security::Initialize(call);
    // MQ need not call an exit that refused MQXR_INIT again, MQXR_TERM included: a channel refused
    // here keeps no record.
    if (instance->profile2 == nullptr) SecurityRecord::Release(call.parms);
    return;
  }
  KeyFileReport report;
  const int loaded = LoadKeys(channel, &report);
  call.parms.Feedback = 0;
  if (loaded != status::kOk) {
    LogMessage(Msg::kKeysUnreadable, ErrorCode(loaded));
    LogMessage(Msg::kKeyFileFailure, report.path.c_str(), channel.c_str(), KeyFileReason(report, loaded).c_str());
    AnswerSuppressUntold(call);
    return;
  }
  AnswerOk(call, Msg::kSecurityReturnOk);
}

// The channel's keys for the partner MQ names, or null after the channel was closed because no record
// of a channel that many partners share names this one.
std::shared_ptr<const KeyStore> PartnerKeys(const ExitCall& call, const ChannelRole& role) {
  const ChannelKeys& channel = KeysOfChannel(ChannelNameOf(call.definition));
  auto keys = channel.ForPartner(PartnerNameOf(call.parms));
  if (keys == nullptr) {
    LogMessage(Msg::kKeysUnreadable, ErrorCode(status::kNoPartnerRecord));
    AnswerClose(call, ExchangeLinesOf(role).closing);
  }
  return keys;
}

// The end asked to start makes a challenge and sends it sealed for the partner.
void ChallengeStep(const ExitCall& call, const ChannelRole& role) {
  const auto keys = PartnerKeys(call, role);
  if (keys == nullptr) return;
  SecurityInstance* instance = EnsureInstance(call.parms);
  std::uint8_t* buffer = nullptr;
  if (instance == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
  } else {
    buffer = call.HandOverNewExitBuffer(kSecurityBufferSize);
  }
  if (buffer == nullptr) {
    AnswerSuppressUntold(call);
    return;
  }
  MQLONG hamLength = 0;
  int built = NewChallenge(&instance->live);
  if (built == status::kOk) {
    // Kept before sealing, which leaves the live content zeroed.
    instance->saved = instance->live;
    built = BuildHam(buffer, &hamLength, &instance->live, *keys);
  }
  if (built != status::kOk) {
    LogMessage(Msg::kHamBuildFailedWithCode, ErrorCode(built));
    AnswerSuppressUntold(call, MQXR2_USE_EXIT_BUFFER);
    return;
  }
  instance->challenged = true;
  AnswerSendAndRequest(call, hamLength);
}

// The end that did not start opens the partner's challenge and sends it back sealed the other way.
void AnswerStep(const ExitCall& call, const ChannelRole& role) {
  const ExchangeLines& lines = ExchangeLinesOf(role);
  SecurityInstance* instance = EnsureInstance(call.parms);
  if (instance == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
    AnswerSuppress(call);
    return;
  }
  const auto keys = PartnerKeys(call, role);
  if (keys == nullptr) return;
  const int checked = CheckHam(&instance->live, call.ReceivedBytes(), call.length(), *keys);
  if (checked != status::kOk) {
    LogMessage(lines.partnerFailed, ErrorCode(checked));
    AnswerClose(call, lines.closing);
    return;
  }
  if (!Answered().AddIfNew(FingerprintOf(instance->live.sealedBlock))) {
    WipeObject(&instance->live);
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(Msg::kChallengeSeenBefore, named.channel.c_str(), named.type, named.partner.c_str(),
               ErrorCode(status::kChallengeSeenBefore));
    AnswerClose(call, lines.closing);
    return;
  }
  LogMessage(lines.partnerPassed);
  std::uint8_t* buffer = call.HandOverNewExitBuffer(kSecurityBufferSize);
  if (buffer == nullptr) {
    AnswerSuppress(call);
    return;
  }
  MQLONG hamLength = 0;
  if (BuildHam(buffer, &hamLength, &instance->live, *keys) != status::kOk) {
    LogMessage(Msg::kHamBuildFailed);
    AnswerSuppress(call, MQXR2_USE_EXIT_BUFFER);
    return;
  }
  AnswerSend(call, hamLength);
}

// The end that started opens the answer and compares it with the challenge it sent.
void CheckStep(const ExitCall& call, const ChannelRole& role) {
  const ExchangeLines& lines = ExchangeLinesOf(role);
  SecurityInstance* instance = EnsureInstance(call.parms);
  if (instance == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
    AnswerSuppress(call);
    return;
  }
  const auto keys = PartnerKeys(call, role);
  if (keys == nullptr) return;
  const int checked = CheckAnswer(&instance->live, instance->saved, call.ReceivedBytes(), call.length(), *keys);
  if (checked != status::kOk) {
    LogMessage(lines.partnerFailed, ErrorCode(checked));
    AnswerClose(call, lines.closing);
    return;
  }
  // The answer has the form of a sealed segment: remembered with the segments opened, it cannot be
  // played to this end again as one.
  (void)OpenedBlocks().AddIfNew(FingerprintOf(instance->live.sealedBlock));
  LogMessage(lines.partnerPassed);
  AnswerOk(call, Msg::kReturnOk);
}

// An end whose partner always starts is asked to start only when the partner did not: the partner
// has proved nothing, and segments sealed for it would reach a queue manager that cannot open them.
void RefuseUnprovenPartner(const ExitCall& call, const ChannelRole& role) {
  LogMessage(Msg::kPartnerDidNotStart);
  AnswerClose(call, ExchangeLinesOf(role).closing);
}

// The step the row names, with a finish-or-respond settled by whether this instance has started.
SecurityStep StepToTake(const ExitCall& call, SecurityStep step) {
  if (step != SecurityStep::kFinishOrRespond) return step;
  const SecurityInstance* instance = SecurityRecord::Find(call.parms);
  return instance != nullptr && instance->challenged ? SecurityStep::kFinish : SecurityStep::kRespond;
}

void RunStep(const ExitCall& call, const ChannelRole& role, SecurityStep step) {
  switch (step) {
    case SecurityStep::kNone:
    case SecurityStep::kFinishOrRespond:
      break;
    case SecurityStep::kRefuse:
      RefuseUnprovenPartner(call, role);
      break;
    case SecurityStep::kStart:
      ChallengeStep(call, role);
      break;
    case SecurityStep::kRespond:
      AnswerStep(call, role);
      break;
    case SecurityStep::kFinish:
      CheckStep(call, role);
      break;
  }
}

// Where the exchange stands after `step` answered `response`.
Exchange AfterStep(Exchange before, SecurityStep step, MQLONG response) {
  if (response == MQXCC_CLOSE_CHANNEL || response == MQXCC_SUPPRESS_FUNCTION) return Exchange::kFailed;
  if ((step == SecurityStep::kFinish && response == MQXCC_OK) ||
      (step == SecurityStep::kRespond && response == MQXCC_SEND_SEC_MSG)) {
    return Exchange::kPassed;
  }
  return before == Exchange::kNotRun ? Exchange::kRunning : before;
}

// A profile-2 channel's step. One whose start made no profile-2 state (refused, or no memory) never
// falls back to profile 1: it is closed.
void ProfileTwoStep(const ExitCall& call, const ChannelRole& role, SecurityStep step, SecurityInstance* instance) {
  LogRole(role, step != SecurityStep::kNone);
  const int tied =
      instance == nullptr || instance->profile2 == nullptr ? status::kProfile2NoHandle : CheckProfile2Parms(call.parms);
  if (tied != status::kOk) {
    if (step == SecurityStep::kNone) return;
    if (instance != nullptr && instance->profile2 != nullptr) instance->profile2->Abandon();
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(Msg::kProfile2NotTied, named.channel.c_str(), named.type, named.partner.c_str(), "security",
               ErrorCode(tied));
    AnswerClose(call);
    if (instance != nullptr) instance->exchange = Exchange::kFailed;
    return;
  }
  instance->profile2->Step(call, role, step);
  switch (instance->profile2->state()) {
    case Profile2State::kHandshakePassed:
      instance->exchange = Exchange::kPassed;
      break;
    case Profile2State::kHandshakeFailed:
    case Profile2State::kEnded:
      instance->exchange = Exchange::kFailed;
      break;
    case Profile2State::kHandshakePending:
      if (step != SecurityStep::kNone && instance->exchange == Exchange::kNotRun) {
        instance->exchange = Exchange::kRunning;
      }
      break;
  }
}

// The step of the channel's type at this point of the exchange. The instance's first exchange call
// tells the channel's start: MQ names the partner from here on.
void AtExchangePoint(const ExitCall& call, Msg reasonLine, SecurityStep ChannelRole::*point) {
  LogMessage(reasonLine);
  const ChannelRole& role = RoleOf(call.definition.ChannelType);
  SecurityInstance* instance = EnsureInstance(call.parms);
  if (instance != nullptr && instance->exchange == Exchange::kNotRun) {
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(Msg::kChannelStarts, named.channel.c_str(), named.type, named.partner.c_str());
  }
  if (AsksForProfile2(call.definition)) {
    ProfileTwoStep(call, role, role.*point, instance);
    return;
  }
  const SecurityStep step = StepToTake(call, role.*point);
  LogRole(role, step != SecurityStep::kNone);
  RunStep(call, role, step);
  if (instance != nullptr) instance->exchange = AfterStep(instance->exchange, step, call.parms.ExitResponse);
}

// MQXR_TERM: the channel's end, and how far its exchange got; the instance lets go of its record.
void EndChannel(const ExitCall& call) {
  LogMessage(Msg::kSecurityReasonTerm);
  SecurityInstance* instance = SecurityRecord::Find(call.parms);
  if (instance != nullptr && instance->profile2 != nullptr) instance->profile2->End(call);
  const Exchange exchange = instance != nullptr ? instance->exchange : Exchange::kNotRun;
  const char* outcome = exchange == Exchange::kPassed    ? "passed"
                        : exchange == Exchange::kFailed  ? "failed"
                        : exchange == Exchange::kRunning ? "not finished"
                                                         : "not run";
  // The record goes first, whatever the line costs: a line that cannot be written (no memory) is
  // left out.
  SecurityRecord::Release(call.parms);
  try {
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(Msg::kChannelEnds, named.channel.c_str(), named.type, named.partner.c_str(), outcome);
  } catch (...) {
  }
  call.parms.ExitResponse = MQXCC_OK;
  LogMessage(Msg::kSecurityReturnOk);
}

}  // namespace

void SecurityExit(const ExitCall& call) {
  FreeExitBuffer(call.exitBufferAddr, call.exitBufferLength);
  switch (call.parms.ExitReason) {
    case MQXR_INIT:
      InitializeChannel(call);
      break;
    case MQXR_TERM:
      EndChannel(call);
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
      AnswerOk(call, Msg::kSecurityReturnOk);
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
