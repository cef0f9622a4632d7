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

namespace {

// The working state of one seal, wiped when the seal ends, whichever way it ends.
struct SealState {
  RandomGenerator random;
  EnvelopeContext envelope;
  std::array<std::uint8_t, kMaxSignatureSize> signature{};
  std::array<std::uint8_t, kMaxWrappedKeySize> wrappedKey{};
  std::array<std::uint8_t, kIvSize> iv{};
  ~SealState() {
    (void)RandomFinal(&random);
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
  (void)RandomInit(&state.random);

  std::uint32_t signatureLength = 0;
  if (int failed = SignBlock(content, contentLength, ownKey, state.signature.data(), &signatureLength)) return failed;
  block->signatureLength = signatureLength;
  FillField(&block->signature, state.signature, signatureLength);

  std::uint32_t wrappedKeyLength = 0;
  if (int failed = SealInit(&state.envelope, partnerKey, &state.random, state.wrappedKey.data(), &wrappedKeyLength,
                            state.iv.data())) {
    return failed;
  }

  std::uint32_t total = 0;
  for (std::uint32_t done = 0; done < contentLength;) {
    const std::uint32_t chunk = std::min<std::uint32_t>(kSealChunkSize, contentLength - done);
    std::uint32_t produced = 0;
    if (int failed = SealUpdate(&state.envelope, content + done, chunk, ciphertext + total, &produced)) return failed;
    total += produced;
    done += chunk;
  }
  std::uint32_t produced = 0;
  if (int failed = SealFinal(&state.envelope, ciphertext + total, &produced)) return failed;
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
  EnvelopeContext envelope;
  if (int failed = OpenInit(&envelope, block.wrappedKey.data(), block.wrappedKeyLength, block.iv.data(), ownKey)) {
    return failed;
  }
  std::uint32_t total = 0;
  for (std::uint32_t done = 0; done < ciphertextLength;) {
    const std::uint32_t chunk = std::min<std::uint32_t>(kOpenChunkSize, ciphertextLength - done);
    std::uint32_t produced = 0;
    if (int failed = OpenUpdate(&envelope, ciphertext + done, chunk, content + total, &produced)) return failed;
    total += produced;
    done += chunk;
  }
  std::uint32_t produced = 0;
  if (int failed = OpenFinal(&envelope, content + total, &produced)) return failed;
  total += produced;
  *contentLength = total;
  envelope.Clear();  // the content key is not needed to check the signature
  return VerifyBlockSignature(content, total, block.signature.data(), block.signatureLength, partnerKey);
}

}  // namespace karvelin
