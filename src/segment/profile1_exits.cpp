#include "segment/profile1_exits.h"

#include <memory>
#include <new>
#include <optional>

#include "base/secure.h"
#include "base/status.h"
#include "keys/channel_keys.h"
#include "keys/key_files.h"
#include "log/log.h"
#include "mq/exit_buffer.h"
#include "segment/segment.h"

namespace karvelin {

namespace {

// What a profile-1 instance keeps: its channel's keys as it last took them, once it first needs
// them.
struct Profile1MessageInstance final : MessageInstance {
  using MessageInstance::MessageInstance;
  std::optional<KeyStoreView> keys;
};

class Profile1Exits final : public SegmentProtection {
 public:
  MessageInstance* NewInstance() const override { return new (std::nothrow) Profile1MessageInstance(*this); }
  std::optional<MQLONG> ExitSpace(const ChannelRole& role) const override;
  Carried Transmit(const ExitCall& call, const ChannelRole& role, MessageExit exit) const override;
};

const Profile1Exits kProfile1{};

// The channel's keys for one call, for the partner MQ names: through the instance's view, which
// takes no lock unless the keys were reloaded, or straight from the channel when no instance
// record could be made. None when the channel's records name other partners only.
class CallKeys {
 public:
  CallKeys(MQCXP& parms, const MQCD& definition) {
    Profile1MessageInstance* instance = kProfile1.Ensure<Profile1MessageInstance>(parms);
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
bool CanSealOrOpen(const ExitCall& call) {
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
  if (!CanSealOrOpen(call)) {
    LogMessage(Msg::kSealFailed, ErrorCode(status::kNoData));
    CloseAtSegment(call, status::kNoData);
    return Carried::kClosed;
  }
  // Told by its length alone, before a byte is read: its sealed length would not fit an MQLONG.
  if (call.length() > kMaxSealableSegment) {
    LogMessage(Msg::kSealFailed, ErrorCode(status::kSegmentTooLong));
    CloseAtSegment(call, status::kSegmentTooLong);
    return Carried::kClosed;
  }
  const CallKeys keys(call.parms, call.definition);
  if (keys.get() == nullptr) {
    LogMessage(Msg::kSealFailed, ErrorCode(status::kNoPartnerRecord));
    CloseAtSegment(call, status::kNoPartnerRecord);
    return Carried::kClosed;
  }
  const SegmentResult sealed = SealSegment(call.bytes(), call.length(), *keys.get());
  if (sealed.buffer == nullptr) {
    if (sealed.noMemory) {
      LogMessage(Msg::kExitBufferAllocationFailed);
    } else {
      LogMessage(Msg::kSealFailed, ErrorCode(sealed.status));
    }
    CloseAtSegment(call, sealed.noMemory ? 0 : sealed.status);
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
      CloseAtSegment(call, status::kUnsealedSegment);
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
  if (!CanSealOrOpen(call)) {
    LogMessage(Msg::kOpenFailed, ErrorCode(status::kNoData));
    CloseAtSegment(call, status::kNoData);
    return Carried::kClosed;
  }
  if (!IsSealedSegment(call.bytes(), call.length())) return RefuseOrPassUnsealed(call);
  const CallKeys keys(call.parms, call.definition);
  if (keys.get() == nullptr) {
    LogMessage(Msg::kOpenFailed, ErrorCode(status::kNoPartnerRecord));
    CloseAtSegment(call, status::kNoPartnerRecord);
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
    CloseAtSegment(call, status::kSegmentSeenBefore);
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
    CloseAtSegment(call, opened.noMemory ? 0 : opened.status);
    return Carried::kClosed;
  }
  HandOver(call, opened);
  return Carried::kProtected;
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

}  // namespace

// Where this end seals, the agent leaves room for the growth of a sealed segment; elsewhere segments
// pass as they are and need no room.
std::optional<MQLONG> Profile1Exits::ExitSpace(const ChannelRole& role) const {
  if (role.inSendExit != SegmentStep::kSeal) return std::nullopt;
  return static_cast<MQLONG>(kSealedSegmentGrowth);
}

Carried Profile1Exits::Transmit(const ExitCall& call, const ChannelRole& role, MessageExit exit) const {
  if (exit == MessageExit::kSend) {
    LogRole(role, role.inSendExit != SegmentStep::kNone);
    return RunStep(call, role.inSendExit);
  }
  if (IsUnknownChannelType(role)) {
    // The receive exit names a type it does not know with a line of its own.
    LogMessage(Msg::kReceiveChannelTypeUnknown);
  } else {
    LogRole(role, role.inReceiveExit != SegmentStep::kNone);
  }
  return RunStep(call, role.inReceiveExit);
}

const SegmentProtection& Profile1SegmentProtection() { return kProfile1; }

}  // namespace karvelin
