// Profile 2's key files: the own key pair (NAME.P2K) and the partners' signed keys (NAME.P2P),
// built, written to a key folder and loaded as the exit loads them; every kind of damage refuses
// the files whole with its own status.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/faults.h"
#include "base/status.h"
#include "crypto/curve25519.h"
#include "keys/profile2_keys.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;

Key Filled(std::uint8_t seed) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 13 * i);
  return key;
}

// The X25519 private keys of the queue managers and the authority's Ed25519 seeds.
const Key kQm1Private = Filled(1);
const Key kQm2Private = Filled(2);
const Key kQm3Private = Filled(3);
const Key kAuthorityPrivate = Filled(4);
const Key kOtherAuthorityPrivate = Filled(5);

Key X25519Public(const Key& privateKey) {
  Key key{};
  EXPECT_EQ(X25519PublicFromPrivate(privateKey, key), status::kOk);
  return key;
}

Key Ed25519Public(const Key& privateKey) {
  Key key{};
  EXPECT_EQ(Ed25519PublicFromPrivate(privateKey, key), status::kOk);
  return key;
}

Bytes KeyFile(const std::string& queueManager, const Key& ownPrivate, const Key& authority) {
  std::array<std::uint8_t, kProfile2KeyFileMaxSize> out{};
  std::size_t length = 0;
  EXPECT_EQ(BuildProfile2KeyFile(queueManager, ownPrivate, authority, out, &length), status::kOk);
  return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
}

Profile2PartnerRecord Record(const std::string& channel, const std::string& partner, const Key& partnerKey,
                             const Key& authorityPrivate = kAuthorityPrivate) {
  Profile2PartnerRecord record;
  EXPECT_EQ(SignProfile2Record(channel, partner, partnerKey, authorityPrivate, &record), status::kOk);
  return record;
}

Bytes PartnerFile(const std::vector<Profile2PartnerRecord>& records) {
  Bytes out;
  EXPECT_EQ(BuildProfile2PartnerFile(records, &out), status::kOk);
  return out;
}

// The signed form of a record as the file format describes it, signed here directly: a record the
// authority really signed, whatever key it carries.
Profile2PartnerRecord SignedDirectly(const std::string& channel, const std::string& partner, const Key& partnerKey) {
  Bytes form(sizeof kProfile2RecordSignedTag + 1 + channel.size() + 1 + partner.size() + partnerKey.size());
  ByteWriter writer(form);
  writer.WriteBytes(TagBytes(kProfile2RecordSignedTag));
  for (const std::string& name : {channel, partner}) {
    writer.WriteU8Prefixed(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  }
  writer.WriteBytes(partnerKey);
  EXPECT_TRUE(writer.ok());
  Profile2PartnerRecord record{.channelName = channel, .partnerName = partner, .partnerKey = partnerKey};
  EXPECT_EQ(Ed25519Sign(kAuthorityPrivate, form, record.signature), status::kOk);
  return record;
}

// The channel TO.QM1 of QM1's cluster receiver, reached by QM2 and QM3, and TO.QM2 with one partner.
std::vector<Profile2PartnerRecord> Qm1Records() {
  return {Record("TO.QM1", "QM2", X25519Public(kQm2Private)), Record("TO.QM2", "QM2", X25519Public(kQm2Private)),
          Record("TO.QM1", "QM3", X25519Public(kQm3Private))};
}

class Profile2KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!backend::kHasProfile2) GTEST_SKIP() << "this build has no profile 2";
    keyFile_ = KeyFile("QM1", kQm1Private, Ed25519Public(kAuthorityPrivate));
    partnerFile_ = PartnerFile(Qm1Records());
  }

  void TearDown() override { faults::FailNth(faults::Point::kToolkit, 0); }

  // Writes both files into the key folder and loads them for QM1; a null file is not there.
  int Load(const Bytes* keyFile, const Bytes* partnerFile, const std::string& channel = "TO.QM1",
           std::unique_ptr<const Profile2KeyStore>* store = nullptr) {
    const std::string folder = dir_.prefix();
    Put(folder + "QM1.P2K", keyFile);
    Put(folder + "QM1.P2P", partnerFile);
    std::unique_ptr<const Profile2KeyStore> loaded;
    return LoadProfile2Keys(KeySource{folder, "QM1", channel}, store != nullptr ? store : &loaded);
  }
  int Load(const Bytes& keyFile, const Bytes& partnerFile, const std::string& channel = "TO.QM1",
           std::unique_ptr<const Profile2KeyStore>* store = nullptr) {
    return Load(&keyFile, &partnerFile, channel, store);
  }

  static void Put(const std::string& path, const Bytes* bytes) {
    std::filesystem::remove(path);
    if (bytes == nullptr) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    ASSERT_TRUE(out.good()) << path;
  }

  ScratchDir dir_;
  Bytes keyFile_;
  Bytes partnerFile_;
};

TEST_F(Profile2KeysTest, BuiltFilesSplitBackAndLoadTheChannelsPartners) {
  Profile2KeyFileFields fields;
  ASSERT_EQ(ParseProfile2KeyFile(keyFile_, &fields), status::kOk);
  EXPECT_EQ(fields.queueManagerName, "QM1");
  EXPECT_TRUE(std::equal(fields.ownPrivateKey.begin(), fields.ownPrivateKey.end(), kQm1Private.begin()));
  EXPECT_EQ(fields.ownPublicKey, X25519Public(kQm1Private));
  EXPECT_EQ(fields.authorityKey, Ed25519Public(kAuthorityPrivate));
  EXPECT_EQ(CheckProfile2KeyFile(fields, "QM1"), status::kOk);
  EXPECT_EQ(keyFile_.size(), 107u + 3);

  std::vector<Profile2PartnerRecord> records;
  ASSERT_EQ(ParseProfile2PartnerFile(partnerFile_, &records), status::kOk);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(PartnerFile(records), partnerFile_);  // one encoding only
  for (const Profile2PartnerRecord& record : records) {
    EXPECT_EQ(CheckProfile2Record(record, fields.authorityKey), status::kOk);
  }

  std::unique_ptr<const Profile2KeyStore> store;
  ASSERT_EQ(Load(keyFile_, partnerFile_, "TO.QM1", &store), status::kOk);
  EXPECT_EQ(store->queueManagerName, "QM1");
  EXPECT_EQ(store->channelName, "TO.QM1");
  EXPECT_EQ(store->ownPrivateKey.bytes, kQm1Private);
  EXPECT_EQ(store->ownPublicKey, X25519Public(kQm1Private));
  EXPECT_EQ(store->authorityKey, Ed25519Public(kAuthorityPrivate));
  ASSERT_EQ(store->partners.size(), 2u);
  struct Choice {
    const char* partner;
    const Key* key;  // null: no record names the partner
  };
  const Key qm2 = X25519Public(kQm2Private);
  const Key qm3 = X25519Public(kQm3Private);
  for (const Choice& choice : {Choice{.partner = "QM2", .key = &qm2}, Choice{.partner = "QM3", .key = &qm3},
                               Choice{.partner = "QM4", .key = nullptr}, Choice{.partner = "qm2", .key = nullptr}}) {
    SCOPED_TRACE(choice.partner);
    const Profile2Partner* partner = store->ForPartner(choice.partner);
    ASSERT_EQ(partner != nullptr, choice.key != nullptr);
    if (partner != nullptr) {
      EXPECT_EQ(partner->queueManagerName, choice.partner);
      EXPECT_EQ(partner->publicKey, *choice.key);
    }
  }

  // A channel with one record takes it whatever name the partner gives, as NAME.PUB's do.
  ASSERT_EQ(Load(keyFile_, partnerFile_, "TO.QM2", &store), status::kOk);
  ASSERT_EQ(store->partners.size(), 1u);
  ASSERT_NE(store->ForPartner("ELSEWHERE"), nullptr);
  EXPECT_EQ(store->ForPartner("ELSEWHERE")->publicKey, qm2);

  EXPECT_EQ(Load(keyFile_, partnerFile_, "TO.QM3"), status::kProfile2NoChannelRecord);
  EXPECT_EQ(Load(keyFile_, partnerFile_, "TO.QM"), status::kProfile2NoChannelRecord);
  EXPECT_EQ(Load(keyFile_, PartnerFile({})), status::kProfile2NoChannelRecord);
}

// Offsets in QM1's key file (a name of 3 bytes) and in a partner file of QM1's records.
constexpr std::size_t kNameLengthAt = 10;
constexpr std::size_t kPrivateAt = 14;
constexpr std::size_t kPublicAt = kPrivateAt + 32;
constexpr std::size_t kAuthorityAt = kPublicAt + 32;
constexpr std::size_t kCountAt = 10;
constexpr std::size_t kFirstRecordAt = 12;
constexpr std::size_t kFirstKeyAt = kFirstRecordAt + 1 + 6 + 1 + 3;
constexpr std::size_t kFirstSignatureAt = kFirstKeyAt + 32;

struct Damage {
  const char* what;
  std::function<void(Bytes*)> apply;
  int status;
};

TEST_F(Profile2KeysTest, EveryDamageToTheKeyFileRefusesItWithItsStatus) {
  const Key smallOrder = {0x01};  // the neutral element of Ed25519
  const Damage damages[] = {
      {.what = "empty", .apply = [](Bytes* b) { b->clear(); }, .status = status::kProfile2KeyFileShort},
      {.what = "one byte", .apply = [](Bytes* b) { b->resize(1); }, .status = status::kProfile2KeyFileShort},
      {.what = "marker changed", .apply = [](Bytes* b) { (*b)[3] ^= 1; }, .status = status::kProfile2KeyFileMarker},
      {.what = "marker without its zero byte",
       .apply = [](Bytes* b) { (*b)[7] = 'X'; },
       .status = status::kProfile2KeyFileMarker},
      {.what = "a partner file's marker",
       .apply = [](Bytes* b) { (*b)[6] = 'P'; },
       .status = status::kProfile2KeyFileMarker},
      {.what = "cut in the version", .apply = [](Bytes* b) { b->resize(9); }, .status = status::kProfile2KeyFileShort},
      {.what = "version 2", .apply = [](Bytes* b) { (*b)[8] = 2; }, .status = status::kProfile2KeyFileVersion},
      {.what = "version 0x0101", .apply = [](Bytes* b) { (*b)[9] = 1; }, .status = status::kProfile2KeyFileVersion},
      {.what = "cut before the name",
       .apply = [](Bytes* b) { b->resize(10); },
       .status = status::kProfile2KeyFileShort},
      {.what = "name length 0",
       .apply = [](Bytes* b) { (*b)[kNameLengthAt] = 0; },
       .status = status::kProfile2KeyFileName},
      {.what = "name length 49",
       .apply = [](Bytes* b) { (*b)[kNameLengthAt] = 49; },
       .status = status::kProfile2KeyFileName},
      {.what = "name length 255",
       .apply = [](Bytes* b) { (*b)[kNameLengthAt] = 255; },
       .status = status::kProfile2KeyFileName},
      {.what = "zero byte in the name",
       .apply = [](Bytes* b) { (*b)[kNameLengthAt + 3] = 0; },
       .status = status::kProfile2KeyFileName},
      {.what = "blank in the name",
       .apply = [](Bytes* b) { (*b)[kNameLengthAt + 1] = ' '; },
       .status = status::kProfile2KeyFileName},
      {.what = "cut in the private key",
       .apply = [](Bytes* b) { b->resize(kPrivateAt + 5); },
       .status = status::kProfile2KeyFileShort},
      {.what = "cut in the authority key",
       .apply = [](Bytes* b) { b->pop_back(); },
       .status = status::kProfile2KeyFileShort},
      {.what = "name longer than stored (the keys move)",
       .apply = [](Bytes* b) { (*b)[kNameLengthAt] = 4; },
       .status = status::kProfile2KeyFileShort},
      {.what = "one byte after the end",
       .apply = [](Bytes* b) { b->push_back(0); },
       .status = status::kProfile2KeyFileLong},
      {.what = "another file after the end",
       .apply = [](Bytes* b) { b->insert(b->end(), b->begin(), b->end()); },
       .status = status::kProfile2KeyFileLong},
      {.what = "another queue manager's name",
       .apply = [](Bytes* b) { (*b)[kNameLengthAt + 3] = '2'; },
       .status = status::kProfile2QueueManagerMismatch},
      {.what = "private key changed",
       .apply = [](Bytes* b) { (*b)[kPrivateAt + 7] ^= 0x20; },
       .status = status::kProfile2OwnKeyMismatch},
      {.what = "public key changed",
       .apply = [](Bytes* b) { (*b)[kPublicAt] ^= 1; },
       .status = status::kProfile2OwnKeyMismatch},
      {.what = "authority key of small order",
       .apply = [&](Bytes* b) { std::copy(smallOrder.begin(), smallOrder.end(), b->begin() + kAuthorityAt); },
       .status = status::kProfile2AuthorityKeyBad},
      {.what = "another authority's key",
       .apply =
           [](Bytes* b) {
             const Key other = Ed25519Public(kOtherAuthorityPrivate);
             std::copy(other.begin(), other.end(), b->begin() + kAuthorityAt);
           },
       .status = status::kProfile2SignatureInvalid},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    Bytes damaged = keyFile_;
    damage.apply(&damaged);
    EXPECT_EQ(Load(damaged, partnerFile_), damage.status);
  }
  EXPECT_EQ(Load(nullptr, &partnerFile_), status::kProfile2KeyFileUnreadable);
}

TEST_F(Profile2KeysTest, EveryDamageToThePartnerFileRefusesItWithItsStatus) {
  const Key qm2 = X25519Public(kQm2Private);
  const Damage damages[] = {
      {.what = "empty", .apply = [](Bytes* b) { b->clear(); }, .status = status::kProfile2PartnerFileShort},
      {.what = "cut in the marker",
       .apply = [](Bytes* b) { b->resize(5); },
       .status = status::kProfile2PartnerFileShort},
      {.what = "marker changed",
       .apply = [](Bytes* b) { (*b)[0] = 'k'; },
       .status = status::kProfile2PartnerFileMarker},
      {.what = "a key file's marker",
       .apply = [](Bytes* b) { (*b)[6] = 'K'; },
       .status = status::kProfile2PartnerFileMarker},
      {.what = "version 0", .apply = [](Bytes* b) { (*b)[8] = 0; }, .status = status::kProfile2PartnerFileVersion},
      {.what = "cut in the count",
       .apply = [](Bytes* b) { b->resize(kCountAt + 1); },
       .status = status::kProfile2PartnerFileShort},
      {.what = "count 1025",
       .apply =
           [](Bytes* b) {
             (*b)[kCountAt] = 1;
             (*b)[kCountAt + 1] = 4;
           },
       .status = status::kProfile2PartnerFileCount},
      {.what = "count 65535",
       .apply = [](Bytes* b) { (*b)[kCountAt] = (*b)[kCountAt + 1] = 0xFF; },
       .status = status::kProfile2PartnerFileCount},
      {.what = "count one more than held",
       .apply = [](Bytes* b) { ++(*b)[kCountAt]; },
       .status = status::kProfile2PartnerFileShort},
      {.what = "count one fewer than held",
       .apply = [](Bytes* b) { --(*b)[kCountAt]; },
       .status = status::kProfile2PartnerFileLong},
      {.what = "channel name length 0",
       .apply = [](Bytes* b) { (*b)[kFirstRecordAt] = 0; },
       .status = status::kProfile2PartnerFileName},
      {.what = "channel name length 21",
       .apply = [](Bytes* b) { (*b)[kFirstRecordAt] = 21; },
       .status = status::kProfile2PartnerFileName},
      {.what = "partner name length 49",
       .apply = [](Bytes* b) { (*b)[kFirstRecordAt + 7] = 49; },
       .status = status::kProfile2PartnerFileName},
      {.what = "zero byte in the channel name",
       .apply = [](Bytes* b) { (*b)[kFirstRecordAt + 6] = 0; },
       .status = status::kProfile2PartnerFileName},
      {.what = "blank in the partner name",
       .apply = [](Bytes* b) { (*b)[kFirstRecordAt + 8] = ' '; },
       .status = status::kProfile2PartnerFileName},
      {.what = "cut in a key",
       .apply = [](Bytes* b) { b->resize(kFirstKeyAt + 31); },
       .status = status::kProfile2PartnerFileShort},
      {.what = "cut in the last signature",
       .apply = [](Bytes* b) { b->pop_back(); },
       .status = status::kProfile2PartnerFileShort},
      {.what = "one byte after the last record",
       .apply = [](Bytes* b) { b->push_back(0); },
       .status = status::kProfile2PartnerFileLong},
      {.what = "a record twice",
       .apply =
           [](Bytes* b) {
             *b = PartnerFile({Record("TO.QM1", "QM2", X25519Public(kQm2Private))});
             Bytes twice = *b;
             twice.insert(twice.end(), b->begin() + kFirstRecordAt, b->end());
             twice[kCountAt] = 2;
             *b = twice;
           },
       .status = status::kProfile2DuplicateRecord},
      {.what = "a key changed",
       .apply = [](Bytes* b) { (*b)[kFirstKeyAt + 4] ^= 0x01; },
       .status = status::kProfile2SignatureInvalid},
      {.what = "a signature changed",
       .apply = [](Bytes* b) { (*b)[kFirstSignatureAt + 40] ^= 0x80; },
       .status = status::kProfile2SignatureInvalid},
      {.what = "a channel name changed",
       .apply = [](Bytes* b) { (*b)[kFirstRecordAt + 6] = '9'; },
       .status = status::kProfile2SignatureInvalid},
      {.what = "a partner name changed",
       .apply = [](Bytes* b) { (*b)[kFirstRecordAt + 10] = '7'; },
       .status = status::kProfile2SignatureInvalid},
      // The bad record is of another channel: the file is refused for every channel all the same.
      {.what = "another channel's signature changed",
       .apply = [](Bytes* b) { (*b)[kFirstSignatureAt + 64 + 1 + 6 + 1 + 3 + 32 + 3] ^= 0x04; },
       .status = status::kProfile2SignatureInvalid},
      {.what = "a record signed by another authority",
       .apply =
           [&](Bytes* b) {
             *b = PartnerFile({Record("TO.QM1", "QM2", qm2),
                               Record("TO.QM1", "QM3", X25519Public(kQm3Private), kOtherAuthorityPrivate)});
           },
       .status = status::kProfile2SignatureInvalid},
      {.what = "a record the authority signed with the key of zero",
       .apply = [](Bytes* b) { *b = PartnerFile({SignedDirectly("TO.QM1", "QM2", Key{})}); },
       .status = status::kProfile2PartnerKeyBad},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    Bytes damaged = partnerFile_;
    damage.apply(&damaged);
    EXPECT_EQ(Load(keyFile_, damaged), damage.status);
  }
  EXPECT_EQ(Load(&keyFile_, nullptr), status::kProfile2PartnerFileUnreadable);
}

// X25519 public keys of low order (RFC 7748's curve: the points of order 1, 2, 4 and 8, and their
// encodings at or above 2^255 - 19, with bit 255 clear or set, which X25519 ignores).
Key FromHex(const char* hex) {
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
  return key;
}

TEST_F(Profile2KeysTest, KeysOfLowOrderAreNeitherSignedNorTaken) {
  struct LowOrder {
    const char* what;
    const char* hex;
  };
  const LowOrder points[] = {
      {"0 (order 4)", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"1 (order 1)", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"order 8", "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"},
      {"order 8, the other", "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"},
      {"p - 1 (order 2)", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"p (0)", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"p + 1 (1)", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"order 8 with bit 255", "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880"},
      {"1 with bit 255", "0100000000000000000000000000000000000000000000000000000000000080"},
  };
  for (const LowOrder& point : points) {
    SCOPED_TRACE(point.what);
    const Key key = FromHex(point.hex);
    EXPECT_EQ(CheckX25519PublicKey(key), status::kProfile2PartnerKeyBad);
    Profile2PartnerRecord record;
    EXPECT_EQ(SignProfile2Record("TO.QM1", "QM2", key, kAuthorityPrivate, &record), status::kProfile2PartnerKeyBad);
    EXPECT_EQ(Load(keyFile_, PartnerFile({SignedDirectly("TO.QM1", "QM2", key)})), status::kProfile2PartnerKeyBad);
  }
  EXPECT_EQ(CheckX25519PublicKey(X25519Public(kQm2Private)), status::kOk);

  // Ed25519 points of small order as the authority key: anyone could sign for them.
  const char* smallOrder[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000080",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const char* hex : smallOrder) {
    SCOPED_TRACE(hex);
    const Key key = FromHex(hex);
    EXPECT_EQ(CheckEd25519PublicKey(key), status::kProfile2AuthorityKeyBad);
    EXPECT_EQ(Load(KeyFile("QM1", kQm1Private, key), partnerFile_), status::kProfile2AuthorityKeyBad);
  }
  EXPECT_EQ(CheckEd25519PublicKey(Ed25519Public(kAuthorityPrivate)), status::kOk);
}

TEST_F(Profile2KeysTest, BuildersRefuseWhatTheReaderWouldRefuse) {
  std::array<std::uint8_t, kProfile2KeyFileMaxSize> out{};
  std::size_t length = 0;
  const Key authority = Ed25519Public(kAuthorityPrivate);
  for (const std::string& name : {std::string(), std::string(49, 'Q'), std::string("QM 1"), std::string("QM\0", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(BuildProfile2KeyFile(name, kQm1Private, authority, out, &length), status::kNameDoesNotFit);
  }
  EXPECT_EQ(BuildProfile2KeyFile(std::string(48, 'Q'), kQm1Private, authority, out, &length), status::kOk);
  EXPECT_EQ(length, kProfile2KeyFileMaxSize);

  Profile2PartnerRecord record;
  const Key qm2 = X25519Public(kQm2Private);
  EXPECT_EQ(SignProfile2Record(std::string(21, 'C'), "QM2", qm2, kAuthorityPrivate, &record), status::kNameDoesNotFit);
  EXPECT_EQ(SignProfile2Record("TO.QM1", "", qm2, kAuthorityPrivate, &record), status::kNameDoesNotFit);
  ASSERT_EQ(SignProfile2Record(std::string(20, 'C'), std::string(48, 'P'), qm2, kAuthorityPrivate, &record),
            status::kOk);
  Bytes file;
  ASSERT_EQ(BuildProfile2PartnerFile(std::vector<Profile2PartnerRecord>{record}, &file), status::kOk);
  EXPECT_EQ(file.size(), kProfile2FileHeadSize + 2 + kProfile2RecordMaxSize);
  EXPECT_EQ(BuildProfile2PartnerFile(std::vector<Profile2PartnerRecord>{record, record}, &file),
            status::kProfile2DuplicateRecord);
  EXPECT_EQ(BuildProfile2PartnerFile(std::vector<Profile2PartnerRecord>(kProfile2MaxRecords + 1, record), &file),
            status::kProfile2PartnerFileCount);
}

// Without memory the load refuses the keys too: the heap fault program's Profile2KeysHeapFaultTest.
TEST_F(Profile2KeysTest, FaultsWhileLoadingRefuseTheKeys) {
  if (!faults::kCompiledIn) GTEST_SKIP() << "the fault points are not compiled in";
  // Every toolkit call of the load in turn: the own key pair's check and each record's two.
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    faults::FailNth(faults::Point::kToolkit, nth);
    const int loaded = Load(keyFile_, partnerFile_);
    if (loaded == status::kOk) {
      EXPECT_EQ(nth, 1 + 2 * 3 + 1);
      break;
    }
    EXPECT_EQ(loaded, status::kProfile2KeyOperationFailed);
    ASSERT_LT(nth, 20);
  }
}

TEST(Profile2KeysUnavailableTest, ABuildWithoutProfile2RefusesToLoad) {
  if (backend::kHasProfile2) GTEST_SKIP() << "this build has profile 2";
  ScratchDir dir;
  std::unique_ptr<const Profile2KeyStore> store;
  EXPECT_EQ(LoadProfile2Keys(KeySource{dir.prefix(), "QM1", "TO.QM1"}, &store), status::kProfile2NotInThisBuild);
  const Key key{};
  Key out{};
  EXPECT_EQ(X25519PublicFromPrivate(key, out), status::kProfile2NotInThisBuild);
  EXPECT_EQ(Ed25519Verify(key, {}, std::array<std::uint8_t, kEd25519SignatureSize>{}), status::kProfile2NotInThisBuild);
}

}  // namespace
}  // namespace karvelin::test
