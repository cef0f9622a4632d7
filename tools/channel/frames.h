// The frames the two ends of the channel program exchange over TCP. Every frame is a header and a
// payload:
//
//   offset size
//   0      1    frame type (FrameType)
//   1      4    payload length, 32-bit little-endian
//   5      n    payload
//
// What each type carries is in the table kFrames; the security frames stand for the notes of the
// agent's security exchange (agent::DialogNote).
//
// After the exchange the sending end sends kSegment frames, up to its window's count of them
// unanswered; the receiving end answers every segment, in order, with kAck, or with kControl for
// a message's last segment, or with kClosed when it closes the channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/security_dialog.h"
#include "mq/mq.h"

namespace karvelin::channel {

using Bytes = std::vector<std::uint8_t>;

enum class FrameType : std::uint8_t {
  kChannelType = 'T',
  kSecurityMessage = 'S',
  kSecurityRequest = 'Q',
  kNullReply = 'N',
  kStartExchange = 'I',
  kExchangeDone = 'D',
  kSecurityParms = 'P',
  kClosed = 'C',
  kSegment = 'X',
  kAck = 'A',
  kControl = 'K',
  kEnd = 'E',
  kResult = 'R',
};

// A frame's payload is at most `maxPayload` bytes; kUpToSegment: at most the end's maximum segment
// length, which bounds every segment, control flow and security message the exits hand over.
inline constexpr std::uint32_t kUpToSegment = 0xFFFFFFFFu;

struct FrameKind {
  FrameType type;
  agent::DialogNote note;  // the security exchange's note it carries; kNothing for the others
  std::uint32_t maxPayload;
  const char* payload;
};

inline constexpr FrameKind kFrames[] = {
    {FrameType::kChannelType, agent::DialogNote::kNothing, 4 + MQ_Q_MGR_NAME_LENGTH,
     "the sender's channel type (MQCHT_*), 32-bit little-endian: each end's first frame"},
    {FrameType::kSecurityMessage, agent::DialogNote::kMessage, kUpToSegment,
     "a security message for the partner's security exit"},
    {FrameType::kSecurityRequest, agent::DialogNote::kRequest, kUpToSegment,
     "a security message for the partner's security exit, which asks for one back"},
    {FrameType::kNullReply, agent::DialogNote::kNullReply, 0,
     "nothing: the sender's exit answered MQXCC_OK, a null reply"},
    {FrameType::kStartExchange, agent::DialogNote::kStart, 0,
     "nothing: the end asked first did not start the exchange, the partner's exit is asked"},
    {FrameType::kExchangeDone, agent::DialogNote::kDone, 0, "nothing: the sender's exit completed the exchange"},
    {FrameType::kSecurityParms, agent::DialogNote::kParms, 0,
     "nothing: the sender's exit accepted MQXR_SEC_PARMS (client connections)"},
    {FrameType::kClosed, agent::DialogNote::kClosed, 0, "nothing: the sender of this frame closed the channel"},
    {FrameType::kSegment, agent::DialogNote::kNothing, kUpToSegment,
     "a transmission segment as the send exit gave it back"},
    {FrameType::kAck, agent::DialogNote::kNothing, 0, "nothing: the segment was taken, and its message goes on"},
    {FrameType::kControl, agent::DialogNote::kNothing, kUpToSegment,
     "the receiving end's control flow, as its send exit gave it back: the confirmation of the message "
     "whose last segment arrived"},
    {FrameType::kEnd, agent::DialogNote::kNothing, 4 + 8 + 32, "all messages were sent: EndSummary"},
    {FrameType::kResult, agent::DialogNote::kNothing, kUpToSegment,
     "the receiving end's verdict: 1 and nothing, or 0 and why as text"},
};

inline constexpr std::size_t kFrameHeaderSize = 5;

// The most a frame of `type` may carry at an end whose maximum segment length is `maxSegment`: its
// row's bound, and nothing for a type the table does not know.
std::size_t MaxPayload(FrameType type, std::size_t maxSegment);

struct FrameHeader {
  FrameType type{};
  std::uint32_t length = 0;
};
// Reads a frame's header from its kFrameHeaderSize bytes and checks the payload length it declares
// against the type's bound, before any of the payload is read or room is made for it; false with
// the reason in `error` when the header is short or the length is over the bound.
[[nodiscard]] bool ReadFrameHeader(std::span<const std::uint8_t> header, std::size_t maxSegment, FrameHeader* frame,
                                   std::string* error);

// The frame that carries a note of the security exchange, and the note a frame carries (kNothing
// for a frame that carries none).
std::optional<FrameType> FrameOf(agent::DialogNote note);
agent::DialogNote NoteOf(FrameType type);

// The payload of kChannelType: the channel type as a 32-bit little-endian number, then the end's
// queue manager name (at most 48 bytes, to the payload's end), which the partner's exits see as
// MQCXP PartnerName, as MQ learns it in its initial data negotiation.
Bytes EncodeChannelType(MQLONG type, std::string_view queueManager);
[[nodiscard]] bool DecodeChannelType(std::span<const std::uint8_t> payload, MQLONG* type, std::string* queueManager);

// The payload of kEnd: the count and total length of the messages sent and the digest of them all.
//   offset size
//   0      4    message count, 32-bit little-endian
//   4      8    bytes, 64-bit little-endian
//   12     32   SHA-256 digest (MessageDigest)
struct EndSummary {
  std::uint32_t count = 0;
  std::uint64_t bytes = 0;
  Bytes digest;  // 32 bytes; zeros when the sending end could not make it
};
inline constexpr std::size_t kDigestSize = 32;
Bytes EncodeEndSummary(const EndSummary& summary);
[[nodiscard]] bool DecodeEndSummary(std::span<const std::uint8_t> payload, EndSummary* summary);

// One end of the TCP connection, in frames.
class Connection {
 public:
  // `maxSegment` bounds the frames the partner may send (MaxPayload).
  Connection(int socket, std::size_t maxSegment) : socket_(socket), maxSegment_(maxSegment) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Send(FrameType type, const Bytes& payload = {});
  // False when the partner went away, sent something malformed or longer than its type's bound, or
  // did not answer in time.
  bool Receive(FrameType* type, Bytes* payload, std::string* error);

 private:
  int socket_;
  std::size_t maxSegment_;
  // A frame goes out in one write, header and payload together: with TCP_NODELAY two writes
  // would be two trips through the loopback's TCP for every segment.
  Bytes outgoing_;
};

}  // namespace karvelin::channel
