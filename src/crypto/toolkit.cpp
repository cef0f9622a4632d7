#include "crypto/toolkit.h"

#include <cstring>

#include "base/faults.h"
#include "base/secure.h"
#include "base/status.h"

namespace karvelin {

namespace {

// DigestInfo { AlgorithmIdentifier { md5, NULL }, OCTET STRING (16) }: the prefix, then the digest.
void DigestInfoFromDigest(const std::uint8_t* digest, std::uint8_t* digestInfo) {
  const auto& prefix = backend::kMd5DigestInfoPrefix;
  std::memcpy(digestInfo, prefix.data(), prefix.size());
  std::memcpy(digestInfo + prefix.size(), digest, kMd5Size);
}

// Recovers the DigestInfo from a signature with the public key and compares it with `expected`.
int CheckSignature(const std::uint8_t* expected, const std::uint8_t* signature, std::uint32_t signatureLength,
                   const PublicKey& key) {
  if (signatureLength > kMaxSignatureSize) return status::kTooLong;
  if (faults::Fail(faults::Point::kToolkit)) return status::kPublicKeyFailed;
  if (!key.usable() || key.modulusBytes() < kMinWrappingModulusBytes || signatureLength > key.modulusBytes()) {
    return status::kPublicKeyFailed;
  }
  std::uint8_t recovered[kMaxSignatureSize];
  std::size_t recoveredLength = 0;
  if (!backend::RecoverSigned(*key.prepared(), signature, signatureLength, recovered, &recoveredLength)) {
    return status::kPublicKeyFailed;
  }
  if (recoveredLength != kDigestInfoSize || !EqualInConstantTime(recovered, expected, kDigestInfoSize)) {
    return status::kDigestMismatch;
  }
  return status::kOk;
}

}  // namespace

PublicKey PublicKey::FromRecord(const RsaPublicKeyRecord& record) {
  PublicKey key;
  if (!HasSoundSize(record.modulusBits, record.modulus)) return key;
  key.key_ = backend::ImportPublicKey(record);
  if (key.key_ != nullptr) key.modulusBytes_ = ModulusBytes(record.modulusBits);
  return key;
}

PrivateKey PrivateKey::FromRecord(const RsaPrivateKeyRecord& record) {
  PrivateKey key;
  if (!HasSoundSize(record.modulusBits, record.modulus)) return key;
  key.key_ = backend::ImportPrivateKey(record);
  if (key.key_ != nullptr) key.modulusBytes_ = ModulusBytes(record.modulusBits);
  return key;
}

bool KeyPairAgrees(const RsaPrivateKeyRecord& record, const PrivateKey& key, const PublicKey& publicKey) {
  if (!key.usable() || key.modulusBytes() < kMinSigningModulusBytes) return true;
  if (!publicKey.usable() || publicKey.modulusBytes() != key.modulusBytes()) return false;
  if (!backend::PrivateNumbersAgree(record)) return false;
  // The backend's own operations, past the toolkit's fault points: this runs once per load.
  std::uint8_t digestInfo[kDigestInfoSize];
  const std::uint8_t probe[] = {'k', 'e', 'y', ' ', 'p', 'a', 'i', 'r'};
  if (!Md5DigestInfo(probe, sizeof probe, digestInfo)) return false;
  std::uint8_t signature[kMaxSignatureSize];
  std::size_t signatureLength = 0;
  std::uint8_t recovered[kMaxSignatureSize];
  std::size_t recoveredLength = 0;
  return backend::SignMd5DigestInfo(*key.prepared(), digestInfo, signature, &signatureLength) &&
         signatureLength == key.modulusBytes() &&
         backend::RecoverSigned(*publicKey.prepared(), signature, signatureLength, recovered, &recoveredLength) &&
         recoveredLength == kDigestInfoSize && std::memcmp(recovered, digestInfo, kDigestInfoSize) == 0;
}

bool Md5DigestInfo(const std::uint8_t* data, std::size_t length, std::uint8_t* digestInfo) {
  std::uint8_t digest[kMd5Size];
  backend::Md5 md5;
  // A digest that could not be made is not replaced by a stand-in: a signature of any fixed digest
  // would match every block whose own digest failed the same way.
  const bool made = md5.Start() && md5.Add(data, length) && md5.Finish(digest);
  if (!made) std::memset(digest, 0, sizeof digest);
  DigestInfoFromDigest(digest, digestInfo);
  return made;
}

VerifyContext::VerifyContext() : failed_(!digest_.Start()) {}

void VerifyContext::Update(std::span<const std::uint8_t> data) {
  if (!failed_ && !digest_.Add(data.data(), data.size())) failed_ = true;
}

int VerifyContext::Final(std::span<const std::uint8_t, kMaxSignatureSize> signature, std::uint32_t signatureLength,
                         const PublicKey& key) {
  std::uint8_t digest[kMd5Size];
  if (failed_ || !digest_.Finish(digest)) {
    return signatureLength > kMaxSignatureSize ? status::kTooLong : status::kPublicKeyFailed;
  }
  std::uint8_t expected[kDigestInfoSize];
  DigestInfoFromDigest(digest, expected);
  return CheckSignature(expected, signature.data(), signatureLength, key);
}

int RandomGenerator::Generate(std::span<std::uint8_t> buffer) {
  if (!open_ || faults::Fail(faults::Point::kToolkit) || !backend::RandomBytes(buffer.data(), buffer.size())) {
    Wipe(buffer.data(), buffer.size());
    return status::kRandomUnavailable;
  }
  return status::kOk;
}

void RandomGenerator::Close() { open_ = false; }

int SignBlock(const std::uint8_t* data, std::size_t length, const PrivateKey& key, std::uint8_t* signature,
              std::uint32_t* signatureLength) {
  if (!key.usable() || key.modulusBytes() < kMinSigningModulusBytes) return status::kPrivateKeyFailed;
  if (faults::Fail(faults::Point::kToolkit)) return status::kPrivateKeyFailed;
  std::uint8_t digestInfo[kDigestInfoSize];
  if (!Md5DigestInfo(data, length, digestInfo)) return status::kPrivateKeyFailed;
  std::size_t produced = 0;
  if (!backend::SignMd5DigestInfo(*key.prepared(), digestInfo, signature, &produced) ||
      produced != key.modulusBytes()) {
    Wipe(signature, kMaxSignatureSize);
    return status::kPrivateKeyFailed;
  }
  *signatureLength = static_cast<std::uint32_t>(produced);
  return status::kOk;
}

int VerifyBlockSignature(const std::uint8_t* data, std::size_t length, const std::uint8_t* signature,
                         std::uint32_t signatureLength, const PublicKey& key) {
  if (signatureLength > kMaxSignatureSize) return status::kTooLong;
  std::uint8_t expected[kDigestInfoSize];
  if (!Md5DigestInfo(data, length, expected)) return status::kPublicKeyFailed;
  return CheckSignature(expected, signature, signatureLength, key);
}

EnvelopeContext::~EnvelopeContext() { Clear(); }

void EnvelopeContext::Clear() {
  cipher_.Clear();  // wipes the key schedule
  Wipe(pending_, sizeof pending_);
  pendingLength_ = 0;
  input_ = 0;
  ready_ = false;
}

int SealContext::Start(const PublicKey& key, RandomGenerator& random,
                       std::span<std::uint8_t, kMaxWrappedKeySize> wrappedKey, std::uint32_t* wrappedKeyLength,
                       std::span<std::uint8_t, kIvSize> iv) {
  Clear();
  if (!key.usable() || key.modulusBytes() < kMinWrappingModulusBytes) return status::kPublicKeyFailed;
  if (faults::Fail(faults::Point::kToolkit)) return status::kPublicKeyFailed;
  SecretBytes<kContentKeySize> contentKey;
  if (int failed = random.Generate(contentKey.bytes)) return failed;
  if (int failed = random.Generate(iv)) return failed;

  std::size_t produced = 0;
  const bool wrapped =
      backend::WrapKey(*key.prepared(), contentKey.data(), contentKey.size(), wrappedKey.data(), &produced) &&
      produced == key.modulusBytes();
  // The cipher takes the key bytes 0-7, 8-15 and 16-23 as the encrypt, decrypt and encrypt keys
  // and ignores their parity bits.
  if (!wrapped || !cipher_.Start(contentKey.data(), iv.data(), true)) {
    Clear();
    return status::kPublicKeyFailed;
  }
  *wrappedKeyLength = static_cast<std::uint32_t>(produced);
  ready_ = true;
  return status::kOk;
}

bool EnvelopeContext::Process(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t* outLength,
                              bool holdLastBlock) {
  *outLength = 0;
  if (in.size() > static_cast<std::size_t>(INT32_MAX - 16)) return false;
  const std::size_t total = pendingLength_ + in.size();
  std::size_t keep = total % kCipherBlockSize;
  if (holdLastBlock && keep == 0 && total != 0) keep = kCipherBlockSize;
  std::size_t run = total - keep;  // whole blocks to encrypt or decrypt now
  if (run > out.size()) return false;
  const std::size_t leaving = run;
  if (run != 0 && pendingLength_ != 0) {
    // Complete the pending block from the front of `in`.
    const std::size_t fill = kCipherBlockSize - pendingLength_;
    std::memcpy(pending_ + pendingLength_, in.data(), fill);
    if (!cipher_.Run(pending_, kCipherBlockSize, out.data())) return false;
    in = in.subspan(fill);
    out = out.subspan(kCipherBlockSize);
    run -= kCipherBlockSize;
    pendingLength_ = 0;
  }
  if (run != 0) {
    if (!cipher_.Run(in.data(), run, out.data())) return false;
    in = in.subspan(run);
  }
  if (!in.empty()) std::memcpy(pending_ + pendingLength_, in.data(), in.size());
  pendingLength_ += in.size();
  *outLength = static_cast<std::uint32_t>(leaving);
  return true;
}

int SealContext::Update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t* outLength) {
  // Encryption of whole or partial blocks cannot fail once the context is ready.
  input_ += in.size();
  const bool ok = ready_ && Process(in, out, outLength, false);
  return ok ? status::kOk : status::kPublicKeyFailed;
}

int SealContext::Final(std::span<std::uint8_t> out, std::uint32_t* outLength) {
  *outLength = 0;
  if (!ready_ || out.size() < kCipherBlockSize) return status::kPublicKeyFailed;
  // PKCS #5: 1 to 8 bytes, each equal to their count.
  const std::size_t padding = kCipherBlockSize - pendingLength_;
  std::memset(pending_ + pendingLength_, static_cast<int>(padding), padding);
  const bool ok = cipher_.Run(pending_, kCipherBlockSize, out.data());
  Wipe(pending_, sizeof pending_);
  pendingLength_ = 0;
  if (!ok) return status::kPublicKeyFailed;
  *outLength = static_cast<std::uint32_t>(kCipherBlockSize);
  return status::kOk;
}

int OpenContext::Start(std::span<const std::uint8_t, kMaxWrappedKeySize> wrappedKey, std::uint32_t wrappedKeyLength,
                       std::span<const std::uint8_t, kIvSize> iv, const PrivateKey& key) {
  Clear();
  rejected_ = false;
  if (wrappedKeyLength > kMaxWrappedKeySize) return status::kTooLong;
  if (!key.usable() || key.modulusBytes() < kMinSigningModulusBytes) return status::kPrivateKeyFailed;
  if (faults::Fail(faults::Point::kToolkit)) return status::kPrivateKeyFailed;

  SecretBytes<kMaxWrappedKeySize> contentKey;
  std::size_t produced = 0;
  const bool opened =
      wrappedKeyLength <= key.modulusBytes() &&
      backend::UnwrapKey(*key.prepared(), wrappedKey.data(), wrappedKeyLength, contentKey.data(), &produced) &&
      produced == kContentKeySize;
  // A key block that does not open leaves the context decrypting under a random key of its own:
  // the ciphertext then goes through the same work as under the sender's key, so that the time
  // to the failure does not tell whether the block opened, and Final fails.
  if ((!opened && !backend::RandomBytes(contentKey.data(), kContentKeySize)) ||
      !cipher_.Start(contentKey.data(), iv.data(), false)) {
    Clear();
    return status::kPrivateKeyFailed;
  }
  ready_ = true;
  rejected_ = !opened;
  return opened ? status::kOk : status::kPrivateKeyFailed;
}

int OpenContext::Update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t* outLength) {
  input_ += in.size();
  const bool ok = ready_ && Process(in, out, outLength, true);
  return ok ? status::kOk : status::kPrivateKeyFailed;
}

int OpenContext::Final(std::span<std::uint8_t> out, std::uint32_t* outLength) {
  const int result = FinishBlocks(out, outLength);
  if (!rejected_) return result;
  Wipe(out.data(), *outLength);
  *outLength = 0;
  return status::kPrivateKeyFailed;
}

int OpenContext::FinishBlocks(std::span<std::uint8_t> out, std::uint32_t* outLength) {
  *outLength = 0;
  if (!ready_) return status::kPrivateKeyFailed;
  if (input_ == 0) return status::kOk;  // nothing came, nothing leaves
  if (faults::Fail(faults::Point::kToolkit)) return status::kBadPadding;
  if (pendingLength_ != kCipherBlockSize) return status::kBadPadding;  // not whole blocks
  if (out.size() < kCipherBlockSize - 1) return status::kPrivateKeyFailed;

  SecretBytes<kCipherBlockSize> last;
  if (!cipher_.Run(pending_, kCipherBlockSize, last.data())) return status::kBadPadding;
  pendingLength_ = 0;
  // The padding count must be 1 to 8 and every padding byte must equal it; checked without
  // branching on the plaintext.
  const unsigned count = last.data()[kCipherBlockSize - 1];
  unsigned bad = static_cast<unsigned>(count == 0) | static_cast<unsigned>(count > kCipherBlockSize);
  for (std::size_t i = 0; i < kCipherBlockSize; ++i) {
    const unsigned inPadding = static_cast<unsigned>(kCipherBlockSize - i <= count);
    bad |= inPadding & static_cast<unsigned>(last.data()[i] != count);
  }
  if (bad != 0) return status::kBadPadding;
  const std::size_t kept = kCipherBlockSize - count;
  std::memcpy(out.data(), last.data(), kept);
  *outLength = static_cast<std::uint32_t>(kept);
  return status::kOk;
}

}  // namespace karvelin
