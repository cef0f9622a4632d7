#include "support/key_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "base/status.h"
#include "crypto/curve25519.h"
#include "keys/profile2_keys.h"
#include "support/der.h"

namespace karvelin::test {

namespace {

// The DER of the PEM block `label` in the file `path`; what is wrong, or empty.
std::string ReadPemFile(const std::filesystem::path& path, std::string_view label, std::vector<std::uint8_t>* der) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "no test key file " + path.string() + " (tests/data/keys/make-keys NAME-BITS makes one)";
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  if (!DecodePem(text, label, der, &error)) return path.string() + ": " + error;
  return {};
}

// Reads the key's files into `key`; what is wrong with them, or empty.
std::string Load(TestKey* key, int bits) {
  std::vector<std::uint8_t> der;
  std::string error;
  RsaPrivateKeyRecord record;
  if (std::string problem = ReadPemFile(key->privatePem, "PRIVATE KEY", &der); !problem.empty()) return problem;
  if (!ReadRsaPrivateKeyInfo(der, &record, &error)) return key->privatePem.string() + ": " + error;
  if (record.modulusBits != bits) {
    return key->privatePem.string() + " holds a key of " + std::to_string(record.modulusBits) + " bits, not " +
           std::to_string(bits);
  }
  // The public file must hold the same key: tests hand it to the openssl tool as this key's.
  RsaPublicKeyRecord publicRecord;
  if (std::string problem = ReadPemFile(key->publicPem, "PUBLIC KEY", &der); !problem.empty()) return problem;
  if (!ReadRsaPublicKeyInfo(der, &publicRecord, &error)) return key->publicPem.string() + ": " + error;
  if (!(publicRecord == PublicPart(record))) {
    return key->publicPem.string() + " is not the public half of " + key->privatePem.string();
  }
  key->privateRecord = record;
  key->publicRecord = publicRecord;
  key->privateKey = PrivateKey::FromRecord(key->privateRecord);
  key->publicKey = PublicKey::FromRecord(key->publicRecord);
  return {};
}

struct Slot {
  std::unique_ptr<TestKey> key;
  std::string problem;  // why the key's files could not be read; empty when they were
};

}  // namespace

const TestKey& CachedKey(const std::string& name, int bits) {
  static std::mutex mutex;
  static std::map<std::string, Slot> keys;
  std::lock_guard<std::mutex> lock(mutex);
  const std::string stem = name + "-" + std::to_string(bits);
  Slot& slot = keys[stem];
  if (slot.key == nullptr) {
    const std::filesystem::path folder = std::filesystem::path(KARVELIN_TEST_DATA_DIR) / "keys";
    slot.key = std::make_unique<TestKey>();
    slot.key->name = name;
    slot.key->privatePem = folder / (stem + ".pem");
    slot.key->publicPem = folder / (stem + ".pub.pem");
    slot.problem = Load(slot.key.get(), bits);
  }
  // Every test that asks for a key it cannot have fails, not only the first in the process.
  if (!slot.problem.empty()) ADD_FAILURE() << slot.problem;
  return *slot.key;
}

PrivateKeyFileBytes PrivateKeyFile(const std::string& queueManager, const TestKey& own, const TestKey& authority) {
  PrivateKeyFileBytes bytes{};
  EXPECT_TRUE(MakePrivateKeyFile(queueManager, own, authority, &bytes)) << queueManager;
  return bytes;
}

ChannelRecordBytes ChannelRecord(const std::string& channel, const std::string& partner, const TestKey& partnerKey,
                                 const TestKey& authority) {
  ChannelRecordBytes bytes{};
  EXPECT_TRUE(MakeChannelRecord(channel, partner, partnerKey, authority, &bytes)) << channel;
  return bytes;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void WriteKeyFiles(const std::filesystem::path& folder, const std::string& queueManager, const TestKey& own,
                   const std::string& channel, const std::string& partner, const TestKey& partnerKey,
                   const TestKey& authority) {
  std::string error;
  ASSERT_TRUE(WriteEndKeyFiles(folder, queueManager, own, channel, partner, partnerKey, authority, &error)) << error;
}

ChannelKeyFiles ToQm2KeyFiles() {
  ChannelKeyFiles files;
  files.channel = "TO.QM2";
  files.queueManagers[0] = "QM1";
  files.queueManagers[1] = "QM2";
  files.keys[0] = &CachedKey("qm1");
  files.keys[1] = &CachedKey("qm2");
  files.authority = &CachedKey("authority");
  return files;
}

Profile2TestKey Profile2Key(std::uint8_t seed) {
  Profile2TestKey key;
  key.fill(seed);
  return key;
}

Profile2TestKey Profile2PublicKey(const Profile2TestKey& privateKey) {
  Profile2TestKey publicKey{};
  EXPECT_EQ(X25519PublicFromPrivate(privateKey, publicKey), status::kOk);
  return publicKey;
}

void WriteProfile2KeyFiles(const std::filesystem::path& folder, const std::string& queueManager, std::uint8_t ownSeed,
                           const std::vector<Profile2TestRecord>& records, std::uint8_t authoritySeed,
                           std::uint8_t signerSeed) {
  Profile2TestKey authorityPublic{};
  ASSERT_EQ(Ed25519PublicFromPrivate(Profile2Key(authoritySeed), authorityPublic), status::kOk);
  std::array<std::uint8_t, kProfile2KeyFileMaxSize> keyFile{};
  std::size_t length = 0;
  ASSERT_EQ(BuildProfile2KeyFile(queueManager, Profile2Key(ownSeed), authorityPublic, keyFile, &length), status::kOk);
  WriteBytes(folder / (queueManager + kProfile2KeyFileSuffix),
             std::vector<std::uint8_t>(keyFile.begin(), keyFile.begin() + static_cast<std::ptrdiff_t>(length)));
  std::vector<Profile2PartnerRecord> signedRecords;
  for (const Profile2TestRecord& record : records) {
    Profile2PartnerRecord made;
    ASSERT_EQ(
        SignProfile2Record(record.channel, record.partner, record.partnerPublicKey, Profile2Key(signerSeed), &made),
        status::kOk);
    signedRecords.push_back(made);
  }
  std::vector<std::uint8_t> partnerFile;
  ASSERT_EQ(BuildProfile2PartnerFile(signedRecords, &partnerFile), status::kOk);
  WriteBytes(folder / (queueManager + kProfile2PartnerFileSuffix), partnerFile);
}

}  // namespace karvelin::test
