// RSA keys and key files for tests. The keys are fixed PEM files in tests/data/keys (made by
// tests/data/keys/make-keys), read here without a cryptographic library, so that every backend's
// tests use the same keys and no test pays for key generation.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "keys/key_files.h"
#include "crypto/toolkit.h"
#include "keys/key_files.h"

namespace karvelin::test {

struct TestKey {
  std::string name;
  RsaPrivateKeyRecord privateRecord;
  RsaPublicKeyRecord publicRecord;
  PrivateKey privateKey;
  PublicKey publicKey;
  std::filesystem::path privatePem;  // PKCS #8
  std::filesystem::path publicPem;   // SubjectPublicKeyInfo
};

// The key `name` of `bits` bits, from the files NAME-BITS.pem and NAME-BITS.pub.pem. A key without
// sound files fails the test that asks for it and comes back all zero.
const TestKey& CachedKey(const std::string& name, int bits = 1024);

// The keys of one end of a channel: its own private key and its partner's public key, prepared.
KeyStore EndKeys(const TestKey& own, const TestKey& partner);

// Private key file bytes for `queueManager`.
PrivateKeyFileBytes PrivateKeyFile(const std::string& queueManager, const TestKey& own, const TestKey& authority);
// One signed channel record.
ChannelRecordBytes ChannelRecord(const std::string& channel, const std::string& partner, const TestKey& partnerKey,
                                 const TestKey& authority);

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
template <std::size_t N>
std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, N>& bytes) {
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Writes QMGR.PRV and QMGR.PUB into `folder` for one end of channel `channel` whose partner is
// `partner`; all keys signed by `authority`.
void WriteKeyFiles(const std::filesystem::path& folder, const std::string& queueManager, const TestKey& own,
                   const std::string& channel, const std::string& partner, const TestKey& partnerKey,
                   const TestKey& authority);

}  // namespace karvelin::test
