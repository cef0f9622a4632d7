#include "support/key_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <map>
#include <mutex>

#include "keytool/key_material.h"

namespace karvelin::test {

namespace {

bool WriteText(const std::filesystem::path& path, const std::string& text, bool ownerOnly) {
  std::string error;
  const bool ok = keytool::WriteFileAtomically(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), true, ownerOnly, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

// Reads the cached key, or makes it. Test processes run in parallel: the first to create the lock
// file makes the key and writes the public PEM before the private one; the others wait for the
// private PEM to appear.
PkeyHandle ReadOrMakeKey(const TestKey& key, int bits) {
  const std::filesystem::path lock = key.privatePem.string() + ".lock";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string error;
  for (;;) {
    std::string pem;
    if (std::filesystem::exists(key.privatePem) && keytool::ReadFile(key.privatePem, &pem, &error)) {
      PkeyHandle pkey = keytool::ParsePem(pem, true, &error);
      EXPECT_NE(pkey, nullptr) << error;
      return pkey;
    }
    if (std::FILE* mine = std::fopen(lock.string().c_str(), "wx")) {
      std::fclose(mine);
      PkeyHandle pkey = keytool::GenerateKeyPair(bits, &error);
      EXPECT_NE(pkey, nullptr) << error;
      if (pkey != nullptr && WriteText(key.publicPem, keytool::PublicKeyPem(pkey.get()), false)) {
        WriteText(key.privatePem, keytool::PrivateKeyPem(pkey.get()), true);
      }
      std::error_code ignored;
      std::filesystem::remove(lock, ignored);
      return pkey;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "gave up waiting for " << lock;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::unique_ptr<TestKey> LoadOrMake(const std::string& name, int bits) {
  const std::filesystem::path cache = KARVELIN_TEST_KEY_CACHE;
  std::filesystem::create_directories(cache);
  auto key = std::make_unique<TestKey>();
  key->name = name;
  key->privatePem = cache / (name + "-" + std::to_string(bits) + ".pem");
  key->publicPem = cache / (name + "-" + std::to_string(bits) + ".pub.pem");
  const PkeyHandle pkey = ReadOrMakeKey(*key, bits);
  if (pkey == nullptr) return key;
  std::string error;
  EXPECT_TRUE(keytool::ToPrivateRecord(pkey.get(), &key->privateRecord, &error)) << error;
  key->publicRecord = PublicPart(key->privateRecord);
  key->privateKey = PrivateKey::FromRecord(key->privateRecord);
  key->publicKey = PublicKey::FromRecord(key->publicRecord);
  return key;
}

}  // namespace

const TestKey& CachedKey(const std::string& name, int bits) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<TestKey>> keys;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = keys[name + "/" + std::to_string(bits)];
  if (slot == nullptr) slot = LoadOrMake(name, bits);
  return *slot;
}

KeyStore EndKeys(const TestKey& own, const TestKey& partner) {
  KeyStore keys;
  keys.ownPrivateKey = own.privateRecord;
  keys.partnerPublicKey = partner.publicRecord;
  PrepareKeys(&keys);
  return keys;
}

PrivateKeyFileBytes PrivateKeyFile(const std::string& queueManager, const TestKey& own, const TestKey& authority) {
  PrivateKeyFileBytes bytes{};
  EXPECT_TRUE(BuildPrivateKeyFile(queueManager, authority.publicRecord, own.privateRecord, bytes));
  return bytes;
}

ChannelRecordBytes ChannelRecord(const std::string& channel, const std::string& partner, const TestKey& partnerKey,
                                 const TestKey& authority) {
  ChannelRecordBytes bytes{};
  EXPECT_EQ(BuildChannelRecord(channel, partner, partnerKey.publicRecord, authority.privateKey, bytes), 0);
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
  WriteBytes(folder / (queueManager + ".PRV"), Bytes(PrivateKeyFile(queueManager, own, authority)));
  WriteBytes(folder / (queueManager + ".PUB"), Bytes(ChannelRecord(channel, partner, partnerKey, authority)));
}

}  // namespace karvelin::test
