// The exit's reader of a private key file, ReadPrivateKeyFile, on any file contents. The first
// input byte picks the queue manager the file is read for (and so the file's name); the rest is
// the file. The reader's status is the parser's on the same bytes; what it accepts is checked
// against the parser without the exit's checks, as the key tool splits files, and the keys it
// accepted are prepared and used once, as the security exit would.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/status.h"
#include "fuzz_support.h"
#include "keys/key_files.h"

namespace karvelin::fuzz {

namespace {

// Names the file's field must hold exactly, a prefix of one, none, and one that fills the field.
constexpr std::array<std::string_view, 4> kQueueManagers = {"QM1", "QM", "",
                                                            "QUEUE.MANAGER.WITH.A.NAME.OF.FORTY.EIGHT.LETTERS"};
static_assert(kQueueManagers[3].size() == kNameFieldQueueManager);

bool SameRecord(const RsaPrivateKeyRecord& a, const RsaPrivateKeyRecord& b) {
  return a.modulusBits == b.modulusBits && a.modulus == b.modulus && a.publicExponent == b.publicExponent &&
         a.privateExponent == b.privateExponent && a.prime1 == b.prime1 && a.prime2 == b.prime2 &&
         a.exponent1 == b.exponent1 && a.exponent2 == b.exponent2 && a.coefficient == b.coefficient;
}

// The name field of a private key file that is long enough to have one.
std::span<const std::uint8_t> NameField(std::span<const std::uint8_t> contents) {
  return contents.subspan(sizeof kQueueManagerTag, kNameFieldQueueManager);
}

}  // namespace

}  // namespace karvelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin;
  using namespace karvelin::fuzz;
  SetUpLibrary();
  if (size == 0 || size > kMaxInputSize) return 0;
  TrimLog();

  const std::string_view queueManager = kQueueManagers[data[0] % kQueueManagers.size()];
  const std::span<const std::uint8_t> contents(data + 1, size - 1);
  const std::string path = KeyFolder() + std::string(queueManager) + kPrivateKeyFileSuffix;
  KARVELIN_FUZZ_CHECK(WriteWholeFile(path, contents));

  const KeySource source{KeyFolder(), queueManager, kChannel};
  KeyStore store;
  const int read = ReadPrivateKeyFile(source, &store);
  KARVELIN_FUZZ_CHECK(IsKnownStatus(read));

  // Reading the file from disk gives what the parser gives for its bytes.
  PrivateKeyFileFields checked;
  KARVELIN_FUZZ_CHECK(ParsePrivateKeyFile(contents, {.queueManagerName = queueManager, .keySizes = KeySizes::kSound},
                                          &checked) == read);

  PrivateKeyFileFields view;
  const int split = ParsePrivateKeyFile(contents, {}, &view);
  KARVELIN_FUZZ_CHECK(split != status::kQueueManagerMismatch && split != status::kPrivateKeyFileBadKey);
  const bool parsed = split == status::kOk;
  // Possible keys: the public keys' sizes and numbers (odd modulus, odd exponent from 3 and below
  // the modulus), the private record's size and odd modulus.
  const bool sound = parsed && HasSoundNumbers(view.authorityKey) && HasSoundNumbers(view.ownPublicKey) &&
                     HasSoundSize(view.ownPrivateKey.modulusBits, view.ownPrivateKey.modulus) &&
                     (view.ownPrivateKey.modulus.back() & 1) == 1;
  const bool named = parsed && NameFieldHolds(NameField(contents), queueManager);
  // The exit's checks only add to the layout: the exit takes a file exactly when the layout alone
  // splits it, it names this queue manager and its keys are possible; then both read the same keys.
  KARVELIN_FUZZ_CHECK((read == status::kOk) == (sound && named));
  if (read != status::kOk) return 0;
  KARVELIN_FUZZ_CHECK(store.authorityKey == view.authorityKey);
  KARVELIN_FUZZ_CHECK(store.ownPublicKey == view.ownPublicKey);
  KARVELIN_FUZZ_CHECK(SameRecord(store.ownPrivateKey, view.ownPrivateKey));

  // The keys as the exit prepares and uses them; made-up numbers must fail cleanly, not crash.
  PrepareKeys(&store);
  const PublicKey ownPublic = PublicKey::FromRecord(store.ownPublicKey);
  const PublicKey authority = PublicKey::FromRecord(store.authorityKey);
  if (store.ownPrivate.usable()) {
    KARVELIN_FUZZ_CHECK(store.ownPrivate.modulusBytes() == ModulusBytes(store.ownPrivateKey.modulusBits));
    std::uint8_t signature[kMaxSignatureSize] = {};
    std::uint32_t signatureLength = 0;
    const int signedStatus = SignBlock(contents.data(), contents.size(), store.ownPrivate, signature, &signatureLength);
    KARVELIN_FUZZ_CHECK(signedStatus == status::kOk || signedStatus == status::kPrivateKeyFailed);
    if (signedStatus == status::kOk) {
      KARVELIN_FUZZ_CHECK(signatureLength <= kMaxSignatureSize);
      const int verified =
          VerifyBlockSignature(contents.data(), contents.size(), signature, signatureLength, ownPublic);
      KARVELIN_FUZZ_CHECK(IsKnownStatus(verified));
    }
  }
  (void)authority;
  return 0;
}
