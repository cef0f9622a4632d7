// Messages carried as transmission segments, and the control flows that go back: message segments
// go out through the sending end's send exit and in through the receiving end's receive exit; the
// receiving end confirms each message with a control flow out through its own send exit and in
// through the sending end's receive exit, as MQ calls both exits at both ends for flows in both
// directions. Every segment begins with 8 bytes of the agent's own, which the exits leave alone:
//
//   offset size
//   0      2    "KV"
//   2      1    kind (SegmentKind): 0 a message's segment with more to come, 1 its last, 2 a
//               control flow
//   3      1    0
//   4      4    the segment's length, 32-bit little-endian
//
// A confirmation's content is the index of the message it confirms (32-bit) and the message's
// length (64-bit), both little-endian. Segments are at most MaxSegmentLength less the ExitSpace
// the send exit asked for at MQXR_INIT; a segment the send exit makes longer than MaxSegmentLength
// ends the channel with an error, as it does in MQ, and so does any answer of either exit but
// MQXCC_OK. An exit that answers MQXR2_USE_EXIT_BUFFER hands on DataLength bytes of its buffer.
//
// The steps (SendSegment at whichever end sends, ReceiveSegment and SegmentReceiver at whichever
// end receives) are what both the in-process host (CarryMessages) and the channel program drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/exit_instance.h"

namespace karvelin::agent {

inline constexpr std::size_t kSegmentHeaderSize = 8;

enum class SegmentKind : std::uint8_t {
  kPart = 0,     // a message's segment, more to come
  kLast = 1,     // a message's last segment
  kControl = 2,  // a control flow from the receiving end
};

// The plain segments of one message, each at most `payloadPerSegment` bytes of data behind the
// agent's header; an empty message is one segment with a header alone.
std::vector<std::vector<std::uint8_t>> SplitIntoSegments(const std::vector<std::uint8_t>& message,
                                                         std::size_t payloadPerSegment);

// A control flow of the agent's own carrying `content`.
std::vector<std::uint8_t> ControlFlow(std::span<const std::uint8_t> content);

// The control flow by which the receiving end confirms the message `index` of `length` bytes, and
// what a confirmation confirms; false when `flow` is no sound confirmation.
std::vector<std::uint8_t> Confirmation(std::uint32_t index, std::uint64_t length);
[[nodiscard]] bool ReadConfirmation(const std::vector<std::uint8_t>& flow, std::uint32_t* index, std::uint64_t* length);

// Checks a restored segment's header: its marker, its kind and that its declared length is its
// length. `kind` receives the kind.
[[nodiscard]] bool CheckSegmentHeader(const std::vector<std::uint8_t>& segment, SegmentKind* kind);

// The data a send exit may be handed per segment: MaxSegmentLength less its ExitSpace and the
// header; 0 when nothing fits.
std::size_t PayloadPerSegment(ExitInstance& sendExit);

// What ended the channel in a segment step.
enum class SegmentFault {
  kNone,
  kSendExitClosed,     // the send exit answered other than MQXCC_OK
  kTooLong,            // the send exit made the segment longer than MaxSegmentLength
  kReceiveExitClosed,  // the receive exit answered other than MQXCC_OK
  kDamaged,            // the receive exit gave back no sound segment, or not one of the kind due
};

struct SentSegment {
  SegmentFault fault = SegmentFault::kNone;
  bool sealed = false;             // the send exit handed over a buffer of its own, or lengthened the segment
  std::vector<std::uint8_t> wire;  // what goes to the partner
};

// Hands one plain segment (a message's at the sending end, a control flow at the receiving end)
// to the send exit and checks what it gave back.
SentSegment SendSegment(ExitInstance& sendExit, const std::vector<std::uint8_t>& plain);

struct ArrivedSegment {
  SegmentFault fault = SegmentFault::kNone;
  bool opened = false;  // the receive exit handed over a buffer of its own, or shortened the segment
  SegmentKind kind = SegmentKind::kPart;
  std::vector<std::uint8_t> segment;  // as the receive exit gave it back
};

// Hands a segment from the partner to the receive exit and checks the header of what it gave back.
ArrivedSegment ReceiveSegment(ExitInstance& receiveExit, const std::vector<std::uint8_t>& wire);

struct ReceivedSegment {
  SegmentFault fault = SegmentFault::kNone;
  bool opened = false;  // the receive exit handed over a buffer of its own, or shortened the segment
  std::optional<std::vector<std::uint8_t>> message;  // the message this segment completed
};

// The receiving end: each segment from the partner goes through the receive exit, and the data
// behind the agent's header is gathered into messages by the segments' kinds.
class SegmentReceiver {
 public:
  explicit SegmentReceiver(ExitInstance& receiveExit) : receiveExit_(receiveExit) {}
  ReceivedSegment Receive(const std::vector<std::uint8_t>& wire);
  // Part of a message arrived, not yet its last segment.
  bool midMessage() const { return midMessage_; }
  // The length of the message gathered so far, before its last segment.
  std::size_t pending() const { return message_.size(); }
  // Hands back a message this receiver completed, once its taker is done with it: the next message
  // is gathered in its memory, so a long message does not grow a new buffer every time.
  void Reuse(std::vector<std::uint8_t>&& spent) {
    if (message_.empty() && spent.capacity() > message_.capacity()) {
      message_ = std::move(spent);
      message_.clear();
    }
  }

 private:
  ExitInstance& receiveExit_;
  std::vector<std::uint8_t> message_;
  bool midMessage_ = false;
};

struct TransferResult {
  bool ok = false;
  std::string error;  // why the channel ended, when it did
  std::size_t segmentsSent = 0;
  std::size_t segmentsSealed = 0;  // SentSegment::sealed
  std::size_t segmentsOpened = 0;  // ReceivedSegment::opened
  std::size_t largestSegment = 0;  // the longest segment that crossed the channel
  std::size_t controlFlows = 0;    // confirmations that came back
  std::size_t controlAltered = 0;  // of them, those that either exit did not pass on as they came
  std::vector<std::vector<std::uint8_t>> delivered;
};

// Changes a message segment on its way from the send exit to the receive exit (for tampering
// tests).
using SegmentFilter = std::function<void(std::size_t index, std::vector<std::uint8_t>& segment)>;

// Splits each message into segments and carries them in this process from the sending end to the
// receiving end, which confirms each message with a control flow back. The two ends come in
// either order, their channel types decide which sends; both need their send and receive exits,
// which must have had MQXR_INIT. Every message and confirmation must arrive byte for byte; the
// first that does not, or a channel closed by an exit, ends the transfer with `ok` false.
TransferResult CarryMessages(const ChannelEnd& one, const ChannelEnd& other,
                             const std::vector<std::vector<std::uint8_t>>& messages,
                             const SegmentFilter& inTransit = {});

}  // namespace karvelin::agent
