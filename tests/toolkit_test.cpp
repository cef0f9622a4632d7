// The cryptographic toolkit: every status for its causes and keys of several sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "base/status.h"
#include "crypto/toolkit.h"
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

// Keys too small for what PKCS #1 v1.5 needs, each from two primes of half its size (made once
// with a short script; e = 65537). Hexadecimal: n, d, p, q, d mod (p - 1), d mod (q - 1), q^-1 mod p.
struct TinyKeyNumbers {
  int bits;
  const char* numbers[7];
};
constexpr TinyKeyNumbers kTinyKeys[] = {
    {256,
     {"ef9cfe582428ed762a179699b8b5212b85dc5c69e0e7e2a15139e57e4eedc7b1",
      "ae85d4a37242f52259ea3060eaadd2e7ada019ee46156e327bf123f80e354ba1", "f7e8613248a43eaef04f8d4cc5583e75",
      "f76f4d3f98ac63dbd79f8d4545c434cd", "aef82d399f398520556de04db1ef414d", "6dd447b3acef083c330fad434c5e7519",
      "b614a2df7c68014d264cf644d1c7ebec"}},
    {272,
     {"a9fd77f1d73a8344de33a73cb715d34b96cbdc1a32cbab8aac831c1b00b6bd09c955",
      "9bbf5e7c3864a60d1d415a42e8c49879b1cb7a9838d7f69cac79d59caf9ef7cf8aa9", "dc0eb41980642fb4fea7e5bc1ea1605de3",
      "c5c14ac3a89d886f8577df5463245b6167", "5bec086f5ea27b0b3015127232995697e1", "78c234398eb9c41af5d1e19ad27fdd1d79",
      "17647fdd133f80164b06a0f8747367b98b"}},
    {352,
     {"d7991487c96927768b1522385ca03f4934f385a98ad95160599262be803c8e3c8b30f64cfd91d8e6742f38d7",
      "34452fde0fedc79c8cf1cdbf1e6dd78a17256765887cdf99f745d0802b68891a569c3cb050b19a9fd51dfeb1",
      "f6931e961b8458ffb0fe448fefc40c1a4c2762c0ca29", "dfd6d5c65b13be8835f4ec712f523073004b00c64aff",
      "0190ad81066bb0a4eedaae54bb90e302c7b8f8478101", "09044e783f12fc89e0228da3c1943dff63f3a1845b61",
      "c38a3d1322cbe42fdfec496863e09a038ec59c5d18cc"}},
};

// Writes hexadecimal digits right-aligned into a number field.
template <std::size_t N>
void SetNumber(std::array<std::uint8_t, N>* field, const std::string& hex) {
  field->fill(0);
  const std::string even = hex.size() % 2 != 0 ? "0" + hex : hex;
  const std::size_t length = even.size() / 2;
  ASSERT_LE(length, N);
  for (std::size_t i = 0; i < length; ++i) {
    (*field)[N - length + i] = static_cast<std::uint8_t>(std::stoul(even.substr(2 * i, 2), nullptr, 16));
  }
}

RsaPrivateKeyRecord SmallKey(int bits) {
  RsaPrivateKeyRecord record;
  for (const TinyKeyNumbers& key : kTinyKeys) {
    if (key.bits != bits) continue;
    record.modulusBits = static_cast<std::uint16_t>(bits);
    SetNumber(&record.modulus, key.numbers[0]);
    SetNumber(&record.publicExponent, "010001");
    SetNumber(&record.privateExponent, key.numbers[1]);
    SetNumber(&record.prime1, key.numbers[2]);
    SetNumber(&record.prime2, key.numbers[3]);
    SetNumber(&record.exponent1, key.numbers[4]);
    SetNumber(&record.exponent2, key.numbers[5]);
    SetNumber(&record.coefficient, key.numbers[6]);
    return record;
  }
  ADD_FAILURE() << "no tiny key of " << bits << " bits";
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
  SealContext seal;
  RandomGenerator random;
  std::uint8_t wrapped[kMaxWrappedKeySize] = {};
  std::uint32_t wrappedLength = 0;
  std::uint8_t iv[kIvSize] = {};
  ASSERT_EQ(seal.Start(key.publicKey, random, wrapped, &wrappedLength, iv), 0);
  EXPECT_EQ(wrappedLength, static_cast<std::uint32_t>(GetParam() / 8));
  const auto plain = Text("sixteen bytes!!!");
  std::uint8_t cipher[64];
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  ASSERT_EQ(seal.Update(plain, cipher, &first), 0);
  ASSERT_EQ(seal.Final(std::span(cipher).subspan(first), &last), 0);
  EXPECT_EQ(first + last, 24u);

  OpenContext open;
  ASSERT_EQ(open.Start(wrapped, wrappedLength, iv, key.privateKey), 0);
  std::uint8_t out[64];
  std::uint32_t got = 0;
  std::uint32_t tail = 0;
  ASSERT_EQ(open.Update(std::span(cipher, first + last), out, &got), 0);
  EXPECT_EQ(got, 16u);  // the last block is held back until the padding is checked
  ASSERT_EQ(open.Final(std::span(out).subspan(got), &tail), 0);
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
      {"signed by another key", data, Sign(data, other.privateKey).bytes, 128, &key.publicKey,
       status::kPublicKeyFailed},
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
    const std::size_t half = row.data.size() / 2;
    context.Update(std::span(row.data).first(half));
    context.Update(std::span(row.data).subspan(half));
    std::vector<std::uint8_t> field(200, 0);
    std::copy(row.signature.begin(), row.signature.end(), field.begin());
    EXPECT_EQ(context.Final(std::span(field).first<kMaxSignatureSize>(), row.declaredLength, *row.key), row.expected);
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
    OpenContext context;
    const std::uint8_t wrapped[128] = {1};
    const std::uint8_t iv[8] = {};
    EXPECT_EQ(context.Start(wrapped, 44, iv, *key), status::kPrivateKeyFailed);
  }
  // The same 44-byte key still takes a public-key operation: wrapping needs only 35 bytes.
  SealContext seal;
  RandomGenerator random;
  std::uint8_t wrapped[128];
  std::uint32_t length = 0;
  std::uint8_t iv[8];
  EXPECT_EQ(seal.Start(PublicKey::FromRecord(PublicPart(tiny)), random, wrapped, &length, iv), 0);
  EXPECT_EQ(length, 44u);
  EXPECT_EQ(seal.Start(PublicKey::FromRecord(PublicPart(SmallKey(272))), random, wrapped, &length, iv),
            status::kPublicKeyFailed);  // 34 bytes
  EXPECT_EQ(seal.Start(PublicKey(), random, wrapped, &length, iv), status::kPublicKeyFailed);
}

// Wraps `content` for `key` with the backend's primitive, to give OpenContext blocks the toolkit
// would never make.
std::vector<std::uint8_t> WrapRaw(const PublicKey& key, const std::vector<std::uint8_t>& content) {
  std::vector<std::uint8_t> out(kRsaNumberSize);
  std::size_t length = 0;
  EXPECT_TRUE(key.usable() && backend::WrapKey(*key.prepared(), content.data(), content.size(), out.data(), &length));
  out.resize(length);
  return out;
}

TEST(OpenStartStatusTest, EachCauseGivesItsStatus) {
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
    OpenContext context;
    const std::uint8_t iv[8] = {};
    EXPECT_EQ(context.Start(std::span(field).first<kMaxWrappedKeySize>(), row.declaredLength, iv, *row.key),
              row.expected);
  }
}

// Opens `cipher` under a known content key.
int OpenWithKnownKey(const TestKey& key, const std::vector<std::uint8_t>& cipher, std::vector<std::uint8_t>* plain) {
  const std::vector<std::uint8_t> contentKey(24, 0x42);
  const auto wrapped = WrapRaw(key.publicKey, contentKey);
  const std::uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  OpenContext context;
  if (int failed = context.Start(std::span(wrapped).first<kMaxWrappedKeySize>(), 128, iv, key.privateKey)) {
    return failed;
  }
  plain->assign(cipher.size() + 8, 0);
  std::uint32_t got = 0;
  std::uint32_t tail = 0;
  if (!cipher.empty()) {
    EXPECT_EQ(context.Update(cipher, *plain, &got), 0);
  }
  const int result = context.Final(std::span(*plain).subspan(got), &tail);
  plain->resize(result == 0 ? got + tail : 0);
  return result;
}

std::vector<std::uint8_t> EncryptWithKnownKey(const std::vector<std::uint8_t>& plain, bool pad) {
  const std::vector<std::uint8_t> contentKey(24, 0x42);
  const std::uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<std::uint8_t> input = plain;
  if (pad) input.insert(input.end(), 8 - plain.size() % 8, static_cast<std::uint8_t>(8 - plain.size() % 8));
  backend::TripleDesCbc cipher;
  std::vector<std::uint8_t> out(input.size());
  EXPECT_TRUE(cipher.Start(contentKey.data(), iv, true));
  EXPECT_TRUE(cipher.Run(input.data(), input.size(), out.data()));
  return out;
}

// A key block that does not open is refused only after the ciphertext went through the same
// decryption as under the sender's key: Update takes it whole, and Final fails.
TEST(OpenStartStatusTest, AKeyBlockThatDoesNotOpenStillDecryptsThenFails) {
  const TestKey& key = CachedKey("alice");
  const auto good = WrapRaw(key.publicKey, std::vector<std::uint8_t>(24, 0x42));
  auto damaged = good;
  damaged[5] ^= 0x80;
  struct Row {
    const char* cause;
    std::vector<std::uint8_t> wrapped;
    std::uint32_t declaredLength;
    const PrivateKey* key;
    int started;
    int finished;
  };
  const Row rows[] = {
      {.cause = "good", .wrapped = good, .declaredLength = 128, .key = &key.privateKey, .started = 0, .finished = 0},
      {.cause = "wrapped for another key",
       .wrapped = good,
       .declaredLength = 128,
       .key = &CachedKey("bob").privateKey,
       .started = status::kPrivateKeyFailed,
       .finished = status::kPrivateKeyFailed},
      {.cause = "damaged block",
       .wrapped = damaged,
       .declaredLength = 128,
       .key = &key.privateKey,
       .started = status::kPrivateKeyFailed,
       .finished = status::kPrivateKeyFailed},
      {.cause = "16-byte content key",
       .wrapped = WrapRaw(key.publicKey, std::vector<std::uint8_t>(16, 1)),
       .declaredLength = 128,
       .key = &key.privateKey,
       .started = status::kPrivateKeyFailed,
       .finished = status::kPrivateKeyFailed},
      {.cause = "cut short",
       .wrapped = good,
       .declaredLength = 100,
       .key = &key.privateKey,
       .started = status::kPrivateKeyFailed,
       .finished = status::kPrivateKeyFailed},
  };
  const std::vector<std::uint8_t> plain(4000, 0x5a);
  const std::vector<std::uint8_t> cipher = EncryptWithKnownKey(plain, true);
  const std::uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cause);
    std::vector<std::uint8_t> field(kMaxWrappedKeySize, 0);
    std::copy(row.wrapped.begin(), row.wrapped.end(), field.begin());
    OpenContext context;
    EXPECT_EQ(context.Start(std::span(field).first<kMaxWrappedKeySize>(), row.declaredLength, iv, *row.key),
              row.started);
    std::vector<std::uint8_t> out(cipher.size() + 8);
    std::uint32_t got = 0;
    EXPECT_EQ(context.Update(cipher, out, &got), 0);
    EXPECT_EQ(got, cipher.size() - 8);  // all but the last block, held for Final
    std::uint32_t tail = 0;
    EXPECT_EQ(context.Final(std::span(out).subspan(got), &tail), row.finished);
    if (row.finished == 0) {
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    }
  }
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
    SealContext context;
    RandomGenerator random;
    std::uint8_t wrapped[128];
    std::uint32_t wrappedLength = 0;
    std::uint8_t iv[8];
    ASSERT_EQ(context.Start(key.publicKey, random, wrapped, &wrappedLength, iv), 0);
    const std::vector<std::uint8_t> plain(length, 0x33);
    std::vector<std::uint8_t> cipher(length + 8);
    std::uint32_t total = 0;
    for (std::size_t done = 0; done < length; done += 2048) {
      std::uint32_t produced = 0;
      const std::size_t chunk = std::min<std::size_t>(2048, length - done);
      ASSERT_EQ(context.Update(std::span(plain).subspan(done, chunk), std::span(cipher).subspan(total), &produced), 0);
      total += produced;
    }
    std::uint32_t produced = 0;
    ASSERT_EQ(context.Final(std::span(cipher).subspan(total), &produced), 0);
    total += produced;
    EXPECT_EQ(total, (length / 8 + 1) * 8);
  }
}

// Output goes only where the caller gave room for it: a call short of room fails with its
// direction's status and writes nothing, and the bytes that leave are room enough.
TEST(EnvelopeRoomTest, OutputNeedsRoomForWhatLeaves) {
  const TestKey& key = CachedKey("alice");
  SealContext seal;
  RandomGenerator random;
  std::uint8_t wrapped[kMaxWrappedKeySize];
  std::uint32_t wrappedLength = 0;
  std::uint8_t iv[kIvSize];
  ASSERT_EQ(seal.Start(key.publicKey, random, wrapped, &wrappedLength, iv), 0);
  const std::vector<std::uint8_t> plain(20, 0x61);
  const std::vector<std::uint8_t> untouched(24, 0xEE);
  std::vector<std::uint8_t> cipher = untouched;
  std::uint32_t sealed = 99;
  std::uint32_t last = 99;
  EXPECT_EQ(seal.Update(plain, std::span(cipher).first(15), &sealed), status::kPublicKeyFailed);
  EXPECT_EQ(sealed, 0u);
  EXPECT_EQ(seal.Update(plain, std::span(cipher).first(16), &sealed), 0);
  EXPECT_EQ(sealed, 16u);
  EXPECT_EQ(seal.Final(std::span(cipher).subspan(16, 7), &last), status::kPublicKeyFailed);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(cipher.begin() + 16, cipher.end()), std::vector<std::uint8_t>(8, 0xEE));
  ASSERT_EQ(seal.Final(std::span(cipher).subspan(16), &last), 0);

  OpenContext open;
  ASSERT_EQ(open.Start(wrapped, wrappedLength, iv, key.privateKey), 0);
  std::vector<std::uint8_t> out = untouched;
  std::uint32_t opened = 99;
  std::uint32_t tail = 99;
  EXPECT_EQ(open.Update(cipher, std::span(out).first(15), &opened), status::kPrivateKeyFailed);
  EXPECT_EQ(opened, 0u);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(open.Update(cipher, std::span(out).first(16), &opened), 0);
  EXPECT_EQ(opened, 16u);
  EXPECT_EQ(open.Final(std::span(out).subspan(16, 6), &tail), status::kPrivateKeyFailed);
  EXPECT_EQ(tail, 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 16, out.end()), std::vector<std::uint8_t>(8, 0xEE));
  ASSERT_EQ(open.Final(std::span(out).subspan(16, 7), &tail), 0);
  out.resize(opened + tail);
  EXPECT_EQ(out, plain);
}

TEST(RandomTest, GeneratorServesUntilClosed) {
  RandomGenerator random;
  std::uint8_t bytes[16] = {};
  std::uint8_t other[16] = {};
  EXPECT_EQ(random.Generate(bytes), 0);
  EXPECT_EQ(random.Generate(other), 0);
  EXPECT_NE(std::memcmp(bytes, other, sizeof bytes), 0);
  random.Close();
  std::memset(bytes, 0x55, sizeof bytes);
  EXPECT_EQ(random.Generate(bytes), status::kRandomUnavailable);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 16), std::vector<std::uint8_t>(16, 0));  // wiped
}

}  // namespace
}  // namespace karvelin::test
