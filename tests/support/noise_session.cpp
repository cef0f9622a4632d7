#include "support/noise_session.h"

#include <array>
#include <cstring>
#include <span>

namespace karvelin::test {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> Pattern(unsigned seed) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return bytes;
}

}  // namespace

NoiseSessionResult RunNoiseSession(noise::Cipher cipher) {
  using noise::Role;
  constexpr std::size_t kPayload = 24;
  const auto first = Pattern<kPayload>(1);
  const auto second = Pattern<kPayload>(2);
  const auto third = Pattern<kPayload>(3);
  const auto fourth = Pattern<kPayload>(4);
  const std::array<std::uint8_t, 8> header = {'h', 'e', 'a', 'd', 'e', 'r', 0, 1};

  noise::KeyPair initiatorKey;
  noise::KeyPair responderKey;
  noise::HandshakeState initiator;
  noise::HandshakeState responder;
  noise::CipherState initiatorSend, initiatorReceive, responderSend, responderReceive;
  std::array<std::uint8_t, noise::HandshakeMessageSize(kPayload)> message{};
  std::array<std::uint8_t, kPayload + noise::kTagSize> sealed{};
  std::array<std::uint8_t, 4> payloadsCame{};
  std::array<std::uint8_t, kPayload> payload{};
  std::size_t length = 0;

  NoiseSessionResult result;
  const auto step = [&](int status) {
    if (result.status == 0) result.status = status;
    return result.status == 0;
  };
  const auto came = [&](std::size_t index, const std::array<std::uint8_t, kPayload>& expected) {
    payloadsCame[index] = length == kPayload && std::memcmp(payload.data(), expected.data(), kPayload) == 0;
    return true;
  };
  const bool worked =
      step(noise::GenerateKeyPair(&initiatorKey)) && step(noise::GenerateKeyPair(&responderKey)) &&
      step(initiator.Initialize(cipher, Role::kInitiator, initiatorKey, responderKey.publicKey, header)) &&
      step(responder.Initialize(cipher, Role::kResponder, responderKey, initiatorKey.publicKey, header)) &&
      step(initiator.WriteMessage(first, message, &length)) &&
      step(responder.ReadMessage(std::span(message).first(length), payload, &length)) && came(0, first) &&
      step(responder.WriteMessage(second, message, &length)) &&
      step(initiator.ReadMessage(std::span(message).first(length), payload, &length)) && came(1, second) &&
      step(initiator.Split(&initiatorSend, &initiatorReceive)) &&
      step(responder.Split(&responderSend, &responderReceive)) &&
      step(initiatorSend.EncryptWithNonce(41, header, third, sealed, &length)) &&
      step(responderReceive.DecryptWithNonce(41, header, sealed, payload, &length)) && came(2, third) &&
      step(responderSend.EncryptWithAd(header, fourth, sealed, &length)) &&
      step(initiatorReceive.DecryptWithAd(header, sealed, payload, &length)) && came(3, fourth);
  result.sound = worked && payloadsCame == std::array<std::uint8_t, 4>{1, 1, 1, 1} &&
                 std::memcmp(initiator.HandshakeHash().data(), responder.HandshakeHash().data(), noise::kHashSize) == 0;
  return result;
}

}  // namespace karvelin::test
