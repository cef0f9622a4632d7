#include "agent/transfer.h"

#include <algorithm>
#include <cstring>

namespace karvelin::agent {

namespace {

std::vector<std::uint8_t> MakeSegment(const std::uint8_t* payload, std::size_t length, bool last) {
  std::vector<std::uint8_t> segment(kSegmentHeaderSize + length);
  const auto total = static_cast<std::uint32_t>(segment.size());
  segment[0] = 'K';
  segment[1] = 'V';
  segment[2] = last ? 1 : 0;
  segment[3] = 0;
  for (int i = 0; i < 4; ++i) segment[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));
  if (length != 0) std::memcpy(segment.data() + kSegmentHeaderSize, payload, length);
  return segment;
}

std::uint32_t DeclaredLength(const std::vector<std::uint8_t>& segment) {
  std::uint32_t total = 0;
  for (int i = 0; i < 4; ++i) total |= static_cast<std::uint32_t>(segment[4 + static_cast<std::size_t>(i)]) << (8 * i);
  return total;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> SplitIntoSegments(const std::vector<std::uint8_t>& message,
                                                         std::size_t payloadPerSegment) {
  std::vector<std::vector<std::uint8_t>> segments;
  std::size_t offset = 0;
  for (bool last = false; !last;) {
    const std::size_t length = std::min(payloadPerSegment, message.size() - offset);
    last = offset + length == message.size();
    segments.push_back(MakeSegment(message.data() + offset, length, last));
    offset += length;
  }
  return segments;
}

bool CheckSegmentHeader(const std::vector<std::uint8_t>& segment, bool* last) {
  if (segment.size() < kSegmentHeaderSize || segment[0] != 'K' || segment[1] != 'V' || segment[2] > 1 ||
      DeclaredLength(segment) != segment.size()) {
    return false;
  }
  *last = segment[2] == 1;
  return true;
}

std::size_t PayloadPerSegment(ExitInstance& sendExit) {
  const auto maxSegment = static_cast<std::size_t>(std::max<MQLONG>(sendExit.parms().MaxSegmentLength, 0));
  const auto exitSpace = static_cast<std::size_t>(std::max<MQLONG>(sendExit.parms().ExitSpace, 0));
  return maxSegment > exitSpace + kSegmentHeaderSize ? maxSegment - exitSpace - kSegmentHeaderSize : 0;
}

SentSegment SendSegment(ExitInstance& sendExit, const std::vector<std::uint8_t>& plain) {
  SentSegment result;
  CallResult sent = sendExit.Call(MQXR_XMIT, plain);
  if (sent.exitResponse != MQXCC_OK) {
    result.fault = SegmentFault::kSendExitClosed;
    return result;
  }
  result.sealed = sent.usedExitBuffer;
  result.wire = std::move(sent.data);
  const auto maxSegment = static_cast<std::size_t>(std::max<MQLONG>(sendExit.parms().MaxSegmentLength, 0));
  if (result.wire.size() > maxSegment) result.fault = SegmentFault::kTooLong;
  return result;
}

ReceivedSegment SegmentReceiver::Receive(const std::vector<std::uint8_t>& wire) {
  ReceivedSegment result;
  const CallResult arrived = receiveExit_.Call(MQXR_XMIT, wire);
  if (arrived.exitResponse != MQXCC_OK) {
    result.fault = SegmentFault::kReceiveExitClosed;
    return result;
  }
  result.opened = arrived.usedExitBuffer;
  bool last = false;
  if (!CheckSegmentHeader(arrived.data, &last)) {
    result.fault = SegmentFault::kDamaged;
    return result;
  }
  message_.insert(message_.end(), arrived.data.begin() + kSegmentHeaderSize, arrived.data.end());
  midMessage_ = !last;
  if (last) {
    result.message = std::move(message_);
    message_.clear();
  }
  return result;
}

TransferResult CarryMessages(ExitInstance& sendExit, ExitInstance& receiveExit,
                             const std::vector<std::vector<std::uint8_t>>& messages, const SegmentFilter& inTransit) {
  TransferResult result;
  const std::size_t payloadPerSegment = PayloadPerSegment(sendExit);
  if (payloadPerSegment == 0) {
    result.error = "the send exit's ExitSpace leaves no room for data";
    return result;
  }
  SegmentReceiver receiver(receiveExit);
  for (std::size_t m = 0; m < messages.size(); ++m) {
    const auto segments = SplitIntoSegments(messages[m], payloadPerSegment);
    std::optional<std::vector<std::uint8_t>> received;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      SentSegment sent = SendSegment(sendExit, segments[s]);
      if (sent.fault == SegmentFault::kSendExitClosed) {
        result.error = "the send exit closed the channel at segment " + std::to_string(result.segmentsSent);
        return result;
      }
      if (sent.sealed) ++result.segmentsSealed;
      if (sent.fault == SegmentFault::kTooLong) {
        result.error = "the send exit made a segment of " + std::to_string(sent.wire.size()) +
                       " bytes, over MaxSegmentLength " + std::to_string(sendExit.parms().MaxSegmentLength);
        return result;
      }
      result.largestSegment = std::max(result.largestSegment, sent.wire.size());
      if (inTransit) inTransit(result.segmentsSent, sent.wire);
      const std::size_t index = result.segmentsSent++;

      ReceivedSegment arrived = receiver.Receive(sent.wire);
      if (arrived.fault == SegmentFault::kReceiveExitClosed) {
        result.error = "the receive exit closed the channel at segment " + std::to_string(index);
        return result;
      }
      if (arrived.opened) ++result.segmentsOpened;
      // A message ends exactly at its last segment.
      if (arrived.fault == SegmentFault::kDamaged || arrived.message.has_value() != (s + 1 == segments.size())) {
        result.error = "segment " + std::to_string(index) + " arrived damaged";
        return result;
      }
      received = std::move(arrived.message);
    }
    if (received != messages[m]) {
      result.error = "message " + std::to_string(m) + " did not arrive as it was sent";
      return result;
    }
    result.delivered.push_back(std::move(*received));
  }
  result.ok = true;
  return result;
}

}  // namespace karvelin::agent
