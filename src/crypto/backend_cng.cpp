// Section 1 of backend.h and its SHA-256 on Windows' own cryptography, CNG (bcrypt.dll); the
// rest of sections 2 and 3 are backend_stand_in.cpp's.
//
// CNG has no raw RSA, and its signature check does not tell a malformed block from a wrong
// digest; signatures are therefore checked with the public-key operation of rsa_public.cpp. Every
// other operation is CNG's. Two rules keep the cipher right on every CNG: each Run works on a
// fresh duplicate of the content key, and the chain value is taken from the ciphertext, never
// read back from the IV buffer CNG was given.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "base/bytes.h"
#include "base/secure.h"
#include "crypto/backend.h"
#include "crypto/handle_pool.h"
#include "crypto/rsa_public.h"

namespace karvelin::backend {

const char kName[] = "cng";

namespace {

bool Succeeded(NTSTATUS status) { return BCRYPT_SUCCESS(status); }

// The algorithm providers, opened once for the process; CNG lets any thread use them.
struct Providers {
  Providers() {
    if (!Succeeded(BCryptOpenAlgorithmProvider(&rsa, BCRYPT_RSA_ALGORITHM, nullptr, 0))) rsa = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&md5, BCRYPT_MD5_ALGORITHM, nullptr, 0))) md5 = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) sha256 = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&tripleDes, BCRYPT_3DES_ALGORITHM, nullptr, 0)) ||
        !Succeeded(BCryptSetProperty(tripleDes, BCRYPT_CHAINING_MODE,
                                     reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                     sizeof BCRYPT_CHAIN_MODE_CBC, 0))) {
      tripleDes = nullptr;
    }
  }
  // Left open: the process's end closes them, and closing from a DLL's unloading is unsafe.
  BCRYPT_ALG_HANDLE rsa = nullptr;
  BCRYPT_ALG_HANDLE md5 = nullptr;
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  BCRYPT_ALG_HANDLE tripleDes = nullptr;
};

const Providers& Opened() {
  static const Providers providers;
  return providers;
}

PUCHAR Input(const std::uint8_t* data) { return const_cast<PUCHAR>(data); }

// Where a record's number starts when only its last `length` bytes may be nonzero; null when a
// byte before them is set.
template <std::size_t N>
const std::uint8_t* LastBytes(const std::array<std::uint8_t, N>& field, std::size_t length) {
  if (length > N) return nullptr;
  for (std::size_t i = 0; i < N - length; ++i) {
    if (field[i] != 0) return nullptr;
  }
  return field.data() + (N - length);
}

// The significant bytes of the public exponent; 0 when it is zero.
std::size_t ExponentLength(const RsaNumber& exponent) {
  std::size_t skip = 0;
  while (skip < exponent.size() && exponent[skip] == 0) ++skip;
  return exponent.size() - skip;
}

struct KeyHandleDestroyer {
  void operator()(BCRYPT_KEY_HANDLE handle) const { BCryptDestroyKey(handle); }
};

}  // namespace

// CNG's form of a key: the key blob it was imported from, and idle handles imported from it
// (handle_pool.h). A handle serves one operation at a time; the first was imported at load, which
// proved that CNG takes the key, and more are imported when threads use the key at once.
struct RsaKey {
  RsaKey() = default;
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;
  ~RsaKey() { Wipe(blob.data(), blob.size()); }
  BCRYPT_KEY_HANDLE ImportHandle() const {
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (Opened().rsa == nullptr ||
        !Succeeded(BCryptImportKeyPair(Opened().rsa, nullptr, blobType, &handle, Input(blob.data()),
                                       static_cast<ULONG>(blob.size()), 0))) {
      return nullptr;
    }
    return handle;
  }
  const wchar_t* blobType = nullptr;
  std::vector<std::uint8_t> blob;
  std::size_t modulusBytes = 0;
  RsaPublicNumbers numbers;  // public keys only: for checking signatures
  mutable HandlePool<BCRYPT_KEY_HANDLE, KeyHandleDestroyer> handles;
};

namespace {

std::shared_ptr<RsaKey> Import(const wchar_t* blobType, std::vector<std::uint8_t> blob, std::size_t modulusBytes) {
  auto key = std::make_shared<RsaKey>();
  key->blobType = blobType;
  key->blob = std::move(blob);
  key->modulusBytes = modulusBytes;
  BCRYPT_KEY_HANDLE first = key->ImportHandle();
  if (first == nullptr) return nullptr;
  key->handles.Give(first);
  return key;
}

// A handle of the key for the length of one operation: an idle one, or a new import.
class LeasedHandle : public Lease<BCRYPT_KEY_HANDLE, KeyHandleDestroyer> {
 public:
  explicit LeasedHandle(const RsaKey& key) : Lease(key.handles, [&key] { return key.ImportHandle(); }) {}
};

void WriteBlobHeader(ByteWriter& writer, ULONG magic, std::uint16_t bits, std::size_t exponentLength,
                     std::size_t modulusBytes, std::size_t primeBytes) {
  writer.WriteU32LE(magic);
  writer.WriteU32LE(bits);
  writer.WriteU32LE(static_cast<std::uint32_t>(exponentLength));
  writer.WriteU32LE(static_cast<std::uint32_t>(modulusBytes));
  writer.WriteU32LE(static_cast<std::uint32_t>(primeBytes));
  writer.WriteU32LE(static_cast<std::uint32_t>(primeBytes));
}

constexpr std::size_t kBlobHeaderSize = 6 * 4;

}  // namespace

RsaKeyHandle ImportPublicKey(const RsaPublicKeyRecord& record) {
  const std::size_t modulusBytes = ModulusBytes(record.modulusBits);
  const std::size_t exponentLength = ExponentLength(record.publicExponent);
  const std::uint8_t* modulus = LastBytes(record.modulus, modulusBytes);
  if (exponentLength == 0 || modulus == nullptr) return nullptr;

  std::vector<std::uint8_t> blob(kBlobHeaderSize + exponentLength + modulusBytes);
  ByteWriter writer(blob);
  WriteBlobHeader(writer, BCRYPT_RSAPUBLIC_MAGIC, record.modulusBits, exponentLength, modulusBytes, 0);
  writer.WriteBytes(std::span(record.publicExponent.data() + (kRsaNumberSize - exponentLength), exponentLength));
  writer.WriteBytes(std::span(modulus, modulusBytes));
  if (!writer.ok()) return nullptr;

  std::shared_ptr<RsaKey> key = Import(BCRYPT_RSAPUBLIC_BLOB, std::move(blob), modulusBytes);
  if (key == nullptr || !key->numbers.Prepare(record.modulus, record.publicExponent, modulusBytes)) return nullptr;
  return key;
}

namespace {

// The full private blob of a record: e, n, p, q, dp, dq, qinv, d, each big-endian. Empty when a
// number does not fit the sizes the bit count gives.
std::vector<std::uint8_t> PrivateBlob(const RsaPrivateKeyRecord& record) {
  const std::size_t modulusBytes = ModulusBytes(record.modulusBits);
  const std::size_t primeBytes = (modulusBytes + 1) / 2;
  const std::size_t exponentLength = ExponentLength(record.publicExponent);
  const std::uint8_t* modulus = LastBytes(record.modulus, modulusBytes);
  const std::uint8_t* privateExponent = LastBytes(record.privateExponent, modulusBytes);
  const std::uint8_t* halves[] = {LastBytes(record.prime1, primeBytes), LastBytes(record.prime2, primeBytes),
                                  LastBytes(record.exponent1, primeBytes), LastBytes(record.exponent2, primeBytes),
                                  LastBytes(record.coefficient, primeBytes)};
  if (exponentLength == 0 || modulus == nullptr || privateExponent == nullptr) return {};
  for (const std::uint8_t* half : halves) {
    if (half == nullptr) return {};
  }

  std::vector<std::uint8_t> blob(kBlobHeaderSize + exponentLength + 2 * modulusBytes + 5 * primeBytes);
  ByteWriter writer(blob);
  WriteBlobHeader(writer, BCRYPT_RSAFULLPRIVATE_MAGIC, record.modulusBits, exponentLength, modulusBytes, primeBytes);
  writer.WriteBytes(std::span(record.publicExponent.data() + (kRsaNumberSize - exponentLength), exponentLength));
  writer.WriteBytes(std::span(modulus, modulusBytes));
  for (const std::uint8_t* half : halves) writer.WriteBytes(std::span(half, primeBytes));
  writer.WriteBytes(std::span(privateExponent, modulusBytes));
  if (!writer.ok()) {
    Wipe(blob.data(), blob.size());
    return {};
  }
  return blob;
}

// Whether two big-endian numbers are equal, whatever leading zero bytes either has.
bool SameNumber(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  while (!a.empty() && a.front() == 0) a = a.subspan(1);
  while (!b.empty() && b.front() == 0) b = b.subspan(1);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

RsaKeyHandle ImportPrivateKey(const RsaPrivateKeyRecord& record) {
  std::vector<std::uint8_t> blob = PrivateBlob(record);
  if (blob.empty()) return nullptr;
  return Import(BCRYPT_RSAFULLPRIVATE_BLOB, std::move(blob), ModulusBytes(record.modulusBits));
}

bool PrivateNumbersAgree(const RsaPrivateKeyRecord& record) {
  // Some CNGs make the key from e, n, p and q alone and compute the rest themselves, others take
  // the record's numbers as they are. The numbers of the key as CNG holds it must be the record's:
  // then every CNG signs with the record's Chinese remainder numbers, and numbers that do not agree
  // show in the test signature.
  const RsaKeyHandle key = ImportPrivateKey(record);
  if (key == nullptr) return false;
  const LeasedHandle handle(*key);
  ULONG size = 0;
  if (handle.get() == nullptr ||
      !Succeeded(BCryptExportKey(handle.get(), nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, nullptr, 0, &size, 0))) {
    return false;
  }
  std::vector<std::uint8_t> held(size);
  const bool exported =
      Succeeded(BCryptExportKey(handle.get(), nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, held.data(), size, &size, 0));
  held.resize(exported ? size : 0);
  ByteReader reader(held);
  std::uint32_t magic = 0, bits = 0, exponentBytes = 0, modulusBytes = 0, prime1Bytes = 0, prime2Bytes = 0;
  bool ok = exported && reader.ReadU32LE(&magic) && reader.ReadU32LE(&bits) && reader.ReadU32LE(&exponentBytes) &&
            reader.ReadU32LE(&modulusBytes) && reader.ReadU32LE(&prime1Bytes) && reader.ReadU32LE(&prime2Bytes) &&
            prime1Bytes == prime2Bytes;
  std::span<const std::uint8_t> skipped;
  ok = ok && reader.ReadView(exponentBytes, &skipped) && reader.ReadView(modulusBytes, &skipped);
  const RsaHalfNumber* halves[] = {&record.prime1, &record.prime2, &record.exponent1, &record.exponent2,
                                   &record.coefficient};
  for (const RsaHalfNumber* half : halves) {
    std::span<const std::uint8_t> number;
    ok = ok && reader.ReadView(prime1Bytes, &number) && SameNumber(number, *half);
  }
  Wipe(held.data(), held.size());
  return ok;
}

bool SignMd5DigestInfo(const RsaKey& key, std::span<const std::uint8_t, kMd5DigestInfoSize> digestInfo,
                       std::uint8_t* out, std::size_t* outLength) {
  // CNG builds the MD5 DigestInfo from the digest itself: only the digest goes in.
  *outLength = 0;
  const std::span<const std::uint8_t> prefix = digestInfo.first<kMd5DigestInfoPrefix.size()>();
  const std::span<const std::uint8_t> digest = digestInfo.last<kMd5DigestSize>();
  if (!std::equal(prefix.begin(), prefix.end(), kMd5DigestInfoPrefix.begin()) || key.modulusBytes > kRsaNumberSize) {
    return false;
  }
  const LeasedHandle handle(key);
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_MD5_ALGORITHM};
  ULONG produced = 0;
  if (handle.get() == nullptr ||
      !Succeeded(BCryptSignHash(handle.get(), &padding, Input(digest.data()), static_cast<ULONG>(digest.size()), out,
                                static_cast<ULONG>(kRsaNumberSize), &produced, BCRYPT_PAD_PKCS1))) {
    return false;
  }
  *outLength = produced;
  return true;
}

bool RecoverSigned(const RsaKey& key, const std::uint8_t* signature, std::size_t length, std::uint8_t* out,
                   std::size_t* outLength) {
  *outLength = 0;
  std::uint8_t block[kRsaNumberSize];
  return key.numbers.Apply(signature, length, block) && DecodeSignatureBlock(block, key.modulusBytes, out, outLength);
}

bool WrapKey(const RsaKey& key, const std::uint8_t* data, std::size_t length, std::uint8_t* out,
             std::size_t* outLength) {
  *outLength = 0;
  const LeasedHandle handle(key);
  ULONG produced = 0;
  if (handle.get() == nullptr || length > kRsaNumberSize ||
      !Succeeded(BCryptEncrypt(handle.get(), Input(data), static_cast<ULONG>(length), nullptr, nullptr, 0, out,
                               static_cast<ULONG>(kRsaNumberSize), &produced, BCRYPT_PAD_PKCS1))) {
    return false;
  }
  *outLength = produced;
  return true;
}

bool UnwrapKey(const RsaKey& key, const std::uint8_t* wrapped, std::size_t length, std::uint8_t* out,
               std::size_t* outLength) {
  *outLength = 0;
  if (length > key.modulusBytes) return false;
  // CNG takes exactly the modulus length; a shorter block is the same number with leading zeros.
  std::uint8_t block[kRsaNumberSize] = {};
  std::memcpy(block + (key.modulusBytes - length), wrapped, length);
  const LeasedHandle handle(key);
  ULONG produced = 0;
  const bool ok = handle.get() != nullptr &&
                  Succeeded(BCryptDecrypt(handle.get(), block, static_cast<ULONG>(key.modulusBytes), nullptr, nullptr,
                                          0, out, static_cast<ULONG>(kRsaNumberSize), &produced, BCRYPT_PAD_PKCS1));
  if (!ok) {
    Wipe(out, kRsaNumberSize);
    return false;
  }
  *outLength = produced;
  return true;
}

bool RandomBytes(std::uint8_t* buffer, std::size_t count) {
  while (count != 0) {
    const ULONG piece = count > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(count);
    if (!Succeeded(BCryptGenRandom(nullptr, buffer, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    buffer += piece;
    count -= piece;
  }
  return true;
}

template <HashAlgorithm Algorithm>
struct Hash<Algorithm>::State {
  BCRYPT_HASH_HANDLE handle = nullptr;
  void Close() {
    if (handle != nullptr) BCryptDestroyHash(handle);
    handle = nullptr;
  }
};

template <HashAlgorithm Algorithm>
Hash<Algorithm>::~Hash() {
  if (state_ != nullptr) state_->Close();
  delete state_;
}

template <HashAlgorithm Algorithm>
bool Hash<Algorithm>::Start() {
  if (state_ == nullptr) state_ = new (std::nothrow) State;
  if (state_ == nullptr) return false;
  state_->Close();
  BCRYPT_ALG_HANDLE algorithm = Algorithm == HashAlgorithm::kMd5 ? Opened().md5 : Opened().sha256;
  if (algorithm == nullptr || !Succeeded(BCryptCreateHash(algorithm, &state_->handle, nullptr, 0, nullptr, 0, 0))) {
    state_->handle = nullptr;
    return false;
  }
  return true;
}

template <HashAlgorithm Algorithm>
bool Hash<Algorithm>::Add(const std::uint8_t* data, std::size_t length) {
  if (state_ == nullptr || state_->handle == nullptr) return false;
  while (length != 0) {
    const ULONG piece = length > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(length);
    if (!Succeeded(BCryptHashData(state_->handle, Input(data), piece, 0))) return false;
    data += piece;
    length -= piece;
  }
  return true;
}

template <HashAlgorithm Algorithm>
bool Hash<Algorithm>::Finish(std::uint8_t* digest) {
  if (state_ == nullptr || state_->handle == nullptr) return false;
  const bool ok = Succeeded(BCryptFinishHash(state_->handle, digest, static_cast<ULONG>(kSize), 0));
  state_->Close();  // a finished hash cannot be used again
  return ok;
}

template class Hash<HashAlgorithm::kMd5>;
template class Hash<HashAlgorithm::kSha256>;

struct TripleDesCbc::State {
  BCRYPT_KEY_HANDLE key = nullptr;  // never used itself: each Run works on a duplicate
  std::uint8_t chain[8] = {};       // the IV, then the last ciphertext block
  bool encrypt = true;
};

TripleDesCbc::~TripleDesCbc() {
  Clear();
  delete state_;
}

bool TripleDesCbc::Start(const std::uint8_t* key, const std::uint8_t* iv, bool encrypt) {
  if (state_ == nullptr) state_ = new (std::nothrow) State;
  if (state_ == nullptr) return false;
  Clear();
  if (Opened().tripleDes == nullptr ||
      !Succeeded(BCryptGenerateSymmetricKey(Opened().tripleDes, &state_->key, nullptr, 0, Input(key), 24, 0))) {
    state_->key = nullptr;
    return false;
  }
  std::memcpy(state_->chain, iv, sizeof state_->chain);
  state_->encrypt = encrypt;
  return true;
}

bool TripleDesCbc::Run(const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
  constexpr std::size_t kBlock = 8;
  if (state_ == nullptr || state_->key == nullptr || length % kBlock != 0 || length > ULONG_MAX) return false;
  if (length == 0) return true;
  BCRYPT_KEY_HANDLE copy = nullptr;
  if (!Succeeded(BCryptDuplicateKey(state_->key, &copy, nullptr, 0, 0))) return false;
  std::uint8_t iv[kBlock];
  std::uint8_t next[kBlock] = {};
  std::memcpy(iv, state_->chain, kBlock);
  if (!state_->encrypt) std::memcpy(next, in + (length - kBlock), kBlock);  // before `out` may overwrite it
  ULONG produced = 0;
  const ULONG size = static_cast<ULONG>(length);
  const NTSTATUS status = state_->encrypt
                              ? BCryptEncrypt(copy, Input(in), size, nullptr, iv, kBlock, out, size, &produced, 0)
                              : BCryptDecrypt(copy, Input(in), size, nullptr, iv, kBlock, out, size, &produced, 0);
  BCryptDestroyKey(copy);
  Wipe(iv, sizeof iv);
  if (!Succeeded(status) || produced != size) return false;
  if (state_->encrypt) std::memcpy(next, out + (length - kBlock), kBlock);
  std::memcpy(state_->chain, next, kBlock);
  return true;
}

void TripleDesCbc::Clear() {
  if (state_ == nullptr) return;
  if (state_->key != nullptr) BCryptDestroyKey(state_->key);
  state_->key = nullptr;
  Wipe(state_->chain, sizeof state_->chain);
}

}  // namespace karvelin::backend
