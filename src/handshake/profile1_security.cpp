#include "handshake/profile1_security.h"

#include <memory>
#include <new>
#include <string>

#include "base/secure.h"
#include "base/seen_record.h"
#include "base/status.h"
#include "handshake/handshake.h"
#include "keys/channel_keys.h"
#include "keys/key_files.h"
#include "log/log.h"
#include "mq/exit_buffer.h"

namespace karvelin {

namespace {

inline constexpr MQLONG kSecurityBufferSize = 1024;

// What a profile-1 instance keeps: the working record of its exchange and the challenge it sent.
struct Profile1Instance final : SecurityInstance {
  using SecurityInstance::SecurityInstance;
  HandshakeContext live;
  HandshakeContext saved;
  bool started = false;  // this end sent a challenge; `saved` holds it
};

// The challenges this process answered, by the fingerprints of their blocks: 16 groups of 256
// (4 096 fingerprints of 24 bytes, with an 8-byte tag and a flag each: about 132 KiB), shared by
// every channel of the process. A genuine challenger draws a fresh challenge each time; one that
// comes again was recorded and played back.
using AnsweredChallenges = SeenRecord<kBlockFingerprintSize, 16, 256>;
AnsweredChallenges& Answered() {
  static AnsweredChallenges record;
  return record;
}

class Profile1Security final : public SecurityProtection {
 public:
  SecurityInstance* NewInstance() const override { return new (std::nothrow) Profile1Instance(*this); }
  void Start(const ExitCall& call) const override;
  void Step(const ExitCall& call, const ChannelRole& role, SecurityStep step,
            SecurityInstance* instance) const override;
  void End(const ExitCall&, SecurityInstance&) const override {}
};

const Profile1Security kProfile1{};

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
  Profile1Instance* instance = kProfile1.Ensure<Profile1Instance>(call.parms);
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
  instance->started = true;
  AnswerSendAndRequest(call, hamLength);
}

// The end that did not start opens the partner's challenge and sends it back sealed the other way.
void AnswerStep(const ExitCall& call, const ChannelRole& role) {
  const ExchangeLines& lines = ExchangeLinesOf(role);
  Profile1Instance* instance = kProfile1.Ensure<Profile1Instance>(call.parms);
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
  Profile1Instance* instance = kProfile1.Ensure<Profile1Instance>(call.parms);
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
SecurityStep StepToTake(SecurityStep step, const Profile1Instance* instance) {
  if (step != SecurityStep::kFinishOrRespond) return step;
  return instance != nullptr && instance->started ? SecurityStep::kFinish : SecurityStep::kRespond;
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
ExchangeOutcome AfterStep(ExchangeOutcome before, SecurityStep step, MQLONG response) {
  if (response == MQXCC_CLOSE_CHANNEL || response == MQXCC_SUPPRESS_FUNCTION) return ExchangeOutcome::kFailed;
  if ((step == SecurityStep::kFinish && response == MQXCC_OK) ||
      (step == SecurityStep::kRespond && response == MQXCC_SEND_SEC_MSG)) {
    return ExchangeOutcome::kPassed;
  }
  return before == ExchangeOutcome::kNotRun ? ExchangeOutcome::kRunning : before;
}

}  // namespace

// MQXR_INIT: the channel's keys are loaded, or the channel is refused.
void Profile1Security::Start(const ExitCall& call) const {
  const std::string channel = ChannelNameOf(call.definition);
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

void Profile1Security::Step(const ExitCall& call, const ChannelRole& role, SecurityStep step,
                            SecurityInstance* record) const {
  Profile1Instance* instance = Own<Profile1Instance>(record);
  step = StepToTake(step, instance);
  RunStep(call, role, step);
  if (instance != nullptr) instance->outcome = AfterStep(instance->outcome, step, call.parms.ExitResponse);
}

const SecurityProtection& Profile1SecurityProtection() { return kProfile1; }

}  // namespace karvelin
