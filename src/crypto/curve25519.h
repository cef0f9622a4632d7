// The X25519 and Ed25519 keys of profile 2's key files: X25519 static key pairs, and the Ed25519
// signatures with which the authority vouches for a partner's X25519 public key. Built on the
// backend's section 3 (crypto/backend.h), whichever backend the build uses; where the backend has
// no such primitives (backend::kHasProfile2 is false) every call answers kProfile2NotInThisBuild.
//
// Each call returns 0 or a status of base/status.h. Private keys are passed in and out through
// caller-owned spans, which the caller wipes; nothing here keeps a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/backend.h"

namespace karvelin {

using backend::kEd25519KeySize;
using backend::kEd25519SignatureSize;
using backend::kX25519KeySize;

// The public key of an X25519 private key (RFC 7748; the private key is clamped as X25519 does).
// kProfile2KeyOperationFailed when the toolkit fails.
[[nodiscard]] int X25519PublicFromPrivate(std::span<const std::uint8_t, kX25519KeySize> privateKey,
                                          std::span<std::uint8_t, kX25519KeySize> publicKey);

// 0 for a public key a Diffie-Hellman with it can use; kProfile2PartnerKeyBad for one of low
// order (all zero included, and the encodings of such points at or above 2^255 - 19), with which
// every private key agrees on the all-zero secret.
[[nodiscard]] int CheckX25519PublicKey(std::span<const std::uint8_t, kX25519KeySize> publicKey);

// 0 for an Ed25519 public key the authority may have; kProfile2AuthorityKeyBad for the encoding of
// a point of small order, for which signatures can be made without any private key.
[[nodiscard]] int CheckEd25519PublicKey(std::span<const std::uint8_t, kEd25519KeySize> publicKey);

// The public key of an Ed25519 private key (its 32-byte seed, RFC 8032).
[[nodiscard]] int Ed25519PublicFromPrivate(std::span<const std::uint8_t, kEd25519KeySize> privateKey,
                                           std::span<std::uint8_t, kEd25519KeySize> publicKey);

// Ed25519 (pure, no prehash) over `message`.
[[nodiscard]] int Ed25519Sign(std::span<const std::uint8_t, kEd25519KeySize> privateKey,
                              std::span<const std::uint8_t> message,
                              std::span<std::uint8_t, kEd25519SignatureSize> signature);
// 0 when `signature` is the key's over `message`; kProfile2SignatureInvalid otherwise, also for a
// key that is no point or a key of small order (CheckEd25519PublicKey).
[[nodiscard]] int Ed25519Verify(std::span<const std::uint8_t, kEd25519KeySize> publicKey,
                                std::span<const std::uint8_t> message,
                                std::span<const std::uint8_t, kEd25519SignatureSize> signature);

}  // namespace karvelin
