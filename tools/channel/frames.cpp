/*
 * Builds and takes apart the channel's frames and their fixed payloads, and moves them over one
 * TCP socket. The table kFrames drives both the mapping to security notes and the length bounds,
 * so a new frame type needs its row there. On the way in, Receive takes the header, has
 * ReadFrameHeader check the declared length through MaxPayload, and only then makes room for the
 * payload.
 */
#include "channel/frames.h"

#include <algorithm>

#include "base/bytes.h"
#include "platform/platform.h"

namespace karvelin::channel {

namespace platform = tools::platform;

std::optional<FrameType> FrameOf(agent::DialogNote note) {
  // Several rows hold kNothing, the first of them kChannelType's, so without this test the loop
  // would give kChannelType for it.
  if (note == agent::DialogNote::kNothing) return std::nullopt;
  for (const FrameKind& kind : kFrames) {
    if (kind.note == note) return kind.type;
  }
  return std::nullopt;
}

agent::DialogNote NoteOf(FrameType type) {
  for (const FrameKind& kind : kFrames) {
    if (kind.type == type) return kind.note;
  }
  return agent::DialogNote::kNothing;
}

std::size_t MaxPayload(FrameType type, std::size_t maxSegment) {
  for (const FrameKind& kind : kFrames) {
    if (kind.type == type) return kind.maxPayload == kUpToSegment ? maxSegment : kind.maxPayload;
  }
  // With a bound of 0, ReadFrameHeader refuses an unknown type as soon as it declares a payload.
  return 0;
}

bool ReadFrameHeader(std::span<const std::uint8_t> header, std::size_t maxSegment, FrameHeader* frame,
                     std::string* error) {
  ByteReader reader(header);
  std::uint8_t kind = 0;
  std::uint32_t length = 0;
  if (!reader.ReadU8(&kind) || !reader.ReadU32LE(&length)) {
    *error = "the partner sent a frame without a whole header";
    return false;
  }
  const auto type = static_cast<FrameType>(kind);
  if (const std::size_t bound = MaxPayload(type, maxSegment); length > bound) {
    std::string named = std::to_string(kind);
    // A printable type is named by its letter in quotes, such as 'X', and another by its number,
    // which keeps control characters out of the message.
    if (kind > ' ' && kind < 0x7F) named.assign({'\'', static_cast<char>(kind), '\''});
    *error = "the partner sent a frame of type " + named + " of " + std::to_string(length) + " bytes, over the " +
             std::to_string(bound) + " it may carry";
    return false;
  }
  frame->type = type;
  frame->length = length;
  return true;
}

Bytes EncodeChannelType(MQLONG type, std::string_view queueManager) {
  // A longer name is cut, which keeps the payload within its type's bound of 4 + 48 = 52 bytes.
  queueManager = queueManager.substr(0, std::min<std::size_t>(queueManager.size(), MQ_Q_MGR_NAME_LENGTH));
  Bytes payload(4 + queueManager.size());
  ByteWriter writer(payload);
  writer.WriteU32LE(static_cast<std::uint32_t>(type));
  writer.WriteBytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(queueManager.data()), queueManager.size()));
  return payload;
}

bool DecodeChannelType(std::span<const std::uint8_t> payload, MQLONG* type, std::string* queueManager) {
  ByteReader reader(payload);
  std::uint32_t value = 0;
  std::span<const std::uint8_t> name;
  // The name has no length field: whatever follows the first four bytes is the name, possibly
  // empty. The outputs are set only after every check has passed.
  if (!reader.ReadU32LE(&value) || reader.remaining() > MQ_Q_MGR_NAME_LENGTH ||
      !reader.ReadView(reader.remaining(), &name)) {
    return false;
  }
  *type = static_cast<MQLONG>(value);
  queueManager->assign(name.begin(), name.end());
  return true;
}

Bytes EncodeEndSummary(const EndSummary& summary) {
  Bytes payload(4 + 8 + kDigestSize);
  ByteWriter writer(payload);
  writer.WriteU32LE(summary.count);
  writer.WriteU64LE(summary.bytes);
  Bytes digest = summary.digest;
  // An empty digest becomes 32 zero bytes, so the payload is 44 bytes whatever the summary holds.
  digest.resize(kDigestSize);
  writer.WriteBytes(digest);
  return payload;
}

bool DecodeEndSummary(std::span<const std::uint8_t> payload, EndSummary* summary) {
  ByteReader reader(payload);
  std::span<const std::uint8_t> digest;
  if (!reader.ReadU32LE(&summary->count) || !reader.ReadU64LE(&summary->bytes) ||
      !reader.ReadView(kDigestSize, &digest)) {
    return false;
  }
  summary->digest.assign(digest.begin(), digest.end());
  return true;
}

Connection::~Connection() { platform::CloseSocket(socket_); }

// The buffer is kept between calls, so two Sends on one connection must not overlap.
bool Connection::Send(FrameType type, const Bytes& payload) {
  outgoing_.resize(kFrameHeaderSize + payload.size());
  ByteWriter writer(outgoing_);
  writer.WriteU8(static_cast<std::uint8_t>(type));
  writer.WriteU32LEPrefixed(payload);
  return platform::SendAll(socket_, outgoing_.data(), outgoing_.size());
}

bool Connection::Receive(FrameType* type, Bytes* payload, std::string* error) {
  std::uint8_t header[kFrameHeaderSize];
  const int got = platform::ReceiveAll(socket_, header, sizeof header);
  if (got != 1) {
    *error = got == 0 ? "the partner disconnected" : "the partner did not answer in time";
    return false;
  }
  FrameHeader frame;
  if (!ReadFrameHeader(header, maxSegment_, &frame, error)) return false;
  payload->resize(frame.length);
  // A frame without a payload, such as kAck, ends with its header, and the payload is left empty.
  if (frame.length != 0 && platform::ReceiveAll(socket_, payload->data(), frame.length) != 1) {
    *error = "the partner disconnected in the middle of a frame";
    return false;
  }
  *type = frame.type;
  return true;
}

}  // namespace karvelin::channel
