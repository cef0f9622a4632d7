#include "segment/message_exits.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/secure.h"
#include "base/status.h"
#include "keys/channel_keys.h"
#include "keys/key_files.h"
#include "log/log.h"
#include "mq/channel_roles.h"
#include "mq/exit_buffer.h"
#include "mq/profile2_config.h"
#include "segment/profile2_exits.h"
#include "segment/segment.h"

namespace karvelin {

namespace {

// What a send or receive exit instance keeps between its calls: its channel's keys as it last took
// them (once it first needs them), and what it has carried, for the line at the channel's end.
// MQXR_TERM releases it.
struct MessageInstance {
  std::optional<KeyStoreView> keys;
  // The restored segment last handed to the agent: plain content, wiped before it is released.
  void* restored = nullptr;
  std::size_t restoredSize = 0;
  std::uint64_t protectedSegments = 0;  // sealed by a send exit, opened by a receive exit
  std::uint64_t unsealedSegments = 0;   // passed on as they came
  std::uint64_t bytes = 0;              // of the segments as the agent handed them to the exit
  bool warnedUnsealed = false;          // a receive exit told of a long segment that came unsealed
  Profile2Binding profile2;             // a profile-2 channel's session
};
using MessageRecord = InstanceRecord<MessageInstance>;

// The instance's record, made when first needed; null when no memory can be had.
MessageInstance* EnsureInstance(MQCXP& parms) {
  return MessageRecord::Ensure(parms, [] { return new (std::nothrow) MessageInstance; });
}

// What became of one segment.
enum class Carried {
  kPassed,          // passed on as it came
  kPassedUnsealed,  // a receive exit that opens passed on a segment of 300 bytes or more without the seal
                    // (its keys not loaded, its type one that cannot refuse, or the definition allows it)
  kProtected,       // sealed or opened
  kClosed,          // the channel is closed
};

// Wipes the restored segment this instance handed over, if the agent's slot still holds it.
void WipeRestored(const ExitCall& call) {
  MessageInstance* instance = MessageRecord::Find(call.parms);
  if (instance == nullptr || instance->restored == nullptr) return;
  if (call.exitBufferAddr != nullptr && *call.exitBufferAddr == instance->restored) {
    Wipe(instance->restored, instance->restoredSize);
  }
  instance->restored = nullptr;
  instance->restoredSize = 0;
}

// The channel's keys for one call, for the partner MQ names: through the instance's view, which
// takes no lock unless the keys were reloaded, or straight from the channel when no instance
// record could be made. None when the channel's records name other partners only.
class CallKeys {
 public:
  CallKeys(MQCXP& parms, const MQCD& definition) {
    MessageInstance* instance = EnsureInstance(parms);
    if (instance == nullptr) {
      held_ = KeysOfChannel(ChannelNameOf(definition)).ForPartner(PartnerNameOf(parms));
      keys_ = held_.get();
      return;
    }
    if (!instance->keys) instance->keys.emplace(KeysOfChannel(ChannelNameOf(definition)), PartnerNameOf(parms));
    keys_ = instance->keys->Get();
  }
  const KeyStore* get() const { return keys_; }

 private:
  std::shared_ptr<const KeyStore> held_;
  const KeyStore* keys_ = nullptr;
};

// Whether the agent's buffer holds the segment it says it holds and a result can be handed back:
// no buffer, no exit-buffer slot, or a length past the buffer's end can be neither sealed nor
// opened.
bool Usable(const ExitCall& call) {
  return call.agentBuffer != nullptr && call.exitBufferAddr != nullptr && call.LengthFitsAgentBuffer();
}

// The agent's segment stands as it is.
void PassUnchanged(const ExitCall& call) { PassOn(call, SegmentIn::kAgentBuffer); }

// The segment that goes on is the one in `result`'s buffer.
void HandOver(const ExitCall& call, const SegmentResult& result) {
  call.HandOverExitBuffer(result.buffer, result.length);
  *call.dataLength = result.length;
  LogMessage(Msg::kSendingBufferLength, static_cast<int>(result.length));
  PassOn(call, SegmentIn::kExitBuffer);
}

// A segment of 300 bytes or more never leaves unsealed: what cannot be sealed closes the channel.
Carried SealOutgoing(const ExitCall& call) {
  if (call.length() < static_cast<MQLONG>(kMinProtectedSegment)) {
    PassUnchanged(call);
    return Carried::kPassed;
  }
  if (!Usable(call)) {
    LogMessage(Msg::kSealFailed, ErrorCode(status::kNoData));
    CloseAtSegment(call);
    return Carried::kClosed;
  }
  // Told by its length alone, before a byte is read: its sealed length would not fit an MQLONG.
  if (call.length() > kMaxSealableSegment) {
    LogMessage(Msg::kSealFailed, ErrorCode(status::kSegmentTooLong));
    CloseAtSegment(call);
    return Carried::kClosed;
  }
  const CallKeys keys(call.parms, call.definition);
  if (keys.get() == nullptr) {
    LogMessage(Msg::kSealFailed, ErrorCode(status::kNoPartnerRecord));
    CloseAtSegment(call);
    return Carried::kClosed;
  }
  const SegmentResult sealed = SealSegment(call.bytes(), call.length(), *keys.get());
  if (sealed.buffer == nullptr) {
    if (sealed.noMemory) {
      LogMessage(Msg::kExitBufferAllocationFailed);
    } else {
      LogMessage(Msg::kSealFailed, ErrorCode(sealed.status));
    }
    CloseAtSegment(call);
    return Carried::kClosed;
  }
  HandOver(call, sealed);
  return Carried::kProtected;
}

// A segment of 300 bytes or more that came without the seal. Where the channel's type refuses such
// segments and its keys are loaded, the partner passed the exchange and so seals every one of them:
// what comes unsealed was put on the connection by someone else, and closes the channel. Keys that
// are loaded only for other partners count as loaded. The definition's keyword lets through, for a
// rollout, segments that carry no marker at all; one with the marker but a wrong byte 8 is a sealed
// segment damaged on the way, and closes the channel all the same. What passes is told once (806).
Carried RefuseOrPassUnsealed(const ExitCall& call) {
  if (RoleOf(call.definition.ChannelType).refusesUnsealed) {
    const CallKeys keys(call.parms, call.definition);
    const bool loaded = keys.get() == nullptr || keys.get()->ownPrivate.usable();
    const bool allowed = AllowsUnsealedSegments(call.definition) && !CarriesSegmentMarker(call.bytes(), call.length());
    if (loaded && !allowed) {
      const ChannelNamed named = NameChannel(call.definition, call.parms);
      LogMessage(Msg::kUnsealedSegmentRefused, named.channel.c_str(), named.type, named.partner.c_str(),
                 static_cast<int>(call.length()));
      LogMessage(Msg::kOpenFailed, ErrorCode(status::kUnsealedSegment));
      CloseAtSegment(call);
      return Carried::kClosed;
    }
  }
  PassUnchanged(call);
  return Carried::kPassedUnsealed;
}

// A sealed segment is restored, or the channel is closed: one that does not open is never
// delivered. A long segment without the seal is refused or passed by RefuseOrPassUnsealed; a
// shorter one passes as it came.
Carried OpenIncoming(const ExitCall& call) {
  LogMessage(Msg::kReceiveBufferLength, static_cast<int>(call.length()));
  if (call.length() < static_cast<MQLONG>(kMinProtectedSegment)) {
    PassUnchanged(call);
    return Carried::kPassed;
  }
  if (!Usable(call)) {
    LogMessage(Msg::kOpenFailed, ErrorCode(status::kNoData));
    CloseAtSegment(call);
    return Carried::kClosed;
  }
  if (!IsSealedSegment(call.bytes(), call.length())) return RefuseOrPassUnsealed(call);
  const CallKeys keys(call.parms, call.definition);
  if (keys.get() == nullptr) {
    LogMessage(Msg::kOpenFailed, ErrorCode(status::kNoPartnerRecord));
    CloseAtSegment(call);
    return Carried::kClosed;
  }
  const SegmentResult opened = OpenSegment(call.bytes(), call.length(), *keys.get());
  if (opened.buffer != nullptr && !OpenedBlocks().AddIfNew(opened.fingerprint)) {
    // A genuine seal draws a fresh content key and IV: this segment was recorded and played again.
    const std::size_t restoredSize = static_cast<std::size_t>(call.length()) + kAgentHeaderSize;
    Wipe(opened.buffer, restoredSize);
    void* slot = opened.buffer;
    FreeExitBuffer(&slot, nullptr);
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(Msg::kSegmentSeenBefore, named.channel.c_str(), named.type, named.partner.c_str(),
               ErrorCode(status::kSegmentSeenBefore));
    CloseAtSegment(call);
    return Carried::kClosed;
  }
  if (MessageInstance* instance = MessageRecord::Find(call.parms); instance != nullptr && opened.buffer != nullptr) {
    instance->restored = opened.buffer;
    instance->restoredSize = static_cast<std::size_t>(call.length()) + kAgentHeaderSize;
  }
  if (opened.buffer == nullptr) {
    if (opened.noMemory) {
      LogMessage(Msg::kExitBufferAllocationFailed);
    } else {
      LogMessage(Msg::kOpenFailed, ErrorCode(opened.status));
    }
    CloseAtSegment(call);
    return Carried::kClosed;
  }
  HandOver(call, opened);
  return Carried::kProtected;
}

void ClearResponses(MQCXP& parms) {
  parms.ExitResponse = 0;
  parms.ExitResponse2 = 0;
  parms.Feedback = 0;
}

Carried RunStep(const ExitCall& call, SegmentStep step) {
  switch (step) {
    case SegmentStep::kNone:
      break;
    case SegmentStep::kSeal:
      return SealOutgoing(call);
    case SegmentStep::kOpen:
      return OpenIncoming(call);
  }
  return Carried::kPassed;
}

// One transmission segment through the exit: the step of the channel's type, and the count of what
// it carried. The first segment of 300 bytes or more that a receive exit which opens passes on
// unsealed is told once: its sending end may lack its send exit.
void Transmit(const ExitCall& call, SegmentStep step) {
  const MQLONG length = call.length();
  const Carried carried = RunStep(call, step);
  if (carried == Carried::kClosed) return;
  MessageInstance* instance = EnsureInstance(call.parms);
  if (instance == nullptr) return;
  if (carried == Carried::kProtected) {
    ++instance->protectedSegments;
  } else {
    ++instance->unsealedSegments;
  }
  instance->bytes += static_cast<std::uint64_t>(std::max<MQLONG>(length, 0));
  if (carried == Carried::kPassedUnsealed && !instance->warnedUnsealed) {
    instance->warnedUnsealed = true;
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(Msg::kUnsealedSegmentPassed, named.channel.c_str(), named.type, named.partner.c_str(),
               static_cast<int>(length));
  }
}

// One segment of a profile-2 channel: sealed or opened, whatever its length, or the channel closes.
void TransmitProfile2(const ExitCall& call, Profile2Direction direction) {
  const MQLONG length = call.length();
  MessageInstance* instance = EnsureInstance(call.parms);
  if (!Profile2Transmit(call, direction, instance != nullptr ? &instance->profile2 : nullptr)) return;
  ++instance->protectedSegments;
  instance->bytes += static_cast<std::uint64_t>(std::max<MQLONG>(length, 0));
}

// MQXR_TERM: the instance lets go of its record, then tells in `line` what it carried. The record
// goes first, whatever the line costs: a line that cannot be written (no memory) is left out.
void EndChannel(const ExitCall& call, Msg line) {
  std::uint64_t protectedSegments = 0;
  std::uint64_t unsealedSegments = 0;
  std::uint64_t bytes = 0;
  if (const MessageInstance* instance = MessageRecord::Find(call.parms)) {
    protectedSegments = instance->protectedSegments;
    unsealedSegments = instance->unsealedSegments;
    bytes = instance->bytes;
  }
  MessageRecord::Release(call.parms);
  try {
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(line, named.channel.c_str(), named.type, named.partner.c_str(),
               std::to_string(protectedSegments).c_str(), std::to_string(unsealedSegments).c_str(),
               std::to_string(bytes).c_str());
  } catch (...) {
  }
}

}  // namespace

void SendExit(const ExitCall& call) {
  FreeExitBuffer(call.exitBufferAddr, call.exitBufferLength);
  MQCXP& parms = call.parms;
  switch (parms.ExitReason) {
    case MQXR_INIT:
      LogMessage(Msg::kSendReasonInit);
      // Where this end seals, ask the agent to leave room for the growth of a sealed segment, so that
      // a full-size segment still fits MaxSegmentLength once sealed; elsewhere segments pass as they
      // are and need no room.
      // A profile-2 channel seals every segment in both directions, each growing by its seal.
      if (parms.Version >= MQCXP_VERSION_5 && AsksForProfile2(call.definition)) {
        parms.ExitSpace = static_cast<MQLONG>(kProfile2SealSize);
      } else if (parms.Version >= MQCXP_VERSION_5 &&
                 RoleOf(call.definition.ChannelType).inSendExit == SegmentStep::kSeal) {
        parms.ExitSpace = static_cast<MQLONG>(kSealedSegmentGrowth);
      }
      break;
    case MQXR_TERM:
      LogMessage(Msg::kSendReasonTerm);
      EndChannel(call, Msg::kSendExitTotals);
      ClearResponses(parms);
      LogMessage(Msg::kSendReturnOkAtTerm);
      break;
    case MQXR_MSG:
      LogMessage(Msg::kSendReasonMsg);
      break;
    case MQXR_XMIT: {
      LogMessage(Msg::kSendReasonXmit);
      const ChannelRole& role = RoleOf(call.definition.ChannelType);
      if (AsksForProfile2(call.definition)) {
        LogRole(role, true);
        TransmitProfile2(call, Profile2Direction::kSend);
        break;
      }
      LogRole(role, role.inSendExit != SegmentStep::kNone);
      Transmit(call, role.inSendExit);
      break;
    }
    case MQXR_SEC_MSG:
      LogMessage(Msg::kSendReasonSecMsg);
      break;
    case MQXR_INIT_SEC:
      LogMessage(Msg::kSendReasonInitSec);
      break;
    case MQXR_RETRY:
      LogMessage(Msg::kSendReasonRetry);
      break;
    default:
      LogMessage(Msg::kSendReasonUnknown);
      break;
  }
}

void ReceiveExit(const ExitCall& call) {
  WipeRestored(call);
  FreeExitBuffer(call.exitBufferAddr, call.exitBufferLength);
  MQCXP& parms = call.parms;
  switch (parms.ExitReason) {
    case MQXR_INIT:
      LogMessage(Msg::kReceiveReasonInit);
      break;
    case MQXR_TERM:
      LogMessage(Msg::kReceiveReasonTerm);
      EndChannel(call, Msg::kReceiveExitTotals);
      ClearResponses(parms);
      LogMessage(Msg::kReceiveReturnOkAtTerm);
      break;
    case MQXR_MSG:
      LogMessage(Msg::kReceiveReasonMsg);
      break;
    case MQXR_XMIT: {
      LogMessage(Msg::kReceiveReasonXmit);
      const ChannelRole& role = RoleOf(call.definition.ChannelType);
      if (AsksForProfile2(call.definition)) {
        LogRole(role, true);
        TransmitProfile2(call, Profile2Direction::kReceive);
        break;
      }
      if (IsUnknownChannelType(role)) {
        // The receive exit names a type it does not know with a line of its own.
        LogMessage(Msg::kReceiveChannelTypeUnknown);
      } else {
        LogRole(role, role.inReceiveExit != SegmentStep::kNone);
      }
      Transmit(call, role.inReceiveExit);
      break;
    }
    case MQXR_SEC_MSG:
      LogMessage(Msg::kReceiveReasonSecMsg);
      break;
    case MQXR_INIT_SEC:
      LogMessage(Msg::kReceiveReasonInitSec);
      break;
    case MQXR_RETRY:
      LogMessage(Msg::kReceiveReasonRetry);
      break;
    default:
      LogMessage(Msg::kReceiveReasonUnknown);
      break;
  }
}

}  // namespace karvelin
