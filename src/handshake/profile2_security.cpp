/*
 * Runs the security exit of a profile-2 channel, from its start checks to the end of its session.
 * Start builds one Profile2Security per channel instance, and later calls reach it through the
 * instance's record. An initiator sends message 1 in WriteFirst and reads message 2 in Check,
 * while a responder does both halves in Answer. The session object carries the stream keys and the
 * state of the handshake; the keys go into its streams before it is marked passed.
 */
#include "handshake/profile2_security.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "base/exit_state.h"
#include "base/seen_record.h"
#include "base/status.h"
#include "crypto/curve25519.h"
#include "log/log.h"
#include "mq/exit_buffer.h"
#include "mq/profile2_config.h"

namespace karvelin {

namespace {

// The ephemeral keys of the messages 1 this process's responders opened and answered: 16 groups
// of 256 (4 096 keys), shared by every channel of the process. An initiator draws a fresh one for
// every handshake; one that comes again was recorded and played back.
using AnsweredMessages = SeenRecord<noise::kKeySize, 16, 256>;
// C++ guarantees that the local static is constructed once, even when several channels get here at
// the same time.
AnsweredMessages& Answered() {
  static AnsweredMessages record;
  return record;
}

// The library part of an exit's name as MQ holds it, "library(function)", blank-trimmed.
std::string_view LibraryOf(const MQCHAR (&field)[MQ_EXIT_NAME_LENGTH]) {
  // The field need not end in a zero byte, so its full length bounds the view. As an example,
  // xyz(SecExit) followed by blanks becomes xyz, and a name without parentheses stays whole.
  std::string_view name(field, MQ_EXIT_NAME_LENGTH);
  name = name.substr(0, name.find('\0'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (!name.empty() && name.back() == ')') {
    if (const auto open = name.rfind('('); open != std::string_view::npos) name = name.substr(0, open);
  }
  return name;
}

// Whether the send and receive exits are this library, as the security exit names it: every
// segment of the channel must pass through them.
bool ExitsNameOneLibrary(const MQCD& definition) {
  // Only the library parts are compared, character by character, so the three function names may
  // differ, but a path spelled differently in one field counts as another library.
  const std::string_view library = LibraryOf(definition.SecurityExit);
  return LibraryOf(definition.SendExit) == library && LibraryOf(definition.ReceiveExit) == library;
}

// The channel does not start: 877 with the reason.
std::unique_ptr<Profile2Security> RefuseStart(const ExitCall& call, int status) {
  LogMessage(Msg::kProfile2CannotRun, ChannelNameOf(call.definition).c_str(),
             RoleOf(call.definition.ChannelType).typeName, status::StatusText(status), ErrorCode(status));
  AnswerSuppressUntold(call);
  return nullptr;
}

void CloseChannel(const ExitCall& call, const ChannelRole& role) { AnswerClose(call, ExchangeLinesOf(role).closing); }

// What a profile-2 instance keeps: its handshake and session, once its start made them.
struct Profile2Instance final : SecurityInstance {
  using SecurityInstance::SecurityInstance;
  std::unique_ptr<Profile2Security> security;
};

// Holds no data, so one constant object can serve all profile-2 channels; what belongs to a
// channel lives in its Profile2Instance.
class Profile2Protection final : public SecurityProtection {
 public:
  SecurityInstance* NewInstance() const override { return new (std::nothrow) Profile2Instance(*this); }
  void Start(const ExitCall& call) const override;
  void Step(const ExitCall& call, const ChannelRole& role, SecurityStep step,
            SecurityInstance* instance) const override;
  void End(const ExitCall& call, SecurityInstance& instance) const override;
};

const Profile2Protection kProfile2{};

}  // namespace

// A channel asking for profile 2 runs profile 2 or not at all; its profile-1 keys are not read.
void Profile2Protection::Start(const ExitCall& call) const {
  auto* instance = Ensure<Profile2Instance>(call.parms);
  if (instance == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
    call.parms.Feedback = 0;
    AnswerSuppressUntold(call);
    return;
  }
  instance->security = Profile2Security::Initialize(call);
  // MQ need not call an exit that refused MQXR_INIT again, MQXR_TERM included: a channel refused
  // here keeps no record.
  if (instance->security == nullptr) SecurityRecord::Release(call.parms);
}

// A profile-2 channel's step. One whose start made no profile-2 state (refused, or no memory) never
// falls back to profile 1: it is closed.
void Profile2Protection::Step(const ExitCall& call, const ChannelRole& role, SecurityStep step,
                              SecurityInstance* record) const {
  Profile2Instance* instance = Own<Profile2Instance>(record);
  // The MQCXP is examined again at each step, not just at the start. A missing instance or
  // security state counts as a missing handle, and the MQCXP is then not looked at.
  const int tied =
      instance == nullptr || instance->security == nullptr ? status::kProfile2NoHandle : CheckProfile2Parms(call.parms);
  if (tied != status::kOk) {
    if (step == SecurityStep::kNone) return;
    if (instance != nullptr && instance->security != nullptr) instance->security->Abandon();
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(Msg::kProfile2NotTied, named.channel.c_str(), named.type, named.partner.c_str(), "security",
               ErrorCode(tied));
    AnswerClose(call);
    if (instance != nullptr) instance->outcome = ExchangeOutcome::kFailed;
    return;
  }
  instance->security->Step(call, role, step);
  // The outcome is taken from the session's state because Step returns nothing; it has already
  // answered MQ and written its lines.
  switch (instance->security->state()) {
    case Profile2State::kHandshakePassed:
      instance->outcome = ExchangeOutcome::kPassed;
      break;
    case Profile2State::kHandshakeFailed:
    case Profile2State::kEnded:
      instance->outcome = ExchangeOutcome::kFailed;
      break;
    case Profile2State::kHandshakePending:
      // WriteFirst leaves the handshake pending, so an initiator moves from not run to running
      // here and stays there until a later call settles it.
      if (step != SecurityStep::kNone && instance->outcome == ExchangeOutcome::kNotRun) {
        instance->outcome = ExchangeOutcome::kRunning;
      }
      break;
  }
}

void Profile2Protection::End(const ExitCall& call, SecurityInstance& record) const {
  if (Profile2Instance* instance = Own<Profile2Instance>(&record);
      instance != nullptr && instance->security != nullptr) {
    instance->security->End(call);
  }
}

const SecurityProtection& Profile2SecurityProtection() { return kProfile2; }

// The order keeps early refusals simple: settings are checked before keys are read, keys are read
// before a session exists, and the handle is written after the last step that can refuse the
// channel. Once the session exists, a failure has to end it, either by hand or through the
// destructor of Profile2Security.
std::unique_ptr<Profile2Security> Profile2Security::Initialize(const ExitCall& call) {
  call.parms.Feedback = 0;
  const std::string channel = ChannelNameOf(call.definition);
  if (!backend::kHasProfile2) {
    LogMessage(Msg::kProfile2NotInThisBuild, channel.c_str(), ErrorCode(status::kProfile2NotInThisBuild));
    AnswerSuppressUntold(call);
    return nullptr;
  }
  if (const int parms = CheckProfile2Parms(call.parms); parms != status::kOk) return RefuseStart(call, parms);
  if (!LeavesRoomForSessionHandle(call.definition)) return RefuseStart(call, status::kProfile2NoRoomForHandle);
  if (AllowsUnsealedSegments(call.definition)) return RefuseStart(call, status::kProfile2UnsealedAllowed);
  if (!ExitsNameOneLibrary(call.definition)) return RefuseStart(call, status::kProfile2ExitsNotThisLibrary);

  const ExitState& state = GetExitState();
  KeyFileReport report;
  const KeySource source{state.keyDirectory, state.queueManagerName, channel, &report};
  std::unique_ptr<const Profile2KeyStore> keys;
  if (const int loaded = LoadProfile2Keys(source, &keys); loaded != status::kOk) {
    // This extra line names the file and the reason when a key file did not open; RefuseStart
    // still writes its own line afterwards.
    if (!report.path.empty() && KeyFileDidNotOpen(report)) {
      LogMessage(Msg::kKeyFileFailure, report.path.c_str(), channel.c_str(), KeyFileReason(report, loaded).c_str());
    }
    return RefuseStart(call, loaded);
  }

  std::shared_ptr<Profile2Session> session;
  RandomGenerator random;
  const int made = Profile2SessionTable::OfProcess().Create(call.definition, random, &session);
  if (made == status::kProfile2SessionNoMemory) {
    LogMessage(Msg::kExitBufferAllocationFailed);
    AnswerSuppressUntold(call);
    return nullptr;
  }
  if (made != status::kOk) return RefuseStart(call, made);
  std::unique_ptr<Profile2Security> security;
  // The session is passed by copy, so the local pointer can still be used to end it if the
  // allocation fails, when no destructor would do so, and to write its handle on success.
  security.reset(new (std::nothrow) Profile2Security(std::move(keys), session));
  if (security == nullptr) {
    Profile2SessionTable::OfProcess().End(*session);
    LogMessage(Msg::kExitBufferAllocationFailed);
    AnswerSuppressUntold(call);
    return nullptr;
  }
  if (const int pair = noise::MakeKeyPair(security->keys_->ownPrivateKey.bytes, &security->ownStatic_);
      pair != status::kOk) {
    return RefuseStart(call, pair);  // the session ends with `security`
  }
  WriteSessionHandle(call.definition, session->handle());
  AnswerOk(call, Msg::kSecurityReturnOk);
  return security;
}

// After End has run, this ends the same session a second time, so the table's End has to accept
// one that has already ended.
Profile2Security::~Profile2Security() {
  if (session_ != nullptr) Profile2SessionTable::OfProcess().End(*session_);
}

void Profile2Security::Step(const ExitCall& call, const ChannelRole& role, SecurityStep step) {
  // One handshake per channel instance: a message after it passed or failed would make new keys
  // under exits already bound to the old ones. The session ends, so its exits close too.
  if (step != SecurityStep::kNone && session_->state() != Profile2State::kHandshakePending) {
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(Msg::kProfile2MessageRefused, named.channel.c_str(), named.type, named.partner.c_str(),
               initiated_ ? 2 : 1, ErrorCode(status::kProfile2MessageNumber));
    Abandon();
    CloseChannel(call, role);
    return;
  }
  switch (step) {
    case SecurityStep::kNone:
      break;
    case SecurityStep::kRefuse:
      // Asked to start although the partner always starts: it runs no security exit.
      session_->MarkFailed();
      LogMessage(Msg::kPartnerDidNotStart);
      CloseChannel(call, role);
      break;
    case SecurityStep::kStart:
      WriteFirst(call, role);
      break;
    case SecurityStep::kRespond:
      Answer(call, role);
      break;
    case SecurityStep::kFinish:
      Check(call, role);
      break;
    case SecurityStep::kFinishOrRespond:
      // initiated_ is set once message 1 has been built, so false means that the message at hand
      // should be the partner's message 1.
      if (initiated_) {
        Check(call, role);
      } else {
        Answer(call, role);
      }
      break;
  }
}

// On failure it has already marked the session failed, written a line and closed the channel, so
// WriteFirst and Answer simply return.
int Profile2Security::StartHandshake(const ExitCall& call, const ChannelRole& role, noise::Role noiseRole) {
  const Profile2Partner* partner = keys_->ForPartner(PartnerNameOf(call.parms));
  if (partner == nullptr) {
    session_->MarkFailed();
    LogMessage(Msg::kKeysUnreadable, ErrorCode(status::kProfile2NoPartnerRecord));
    CloseChannel(call, role);
    return status::kProfile2NoPartnerRecord;
  }
  const std::string_view own = keys_->queueManagerName;
  const std::string_view other = partner->queueManagerName;
  const bool initiator = noiseRole == noise::Role::kInitiator;
  // Both ends must give the names in the same order. When QM1 starts towards QM2, QM1 takes its
  // own name as the initiator and QM2 takes the other one, so both arrive at QM1, QM2.
  const Profile2Names names{keys_->channelName, initiator ? own : other, initiator ? other : own};
  const int started = handshake_.Start(noiseRole, ownStatic_, partner->publicKey, names, call.definition.ChannelType);
  if (started != status::kOk) {
    session_->MarkFailed();
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(Msg::kProfile2MessageRefused, named.channel.c_str(), named.type, named.partner.c_str(),
               initiator ? 1 : 2, ErrorCode(started));
    CloseChannel(call, role);
  }
  return started;
}

void Profile2Security::WriteFirst(const ExitCall& call, const ChannelRole& role) {
  if (StartHandshake(call, role, noise::Role::kInitiator) != status::kOk) return;
  std::uint8_t* buffer = call.HandOverNewExitBuffer(static_cast<MQLONG>(kProfile2MessageSize));
  if (buffer == nullptr) {
    session_->MarkFailed();
    AnswerSuppressUntold(call);
    return;
  }
  if (const int written = handshake_.Write({buffer, kProfile2MessageSize}); written != status::kOk) {
    session_->MarkFailed();
    LogMessage(Msg::kHamBuildFailedWithCode, ErrorCode(written));
    // The exit buffer has already been handed over, which is why this answer names it while the
    // one above does not.
    AnswerSuppressUntold(call, MQXR2_USE_EXIT_BUFFER);
    return;
  }
  // Set only after message 1 exists: it steers kFinishOrRespond, and in Refuse it makes this end
  // close instead of sending a refusal.
  initiated_ = true;
  LogMessage(Msg::kProfile2MessageLengthDebug, 1, static_cast<int>(kProfile2MessageSize));
  AnswerSendAndRequest(call, static_cast<MQLONG>(kProfile2MessageSize));
}

// Answer and Check come here after a failed read, and Check also after a failed Finish. The
// session is marked failed and the Noise state cleared before any answer is given, so nothing can
// go on with them once the partner hears of it.
void Profile2Security::Refuse(const ExitCall& call, const ChannelRole& role, int status, std::uint32_t partnerStatus) {
  session_->MarkFailed();
  handshake_.Clear();
  const ChannelNamed named = NameChannel(call.definition, call.parms);
  const char* channel = named.channel.c_str();
  const char* partner = named.partner.c_str();
  switch (status) {
    case status::kProfile2Profile1Message:
      LogMessage(Msg::kProfile2PartnerSentProfile1, channel, named.type, partner);
      break;
    case status::kProfile2NotAMessage:
    case status::kProfile2NoMessage:
      LogMessage(Msg::kProfile2NoPartnerMessage, channel, named.type, partner, ErrorCode(status));
      break;
    case status::kProfile2PartnerRefused:
      LogMessage(Msg::kProfile2PartnerRefusedHandshake, channel, named.type, partner,
                 ErrorCode(static_cast<int>(partnerStatus)));
      break;
    case status::kProfile2MessageSeenBefore:
      LogMessage(Msg::kProfile2MessageAgain, channel, named.type, partner, ErrorCode(status));
      break;
    default:
      LogMessage(Msg::kProfile2MessageRefused, channel, named.type, partner, initiated_ ? 2 : 1, ErrorCode(status));
      break;
  }
  // An initiator closes; a responder tells the initiator why, so that it writes a line of its own,
  // and its own exits refuse every segment of the failed session. With no message at all there is
  // nobody to tell.
  if (initiated_ || status == status::kProfile2NoMessage) {
    CloseChannel(call, role);
    return;
  }
  std::uint8_t* buffer = call.HandOverNewExitBuffer(static_cast<MQLONG>(kProfile2MessageSize));
  if (buffer == nullptr) {
    AnswerClose(call);
    return;
  }
  BuildProfile2Refusal(static_cast<std::uint32_t>(status), {buffer, kProfile2RefusalSize});
  AnswerSend(call, static_cast<MQLONG>(kProfile2RefusalSize));
}

// Handles the responder's whole turn in one call: open message 1, check that it is new, write
// message 2, split the keys, mark the session passed. Write has to come before Finish, because
// message 2 still feeds the keys that Finish splits.
void Profile2Security::Answer(const ExitCall& call, const ChannelRole& role) {
  if (StartHandshake(call, role, noise::Role::kResponder) != status::kOk) return;
  if (call.length() > 0) LogMessage(Msg::kProfile2MessageLengthDebug, 1, static_cast<int>(call.length()));
  std::uint32_t partnerStatus = 0;
  // MQ's length is signed, and a negative one converted to size_t would be huge; max makes it 0,
  // which Read reports as kProfile2NoMessage.
  int read = handshake_.Read(call.ReceivedBytes(), static_cast<std::size_t>(std::max<MQLONG>(call.length(), 0)),
                             &partnerStatus);
  // The test comes after a successful read, so a message that does not open takes no place in the
  // shared record. AddIfNew looks up and stores the key in one call, so a copy that arrives while
  // the key is still recorded is refused even though it decrypts.
  if (read == status::kOk && !Answered().AddIfNew(handshake_.PartnerEphemeral())) {
    read = status::kProfile2MessageSeenBefore;
  }
  if (read != status::kOk) {
    Refuse(call, role, read, partnerStatus);
    return;
  }
  LogMessage(ExchangeLinesOf(role).partnerPassed);
  std::uint8_t* buffer = call.HandOverNewExitBuffer(static_cast<MQLONG>(kProfile2MessageSize));
  if (buffer == nullptr) {
    session_->MarkFailed();
    handshake_.Clear();
    AnswerSuppress(call);
    return;
  }
  int done = handshake_.Write({buffer, kProfile2MessageSize});
  if (done == status::kOk) {
    // scoped_lock takes both direction locks without risk of deadlock, so a holder of either lock
    // cannot meet a stream whose keys are half set.
    std::scoped_lock directions(session_->DirectionLock(Profile2Direction::kSend),
                                session_->DirectionLock(Profile2Direction::kReceive));
    done =
        handshake_.Finish(&session_->Stream(Profile2Direction::kSend), &session_->Stream(Profile2Direction::kReceive));
  }
  // Covers a failed Write as well as a failed Finish. No refusal goes back from here; the channel
  // is suppressed instead.
  if (done != status::kOk) {
    session_->MarkFailed();
    handshake_.Clear();
    LogMessage(Msg::kHamBuildFailedWithCode, ErrorCode(done));
    AnswerSuppress(call, MQXR2_USE_EXIT_BUFFER);
    return;
  }
  // Marked after the streams hold their keys. The responder does not wait for a sign that message
  // 2 arrived.
  session_->MarkPassed();
  const ChannelNamed named = NameChannel(call.definition, call.parms);
  LogMessage(Msg::kProfile2ResponderAnswered, named.channel.c_str(), named.type, named.partner.c_str());
  LogMessage(Msg::kProfile2MessageLengthDebug, 2, static_cast<int>(kProfile2MessageSize));
  AnswerSend(call, static_cast<MQLONG>(kProfile2MessageSize));
}

// The initiator's second half: it opens message 2, which completes the handshake, and fills its
// session's two streams. It needs no record of keys seen, since message 2 opens only against the
// ephemeral key this handshake drew.
void Profile2Security::Check(const ExitCall& call, const ChannelRole& role) {
  if (call.length() > 0) LogMessage(Msg::kProfile2MessageLengthDebug, 2, static_cast<int>(call.length()));
  std::uint32_t partnerStatus = 0;
  const int read = handshake_.Read(call.ReceivedBytes(), static_cast<std::size_t>(std::max<MQLONG>(call.length(), 0)),
                                   &partnerStatus);
  if (read != status::kOk) {
    Refuse(call, role, read, partnerStatus);
    return;
  }
  int finished = status::kOk;
  {
    std::scoped_lock directions(session_->DirectionLock(Profile2Direction::kSend),
                                session_->DirectionLock(Profile2Direction::kReceive));
    finished =
        handshake_.Finish(&session_->Stream(Profile2Direction::kSend), &session_->Stream(Profile2Direction::kReceive));
  }
  if (finished != status::kOk) {
    Refuse(call, role, finished, 0);
    return;
  }
  LogMessage(ExchangeLinesOf(role).partnerPassed);
  session_->MarkPassed();
  const ChannelNamed named = NameChannel(call.definition, call.parms);
  LogMessage(Msg::kProfile2InitiatorPassed, named.channel.c_str(), named.type, named.partner.c_str());
  AnswerOk(call, Msg::kReturnOk);
}

void Profile2Security::Abandon() {
  // A pending handshake is marked failed, while a session already settled is ended through the
  // table. The Noise state is cleared in both cases.
  if (session_->state() == Profile2State::kHandshakePending) {
    session_->MarkFailed();
  } else {
    Profile2SessionTable::OfProcess().End(*session_);
  }
  handshake_.Clear();
}

void Profile2Security::End(const ExitCall& call) {
  // A handshake that passed or failed is not reported here again; the line is for one still
  // pending when the channel ends.
  if (session_->state() == Profile2State::kHandshakePending) {
    try {
      const ChannelNamed named = NameChannel(call.definition, call.parms);
      LogMessage(Msg::kProfile2HandshakeUnfinished, named.channel.c_str(), named.type, named.partner.c_str());
    } catch (...) {
      // No memory for the line: the session ends all the same.
    }
  }
  Profile2SessionTable::OfProcess().End(*session_);
  handshake_.Clear();
  // The definition must not go on naming a session that has ended.
  BlankSessionHandle(call.definition);
}

}  // namespace karvelin
