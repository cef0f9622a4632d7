// The cryptographic toolkit: every status for its causes, keys of several sizes, and agreement with
// the openssl command-line tool, an implementation nobody here wrote.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <fstream>

#include "base/status.h"
#include "crypto/openssl_key.h"
#include "support/key_fixtures.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

std::vector<std::uint8_t> Text(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

struct Signature {
  int status;
  std::vector<std::uint8_t> bytes;
};

Signature Sign(const std::vector<std::uint8_t>& data, const PrivateKey& key) {
  std::uint8_t buffer[kMaxSignatureSize];
  std::memset(buffer, 0xEE, sizeof buffer);
  std::uint32_t length = 0;
  const int result = SignBlock(data.data(), data.size(), key, buffer, &length);
  return {result, std::vector<std::uint8_t>(buffer, buffer + (result == 0 ? length : 0))};
}

int Verify(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& signature, const PublicKey& key,
           std::uint32_t declaredLength) {
  std::vector<std::uint8_t> field(std::max<std::size_t>(signature.size(), 200), 0);
  std::copy(signature.begin(), signature.end(), field.begin());
  return VerifyBlockSignature(data.data(), data.size(), field.data(), declaredLength, key);
}

int Verify(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& signature, const PublicKey& key) {
  return Verify(data, signature, key, static_cast<std::uint32_t>(signature.size()));
}

// A key too small for what PKCS #1 v1.5 needs, made from two primes of half its size.
RsaPrivateKeyRecord SmallKey(int bits) {
  BN_CTX* context = BN_CTX_new();
  BIGNUM* p = BN_new();
  BIGNUM* q = BN_new();
  BIGNUM* n = BN_new();
  BIGNUM* e = BN_new();
  BIGNUM* d = BN_new();
  BIGNUM* phi = BN_new();
  BIGNUM* p1 = BN_new();
  BIGNUM* q1 = BN_new();
  BIGNUM* dp = BN_new();
  BIGNUM* dq = BN_new();
  BIGNUM* qinv = BN_new();
  BN_set_word(e, 65537);
  do {
    BN_generate_prime_ex(p, bits / 2, 0, nullptr, nullptr, nullptr);
    BN_generate_prime_ex(q, bits / 2, 0, nullptr, nullptr, nullptr);
    BN_mul(n, p, q, context);
    BN_sub(p1, p, BN_value_one());
    BN_sub(q1, q, BN_value_one());
    BN_mul(phi, p1, q1, context);
  } while (BN_num_bits(n) != bits || BN_mod_inverse(d, e, phi, context) == nullptr);
  BN_mod(dp, d, p1, context);
  BN_mod(dq, d, q1, context);
  BN_mod_inverse(qinv, q, p, context);
  RsaPrivateKeyRecord record;
  record.modulusBits = static_cast<std::uint16_t>(bits);
  BN_bn2binpad(n, record.modulus.data(), 128);
  BN_bn2binpad(e, record.publicExponent.data(), 128);
  BN_bn2binpad(d, record.privateExponent.data(), 128);
  BN_bn2binpad(p, record.prime1.data(), 64);
  BN_bn2binpad(q, record.prime2.data(), 64);
  BN_bn2binpad(dp, record.exponent1.data(), 64);
  BN_bn2binpad(dq, record.exponent2.data(), 64);
  BN_bn2binpad(qinv, record.coefficient.data(), 64);
  for (BIGNUM* number : {p, q, n, e, d, phi, p1, q1, dp, dq, qinv}) BN_clear_free(number);
  BN_CTX_free(context);
  return record;
}

class KeySizes : public ::testing::TestWithParam<int> {};

TEST_P(KeySizes, SignaturesAreTheModulusLengthAndVerify) {
  const TestKey& key = CachedKey("size", GetParam());
  EXPECT_EQ(key.privateKey.modulusBytes(), static_cast<std::size_t>(GetParam() / 8));
  const auto data = Text("a transmission segment");
  const Signature signature = Sign(data, key.privateKey);
  ASSERT_EQ(signature.status, 0);
  EXPECT_EQ(signature.bytes.size(), static_cast<std::size_t>(GetParam() / 8));
  EXPECT_EQ(Verify(data, signature.bytes, key.publicKey), 0);
  // The signature depends only on the data and the key.
  EXPECT_EQ(Sign(data, key.privateKey).bytes, signature.bytes);
  // A shorter key's numbers sit right-aligned behind zero bytes in their fields.
  const std::size_t padding = 128 - static_cast<std::size_t>(GetParam()) / 8;
  for (std::size_t i = 0; i < padding; ++i) ASSERT_EQ(key.privateRecord.modulus[i], 0) << i;
  EXPECT_NE(key.privateRecord.modulus[padding], 0);
}

TEST_P(KeySizes, ContentKeyWrapsAndUnwraps) {
  const TestKey& key = CachedKey("size", GetParam());
  EnvelopeContext seal;
  RandomGenerator random;
  ASSERT_EQ(RandomInit(&random), 0);
  std::uint8_t wrapped[kMaxWrappedKeySize] = {};
  std::uint32_t wrappedLength = 0;
  std::uint8_t iv[kIvSize] = {};
  ASSERT_EQ(SealInit(&seal, key.publicKey, &random, wrapped, &wrappedLength, iv), 0);
  EXPECT_EQ(wrappedLength, static_cast<std::uint32_t>(GetParam() / 8));
  const auto plain = Text("sixteen bytes!!!");
  std::uint8_t cipher[64];
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  ASSERT_EQ(SealUpdate(&seal, plain.data(), plain.size(), cipher, &first), 0);
  ASSERT_EQ(SealFinal(&seal, cipher + first, &last), 0);
  EXPECT_EQ(first + last, 24u);

  EnvelopeContext open;
  ASSERT_EQ(OpenInit(&open, wrapped, wrappedLength, iv, key.privateKey), 0);
  std::uint8_t out[64];
  std::uint32_t got = 0;
  std::uint32_t tail = 0;
  ASSERT_EQ(OpenUpdate(&open, cipher, first + last, out, &got), 0);
  EXPECT_EQ(got, 16u);  // the last block is held back until the padding is checked
  ASSERT_EQ(OpenFinal(&open, out + got, &tail), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + got + tail), plain);
}

INSTANTIATE_TEST_SUITE_P(Bits, KeySizes, ::testing::Values(512, 768, 1024));

TEST(VerifyStatusTest, EachCauseGivesItsStatus) {
  const TestKey& key = CachedKey("alice");
  const TestKey& other = CachedKey("bob");
  const TestKey& small = CachedKey("size", 512);
  const auto data = Text("signed content");
  const auto good = Sign(data, key.privateKey).bytes;
  auto flipped = good;
  flipped[60] ^= 0x01;
  const std::vector<std::uint8_t> aboveModulus(128, 0xFF);
  const RsaPrivateKeyRecord tiny = SmallKey(256);

  struct Row {
    const char* cause;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> signature;
    std::uint32_t declaredLength;
    const PublicKey* key;
    int expected;
  };
  const PublicKey unusable;
  const PublicKey tinyKey = PublicKey::FromRecord(PublicPart(tiny));
  const std::vector<Row> rows = {
      {"good", data, good, 128, &key.publicKey, 0},
      {"data altered", Text("signed Content"), good, 128, &key.publicKey, status::kDigestMismatch},
      {"signature of other data", data, Sign(Text("other"), key.privateKey).bytes, 128, &key.publicKey,
       status::kDigestMismatch},
      {"signed by another key", data, Sign(data, other.privateKey).bytes, 128, &key.publicKey, status::kPublicKeyFailed},
      {"signature bit flipped", data, flipped, 128, &key.publicKey, status::kPublicKeyFailed},
      {"length over 128", data, good, 129, &key.publicKey, status::kTooLong},
      {"longer than the modulus", data, good, 128, &small.publicKey, status::kPublicKeyFailed},
      {"not below the modulus", data, aboveModulus, 128, &key.publicKey, status::kPublicKeyFailed},
      {"all-zero key", data, good, 128, &unusable, status::kPublicKeyFailed},
      {"modulus under 35 bytes", data, std::vector<std::uint8_t>(32, 1), 32, &tinyKey, status::kPublicKeyFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cause);
    EXPECT_EQ(Verify(row.data, row.signature, *row.key, row.declaredLength), row.expected);

    // The incremental check gives the same answer for the same bytes in pieces.
    VerifyContext context;
    EXPECT_EQ(VerifyInit(&context), 0);
    const std::size_t half = row.data.size() / 2;
    EXPECT_EQ(VerifyUpdate(&context, row.data.data(), half), 0);
    EXPECT_EQ(VerifyUpdate(&context, row.data.data() + half, row.data.size() - half), 0);
    std::vector<std::uint8_t> field(200, 0);
    std::copy(row.signature.begin(), row.signature.end(), field.begin());
    EXPECT_EQ(VerifyFinal(&context, field.data(), row.declaredLength, *row.key), row.expected);
  }
}

TEST(PrivateKeyStatusTest, SigningAndUnwrappingNeedAUsableKey) {
  const PrivateKey unusable;
  const PrivateKey fromZeros = PrivateKey::FromRecord(RsaPrivateKeyRecord{});
  const RsaPrivateKeyRecord tiny = SmallKey(352);  // 44 bytes: one short of a signature block
  const PrivateKey tinyKey = PrivateKey::FromRecord(tiny);
  ASSERT_TRUE(tinyKey.usable());
  EXPECT_FALSE(fromZeros.usable());
  for (const PrivateKey* key : {&unusable, &fromZeros, &tinyKey}) {
    EXPECT_EQ(Sign(Text("x"), *key).status, status::kPrivateKeyFailed);
    EnvelopeContext context;
    const std::uint8_t wrapped[128] = {1};
    const std::uint8_t iv[8] = {};
    EXPECT_EQ(OpenInit(&context, wrapped, 44, iv, *key), status::kPrivateKeyFailed);
  }
  // The same 44-byte key still takes a public-key operation: wrapping needs only 35 bytes.
  EnvelopeContext seal;
  RandomGenerator random;
  (void)RandomInit(&random);
  std::uint8_t wrapped[128];
  std::uint32_t length = 0;
  std::uint8_t iv[8];
  EXPECT_EQ(SealInit(&seal, PublicKey::FromRecord(PublicPart(tiny)), &random, wrapped, &length, iv), 0);
  EXPECT_EQ(length, 44u);
  EXPECT_EQ(SealInit(&seal, PublicKey::FromRecord(PublicPart(SmallKey(272))), &random, wrapped, &length, iv),
            status::kPublicKeyFailed);  // 34 bytes
  EXPECT_EQ(SealInit(&seal, PublicKey(), &random, wrapped, &length, iv), status::kPublicKeyFailed);
}

// Wraps `content` for `key` with OpenSSL directly, to give OpenInit blocks it would never make.
std::vector<std::uint8_t> WrapRaw(const PublicKey& key, const std::vector<std::uint8_t>& content) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, OpenSslKey(key), nullptr);
  std::vector<std::uint8_t> out(128);
  std::size_t length = out.size();
  EXPECT_EQ(EVP_PKEY_encrypt_init(context), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_encrypt(context, out.data(), &length, content.data(), content.size()), 1);
  EVP_PKEY_CTX_free(context);
  out.resize(length);
  return out;
}

TEST(OpenInitStatusTest, EachCauseGivesItsStatus) {
  const TestKey& key = CachedKey("alice");
  const TestKey& other = CachedKey("bob");
  const std::vector<std::uint8_t> contentKey(24, 0x42);
  const auto good = WrapRaw(key.publicKey, contentKey);
  auto damaged = good;
  damaged[5] ^= 0x80;
  struct Row {
    const char* cause;
    std::vector<std::uint8_t> wrapped;
    std::uint32_t declaredLength;
    const PrivateKey* key;
    int expected;
  };
  const std::vector<Row> rows = {
      {"good", good, 128, &key.privateKey, 0},
      {"length over 128", good, 129, &key.privateKey, status::kTooLong},
      {"wrapped for another key", good, 128, &other.privateKey, status::kPrivateKeyFailed},
      {"damaged block", damaged, 128, &key.privateKey, status::kPrivateKeyFailed},
      {"16-byte content key", WrapRaw(key.publicKey, std::vector<std::uint8_t>(16, 1)), 128, &key.privateKey,
       status::kPrivateKeyFailed},
      {"25-byte content key", WrapRaw(key.publicKey, std::vector<std::uint8_t>(25, 1)), 128, &key.privateKey,
       status::kPrivateKeyFailed},
      {"cut short", good, 100, &key.privateKey, status::kPrivateKeyFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cause);
    std::vector<std::uint8_t> field(200, 0);
    std::copy(row.wrapped.begin(), row.wrapped.end(), field.begin());
    EnvelopeContext context;
    const std::uint8_t iv[8] = {};
    EXPECT_EQ(OpenInit(&context, field.data(), row.declaredLength, iv, *row.key), row.expected);
  }
}

// Opens `cipher` under a known content key.
int OpenWithKnownKey(const TestKey& key, const std::vector<std::uint8_t>& cipher, std::vector<std::uint8_t>* plain) {
  const std::vector<std::uint8_t> contentKey(24, 0x42);
  const auto wrapped = WrapRaw(key.publicKey, contentKey);
  const std::uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EnvelopeContext context;
  if (int failed = OpenInit(&context, wrapped.data(), 128, iv, key.privateKey)) return failed;
  plain->assign(cipher.size() + 8, 0);
  std::uint32_t got = 0;
  std::uint32_t tail = 0;
  if (!cipher.empty()) {
    EXPECT_EQ(OpenUpdate(&context, cipher.data(), cipher.size(), plain->data(), &got), 0);
  }
  const int result = OpenFinal(&context, plain->data() + got, &tail);
  plain->resize(result == 0 ? got + tail : 0);
  return result;
}

std::vector<std::uint8_t> EncryptWithKnownKey(const std::vector<std::uint8_t>& plain, bool pad) {
  const std::vector<std::uint8_t> contentKey(24, 0x42);
  const std::uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex(context, EVP_des_ede3_cbc(), nullptr, contentKey.data(), iv), 1);
  EVP_CIPHER_CTX_set_padding(context, pad ? 1 : 0);
  std::vector<std::uint8_t> out(plain.size() + 8);
  int first = 0;
  int last = 0;
  EXPECT_EQ(EVP_EncryptUpdate(context, out.data(), &first, plain.data(), static_cast<int>(plain.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(context, out.data() + first, &last), 1);
  EVP_CIPHER_CTX_free(context);
  out.resize(static_cast<std::size_t>(first + last));
  return out;
}

TEST(OpenFinalStatusTest, PaddingMustBeWhole) {
  const TestKey& key = CachedKey("alice");
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> block(16, 'A');
  struct Row {
    const char* cause;
    std::vector<std::uint8_t> cipher;
    int expected;
    std::size_t plainLength;
  };
  // A block of 'B' and a last block as given, encrypted without padding of the cipher's own.
  auto withPadding = [&](const std::vector<std::uint8_t>& last8) {
    std::vector<std::uint8_t> input(16, 'B');
    std::copy(last8.begin(), last8.end(), input.begin() + 8);
    return EncryptWithKnownKey(input, false);
  };
  auto notWhole = EncryptWithKnownKey(std::vector<std::uint8_t>(1030, 'C'), true);
  notWhole.pop_back();
  const std::vector<Row> rows = {
      {"good", EncryptWithKnownKey(block, true), 0, 16},
      {"nothing at all", {}, 0, 0},
      {"not whole blocks", {1, 2, 3}, status::kBadPadding, 0},
      {"not whole blocks, over 1024 bytes", notWhole, status::kBadPadding, 0},
      {"last byte zero", withPadding({'x', 'x', 'x', 'x', 'x', 'x', 'x', 0}), status::kBadPadding, 0},
      {"last byte nine", withPadding({9, 9, 9, 9, 9, 9, 9, 9}), status::kBadPadding, 0},
      {"padding bytes differ", withPadding({'x', 'x', 'x', 'x', 3, 2, 3, 3}), status::kBadPadding, 0},
      {"eight padding bytes", withPadding({8, 8, 8, 8, 8, 8, 8, 8}), 0, 8},
      {"one padding byte", withPadding({'x', 'x', 'x', 'x', 'x', 'x', 'x', 1}), 0, 15},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cause);
    EXPECT_EQ(OpenWithKnownKey(key, row.cipher, &plain), row.expected);
    if (row.expected == 0) {
      EXPECT_EQ(plain.size(), row.plainLength);
    }
  }
}

TEST(SealTest, CiphertextIsPaddedToTheNextBlock) {
  const TestKey& key = CachedKey("alice");
  for (std::size_t length : {0u, 1u, 7u, 8u, 16u, 2048u, 2049u}) {
    SCOPED_TRACE(length);
    EnvelopeContext context;
    RandomGenerator random;
    (void)RandomInit(&random);
    std::uint8_t wrapped[128];
    std::uint32_t wrappedLength = 0;
    std::uint8_t iv[8];
    ASSERT_EQ(SealInit(&context, key.publicKey, &random, wrapped, &wrappedLength, iv), 0);
    const std::vector<std::uint8_t> plain(length, 0x33);
    std::vector<std::uint8_t> cipher(length + 8);
    std::uint32_t total = 0;
    for (std::size_t done = 0; done < length; done += 2048) {
      std::uint32_t produced = 0;
      const std::size_t chunk = std::min<std::size_t>(2048, length - done);
      ASSERT_EQ(SealUpdate(&context, plain.data() + done, chunk, cipher.data() + total, &produced), 0);
      total += produced;
    }
    std::uint32_t produced = 0;
    ASSERT_EQ(SealFinal(&context, cipher.data() + total, &produced), 0);
    total += produced;
    EXPECT_EQ(total, (length / 8 + 1) * 8);
    (void)RandomFinal(&random);
  }
}

TEST(RandomTest, GeneratorMustBeStarted) {
  RandomGenerator random;
  std::uint8_t bytes[16];
  std::memset(bytes, 0x55, sizeof bytes);
  EXPECT_EQ(GenerateRandomBytes(&random, bytes, sizeof bytes), status::kRandomUnavailable);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 16), std::vector<std::uint8_t>(16, 0));
  (void)RandomInit(&random);
  std::uint8_t other[16] = {};
  EXPECT_EQ(GenerateRandomBytes(&random, bytes, sizeof bytes), 0);
  EXPECT_EQ(GenerateRandomBytes(&random, other, sizeof other), 0);
  EXPECT_NE(std::memcmp(bytes, other, sizeof bytes), 0);
  (void)RandomFinal(&random);
  EXPECT_EQ(GenerateRandomBytes(&random, bytes, sizeof bytes), status::kRandomUnavailable);
}

// Interoperability with the openssl command-line tool.
class OpensslCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunCommand("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "the openssl command is not installed";
  }
  std::string Q(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
  ScratchDir dir_;
};

TEST_F(OpensslCliTest, SignaturesVerifyBothWays) {
  const TestKey& key = CachedKey("alice");
  const auto data = Text("content signed with MD5 and RSA");
  WriteBytes(dir_.path() / "data", data);
  WriteBytes(dir_.path() / "ours.sig", Sign(data, key.privateKey).bytes);
  EXPECT_EQ(RunCommand("openssl dgst -md5 -verify " + Q(key.publicPem) + " -signature " + Q(dir_.path() / "ours.sig") +
                       " " + Q(dir_.path() / "data") + " > /dev/null"),
            0);
  ASSERT_EQ(RunCommand("openssl dgst -md5 -sign " + Q(key.privatePem) + " -out " + Q(dir_.path() / "theirs.sig") + " " +
                       Q(dir_.path() / "data")),
            0);
  const auto theirs = ReadBinary(dir_.path() / "theirs.sig");
  EXPECT_EQ(Verify(data, theirs, key.publicKey), 0);
  EXPECT_EQ(theirs, Sign(data, key.privateKey).bytes);  // PKCS #1 v1.5 signatures are deterministic
}

TEST_F(OpensslCliTest, WrappedKeyAndCiphertextOpenWithOpenssl) {
  const TestKey& key = CachedKey("alice");
  EnvelopeContext context;
  RandomGenerator random;
  (void)RandomInit(&random);
  std::uint8_t wrapped[128];
  std::uint32_t wrappedLength = 0;
  std::uint8_t iv[8];
  ASSERT_EQ(SealInit(&context, key.publicKey, &random, wrapped, &wrappedLength, iv), 0);
  const auto plain = Text("a message that spans several DES blocks, not a multiple of eight");
  std::vector<std::uint8_t> cipher(plain.size() + 8);
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  ASSERT_EQ(SealUpdate(&context, plain.data(), plain.size(), cipher.data(), &first), 0);
  ASSERT_EQ(SealFinal(&context, cipher.data() + first, &last), 0);
  cipher.resize(first + last);
  WriteBytes(dir_.path() / "wrapped", std::vector<std::uint8_t>(wrapped, wrapped + wrappedLength));
  WriteBytes(dir_.path() / "cipher", cipher);

  ASSERT_EQ(RunCommand("openssl pkeyutl -decrypt -inkey " + Q(key.privatePem) + " -in " + Q(dir_.path() / "wrapped") +
                       " -out " + Q(dir_.path() / "key")),
            0);
  const auto contentKey = ReadBinary(dir_.path() / "key");
  ASSERT_EQ(contentKey.size(), 24u);
  auto hex = [](const std::vector<std::uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); };
  ASSERT_EQ(RunCommand("openssl enc -d -des-ede3-cbc -K " + hex(contentKey) + " -iv " +
                       hex(std::vector<std::uint8_t>(iv, iv + 8)) + " -in " + Q(dir_.path() / "cipher") + " -out " +
                       Q(dir_.path() / "plain")),
            0);
  EXPECT_EQ(ReadBinary(dir_.path() / "plain"), plain);
}

}  // namespace
}  // namespace karvelin::test
