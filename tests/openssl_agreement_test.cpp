// Agreement with OpenSSL, an implementation nobody here wrote: the openssl command-line tool
// opens what the toolkit and the envelope make and the other way round, and the plain C++
// public-key operation that the CNG build uses gives OpenSSL's answer for every signature block.
// Built only where the toolkit itself is OpenSSL's.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <functional>
#include <random>

#include "base/status.h"
#include "crypto/envelope.h"
#include "crypto/openssl_key.h"
#include "crypto/rsa_public.h"
#include "support/key_fixtures.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

std::vector<std::uint8_t> Text(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

std::vector<std::uint8_t> Pattern(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>('A' + i % 26);
  return bytes;
}

std::vector<std::uint8_t> Sign(const std::vector<std::uint8_t>& data, const PrivateKey& key) {
  std::uint8_t buffer[kMaxSignatureSize];
  std::uint32_t length = 0;
  EXPECT_EQ(SignBlock(data.data(), data.size(), key, buffer, &length), 0);
  return std::vector<std::uint8_t>(buffer, buffer + length);
}

int Verify(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& signature, const PublicKey& key) {
  return VerifyBlockSignature(data.data(), data.size(), signature.data(), static_cast<std::uint32_t>(signature.size()),
                              key);
}

struct Sealed {
  int status = -99;
  SealedBlock block;
  std::vector<std::uint8_t> ciphertext;
};

Sealed Seal(const std::vector<std::uint8_t>& content, const PublicKey& partner, const PrivateKey& own) {
  Sealed sealed;
  std::vector<std::uint8_t> copy = content;  // sealing wipes the content
  sealed.ciphertext.assign(CiphertextLength(copy.size()), 0);
  std::uint32_t length = 0;
  sealed.status = SealContent(sealed.ciphertext.data(), &length, copy.data(), static_cast<std::uint32_t>(copy.size()),
                              partner, own, &sealed.block);
  sealed.ciphertext.resize(length);
  return sealed;
}

struct Opened {
  int status = -99;
  std::vector<std::uint8_t> content;
};

Opened Open(const std::vector<std::uint8_t>& ciphertext, const SealedBlock& block, const PublicKey& partner,
            const PrivateKey& own) {
  Opened opened;
  opened.content.assign(ciphertext.size() + 1, 0);
  std::uint32_t length = 0;
  opened.status = OpenContent(opened.content.data(), &length, ciphertext.data(),
                              static_cast<std::uint32_t>(ciphertext.size()), partner, own, block);
  opened.content.resize(opened.status == 0 ? length : 0);
  return opened;
}

// Raw RSA with OpenSSL: no padding, so that any block can be signed and any value recovered.
std::vector<std::uint8_t> RawRsa(EVP_PKEY* key, bool privateOperation, const std::vector<std::uint8_t>& in) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  std::vector<std::uint8_t> out(kRsaNumberSize);
  std::size_t length = out.size();
  const bool ok = context != nullptr &&
                  (privateOperation ? EVP_PKEY_sign_init(context) : EVP_PKEY_verify_recover_init(context)) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING) == 1 &&
                  (privateOperation ? EVP_PKEY_sign(context, out.data(), &length, in.data(), in.size())
                                    : EVP_PKEY_verify_recover(context, out.data(), &length, in.data(), in.size())) == 1;
  EVP_PKEY_CTX_free(context);
  out.resize(ok ? length : 0);
  return out;
}

struct Block {
  const char* shape;
  std::vector<std::uint8_t> bytes;
};

// Signature blocks of every shape the type-1 reading accepts or refuses, `size` bytes each.
std::vector<Block> BlockShapes(std::size_t size) {
  auto block = [size](std::uint8_t type, std::size_t padding, std::uint8_t fill, std::size_t separatorAt) {
    std::vector<std::uint8_t> bytes(size, 0x5A);
    bytes[0] = 0x00;
    bytes[1] = type;
    for (std::size_t i = 0; i < padding; ++i) bytes[2 + i] = fill;
    if (separatorAt < size) bytes[separatorAt] = 0x00;
    return bytes;
  };
  const std::size_t digestInfoAt = size - kDigestInfoSize;
  std::vector<Block> shapes = {
      {"DigestInfo-sized data", block(1, digestInfoAt - 3, 0xFF, digestInfoAt - 1)},
      {"no data", block(1, size - 3, 0xFF, size - 1)},
      {"eight padding bytes", block(1, 8, 0xFF, 10)},
      {"seven padding bytes", block(1, 7, 0xFF, 9)},
      {"no padding", block(1, 0, 0xFF, 2)},
      {"type 2", block(2, digestInfoAt - 3, 0xFF, digestInfoAt - 1)},
      {"type 0", block(0, digestInfoAt - 3, 0xFF, digestInfoAt - 1)},
      {"padding byte not FF", block(1, digestInfoAt - 3, 0xFE, digestInfoAt - 1)},
      {"no separator", block(1, size - 2, 0xFF, size)},
  };
  shapes.push_back({"FF byte broken in the padding", block(1, digestInfoAt - 3, 0xFF, digestInfoAt - 1)});
  shapes.back().bytes[5] = 0x17;
  shapes.push_back({"zero byte ends padding early", block(1, digestInfoAt - 3, 0xFF, digestInfoAt - 1)});
  shapes.back().bytes[6] = 0x00;
  return shapes;
}

class PublicOperationTest : public ::testing::TestWithParam<int> {};

TEST_P(PublicOperationTest, ReadsEverySignatureBlockAsOpenSslDoes) {
  const TestKey& key = CachedKey("size", GetParam());
  const std::size_t size = key.publicKey.modulusBytes();
  RsaPublicNumbers numbers;
  ASSERT_TRUE(numbers.Prepare(key.publicRecord.modulus, key.publicRecord.publicExponent, size));
  for (const Block& shape : BlockShapes(size)) {
    SCOPED_TRACE(shape.shape);
    const std::vector<std::uint8_t> signature = RawRsa(OpenSslKey(key.privateKey), true, shape.bytes);
    ASSERT_EQ(signature.size(), size);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(numbers.Apply(signature.data(), signature.size(), block.data()));
    EXPECT_EQ(block, shape.bytes);

    std::uint8_t ours[kRsaNumberSize];
    std::size_t oursLength = 0;
    const bool oursOk = DecodeSignatureBlock(block.data(), block.size(), ours, &oursLength);
    std::uint8_t theirs[kRsaNumberSize];
    std::size_t theirsLength = 0;
    const bool theirsOk =
        backend::RecoverSigned(*key.publicKey.prepared(), signature.data(), signature.size(), theirs, &theirsLength);
    ASSERT_EQ(oursOk, theirsOk);
    if (oursOk) {
      EXPECT_EQ(std::vector(ours, ours + oursLength), std::vector(theirs, theirs + theirsLength));
    }
  }
}

TEST_P(PublicOperationTest, ArbitraryValuesAndShortInputsMatchOpenSsl) {
  const TestKey& key = CachedKey("size", GetParam());
  const std::size_t size = key.publicKey.modulusBytes();
  RsaPublicNumbers numbers;
  ASSERT_TRUE(numbers.Prepare(key.publicRecord.modulus, key.publicRecord.publicExponent, size));
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::uint8_t> value(size);
    for (auto& byte : value) byte = static_cast<std::uint8_t>(random());
    value[0] &= 0x7F;  // below the modulus, whose top bit is set
    if (round % 5 == 0) value.resize(size - 1 - static_cast<std::size_t>(round % 7));  // a shorter number
    std::vector<std::uint8_t> padded(size - value.size(), 0);
    padded.insert(padded.end(), value.begin(), value.end());
    std::vector<std::uint8_t> ours(size);
    ASSERT_TRUE(numbers.Apply(value.data(), value.size(), ours.data()));
    EXPECT_EQ(ours, RawRsa(OpenSslKey(key.publicKey), false, padded)) << "round " << round;
  }
  // The modulus itself and anything above it is refused.
  std::vector<std::uint8_t> out(size);
  const std::uint8_t* modulus = key.publicRecord.modulus.data() + (kRsaNumberSize - size);
  EXPECT_FALSE(numbers.Apply(modulus, size, out.data()));
  const std::vector<std::uint8_t> top(size, 0xFF);
  EXPECT_FALSE(numbers.Apply(top.data(), size, out.data()));
}

INSTANTIATE_TEST_SUITE_P(Bits, PublicOperationTest, ::testing::Values(512, 768, 1024));

TEST(PublicOperationTest, RefusesKeysOpenSslRefuses) {
  const TestKey& key = CachedKey("alice");
  const std::size_t size = key.publicKey.modulusBytes();
  RsaNumber even = key.publicRecord.modulus;
  even[kRsaNumberSize - 1] &= 0xFE;
  RsaNumber big{};
  big.fill(0xFF);
  RsaNumber two{};
  two[kRsaNumberSize - 1] = 2;
  struct Row {
    const char* cause;
    RsaNumber modulus;
    RsaNumber exponent;
    std::size_t bytes;
  };
  const Row rows[] = {
      {"even modulus", even, key.publicRecord.publicExponent, size},
      {"exponent not below the modulus", key.publicRecord.modulus, key.publicRecord.modulus, size},
      {"exponent above the modulus", key.publicRecord.modulus, big, size},
      {"modulus longer than declared", key.publicRecord.modulus, two, size - 1},
      {"no modulus", RsaNumber{}, two, size},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cause);
    RsaPublicNumbers numbers;
    EXPECT_FALSE(numbers.Prepare(row.modulus, row.exponent, row.bytes));
  }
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
  WriteBytes(dir_.path() / "ours.sig", Sign(data, key.privateKey));
  EXPECT_EQ(RunCommand("openssl dgst -md5 -verify " + Q(key.publicPem) + " -signature " + Q(dir_.path() / "ours.sig") +
                       " " + Q(dir_.path() / "data") + " > /dev/null"),
            0);
  ASSERT_EQ(RunCommand("openssl dgst -md5 -sign " + Q(key.privatePem) + " -out " + Q(dir_.path() / "theirs.sig") + " " +
                       Q(dir_.path() / "data")),
            0);
  const auto theirs = ReadBinary(dir_.path() / "theirs.sig");
  EXPECT_EQ(Verify(data, theirs, key.publicKey), 0);
  EXPECT_EQ(theirs, Sign(data, key.privateKey));  // PKCS #1 v1.5 signatures are deterministic
}

TEST_F(OpensslCliTest, WrappedKeyAndCiphertextOpenWithOpenssl) {
  const TestKey& key = CachedKey("alice");
  SealContext context;
  RandomGenerator random;
  std::uint8_t wrapped[128];
  std::uint32_t wrappedLength = 0;
  std::uint8_t iv[8];
  ASSERT_EQ(context.Start(key.publicKey, random, wrapped, &wrappedLength, iv), 0);
  const auto plain = Text("a message that spans several DES blocks, not a multiple of eight");
  std::vector<std::uint8_t> cipher(plain.size() + 8);
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  ASSERT_EQ(context.Update(plain, cipher, &first), 0);
  ASSERT_EQ(context.Final(std::span(cipher).subspan(first), &last), 0);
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

class EnvelopeOpensslTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunCommand("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "the openssl command is not installed";
  }
  std::string P(const char* name) { return "'" + (dir_.path() / name).string() + "'"; }
  static std::string Q(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
  ScratchDir dir_;
};

TEST_F(EnvelopeOpensslTest, OpensslAloneOpensOurSeal) {
  const TestKey& qm1 = CachedKey("qm1");
  const TestKey& qm2 = CachedKey("qm2");
  const auto content = Pattern(3000);
  const Sealed sealed = Seal(content, qm2.publicKey, qm1.privateKey);
  ASSERT_EQ(sealed.status, 0);
  WriteBytes(dir_.path() / "wrapped",
             std::vector<std::uint8_t>(sealed.block.wrappedKey.begin(),
                                       sealed.block.wrappedKey.begin() + sealed.block.wrappedKeyLength));
  WriteBytes(dir_.path() / "signature",
             std::vector<std::uint8_t>(sealed.block.signature.begin(),
                                       sealed.block.signature.begin() + sealed.block.signatureLength));
  WriteBytes(dir_.path() / "cipher", sealed.ciphertext);

  ASSERT_EQ(
      RunCommand("openssl pkeyutl -decrypt -inkey " + Q(qm2.privatePem) + " -in " + P("wrapped") + " -out " + P("key")),
      0);
  const auto key = ReadBinary(dir_.path() / "key");
  ASSERT_EQ(key.size(), 24u);
  ASSERT_EQ(RunCommand("openssl enc -d -des-ede3-cbc -K " + Hex(key.data(), key.size()) + " -iv " +
                       Hex(sealed.block.iv.data(), 8) + " -in " + P("cipher") + " -out " + P("plain")),
            0);
  EXPECT_EQ(ReadBinary(dir_.path() / "plain"), content);
  // The signature's DigestInfo, recovered with the sender's public key, is the plain content's.
  ASSERT_EQ(RunCommand("openssl pkeyutl -verifyrecover -pubin -inkey " + Q(qm1.publicPem) + " -in " + P("signature") +
                       " -out " + P("digestinfo")),
            0);
  ASSERT_EQ(RunCommand("openssl dgst -md5 -binary -out " + P("digest") + " " + P("plain")), 0);
  const auto digestInfo = ReadBinary(dir_.path() / "digestinfo");
  const auto digest = ReadBinary(dir_.path() / "digest");
  ASSERT_EQ(digestInfo.size(), 34u);
  EXPECT_EQ(std::vector<std::uint8_t>(digestInfo.end() - 16, digestInfo.end()), digest);
}

TEST_F(EnvelopeOpensslTest, WeOpenASealMadeByOpenssl) {
  const TestKey& qm1 = CachedKey("qm1");
  const TestKey& qm2 = CachedKey("qm2");
  const auto content = Pattern(2500);
  WriteBytes(dir_.path() / "plain", content);
  const std::string key = "0123456789abcdeffedcba98765432100011223344556677";
  const std::string iv = "a1b2c3d4e5f60718";
  WriteBytes(dir_.path() / "key", [&] {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < key.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(key.substr(i, 2), nullptr, 16)));
    }
    return bytes;
  }());
  ASSERT_EQ(
      RunCommand("openssl enc -des-ede3-cbc -K " + key + " -iv " + iv + " -in " + P("plain") + " -out " + P("cipher")),
      0);
  ASSERT_EQ(RunCommand("openssl pkeyutl -encrypt -pubin -inkey " + Q(qm2.publicPem) + " -in " + P("key") + " -out " +
                       P("wrapped")),
            0);
  ASSERT_EQ(RunCommand("openssl dgst -md5 -sign " + Q(qm1.privatePem) + " -out " + P("signature") + " " + P("plain")),
            0);

  SealedBlock block;
  for (std::size_t i = 0; i < 8; ++i) {
    block.iv[i] = static_cast<std::uint8_t>(std::stoi(iv.substr(2 * i, 2), nullptr, 16));
  }
  const auto wrapped = ReadBinary(dir_.path() / "wrapped");
  const auto signature = ReadBinary(dir_.path() / "signature");
  std::copy(wrapped.begin(), wrapped.end(), block.wrappedKey.begin());
  block.wrappedKeyLength = static_cast<std::uint32_t>(wrapped.size());
  std::copy(signature.begin(), signature.end(), block.signature.begin());
  block.signatureLength = static_cast<std::uint32_t>(signature.size());
  const Opened opened = Open(ReadBinary(dir_.path() / "cipher"), block, qm1.publicKey, qm2.privateKey);
  ASSERT_EQ(opened.status, 0);
  EXPECT_EQ(opened.content, content);
}

// A host that uses OpenSSL itself keeps the errors it had queued: the library's calls take off
// only the errors of their own, and leave none of those behind either.
TEST(OpenSslErrorQueueTest, TheHostsQueuedErrorOutlivesEveryCall) {
  const TestKey& key = CachedKey("alice");
  RsaPrivateKeyRecord refused = key.privateRecord;
  refused.modulus.fill(0);  // OpenSSL takes no key with a zero modulus
  refused.modulus.back() = 1;
  struct Row {
    const char* name;
    std::function<void()> run;
  };
  const Row rows[] = {
      {.name = "signing", .run = [&] { (void)Sign(Text("signed"), key.privateKey); }},
      {.name = "a key block that does not open",
       .run =
           [&] {
             OpenContext context;
             const std::uint8_t wrapped[kMaxWrappedKeySize] = {1, 2, 3};
             const std::uint8_t iv[kIvSize] = {};
             EXPECT_EQ(context.Start(wrapped, 128, iv, key.privateKey), status::kPrivateKeyFailed);
           }},
      {.name = "a key OpenSSL refuses", .run = [&] { EXPECT_FALSE(PrivateKey::FromRecord(refused).usable()); }},
      {.name = "random bytes",
       .run =
           [&] {
             RandomGenerator random;
             std::uint8_t bytes[16];
             EXPECT_EQ(random.Generate(bytes), 0);
           }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ERR_clear_error();
    ERR_raise_data(ERR_LIB_USER, 42, "the host's own");
    const unsigned long hosts = ERR_peek_last_error();
    row.run();
    EXPECT_EQ(ERR_get_error(), hosts);
    EXPECT_EQ(ERR_get_error(), 0u);  // and nothing of the library's
    row.run();                       // with nothing queued before
    EXPECT_EQ(ERR_get_error(), 0u);
  }
}

}  // namespace
}  // namespace karvelin::test
