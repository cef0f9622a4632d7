// The handshake messages a security exit receives: ParseHam, CheckHam and CheckAnswer on any bytes,
// with QM2's real keys (QM1 is the partner), as the receiving end of TO.QM2 checks them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/status.h"
#include "fuzz_support.h"
#include "handshake/handshake.h"

namespace karvelin::fuzz {

namespace {

const KeyStore& Keys() {
  static const KeyStore keys = [] {
    SetUpLibrary();
    return MakeStore(ReceiverKeys(), SenderKeys());
  }();
  return keys;
}

const HandshakeContext& SavedChallenge() {
  static const HandshakeContext saved = [] {
    HandshakeContext context;
    std::memcpy(context.content.data(), kSavedChallenge, sizeof kSavedChallenge);
    context.contentLength = sizeof kSavedChallenge;
    return context;
  }();
  return saved;
}

// A context whose every field holds a known pattern, to see what a parse changed.
void FillPattern(HandshakeContext* context) {
  std::memset(context->content.data(), 0xA5, context->content.size());
  context->contentLength = 0xA5A5A5A5u;
  std::memset(context->ciphertext.data(), 0x5A, context->ciphertext.size());
  context->ciphertextLength = 0x5A5A5A5Au;
  std::memset(context->sealedBlock.iv.data(), 0x3C, context->sealedBlock.iv.size());
  std::memset(context->sealedBlock.wrappedKey.data(), 0x3C, context->sealedBlock.wrappedKey.size());
  context->sealedBlock.wrappedKeyLength = 0x3C3C3C3Cu;
  std::memset(context->sealedBlock.signature.data(), 0x3C, context->sealedBlock.signature.size());
  context->sealedBlock.signatureLength = 0x3C3C3C3Cu;
}

bool SameBlock(const SealedBlock& a, const SealedBlock& b) {
  return a.iv == b.iv && a.wrappedKey == b.wrappedKey && a.wrappedKeyLength == b.wrappedKeyLength &&
         a.signature == b.signature && a.signatureLength == b.signatureLength;
}

bool SameContext(const HandshakeContext& a, const HandshakeContext& b) {
  return a.content == b.content && a.contentLength == b.contentLength && a.ciphertext == b.ciphertext &&
         a.ciphertextLength == b.ciphertextLength && SameBlock(a.sealedBlock, b.sealedBlock);
}

void CheckParse(const std::uint8_t* data, MQLONG length, int parsed, const HandshakeContext& before,
                const HandshakeContext& after) {
  KARVELIN_FUZZ_CHECK(parsed == status::kOk || parsed == status::kNotHam || parsed == status::kHamLength);
  if (parsed != status::kOk) {
    KARVELIN_FUZZ_CHECK(SameContext(before, after));  // a failed parse changes nothing
    return;
  }
  // What was parsed is what arrived, and the content is untouched.
  KARVELIN_FUZZ_CHECK(after.ciphertextLength <= kHamMaxCiphertext);
  KARVELIN_FUZZ_CHECK(static_cast<std::size_t>(length) >= kHamHeaderSize + after.ciphertextLength);
  KARVELIN_FUZZ_CHECK(std::memcmp(after.ciphertext.data(), data + kHamHeaderSize, after.ciphertextLength) == 0);
  KARVELIN_FUZZ_CHECK(after.content == before.content && after.contentLength == before.contentLength);
  std::uint8_t block[kSealedBlockSize];
  ByteWriter writer(block);
  WriteSealedBlock(writer, after.sealedBlock);
  KARVELIN_FUZZ_CHECK(writer.ok() && std::memcmp(block, data + kHamMarkerSize, sizeof block) == 0);
}

}  // namespace

}  // namespace karvelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin;
  using namespace karvelin::fuzz;
  const KeyStore& keys = Keys();
  if (size > kMaxInputSize) return 0;
  TrimLog();
  const auto length = static_cast<MQLONG>(size);

  HandshakeContext before;
  FillPattern(&before);
  HandshakeContext parsedContext = before;
  const int parsed = ParseHam(&parsedContext, data, length);
  CheckParse(data, length, parsed, before, parsedContext);

  HandshakeContext checked;
  const int checkedStatus = CheckHam(&checked, data, length, keys);
  KARVELIN_FUZZ_CHECK(IsKnownStatus(checkedStatus));
  if (parsed != status::kOk) KARVELIN_FUZZ_CHECK(checkedStatus == parsed);
  if (checkedStatus == status::kOk) {
    // The padding takes 1 to 8 bytes of the ciphertext, which is whole blocks. The toolkit opens
    // no ciphertext at all as an empty content (OpenContext::Final), so n = 0 passes as well when
    // the signature is one over no bytes.
    KARVELIN_FUZZ_CHECK(checked.ciphertextLength % kCipherBlockSize == 0);
    if (checked.ciphertextLength == 0) {
      KARVELIN_FUZZ_CHECK(checked.contentLength == 0);
    } else {
      KARVELIN_FUZZ_CHECK(checked.contentLength < checked.ciphertextLength);
      KARVELIN_FUZZ_CHECK(checked.ciphertextLength - checked.contentLength <= kCipherBlockSize);
    }
  }

  HandshakeContext answered;
  const int answeredStatus = CheckAnswer(&answered, SavedChallenge(), data, length, keys);
  KARVELIN_FUZZ_CHECK(IsKnownStatus(answeredStatus));
  if (checkedStatus != status::kOk) {
    KARVELIN_FUZZ_CHECK(answeredStatus == checkedStatus);
  } else {
    KARVELIN_FUZZ_CHECK(answeredStatus == status::kOk || answeredStatus == status::kAnswerLengthMismatch ||
                        answeredStatus == status::kAnswerMismatch);
    const bool same = answered.contentLength == sizeof kSavedChallenge &&
                      std::memcmp(answered.content.data(), kSavedChallenge, sizeof kSavedChallenge) == 0;
    KARVELIN_FUZZ_CHECK((answeredStatus == status::kOk) == same);
  }
  return 0;
}
