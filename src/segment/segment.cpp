#include "segment/segment.h"

#include <cstring>

#include "base/bytes.h"
#include "base/secure.h"
#include "base/status.h"
#include "crypto/envelope.h"
#include "log/log.h"
#include "mq/exit_buffer.h"

namespace karvelin {

namespace {

SegmentResult Failed(int status, void* buffer) {
  void* slot = buffer;
  FreeExitBuffer(&slot, nullptr);
  SegmentResult result;
  result.status = status;
  return result;
}

}  // namespace

SegmentResult SealSegment(std::uint8_t* segment, MQLONG length, const KeyStore& keys) {
  if (length > kMaxSealableSegment) return Failed(status::kSegmentTooLong, nullptr);
  const auto plainLength = static_cast<std::size_t>(length);
  const std::size_t allocated = plainLength + kSealedSegmentHeaderSize + kAgentHeaderSize;
  auto* buffer = static_cast<std::uint8_t*>(AllocateExitBuffer(allocated));
  if (buffer == nullptr) {
    SegmentResult result;
    result.noMemory = true;
    return result;
  }
  LogMessage(Msg::kMallocSize, static_cast<int>(allocated));

  // The whole segment after the agent's 8 bytes is sealed, straight into its place in the buffer.
  SealedBlock block;
  std::uint32_t ciphertextLength = 0;
  if (int failed = SealContent(buffer + kSealedSegmentHeaderSize, &ciphertextLength, segment + kAgentHeaderSize,
                               static_cast<std::uint32_t>(plainLength - kAgentHeaderSize), keys.partnerPublic,
                               keys.ownPrivate, &block)) {
    return Failed(failed, buffer);
  }
  ByteWriter writer(std::span<std::uint8_t>(buffer, kSealedSegmentHeaderSize));
  writer.WriteBytes(std::span<const std::uint8_t>(segment, kAgentHeaderSize));
  writer.WriteZeros(1);
  writer.WriteBytes(TagBytes(kSegmentMarker));
  WriteSealedBlock(writer, block);
  writer.WriteU32LE(ciphertextLength);
  SegmentResult result;
  result.buffer = buffer;
  result.length = static_cast<MQLONG>(kSealedSegmentHeaderSize + ciphertextLength);
  return result;
}

bool IsSealedSegment(const std::uint8_t* segment, MQLONG length) {
  if (segment == nullptr || length < 0) return false;
  ByteReader reader(std::span<const std::uint8_t>(segment, static_cast<std::size_t>(length)));
  std::uint8_t separator = 0;
  return reader.Skip(kAgentHeaderSize) && reader.ReadU8(&separator) && separator == 0 &&
         reader.Expect(TagBytes(kSegmentMarker));
}

bool CarriesSegmentMarker(const std::uint8_t* segment, MQLONG length) {
  if (segment == nullptr || length < 0) return false;
  ByteReader reader(std::span<const std::uint8_t>(segment, static_cast<std::size_t>(length)));
  return reader.Skip(kSegmentMarkerOffset) && reader.Expect(TagBytes(kSegmentMarker));
}

SegmentResult OpenSegment(const std::uint8_t* segment, MQLONG length, const KeyStore& keys) {
  const auto receivedLength = static_cast<std::size_t>(length);
  ByteReader reader(std::span<const std::uint8_t>(segment, receivedLength));
  SealedBlock block;
  if (!reader.Skip(kSegmentMarkerOffset + sizeof kSegmentMarker) || !ReadSealedBlock(reader, &block)) {
    return Failed(status::kHamLength, nullptr);
  }
  const std::size_t lengthOffset = reader.offset();
  std::span<const std::uint8_t> ciphertext;
  if (!reader.ReadU32LEPrefixed(&ciphertext)) return Failed(status::kHamLength, nullptr);
  // The ciphertext's length as it came, for the dump.
  const std::span<const std::uint8_t> lengthBytes(segment + lengthOffset, sizeof(std::uint32_t));
  const auto ciphertextLength = static_cast<std::uint32_t>(ciphertext.size());

  auto* buffer = static_cast<std::uint8_t*>(AllocateExitBuffer(receivedLength + kAgentHeaderSize));
  if (buffer == nullptr) {
    SegmentResult result;
    result.noMemory = true;
    return result;
  }
  std::memcpy(buffer, segment, kAgentHeaderSize);
  LogMessage(Msg::kDumpingLength);
  HexDump(lengthBytes.data(), static_cast<std::uint32_t>(lengthBytes.size()));
  std::uint32_t contentLength = 0;
  if (int failed = OpenContent(buffer + kAgentHeaderSize, &contentLength, ciphertext.data(), ciphertextLength,
                               keys.partnerPublic, keys.ownPrivate, block)) {
    // Never hand on, nor keep, content whose signature did not hold.
    Wipe(buffer, receivedLength + kAgentHeaderSize);
    return Failed(failed, buffer);
  }
  SegmentResult result;
  result.buffer = buffer;
  result.length = static_cast<MQLONG>(kAgentHeaderSize + contentLength);
  result.fingerprint = FingerprintOf(block);
  return result;
}

}  // namespace karvelin
