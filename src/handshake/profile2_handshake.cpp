/*
 * Builds and checks the messages of a Noise KK handshake for a profile-2 channel. Start turns the
 * names into a prologue and sets up the Noise state, Write and Read carry one message each way,
 * and Finish splits the state into the two stream keys. The role given to Start decides the
 * message numbers, the payload's role byte and whether a refusal is accepted. When Read refuses a
 * message it clears the Noise state, so the handshake cannot go on from there.
 */
#include "handshake/profile2_handshake.h"

#include <cstring>

#include "base/bytes.h"
#include "base/secure.h"
#include "base/status.h"
#include "handshake/handshake.h"

namespace karvelin {

namespace {

constexpr std::uint8_t kRoleInitiator = 1;
constexpr std::uint8_t kRoleResponder = 2;

std::uint8_t RoleByte(noise::Role role) { return role == noise::Role::kInitiator ? kRoleInitiator : kRoleResponder; }

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The number of the message this end reads: the initiator reads the responder's, message 2.
std::uint8_t NumberToRead(noise::Role role) { return role == noise::Role::kInitiator ? 2 : 1; }

}  // namespace

// The length in front of each field keeps different names from running together into the same
// bytes. With the names CH1, QM1 and QM2 the label takes 2 + 21 bytes and each name 2 + 3, so
// length becomes 38. It is set only on success.
int BuildProfile2Prologue(const Profile2Names& names, std::span<std::uint8_t, kProfile2PrologueMaxSize> out,
                          std::size_t* length) {
  const auto fits = [](std::string_view name, std::size_t field) { return !name.empty() && name.size() <= field; };
  if (!fits(names.channel, MQ_CHANNEL_NAME_LENGTH) || !fits(names.initiator, MQ_Q_MGR_NAME_LENGTH) ||
      !fits(names.responder, MQ_Q_MGR_NAME_LENGTH)) {
    return status::kNameDoesNotFit;
  }
  ByteWriter writer(out);
  for (std::string_view field :
       {std::string_view(kProfile2PrologueLabel), names.channel, names.initiator, names.responder}) {
    writer.WriteU16LEPrefixed(BytesOf(field));
  }
  if (!writer.ok()) return status::kNameDoesNotFit;
  *length = writer.written();
  return status::kOk;
}

// Both ends must build identical prologues: Noise mixes the prologue into its hash, and a
// difference shows up as a message that does not open.
int Profile2Handshake::Start(noise::Role role, const noise::KeyPair& ownStatic,
                             std::span<const std::uint8_t, noise::kKeySize> partnerStatic, const Profile2Names& names,
                             MQLONG channelType) {
  role_ = role;
  channelType_ = channelType;
  std::array<std::uint8_t, kProfile2PrologueMaxSize> prologue{};
  std::size_t prologueLength = 0;
  if (const int built = BuildProfile2Prologue(names, prologue, &prologueLength); built != status::kOk) return built;
  return state_.Initialize(noise::Cipher::kAesGcm, role, ownStatic, partnerStatic,
                           std::span<const std::uint8_t>(prologue.data(), prologueLength));
}

int Profile2Handshake::Write(std::span<std::uint8_t> out) {
  if (out.size() < kProfile2MessageSize) {
    state_.Clear();  // as any failure, it ends the handshake
    return status::kNoiseNoRoom;
  }
  std::array<std::uint8_t, kProfile2PayloadSize> payload{};
  ByteWriter payloadWriter(payload);
  payloadWriter.WriteU8(kProfile2PayloadVersion);
  payloadWriter.WriteU8(RoleByte(role_));
  payloadWriter.WriteU32LE(static_cast<std::uint32_t>(channelType_));

  ByteWriter writer(out.first(kProfile2MessageHead));
  writer.WriteBytes(TagBytes(kProfile2MessageMarker));
  writer.WriteU8(static_cast<std::uint8_t>(role_ == noise::Role::kInitiator ? 1 : 2));
  std::size_t written = 0;
  const int result = state_.WriteMessage(
      payload, out.subspan(kProfile2MessageHead, kProfile2MessageSize - kProfile2MessageHead), &written);
  if (result != status::kOk) {
    Wipe(out.data(), kProfile2MessageSize);
    return result;
  }
  // The core must have written 54 bytes: a 32-byte key, the 6-byte payload and a 16-byte tag. With
  // the 9 bytes of head that makes 63.
  return written + kProfile2MessageHead == kProfile2MessageSize ? status::kOk : status::kNoiseMessageLength;
}

int Profile2Handshake::Read(const std::uint8_t* data, std::size_t length, std::uint32_t* refusal) {
  const int read = Check(data, length, refusal);
  if (read != status::kOk) state_.Clear();
  return read;
}

int Profile2Handshake::Check(const std::uint8_t* data, std::size_t length, std::uint32_t* refusal) {
  if (data == nullptr || length == 0) return status::kProfile2NoMessage;
  ByteReader reader(std::span<const std::uint8_t>(data, length));
  {
    // The probe runs on a copy, so the reader still stands at the first byte for the marker test
    // that follows.
    ByteReader ham = reader;
    if (ham.Expect(TagBytes(kHamMarker))) return status::kProfile2Profile1Message;
  }
  if (!reader.Expect(TagBytes(kProfile2MessageMarker))) return status::kProfile2NotAMessage;
  std::uint8_t number = 0;
  if (!reader.ReadU8(&number)) return status::kProfile2MessageLength;
  // A responder does not take this branch: there a 13-byte refusal fails the length test below,
  // and a 63-byte message numbered 255 fails the number test.
  if (number == kProfile2RefusalNumber && role_ == noise::Role::kInitiator) {
    std::uint32_t refused = 0;
    if (length != kProfile2RefusalSize || !reader.ReadU32LE(&refused)) return status::kProfile2MessageLength;
    *refusal = refused;
    return status::kProfile2PartnerRefused;
  }
  if (length != kProfile2MessageSize) return status::kProfile2MessageLength;
  if (number != NumberToRead(role_)) return status::kProfile2MessageNumber;
  std::span<const std::uint8_t> message;
  if (!reader.ReadView(reader.remaining(), &message)) return status::kProfile2MessageLength;
  // The key is the first 32 bytes of the Noise message, sent in the clear. It is stored even if
  // the message then fails to open, so it means something only after Read returned kOk.
  std::memcpy(partnerEphemeral_.data(), message.data(), partnerEphemeral_.size());

  std::array<std::uint8_t, kProfile2PayloadSize> payload{};
  std::size_t payloadLength = 0;
  const int opened = state_.ReadMessage(message, payload, &payloadLength);
  if (opened == status::kNoiseKeyFailed) return status::kProfile2KeyAgreementFailed;
  if (opened != status::kOk || payloadLength != payload.size()) return status::kProfile2MessageOpenFailed;

  ByteReader fields(payload);
  std::uint8_t version = 0;
  std::uint8_t role = 0;
  std::uint32_t partnerType = 0;
  const bool read = fields.ReadU8(&version) && fields.ReadU8(&role) && fields.ReadU32LE(&partnerType);
  const std::uint8_t partnerRole =
      RoleByte(role_ == noise::Role::kInitiator ? noise::Role::kResponder : noise::Role::kInitiator);
  // The payload has been authenticated by now; these tests catch a partner that holds the right
  // keys but runs another version, states the wrong role or has a channel type that does not pair.
  if (!read || version != kProfile2PayloadVersion || role != partnerRole ||
      !ChannelTypesPair(channelType_, static_cast<MQLONG>(partnerType))) {
    return status::kProfile2PayloadRefused;
  }
  return status::kOk;
}

int Profile2Handshake::Finish(Profile2Stream* send, Profile2Stream* receive) {
  return state_.Split(send->cipherState(), receive->cipherState());
}

// The marker and number sit where a handshake message has them, so Check can tell the two apart
// before it tests the length.
void BuildProfile2Refusal(std::uint32_t status, std::span<std::uint8_t> out) {
  ByteWriter writer(out.first(kProfile2RefusalSize));
  writer.WriteBytes(TagBytes(kProfile2MessageMarker));
  writer.WriteU8(kProfile2RefusalNumber);
  writer.WriteU32LE(status);
}

}  // namespace karvelin
