#include "handshake/handshake.h"

#include <cstring>

#include "base/bytes.h"
#include "base/secure.h"
#include "base/status.h"
#include "log/log.h"

namespace karvelin {

HandshakeContext::~HandshakeContext() { WipeObject(this); }

int NewChallenge(HandshakeContext* context) {
  RandomGenerator random;
  if (int failed = random.Generate(std::span(context->content).first<kChallengeSize>())) return failed;
  context->contentLength = kChallengeSize;
  return status::kOk;
}

int BuildHam(std::uint8_t* buffer, MQLONG* length, HandshakeContext* context, const KeyStore& keys) {
  LogMessage(Msg::kEncryptingHam);
  std::uint32_t ciphertextLength = 0;
  if (context->contentLength >= kHamMaxCiphertext) return status::kHamLength;  // its ciphertext would not fit
  if (int failed = SealContent(context->ciphertext.data(), &ciphertextLength, context->content.data(),
                               context->contentLength, keys.partnerPublic, keys.ownPrivate, &context->sealedBlock)) {
    return failed;
  }
  context->ciphertextLength = ciphertextLength;
  LogMessage(Msg::kBuildingHamBuffer);

  ByteWriter writer(std::span<std::uint8_t>(buffer, kHamMaxSize));
  writer.WriteBytes(TagBytes(kHamMarker));
  WriteSealedBlock(writer, context->sealedBlock);
  writer.WriteU32LEPrefixed(std::span<const std::uint8_t>(context->ciphertext.data(), ciphertextLength));
  *length = static_cast<MQLONG>(writer.written());
  LogMessage(Msg::kSendingHam, static_cast<int>(writer.written()), static_cast<int>(ciphertextLength));
  return status::kOk;
}

int ParseHam(HandshakeContext* context, const std::uint8_t* data, MQLONG dataLength) {
  if (dataLength < 0) return status::kNotHam;
  ByteReader reader(std::span<const std::uint8_t>(data, static_cast<std::size_t>(dataLength)));
  if (!reader.Expect(TagBytes(kHamMarker))) return status::kNotHam;
  SealedBlock block;
  std::span<const std::uint8_t> ciphertext;
  if (!ReadSealedBlock(reader, &block) || !reader.ReadU32LEPrefixed(&ciphertext) ||
      ciphertext.size() > kHamMaxCiphertext) {
    return status::kHamLength;
  }
  const auto n = static_cast<std::uint32_t>(ciphertext.size());
  context->sealedBlock = block;
  context->ciphertextLength = n;
  std::memcpy(context->ciphertext.data(), ciphertext.data(), n);
  LogMessage(Msg::kHamRead, static_cast<int>(kHamHeaderSize + n), static_cast<int>(n));
  return status::kOk;
}

namespace {

int OpenHam(HandshakeContext* context, const KeyStore& keys) {
  return OpenContent(context->content.data(), &context->contentLength, context->ciphertext.data(),
                     context->ciphertextLength, keys.partnerPublic, keys.ownPrivate, context->sealedBlock);
}

}  // namespace

int CheckHam(HandshakeContext* context, const std::uint8_t* data, MQLONG dataLength, const KeyStore& keys) {
  if (data == nullptr) return status::kNoData;
  LogMessage(Msg::kReceivingHam);
  if (int failed = ParseHam(context, data, dataLength)) return failed;
  LogMessage(Msg::kVerifyingHam);
  return OpenHam(context, keys);
}

int CheckAnswer(HandshakeContext* context, const HandshakeContext& saved, const std::uint8_t* data, MQLONG dataLength,
                const KeyStore& keys) {
  if (data == nullptr) return status::kNoData;
  LogMessage(Msg::kReceivingAnswer);
  if (int failed = ParseHam(context, data, dataLength)) return failed;
  LogMessage(Msg::kVerifyingAnswer);
  if (int failed = OpenHam(context, keys)) return failed;
  if (context->contentLength != saved.contentLength) return status::kAnswerLengthMismatch;
  if (!EqualInConstantTime(context->content.data(), saved.content.data(), context->contentLength)) {
    return status::kAnswerMismatch;
  }
  return status::kOk;
}

}  // namespace karvelin
