// SealContent and OpenContent beside a baseline that does the same work straight on OpenSSL's EVP
// interface with everything prepared once: sign MD5-RSA, draw key and IV, wrap the key, encrypt
// DES-EDE3-CBC; and the reverse, verifying by recovering the DigestInfo.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_keys.h"
#include "crypto/envelope.h"
#include "pairs.h"

namespace karvelin::bench {
namespace {

constexpr std::size_t kLengths[] = {16, 284, 1024, 4096, 32 * 1024, 1024 * 1024};

struct Keys {
  Keys() {
    const BenchKey ownKey = NewBenchKey();
    const BenchKey partnerKey = NewBenchKey();
    own = ownKey.pkey;
    partner = partnerKey.pkey;
    ownPrivate = PrivateKey::FromRecord(ownKey.privateRecord);
    ownPublic = PublicKey::FromRecord(ownKey.publicRecord);
    partnerPrivate = PrivateKey::FromRecord(partnerKey.privateRecord);
    partnerPublic = PublicKey::FromRecord(partnerKey.publicRecord);
  }
  PkeyHandle own;
  PkeyHandle partner;
  PrivateKey ownPrivate;
  PublicKey ownPublic;
  PrivateKey partnerPrivate;
  PublicKey partnerPublic;
};

const Keys& TheKeys() {
  static const Keys keys;
  return keys;
}

// One content and its buffers; the sealed form is made once so that opening can be measured.
struct Workload {
  explicit Workload(std::size_t length)
      : content(length),
        work(length),
        ciphertext(CiphertextLength(length)),
        sealedOut(CiphertextLength(length)),
        opened(CiphertextLength(length)) {
    for (std::size_t i = 0; i < length; ++i) content[i] = static_cast<std::uint8_t>(i * 7);
    std::memcpy(work.data(), content.data(), length);
    std::uint32_t produced = 0;
    if (SealContent(ciphertext.data(), &produced, work.data(), static_cast<std::uint32_t>(length),
                    TheKeys().partnerPublic, TheKeys().ownPrivate, &block) != 0) {
      std::fprintf(stderr, "seal failed\n");
      std::exit(1);
    }
    ciphertextLength = produced;
  }
  std::vector<std::uint8_t> content;
  std::vector<std::uint8_t> work;
  std::vector<std::uint8_t> ciphertext;  // sealed once, for the opening runs
  std::vector<std::uint8_t> sealedOut;   // where the sealing runs write
  std::vector<std::uint8_t> opened;
  std::uint32_t ciphertextLength = 0;
  SealedBlock block;
};

void LibrarySeal(Workload& w) {
  // The seal wipes its content, so each run starts from a fresh copy (the baseline copies too).
  std::memcpy(w.work.data(), w.content.data(), w.content.size());
  std::uint32_t produced = 0;
  SealedBlock block;
  if (SealContent(w.sealedOut.data(), &produced, w.work.data(), static_cast<std::uint32_t>(w.content.size()),
                  TheKeys().partnerPublic, TheKeys().ownPrivate, &block) != 0) {
    std::abort();
  }
  benchmark::DoNotOptimize(block);
}

void LibraryOpen(Workload& w) {
  std::uint32_t produced = 0;
  if (OpenContent(w.opened.data(), &produced, w.ciphertext.data(), w.ciphertextLength, TheKeys().ownPublic,
                  TheKeys().partnerPrivate, w.block) != 0) {
    std::abort();
  }
  benchmark::DoNotOptimize(produced);
}

// The baseline: OpenSSL with its contexts and algorithms prepared once.
struct Baseline {
  Baseline() {
    md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    cipherAlgorithm = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    cipher = EVP_CIPHER_CTX_new();
    sign = Context(TheKeys().own.get(), EVP_PKEY_sign_init);
    EVP_PKEY_CTX_set_signature_md(sign, md5);
    wrap = Context(TheKeys().partner.get(), EVP_PKEY_encrypt_init);
    unwrap = Context(TheKeys().partner.get(), EVP_PKEY_decrypt_init);
    recover = Context(TheKeys().own.get(), EVP_PKEY_verify_recover_init);
  }
  static EVP_PKEY_CTX* Context(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*)) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    if (context == nullptr || init(context) != 1 || EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) != 1) {
      std::abort();
    }
    return context;
  }
  EVP_MD* md5;
  EVP_CIPHER* cipherAlgorithm;
  EVP_CIPHER_CTX* cipher;
  EVP_PKEY_CTX* sign;
  EVP_PKEY_CTX* wrap;
  EVP_PKEY_CTX* unwrap;
  EVP_PKEY_CTX* recover;
};

Baseline& TheBaseline() {
  static Baseline baseline;
  return baseline;
}

void BaselineSeal(Workload& w) {
  Baseline& b = TheBaseline();
  std::memcpy(w.work.data(), w.content.data(), w.content.size());
  unsigned char digest[16];
  unsigned int digestLength = 0;
  unsigned char signature[128];
  std::size_t signatureLength = sizeof signature;
  unsigned char key[24];
  unsigned char iv[8];
  unsigned char wrapped[128];
  std::size_t wrappedLength = sizeof wrapped;
  int first = 0;
  int last = 0;
  if (EVP_Digest(w.work.data(), w.work.size(), digest, &digestLength, b.md5, nullptr) != 1 ||
      EVP_PKEY_sign(b.sign, signature, &signatureLength, digest, digestLength) != 1 ||
      RAND_priv_bytes(key, sizeof key) != 1 || RAND_priv_bytes(iv, sizeof iv) != 1 ||
      EVP_PKEY_encrypt(b.wrap, wrapped, &wrappedLength, key, sizeof key) != 1 ||
      EVP_EncryptInit_ex(b.cipher, b.cipherAlgorithm, nullptr, key, iv) != 1 ||
      EVP_EncryptUpdate(b.cipher, w.sealedOut.data(), &first, w.work.data(), static_cast<int>(w.work.size())) != 1 ||
      EVP_EncryptFinal_ex(b.cipher, w.sealedOut.data() + first, &last) != 1) {
    std::abort();
  }
  benchmark::DoNotOptimize(signature);
  benchmark::DoNotOptimize(wrapped);
}

void BaselineOpen(Workload& w) {
  Baseline& b = TheBaseline();
  unsigned char key[128];
  std::size_t keyLength = sizeof key;
  int first = 0;
  int last = 0;
  unsigned char digest[16];
  unsigned int digestLength = 0;
  unsigned char recovered[128];
  std::size_t recoveredLength = sizeof recovered;
  if (EVP_PKEY_decrypt(b.unwrap, key, &keyLength, w.block.wrappedKey.data(), w.block.wrappedKeyLength) != 1 ||
      EVP_DecryptInit_ex(b.cipher, b.cipherAlgorithm, nullptr, key, w.block.iv.data()) != 1 ||
      EVP_DecryptUpdate(b.cipher, w.opened.data(), &first, w.ciphertext.data(), static_cast<int>(w.ciphertextLength)) !=
          1 ||
      EVP_DecryptFinal_ex(b.cipher, w.opened.data() + first, &last) != 1 ||
      EVP_Digest(w.opened.data(), static_cast<std::size_t>(first + last), digest, &digestLength, b.md5, nullptr) != 1 ||
      EVP_PKEY_verify_recover(b.recover, recovered, &recoveredLength, w.block.signature.data(),
                              w.block.signatureLength) != 1 ||
      recoveredLength != 34 || std::memcmp(recovered + 18, digest, 16) != 0) {
    std::abort();
  }
  benchmark::DoNotOptimize(recovered);
}

Workload& WorkloadOf(std::size_t length) {
  static std::vector<std::unique_ptr<Workload>> workloads;
  for (auto& w : workloads) {
    if (w->content.size() == length) return *w;
  }
  workloads.push_back(std::make_unique<Workload>(length));
  return *workloads.back();
}

void Run(benchmark::State& state, void (*operation)(Workload&)) {
  Workload& w = WorkloadOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) operation(w);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SealContent(benchmark::State& state) { Run(state, LibrarySeal); }
void BM_BaselineSeal(benchmark::State& state) { Run(state, BaselineSeal); }
void BM_OpenContent(benchmark::State& state) { Run(state, LibraryOpen); }
void BM_BaselineOpen(benchmark::State& state) { Run(state, BaselineOpen); }

void Lengths(benchmark::internal::Benchmark* benchmark) {
  for (std::size_t length : kLengths) benchmark->Arg(static_cast<std::int64_t>(length));
}

BENCHMARK(BM_SealContent)->Apply(Lengths);
BENCHMARK(BM_BaselineSeal)->Apply(Lengths);
BENCHMARK(BM_OpenContent)->Apply(Lengths);
BENCHMARK(BM_BaselineOpen)->Apply(Lengths);

void EnvelopePairs() {
  for (const char* operation : {"seal", "open"}) {
    for (std::size_t length : kLengths) {
      Workload* w = &WorkloadOf(length);
      const bool seal = std::strcmp(operation, "seal") == 0;
      AddPair({operation, length, seal ? std::function<void()>([w] { LibrarySeal(*w); }) : [w] { LibraryOpen(*w); },
               seal ? std::function<void()>([w] { BaselineSeal(*w); }) : [w] { BaselineOpen(*w); }});
    }
  }
}

const bool registered = RegisterPairs(EnvelopePairs);

}  // namespace
}  // namespace karvelin::bench
