// Published and recorded known answers (tests/data/kat) that every cryptographic backend must
// reproduce: MD5, SHA-256, DES-EDE3-CBC, MD5-with-RSA signatures made by the openssl tool with the
// fixed test keys, and where the backend has them X25519 (RFC 7748) and Ed25519 (RFC 8032). Only the backend-neutral
// interfaces are used, so the same files check each backend. The last test checks that the reader of the test keys
// refuses damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "crypto/backend.h"
#include "crypto/curve25519.h"
#include "crypto/toolkit.h"
#include "support/der.h"
#include "support/key_fixtures.h"

namespace karvelin::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One group of `name = value` lines of a known-answer file.
struct Group {
  std::string where;  // file:line of its first line, for failure messages
  std::map<std::string, std::string> fields;

  std::string Text(const std::string& name) const {
    const auto found = fields.find(name);
    if (found != fields.end()) return found->second;
    ADD_FAILURE() << where << ": no " << name;
    return {};
  }

  Bytes Hex(const std::string& name) const {
    const std::string text = Text(name);
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
      const int high = HexDigit(text[i]);
      const int low = HexDigit(text[i + 1]);
      if (high < 0 || low < 0) break;
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    if (bytes.size() * 2 != text.size()) ADD_FAILURE() << where << ": " << name << " is not hex: " << text;
    return bytes;
  }
};

// The groups of a file in tests/data/kat: `name = value` lines, groups apart by blank lines,
// lines beginning with # left out.
std::vector<Group> ReadGroups(const std::string& file) {
  const std::filesystem::path path = std::filesystem::path(KARVELIN_TEST_DATA_DIR) / "kat" / file;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::vector<Group> groups;
  Group group;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty()) {
      if (!group.fields.empty()) groups.push_back(std::move(group));
      group = Group{};
      continue;
    }
    if (line.front() == '#') continue;
    const std::string where = path.string() + ":" + std::to_string(number);
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
      ADD_FAILURE() << where << ": not a name = value line: " << line;
      continue;
    }
    if (group.fields.empty()) group.where = where;
    if (!group.fields.emplace(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))).second) {
      ADD_FAILURE() << where << ": a second " << Trim(line.substr(0, equals)) << " in one group";
    }
  }
  if (!group.fields.empty()) groups.push_back(std::move(group));
  return groups;
}

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The digest of `message` fed to `hash` in pieces ending at each of `cuts`, then the rest.
template <typename Hash>
Bytes Digest(Hash& hash, std::span<const std::uint8_t> message, const std::vector<std::size_t>& cuts) {
  Bytes digest(Hash::kSize);
  EXPECT_TRUE(hash.Start());
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    EXPECT_TRUE(hash.Add(message.subspan(from, cut - from).data(), cut - from));
    from = cut;
  }
  EXPECT_TRUE(hash.Add(message.subspan(from).data(), message.size() - from));
  EXPECT_TRUE(hash.Finish(digest.data()));
  return digest;
}

// `message` through `hash` whole, in two pieces split anywhere (empty ones at the ends included),
// and one byte at a time: the state must carry across pieces that straddle the 64-byte blocks.
template <typename Hash>
void ExpectDigestInEverySplit(Hash& hash, const Bytes& message, const Bytes& digest) {
  EXPECT_EQ(Digest(hash, message, {}), digest);
  for (std::size_t cut = 0; cut <= message.size(); ++cut) EXPECT_EQ(Digest(hash, message, {cut}), digest) << cut;
  std::vector<std::size_t> everyByte;
  for (std::size_t cut = 1; cut < message.size(); ++cut) everyByte.push_back(cut);
  EXPECT_EQ(Digest(hash, message, everyByte), digest);
}

TEST(Md5KnownAnswerTest, RfcSuiteWholeAndInEverySplit) {
  const std::vector<Group> vectors = ReadGroups("md5.txt");
  ASSERT_EQ(vectors.size(), 7u);
  // DigestInfo of an MD5 digest (RFC 8017, 9.2): this DER prefix, then the digest.
  const Bytes prefix = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                        0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
  // One object for everything: each Start must begin a new digest, whatever came before.
  backend::Md5 md5;
  for (const Group& vector : vectors) {
    SCOPED_TRACE(vector.where);
    const Bytes message = FromText(vector.Text("text"));
    const Bytes digest = vector.Hex("digest");
    ExpectDigestInEverySplit(md5, message, digest);

    Bytes digestInfo(kDigestInfoSize);
    EXPECT_TRUE(Md5DigestInfo(message.data(), message.size(), digestInfo.data()));
    Bytes expected = prefix;
    expected.insert(expected.end(), digest.begin(), digest.end());
    EXPECT_EQ(digestInfo, expected);
  }
}

// The one SHA-256 of every backend: the Noise core's hash, and the channel program's digest of what
// it transfers. The CNG build, which has no Noise, checks it here alone.
TEST(Sha256KnownAnswerTest, PublishedExamplesWholeAndInEverySplit) {
  const std::vector<Group> vectors = ReadGroups("sha256.txt");
  ASSERT_EQ(vectors.size(), 4u);
  backend::Sha256 sha256;
  for (const Group& vector : vectors) {
    SCOPED_TRACE(vector.where);
    ExpectDigestInEverySplit(sha256, FromText(vector.Text("text")), vector.Hex("digest"));
  }
}

// `in` through `cipher` started afresh: in one Run, or in two split at `cut` when it is not 0.
Bytes RunCipher(backend::TripleDesCbc& cipher, const Bytes& key, const Bytes& iv, bool encrypt, const Bytes& in,
                std::size_t cut) {
  Bytes out(in.size());
  EXPECT_TRUE(cipher.Start(key.data(), iv.data(), encrypt));
  const std::span<const std::uint8_t> input(in);
  const std::span<std::uint8_t> output(out);
  if (cut == 0) {
    EXPECT_TRUE(cipher.Run(input.data(), input.size(), output.data()));
  } else {
    EXPECT_TRUE(cipher.Run(input.data(), cut, output.data()));
    EXPECT_TRUE(cipher.Run(input.subspan(cut).data(), input.size() - cut, output.subspan(cut).data()));
  }
  return out;
}

TEST(TripleDesCbcKnownAnswerTest, EncryptsAndDecryptsTheVectors) {
  const std::vector<Group> vectors = ReadGroups("des-ede3-cbc.txt");
  ASSERT_FALSE(vectors.empty());
  for (const Group& vector : vectors) {
    SCOPED_TRACE(vector.where);
    const Bytes key = vector.Hex("key");
    const Bytes iv = vector.Hex("iv");
    const Bytes plaintext = vector.Hex("plaintext");
    const Bytes ciphertext = vector.Hex("ciphertext");
    ASSERT_EQ(key.size(), kContentKeySize);
    ASSERT_EQ(iv.size(), kIvSize);
    ASSERT_EQ(plaintext.size() % kCipherBlockSize, 0u);
    ASSERT_GE(plaintext.size(), 2 * kCipherBlockSize);
    ASSERT_EQ(ciphertext.size(), plaintext.size());

    // One object throughout: each Start, in either direction, must begin the chain again at the
    // IV with the key given, not carry on from the Runs before it.
    backend::TripleDesCbc cipher;
    for (const bool encrypt : {true, false}) {
      SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
      const Bytes& in = encrypt ? plaintext : ciphertext;
      const Bytes& out = encrypt ? ciphertext : plaintext;
      EXPECT_EQ(RunCipher(cipher, key, iv, encrypt, in, 0), out);
      // A second Run goes on from the last block of the first.
      for (std::size_t cut = kCipherBlockSize; cut < in.size(); cut += kCipherBlockSize) {
        EXPECT_EQ(RunCipher(cipher, key, iv, encrypt, in, cut), out) << "split at " << cut;
      }
      Bytes inPlace = in;
      ASSERT_TRUE(cipher.Start(key.data(), iv.data(), encrypt));
      ASSERT_TRUE(cipher.Run(inPlace.data(), inPlace.size(), inPlace.data()));
      EXPECT_EQ(inPlace, out) << "in place";
    }
  }
}

// A signature vector of md5-rsa.txt with its key.
struct SignedMessage {
  std::string where;
  const TestKey* key;
  Bytes message;
  Bytes signature;
};

std::vector<SignedMessage> ReadSignedMessages() {
  std::vector<SignedMessage> vectors;
  for (const Group& group : ReadGroups("md5-rsa.txt")) {
    // The key file is NAME-BITS.pem.
    const std::string file = group.Text("key");
    const auto dash = file.rfind('-');
    const auto dot = file.rfind(".pem");
    int bits = 0;
    const bool named = dash != std::string::npos && dot != std::string::npos && dot > dash + 1 &&
                       std::from_chars(file.data() + dash + 1, file.data() + dot, bits).ptr == file.data() + dot;
    if (!named) {
      ADD_FAILURE() << group.where << ": key " << file << " is not NAME-BITS.pem";
      continue;
    }
    const TestKey& key = CachedKey(file.substr(0, dash), bits);
    vectors.push_back({group.where, &key, group.Hex("message"), group.Hex("signature")});
  }
  return vectors;
}

int Verify(const Bytes& message, const Bytes& signature, const PublicKey& key) {
  return VerifyBlockSignature(message.data(), message.size(), signature.data(),
                              static_cast<std::uint32_t>(signature.size()), key);
}

TEST(Md5RsaKnownAnswerTest, SignsAsOpensslDidAndVerifies) {
  const std::vector<SignedMessage> vectors = ReadSignedMessages();
  ASSERT_FALSE(vectors.empty());
  for (const SignedMessage& vector : vectors) {
    SCOPED_TRACE(vector.where);
    ASSERT_EQ(vector.signature.size(), vector.key->privateKey.modulusBytes());
    std::uint8_t signature[kMaxSignatureSize] = {};
    std::uint32_t length = 0;
    ASSERT_EQ(SignBlock(vector.message.data(), vector.message.size(), vector.key->privateKey, signature, &length),
              status::kOk);
    EXPECT_EQ(Bytes(signature, signature + length), vector.signature);
    EXPECT_EQ(Verify(vector.message, vector.signature, vector.key->publicKey), status::kOk);
  }
}

TEST(Md5RsaKnownAnswerTest, AlteredSignatureOrMessageIsRejected) {
  const std::vector<SignedMessage> vectors = ReadSignedMessages();
  ASSERT_FALSE(vectors.empty());
  for (const SignedMessage& vector : vectors) {
    SCOPED_TRACE(vector.where);
    // Any one bit changed makes the recovered block garbage, or the signature no smaller than the
    // modulus: no valid signature block either way.
    for (std::size_t i = 0; i < vector.signature.size(); ++i) {
      Bytes flipped = vector.signature;
      flipped[i] ^= 0x01;
      EXPECT_EQ(Verify(vector.message, flipped, vector.key->publicKey), status::kPublicKeyFailed) << "byte " << i;
    }
    // A sound signature of other bytes.
    Bytes longer = vector.message;
    longer.push_back(0x00);
    EXPECT_EQ(Verify(longer, vector.signature, vector.key->publicKey), status::kDigestMismatch);
    if (!vector.message.empty()) {
      Bytes changed = vector.message;
      changed.back() ^= 0x80;
      EXPECT_EQ(Verify(changed, vector.signature, vector.key->publicKey), status::kDigestMismatch);
    }
  }
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A value of a vector in the fixed size the key calls take.
template <std::size_t N>
std::array<std::uint8_t, N> Fixed(const Group& vector, const std::string& name) {
  const Bytes bytes = vector.Hex(name);
  std::array<std::uint8_t, N> fixed{};
  if (bytes.size() == N) {
    std::copy(bytes.begin(), bytes.end(), fixed.begin());
  } else {
    ADD_FAILURE() << vector.where << ": " << name << " is not " << N << " bytes";
  }
  return fixed;
}

// Section 3 of the backend: the one way an X25519 public key is computed (X25519Key::Set, under
// the key calls and the Noise core alike) and the agreement.
TEST(X25519KnownAnswerTest, EachEndComputesItsPublicKeyAndTheSharedSecret) {
  if (!backend::kHasProfile2) GTEST_SKIP() << "this build's backend has no X25519";
  const std::vector<Group> vectors = ReadGroups("x25519.txt");
  ASSERT_EQ(vectors.size(), 2u);
  for (const Group& vector : vectors) {
    SCOPED_TRACE(vector.where);
    const auto privateKey = Fixed<kX25519KeySize>(vector, "private");
    const auto expectedPublic = Fixed<kX25519KeySize>(vector, "public");
    const auto peer = Fixed<kX25519KeySize>(vector, "peer");
    std::array<std::uint8_t, kX25519KeySize> publicKey{};
    EXPECT_EQ(X25519PublicFromPrivate(privateKey, publicKey), status::kOk);
    EXPECT_EQ(publicKey, expectedPublic);
    EXPECT_EQ(CheckX25519PublicKey(peer), status::kOk);

    backend::X25519Key key;
    publicKey.fill(0);
    ASSERT_TRUE(key.Set(privateKey.data(), publicKey.data()));
    EXPECT_EQ(publicKey, expectedPublic);
    std::array<std::uint8_t, kX25519KeySize> shared{};
    EXPECT_EQ(key.Agree(peer.data(), shared.data()), backend::Agreement::kAgreed);
    EXPECT_EQ(shared, (Fixed<kX25519KeySize>(vector, "shared")));
  }
}

TEST(Ed25519KnownAnswerTest, KeysAndSignaturesAsPublishedAndNothingAlteredVerifies) {
  if (!backend::kHasProfile2) GTEST_SKIP() << "this build's backend has no Ed25519";
  const std::vector<Group> vectors = ReadGroups("ed25519.txt");
  ASSERT_EQ(vectors.size(), 2u);
  for (const Group& vector : vectors) {
    SCOPED_TRACE(vector.where);
    const auto privateKey = Fixed<kEd25519KeySize>(vector, "private");
    const auto expectedPublic = Fixed<kEd25519KeySize>(vector, "public");
    const auto expectedSignature = Fixed<kEd25519SignatureSize>(vector, "signature");
    const Bytes message = vector.Hex("message");
    std::array<std::uint8_t, kEd25519KeySize> publicKey{};
    EXPECT_EQ(Ed25519PublicFromPrivate(privateKey, publicKey), status::kOk);
    EXPECT_EQ(publicKey, expectedPublic);
    std::array<std::uint8_t, kEd25519SignatureSize> signature{};
    EXPECT_EQ(Ed25519Sign(privateKey, message, signature), status::kOk);
    EXPECT_EQ(signature, expectedSignature);
    EXPECT_EQ(Ed25519Verify(expectedPublic, message, expectedSignature), status::kOk);

    // A bit changed in either half of the signature, in the message, or in the key.
    for (const std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
      auto altered = expectedSignature;
      altered[at] ^= 0x01;
      EXPECT_EQ(Ed25519Verify(expectedPublic, message, altered), status::kProfile2SignatureInvalid) << at;
    }
    Bytes longer = message;
    longer.push_back(0x00);
    EXPECT_EQ(Ed25519Verify(expectedPublic, longer, expectedSignature), status::kProfile2SignatureInvalid);
    auto otherKey = expectedPublic;
    otherKey[0] ^= 0x01;
    EXPECT_EQ(Ed25519Verify(otherKey, message, expectedSignature), status::kProfile2SignatureInvalid);
  }
}

// The reader of the key files above refuses what it cannot read whole, rather than make a key of
// part of it.
TEST(TestKeyReaderTest, RefusesMalformedFiles) {
  const TestKey& key = CachedKey("size", 512);
  const std::string privateText = ReadText(key.privatePem);
  const std::string publicText = ReadText(key.publicPem);
  std::string error;
  Bytes privateDer;
  Bytes publicDer;
  ASSERT_TRUE(DecodePem(privateText, "PRIVATE KEY", &privateDer, &error)) << error;
  ASSERT_TRUE(DecodePem(publicText, "PUBLIC KEY", &publicDer, &error)) << error;

  RsaPrivateKeyRecord privateRecord;
  RsaPublicKeyRecord publicRecord;
  for (std::size_t length = 0; length < privateDer.size(); ++length) {
    error.clear();
    EXPECT_FALSE(ReadRsaPrivateKeyInfo(std::span(privateDer).first(length), &privateRecord, &error)) << length;
    EXPECT_FALSE(error.empty()) << length;
  }
  for (std::size_t length = 0; length < publicDer.size(); ++length) {
    error.clear();
    EXPECT_FALSE(ReadRsaPublicKeyInfo(std::span(publicDer).first(length), &publicRecord, &error)) << length;
    EXPECT_FALSE(error.empty()) << length;
  }
  Bytes longer = privateDer;
  longer.push_back(0x00);
  EXPECT_FALSE(ReadRsaPrivateKeyInfo(longer, &privateRecord, &error));
  EXPECT_FALSE(ReadRsaPrivateKeyInfo(publicDer, &privateRecord, &error));
  EXPECT_FALSE(ReadRsaPublicKeyInfo(privateDer, &publicRecord, &error));
  EXPECT_EQ(privateRecord.modulusBits, 0);  // left alone by every failure
  EXPECT_EQ(publicRecord.modulusBits, 0);

  const std::size_t end = privateText.find("-----END");
  const std::size_t body = privateText.find('\n') + 1;
  ASSERT_NE(end, std::string::npos);
  struct PemCase {
    const char* name;
    std::string text;
    const char* label;
  };
  const PemCase cases[] = {
      {"OtherLabel", privateText, "PUBLIC KEY"},
      {"NoEndLine", privateText.substr(0, end), "PRIVATE KEY"},
      {"NotBase64", privateText.substr(0, body) + "*" + privateText.substr(body + 1), "PRIVATE KEY"},
      {"EndsInsideAGroup", privateText.substr(0, body) + privateText.substr(body + 1), "PRIVATE KEY"},
      {"NoBody", "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n", "PRIVATE KEY"},
  };
  for (const PemCase& bad : cases) {
    error.clear();
    Bytes der;
    EXPECT_FALSE(DecodePem(bad.text, bad.label, &der, &error)) << bad.name;
    EXPECT_FALSE(error.empty()) << bad.name;
  }
}

}  // namespace
}  // namespace karvelin::test
