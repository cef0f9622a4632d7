#include "keytool/key_material.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

#include "base/secure.h"
#include "platform/platform.h"

namespace karvelin::keytool {

namespace {

std::string OpenSslError(const char* what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioHandle = std::unique_ptr<BIO, BioDeleter>;

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Right-aligns an RSA number of the key into a stored field.
template <std::size_t N>
bool GetNumber(EVP_PKEY* key, const char* name, std::array<std::uint8_t, N>* field, std::string* error) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) {
    *error = OpenSslError((std::string("the key has no ") + name).c_str());
    return false;
  }
  const bool fits = BN_bn2binpad(number, field->data(), static_cast<int>(N)) == static_cast<int>(N);
  BN_clear_free(number);
  if (!fits) *error = std::string("the key's ") + name + " does not fit its " + std::to_string(N) + "-byte field";
  return fits;
}

bool CheckRsaSize(EVP_PKEY* key, std::uint16_t* bits, std::string* error) {
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    *error = "not an RSA key";
    return false;
  }
  const int keyBits = EVP_PKEY_get_bits(key);
  if (keyBits < kMinKeyBits || keyBits > kMaxKeyBits) {
    *error = "RSA keys of " + std::to_string(keyBits) + " bits do not suit the key files (" +
             std::to_string(kMinKeyBits) + " to " + std::to_string(kMaxKeyBits) + " bits)";
    return false;
  }
  *bits = static_cast<std::uint16_t>(keyBits);
  return true;
}

}  // namespace

PkeyHandle GenerateKeyPair(int bits, std::string* error) {
  if (bits < kMinKeyBits || bits > kMaxKeyBits) {
    *error = "key size must be " + std::to_string(kMinKeyBits) + " to " + std::to_string(kMaxKeyBits) + " bits";
    return nullptr;
  }
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  if (key == nullptr) *error = OpenSslError("key generation failed");
  return PkeyHandle(key, EVP_PKEY_free);
}

std::string PrivateKeyPem(EVP_PKEY* key) {
  BioHandle bio(BIO_new(BIO_s_secmem()));
  if (bio == nullptr || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  return BioText(bio.get());
}

std::string PublicKeyPem(EVP_PKEY* key) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return {};
  return BioText(bio.get());
}

namespace {

// Encrypted PEM keys are never prompted for: the tool never reads a pass phrase from the terminal
// (a prompt would hang a script). Without a pass phrase (a null `data`) the key is refused.
int GivenPassphrase(char* buffer, int size, int, void* data) {
  const auto* passphrase = static_cast<const std::string*>(data);
  if (passphrase == nullptr || size <= 0 || passphrase->size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buffer, passphrase->data(), passphrase->size());
  return static_cast<int>(passphrase->size());
}

// The first line of what a descriptor or stream gives, without its line end.
bool FirstLine(std::FILE* stream, std::string* line) {
  line->clear();
  line->reserve(1024);  // so that a pass phrase of usual length is never copied as the line grows
  for (int c = std::fgetc(stream); c != EOF && c != '\n'; c = std::fgetc(stream)) line->push_back(static_cast<char>(c));
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return std::ferror(stream) == 0;
}

}  // namespace

bool ReadPassphrase(const std::string& source, std::string* passphrase, std::string* error) {
  const std::size_t colon = source.find(':');
  const std::string kind = source.substr(0, colon);
  const std::string value = colon == std::string::npos ? std::string() : source.substr(colon + 1);
  if (kind == "pass" && colon != std::string::npos) {
    *passphrase = value;
    return true;
  }
  if (kind == "env" && colon != std::string::npos) {
    const char* text = std::getenv(value.c_str());
    if (text == nullptr) {
      *error = "--passin: the environment variable " + value + " is not set";
      return false;
    }
    *passphrase = text;
    return true;
  }
  std::FILE* stream = nullptr;
  bool close = true;
  if (kind == "file" && colon != std::string::npos) {
    stream = std::fopen(value.c_str(), "r");
  } else if (kind == "fd" && colon != std::string::npos && !value.empty() &&
             std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    stream = tools::platform::OpenDescriptor(std::atoi(value.c_str()));
  } else if (source == "stdin") {
    stream = stdin;
    close = false;
  } else {
    *error = "--passin \"" + source + "\" is not pass:TEXT, env:VARIABLE, file:PATH, fd:NUMBER or stdin";
    return false;
  }
  if (stream == nullptr) {
    *error = "--passin " + source + ": " + std::strerror(errno);
    return false;
  }
  const bool read = FirstLine(stream, passphrase);
  if (close) std::fclose(stream);
  if (!read) *error = "--passin " + source + ": cannot be read";
  return read;
}

namespace {

void* ToolkitMalloc(std::size_t size, const char*, int) { return size == 0 ? nullptr : std::malloc(size); }

void ToolkitFree(void* block, const char*, int) {
  if (block == nullptr) return;
  Wipe(block, tools::platform::AllocatedSize(block));
  std::free(block);
}

// A block that grows moves to a new one, and the old one is cleared; one that fits stays.
void* ToolkitRealloc(void* block, std::size_t size, const char* file, int line) {
  if (block == nullptr) return ToolkitMalloc(size, file, line);
  if (size == 0) {
    ToolkitFree(block, file, line);
    return nullptr;
  }
  const std::size_t old = tools::platform::AllocatedSize(block);
  if (size <= old) return block;
  void* moved = std::malloc(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, old);
  ToolkitFree(block, file, line);
  return moved;
}

}  // namespace

bool ClearToolkitMemoryOnFree() { return CRYPTO_set_mem_functions(ToolkitMalloc, ToolkitRealloc, ToolkitFree) == 1; }

PkeyHandle ParsePem(const std::string& pem, bool privateKey, std::string* error, bool* wasPrivate,
                    const std::string* passphrase) {
  BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = nullptr;
  bool readPrivate = privateKey;
  void* given = const_cast<std::string*>(passphrase);
  if (bio != nullptr) {
    key = privateKey ? PEM_read_bio_PrivateKey(bio.get(), nullptr, GivenPassphrase, given)
                     : PEM_read_bio_PUBKEY(bio.get(), nullptr, GivenPassphrase, given);
    if (key == nullptr && !privateKey) {
      // A private key file serves as well: its public half is taken.
      ERR_clear_error();
      BioHandle again(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
      key = again != nullptr ? PEM_read_bio_PrivateKey(again.get(), nullptr, GivenPassphrase, given) : nullptr;
      readPrivate = true;
    }
  }
  if (key == nullptr) {
    if (privateKey && pem.find("PUBLIC KEY-----") != std::string::npos) {
      ERR_clear_error();
      *error = "holds a public key, where a key pair is needed";
    } else if (pem.find("ENCRYPTED") != std::string::npos && passphrase != nullptr) {
      ERR_clear_error();
      *error = "is an encrypted key that the --passin pass phrase does not decrypt";
    } else if (pem.find("ENCRYPTED") != std::string::npos) {
      ERR_clear_error();
      *error = "is an encrypted key; decrypt it first (openssl pkey -in KEY -out PLAIN)";
    } else {
      *error = OpenSslError(privateKey ? "not a PEM private key" : "not a PEM public or private key");
    }
    return nullptr;
  }
  ERR_clear_error();
  if (wasPrivate != nullptr) *wasPrivate = readPrivate;
  return PkeyHandle(key, EVP_PKEY_free);
}

bool ToPrivateRecord(EVP_PKEY* key, RsaPrivateKeyRecord* record, std::string* error) {
  RsaPrivateKeyRecord made;
  if (!CheckRsaSize(key, &made.modulusBits, error)) return false;
  // The record holds two primes; a key with more would be stored wrong.
  BIGNUM* third = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR3, &third) == 1) {
    BN_clear_free(third);
    *error = "multi-prime RSA keys do not fit the key files";
    return false;
  }
  ERR_clear_error();
  const bool ok = GetNumber(key, OSSL_PKEY_PARAM_RSA_N, &made.modulus, error) &&
                  GetNumber(key, OSSL_PKEY_PARAM_RSA_E, &made.publicExponent, error) &&
                  GetNumber(key, OSSL_PKEY_PARAM_RSA_D, &made.privateExponent, error) &&
                  GetNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR1, &made.prime1, error) &&
                  GetNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR2, &made.prime2, error) &&
                  GetNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, &made.exponent1, error) &&
                  GetNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, &made.exponent2, error) &&
                  GetNumber(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &made.coefficient, error);
  if (ok) *record = made;
  return ok;
}

bool ToPublicRecord(EVP_PKEY* key, RsaPublicKeyRecord* record, std::string* error) {
  RsaPublicKeyRecord made;
  if (!CheckRsaSize(key, &made.modulusBits, error)) return false;
  const bool ok = GetNumber(key, OSSL_PKEY_PARAM_RSA_N, &made.modulus, error) &&
                  GetNumber(key, OSSL_PKEY_PARAM_RSA_E, &made.publicExponent, error);
  if (ok) *record = made;
  return ok;
}

std::string TooShortText(int bits) {
  return "a key of " + std::to_string(bits) + " bits is too short to trust (" + std::to_string(kTrustedKeyBits) +
         " bits at least; --allow-short-keys takes it)";
}

std::string UnsoundNumbersText(const RsaPublicKeyRecord& record) {
  if (HasSoundNumbers(record)) return {};
  if (!HasSoundSize(record.modulusBits, record.modulus)) return "the key record has an impossible size";
  if ((record.modulus.back() & 1) == 0) return "the key's modulus is even";
  const RsaNumber& e = record.publicExponent;
  const bool belowThree = std::all_of(e.begin(), e.end() - 1, [](std::uint8_t b) { return b == 0; }) && e.back() < 3;
  if ((e.back() & 1) == 0 || belowThree) return "the key's public exponent is even or below 3";
  return "the key's public exponent is not below its modulus";
}

bool CheckTrustworthy(EVP_PKEY* key, bool allowShort, std::string* error) {
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    *error = "not an RSA key";
    return false;
  }
  BIGNUM* modulus = nullptr;
  BIGNUM* exponent = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulus) != 1 ||
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponent) != 1) {
    BN_free(modulus);
    *error = OpenSslError("the key's numbers cannot be read");
    return false;
  }
  error->clear();
  if (!BN_is_odd(modulus)) {
    *error = "the key's modulus is even";
  } else if (!BN_is_odd(exponent) || BN_cmp(exponent, BN_value_one()) <= 0) {
    *error = "the key's public exponent is even or below 3";
  } else if (BN_cmp(exponent, modulus) >= 0) {
    *error = "the key's public exponent is not below its modulus";
  } else if (!allowShort && EVP_PKEY_get_bits(key) < kTrustedKeyBits) {
    *error = TooShortText(EVP_PKEY_get_bits(key));
  }
  BN_free(modulus);
  BN_free(exponent);
  return error->empty();
}

PkeyHandle FromPublicRecord(const RsaPublicKeyRecord& record) {
  const PublicKey key = PublicKey::FromRecord(record);
  if (!key.usable()) return nullptr;
  EVP_PKEY* raw = OpenSslKey(key);
  EVP_PKEY_up_ref(raw);
  return PkeyHandle(raw, EVP_PKEY_free);
}

std::string Fingerprint(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  const bool ok = EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!ok) return {};
  std::string text;
  char hex[4];
  for (unsigned int i = 0; i < digestLength; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : ":%02x", digest[i]);
    text += hex;
  }
  return text;
}

bool ReadFile(const std::filesystem::path& path, std::string* contents, std::string* error, std::uintmax_t maxSize) {
  std::error_code failed;
  const auto size = std::filesystem::file_size(path, failed);
  if (failed) {
    *error = path.string() + ": " + failed.message();
    return false;
  }
  if (size > maxSize) {
    *error = path.string() + ": file too large";
    return false;
  }
  // Read straight into the caller's string, sized once, with no stream buffer in between: a caller
  // that wipes the string (a PEM private key, a .PRV) leaves no copy of it behind.
  contents->clear();
  contents->resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  std::string reason;
  if (!tools::platform::ReadFileInto(
          path, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(contents->data()), contents->size()), &got,
          &reason)) {
    Wipe(contents->data(), contents->size());
    contents->clear();
    *error = path.string() + ": cannot be read";
    return false;
  }
  contents->resize(got);
  return true;
}

namespace {}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents, bool replace,
                         bool ownerOnly, std::string* error) {
  std::string reason;
  switch (tools::platform::WriteFileAtomically(path, contents, replace, ownerOnly, &reason)) {
    case tools::platform::WriteResult::kWritten:
      return true;
    case tools::platform::WriteResult::kExists:
      *error = path.string() + " exists (use --force to replace it)";
      return false;
    case tools::platform::WriteResult::kFailed:
      *error = path.string() + ": " + reason;
      return false;
  }
  return false;
}

bool ReadableByOthers(const std::filesystem::path& path) { return tools::platform::ReadableByOthers(path); }

bool WritableByOthers(const std::filesystem::path& path) { return tools::platform::WritableByOthers(path); }

}  // namespace karvelin::keytool
