// Key material for the key tool and the test fixtures: RSA key pairs made with OpenSSL, their
// PEM form, and the stored records of the key files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "crypto/openssl_key.h"
#include "crypto/rsa_key.h"
#include "keys/key_files.h"

namespace karvelin::keytool {

inline constexpr int kMinKeyBits = 512;
inline constexpr int kMaxKeyBits = kRsaMaxModulusBits;
// Keys of fewer bits are refused unless a command is given --allow-short-keys.
inline constexpr int kTrustedKeyBits = 1024;

// A new RSA key pair (public exponent 65537); null with a reason in `error` on failure.
PkeyHandle GenerateKeyPair(int bits, std::string* error);

// PEM: the private key as PKCS #8, the public key as SubjectPublicKeyInfo.
std::string PrivateKeyPem(EVP_PKEY* key);
std::string PublicKeyPem(EVP_PKEY* key);
// Reads a PEM private key (PKCS #8 or traditional RSA) or, when `privateKey` is false, a public key
// (or the public half of a private key). Null with a reason in `error`. `wasPrivate`, when given,
// tells whether the PEM held a private key. An encrypted key is decrypted with `passphrase` when
// one is given, and refused otherwise: the tool never prompts for a pass phrase.
// Makes OpenSSL clear every block it frees or moves: its decoders free copies of a key's DER
// and PEM text without clearing them. Must run before OpenSSL's first allocation (first thing in
// main); false when OpenSSL had allocated already.
bool ClearToolkitMemoryOnFree();

PkeyHandle ParsePem(const std::string& pem, bool privateKey, std::string* error, bool* wasPrivate = nullptr,
                    const std::string* passphrase = nullptr);

// The pass phrase `source` names, as the -passin option of the openssl command takes it:
// "pass:TEXT", "env:VARIABLE", "file:PATH" (its first line), "fd:NUMBER" (the first line read
// from that descriptor) or "stdin". False with a reason in `error`.
bool ReadPassphrase(const std::string& source, std::string* passphrase, std::string* error);

// The records of a two-prime RSA key of 512 to 1024 bits; false with a reason in `error`.
bool ToPrivateRecord(EVP_PKEY* key, RsaPrivateKeyRecord* record, std::string* error);
bool ToPublicRecord(EVP_PKEY* key, RsaPublicKeyRecord* record, std::string* error);
// Whether a key is one the library may trust: an RSA key with an odd modulus and an odd public
// exponent of at least 3 below the modulus, of kTrustedKeyBits or more unless `allowShort`. False
// with the reason in `error`.
bool CheckTrustworthy(EVP_PKEY* key, bool allowShort, std::string* error);
// Why the library refuses a stored public key (HasSoundNumbers), in the words CheckTrustworthy
// uses; empty when it takes the key.
std::string UnsoundNumbersText(const RsaPublicKeyRecord& record);
// The reason a key of `bits` is too short to trust.
std::string TooShortText(int bits);

// An OpenSSL key for a public record (for PEM output); null when the record is not a usable key.
PkeyHandle FromPublicRecord(const RsaPublicKeyRecord& record);

// SHA-256 of the DER SubjectPublicKeyInfo, as colon-separated hex: the same as
// `openssl pkey -pubin -outform DER | sha256sum` gives.
std::string Fingerprint(EVP_PKEY* key);

// File helpers. Reading refuses files over `maxSize` bytes.
bool ReadFile(const std::filesystem::path& path, std::string* contents, std::string* error,
              std::uintmax_t maxSize = 1 << 20);
// Writes the whole file or nothing: a temporary file beside it, flushed to disk, then moved to its
// name. An existing file is replaced only when `replace` is true (without it, a file that appears
// meanwhile is not replaced either). `ownerOnly` makes the file readable by its owner alone from
// its creation; otherwise a replaced file keeps its permissions.
bool WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents, bool replace,
                         bool ownerOnly, std::string* error);
// Whether others than the owner may read the file (always false where the system has no such bits).
bool ReadableByOthers(const std::filesystem::path& path);
// Whether others than the owner may write the file or folder (always false where the system has no such bits).
bool WritableByOthers(const std::filesystem::path& path);

}  // namespace karvelin::keytool
