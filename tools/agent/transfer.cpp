#include "agent/transfer.h"

#include <algorithm>

#include "agent/channel_definition.h"
#include "base/bytes.h"

namespace karvelin::agent {

namespace {

constexpr std::uint8_t kMarker[] = {'K', 'V'};
constexpr std::size_t kConfirmationSize = 4 + 8;

std::vector<std::uint8_t> MakeSegment(SegmentKind kind, std::span<const std::uint8_t> content) {
  std::vector<std::uint8_t> segment(kSegmentHeaderSize + content.size());
  ByteWriter writer(segment);
  writer.WriteBytes(kMarker);
  writer.WriteU8(static_cast<std::uint8_t>(kind));
  writer.WriteU8(0);
  writer.WriteU32LE(static_cast<std::uint32_t>(segment.size()));
  writer.WriteBytes(content);
  return segment;
}

// A send or receive exit's answer ends the channel unless it is MQXCC_OK.
bool Passed(const CallResult& answer) { return answer.exitResponse == MQXCC_OK; }

}  // namespace

std::vector<std::vector<std::uint8_t>> SplitIntoSegments(const std::vector<std::uint8_t>& message,
                                                         std::size_t payloadPerSegment) {
  std::vector<std::vector<std::uint8_t>> segments;
  std::size_t offset = 0;
  for (bool last = false; !last;) {
    const std::size_t length = std::min(payloadPerSegment, message.size() - offset);
    last = offset + length == message.size();
    segments.push_back(MakeSegment(last ? SegmentKind::kLast : SegmentKind::kPart,
                                   std::span<const std::uint8_t>(message.data() + offset, length)));
    offset += length;
  }
  return segments;
}

std::vector<std::uint8_t> ControlFlow(std::span<const std::uint8_t> content) {
  return MakeSegment(SegmentKind::kControl, content);
}

std::vector<std::uint8_t> Confirmation(std::uint32_t index, std::uint64_t length) {
  std::uint8_t content[kConfirmationSize];
  ByteWriter writer(content);
  writer.WriteU32LE(index);
  writer.WriteU64LE(length);
  return ControlFlow(content);
}

bool ReadConfirmation(const std::vector<std::uint8_t>& flow, std::uint32_t* index, std::uint64_t* length) {
  SegmentKind kind{};
  if (!CheckSegmentHeader(flow, &kind) || kind != SegmentKind::kControl ||
      flow.size() != kSegmentHeaderSize + kConfirmationSize) {
    return false;
  }
  ByteReader reader(flow);
  return reader.Skip(kSegmentHeaderSize) && reader.ReadU32LE(index) && reader.ReadU64LE(length);
}

bool CheckSegmentHeader(const std::vector<std::uint8_t>& segment, SegmentKind* kind) {
  ByteReader reader(segment);
  std::uint8_t read = 0;
  std::uint32_t declared = 0;
  if (!reader.Expect(kMarker) || !reader.ReadU8(&read) || !reader.Skip(1) || !reader.ReadU32LE(&declared) ||
      read > static_cast<std::uint8_t>(SegmentKind::kControl) || declared != segment.size()) {
    return false;
  }
  *kind = static_cast<SegmentKind>(read);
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
  if (!Passed(sent)) {
    result.fault = SegmentFault::kSendExitClosed;
    return result;
  }
  result.wire = std::move(sent.data);
  // Sealed into a buffer of the exit's own, or in the agent's buffer (then it is longer).
  result.sealed = sent.usedExitBuffer || result.wire.size() != plain.size();
  const auto maxSegment = static_cast<std::size_t>(std::max<MQLONG>(sendExit.parms().MaxSegmentLength, 0));
  if (result.wire.size() > maxSegment) result.fault = SegmentFault::kTooLong;
  return result;
}

ArrivedSegment ReceiveSegment(ExitInstance& receiveExit, const std::vector<std::uint8_t>& wire) {
  ArrivedSegment result;
  CallResult arrived = receiveExit.Call(MQXR_XMIT, wire);
  if (!Passed(arrived)) {
    result.fault = SegmentFault::kReceiveExitClosed;
    return result;
  }
  result.segment = std::move(arrived.data);
  // Opened into a buffer of the exit's own, or in the agent's buffer (then it is shorter).
  result.opened = arrived.usedExitBuffer || result.segment.size() != wire.size();
  if (!CheckSegmentHeader(result.segment, &result.kind)) result.fault = SegmentFault::kDamaged;
  return result;
}

ReceivedSegment SegmentReceiver::Receive(const std::vector<std::uint8_t>& wire) {
  ReceivedSegment result;
  ArrivedSegment arrived = ReceiveSegment(receiveExit_, wire);
  result.fault = arrived.fault;
  result.opened = arrived.opened;
  if (arrived.fault != SegmentFault::kNone) return result;
  // Only a message's segments come this way.
  if (arrived.kind == SegmentKind::kControl) {
    result.fault = SegmentFault::kDamaged;
    return result;
  }
  message_.insert(message_.end(), arrived.segment.begin() + kSegmentHeaderSize, arrived.segment.end());
  midMessage_ = arrived.kind == SegmentKind::kPart;
  if (!midMessage_) {
    result.message = std::move(message_);
    message_.clear();
  }
  return result;
}

TransferResult CarryMessages(const ChannelEnd& one, const ChannelEnd& other,
                             const std::vector<std::vector<std::uint8_t>>& messages, const SegmentFilter& inTransit) {
  TransferResult result;
  const auto pair = FindChannelPair(one.channelType, other.channelType);
  if (!pair) {
    result.error = "the two channel types make no channel";
    return result;
  }
  const ChannelEnd& sending = one.channelType == pair->sending ? one : other;
  const ChannelEnd& receiving = one.channelType == pair->sending ? other : one;
  if (sending.send == nullptr || sending.receive == nullptr || receiving.send == nullptr ||
      receiving.receive == nullptr) {
    result.error = "both ends need their send and receive exits";
    return result;
  }
  ExitInstance& sendExit = *sending.send;
  const std::size_t payloadPerSegment = PayloadPerSegment(sendExit);
  if (payloadPerSegment == 0) {
    result.error = "the send exit's ExitSpace leaves no room for data";
    return result;
  }
  SegmentReceiver receiver(*receiving.receive);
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

    // The receiving end confirms the message through its send exit and the sending end's receive exit.
    const std::vector<std::uint8_t> confirmation = Confirmation(static_cast<std::uint32_t>(m), messages[m].size());
    const std::string flow = "control flow " + std::to_string(m);
    SentSegment back = SendSegment(*receiving.send, confirmation);
    if (back.fault == SegmentFault::kSendExitClosed) {
      result.error = "the receiving end's send exit closed the channel at " + flow;
      return result;
    }
    if (back.fault == SegmentFault::kTooLong) {
      result.error = "the receiving end's send exit made " + flow + " longer than MaxSegmentLength";
      return result;
    }
    const ArrivedSegment returned = ReceiveSegment(*sending.receive, back.wire);
    if (returned.fault == SegmentFault::kReceiveExitClosed) {
      result.error = "the sending end's receive exit closed the channel at " + flow;
      return result;
    }
    if (returned.fault != SegmentFault::kNone || returned.segment != confirmation) {
      result.error = flow + " arrived damaged";
      return result;
    }
    ++result.controlFlows;
    if (back.sealed || back.wire != confirmation || returned.opened) ++result.controlAltered;
  }
  result.ok = true;
  return result;
}

}  // namespace karvelin::agent
