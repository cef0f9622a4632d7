// Messages carried as transmission segments through the sending end's send exit and the receiving
// end's receive exit. Each segment begins with 8 bytes of the agent's own, which the exits leave
// alone: "KV", a flag byte (1 on a message's last segment), a zero byte and the segment's length
// as a 32-bit little-endian number. Segments are at most MaxSegmentLength less the ExitSpace the
// send exit asked for at MQXR_INIT; a segment the send exit makes longer than MaxSegmentLength
// ends the channel with an error, as it does in MQ, and so does any answer of either exit but
// MQXCC_OK.
//
// The steps (SendSegment at the sending end, SegmentReceiver at the receiving end) are what both
// the in-process host (CarryMessages) and the channel program drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/exit_instance.h"

namespace karvelin::agent {

inline constexpr std::size_t kSegmentHeaderSize = 8;

// The plain segments of one message, each at most `payloadPerSegment` bytes of data behind the
// agent's header; an empty message is one segment with a header alone.
std::vector<std::vector<std::uint8_t>> SplitIntoSegments(const std::vector<std::uint8_t>& message,
                                                         std::size_t payloadPerSegment);

// Checks a restored segment's header: its marker and that its declared length is its length.
// `last` receives the last-segment flag.
[[nodiscard]] bool CheckSegmentHeader(const std::vector<std::uint8_t>& segment, bool* last);

// The data a send exit may be handed per segment: MaxSegmentLength less its ExitSpace and the
// header; 0 when nothing fits.
std::size_t PayloadPerSegment(ExitInstance& sendExit);

// What ended the channel in a segment step.
enum class SegmentFault {
  kNone,
  kSendExitClosed,     // the send exit answered other than MQXCC_OK
  kTooLong,            // the send exit made the segment longer than MaxSegmentLength
  kReceiveExitClosed,  // the receive exit answered other than MQXCC_OK
  kDamaged,            // the receive exit gave back no sound segment
};

struct SentSegment {
  SegmentFault fault = SegmentFault::kNone;
  bool sealed = false;             // the send exit handed over a buffer of its own
  std::vector<std::uint8_t> wire;  // what goes to the partner
};

// Hands one plain segment to the send exit and checks what it gave back.
SentSegment SendSegment(ExitInstance& sendExit, const std::vector<std::uint8_t>& plain);

struct ReceivedSegment {
  SegmentFault fault = SegmentFault::kNone;
  bool opened = false;                               // the receive exit handed over a buffer of its own
  std::optional<std::vector<std::uint8_t>> message;  // the message this segment completed
};

// The receiving end: each segment from the partner goes through the receive exit, and the data
// behind the agent's header is gathered into messages by the last-segment flag.
class SegmentReceiver {
 public:
  explicit SegmentReceiver(ExitInstance& receiveExit) : receiveExit_(receiveExit) {}
  ReceivedSegment Receive(const std::vector<std::uint8_t>& wire);
  // Part of a message arrived, not yet its last segment.
  bool midMessage() const { return midMessage_; }

 private:
  ExitInstance& receiveExit_;
  std::vector<std::uint8_t> message_;
  bool midMessage_ = false;
};

struct TransferResult {
  bool ok = false;
  std::string error;  // why the channel ended, when it did
  std::size_t segmentsSent = 0;
  std::size_t segmentsSealed = 0;  // the send exit handed over a buffer of its own
  std::size_t segmentsOpened = 0;  // the receive exit handed over a buffer of its own
  std::size_t largestSegment = 0;  // the longest segment that crossed the channel
  std::vector<std::vector<std::uint8_t>> delivered;
};

// Changes a segment on its way from the send exit to the receive exit (for tampering tests).
using SegmentFilter = std::function<void(std::size_t index, std::vector<std::uint8_t>& segment)>;

// Splits each message into segments and carries them in this process. Both exits must have had
// MQXR_INIT. Every message must arrive byte for byte; the first that does not, or a channel
// closed by an exit, ends the transfer with `ok` false.
TransferResult CarryMessages(ExitInstance& sendExit, ExitInstance& receiveExit,
                             const std::vector<std::vector<std::uint8_t>>& messages,
                             const SegmentFilter& inTransit = {});

}  // namespace karvelin::agent
