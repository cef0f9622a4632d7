// RSA keys and key files for tests. The keys are fixed PEM files in tests/data/keys (made by
// tests/data/keys/make-keys), read here without a cryptographic library, so that every backend's
// tests use the same keys and no test pays for key generation.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/toolkit.h"
#include "keys/key_files.h"
#include "support/channel_keys.h"

namespace karvelin::test {

struct TestKey : KeyRecords {
  std::string name;
  PrivateKey privateKey;
  PublicKey publicKey;
  std::filesystem::path privatePem;  // PKCS #8
  std::filesystem::path publicPem;   // SubjectPublicKeyInfo
};

// The key `name` of `bits` bits, from the files NAME-BITS.pem and NAME-BITS.pub.pem. A key without
// sound files fails the test that asks for it and comes back all zero.
const TestKey& CachedKey(const std::string& name, int bits = 1024);

// EndKeys (support/channel_keys.h) makes the keys of one end of a channel from two test keys.

// Private key file bytes for `queueManager`; the test fails when they cannot be made.
PrivateKeyFileBytes PrivateKeyFile(const std::string& queueManager, const TestKey& own, const TestKey& authority);
// One channel record, signed by `authority`; the test fails when it cannot be made.
ChannelRecordBytes ChannelRecord(const std::string& channel, const std::string& partner, const TestKey& partnerKey,
                                 const TestKey& authority);

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
template <std::size_t N>
std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, N>& bytes) {
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Writes QMGR.PRV and QMGR.PUB into `folder` for one end of channel `channel` whose partner is
// `partner`; all keys signed by `authority`. The key files of both ends of a channel are
// WriteChannelKeyFiles's (support/channel_keys.h).
void WriteKeyFiles(const std::filesystem::path& folder, const std::string& queueManager, const TestKey& own,
                   const std::string& channel, const std::string& partner, const TestKey& partnerKey,
                   const TestKey& authority);

// The key files of the channel TO.QM2 between QM1 (key qm1) and QM2 (key qm2), signed by the
// key authority.
ChannelKeyFiles ToQm2KeyFiles();

// Profile 2's fixed test keys: an X25519 private key or an Ed25519 seed, every byte `seed`.
using Profile2TestKey = std::array<std::uint8_t, 32>;
Profile2TestKey Profile2Key(std::uint8_t seed);
Profile2TestKey Profile2PublicKey(const Profile2TestKey& privateKey);  // X25519
inline constexpr std::uint8_t kProfile2AuthoritySeed = 0xA0;

// One partner record of a profile-2 partner file: `partner`'s X25519 public key for `channel`.
struct Profile2TestRecord {
  std::string channel;
  std::string partner;
  Profile2TestKey partnerPublicKey;
};

// Writes QMGR.P2K (own key from `ownSeed`, the authority of `authoritySeed`) and QMGR.P2P with
// `records`, each signed by the authority of `signerSeed`, into `folder`; the test fails when
// they cannot be made.
void WriteProfile2KeyFiles(const std::filesystem::path& folder, const std::string& queueManager, std::uint8_t ownSeed,
                           const std::vector<Profile2TestRecord>& records,
                           std::uint8_t authoritySeed = kProfile2AuthoritySeed,
                           std::uint8_t signerSeed = kProfile2AuthoritySeed);

}  // namespace karvelin::test
