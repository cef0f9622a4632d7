// The sealed envelope: a content signed with the own private key (MD5 with RSA) and encrypted
// (DES-EDE3-CBC) under a fresh content key wrapped for the partner's public key. Everything the
// receiver needs besides the ciphertext travels in a SealedBlock:
//
//   offset size field
//   0      8    iv                initialisation vector of the encryption
//   8      128  wrappedKey        the content key wrapped for the partner; first wrappedKeyLength bytes valid
//   136    4    wrappedKeyLength  32-bit little-endian, the partner key's modulus length
//   140    128  signature         MD5-with-RSA over the plain content; first signatureLength bytes valid
//   268    4    signatureLength   32-bit little-endian, the own key's modulus length
//
// The ciphertext of a content of L bytes is (L div 8 + 1) * 8 bytes long.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/seen_record.h"
#include "crypto/toolkit.h"

namespace karvelin {

inline constexpr std::size_t kSealedBlockSize = kIvSize + kMaxWrappedKeySize + 4 + kMaxSignatureSize + 4;
static_assert(kSealedBlockSize == 272);

struct SealedBlock {
  std::array<std::uint8_t, kIvSize> iv{};
  std::array<std::uint8_t, kMaxWrappedKeySize> wrappedKey{};
  std::uint32_t wrappedKeyLength = 0;
  std::array<std::uint8_t, kMaxSignatureSize> signature{};
  std::uint32_t signatureLength = 0;
};

[[nodiscard]] bool ReadSealedBlock(ByteReader& reader, SealedBlock* block);

// What tells one seal from every other: the wrapped key taken as the number it is (its valid bytes,
// leading zeros left out, as both backends read it), its last 16 bytes right-aligned, then the IV.
// Every seal draws a fresh content key and IV, and the private-key operation maps each number below
// the modulus to its own content key, so a block that opens to a content key and IV seen before
// carries the same fingerprint, however its fields were spelt.
inline constexpr std::size_t kWrappedKeyFingerprintSize = 16;
inline constexpr std::size_t kBlockFingerprintSize = kWrappedKeyFingerprintSize + kIvSize;
using BlockFingerprint = std::array<std::uint8_t, kBlockFingerprintSize>;
BlockFingerprint FingerprintOf(const SealedBlock& block);

// The sealed blocks this process opened from its partners, by their fingerprints: the segments
// the receive exits opened and the answers the security exits accepted, which have one form, so
// that neither can be played again as the other. 256 groups of 256 (65 536 fingerprints of 24
// bytes, with an 8-byte tag and a flag each: about 2 MiB), shared by every channel of the process.
using OpenedBlockRecord = SeenRecord<kBlockFingerprintSize, 256, 256>;
OpenedBlockRecord& OpenedBlocks();
void WriteSealedBlock(ByteWriter& writer, const SealedBlock& block);

// The length of the ciphertext of a content of `contentLength` bytes.
constexpr std::size_t CiphertextLength(std::size_t contentLength) {
  return (contentLength / kCipherBlockSize + 1) * kCipherBlockSize;
}

// Signs `content` with `ownKey` and encrypts it for `partnerKey`. `ciphertext` must hold
// CiphertextLength(contentLength) bytes. On success the block and the ciphertext are filled and
// the content is overwritten with zeros. Statuses: kPrivateKeyFailed (nothing written, the content
// untouched), kPublicKeyFailed (the block holds only the signature; the content untouched),
// kRandomUnavailable.
[[nodiscard]] int SealContent(std::uint8_t* ciphertext, std::uint32_t* ciphertextLength, std::uint8_t* content,
                              std::uint32_t contentLength, const PublicKey& partnerKey, const PrivateKey& ownKey,
                              SealedBlock* block);

// Unwraps the content key with `ownKey`, decrypts and checks the signature with `partnerKey`.
// `content` must hold `ciphertextLength` bytes. Statuses: kTooLong for a wrapped key over 128
// bytes, kPrivateKeyFailed and kBadPadding (the content length unset); kTooLong for a signature
// over 128 bytes, kPublicKeyFailed and kDigestMismatch (after the content and its length were
// written: they must not be used). An empty ciphertext opens to an empty content, which only a
// signature over no bytes lets pass.
[[nodiscard]] int OpenContent(std::uint8_t* content, std::uint32_t* contentLength, const std::uint8_t* ciphertext,
                              std::uint32_t ciphertextLength, const PublicKey& partnerKey, const PrivateKey& ownKey,
                              const SealedBlock& block);

inline constexpr std::size_t kSealChunkSize = 2048;
inline constexpr std::size_t kOpenChunkSize = 1024;

}  // namespace karvelin
