// Reading the two key files: every status from crafted files, the name rules, the search for the
// channel's record, and all-or-nothing loading.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/status.h"
#include "keys/key_files.h"
#include "support/exit_fixture.h"
#include "support/key_fixtures.h"

namespace karvelin::test {
namespace {

using Bytes_ = std::vector<std::uint8_t>;

struct Files {
  std::optional<Bytes_> prv;
  std::optional<Bytes_> pub;
};

const TestKey& Authority() { return CachedKey("authority"); }
const TestKey& Qm1() { return CachedKey("qm1"); }
const TestKey& Qm2() { return CachedKey("qm2"); }
const TestKey& Rogue() { return CachedKey("rogue"); }

Bytes_ Record(const std::string& channel, const std::string& partner, const TestKey& key, const TestKey& authority) {
  return Bytes(ChannelRecord(channel, partner, key, authority));
}

Bytes_ Join(std::initializer_list<Bytes_> parts) {
  Bytes_ all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes_ Cut(Bytes_ bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

Bytes_ Set(Bytes_ bytes, std::size_t offset, std::initializer_list<std::uint8_t> values) {
  for (std::uint8_t value : values) bytes.at(offset++) = value;
  return bytes;
}

Bytes_ SetU16(Bytes_ bytes, std::size_t offset, std::uint16_t value) {
  return Set(std::move(bytes), offset, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}

struct KeyFileCase {
  const char* label;
  std::function<Files()> files;
  int expected;
  std::string queueManager = "QM1";
  std::string channel = "TO.QM2";
  std::string partnerExpected = "QM2";  // the partner name loaded on success
};

void PrintTo(const KeyFileCase& c, std::ostream* out) { *out << c.label; }

Bytes_ GoodPrv() { return Bytes(PrivateKeyFile("QM1", Qm1(), Authority())); }
Bytes_ GoodPub() { return Record("TO.QM2", "QM2", Qm2(), Authority()); }
Files Good() { return {GoodPrv(), GoodPub()}; }
Files WithPrv(Bytes_ prv) { return {std::move(prv), GoodPub()}; }
Files WithPub(Bytes_ pub) { return {GoodPrv(), std::move(pub)}; }

// Offsets in the private key file and in a channel record.
constexpr std::size_t kPrvName = 20, kPrvAuthorityTag = 68, kPrvAuthority = 86, kPrvOwnTag = 344, kPrvOwn = 362,
                      kPrvPrivateTag = 620, kPrvPrivate = 639;
constexpr std::size_t kRecName = 15, kRecPartnerTag = 35, kRecPartner = 55, kRecKeyTag = 103, kRecKey = 121,
                      kRecSignatureTag = 379, kRecSignatureLength = 399, kRecSignature = 403;

class KeyFileTest : public ExitFixture, public ::testing::WithParamInterface<KeyFileCase> {};

TEST_P(KeyFileTest, LoadsOrGivesItsStatus) {
  const KeyFileCase& c = GetParam();
  const Files files = c.files();
  const auto keys = dir_.Make("keyfiles");
  if (files.prv) WriteBytes(keys / (c.queueManager + ".PRV"), *files.prv);
  if (files.pub) WriteBytes(keys / (c.queueManager + ".PUB"), *files.pub);
  const std::string directory = (keys / "").string();

  KeyStore store;
  const int result = LoadKeys(KeySource{directory, c.queueManager, c.channel}, &store);
  EXPECT_EQ(result, c.expected) << status::StatusText(result);
  if (result != 0) return;
  EXPECT_EQ(NameFieldText(store.partnerQueueManagerName), c.partnerExpected);
  EXPECT_TRUE(store.ownPrivate.usable());
  EXPECT_TRUE(store.partnerPublic.usable());
  EXPECT_EQ(store.ownPublicKey, Qm1().publicRecord);
  EXPECT_EQ(store.authorityKey, Authority().publicRecord);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyFileTest,
    ::testing::Values(
        KeyFileCase{"Good", Good, 0},
        KeyFileCase{"TrailingBytesIgnored", [] { return Files{Join({GoodPrv(), Bytes_(40, 7)}), Join({GoodPub(), Bytes_(600, 9)})}; }, 0},
        // The private key file.
        KeyFileCase{"PrivateFileMissing", [] { return Files{std::nullopt, GoodPub()}; }, status::kPrivateKeyFileUnreadable},
        KeyFileCase{"EmptyPrivateFile", [] { return WithPrv({}); }, status::kQueueManagerTagMissing},
        KeyFileCase{"FirstTagWrong", [] { return WithPrv(Set(GoodPrv(), 1, {'q'})); }, status::kQueueManagerTagMissing},
        KeyFileCase{"FirstTagWithoutZeroByte", [] { return WithPrv(Set(GoodPrv(), 19, {'X'})); }, status::kQueueManagerTagMissing},
        KeyFileCase{"NameIsLongerName", [] { return WithPrv(Set(GoodPrv(), kPrvName + 3, {'X'})); }, status::kQueueManagerMismatch},
        KeyFileCase{"NameFollowedByBlank", [] { return WithPrv(Set(GoodPrv(), kPrvName + 3, {' ', 'Z'})); }, 0},
        KeyFileCase{"OtherQueueManager", [] { return WithPrv(Set(GoodPrv(), kPrvName + 2, {'2'})); }, status::kQueueManagerMismatch},
        KeyFileCase{"AuthorityTagWrong", [] { return WithPrv(Set(GoodPrv(), kPrvAuthorityTag + 2, {'X'})); }, status::kAuthorityKeyTagMissing},
        KeyFileCase{"OwnPublicTagWrong", [] { return WithPrv(Set(GoodPrv(), kPrvOwnTag + 17, {'!'})); }, status::kOwnPublicKeyTagMissing},
        KeyFileCase{"PrivateTagWrong", [] { return WithPrv(Set(GoodPrv(), kPrvPrivateTag, {'('})); }, status::kOwnPrivateKeyTagMissing},
        KeyFileCase{"CutInName", [] { return WithPrv(Cut(GoodPrv(), kPrvName + 10)); }, status::kPrivateKeyFileShort},
        KeyFileCase{"CutInAuthorityTag", [] { return WithPrv(Cut(GoodPrv(), kPrvAuthorityTag + 5)); }, status::kAuthorityKeyTagMissing},
        KeyFileCase{"CutInAuthorityKey", [] { return WithPrv(Cut(GoodPrv(), kPrvAuthority + 100)); }, status::kPrivateKeyFileShort},
        KeyFileCase{"CutInOwnPublicKey", [] { return WithPrv(Cut(GoodPrv(), kPrvOwn + 2)); }, status::kPrivateKeyFileShort},
        KeyFileCase{"CutInPrivateTag", [] { return WithPrv(Cut(GoodPrv(), kPrvPrivateTag + 18)); }, status::kOwnPrivateKeyTagMissing},
        KeyFileCase{"CutInPrivateKey", [] { return WithPrv(Cut(GoodPrv(), kPrivateKeyFileSize - 1)); }, status::kPrivateKeyFileShort},
        KeyFileCase{"AuthorityOfZeroBits", [] { return WithPrv(SetU16(GoodPrv(), kPrvAuthority, 0)); }, status::kPrivateKeyFileBadKey},
        KeyFileCase{"OwnPublicOverMaximumBits", [] { return WithPrv(SetU16(GoodPrv(), kPrvOwn, 1025)); }, status::kPrivateKeyFileBadKey},
        KeyFileCase{"PrivateModulusLongerThanDeclared", [] { return WithPrv(SetU16(GoodPrv(), kPrvPrivate, 1000)); }, status::kPrivateKeyFileBadKey},
        // The public key file.
        KeyFileCase{"PublicFileMissing", [] { return Files{GoodPrv(), std::nullopt}; }, status::kPublicKeyFileUnreadable},
        KeyFileCase{"EmptyPublicFile", [] { return WithPub({}); }, status::kNoChannelRecord},
        KeyFileCase{"OnlyOtherChannels", [] { return WithPub(Join({Record("TO.QM3", "QM3", Rogue(), Authority()), Record("TO.QM4", "QM4", Rogue(), Authority())})); }, status::kNoChannelRecord},
        KeyFileCase{"EndsInsideTagOfNextRecord", [] { return WithPub(Join({Record("TO.QM3", "QM3", Rogue(), Authority()), Bytes_(14, '<')})); }, status::kNoChannelRecord},
        KeyFileCase{"LongerChannelNameIsNotTaken", [] { return WithPub(Join({Record("TO.QM2.B", "QMB", Rogue(), Authority()), GoodPub()})); }, 0},
        KeyFileCase{"SkippedRecordIsNotChecked", [] { return WithPub(Join({Set(Record("TO.QM3", "QM3", Rogue(), Authority()), kRecKeyTag, {'?'}), GoodPub()})); }, 0},
        KeyFileCase{"FirstRecordTagWrong", [] { return WithPub(Set(GoodPub(), 0, {'['})); }, status::kChannelTagMissing},
        KeyFileCase{"SecondRecordTagWrongBeforeMatch", [] { return WithPub(Join({Record("TO.QM3", "QM3", Rogue(), Authority()), Set(Record("TO.QM4", "QM4", Rogue(), Authority()), 14, {'X'}), GoodPub()})); }, status::kChannelTagMissing},
        KeyFileCase{"PartnerNameTagWrong", [] { return WithPub(Set(GoodPub(), kRecPartnerTag + 4, {'x'})); }, status::kPartnerNameTagMissing},
        KeyFileCase{"PartnerKeyTagWrong", [] { return WithPub(Set(GoodPub(), kRecKeyTag + 1, {'x'})); }, status::kPartnerKeyTagMissing},
        KeyFileCase{"SignatureTagWrong", [] { return WithPub(Set(GoodPub(), kRecSignatureTag + 19, {'x'})); }, status::kSignatureTagMissing},
        KeyFileCase{"SignatureLength129", [] { return WithPub(Set(GoodPub(), kRecSignatureLength, {129, 0, 0, 0})); }, status::kTooLong},
        KeyFileCase{"PartnerNameAlteredAfterSigning", [] { return WithPub(Set(GoodPub(), kRecPartner + 2, {'9'})); }, status::kDigestMismatch},
        KeyFileCase{"PartnerKeyAlteredAfterSigning", [] { return WithPub(Set(GoodPub(), kRecKey + 200, {0x55})); }, status::kDigestMismatch},
        KeyFileCase{"SignatureOfAnotherAuthority", [] { return WithPub(Record("TO.QM2", "QM2", Qm2(), Rogue())); }, status::kPublicKeyFailed},
        KeyFileCase{"SignatureAltered", [] { return WithPub(Set(GoodPub(), kRecSignature + 64, {0x00, 0x01})); }, status::kPublicKeyFailed},
        KeyFileCase{"CutInChannelName", [] { return WithPub(Cut(GoodPub(), kRecName + 10)); }, status::kChannelRecordShort},
        KeyFileCase{"CutInPartnerTag", [] { return WithPub(Cut(GoodPub(), kRecPartnerTag + 19)); }, status::kPartnerNameTagMissing},
        KeyFileCase{"CutInPartnerName", [] { return WithPub(Cut(GoodPub(), kRecPartner + 47)); }, status::kChannelRecordShort},
        KeyFileCase{"CutInPartnerKey", [] { return WithPub(Cut(GoodPub(), kRecKey + 1)); }, status::kChannelRecordShort},
        KeyFileCase{"CutInSignatureLength", [] { return WithPub(Cut(GoodPub(), kRecSignatureLength + 3)); }, status::kChannelRecordShort},
        KeyFileCase{"CutInSignature", [] { return WithPub(Cut(GoodPub(), kChannelRecordSize - 1)); }, status::kChannelRecordShort},
        KeyFileCase{"PartnerKeyOfZeroBits", [] { return WithPub(SetU16(GoodPub(), kRecKey, 0)); }, status::kPartnerKeyBad},
        KeyFileCase{"PartnerKeyOverMaximumBits", [] { return WithPub(SetU16(GoodPub(), kRecKey, 1024 + 8)); }, status::kPartnerKeyBad},
        KeyFileCase{"PartnerKeyModulusShorterThanDeclared", [] { return WithPub(SetU16(Record("TO.QM2", "QM2", CachedKey("size", 512), Authority()), kRecKey, 520)); }, status::kPartnerKeyBad},
        // Names.
        KeyFileCase{"EmptyQueueManagerNeedsEmptyField", Good, status::kQueueManagerMismatch, ""},
        KeyFileCase{"EmptyQueueManagerWithEmptyField", [] { return Files{Bytes(PrivateKeyFile("", Qm1(), Authority())), GoodPub()}; }, 0, ""},
        KeyFileCase{"EmptyChannelNeedsEmptyField", Good, status::kNoChannelRecord, "QM1", ""},
        KeyFileCase{"EmptyChannelTakesItsRecord", [] { return WithPub(Join({GoodPub(), Record("", "QMX", Qm2(), Authority())})); }, 0, "QM1", "", "QMX"}),
    [](const ::testing::TestParamInfo<KeyFileCase>& info) { return std::string(info.param.label); });

TEST_F(ExitFixture, EmptyKeyDirectoryReadsTheWorkingDirectory) {
  WriteKeyFiles(dir_.path(), "QM1", Qm1(), "TO.QM2", "QM2", Qm2(), Authority());
  KeyStore store;
  EXPECT_EQ(LoadKeys(KeySource{"", "QM1", "TO.QM2"}, &store), 0);
}

TEST_F(ExitFixture, PathsThatDoNotFitAreRefusedUnopened) {
  // Folders that exist, whose names make the key file paths 255 and 256 characters long.
  const std::size_t fitting = 255 - std::string("QM1.PRV").size() - 2 - dir_.path().string().size();
  KeyStore store;
  for (std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    const auto folder = dir_.Make(std::string(fitting + extra, 'k'));
    WriteKeyFiles(folder, "QM1", Qm1(), "TO.QM2", "QM2", Qm2(), Authority());
    const std::string directory = (folder / "").string();
    ASSERT_EQ(directory.size() + 7, 255 + extra);
    EXPECT_EQ(LoadKeys(KeySource{directory, "QM1", "TO.QM2"}, &store),
              extra == 0 ? 0 : status::kPrivateKeyFileUnreadable);
  }
}

TEST_F(ExitFixture, FailedLoadLeavesTheStoreAsItWas) {
  const auto keys = dir_.Make("k");
  WriteKeyFiles(keys, "QM1", Qm1(), "TO.QM2", "QM2", Qm2(), Authority());
  KeyStore store;
  ASSERT_EQ(LoadKeys(KeySource{(keys / "").string(), "QM1", "TO.QM2"}, &store), 0);
  const RsaPublicKeyRecord partnerBefore = store.partnerPublicKey;
  const backend::RsaKey* preparedBefore = store.partnerPublic.prepared();

  // A record for the same channel signed by someone else names another partner and key.
  WriteBytes(keys / "QM1.PUB", Record("TO.QM2", "QMX", Rogue(), Rogue()));
  EXPECT_EQ(LoadKeys(KeySource{(keys / "").string(), "QM1", "TO.QM2"}, &store), status::kPublicKeyFailed);
  EXPECT_EQ(store.partnerPublicKey, partnerBefore);
  EXPECT_EQ(store.partnerPublic.prepared(), preparedBefore);
  EXPECT_EQ(NameFieldText(store.partnerQueueManagerName), "QM2");
}

TEST(NameFieldTest, MatchesTheWholeName) {
  struct Row {
    std::string field;
    std::string name;
    bool matches;
  };
  const Row rows[] = {
      {std::string("QM1") + std::string(5, '\0'), "QM1", true},
      {"QM1     ", "QM1", true},
      {"QM1X    ", "QM1", false},
      {"QM1.B   ", "QM1", false},
      {"QM      ", "QM1", false},
      {"ABCDEFGH", "ABCDEFGH", true},
      {"ABCDEFGH", "ABCDEFGHI", false},
      {std::string(8, '\0'), "", true},
      {"        ", "", true},
      {"QM1     ", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field + "|" + row.name);
    const std::vector<std::uint8_t> field(row.field.begin(), row.field.end());
    EXPECT_EQ(NameFieldHolds(field, row.name), row.matches);
  }
}

}  // namespace
}  // namespace karvelin::test
