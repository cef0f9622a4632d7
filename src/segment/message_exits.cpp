#include "segment/message_exits.h"

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/secure.h"
#include "base/status.h"
#include "keys/channel_keys.h"
#include "keys/key_files.h"
#include "log/log.h"
#include "mq/channel_roles.h"
#include "mq/exit_buffer.h"
#include "segment/segment.h"

namespace karvelin {

namespace {

// What a send or receive exit instance keeps between its calls: its channel's keys as it last took
// them. MQXR_TERM releases it.
struct MessageInstance {
  MessageInstance(ChannelKeys& channel, std::string_view partner) : keys(channel, partner) {}
  KeyStoreView keys;
  // The restored segment last handed to the agent: plain content, wiped before it is released.
  void* restored = nullptr;
  std::size_t restoredSize = 0;
};
using MessageRecord = InstanceRecord<MessageInstance>;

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
    MessageInstance* instance = MessageRecord::Find(parms);
    if (instance == nullptr) {
      ChannelKeys& channel = KeysOfChannel(ChannelNameOf(definition));
      const std::string partner = PartnerNameOf(parms);
      instance = new (std::nothrow) MessageInstance(channel, partner);
      if (instance == nullptr) {
        held_ = channel.ForPartner(partner);
        keys_ = held_.get();
        return;
      }
      MessageRecord::Keep(parms, instance);
    }
    keys_ = instance->keys.Get();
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
void PassUnchanged(const ExitCall& call) {
  call.Respond(MQXCC_OK, MQXR2_USE_AGENT_BUFFER);
  LogMessage(Msg::kUsingAgentBuffer);
  LogMessage(Msg::kReturnOk);
}

// The segment that goes on is the one in `result`'s buffer.
void HandOver(const ExitCall& call, const SegmentResult& result) {
  call.HandOverExitBuffer(result.buffer, result.length);
  *call.dataLength = result.length;
  LogMessage(Msg::kSendingBufferLength, static_cast<int>(result.length));
  call.Respond(MQXCC_OK, MQXR2_USE_EXIT_BUFFER);
  LogMessage(Msg::kUsingExitBuffer);
  LogMessage(Msg::kReturnOk);
}

void Close(const ExitCall& call) { call.Respond(MQXCC_CLOSE_CHANNEL, MQXR2_USE_AGENT_BUFFER); }

// A segment of 300 bytes or more never leaves unsealed: what cannot be sealed closes the channel.
void SealOutgoing(const ExitCall& call) {
  if (call.length() < static_cast<MQLONG>(kMinProtectedSegment)) {
    PassUnchanged(call);
    return;
  }
  if (!Usable(call)) {
    LogMessage(Msg::kSealFailed, ErrorCode(status::kNoData));
    Close(call);
    return;
  }
  const CallKeys keys(call.parms, call.definition);
  if (keys.get() == nullptr) {
    LogMessage(Msg::kSealFailed, ErrorCode(status::kNoPartnerRecord));
    Close(call);
    return;
  }
  const SegmentResult sealed = SealSegment(call.bytes(), call.length(), *keys.get());
  if (sealed.buffer == nullptr) {
    if (sealed.noMemory) {
      LogMessage(Msg::kExitBufferAllocationFailed);
    } else {
      LogMessage(Msg::kSealFailed, ErrorCode(sealed.status));
    }
    Close(call);
    return;
  }
  HandOver(call, sealed);
}

// A sealed segment is restored, or the channel is closed: one that does not open is never
// delivered. Anything else passes as it came.
void OpenIncoming(const ExitCall& call) {
  LogMessage(Msg::kReceiveBufferLength, static_cast<int>(call.length()));
  if (call.length() < static_cast<MQLONG>(kMinProtectedSegment)) {
    PassUnchanged(call);
    return;
  }
  if (!Usable(call)) {
    LogMessage(Msg::kOpenFailed, ErrorCode(status::kNoData));
    Close(call);
    return;
  }
  if (!IsSealedSegment(call.bytes(), call.length())) {
    PassUnchanged(call);
    return;
  }
  const CallKeys keys(call.parms, call.definition);
  if (keys.get() == nullptr) {
    LogMessage(Msg::kOpenFailed, ErrorCode(status::kNoPartnerRecord));
    Close(call);
    return;
  }
  const SegmentResult opened = OpenSegment(call.bytes(), call.length(), *keys.get());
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
    Close(call);
    return;
  }
  HandOver(call, opened);
}

void ClearResponses(MQCXP& parms) {
  parms.ExitResponse = 0;
  parms.ExitResponse2 = 0;
  parms.Feedback = 0;
}

void RunStep(const ExitCall& call, SegmentStep step) {
  switch (step) {
    case SegmentStep::kNone:
      break;
    case SegmentStep::kSeal:
      SealOutgoing(call);
      break;
    case SegmentStep::kOpen:
      OpenIncoming(call);
      break;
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
      if (parms.Version >= MQCXP_VERSION_5 && RoleOf(call.definition.ChannelType).inSendExit == SegmentStep::kSeal) {
        parms.ExitSpace = static_cast<MQLONG>(kSealedSegmentGrowth);
      }
      break;
    case MQXR_TERM:
      LogMessage(Msg::kSendReasonTerm);
      MessageRecord::Release(parms);
      ClearResponses(parms);
      LogMessage(Msg::kSendReturnOkAtTerm);
      break;
    case MQXR_MSG:
      LogMessage(Msg::kSendReasonMsg);
      break;
    case MQXR_XMIT: {
      LogMessage(Msg::kSendReasonXmit);
      const ChannelRole& role = RoleOf(call.definition.ChannelType);
      LogRole(role, role.inSendExit != SegmentStep::kNone);
      RunStep(call, role.inSendExit);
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
      MessageRecord::Release(parms);
      ClearResponses(parms);
      LogMessage(Msg::kReceiveReturnOkAtTerm);
      break;
    case MQXR_MSG:
      LogMessage(Msg::kReceiveReasonMsg);
      break;
    case MQXR_XMIT: {
      LogMessage(Msg::kReceiveReasonXmit);
      const ChannelRole& role = RoleOf(call.definition.ChannelType);
      if (IsUnknownChannelType(role)) {
        // The receive exit names a type it does not know with a line of its own.
        LogMessage(Msg::kReceiveChannelTypeUnknown);
      } else {
        LogRole(role, role.inReceiveExit != SegmentStep::kNone);
      }
      RunStep(call, role.inReceiveExit);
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
