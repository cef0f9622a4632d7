#include "crypto/envelope.h"

#include <algorithm>

#include "base/secure.h"
#include "base/status.h"

namespace karvelin {

bool ReadSealedBlock(ByteReader& reader, SealedBlock* block) {
  if (reader.remaining() < kSealedBlockSize) return false;
  SealedBlock read;
  const bool ok = reader.ReadBytes(read.iv) && reader.ReadBytes(read.wrappedKey) &&
                  reader.ReadU32LE(&read.wrappedKeyLength) && reader.ReadBytes(read.signature) &&
                  reader.ReadU32LE(&read.signatureLength);
  if (ok) *block = read;
  return ok;
}

void WriteSealedBlock(ByteWriter& writer, const SealedBlock& block) {
  writer.WriteBytes(block.iv);
  writer.WriteBytes(block.wrappedKey);
  writer.WriteU32LE(block.wrappedKeyLength);
  writer.WriteBytes(block.signature);
  writer.WriteU32LE(block.signatureLength);
}

BlockFingerprint FingerprintOf(const SealedBlock& block) {
  BlockFingerprint fingerprint{};
  const std::size_t end = std::min<std::size_t>(block.wrappedKeyLength, block.wrappedKey.size());
  std::size_t first = 0;
  while (first < end && block.wrappedKey[first] == 0) ++first;
  const std::size_t taken = std::min(end - first, kWrappedKeyFingerprintSize);
  std::copy_n(block.wrappedKey.begin() + static_cast<std::ptrdiff_t>(end - taken), taken,
              fingerprint.begin() + static_cast<std::ptrdiff_t>(kWrappedKeyFingerprintSize - taken));
  std::copy(block.iv.begin(), block.iv.end(), fingerprint.begin() + kWrappedKeyFingerprintSize);
  return fingerprint;
}

OpenedBlockRecord& OpenedBlocks() {
  static OpenedBlockRecord record;
  return record;
}

namespace {

// The working state of one seal, wiped when the seal ends, whichever way it ends.
struct SealState {
  RandomGenerator random;
  SealContext envelope;
  std::array<std::uint8_t, kMaxSignatureSize> signature{};
  std::array<std::uint8_t, kMaxWrappedKeySize> wrappedKey{};
  std::array<std::uint8_t, kIvSize> iv{};
  ~SealState() {
    envelope.Clear();
    Wipe(signature.data(), signature.size());
    Wipe(wrappedKey.data(), wrappedKey.size());
    Wipe(iv.data(), iv.size());
  }
};

// Copies the valid bytes of a field and zeros the rest.
template <std::size_t N>
void FillField(std::array<std::uint8_t, N>* field, const std::array<std::uint8_t, N>& source, std::uint32_t valid) {
  std::copy_n(source.begin(), valid, field->begin());
  std::fill(field->begin() + valid, field->end(), 0);
}

}  // namespace

int SealContent(std::uint8_t* ciphertext, std::uint32_t* ciphertextLength, std::uint8_t* content,
                std::uint32_t contentLength, const PublicKey& partnerKey, const PrivateKey& ownKey,
                SealedBlock* block) {
  SealState state;

  std::uint32_t signatureLength = 0;
  if (int failed = SignBlock(content, contentLength, ownKey, state.signature.data(), &signatureLength)) return failed;
  block->signatureLength = signatureLength;
  FillField(&block->signature, state.signature, signatureLength);

  std::uint32_t wrappedKeyLength = 0;
  if (int failed = state.envelope.Start(partnerKey, state.random, state.wrappedKey, &wrappedKeyLength, state.iv)) {
    return failed;
  }

  const std::span<const std::uint8_t> in(content, contentLength);
  const std::span<std::uint8_t> out(ciphertext, CiphertextLength(contentLength));
  std::uint32_t total = 0;
  for (std::uint32_t done = 0; done < contentLength;) {
    const std::uint32_t chunk = std::min<std::uint32_t>(kSealChunkSize, contentLength - done);
    std::uint32_t produced = 0;
    if (int failed = state.envelope.Update(in.subspan(done, chunk), out.subspan(total), &produced)) return failed;
    total += produced;
    done += chunk;
  }
  std::uint32_t produced = 0;
  if (int failed = state.envelope.Final(out.subspan(total), &produced)) return failed;
  total += produced;
  *ciphertextLength = total;

  block->wrappedKeyLength = wrappedKeyLength;
  FillField(&block->wrappedKey, state.wrappedKey, wrappedKeyLength);
  block->iv = state.iv;
  Wipe(content, contentLength);
  return status::kOk;
}

int OpenContent(std::uint8_t* content, std::uint32_t* contentLength, const std::uint8_t* ciphertext,
                std::uint32_t ciphertextLength, const PublicKey& partnerKey, const PrivateKey& ownKey,
                const SealedBlock& block) {
  OpenContext envelope;
  // A key block that does not open still runs the ciphertext through the decryption (under a
  // random key), and the open fails at its end, with the same status.
  const int started = envelope.Start(block.wrappedKey, block.wrappedKeyLength, block.iv, ownKey);
  if (started != status::kOk && !envelope.decrypting()) return started;
  const std::span<const std::uint8_t> in(ciphertext, ciphertextLength);
  const std::span<std::uint8_t> out(content, ciphertextLength);
  std::uint32_t total = 0;
  for (std::uint32_t done = 0; done < ciphertextLength;) {
    const std::uint32_t chunk = std::min<std::uint32_t>(kOpenChunkSize, ciphertextLength - done);
    std::uint32_t produced = 0;
    if (int failed = envelope.Update(in.subspan(done, chunk), out.subspan(total), &produced)) return failed;
    total += produced;
    done += chunk;
  }
  std::uint32_t produced = 0;
  if (int failed = envelope.Final(out.subspan(total), &produced)) return failed;
  total += produced;
  *contentLength = total;
  envelope.Clear();  // the content key is not needed to check the signature
  return VerifyBlockSignature(content, total, block.signature.data(), block.signatureLength, partnerKey);
}

}  // namespace karvelin
