#include "segment/profile2_exits.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <tuple>

#include "base/status.h"
#include "segment/profile2_segment.h"
#include "log/log.h"
#include "mq/channel_roles.h"
#include "mq/exit_buffer.h"
#include "mq/profile2_config.h"
#include "mq/profile2_sessions.h"

namespace karvelin {

namespace {

// What a message exit instance of a profile-2 channel keeps: its session, once bound at the first
// segment, and whether its first segment opened (the receive exit tells it once).
struct Profile2Binding {
  std::shared_ptr<Profile2Session> session;
  bool firstOpened = false;
};

struct Profile2MessageInstance final : MessageInstance {
  using MessageInstance::MessageInstance;
  Profile2Binding binding;
};

class Profile2Exits final : public SegmentProtection {
 public:
  MessageInstance* NewInstance() const override { return new (std::nothrow) Profile2MessageInstance(*this); }
  // Every segment is sealed in both directions, each growing by its seal.
  std::optional<MQLONG> ExitSpace(const ChannelRole&) const override { return static_cast<MQLONG>(kProfile2SealSize); }
  Carried Transmit(const ExitCall& call, const ChannelRole& role, MessageExit exit) const override;
};

const Profile2Exits kProfile2{};

const char* ExitName(Profile2Direction direction) { return direction == Profile2Direction::kSend ? "send" : "receive"; }

// Writes `line` with the channel named and its arguments after, then closes the channel.
template <typename... Args>
bool CloseWith(const ExitCall& call, Msg line, Args... args) {
  const ChannelNamed named = NameChannel(call.definition, call.parms);
  LogMessage(line, named.channel.c_str(), named.type, named.partner.c_str(), args...);
  // The last argument is the line's error code.
  CloseAtSegment(call, static_cast<int>(std::get<sizeof...(Args) - 1>(std::tie(args...))));
  return false;
}

// Whether the call gives what a segment of any length needs: the data length, the exit-buffer slot,
// a length within the agent's buffer, and the buffer itself unless the segment is empty.
bool CanCarrySegment(const ExitCall& call) {
  return call.dataLength != nullptr && call.exitBufferAddr != nullptr && call.length() >= 0 &&
         (call.length() == 0 || call.agentBuffer != nullptr) && call.LengthFitsAgentBuffer();
}

std::span<std::uint8_t> AgentBytes(const ExitCall& call) {
  return call.agentBuffer != nullptr ? std::span<std::uint8_t>(call.bytes(), static_cast<std::size_t>(call.length()))
                                     : std::span<std::uint8_t>();
}

void Finish(const ExitCall& call, MQLONG length, bool inAgentBuffer) {
  *call.dataLength = length;
  PassOn(call, inAgentBuffer ? SegmentIn::kAgentBuffer : SegmentIn::kExitBuffer);
}

// Seals the segment in the agent's buffer, where MQ leaves the room the send exit asked for after
// the data, or else into an exit buffer.
bool Seal(const ExitCall& call, Profile2Session& session) {
  if (!CanCarrySegment(call))
    return CloseWith(call, Msg::kProfile2SegmentNotSealed, static_cast<int>(call.length()), ErrorCode(status::kNoData));
  const std::span<std::uint8_t> plain = AgentBytes(call);
  const MQLONG maxSegment =
      call.parms.MaxSegmentLength > 0 ? call.parms.MaxSegmentLength : std::numeric_limits<MQLONG>::max();
  std::size_t sealedLength = 0;
  if (const int fits = Profile2SealedLength(plain.size(), static_cast<std::size_t>(maxSegment), &sealedLength);
      fits != status::kOk) {
    return CloseWith(call, Msg::kProfile2SegmentNotSealed, static_cast<int>(plain.size()), ErrorCode(fits));
  }
  const bool inPlace = call.agentBuffer != nullptr && call.agentBufferLength != nullptr &&
                       static_cast<std::size_t>(std::max<MQLONG>(*call.agentBufferLength, 0)) >= sealedLength;
  auto* out = inPlace ? call.bytes() : static_cast<std::uint8_t*>(AllocateExitBuffer(sealedLength));
  if (out == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
    CloseAtSegment(call);
    return false;
  }
  Profile2SegmentResult result;
  int sealed = status::kOk;
  {
    std::lock_guard lock(session.DirectionLock(Profile2Direction::kSend));
    sealed = SealProfile2Segment(&session.Stream(Profile2Direction::kSend), plain, {out, sealedLength}, &result);
  }
  if (sealed != status::kOk) {
    if (!inPlace) {
      void* slot = out;
      FreeExitBuffer(&slot, nullptr);
    }
    return CloseWith(call, Msg::kProfile2SegmentNotSealed, static_cast<int>(plain.size()), ErrorCode(sealed));
  }
  if (!inPlace) call.HandOverExitBuffer(out, static_cast<MQLONG>(sealedLength));
  LogDebugLines([&] {
    const std::string number = std::to_string(result.number);
    LogMessage(Msg::kProfile2SegmentSealedDebug, number.c_str(), static_cast<int>(plain.size()),
               static_cast<int>(sealedLength));
    if (result.rekeyed) LogMessage(Msg::kProfile2RekeyDebug, "send", number.c_str());
  });
  Finish(call, static_cast<MQLONG>(sealedLength), inPlace);
  return true;
}

// Opens the segment where it lies, in the agent's buffer; a segment that does not open is wiped
// there and the channel closed.
bool Open(const ExitCall& call, Profile2Binding& binding) {
  if (!CanCarrySegment(call))
    return CloseWith(call, Msg::kProfile2SegmentNotOpened, static_cast<int>(call.length()), ErrorCode(status::kNoData));
  Profile2Session& session = *binding.session;
  const std::span<std::uint8_t> sealed = AgentBytes(call);
  Profile2SegmentResult result;
  int opened = status::kOk;
  std::uint64_t due = 0;
  {
    std::lock_guard lock(session.DirectionLock(Profile2Direction::kReceive));
    Profile2Stream& stream = session.Stream(Profile2Direction::kReceive);
    due = stream.next();
    opened = OpenProfile2Segment(&stream, sealed, sealed, &result);
  }
  const int length = static_cast<int>(sealed.size());
  switch (opened) {
    case status::kOk:
      break;
    case status::kProfile2Unsealed:
    case status::kProfile2SegmentShort:
      return CloseWith(call, Msg::kProfile2SegmentUnsealed, length, ErrorCode(opened));
    case status::kProfile2SegmentRepeat:
    case status::kProfile2SegmentGap:
      return CloseWith(call, Msg::kProfile2SegmentOutOfTurn, std::to_string(result.number).c_str(),
                       std::to_string(due).c_str(), ErrorCode(opened));
    default:
      return CloseWith(call, Msg::kProfile2SegmentNotOpened, length, ErrorCode(opened));
  }
  if (!binding.firstOpened) {
    binding.firstOpened = true;
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(Msg::kProfile2FirstSegmentOpened, named.channel.c_str(), named.type, named.partner.c_str());
  }
  LogDebugLines([&] {
    const std::string number = std::to_string(result.number);
    LogMessage(Msg::kProfile2SegmentOpenedDebug, number.c_str(), static_cast<int>(result.length), length);
    if (result.rekeyed) LogMessage(Msg::kProfile2RekeyDebug, "receive", number.c_str());
  });
  Finish(call, static_cast<MQLONG>(result.length), true);
  return true;
}

// One segment through the send exit (kSend) or the receive exit (kReceive): true when it was
// sealed or opened and handed on; false when the channel was closed (its line written, nothing
// handed on). A null binding (no memory for the instance) closes the channel.
bool Profile2Transmit(const ExitCall& call, Profile2Direction direction, Profile2Binding* binding) {
  if (binding == nullptr) {
    LogMessage(Msg::kExitBufferAllocationFailed);
    CloseAtSegment(call);
    return false;
  }
  int tied = CheckProfile2Parms(call.parms);
  if (tied == status::kOk) {
    tied = binding->session == nullptr
               ? Profile2SessionTable::OfProcess().Bind(call.definition, direction, &binding->session)
               : binding->session->CheckCall(call.definition);
  }
  if (tied != status::kOk) return CloseWith(call, Msg::kProfile2NotTied, ExitName(direction), ErrorCode(tied));
  const bool passed = direction == Profile2Direction::kSend ? Seal(call, *binding->session) : Open(call, *binding);
  // A segment refused leaves the numbers where they were, so the channel it closed would take the
  // segment due next; the session ends instead, and every later call of either exit is refused.
  if (!passed) binding->session->MarkEnded();
  return passed;
}

}  // namespace

// One segment of a profile-2 channel: sealed or opened, whatever its length, or the channel closes.
Carried Profile2Exits::Transmit(const ExitCall& call, const ChannelRole& role, MessageExit exit) const {
  LogRole(role, true);
  auto* instance = Ensure<Profile2MessageInstance>(call.parms);
  const Profile2Direction direction =
      exit == MessageExit::kSend ? Profile2Direction::kSend : Profile2Direction::kReceive;
  return Profile2Transmit(call, direction, instance != nullptr ? &instance->binding : nullptr) ? Carried::kProtected
                                                                                               : Carried::kClosed;
}

const SegmentProtection& Profile2SegmentProtection() { return kProfile2; }

}  // namespace karvelin
