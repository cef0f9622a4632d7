// The sealed envelope: round trips, the block layout and every failure status.
#include <gtest/gtest.h>

#include <functional>

#include "base/status.h"
#include "crypto/envelope.h"
#include "support/key_fixtures.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

struct Sealed {
  int status = -99;
  SealedBlock block;
  std::vector<std::uint8_t> ciphertext;
  std::vector<std::uint8_t> contentAfter;  // the content buffer after the seal
};

std::vector<std::uint8_t> Pattern(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
  return bytes;
}

Sealed Seal(std::vector<std::uint8_t> content, const PublicKey& partner, const PrivateKey& own) {
  Sealed sealed;
  sealed.ciphertext.assign(CiphertextLength(content.size()), 0xCC);
  std::uint32_t length = 0xDEAD;
  sealed.status = SealContent(sealed.ciphertext.data(), &length, content.data(),
                              static_cast<std::uint32_t>(content.size()), partner, own, &sealed.block);
  if (sealed.status == 0) {
    EXPECT_LE(length, sealed.ciphertext.size());
    sealed.ciphertext.resize(length);
  } else {
    EXPECT_EQ(length, 0xDEADu) << "the ciphertext length is set only on success";
  }
  sealed.contentAfter = std::move(content);
  return sealed;
}

struct Opened {
  int status = -99;
  std::vector<std::uint8_t> content;  // the whole buffer when the length was not set
  bool lengthSet = false;
};

Opened Open(const std::vector<std::uint8_t>& ciphertext, const SealedBlock& block, const PublicKey& partner,
            const PrivateKey& own) {
  Opened opened;
  opened.content.assign(ciphertext.size() + 1, 0xEE);
  std::uint32_t length = 0xDEAD;
  opened.status = OpenContent(opened.content.data(), &length, ciphertext.data(),
                              static_cast<std::uint32_t>(ciphertext.size()), partner, own, block);
  opened.lengthSet = length != 0xDEAD;
  if (opened.lengthSet) opened.content.resize(length);
  return opened;
}

template <std::size_t N>
bool ZerosFrom(const std::array<std::uint8_t, N>& field, std::size_t from) {
  return std::all_of(field.begin() + static_cast<std::ptrdiff_t>(from), field.end(),
                     [](std::uint8_t b) { return b == 0; });
}

class EnvelopeRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(EnvelopeRoundTrip, EveryLengthOpensToTheContent) {
  const int bits = GetParam();
  const TestKey& own = CachedKey("size", bits);
  const TestKey& partner = CachedKey("partner", bits);
  const std::size_t keyBytes = static_cast<std::size_t>(bits) / 8;
  for (std::size_t length : {0u, 1u, 7u, 8u, 16u, 31u, 1023u, 1024u, 1025u, 2047u, 2048u, 2049u, 5000u}) {
    SCOPED_TRACE(length);
    const auto content = Pattern(length);
    const Sealed sealed = Seal(content, partner.publicKey, own.privateKey);
    ASSERT_EQ(sealed.status, 0);
    EXPECT_EQ(sealed.ciphertext.size(), (length / 8 + 1) * 8);
    EXPECT_EQ(sealed.contentAfter, std::vector<std::uint8_t>(length, 0));
    EXPECT_EQ(sealed.block.signatureLength, keyBytes);
    EXPECT_EQ(sealed.block.wrappedKeyLength, keyBytes);
    EXPECT_TRUE(ZerosFrom(sealed.block.signature, keyBytes));
    EXPECT_TRUE(ZerosFrom(sealed.block.wrappedKey, keyBytes));

    // The partner opens with its own private key and checks with the sender's public key.
    const Opened opened = Open(sealed.ciphertext, sealed.block, own.publicKey, partner.privateKey);
    ASSERT_EQ(opened.status, 0);
    EXPECT_EQ(opened.content, content);
  }
}

INSTANTIATE_TEST_SUITE_P(Bits, EnvelopeRoundTrip, ::testing::Values(512, 768, 1024));

TEST(SealedBlockTest, LayoutIsLittleEndianAtItsOffsets) {
  SealedBlock block;
  block.iv = {1, 2, 3, 4, 5, 6, 7, 8};
  block.wrappedKey.fill(0xA0);
  block.wrappedKeyLength = 0x01020304;
  block.signature.fill(0xB0);
  block.signatureLength = 128;
  std::array<std::uint8_t, kSealedBlockSize> bytes{};
  ByteWriter writer(bytes);
  WriteSealedBlock(writer, block);
  ASSERT_TRUE(writer.ok());
  EXPECT_EQ(writer.written(), 272u);
  EXPECT_EQ(bytes[7], 8);
  EXPECT_EQ(bytes[8], 0xA0);
  EXPECT_EQ(bytes[135], 0xA0);
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 136, bytes.begin() + 140)),
            (std::vector<std::uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(bytes[140], 0xB0);
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 268, bytes.end())), (std::vector<std::uint8_t>{128, 0, 0, 0}));

  ByteReader reader(bytes);
  SealedBlock read;
  ASSERT_TRUE(ReadSealedBlock(reader, &read));
  EXPECT_EQ(read.wrappedKeyLength, 0x01020304u);
  EXPECT_EQ(read.signature, block.signature);
  // Every proper prefix is refused and leaves the block as it was.
  for (std::size_t length = 0; length < kSealedBlockSize; ++length) {
    ByteReader prefix(std::span<const std::uint8_t>(bytes.data(), length));
    SealedBlock untouched;
    ASSERT_FALSE(ReadSealedBlock(prefix, &untouched)) << length;
    EXPECT_EQ(untouched.wrappedKeyLength, 0u);
  }
}

// A good seal from QM1 to QM2 to damage one way or another.
struct Damage {
  const char* label;
  std::function<void(SealedBlock&, std::vector<std::uint8_t>&)> apply;
  int expected;
  bool contentWritten;  // the failure comes after the content and its length were written
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.label; }

class EnvelopeDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(EnvelopeDamage, GivesItsStatus) {
  const TestKey& qm1 = CachedKey("qm1");
  const TestKey& qm2 = CachedKey("qm2");
  const auto content = Pattern(1500);
  Sealed sealed = Seal(content, qm2.publicKey, qm1.privateKey);
  ASSERT_EQ(sealed.status, 0);
  GetParam().apply(sealed.block, sealed.ciphertext);
  const Opened opened = Open(sealed.ciphertext, sealed.block, qm1.publicKey, qm2.privateKey);
  EXPECT_EQ(opened.status, GetParam().expected) << status::StatusText(opened.status);
  EXPECT_EQ(opened.lengthSet, GetParam().contentWritten);
  if (!GetParam().contentWritten) {
    EXPECT_EQ(opened.content.back(), 0xEE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EnvelopeDamage,
    ::testing::Values(
        Damage{"Iv", [](SealedBlock& b, auto&) { b.iv[0] ^= 1; }, status::kDigestMismatch, true},
        Damage{"WrappedKey", [](SealedBlock& b, auto&) { b.wrappedKey[77] ^= 1; }, status::kPrivateKeyFailed, false},
        Damage{"WrappedKeyLength129", [](SealedBlock& b, auto&) { b.wrappedKeyLength = 129; }, status::kTooLong, false},
        Damage{"WrappedKeyLength127", [](SealedBlock& b, auto&) { b.wrappedKeyLength = 127; },
               status::kPrivateKeyFailed, false},
        Damage{"Signature", [](SealedBlock& b, auto&) { b.signature[3] ^= 1; }, status::kPublicKeyFailed, true},
        Damage{"SignatureLength129", [](SealedBlock& b, auto&) { b.signatureLength = 129; }, status::kTooLong, true},
        Damage{"SignatureLength0", [](SealedBlock& b, auto&) { b.signatureLength = 0; }, status::kPublicKeyFailed,
               true},
        Damage{"CiphertextMiddle", [](SealedBlock&, auto& c) { c[700] ^= 1; }, status::kDigestMismatch, true},
        Damage{"CiphertextCutByABlock", [](SealedBlock&, auto& c) { c.resize(c.size() - 8); }, status::kBadPadding,
               false},
        Damage{"CiphertextNotWholeBlocks", [](SealedBlock&, auto& c) { c.resize(c.size() - 3); }, status::kBadPadding,
               false},
        Damage{"PaddingAltered", [](SealedBlock&, auto& c) { c[c.size() - 9] ^= 0x5A; }, status::kBadPadding, false},
        Damage{"CiphertextEmpty", [](SealedBlock&, auto& c) { c.clear(); }, status::kDigestMismatch, true}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.label); });

TEST(EnvelopeKeysTest, WrongAndZeroKeysFail) {
  const TestKey& qm1 = CachedKey("qm1");
  const TestKey& qm2 = CachedKey("qm2");
  const TestKey& rogue = CachedKey("rogue");
  const Sealed sealed = Seal(Pattern(40), qm2.publicKey, qm1.privateKey);
  ASSERT_EQ(sealed.status, 0);
  EXPECT_EQ(Open(sealed.ciphertext, sealed.block, qm1.publicKey, rogue.privateKey).status, status::kPrivateKeyFailed);
  EXPECT_EQ(Open(sealed.ciphertext, sealed.block, rogue.publicKey, qm2.privateKey).status, status::kPublicKeyFailed);
  const PrivateKey zeroPrivate = PrivateKey::FromRecord(RsaPrivateKeyRecord{});
  const PublicKey zeroPublic = PublicKey::FromRecord(RsaPublicKeyRecord{});
  EXPECT_EQ(Open(sealed.ciphertext, sealed.block, qm1.publicKey, zeroPrivate).status, status::kPrivateKeyFailed);

  // A failed signing writes nothing and leaves the content as it was.
  SealedBlock untouched;
  untouched.wrappedKeyLength = 7;
  untouched.signatureLength = 9;
  std::vector<std::uint8_t> content = Pattern(40);
  std::vector<std::uint8_t> ciphertext(48, 0xCC);
  std::uint32_t length = 0xDEAD;
  EXPECT_EQ(SealContent(ciphertext.data(), &length, content.data(), 40, qm2.publicKey, zeroPrivate, &untouched),
            status::kPrivateKeyFailed);
  EXPECT_EQ(untouched.signatureLength, 9u);
  EXPECT_EQ(untouched.wrappedKeyLength, 7u);
  EXPECT_EQ(content, Pattern(40));
  EXPECT_EQ(ciphertext, std::vector<std::uint8_t>(48, 0xCC));

  // A key that cannot be wrapped leaves the block with the signature alone.
  const Sealed noPartner = Seal(Pattern(40), zeroPublic, qm1.privateKey);
  EXPECT_EQ(noPartner.status, status::kPublicKeyFailed);
  EXPECT_EQ(noPartner.block.signatureLength, 128u);
  EXPECT_EQ(noPartner.block.signature, sealed.block.signature);
  EXPECT_EQ(noPartner.block.wrappedKeyLength, 0u);
  EXPECT_EQ(noPartner.contentAfter, Pattern(40));
}

TEST(EnvelopeKeysTest, ContentKeyMustBeTwentyFourBytes) {
  const TestKey& qm1 = CachedKey("qm1");
  const TestKey& qm2 = CachedKey("qm2");
  Sealed sealed = Seal(Pattern(40), qm2.publicKey, qm1.privateKey);
  // A well-formed key block that holds a 16-byte key.
  const std::uint8_t shortKey[16] = {1};
  std::size_t length = 0;
  ASSERT_TRUE(
      backend::WrapKey(*qm2.publicKey.prepared(), shortKey, sizeof shortKey, sealed.block.wrappedKey.data(), &length));
  ASSERT_EQ(length, sealed.block.wrappedKey.size());
  EXPECT_EQ(Open(sealed.ciphertext, sealed.block, qm1.publicKey, qm2.privateKey).status, status::kPrivateKeyFailed);
}

TEST(EnvelopeTest, SameContentSameSignatureFreshKeyAndIv) {
  const TestKey& qm1 = CachedKey("qm1");
  const TestKey& qm2 = CachedKey("qm2");
  const Sealed first = Seal(Pattern(300), qm2.publicKey, qm1.privateKey);
  const Sealed second = Seal(Pattern(300), qm2.publicKey, qm1.privateKey);
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(first.block.signature, second.block.signature);
  EXPECT_NE(first.block.iv, second.block.iv);
  EXPECT_NE(first.block.wrappedKey, second.block.wrappedKey);
  EXPECT_NE(first.ciphertext, second.ciphertext);
  // An empty ciphertext opens to nothing, which the signature of the empty content covers.
  const Sealed empty = Seal({}, qm2.publicKey, qm1.privateKey);
  const Opened opened = Open({}, empty.block, qm1.publicKey, qm2.privateKey);
  EXPECT_EQ(opened.status, 0);
  EXPECT_TRUE(opened.content.empty());
}

}  // namespace
}  // namespace karvelin::test
