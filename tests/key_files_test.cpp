// Reading the two key files: every status of the one parser of each format from crafted bytes,
// which the loader gives for the same files on disk, and what the key tool's reading by the layout
// alone takes; the name rules, the search for the channel's record, all-or-nothing loading, and the
// one path by which both profiles find their key files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <optional>

#include "base/bytes.h"
#include "base/status.h"
#include "keys/key_files.h"
#include "support/exit_fixture.h"
#include "support/key_fixtures.h"

namespace karvelin::test {
namespace {

using Bytes_ = std::vector<std::uint8_t>;

// The two key files one load reads, held as bytes. A member without a value means ExpectLoad
// writes no such file, which is different from an empty file: a missing public key file gives
// kPublicKeyFileUnreadable, an empty one kNoChannelRecord.
struct Files {
  std::optional<Bytes_> prv;
  std::optional<Bytes_> pub;
};

// Signs the channel records and stands in the private key file as the key to check them with.
// These accessors return const references to shared keys, so a test that needs a changed key works
// on a copy, as DegenerateKey does.
const TestKey& Authority() { return CachedKey("authority"); }
// The loading side's own key pair; ExpectLoad compares a loaded own public key with it, so a case
// that is to succeed must keep it in the private key file.
const TestKey& Qm1() { return CachedKey("qm1"); }
// The key of the partner in the good channel record.
const TestKey& Qm2() { return CachedKey("qm2"); }
// A key that is neither the authority's nor one of the good files': it signs records the authority
// did not sign, and fills records that the search is to pass over.
const TestKey& Rogue() { return CachedKey("rogue"); }

// One channel record as bytes. `key` is the partner's key that the record carries and `authority`
// the key that signs it, so swapping the last two gives a record that is well formed but does not
// verify.
Bytes_ Record(const std::string& channel, const std::string& partner, const TestKey& key, const TestKey& authority) {
  return Bytes(ChannelRecord(channel, partner, key, authority));
}

// Puts whole records, or records and loose bytes, one after the other, which is how a public key
// file holds several channels: there is no header and no separator between them.
Bytes_ Join(std::initializer_list<Bytes_> parts) {
  Bytes_ all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Keeps the first `length` bytes. Here `length` has to stay within the input, as resize would fill
// up a longer one with zero bytes and leave nothing cut.
Bytes_ Cut(Bytes_ bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

// Overwrites bytes from `offset` on and returns the changed copy. The length stays the same, and
// at() throws when a value would land past the end, so a wrong offset ends the test instead of
// writing outside the buffer.
Bytes_ Set(Bytes_ bytes, std::size_t offset, std::initializer_list<std::uint8_t> values) {
  for (std::uint8_t value : values) bytes.at(offset++) = value;
  return bytes;
}

// Overwrites a two-byte number, low byte first: 1025 is written as 01 04. It is used on the bit
// count that opens each key. The offset is held to the buffer's size because subspan past the end
// is undefined; a number that does not fit then shows up in writer.ok().
Bytes_ SetU16(Bytes_ bytes, std::size_t offset, std::uint16_t value) {
  ByteWriter writer(std::span<std::uint8_t>(bytes).subspan(std::min(offset, bytes.size())));
  writer.WriteU16LE(value);
  EXPECT_TRUE(writer.ok()) << "offset " << offset;
  return bytes;
}

// Keys whose numbers cannot be those of a sound RSA key, each made from a good test key by
// changing its modulus or public exponent field directly.
enum class Degenerate {
  // A product of two odd primes is odd, so an even modulus cannot belong to a sound key.
  kEvenModulus,
  kExponentZero,
  kExponentOne,
  kExponentTwo,
  kExponentEven,
  // As the modulus of the good key is odd, this exponent is odd too and passes a test for
  // evenness; only a comparison with the modulus refuses it.
  kExponentIsModulus,
  kExponentOverModulus
};

// Changes the two numbers in place. They are stored with the high byte first and filled with zeros
// on the left, so the last byte of the array is the lowest.
void MakeDegenerate(Degenerate how, RsaNumber& modulus, RsaNumber& exponent) {
  // Writes a small number right-aligned into the field. For the tail 01 00 00 the array is cleared
  // and the last three bytes are set, which gives 65536.
  auto exponentOf = [&exponent](std::initializer_list<std::uint8_t> tail) {
    exponent.fill(0);
    std::size_t at = exponent.size() - tail.size();
    for (std::uint8_t byte : tail) exponent[at++] = byte;
  };
  switch (how) {
    case Degenerate::kEvenModulus:
      // Clears the lowest bit only, so the modulus keeps its length in bits and the declared size
      // still fits; the refusal can come from its being even and from nothing about its size.
      modulus.back() &= 0xFE;
      break;
    case Degenerate::kExponentZero:
      exponentOf({0});
      break;
    case Degenerate::kExponentOne:
      exponentOf({1});
      break;
    case Degenerate::kExponentTwo:
      exponentOf({2});
      break;
    case Degenerate::kExponentEven:
      // 65536 is one below the usual exponent 65537: large enough to pass a lower limit, and
      // refused for being even.
      exponentOf({0x01, 0x00, 0x00});
      break;
    case Degenerate::kExponentIsModulus:
      exponent = modulus;
      break;
    case Degenerate::kExponentOverModulus:
      exponent.fill(0xFF);  // odd, and over any modulus of the field's size
      break;
  }
}

// Makes the same change in the public record and in the public part of the private record, so that
// the two still agree and the tests see the refusal of the number itself, not of a mismatch. It
// works on a copy, as the keys from CachedKey are shared by other tests.
TestKey DegenerateKey(const TestKey& key, Degenerate how) {
  TestKey changed = key;
  MakeDegenerate(how, changed.publicRecord.modulus, changed.publicRecord.publicExponent);
  MakeDegenerate(how, changed.privateRecord.modulus, changed.privateRecord.publicExponent);
  return changed;
}

// The file of queue manager QM1: its name, the authority's public key, its own public key and its
// own private key, in that order.
Bytes_ GoodPrv() { return Bytes(PrivateKeyFile("QM1", Qm1(), Authority())); }
// A public key file of one record, for channel TO.QM2 with partner QM2. The cases load it for
// queue manager QM1, as the names in GoodPrv require.
Bytes_ GoodPub() { return Record("TO.QM2", "QM2", Qm2(), Authority()); }
Files Good() { return {GoodPrv(), GoodPub()}; }
// Pairs a changed private key file with a good public one, so that a failed load can only come
// from the private side; WithPub does the reverse.
Files WithPrv(Bytes_ prv) { return {std::move(prv), GoodPub()}; }
Files WithPub(Bytes_ pub) { return {GoodPrv(), std::move(pub)}; }

// Offsets in the private key file and in a channel record.
constexpr std::size_t kPrvName = 20, kPrvAuthorityTag = 68, kPrvAuthority = 86, kPrvOwnTag = 344, kPrvOwn = 362,
                      kPrvPrivateTag = 620, kPrvPrivate = 639;
// Each offset is the one before it plus the length of that field. In a record the channel name
// takes 20 bytes from 15, so the partner tag is at 35; the key at 121 takes 258 bytes (a two-byte
// bit count, then modulus and exponent of 128 bytes each), so the signature tag is at 379. Change
// one field's length and the offsets after it have to move as well.
constexpr std::size_t kRecName = 15, kRecPartnerTag = 35, kRecPartner = 55, kRecKeyTag = 103, kRecKey = 121,
                      kRecSignatureTag = 379, kRecSignatureLength = 399, kRecSignature = 403;

// Writes the files into a folder of the scratch directory and loads them as the exit does, for
// queue manager `queueManager` and channel `channel`: the status, and on success the keys.
void ExpectLoad(ScratchDir& dir, const Files& files, const std::string& queueManager, const std::string& channel,
                int expected, const std::string& partnerExpected = "QM2") {
  // The file names are the queue manager's name and the suffix, so an empty name gives files
  // called .PRV and .PUB.
  const auto keys = dir.Make("keyfiles");
  if (files.prv) WriteBytes(keys / (queueManager + ".PRV"), *files.prv);
  if (files.pub) WriteBytes(keys / (queueManager + ".PUB"), *files.pub);
  // Appending an empty component puts a separator at the end. The loader needs it there, because
  // it joins folder, name and suffix with nothing between them.
  const std::string directory = (keys / "").string();

  KeyStore store;
  const int result = LoadKeys(KeySource{directory, queueManager, channel}, &store);
  // The status text goes into the message so that a failure shows which check answered, not just a
  // number.
  EXPECT_EQ(result, expected) << status::StatusText(result);
  // The checks below are for a filled store; after a refused load there are no keys in it to look
  // at.
  if (result != 0) return;
  EXPECT_EQ(NameFieldText(store.partnerQueueManagerName), partnerExpected);
  EXPECT_TRUE(store.ownPrivate.usable());
  EXPECT_TRUE(store.partnerPublic.usable());
  // What the loaded private key signs verifies under the own public key.
  const std::uint8_t data[] = {'k', 'e', 'y'};
  // Signing with the loaded private key and verifying with the loaded public record shows that the
  // two belong together, which usable() alone does not tell.
  std::uint8_t signature[kMaxSignatureSize] = {};
  std::uint32_t signatureLength = 0;
  EXPECT_EQ(SignBlock(data, sizeof data, store.ownPrivate, signature, &signatureLength), 0);
  EXPECT_EQ(
      VerifyBlockSignature(data, sizeof data, signature, signatureLength, PublicKey::FromRecord(store.ownPublicKey)),
      0);
  // Both are compared with the keys the good file was made from, so a case expected to load must
  // leave the own public key and the authority key as they are.
  EXPECT_EQ(store.ownPublicKey, Qm1().publicRecord);
  EXPECT_EQ(store.authorityKey, Authority().publicRecord);
}

// A private key file, with one field changed or cut: the status of the one parser with the exit's
// checks, which the loader gives for the same bytes on disk, and by the layout alone, as the key
// tool splits the file.
struct PrivateFileCase {
  const char* label;
  std::function<Bytes_()> prv;
  // The result of the parser with the exit's checks and also of LoadKeys for the same bytes; the
  // test expects the two to be equal.
  int expected;
  std::optional<int> layoutOnly = std::nullopt;  // when it differs from `expected`
  std::string queueManager = "QM1";
};

// GoogleTest finds this overload through the namespace of the argument and uses it to print the
// parameter; it shows the label in place of the bytes of the whole struct.
void PrintTo(const PrivateFileCase& c, std::ostream* out) { *out << c.label; }

// ExitFixture gives the scratch directory `dir_`, WithParamInterface the row of the table.
class PrivateKeyFileTest : public ExitFixture, public ::testing::WithParamInterface<PrivateFileCase> {};

TEST_P(PrivateKeyFileTest, ParsesOrGivesItsStatus) {
  const PrivateFileCase& c = GetParam();
  // Kept in a variable for the whole test, as the parsed fields point into these bytes rather than
  // hold copies of them.
  const Bytes_ prv = c.prv();
  PrivateKeyFileFields checked;
  // Asks for the name and for sound key sizes, as the exit does. The empty options further down
  // ask for neither, so a foreign name or an impossible key passes there while a wrong tag or a
  // cut file still fails.
  EXPECT_EQ(ParsePrivateKeyFile(prv, {.queueManagerName = c.queueManager, .keySizes = KeySizes::kSound}, &checked),
            c.expected);
  PrivateKeyFileFields split;
  const int layout = ParsePrivateKeyFile(prv, {}, &split);
  EXPECT_EQ(layout, c.layoutOnly.value_or(c.expected));
  if (layout == 0) {
    // Comparing addresses, not contents, proves that the field is a view of the input at the right
    // offset and spans the whole name field, padding included.
    EXPECT_EQ(split.queueManagerName.data(), prv.data() + kPrvName);
    EXPECT_EQ(split.queueManagerName.size(), kNameFieldQueueManager);
  }
  // The other file is good and the channel is the one it holds, so the loader has to give the
  // status of the private key file. WithPrv gets a copy, and `prv` stays valid.
  ExpectLoad(dir_, WithPrv(prv), c.queueManager, "TO.QM2", c.expected);
}

// The cut cases follow one rule: a file that ends inside a tag gives that tag's missing status,
// one that ends inside a value gives kPrivateKeyFileShort. Cut at 68 + 5 = 73 bytes, the authority
// tag is incomplete; cut at 20 + 10 = 30, the name is. Rows hold functions, so their bytes are
// built when the test runs. Labels become test names and must be unique, of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PrivateKeyFileTest,
    ::testing::Values(
        PrivateFileCase{"Good", GoodPrv, 0},
        PrivateFileCase{"TrailingBytesIgnored",
                        [] {
                          // Forty bytes of value 7 after the last field. The parentheses matter:
                          // with braces the vector would hold just the two bytes 40 and 7.
                          return Join({GoodPrv(), Bytes_(40, 7)});
                        },
                        0},
        PrivateFileCase{"Empty", [] { return Bytes_{}; }, status::kQueueManagerTagMissing},
        PrivateFileCase{"FirstTagWrong", [] { return Set(GoodPrv(), 1, {'q'}); }, status::kQueueManagerTagMissing},
        PrivateFileCase{"FirstTagWithoutZeroByte", [] { return Set(GoodPrv(), 19, {'X'}); },
                        status::kQueueManagerTagMissing},
        PrivateFileCase{"NameIsLongerName", [] { return Set(GoodPrv(), kPrvName + 3, {'X'}); },
                        status::kQueueManagerMismatch, 0},
        PrivateFileCase{"NameFollowedByBlank",
                        [] {
                          // QM1 fills offsets 20 to 22, so the blank at 23 ends the name and the Z
                          // at 24 is not compared. In the row NameIsLongerName the X stands at 23
                          // itself, which makes the name QM1X and a mismatch.
                          return Set(GoodPrv(), kPrvName + 3, {' ', 'Z'});
                        },
                        0},
        PrivateFileCase{"OtherQueueManager", [] { return Set(GoodPrv(), kPrvName + 2, {'2'}); },
                        status::kQueueManagerMismatch, 0},
        PrivateFileCase{"AuthorityTagWrong", [] { return Set(GoodPrv(), kPrvAuthorityTag + 2, {'X'}); },
                        status::kAuthorityKeyTagMissing},
        PrivateFileCase{"OwnPublicTagWrong", [] { return Set(GoodPrv(), kPrvOwnTag + 17, {'!'}); },
                        status::kOwnPublicKeyTagMissing},
        PrivateFileCase{"PrivateTagWrong", [] { return Set(GoodPrv(), kPrvPrivateTag, {'('}); },
                        status::kOwnPrivateKeyTagMissing},
        PrivateFileCase{"CutInName", [] { return Cut(GoodPrv(), kPrvName + 10); }, status::kPrivateKeyFileShort},
        PrivateFileCase{"CutInAuthorityTag", [] { return Cut(GoodPrv(), kPrvAuthorityTag + 5); },
                        status::kAuthorityKeyTagMissing},
        PrivateFileCase{"CutInAuthorityKey", [] { return Cut(GoodPrv(), kPrvAuthority + 100); },
                        status::kPrivateKeyFileShort},
        PrivateFileCase{"CutInOwnPublicKey", [] { return Cut(GoodPrv(), kPrvOwn + 2); }, status::kPrivateKeyFileShort},
        PrivateFileCase{"CutInPrivateTag", [] { return Cut(GoodPrv(), kPrvPrivateTag + 18); },
                        status::kOwnPrivateKeyTagMissing},
        PrivateFileCase{"CutInPrivateKey", [] { return Cut(GoodPrv(), kPrivateKeyFileSize - 1); },
                        status::kPrivateKeyFileShort},
        PrivateFileCase{"AuthorityOfZeroBits", [] { return SetU16(GoodPrv(), kPrvAuthority, 0); },
                        status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{"OwnPublicOverMaximumBits", [] { return SetU16(GoodPrv(), kPrvOwn, 1025); },
                        status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{"PrivateModulusLongerThanDeclared", [] { return SetU16(GoodPrv(), kPrvPrivate, 1000); },
                        status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{
            "AuthorityEvenModulus",
            [] { return Bytes(PrivateKeyFile("QM1", Qm1(), DegenerateKey(Authority(), Degenerate::kEvenModulus))); },
            status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{
            "OwnEvenModulus",
            [] { return Bytes(PrivateKeyFile("QM1", DegenerateKey(Qm1(), Degenerate::kEvenModulus), Authority())); },
            status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{
            "AuthorityExponentZero",
            [] { return Bytes(PrivateKeyFile("QM1", Qm1(), DegenerateKey(Authority(), Degenerate::kExponentZero))); },
            status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{
            "OwnExponentZero",
            [] { return Bytes(PrivateKeyFile("QM1", DegenerateKey(Qm1(), Degenerate::kExponentZero), Authority())); },
            status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{
            "AuthorityExponentOne",
            [] { return Bytes(PrivateKeyFile("QM1", Qm1(), DegenerateKey(Authority(), Degenerate::kExponentOne))); },
            status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{
            "OwnExponentOne",
            [] { return Bytes(PrivateKeyFile("QM1", DegenerateKey(Qm1(), Degenerate::kExponentOne), Authority())); },
            status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{
            "AuthorityExponentTwo",
            [] { return Bytes(PrivateKeyFile("QM1", Qm1(), DegenerateKey(Authority(), Degenerate::kExponentTwo))); },
            status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{
            "OwnExponentTwo",
            [] { return Bytes(PrivateKeyFile("QM1", DegenerateKey(Qm1(), Degenerate::kExponentTwo), Authority())); },
            status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{
            "AuthorityExponentEven",
            [] { return Bytes(PrivateKeyFile("QM1", Qm1(), DegenerateKey(Authority(), Degenerate::kExponentEven))); },
            status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{
            "OwnExponentEven",
            [] { return Bytes(PrivateKeyFile("QM1", DegenerateKey(Qm1(), Degenerate::kExponentEven), Authority())); },
            status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{"AuthorityExponentIsModulus",
                        [] {
                          // The authority's exponent is as long as its modulus and odd, so this
                          // row and the next fail only if the exponent is compared with the
                          // modulus.
                          return Bytes(
                              PrivateKeyFile("QM1", Qm1(), DegenerateKey(Authority(), Degenerate::kExponentIsModulus)));
                        },
                        status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{"OwnExponentIsModulus",
                        [] {
                          return Bytes(
                              PrivateKeyFile("QM1", DegenerateKey(Qm1(), Degenerate::kExponentIsModulus), Authority()));
                        },
                        status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{"AuthorityExponentOverModulus",
                        [] {
                          // With every bit set, the exponent is odd and larger than the modulus,
                          // so the refusal must cover values above the modulus as well as the one
                          // equal to it.
                          return Bytes(PrivateKeyFile("QM1", Qm1(),
                                                      DegenerateKey(Authority(), Degenerate::kExponentOverModulus)));
                        },
                        status::kPrivateKeyFileBadKey, 0},
        PrivateFileCase{"OwnExponentOverModulus",
                        [] {
                          return Bytes(PrivateKeyFile("QM1", DegenerateKey(Qm1(), Degenerate::kExponentOverModulus),
                                                      Authority()));
                        },
                        status::kPrivateKeyFileBadKey, 0},
        // The name check comes before the fields after the name.
        PrivateFileCase{"OtherQueueManagerAndAuthorityTagWrong",
                        [] { return Set(Set(GoodPrv(), kPrvName + 2, {'2'}), kPrvAuthorityTag, {'X'}); },
                        status::kQueueManagerMismatch, status::kAuthorityKeyTagMissing},
        PrivateFileCase{"AuthorityOfZeroBitsAndOwnPublicTagWrong",
                        [] { return Set(SetU16(GoodPrv(), kPrvAuthority, 0), kPrvOwnTag, {'X'}); },
                        status::kPrivateKeyFileBadKey, status::kOwnPublicKeyTagMissing},
        // Names.
        PrivateFileCase{"EmptyQueueManagerNeedsEmptyField", GoodPrv, status::kQueueManagerMismatch, 0, ""},
        PrivateFileCase{"EmptyQueueManagerWithEmptyField", [] { return Bytes(PrivateKeyFile("", Qm1(), Authority())); },
                        0, std::nullopt, ""}),
    [](const ::testing::TestParamInfo<PrivateFileCase>& info) { return std::string(info.param.label); });

// The channel's record, alone in the public key file, with one field changed or cut: the status
// of the one parser with the exit's key size check and, when it parses, of the signature check;
// the loader gives the first that fails for the same bytes on disk. By the layout alone, as the key
// tool splits records, a partner key of impossible size parses.
struct RecordCase {
  const char* label;
  std::function<Bytes_()> record;
  // The parser's status with KeySizes::kSound. When it is not 0, the signature is not looked at
  // and this is the loader's status too.
  int parsed;
  // The status of the signature check, used only when `parsed` is 0. A row with 0 here and an
  // error in `parsed` therefore says nothing about its signature.
  int verified = 0;
  std::optional<int> layoutOnly = std::nullopt;  // when it differs from `parsed`
};

void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.label; }

class ChannelRecordTest : public ExitFixture, public ::testing::WithParamInterface<RecordCase> {};

// Checks parsing and verification one after the other, then the loader, which must stop at the
// first of them that fails.
TEST_P(ChannelRecordTest, ParsesAndVerifiesOrGivesItsStatus) {
  const RecordCase& c = GetParam();
  const Bytes_ record = c.record();
  ChannelRecordView view;
  EXPECT_EQ(ParseChannelRecord(record, KeySizes::kSound, &view), c.parsed);
  if (c.parsed == 0) {
    // The view carries the signed parts and the signature, so the check needs nothing but the
    // authority's key. A tampered name or key therefore parses, and it is this step that turns it
    // away.
    EXPECT_EQ(VerifyChannelRecord(view, Authority().publicKey), c.verified);
    // The view points into `record`, which has to outlive it; the addresses also pin the offset of
    // each field.
    EXPECT_EQ(view.channelName.data(), record.data() + kRecName);
    EXPECT_EQ(view.partnerName.data(), record.data() + kRecPartner);
    EXPECT_EQ(view.partnerKeyBytes.data(), record.data() + kRecKey);
    EXPECT_EQ(view.signature.data(), record.data() + kRecSignature);
  }
  ChannelRecordView split;
  // With kAsStored the key's numbers are not judged: a declared size of zero bits gives 0 here and
  // kPartnerKeyBad above.
  EXPECT_EQ(ParseChannelRecord(record, KeySizes::kAsStored, &split), c.layoutOnly.value_or(c.parsed));
  ExpectLoad(dir_, WithPub(record), "QM1", "TO.QM2", c.parsed != 0 ? c.parsed : c.verified);
}

// Altered signed data and an altered signature fail differently: changing the partner's name or
// key gives kDigestMismatch, changing the signature or signing with another key gives
// kPublicKeyFailed. The declared key size is checked from both sides: 1024 + 8 = 1032 bits is over
// the maximum, and 520 bits for a 512-bit key claims a byte more than its modulus fills.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelRecordTest,
    ::testing::Values(
        RecordCase{"Good", GoodPub, 0},
        RecordCase{"ChannelTagWrong", [] { return Set(GoodPub(), 0, {'['}); }, status::kChannelTagMissing},
        RecordCase{"PartnerNameTagWrong", [] { return Set(GoodPub(), kRecPartnerTag + 4, {'x'}); },
                   status::kPartnerNameTagMissing},
        RecordCase{"PartnerKeyTagWrong", [] { return Set(GoodPub(), kRecKeyTag + 1, {'x'}); },
                   status::kPartnerKeyTagMissing},
        RecordCase{"SignatureTagWrong", [] { return Set(GoodPub(), kRecSignatureTag + 19, {'x'}); },
                   status::kSignatureTagMissing},
        RecordCase{"SignatureLength129",
                   [] {
                     // The length is four bytes with the low byte first, so this reads as 129. The
                     // parser passes it on without judging it, and the signature check refuses it
                     // with kTooLong.
                     return Set(GoodPub(), kRecSignatureLength, {129, 0, 0, 0});
                   },
                   0, status::kTooLong},
        RecordCase{"PartnerNameAlteredAfterSigning", [] { return Set(GoodPub(), kRecPartner + 2, {'9'}); }, 0,
                   status::kDigestMismatch},
        RecordCase{"PartnerKeyAlteredAfterSigning", [] { return Set(GoodPub(), kRecKey + 200, {0x55}); }, 0,
                   status::kDigestMismatch},
        RecordCase{"SignatureOfAnotherAuthority", [] { return Record("TO.QM2", "QM2", Qm2(), Rogue()); }, 0,
                   status::kPublicKeyFailed},
        RecordCase{"SignatureAltered",
                   [] {
                     // Two bytes inside the signature itself change, while the signed data stays
                     // as it was.
                     return Set(GoodPub(), kRecSignature + 64, {0x00, 0x01});
                   },
                   0, status::kPublicKeyFailed},
        RecordCase{"CutInChannelName", [] { return Cut(GoodPub(), kRecName + 10); }, status::kChannelRecordShort},
        RecordCase{"CutInPartnerTag", [] { return Cut(GoodPub(), kRecPartnerTag + 19); },
                   status::kPartnerNameTagMissing},
        RecordCase{"CutInPartnerName", [] { return Cut(GoodPub(), kRecPartner + 47); }, status::kChannelRecordShort},
        RecordCase{"CutInPartnerKey", [] { return Cut(GoodPub(), kRecKey + 1); }, status::kChannelRecordShort},
        RecordCase{"CutInSignatureLength", [] { return Cut(GoodPub(), kRecSignatureLength + 3); },
                   status::kChannelRecordShort},
        RecordCase{"CutInSignature", [] { return Cut(GoodPub(), kChannelRecordSize - 1); },
                   status::kChannelRecordShort},
        RecordCase{"PartnerKeyOfZeroBits", [] { return SetU16(GoodPub(), kRecKey, 0); }, status::kPartnerKeyBad, 0, 0},
        RecordCase{"PartnerKeyOverMaximumBits", [] { return SetU16(GoodPub(), kRecKey, 1024 + 8); },
                   status::kPartnerKeyBad, 0, 0},
        RecordCase{"PartnerKeyModulusShorterThanDeclared",
                   [] { return SetU16(Record("TO.QM2", "QM2", CachedKey("size", 512), Authority()), kRecKey, 520); },
                   status::kPartnerKeyBad, 0, 0},
        // Signed by the authority as it stands: the key itself is refused.
        RecordCase{"PartnerEvenModulus",
                   [] { return Record("TO.QM2", "QM2", DegenerateKey(Qm2(), Degenerate::kEvenModulus), Authority()); },
                   status::kPartnerKeyBad, 0, 0},
        // Signed by the authority as it stands: the key itself is refused.
        RecordCase{"PartnerExponentZero",
                   [] { return Record("TO.QM2", "QM2", DegenerateKey(Qm2(), Degenerate::kExponentZero), Authority()); },
                   status::kPartnerKeyBad, 0, 0},
        // Signed by the authority as it stands: the key itself is refused.
        RecordCase{"PartnerExponentOne",
                   [] { return Record("TO.QM2", "QM2", DegenerateKey(Qm2(), Degenerate::kExponentOne), Authority()); },
                   status::kPartnerKeyBad, 0, 0},
        // Signed by the authority as it stands: the key itself is refused.
        RecordCase{"PartnerExponentTwo",
                   [] { return Record("TO.QM2", "QM2", DegenerateKey(Qm2(), Degenerate::kExponentTwo), Authority()); },
                   status::kPartnerKeyBad, 0, 0},
        // Signed by the authority as it stands: the key itself is refused.
        RecordCase{"PartnerExponentEven",
                   [] { return Record("TO.QM2", "QM2", DegenerateKey(Qm2(), Degenerate::kExponentEven), Authority()); },
                   status::kPartnerKeyBad, 0, 0},
        // Signed by the authority as it stands: the key itself is refused.
        RecordCase{
            "PartnerExponentIsModulus",
            [] { return Record("TO.QM2", "QM2", DegenerateKey(Qm2(), Degenerate::kExponentIsModulus), Authority()); },
            status::kPartnerKeyBad, 0, 0},
        // Signed by the authority as it stands: the key itself is refused.
        RecordCase{
            "PartnerExponentOverModulus",
            [] { return Record("TO.QM2", "QM2", DegenerateKey(Qm2(), Degenerate::kExponentOverModulus), Authority()); },
            status::kPartnerKeyBad, 0, 0},
        // The key size check comes before the fields after the key.
        RecordCase{"PartnerKeyOfZeroBitsAndSignatureTagWrong",
                   [] { return Set(SetU16(GoodPub(), kRecKey, 0), kRecSignatureTag, {'x'}); }, status::kPartnerKeyBad,
                   0, status::kSignatureTagMissing}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.label); });

// What only the loader does: open the files, search the public key file for the channel's record
// and read nothing after it.
struct KeyFileCase {
  // Serves as the test's name through the generator at the end of the table, so it must be unique
  // in this table.
  const char* label;
  std::function<Files()> files;
  int expected;
  std::string queueManager = "QM1";
  std::string channel = "TO.QM2";
  std::string partnerExpected = "QM2";  // the partner name loaded on success
};

void PrintTo(const KeyFileCase& c, std::ostream* out) { *out << c.label; }

class KeyFileTest : public ExitFixture, public ::testing::WithParamInterface<KeyFileCase> {};

// Has no parser calls of its own, as these cases are about finding the record and about the
// numbers of the private key agreeing, which show only in a whole load.
TEST_P(KeyFileTest, LoadsOrGivesItsStatus) {
  const KeyFileCase& c = GetParam();
  ExpectLoad(dir_, c.files(), c.queueManager, c.channel, c.expected, c.partnerExpected);
}

// The rows pin the search: it checks the channel tag of each record it comes to, compares the
// name, passes over a record of another channel without looking at its other fields, and stops at
// the first match. Running out of bytes gives kNoChannelRecord, unless the part of the name that
// is there still agrees with the wanted one; then it is kChannelRecordShort.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyFileTest,
    ::testing::Values(
        KeyFileCase{"Good", Good, 0},
        KeyFileCase{"TrailingBytesIgnored",
                    [] {
                      // The 600 bytes of value 9 are no channel tag; if the search went on after
                      // its match, they would give kChannelTagMissing.
                      return Files{Join({GoodPrv(), Bytes_(40, 7)}), Join({GoodPub(), Bytes_(600, 9)})};
                    },
                    0},
        KeyFileCase{"PrivateFileMissing",
                    [] {
                      return Files{std::nullopt, GoodPub()};
                    },
                    status::kPrivateKeyFileUnreadable},
        KeyFileCase{"PublicFileMissing",
                    [] {
                      return Files{GoodPrv(), std::nullopt};
                    },
                    status::kPublicKeyFileUnreadable},
        KeyFileCase{"EmptyPublicFile", [] { return WithPub({}); }, status::kNoChannelRecord},
        KeyFileCase{"OnlyOtherChannels",
                    [] {
                      return WithPub(Join({Record("TO.QM3", "QM3", Rogue(), Authority()),
                                           Record("TO.QM4", "QM4", Rogue(), Authority())}));
                    },
                    status::kNoChannelRecord},
        KeyFileCase{"EndsInsideTagOfNextRecord",
                    [] {
                      // Fourteen bytes are one short of the 15-byte channel tag. Too few for a tag
                      // counts as the end of the file, so the status is not the one for a wrong
                      // tag.
                      return WithPub(Join({Record("TO.QM3", "QM3", Rogue(), Authority()), Bytes_(14, '<')}));
                    },
                    status::kNoChannelRecord},
        KeyFileCase{"LongerChannelNameIsNotTaken",
                    [] {
                      // TO.QM2.B begins with the wanted name and comes first. A comparison of the
                      // first six characters alone would take it and load partner QMB instead of
                      // QM2.
                      return WithPub(Join({Record("TO.QM2.B", "QMB", Rogue(), Authority()), GoodPub()}));
                    },
                    0},
        KeyFileCase{
            "SkippedRecordIsNotChecked",
            [] {
              // The damaged byte is in the partner key tag, at offset 103 of a record for another
              // channel, where the search does not look.
              return WithPub(Join({Set(Record("TO.QM3", "QM3", Rogue(), Authority()), kRecKeyTag, {'?'}), GoodPub()}));
            },
            0},
        KeyFileCase{"RecordAfterTheChannelsIsNotRead",
                    [] {
                      return WithPub(Join({GoodPub(), Set(Record("TO.QM3", "QM3", Rogue(), Authority()), 0, {'['})}));
                    },
                    0},
        KeyFileCase{"SecondRecordTagWrongBeforeMatch",
                    [] {
                      // Offset 14 is the last byte of the channel tag. The search ends there with
                      // an error even though the wanted record follows, because a record is passed
                      // over only once its tag has proved right.
                      return WithPub(Join({Record("TO.QM3", "QM3", Rogue(), Authority()),
                                           Set(Record("TO.QM4", "QM4", Rogue(), Authority()), 14, {'X'}), GoodPub()}));
                    },
                    status::kChannelTagMissing},
        KeyFileCase{
            "CutInNextChannelName",
            [] {
              // The ten bytes left of the name field hold TO.QM2 and padding, which agree with the
              // wanted name, so this is the channel's record cut short and not a record of some
              // other channel.
              return WithPub(Join({Record("TO.QM3", "QM3", Rogue(), Authority()), Cut(GoodPub(), kRecName + 10)}));
            },
            status::kChannelRecordShort},
        // The private record's public and private exponents take no part in its key; the other
        // numbers must agree with each other and with the own public key.
        KeyFileCase{"PrivateRecordsPublicExponentOther",
                    [] { return WithPrv(Set(GoodPrv(), kPrvPrivate + 2 + 2 * kRsaNumberSize - 1, {0x03})); }, 0},
        KeyFileCase{"PrivateRecordsPublicExponentZero",
                    [] {
                      // Clears the whole public exponent inside the private record, 128 bytes from
                      // 639 + 2 + 128 = 769. The load still succeeds, as the exponent that counts
                      // is the one in the own public key.
                      Bytes_ prv = GoodPrv();
                      std::fill_n(prv.begin() + kPrvPrivate + 2 + kRsaNumberSize, kRsaNumberSize, 0);
                      return WithPrv(prv);
                    },
                    0},
        KeyFileCase{"PrivateExponentOther",
                    [] { return WithPrv(Set(GoodPrv(), kPrvPrivate + 2 + 3 * kRsaNumberSize - 1, {0x55})); }, 0},
        KeyFileCase{"PrimeAltered",
                    [] { return WithPrv(Set(GoodPrv(), kPrvPrivate + 2 + 3 * kRsaNumberSize + 40, {0x5A})); },
                    status::kPrivateKeyFileBadKey},
        KeyFileCase{"PrimeExponentAltered",
                    [] {
                      // The private record holds a bit count, three full-size numbers and then
                      // half-size ones: two primes, the prime exponents and the coefficient.
                      // Skipping two halves lands in the first prime exponent.
                      return WithPrv(
                          Set(GoodPrv(), kPrvPrivate + 2 + 3 * kRsaNumberSize + 2 * kRsaHalfNumberSize + 9, {0x5A}));
                    },
                    status::kPrivateKeyFileBadKey},
        KeyFileCase{"CoefficientAltered", [] { return WithPrv(Set(GoodPrv(), kPrivateKeyFileSize - 1, {0x5A})); },
                    status::kPrivateKeyFileBadKey},
        KeyFileCase{"PrivateRecordOfAnotherKey",
                    [] {
                      // Replaces everything from the private record on with that of Qm2. The
                      // record is sound in itself and its tag is right, so only the comparison
                      // with the own public key can refuse it.
                      Bytes_ prv = GoodPrv();
                      const Bytes_ other = Bytes(PrivateKeyFile("QM1", Qm2(), Authority()));
                      std::copy(other.begin() + kPrvPrivate, other.end(), prv.begin() + kPrvPrivate);
                      return WithPrv(prv);
                    },
                    status::kPrivateKeyFileBadKey},
        KeyFileCase{"OwnPublicExponentOther",
                    [] { return WithPrv(Set(GoodPrv(), kPrvOwn + 2 + 2 * kRsaNumberSize - 1, {0x03})); },
                    status::kPrivateKeyFileBadKey},
        // A file that ends inside a channel name that already differs holds no record of the channel.
        KeyFileCase{"CutInNextChannelNameThatDiffers",
                    [] {
                      // The cut leaves TO.QM4, which already differs from TO.QM2 in its sixth
                      // character, so the missing bytes could not make it the channel's record.
                      return WithPub(Join({Record("TO.QM3", "QM3", Rogue(), Authority()),
                                           Cut(Record("TO.QM4", "QM4", Rogue(), Authority()), kRecName + 10)}));
                    },
                    status::kNoChannelRecord},
        KeyFileCase{"CutInNextChannelNameLongerThanTheChannels",
                    [] { return WithPub(Cut(Record("TO.QM2.B", "QMB", Rogue(), Authority()), kRecName + 7)); },
                    status::kNoChannelRecord},
        KeyFileCase{"CutInNextChannelNameBeforeItsEnd", [] { return WithPub(Cut(GoodPub(), kRecName + 4)); },
                    status::kChannelRecordShort},
        // Names.
        KeyFileCase{"EmptyChannelNeedsEmptyField", Good, status::kNoChannelRecord, "QM1", ""},
        KeyFileCase{"EmptyChannelTakesItsRecord",
                    [] {
                      // An empty channel name matches only an empty name field. The record of
                      // TO.QM2 in front is passed over, which the partner QMX proves.
                      return WithPub(Join({GoodPub(), Record("", "QMX", Qm2(), Authority())}));
                    },
                    0, "QM1", "", "QMX"}),
    [](const ::testing::TestParamInfo<KeyFileCase>& info) { return std::string(info.param.label); });

// The files are written to the scratch directory and found through an empty folder name, so the
// test depends on the fixture having made that directory the working directory.
TEST_F(ExitFixture, EmptyKeyDirectoryReadsTheWorkingDirectory) {
  WriteKeyFiles(dir_.path(), "QM1", Qm1(), "TO.QM2", "QM2", Qm2(), Authority());
  KeyStore store;
  EXPECT_EQ(LoadKeys(KeySource{"", "QM1", "TO.QM2"}, &store), 0);
}

// The number 2 in the sum stands for the two separators around the folder name. With a scratch
// path of 30 characters the name gets 255 - 7 - 2 - 30 = 216, and 30 + 1 + 216 + 1 + 7 is 255
// again.
TEST_F(ExitFixture, PathsThatDoNotFitAreRefusedUnopened) {
  // Folders that exist, whose names make the key file paths 255 and 256 characters long.
  const std::size_t fitting = 255 - std::string("QM1.PRV").size() - 2 - dir_.path().string().size();
  KeyStore store;
  for (std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    const auto folder = dir_.Make(std::string(fitting + extra, 'k'));
    // The files exist and are good in both folders, so the refusal in the second round can come
    // only from the length of the path.
    WriteKeyFiles(folder, "QM1", Qm1(), "TO.QM2", "QM2", Qm2(), Authority());
    const std::string directory = (folder / "").string();
    // Guards the arithmetic above: 7 is the length of QM1.PRV. Were it off, both rounds could fall
    // on the same side of the limit and the test would prove nothing.
    ASSERT_EQ(directory.size() + 7, 255 + extra);
    EXPECT_EQ(LoadKeys(KeySource{directory, "QM1", "TO.QM2"}, &store),
              extra == 0 ? 0 : status::kPrivateKeyFileUnreadable);
  }
}

// Both profiles' files are found by one path: folder, queue manager and suffix, nothing between
// them, refused from 256 characters on; the report names the path in either case.
TEST(KeyFilePathTest, JoinsFolderNameAndSuffixUpTo255Characters) {
  for (const char* suffix :
       {kPrivateKeyFileSuffix, kPublicKeyFileSuffix, kProfile2KeyFileSuffix, kProfile2PartnerFileSuffix}) {
    for (std::size_t length : {std::size_t{255}, std::size_t{256}}) {
      SCOPED_TRACE(std::string(suffix) + " " + std::to_string(length));
      // The 8 is one separator, three characters of name and four of suffix: 247 + 1 + 3 + 4 =
      // 255. A suffix of another length would need another number here.
      const std::string folder = std::string(length - 8, 'k') + "/";  // and "QM1" and the suffix
      // Filled with values from an imagined earlier call, so the checks below show that each field
      // is set anew and not left standing.
      KeyFileReport report{.path = "earlier", .osError = 5, .pathTooLong = false};
      std::string path;
      EXPECT_EQ(KeyFilePath(KeySource{folder, "QM1", "TO.QM2", &report}, suffix, &path), length == 255);
      // The path is expected in full even when it is refused, so that a message can name the file
      // that was not opened.
      EXPECT_EQ(path, folder + "QM1" + suffix);
      EXPECT_EQ(path.size(), length);
      EXPECT_EQ(report.path, path);
      EXPECT_EQ(report.osError, 0);
      EXPECT_EQ(report.pathTooLong, length == 256);
    }
  }
}

// Covers the reading step by itself: a file longer than the buffer is no error, and a missing file
// leaves its path and the system's error number in the report.
TEST_F(ExitFixture, KeyFilesAreReadAsFarAsTheBufferHoldsOrReportWhyNot) {
  const auto keys = dir_.Make("k");
  const std::string folder = (keys / "").string();
  WriteBytes(keys / "QM1.P2K", Bytes_{1, 2, 3});
  KeyFileReport report;
  const KeySource source{folder, "QM1", "TO.QM2", &report};
  std::array<std::uint8_t, 2> small{};
  std::size_t length = 0;
  // Three bytes are on disk and two fit: the call succeeds, gives length 2 and drops the rest, so
  // a caller that cares about longer files needs a buffer with room to notice them.
  ASSERT_TRUE(ReadKeyFileInto(source, kProfile2KeyFileSuffix, small, &length));
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(small, (std::array<std::uint8_t, 2>{1, 2}));
  EXPECT_EQ(report.path, folder + "QM1.P2K");
  EXPECT_FALSE(KeyFileDidNotOpen(report));

  // Uses the same report again; its path and error must now be those of the second file, which
  // does not exist.
  EXPECT_FALSE(ReadKeyFileInto(source, kProfile2PartnerFileSuffix, small, &length));
  EXPECT_EQ(report.path, folder + "QM1.P2P");
  EXPECT_EQ(report.osError, ENOENT);
  EXPECT_TRUE(KeyFileDidNotOpen(report));
}

TEST_F(ExitFixture, FailedLoadLeavesTheStoreAsItWas) {
  const auto keys = dir_.Make("k");
  WriteKeyFiles(keys, "QM1", Qm1(), "TO.QM2", "QM2", Qm2(), Authority());
  KeyStore store;
  ASSERT_EQ(LoadKeys(KeySource{(keys / "").string(), "QM1", "TO.QM2"}, &store), 0);
  const RsaPublicKeyRecord partnerBefore = store.partnerPublicKey;
  // The address of the prepared key is kept as well as the record: if a failed load had replaced
  // the key, even by an equal one, the pointer would differ.
  const backend::RsaKey* preparedBefore = store.partnerPublic.prepared();

  // A record for the same channel signed by someone else names another partner and key.
  WriteBytes(keys / "QM1.PUB", Record("TO.QM2", "QMX", Rogue(), Rogue()));
  // The private key file is still good and the record parses, so the load gets as far as the
  // signature before it fails. A store filled step by step would by then hold some of the new
  // values.
  EXPECT_EQ(LoadKeys(KeySource{(keys / "").string(), "QM1", "TO.QM2"}, &store), status::kPublicKeyFailed);
  EXPECT_EQ(store.partnerPublicKey, partnerBefore);
  EXPECT_EQ(store.partnerPublic.prepared(), preparedBefore);
  EXPECT_EQ(NameFieldText(store.partnerQueueManagerName), "QM2");
}

// A channel shared by many partners has a record for each; a load that asks for them gets every
// record of the channel after the first, each checked as the first is, and the first as before.
TEST_F(ExitFixture, LaterRecordsOfTheChannelAreReadAndCheckedLikeTheFirst) {
  auto join = [](std::initializer_list<Bytes_> parts) {
    Bytes_ all;
    for (const Bytes_& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  Bytes_ forged = Record("TO.QM2", "QM4", CachedKey("rogue"), Authority());
  // Flips one bit after signing. The byte is at 121 + 10 = 131, behind the two-byte bit count and
  // high in the modulus, so the key stays odd and keeps its size; the record parses and fails with
  // kDigestMismatch.
  forged[kRecKey + 10] ^= 1;
  const Bytes_ other = Record("TO.QM9", "QM9", Qm2(), Authority());
  struct Row {
    const char* label;
    Bytes_ pub;
    int expected;
    // In file order, which is the order the loader must keep. The first record's partner is not
    // listed, as it goes into the main store.
    std::vector<std::string> further;  // the partners of the later records
  };
  // Later records follow the rules of the first: those of other channels in between are passed
  // over, and three stray bytes are too few for a tag and end the search. A record cut at 200
  // bytes ends inside its key, which runs from 121 to 379, but its channel name has matched, so it
  // counts as short.
  const Row rows[] = {
      {"OneRecord", GoodPub(), 0, {}},
      {"TwoMore",
       join({other, GoodPub(), other, Record("TO.QM2", "QM3", CachedKey("qm3"), Authority()),
             Record("TO.QM2", "QM4", CachedKey("rogue"), Authority())}),
       0,
       {"QM3", "QM4"}},
      // Bytes after the last whole record end the search quietly, as they do for the first.
      {"TrailingBytes", join({GoodPub(), Bytes_{'<', 'C', 'H'}}), 0, {}},
      {"ForgedLaterRecord", join({GoodPub(), forged}), status::kDigestMismatch, {}},
      {"LaterRecordCut",
       join({GoodPub(), Bytes_(forged.begin(), forged.begin() + 200)}),
       status::kChannelRecordShort,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row gets a folder of its own, so it cannot read files that another row left behind.
    const auto keys = dir_.Make(std::string("shared-") + row.label);
    WriteBytes(keys / "QM1.PRV", GoodPrv());
    WriteBytes(keys / "QM1.PUB", row.pub);
    KeyStore store;
    std::vector<KeyStore> further;
    // The third argument is what asks for the later records; without it the search stops at the
    // first match.
    const int result = LoadKeys(KeySource{(keys / "").string(), "QM1", "TO.QM2"}, &store, &further);
    EXPECT_EQ(result, row.expected) << status::StatusText(result);
    if (result != 0) {
      // A bad later record refuses the whole load, the good first record included: neither the
      // main store nor the list gets anything.
      EXPECT_FALSE(store.ownPrivate.usable());
      EXPECT_TRUE(further.empty());
      continue;
    }
    EXPECT_EQ(NameFieldText(store.partnerQueueManagerName), "QM2");
    std::vector<std::string> partners;
    for (const KeyStore& next : further) {
      partners.emplace_back(NameFieldText(next.partnerQueueManagerName));
      // Every later store is complete, with the own private key in it as well as that partner's
      // public key, so it can be used without the main store.
      EXPECT_TRUE(next.ownPrivate.usable());
      EXPECT_TRUE(next.partnerPublic.usable());
    }
    EXPECT_EQ(partners, row.further);
    // Without the request the first record is all there is, whatever follows it.
    KeyStore alone;
    EXPECT_EQ(LoadKeys(KeySource{(keys / "").string(), "QM1", "TO.QM2"}, &alone), 0);
  }
}

// A name ends at the first blank or zero byte, or at the end of the field, and must then equal the
// wanted one in full. QM1X and QM1.B are therefore not QM1, and QM is too short. ABCDEFGHI has
// nine characters and cannot be in a field of eight, though the eight there agree. An empty name
// needs a field that begins with padding.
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
