#include "segment/message_exits.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>

#include "base/clock.h"
#include "base/exit_state.h"
#include "base/secure.h"
#include "log/log.h"
#include "log/metrics.h"
#include "mq/channel_roles.h"
#include "mq/exit_buffer.h"
#include "segment/segment_protection.h"

namespace karvelin {

namespace {

// The instance's protection: the one that made its record, and before it has one, the one the
// channel asks for.
const SegmentProtection& ProtectionOf(const ExitCall& call, const SegmentProtection& asked) {
  if (const MessageInstance* instance = MessageRecord::Find(call.parms)) return *instance->protection;
  return asked;
}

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

void ClearResponses(MQCXP& parms) {
  parms.ExitResponse = 0;
  parms.ExitResponse2 = 0;
  parms.Feedback = 0;
}

bool MetricsOn() { return GetExitState().metricsDirectory[0] != '\0'; }

// Adds what the instance carried in `carried` to its row of the metrics file, which is written.
void ReportCarried(const ChannelNamed& named, MessageExit exit, const MessageInstance::Interval& carried,
                   int lastRefusalStatus, std::int64_t lastRefusalTime) {
  SegmentReport report;
  report.direction = exit == MessageExit::kSend ? MetricsDirection::kSend : MetricsDirection::kReceive;
  report.protectedSegments = carried.protectedSegments;
  report.unsealedSegments = carried.unsealedSegments;
  report.bytes = carried.bytes;
  report.refused = carried.refused;
  report.lastRefusalStatus = lastRefusalStatus;
  report.lastRefusalTime = lastRefusalTime;
  ReportSegments(named.channel.c_str(), named.type, named.partner.c_str(), report);
}

// The instance's row appears in the metrics file at its first segment, with zeros, so that a
// counter's first rise (a refusal that closes the channel at once) is a rise for the reader.
void ShowInMetrics(const ExitCall& call, MessageInstance& instance, MessageExit exit) {
  if (instance.shownInMetrics || !MetricsOn()) return;
  instance.shownInMetrics = true;
  try {
    ReportCarried(NameChannel(call.definition, call.parms), exit, {}, 0, 0);
  } catch (...) {
  }
}

// Writes the instance's summary line once its interval has lasted the minutes set for the process,
// and starts the next; the first segment starts the first. One clock read per segment, and none
// while summaries are off. A line that cannot be written (no memory) is left out.
void SummarizeWhenDue(const ExitCall& call, MessageInstance& instance, MessageExit exit) {
  const int minutes = GetExitState().summaryMinutes;
  if (minutes == 0) return;
  const std::int64_t now = MonotonicMilliseconds();
  if (!instance.intervalStarted) {
    instance.intervalStarted = true;
    instance.intervalStart = now;
    return;
  }
  constexpr std::int64_t kMillisecondsPerMinute = 60'000;
  const std::int64_t elapsed = now - instance.intervalStart;
  if (elapsed < minutes * kMillisecondsPerMinute) return;
  const MessageInstance::Interval carried = instance.interval;
  instance.interval = {};
  instance.intervalStart = now;
  try {
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(exit == MessageExit::kSend ? Msg::kSendExitSummary : Msg::kReceiveExitSummary, named.channel.c_str(),
               named.type, named.partner.c_str(), std::to_string(elapsed / kMillisecondsPerMinute).c_str(),
               std::to_string(carried.protectedSegments).c_str(), std::to_string(carried.unsealedSegments).c_str(),
               std::to_string(carried.bytes).c_str(), std::to_string(carried.refused).c_str());
    if (MetricsOn()) ReportCarried(named, exit, carried, instance.lastRefusalStatus, instance.lastRefusalTime);
  } catch (...) {
  }
}

// One transmission segment through the exit: the protection's step, and the count of what it
// carried. The first segment of 300 bytes or more that a receive exit which opens passes on
// unsealed is told once: its sending end may lack its send exit.
void Transmit(const ExitCall& call, const SegmentProtection& asked, MessageExit exit) {
  const MQLONG length = call.length();
  const SegmentProtection& protection = ProtectionOf(call, asked);
  const Carried carried = protection.Transmit(call, RoleOf(call.definition.ChannelType), exit);
  if (carried == Carried::kClosed) {
    // A refusal is counted where the instance already has its record.
    const int status = TakeRefusalStatus();
    if (MessageInstance* instance = MessageRecord::Find(call.parms)) {
      ShowInMetrics(call, *instance, exit);
      ++instance->interval.refused;
      instance->lastRefusalStatus = status;
      instance->lastRefusalTime = static_cast<std::int64_t>(std::time(nullptr));
      SummarizeWhenDue(call, *instance, exit);
    }
    return;
  }
  MessageInstance* instance = MessageRecord::Ensure(call.parms, [&] { return protection.NewInstance(); });
  if (instance == nullptr) return;
  ShowInMetrics(call, *instance, exit);
  const auto bytes = static_cast<std::uint64_t>(std::max<MQLONG>(length, 0));
  if (carried == Carried::kProtected) {
    ++instance->protectedSegments;
    ++instance->interval.protectedSegments;
  } else {
    ++instance->unsealedSegments;
    ++instance->interval.unsealedSegments;
  }
  instance->bytes += bytes;
  instance->interval.bytes += bytes;
  if (carried == Carried::kPassedUnsealed && !instance->warnedUnsealed) {
    instance->warnedUnsealed = true;
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(Msg::kUnsealedSegmentPassed, named.channel.c_str(), named.type, named.partner.c_str(),
               static_cast<int>(length));
  }
  SummarizeWhenDue(call, *instance, exit);
}

// MQXR_TERM: the instance lets go of its record, then tells in `line` what it carried, and adds
// what it carried since its last summary to the metrics file. The record goes first, whatever the
// line costs: a line that cannot be written (no memory) is left out.
void EndChannel(const ExitCall& call, Msg line, MessageExit exit) {
  std::uint64_t protectedSegments = 0;
  std::uint64_t unsealedSegments = 0;
  std::uint64_t bytes = 0;
  bool shown = false;
  MessageInstance::Interval unreported;
  int lastRefusalStatus = 0;
  std::int64_t lastRefusalTime = 0;
  if (const MessageInstance* instance = MessageRecord::Find(call.parms)) {
    protectedSegments = instance->protectedSegments;
    unsealedSegments = instance->unsealedSegments;
    bytes = instance->bytes;
    shown = instance->shownInMetrics;
    unreported = instance->interval;
    lastRefusalStatus = instance->lastRefusalStatus;
    lastRefusalTime = instance->lastRefusalTime;
  }
  MessageRecord::Release(call.parms);
  try {
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(line, named.channel.c_str(), named.type, named.partner.c_str(),
               std::to_string(protectedSegments).c_str(), std::to_string(unsealedSegments).c_str(),
               std::to_string(bytes).c_str());
    if (shown && MetricsOn()) ReportCarried(named, exit, unreported, lastRefusalStatus, lastRefusalTime);
  } catch (...) {
  }
}

}  // namespace

void SendExit(const ExitCall& call, const SegmentProtection& asked) {
  FreeExitBuffer(call.exitBufferAddr, call.exitBufferLength);
  MQCXP& parms = call.parms;
  switch (parms.ExitReason) {
    case MQXR_INIT:
      LogMessage(Msg::kSendReasonInit);
      // Ask the agent for the room the protection's seal needs, where an MQCXP has the field.
      if (parms.Version >= MQCXP_VERSION_5) {
        if (const auto space = ProtectionOf(call, asked).ExitSpace(RoleOf(call.definition.ChannelType))) {
          parms.ExitSpace = *space;
        }
      }
      break;
    case MQXR_TERM:
      LogMessage(Msg::kSendReasonTerm);
      EndChannel(call, Msg::kSendExitTotals, MessageExit::kSend);
      ClearResponses(parms);
      LogMessage(Msg::kSendReturnOkAtTerm);
      break;
    case MQXR_MSG:
      LogMessage(Msg::kSendReasonMsg);
      break;
    case MQXR_XMIT:
      LogPlainLine(Msg::kSendReasonXmit);
      Transmit(call, asked, MessageExit::kSend);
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

void ReceiveExit(const ExitCall& call, const SegmentProtection& asked) {
  WipeRestored(call);
  FreeExitBuffer(call.exitBufferAddr, call.exitBufferLength);
  MQCXP& parms = call.parms;
  switch (parms.ExitReason) {
    case MQXR_INIT:
      LogMessage(Msg::kReceiveReasonInit);
      break;
    case MQXR_TERM:
      LogMessage(Msg::kReceiveReasonTerm);
      EndChannel(call, Msg::kReceiveExitTotals, MessageExit::kReceive);
      ClearResponses(parms);
      LogMessage(Msg::kReceiveReturnOkAtTerm);
      break;
    case MQXR_MSG:
      LogMessage(Msg::kReceiveReasonMsg);
      break;
    case MQXR_XMIT:
      LogPlainLine(Msg::kReceiveReasonXmit);
      Transmit(call, asked, MessageExit::kReceive);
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
