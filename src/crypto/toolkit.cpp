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

void Md5DigestInfo(const std::uint8_t* data, std::size_t length, std::uint8_t* digestInfo) {
  std::uint8_t digest[kMd5Size];
  backend::Md5 md5;
  if (!md5.Start() || !md5.Add(data, length) || !md5.Finish(digest)) {
    std::memset(digest, 0, sizeof digest);  // cannot happen with a working backend; checks then fail
  }
  DigestInfoFromDigest(digest, digestInfo);
}

int VerifyInit(VerifyContext* context) {
  context->failed_ = !context->digest_.Start();
  return status::kOk;
}

int VerifyUpdate(VerifyContext* context, const std::uint8_t* data, std::size_t length) {
  if (!context->failed_ && !context->digest_.Add(data, length)) context->failed_ = true;
  return status::kOk;
}

int VerifyFinal(VerifyContext* context, const std::uint8_t* signature, std::uint32_t signatureLength,
                const PublicKey& key) {
  std::uint8_t digest[kMd5Size];
  if (context->failed_ || !context->digest_.Finish(digest)) {
    return signatureLength > kMaxSignatureSize ? status::kTooLong : status::kPublicKeyFailed;
  }
  std::uint8_t expected[kDigestInfoSize];
  DigestInfoFromDigest(digest, expected);
  return CheckSignature(expected, signature, signatureLength, key);
}

int RandomInit(RandomGenerator* generator) {
  generator->started_ = true;
  return status::kOk;
}

int GenerateRandomBytes(RandomGenerator* generator, std::uint8_t* buffer, std::size_t count) {
  if (!generator->started_ || faults::Fail(faults::Point::kToolkit) || !backend::RandomBytes(buffer, count)) {
    Wipe(buffer, count);
    return status::kRandomUnavailable;
  }
  return status::kOk;
}

int RandomFinal(RandomGenerator* generator) {
  generator->started_ = false;
  return status::kOk;
}

int SignBlock(const std::uint8_t* data, std::size_t length, const PrivateKey& key, std::uint8_t* signature,
              std::uint32_t* signatureLength) {
  if (!key.usable() || key.modulusBytes() < kMinSigningModulusBytes) return status::kPrivateKeyFailed;
  if (faults::Fail(faults::Point::kToolkit)) return status::kPrivateKeyFailed;
  std::uint8_t digestInfo[kDigestInfoSize];
  Md5DigestInfo(data, length, digestInfo);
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
  Md5DigestInfo(data, length, expected);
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

int SealInit(EnvelopeContext* context, const PublicKey& key, RandomGenerator* generator, std::uint8_t* wrappedKey,
             std::uint32_t* wrappedKeyLength, std::uint8_t* iv) {
  context->Clear();
  if (!key.usable() || key.modulusBytes() < kMinWrappingModulusBytes) return status::kPublicKeyFailed;
  if (faults::Fail(faults::Point::kToolkit)) return status::kPublicKeyFailed;
  SecretBytes<kContentKeySize> contentKey;
  if (int failed = GenerateRandomBytes(generator, contentKey.data(), contentKey.size())) return failed;
  if (int failed = GenerateRandomBytes(generator, iv, kIvSize)) return failed;

  std::size_t produced = 0;
  const bool wrapped = backend::WrapKey(*key.prepared(), contentKey.data(), contentKey.size(), wrappedKey, &produced) &&
                       produced == key.modulusBytes();
  // The cipher takes the key bytes 0-7, 8-15 and 16-23 as the encrypt, decrypt and encrypt keys
  // and ignores their parity bits.
  if (!wrapped || !context->cipher_.Start(contentKey.data(), iv, true)) {
    context->Clear();
    return status::kPublicKeyFailed;
  }
  *wrappedKeyLength = static_cast<std::uint32_t>(produced);
  context->ready_ = true;
  return status::kOk;
}

namespace {

// Runs the cipher over the pending bytes and `in` together, except the last `keep` bytes or
// fewer, which stay pending (fewer than a block, or exactly one block when `holdLastBlock`).
bool Process(backend::TripleDesCbc& cipher, std::uint8_t* pending, std::size_t* pendingLength, const std::uint8_t* in,
             std::size_t length, std::uint8_t* out, std::uint32_t* outLength, bool holdLastBlock) {
  *outLength = 0;
  if (length > static_cast<std::size_t>(INT32_MAX - 16)) return false;
  const std::size_t total = *pendingLength + length;
  std::size_t keep = total % kCipherBlockSize;
  if (holdLastBlock && keep == 0 && total != 0) keep = kCipherBlockSize;
  std::size_t run = total - keep;  // whole blocks to encrypt or decrypt now
  std::size_t produced = 0;
  if (run != 0 && *pendingLength != 0) {
    // Complete the pending block from the front of `in`.
    const std::size_t fill = kCipherBlockSize - *pendingLength;
    std::memcpy(pending + *pendingLength, in, fill);
    if (!cipher.Run(pending, kCipherBlockSize, out)) return false;
    in += fill;
    length -= fill;
    run -= kCipherBlockSize;
    produced = kCipherBlockSize;
    *pendingLength = 0;
  }
  if (run != 0) {
    if (!cipher.Run(in, run, out + produced)) return false;
    in += run;
    length -= run;
    produced += run;
  }
  std::memcpy(pending + *pendingLength, in, length);
  *pendingLength += length;
  *outLength = static_cast<std::uint32_t>(produced);
  return true;
}

}  // namespace

int SealUpdate(EnvelopeContext* context, const std::uint8_t* in, std::size_t length, std::uint8_t* out,
               std::uint32_t* outLength) {
  // Encryption of whole or partial blocks cannot fail once the context is ready.
  context->input_ += length;
  const bool ok = context->ready_ && Process(context->cipher_, context->pending_, &context->pendingLength_, in, length,
                                             out, outLength, false);
  return ok ? status::kOk : status::kPublicKeyFailed;
}

int SealFinal(EnvelopeContext* context, std::uint8_t* out, std::uint32_t* outLength) {
  *outLength = 0;
  if (!context->ready_) return status::kPublicKeyFailed;
  // PKCS #5: 1 to 8 bytes, each equal to their count.
  const std::size_t padding = kCipherBlockSize - context->pendingLength_;
  std::memset(context->pending_ + context->pendingLength_, static_cast<int>(padding), padding);
  const bool ok = context->cipher_.Run(context->pending_, kCipherBlockSize, out);
  Wipe(context->pending_, sizeof context->pending_);
  context->pendingLength_ = 0;
  if (!ok) return status::kPublicKeyFailed;
  *outLength = static_cast<std::uint32_t>(kCipherBlockSize);
  return status::kOk;
}

int OpenInit(EnvelopeContext* context, const std::uint8_t* wrappedKey, std::uint32_t wrappedKeyLength,
             const std::uint8_t* iv, const PrivateKey& key) {
  context->Clear();
  if (wrappedKeyLength > kMaxWrappedKeySize) return status::kTooLong;
  if (!key.usable() || key.modulusBytes() < kMinSigningModulusBytes) return status::kPrivateKeyFailed;
  if (faults::Fail(faults::Point::kToolkit)) return status::kPrivateKeyFailed;
  if (wrappedKeyLength > key.modulusBytes()) return status::kPrivateKeyFailed;

  SecretBytes<kMaxWrappedKeySize> contentKey;
  std::size_t produced = 0;
  const bool ok = backend::UnwrapKey(*key.prepared(), wrappedKey, wrappedKeyLength, contentKey.data(), &produced) &&
                  produced == kContentKeySize;
  if (!ok || !context->cipher_.Start(contentKey.data(), iv, false)) {
    context->Clear();
    return status::kPrivateKeyFailed;
  }
  context->ready_ = true;
  return status::kOk;
}

int OpenUpdate(EnvelopeContext* context, const std::uint8_t* in, std::size_t length, std::uint8_t* out,
               std::uint32_t* outLength) {
  context->input_ += length;
  const bool ok = context->ready_ && Process(context->cipher_, context->pending_, &context->pendingLength_, in, length,
                                             out, outLength, true);
  return ok ? status::kOk : status::kPrivateKeyFailed;
}

int OpenFinal(EnvelopeContext* context, std::uint8_t* out, std::uint32_t* outLength) {
  *outLength = 0;
  if (!context->ready_) return status::kPrivateKeyFailed;
  if (context->input_ == 0) return status::kOk;  // nothing came, nothing leaves
  if (faults::Fail(faults::Point::kToolkit)) return status::kBadPadding;
  if (context->pendingLength_ != kCipherBlockSize) return status::kBadPadding;  // not whole blocks

  SecretBytes<kCipherBlockSize> last;
  if (!context->cipher_.Run(context->pending_, kCipherBlockSize, last.data())) return status::kBadPadding;
  context->pendingLength_ = 0;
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
  std::memcpy(out, last.data(), kept);
  *outLength = static_cast<std::uint32_t>(kept);
  return status::kOk;
}

}  // namespace karvelin
