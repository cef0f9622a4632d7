// The Noise cipher states and handshake (crypto/noise.h) beside baselines straight on OpenSSL's EVP
// interface with everything prepared once: sealing and opening a segment under AES-256-GCM with an
// explicit sequence number and an 8-byte header as associated data, and each end's CPU for the KK
// handshake against the X25519 work it needs (one public key, four agreements).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/noise.h"
#include "pairs.h"

namespace karvelin::bench {
namespace {

using noise::Cipher;
using noise::CipherState;
using noise::HandshakeState;
using noise::KeyPair;
using noise::Role;

constexpr std::size_t kLengths[] = {300, 32 * 1024};
constexpr std::array<std::uint8_t, 8> kHeader = {'T', 'S', 'H', 0, 0, 0, 1, 0};

void Check(int status) {
  if (status != 0) std::abort();
}

std::array<std::uint8_t, 32> KeyBytes(unsigned seed) {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17 + seed);
  return bytes;
}

// One segment and its buffers; the sealed form is made once so that opening can be measured.
struct Segment {
  explicit Segment(std::size_t length)
      : plain(length), sealed(length + noise::kTagSize), sealedOut(length + noise::kTagSize), opened(length) {
    for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
    const auto key = KeyBytes(1);
    Check(send.InitializeKey(Cipher::kAesGcm, key));
    Check(receive.InitializeKey(Cipher::kAesGcm, key));
    std::size_t written = 0;
    Check(send.EncryptWithNonce(5, kHeader, plain, sealed, &written));

    cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    sealing = EVP_CIPHER_CTX_new();
    opening = EVP_CIPHER_CTX_new();
    if (cipher == nullptr || sealing == nullptr || opening == nullptr ||
        EVP_EncryptInit_ex2(sealing, cipher, key.data(), nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex2(opening, cipher, key.data(), nullptr, nullptr) != 1) {
      std::abort();
    }
  }
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> sealed;
  std::vector<std::uint8_t> sealedOut;
  std::vector<std::uint8_t> opened;
  CipherState send;
  CipherState receive;
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* sealing = nullptr;
  EVP_CIPHER_CTX* opening = nullptr;
};

Segment& SegmentOf(std::size_t length) {
  static std::vector<std::unique_ptr<Segment>> segments;
  for (auto& s : segments) {
    if (s->plain.size() == length) return *s;
  }
  segments.push_back(std::make_unique<Segment>(length));
  return *segments.back();
}

void LibrarySeal(Segment& s) {
  std::size_t written = 0;
  Check(s.send.EncryptWithNonce(5, kHeader, s.plain, s.sealedOut, &written));
  benchmark::DoNotOptimize(s.sealedOut.data());
}

void LibraryOpen(Segment& s) {
  std::size_t written = 0;
  Check(s.receive.DecryptWithNonce(5, kHeader, s.sealed, s.opened, &written));
  benchmark::DoNotOptimize(s.opened.data());
}

// The nonce as the library makes it for AES-GCM: 4 zero bytes, then the number, high byte first.
std::array<std::uint8_t, 12> Nonce(std::uint64_t number) {
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i)
    nonce[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number >> (56 - 8 * i));
  return nonce;
}

void BaselineSeal(Segment& s) {
  const auto nonce = Nonce(5);
  const int length = static_cast<int>(s.plain.size());
  int produced = 0;
  if (EVP_EncryptInit_ex2(s.sealing, nullptr, nullptr, nonce.data(), nullptr) != 1 ||
      EVP_EncryptUpdate(s.sealing, nullptr, &produced, kHeader.data(), static_cast<int>(kHeader.size())) != 1 ||
      EVP_EncryptUpdate(s.sealing, s.sealedOut.data(), &produced, s.plain.data(), length) != 1 ||
      EVP_EncryptFinal_ex(s.sealing, s.sealedOut.data() + length, &produced) != 1 ||
      EVP_CIPHER_CTX_ctrl(s.sealing, EVP_CTRL_AEAD_GET_TAG, 16, s.sealedOut.data() + length) != 1) {
    std::abort();
  }
  benchmark::DoNotOptimize(s.sealedOut.data());
}

void BaselineOpen(Segment& s) {
  const auto nonce = Nonce(5);
  const int length = static_cast<int>(s.plain.size());
  int produced = 0;
  if (EVP_DecryptInit_ex2(s.opening, nullptr, nullptr, nonce.data(), nullptr) != 1 ||
      EVP_DecryptUpdate(s.opening, nullptr, &produced, kHeader.data(), static_cast<int>(kHeader.size())) != 1 ||
      EVP_DecryptUpdate(s.opening, s.opened.data(), &produced, s.sealed.data(), length) != 1 ||
      EVP_CIPHER_CTX_ctrl(s.opening, EVP_CTRL_AEAD_SET_TAG, 16, s.sealed.data() + length) != 1 ||
      EVP_DecryptFinal_ex(s.opening, s.opened.data() + length, &produced) != 1) {
    std::abort();
  }
  benchmark::DoNotOptimize(s.opened.data());
}

// Both ends' keys and, with fixed ephemeral keys, the two messages each end reads, made once: each
// end's run then does only its own work.
struct Handshake {
  Handshake() {
    Check(noise::MakeKeyPair(KeyBytes(2), &initiatorKey));
    Check(noise::MakeKeyPair(KeyBytes(3), &responderKey));
    HandshakeState initiator;
    HandshakeState responder;
    Start(initiator, Role::kInitiator);
    Start(responder, Role::kResponder);
    std::size_t length = 0;
    std::array<std::uint8_t, 64> payload{};
    Check(initiator.WriteMessage({}, first, &length));
    Check(responder.ReadMessage(first, payload, &length));
    Check(responder.WriteMessage({}, second, &length));
    Check(initiator.ReadMessage(second, payload, &length));

    // The baseline's keys, as OpenSSL keys made once.
    own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, KeyBytes(2).data(), 32);
    peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, responderKey.publicKey.data(), 32);
    if (own == nullptr || peer == nullptr) std::abort();
  }
  void Start(HandshakeState& end, Role role) const {
    const bool initiator = role == Role::kInitiator;
    Check(end.Initialize(Cipher::kAesGcm, role, initiator ? initiatorKey : responderKey,
                         initiator ? responderKey.publicKey : initiatorKey.publicKey, kHeader));
    Check(end.UseFixedEphemeral(KeyBytes(initiator ? 4 : 5)));
  }
  KeyPair initiatorKey;
  KeyPair responderKey;
  std::array<std::uint8_t, noise::HandshakeMessageSize(0)> first{};
  std::array<std::uint8_t, noise::HandshakeMessageSize(0)> second{};
  EVP_PKEY* own = nullptr;
  EVP_PKEY* peer = nullptr;
};

const Handshake& TheHandshake() {
  static const Handshake handshake;
  return handshake;
}

// One end's whole handshake: initialize, its ephemeral key, its message and the partner's, Split.
void LibraryHandshake(Role role) {
  const Handshake& h = TheHandshake();
  HandshakeState end;
  h.Start(end, role);
  std::array<std::uint8_t, noise::HandshakeMessageSize(0)> message{};
  std::array<std::uint8_t, 64> payload{};
  std::size_t length = 0;
  if (role == Role::kInitiator) {
    Check(end.WriteMessage({}, message, &length));
    Check(end.ReadMessage(h.second, payload, &length));
  } else {
    Check(end.ReadMessage(h.first, payload, &length));
    Check(end.WriteMessage({}, message, &length));
  }
  CipherState send;
  CipherState receive;
  Check(end.Split(&send, &receive));
  benchmark::DoNotOptimize(message.data());
}

// The X25519 work of one end: its ephemeral key made (which computes its public key), then four
// agreements, two with the ephemeral key and two with the static key made once.
void BaselineHandshake() {
  const Handshake& h = TheHandshake();
  const auto ephemeralBytes = KeyBytes(4);
  EVP_PKEY* ephemeral = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, ephemeralBytes.data(), 32);
  std::array<std::uint8_t, 32> publicKey{};
  std::size_t length = publicKey.size();
  if (ephemeral == nullptr || EVP_PKEY_get_raw_public_key(ephemeral, publicKey.data(), &length) != 1) std::abort();
  for (EVP_PKEY* key : {ephemeral, ephemeral, h.own, h.own}) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    std::array<std::uint8_t, 32> shared{};
    length = shared.size();
    if (context == nullptr || EVP_PKEY_derive_init(context) != 1 || EVP_PKEY_derive_set_peer(context, h.peer) != 1 ||
        EVP_PKEY_derive(context, shared.data(), &length) != 1) {
      std::abort();
    }
    EVP_PKEY_CTX_free(context);
    benchmark::DoNotOptimize(shared.data());
  }
  EVP_PKEY_free(ephemeral);
}

void Run(benchmark::State& state, void (*operation)(Segment&)) {
  Segment& s = SegmentOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) operation(s);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_NoiseSeal(benchmark::State& state) { Run(state, LibrarySeal); }
void BM_NoiseOpen(benchmark::State& state) { Run(state, LibraryOpen); }
void BM_NoiseHandshakeInitiator(benchmark::State& state) {
  for (auto _ : state) LibraryHandshake(Role::kInitiator);
}
void BM_NoiseHandshakeResponder(benchmark::State& state) {
  for (auto _ : state) LibraryHandshake(Role::kResponder);
}

void Lengths(benchmark::internal::Benchmark* benchmark) {
  for (std::size_t length : kLengths) benchmark->Arg(static_cast<std::int64_t>(length));
}

BENCHMARK(BM_NoiseSeal)->Apply(Lengths);
BENCHMARK(BM_NoiseOpen)->Apply(Lengths);
BENCHMARK(BM_NoiseHandshakeInitiator);
BENCHMARK(BM_NoiseHandshakeResponder);

void NoisePairs() {
  for (std::size_t length : kLengths) {
    Segment* s = &SegmentOf(length);
    AddPair({"noise-seal", length, [s] { LibrarySeal(*s); }, [s] { BaselineSeal(*s); }});
    AddPair({"noise-open", length, [s] { LibraryOpen(*s); }, [s] { BaselineOpen(*s); }});
  }
  AddPair({"noise-handshake-initiator", 0, [] { LibraryHandshake(Role::kInitiator); }, BaselineHandshake});
  AddPair({"noise-handshake-responder", 0, [] { LibraryHandshake(Role::kResponder); }, BaselineHandshake});
}

const bool registered = RegisterPairs(NoisePairs);

}  // namespace
}  // namespace karvelin::bench
