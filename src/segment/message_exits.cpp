#include <cstring>
#include <memory>
#include <new>

#include "base/secure.h"
#include "base/status.h"
#include "exit/channel_exit.h"
#include "exit/exit_buffer.h"
#include "exit/exit_state.h"
#include "keys/key_files.h"
#include "log/log.h"
#include "segment/segment.h"

namespace karvelin {

namespace {

// What a send or receive exit instance keeps between its calls: its channel's keys as it last took
// them. Its address lives in the instance's ExitUserArea, zero before the first call; MQXR_TERM
// releases it.
struct MessageInstance {
  explicit MessageInstance(ChannelKeys& channel) : keys(channel) {}
  KeyStoreView keys;
  // The restored segment last handed to the agent: plain content, wiped before it is released.
  void* restored = nullptr;
  std::size_t restoredSize = 0;
};
static_assert(sizeof(MessageInstance*) <= MQ_EXIT_USER_AREA_LENGTH);

MessageInstance* FindInstance(const MQCXP& parms) {
  MessageInstance* instance = nullptr;
  std::memcpy(&instance, parms.ExitUserArea, sizeof instance);
  return instance;
}

// Wipes the restored segment this instance handed over, if the agent's slot still holds it.
void WipeRestored(const MQCXP& parms, PMQPTR exitBufferAddr) {
  MessageInstance* instance = FindInstance(parms);
  if (instance == nullptr || instance->restored == nullptr) return;
  if (exitBufferAddr != nullptr && *exitBufferAddr == instance->restored) Wipe(instance->restored, instance->restoredSize);
  instance->restored = nullptr;
  instance->restoredSize = 0;
}

void ReleaseInstance(MQCXP& parms) {
  delete FindInstance(parms);
  std::memset(parms.ExitUserArea, 0, sizeof parms.ExitUserArea);
}

// The channel's keys for one call: through the instance's view, which takes no lock unless the
// keys were reloaded, or straight from the channel when no instance record could be made.
class CallKeys {
 public:
  CallKeys(MQCXP& parms, const MQCD& definition) {
    MessageInstance* instance = FindInstance(parms);
    if (instance == nullptr) {
      ChannelKeys& channel = KeysOfChannel(ChannelNameOf(definition));
      instance = new (std::nothrow) MessageInstance(channel);
      if (instance == nullptr) {
        held_ = channel.Current();
        keys_ = held_.get();
        return;
      }
      std::memcpy(parms.ExitUserArea, &instance, sizeof instance);
    }
    keys_ = &instance->keys.Get();
  }
  const KeyStore& get() const { return *keys_; }

 private:
  std::shared_ptr<const KeyStore> held_;
  const KeyStore* keys_ = nullptr;
};

struct Segment {
  MQCXP& parms;
  const MQCD& definition;
  PMQLONG dataLength;
  PMQLONG agentBufferLength;
  PMQVOID agentBuffer;
  PMQLONG exitBufferLength;
  PMQPTR exitBufferAddr;

  MQLONG length() const { return dataLength != nullptr ? *dataLength : 0; }
  // Whether the agent's buffer holds the data it says it holds: no buffer, or a length past the
  // buffer's end, can be neither sealed nor opened.
  bool usable() const {
    return agentBuffer != nullptr && exitBufferAddr != nullptr &&
           (agentBufferLength == nullptr || length() <= *agentBufferLength);
  }
  std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(agentBuffer); }
};

void Respond(MQCXP& parms, MQLONG response, MQLONG response2) {
  parms.ExitResponse = response;
  parms.ExitResponse2 = response2;
}

// The agent's segment stands as it is.
void PassUnchanged(Segment& segment) {
  Respond(segment.parms, MQXCC_OK, MQXR2_USE_AGENT_BUFFER);
  LogMessage(Msg::kUsingAgentBuffer);
  LogMessage(Msg::kReturnOk);
}

// The segment that goes on is the one in `result`'s buffer.
void HandOver(Segment& segment, const SegmentResult& result) {
  *segment.exitBufferAddr = result.buffer;
  if (segment.exitBufferLength != nullptr) *segment.exitBufferLength = result.length;
  *segment.dataLength = result.length;
  LogMessage(Msg::kSendingBufferLength, static_cast<int>(result.length));
  Respond(segment.parms, MQXCC_OK, MQXR2_USE_EXIT_BUFFER);
  LogMessage(Msg::kUsingExitBuffer);
  LogMessage(Msg::kReturnOk);
}

void Close(Segment& segment) { Respond(segment.parms, MQXCC_CLOSE_CHANNEL, MQXR2_USE_AGENT_BUFFER); }

// A segment of 300 bytes or more never leaves unsealed: what cannot be sealed closes the channel.
void SealOutgoing(Segment& segment) {
  if (segment.length() < static_cast<MQLONG>(kMinProtectedSegment)) {
    PassUnchanged(segment);
    return;
  }
  if (!segment.usable()) {
    LogMessage(Msg::kSealFailed, ErrorCode(status::kNoData));
    Close(segment);
    return;
  }
  const CallKeys keys(segment.parms, segment.definition);
  const SegmentResult sealed = SealSegment(segment.bytes(), segment.length(), keys.get());
  if (sealed.buffer == nullptr) {
    if (sealed.noMemory) {
      LogMessage(Msg::kExitBufferAllocationFailed);
    } else {
      LogMessage(Msg::kSealFailed, ErrorCode(sealed.status));
    }
    Close(segment);
    return;
  }
  HandOver(segment, sealed);
}

// A sealed segment is restored, or the channel is closed: one that does not open is never
// delivered. Anything else passes as it came.
void OpenIncoming(Segment& segment) {
  LogMessage(Msg::kReceiveBufferLength, static_cast<int>(segment.length()));
  if (segment.length() < static_cast<MQLONG>(kMinProtectedSegment)) {
    PassUnchanged(segment);
    return;
  }
  if (!segment.usable()) {
    LogMessage(Msg::kOpenFailed, ErrorCode(status::kNoData));
    Close(segment);
    return;
  }
  if (!IsSealedSegment(segment.bytes(), segment.length())) {
    PassUnchanged(segment);
    return;
  }
  const CallKeys keys(segment.parms, segment.definition);
  const SegmentResult opened = OpenSegment(segment.bytes(), segment.length(), keys.get());
  if (MessageInstance* instance = FindInstance(segment.parms); instance != nullptr && opened.buffer != nullptr) {
    instance->restored = opened.buffer;
    instance->restoredSize = static_cast<std::size_t>(segment.length()) + kAgentHeaderSize;
  }
  if (opened.buffer == nullptr) {
    if (opened.noMemory) {
      LogMessage(Msg::kExitBufferAllocationFailed);
    } else {
      LogMessage(Msg::kOpenFailed, ErrorCode(opened.status));
    }
    Close(segment);
    return;
  }
  HandOver(segment, opened);
}

void ClearResponses(MQCXP& parms) {
  parms.ExitResponse = 0;
  parms.ExitResponse2 = 0;
  parms.Feedback = 0;
}

}  // namespace

void SendExit(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength,
              PMQLONG AgentBufferLength, PMQVOID AgentBuffer, PMQLONG ExitBufferLength,
              PMQPTR ExitBufferAddr) {
  FreeExitBuffer(ExitBufferAddr, ExitBufferLength);
  MQCXP& parms = *ChannelExitParms;
  Segment segment{parms, *ChannelDefinition, DataLength, AgentBufferLength, AgentBuffer, ExitBufferLength, ExitBufferAddr};
  switch (parms.ExitReason) {
    case MQXR_INIT:
      LogMessage(Msg::kSendReasonInit);
      // Ask the agent to leave room for the growth of a sealed segment, so that a full-size
      // segment still fits MaxSegmentLength once sealed.
      if (parms.Version >= MQCXP_VERSION_5) parms.ExitSpace = static_cast<MQLONG>(kSealedSegmentGrowth);
      break;
    case MQXR_TERM:
      LogMessage(Msg::kSendReasonTerm);
      ReleaseInstance(parms);
      ClearResponses(parms);
      LogMessage(Msg::kSendReturnOkAtTerm);
      break;
    case MQXR_MSG:
      LogMessage(Msg::kSendReasonMsg);
      break;
    case MQXR_XMIT:
      LogMessage(Msg::kSendReasonXmit);
      switch (ChannelDefinition->ChannelType) {
        case MQCHT_SENDER:
          LogMessage(Msg::kChannelTypeSender);
          SealOutgoing(segment);
          break;
        case MQCHT_CLNTCONN:
          LogMessage(Msg::kChannelTypeClientConnection);
          LogMessage(Msg::kChannelTypeSender);
          SealOutgoing(segment);
          break;
        case MQCHT_SERVER: LogMessage(Msg::kChannelTypeServer); break;
        case MQCHT_RECEIVER: LogMessage(Msg::kChannelTypeReceiver); break;
        case MQCHT_REQUESTER: LogMessage(Msg::kChannelTypeRequester); break;
        case MQCHT_SVRCONN: LogMessage(Msg::kChannelTypeServerConnection); break;
        default: LogMessage(Msg::kChannelTypeUnknown); break;
      }
      break;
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

void ReceiveExit(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength,
                 PMQLONG AgentBufferLength, PMQVOID AgentBuffer, PMQLONG ExitBufferLength,
                 PMQPTR ExitBufferAddr) {
  WipeRestored(*ChannelExitParms, ExitBufferAddr);
  FreeExitBuffer(ExitBufferAddr, ExitBufferLength);
  MQCXP& parms = *ChannelExitParms;
  Segment segment{parms, *ChannelDefinition, DataLength, AgentBufferLength, AgentBuffer, ExitBufferLength, ExitBufferAddr};
  switch (parms.ExitReason) {
    case MQXR_INIT:
      LogMessage(Msg::kReceiveReasonInit);
      break;
    case MQXR_TERM:
      LogMessage(Msg::kReceiveReasonTerm);
      ReleaseInstance(parms);
      ClearResponses(parms);
      LogMessage(Msg::kReceiveReturnOkAtTerm);
      break;
    case MQXR_MSG:
      LogMessage(Msg::kReceiveReasonMsg);
      break;
    case MQXR_XMIT:
      LogMessage(Msg::kReceiveReasonXmit);
      switch (ChannelDefinition->ChannelType) {
        case MQCHT_RECEIVER:
          LogMessage(Msg::kChannelTypeReceiver);
          OpenIncoming(segment);
          break;
        case MQCHT_SVRCONN:
          LogMessage(Msg::kChannelTypeServerConnection);
          LogMessage(Msg::kChannelTypeReceiver);
          OpenIncoming(segment);
          break;
        case MQCHT_SENDER: LogMessage(Msg::kChannelTypeSender); break;
        case MQCHT_SERVER: LogMessage(Msg::kChannelTypeServer); break;
        case MQCHT_REQUESTER: LogMessage(Msg::kChannelTypeRequester); break;
        case MQCHT_CLNTCONN: LogMessage(Msg::kChannelTypeClientConnection); break;
        default: LogMessage(Msg::kReceiveChannelTypeUnknown); break;
      }
      break;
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
