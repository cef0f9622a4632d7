// The message exits' seam between their dispatch (message_exits.cpp), which switches on the exit
// reason and keeps the counts of what an instance carried, and a protection profile, which seals
// or opens each segment: the room its seal needs after a segment, asked for at the send exit's
// MQXR_INIT, and what it does with one segment at MQXR_XMIT. Each profile keeps what an instance
// needs between its calls in a record type of its own, derived from the dispatch's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "mq/channel_roles.h"
#include "mq/exit_call.h"

namespace karvelin {

// The message exit of a call.
enum class MessageExit { kSend, kReceive };

// What became of one segment.
enum class Carried {
  kPassed,          // passed on as it came
  kPassedUnsealed,  // a receive exit that opens passed on a segment of 300 bytes or more without the seal
                    // (its keys not loaded, its type one that cannot refuse, or the definition allows it)
  kProtected,       // sealed or opened
  kClosed,          // the channel is closed
};

class SegmentProtection;

// What a send or receive exit instance keeps between its calls: the protection that made it, the
// restored segment it last handed to the agent, what it has carried, for the line at the channel's
// end, and what it carried since its last summary line. MQXR_TERM releases it.
struct MessageInstance {
  explicit MessageInstance(const SegmentProtection& maker) : protection(&maker) {}
  MessageInstance(const MessageInstance&) = delete;
  MessageInstance& operator=(const MessageInstance&) = delete;
  virtual ~MessageInstance() = default;

  const SegmentProtection* protection;
  // The restored segment last handed to the agent in an exit buffer: plain content, wiped before
  // it is released.
  void* restored = nullptr;
  std::size_t restoredSize = 0;
  std::uint64_t protectedSegments = 0;  // sealed by a send exit, opened by a receive exit
  std::uint64_t unsealedSegments = 0;   // passed on as they came
  std::uint64_t bytes = 0;              // of the segments as the agent handed them to the exit
  bool warnedUnsealed = false;          // a receive exit told of a long segment that came unsealed
  // Since the last summary line (or the first segment): the counts above, and the segments refused.
  struct Interval {
    std::uint64_t protectedSegments = 0;
    std::uint64_t unsealedSegments = 0;
    std::uint64_t bytes = 0;
    std::uint64_t refused = 0;
  } interval;
  bool intervalStarted = false;
  std::int64_t intervalStart = 0;  // MonotonicMilliseconds() at its start
  // For the metrics file: whether the instance's row has been shown (with zeros, at its first
  // segment), and its last refusal's status and time (seconds since 1970).
  bool shownInMetrics = false;
  int lastRefusalStatus = 0;
  std::int64_t lastRefusalTime = 0;
};
using MessageRecord = InstanceRecord<MessageInstance>;

// One protection profile's send and receive exits.
class SegmentProtection {
 public:
  // A new record for an instance of this protection; null when no memory can be had.
  virtual MessageInstance* NewInstance() const = 0;

  // The room the send exit asks the agent to leave after a segment, so that a full-size segment
  // still fits MaxSegmentLength once sealed; none where this end's segments pass as they are.
  virtual std::optional<MQLONG> ExitSpace(const ChannelRole& role) const = 0;

  // One segment through `exit` (MQXR_XMIT): the row's lines, the segment sealed, opened or passed
  // on, and the answer to MQ.
  virtual Carried Transmit(const ExitCall& call, const ChannelRole& role, MessageExit exit) const = 0;

  // The record when this protection made it, else null.
  template <typename Record>
  Record* Own(MessageInstance* instance) const {
    return instance != nullptr && instance->protection == this ? static_cast<Record*>(instance) : nullptr;
  }
  // The instance's record of this protection, made when first needed; null when no memory can be
  // had.
  template <typename Record>
  Record* Ensure(MQCXP& parms) const {
    return Own<Record>(MessageRecord::Ensure(parms, [this] { return NewInstance(); }));
  }

 protected:
  ~SegmentProtection() = default;
};

}  // namespace karvelin
