// Profile 2's handshake as the security exits carry it: Noise_KK_25519_AESGCM_SHA256 between the
// end MQ asks to start (the initiator) and its partner (the responder), each message one security
// message of 63 bytes:
//
//   offset size
//   0      8    "<NOISE>" and a zero byte
//   8      1    the message number, 1 or 2
//   9      32   the writer's ephemeral public key
//   41     22   the payload (6 bytes) encrypted, with its 16-byte tag
//
// The payload: the version (1), the writer's role (1 initiator, 2 responder) and the writer's
// channel type (32-bit little-endian). A responder that refuses message 1 sends instead a refusal
// of 13 bytes: the same 8-byte marker, 255, and its status (32-bit little-endian).
//
// The prologue binds the channel and both queue managers: a label and the three names, each a
// 16-bit little-endian length and its bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/noise.h"
#include "crypto/profile2_stream.h"
#include "mq/channel_roles.h"  // ChannelTypesPair: the partner's type must pair with this end's
#include "mq/mq.h"

namespace karvelin {

inline constexpr char kProfile2MessageMarker[] = "<NOISE>";  // with its zero byte, 8 bytes
inline constexpr char kProfile2PrologueLabel[] = "karvelin/profile-2/v1";
inline constexpr std::size_t kProfile2MessageSize = 63;
inline constexpr std::size_t kProfile2RefusalSize = 13;
inline constexpr std::uint8_t kProfile2RefusalNumber = 255;
inline constexpr std::uint8_t kProfile2PayloadVersion = 1;
inline constexpr std::size_t kProfile2PayloadSize = 6;
inline constexpr std::size_t kProfile2MessageHead = sizeof kProfile2MessageMarker + 1;  // marker, number
static_assert(kProfile2MessageHead + noise::HandshakeMessageSize(kProfile2PayloadSize) == kProfile2MessageSize);

// The channel and queue managers the prologue names, blank-trimmed: the channel as the key records
// name it, the initiator's and the responder's queue managers as their key files name them.
struct Profile2Names {
  std::string_view channel;
  std::string_view initiator;
  std::string_view responder;
};

// The longest prologue: the label and the three names at their longest, each behind its length.
inline constexpr std::size_t kProfile2PrologueMaxSize =
    2 + (sizeof kProfile2PrologueLabel - 1) + 2 + MQ_CHANNEL_NAME_LENGTH + 2 * (2 + MQ_Q_MGR_NAME_LENGTH);

// Writes the prologue of `names` into `out`: 0, or kNameDoesNotFit for a name that is empty or
// longer than its field.
[[nodiscard]] int BuildProfile2Prologue(const Profile2Names& names,
                                        std::span<std::uint8_t, kProfile2PrologueMaxSize> out, std::size_t* length);

// One end's handshake: Start, then this end's message and the partner's in turn (the initiator
// writes first), then Finish, which hands the two directions' keys to their streams. Any failure
// ends it: every later step fails.
class Profile2Handshake {
 public:
  // `channelType` is this end's, sent in its payload; the partner's must pair with it.
  [[nodiscard]] int Start(noise::Role role, const noise::KeyPair& ownStatic,
                          std::span<const std::uint8_t, noise::kKeySize> partnerStatic, const Profile2Names& names,
                          MQLONG channelType);

  // This end's message into the first 63 bytes of `out`: 0, kNoiseNoRoom or a status of the core.
  [[nodiscard]] int Write(std::span<std::uint8_t> out);

  // The partner's message of `length` bytes at `data`, checked in order: no data
  // (kProfile2NoMessage); a profile-1 message (kProfile2Profile1Message); no marker
  // (kProfile2NotAMessage); a refusal, where message 2 is due (kProfile2PartnerRefused, with the
  // partner's status in `refusal`); a length other than 63 (or 13 for a refusal:
  // kProfile2MessageLength); another number (kProfile2MessageNumber); a message that does not open
  // (kProfile2MessageOpenFailed) or whose key agreement fails (kProfile2KeyAgreementFailed); a
  // payload of another version, role, or a channel type that does not pair with this end's
  // (kProfile2PayloadRefused).
  [[nodiscard]] int Read(const std::uint8_t* data, std::size_t length, std::uint32_t* refusal);

  // The partner's ephemeral public key of the message read last: what the responder remembers to
  // tell a message 1 played again.
  const std::array<std::uint8_t, noise::kKeySize>& PartnerEphemeral() const { return partnerEphemeral_; }

  // Once both messages are through: fills `send` and `receive`, by this end's role, and wipes the
  // handshake's own secrets. 0 or a status of the core.
  [[nodiscard]] int Finish(Profile2Stream* send, Profile2Stream* receive);

  void Clear() { state_.Clear(); }

 private:
  // Read's checks; Read ends the handshake when one fails.
  int Check(const std::uint8_t* data, std::size_t length, std::uint32_t* refusal);

  noise::HandshakeState state_;
  noise::Role role_ = noise::Role::kInitiator;
  MQLONG channelType_ = 0;
  std::array<std::uint8_t, noise::kKeySize> partnerEphemeral_{};
};

// The refusal a responder sends for `status`, into the first 13 bytes of `out` (which holds them).
void BuildProfile2Refusal(std::uint32_t status, std::span<std::uint8_t> out);

}  // namespace karvelin
