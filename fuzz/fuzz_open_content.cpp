// The sealed envelope's opening, OpenContent, on any block and ciphertext: the first 272 bytes are
// read as the SealedBlock with ReadSealedBlock, the rest is the ciphertext. The keys are QM2's
// (own) and QM1's (partner), the ones the seeds were sealed with.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "base/status.h"
#include "crypto/envelope.h"
#include "fuzz_support.h"

namespace karvelin::fuzz {

namespace {

const KeyStore& Keys() {
  static const KeyStore keys = [] {
    SetUpLibrary();
    return MakeStore(ReceiverKeys(), SenderKeys());
  }();
  return keys;
}

}  // namespace

}  // namespace karvelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin;
  using namespace karvelin::fuzz;
  const KeyStore& keys = Keys();
  if (size > kMaxInputSize) return 0;
  TrimLog();

  ByteReader reader(std::span<const std::uint8_t>(data, size));
  SealedBlock block;
  const bool read = ReadSealedBlock(reader, &block);
  KARVELIN_FUZZ_CHECK(read == (size >= kSealedBlockSize));
  if (!read) {
    KARVELIN_FUZZ_CHECK(reader.offset() == 0);
    return 0;
  }
  KARVELIN_FUZZ_CHECK(reader.offset() == kSealedBlockSize);
  // The block's form loses nothing: written again, it is the bytes it was read from.
  std::uint8_t written[kSealedBlockSize];
  ByteWriter writer(written);
  WriteSealedBlock(writer, block);
  KARVELIN_FUZZ_CHECK(writer.ok() && writer.written() == kSealedBlockSize);
  KARVELIN_FUZZ_CHECK(std::memcmp(written, data, kSealedBlockSize) == 0);

  // The content buffer holds exactly the ciphertext's length, as OpenContent asks.
  const auto ciphertextLength = static_cast<std::uint32_t>(size - kSealedBlockSize);
  const std::unique_ptr<std::uint8_t[]> ciphertext(new std::uint8_t[ciphertextLength]);
  if (ciphertextLength != 0) std::memcpy(ciphertext.get(), data + kSealedBlockSize, ciphertextLength);
  const std::unique_ptr<std::uint8_t[]> content(new std::uint8_t[ciphertextLength]);
  std::uint32_t contentLength = 0xFFFFFFFFu;
  const int opened = OpenContent(content.get(), &contentLength, ciphertext.get(), ciphertextLength, keys.partnerPublic,
                                 keys.ownPrivate, block);
  KARVELIN_FUZZ_CHECK(IsKnownStatus(opened));
  KARVELIN_FUZZ_CHECK(opened == status::kOk || opened == status::kTooLong || opened == status::kPrivateKeyFailed ||
                      opened == status::kBadPadding || opened == status::kPublicKeyFailed ||
                      opened == status::kDigestMismatch);
  // Failing before the content is written leaves its length unset: a wrapped key over 128 bytes
  // (kTooLong), one that does not unwrap, or bad padding. A signature over 128 bytes gives kTooLong
  // too, but only once the content was written.
  const bool unset = contentLength == 0xFFFFFFFFu;
  if (block.wrappedKeyLength > kMaxWrappedKeySize) KARVELIN_FUZZ_CHECK(opened == status::kTooLong && unset);
  if (opened == status::kPrivateKeyFailed || opened == status::kBadPadding) KARVELIN_FUZZ_CHECK(unset);
  if (opened == status::kTooLong && block.wrappedKeyLength <= kMaxWrappedKeySize) {
    KARVELIN_FUZZ_CHECK(block.signatureLength > kMaxSignatureSize && !unset);
  }
  if (opened == status::kOk) {
    // Whole blocks, 1 to 8 of them padding; no ciphertext at all opens as an empty content (the
    // toolkit's OpenContext::Final takes no input as no content).
    KARVELIN_FUZZ_CHECK(ciphertextLength % kCipherBlockSize == 0);
    if (ciphertextLength == 0) {
      KARVELIN_FUZZ_CHECK(contentLength == 0);
    } else {
      KARVELIN_FUZZ_CHECK(contentLength < ciphertextLength);
      KARVELIN_FUZZ_CHECK(ciphertextLength - contentLength <= kCipherBlockSize);
    }
  }
  return 0;
}
