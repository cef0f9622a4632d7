// What the key tool imports, on any bytes, the way its commands take them: a PEM key in both modes
// (key pair, and public key or the public half of a key pair) with the records made from it; a
// private key file split with ParsePrivateKeyFile by its layout alone; and every 531-byte record of
// a public key file split the same way with ParseChannelRecord and checked with
// VerifyChannelRecord against the real authority.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "fuzz_support.h"
#include "keys/key_files.h"
#include "keytool/key_material.h"

namespace karvelin::fuzz {

namespace {

// As the tool describes a stored key: an OpenSSL key made from the record, and its fingerprint.
void DescribeRecord(const RsaPublicKeyRecord& record) {
  const PkeyHandle key = keytool::FromPublicRecord(record);
  if (key == nullptr) return;
  KARVELIN_FUZZ_CHECK(HasSoundSize(record.modulusBits, record.modulus));
  KARVELIN_FUZZ_CHECK(!keytool::Fingerprint(key.get()).empty());
}

void ImportPem(const std::string& text) {
  std::string error;
  const PkeyHandle pair = keytool::ParsePem(text, true, &error);
  if (pair == nullptr) {
    KARVELIN_FUZZ_CHECK(!error.empty());
  } else {
    RsaPrivateKeyRecord record;
    if (keytool::ToPrivateRecord(pair.get(), &record, &error)) {
      KARVELIN_FUZZ_CHECK(record.modulusBits >= keytool::kMinKeyBits && record.modulusBits <= keytool::kMaxKeyBits);
      KARVELIN_FUZZ_CHECK(HasSoundSize(record.modulusBits, record.modulus));
      const PrivateKey key = PrivateKey::FromRecord(record);
      (void)key;
      DescribeRecord(PublicPart(record));
    }
    (void)keytool::PrivateKeyPem(pair.get());
  }

  bool wasPrivate = false;
  const PkeyHandle publicKey = keytool::ParsePem(text, false, &error, &wasPrivate);
  // Whatever serves as a key pair also serves where a public key is asked for.
  if (pair != nullptr) KARVELIN_FUZZ_CHECK(publicKey != nullptr);
  if (publicKey == nullptr) return;
  RsaPublicKeyRecord record;
  if (keytool::ToPublicRecord(publicKey.get(), &record, &error)) {
    KARVELIN_FUZZ_CHECK(HasSoundSize(record.modulusBits, record.modulus));
    DescribeRecord(record);
  }
  (void)keytool::Fingerprint(publicKey.get());
  (void)keytool::PublicKeyPem(publicKey.get());
}

void ImportPrivateKeyFile(std::span<const std::uint8_t> bytes) {
  PrivateKeyFileFields view;
  const int split = ParsePrivateKeyFile(bytes, {}, &view);
  if (split != status::kOk) {
    // Without the exit's checks only the layout can fail.
    KARVELIN_FUZZ_CHECK(split == status::kQueueManagerTagMissing || split == status::kAuthorityKeyTagMissing ||
                        split == status::kOwnPublicKeyTagMissing || split == status::kOwnPrivateKeyTagMissing ||
                        split == status::kPrivateKeyFileShort);
    return;
  }
  KARVELIN_FUZZ_CHECK(bytes.size() >= kPrivateKeyFileSize);
  KARVELIN_FUZZ_CHECK(view.queueManagerName.size() == kNameFieldQueueManager);
  KARVELIN_FUZZ_CHECK(NameFieldText(view.queueManagerName).size() <= kNameFieldQueueManager);
  DescribeRecord(view.authorityKey);
  DescribeRecord(view.ownPublicKey);
  (void)(view.ownPublicKey == PublicPart(view.ownPrivateKey));
}

void ImportPublicKeyFile(std::span<const std::uint8_t> bytes, const PublicKey& authority) {
  for (std::size_t offset = 0; offset < bytes.size(); offset += kChannelRecordSize) {
    const std::span<const std::uint8_t> record =
        bytes.subspan(offset, std::min(kChannelRecordSize, bytes.size() - offset));
    ChannelRecordView view;
    if (ParseChannelRecord(record, KeySizes::kAsStored, &view) != status::kOk) continue;
    KARVELIN_FUZZ_CHECK(record.size() == kChannelRecordSize);
    KARVELIN_FUZZ_CHECK(view.channelName.size() == kNameFieldChannel);
    KARVELIN_FUZZ_CHECK(view.partnerName.size() == kNameFieldQueueManager);
    KARVELIN_FUZZ_CHECK(view.partnerKeyBytes.size() == kRsaPublicKeyRecordSize);
    KARVELIN_FUZZ_CHECK(view.signature.size() == kMaxSignatureSize);
    KARVELIN_FUZZ_CHECK(NameFieldText(view.channelName).size() <= kNameFieldChannel);
    KARVELIN_FUZZ_CHECK(NameFieldText(view.partnerName).size() <= kNameFieldQueueManager);
    DescribeRecord(view.partnerKey);
    const int verified = VerifyChannelRecord(view, authority);
    KARVELIN_FUZZ_CHECK(IsKnownStatus(verified));
  }
}

}  // namespace

}  // namespace karvelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin;
  using namespace karvelin::fuzz;
  SetUpLibrary();
  static const PublicKey authority = PublicKey::FromRecord(AuthorityKeys().publicRecord);
  if (size > kMaxInputSize) return 0;
  TrimLog();

  // The file parsers take any bytes; the PEM reader only what has PEM armour, as the tool tells a
  // PEM file by it (and OpenSSL would look for nothing else).
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find("-----BEGIN ") != std::string::npos) ImportPem(text);
  ImportPrivateKeyFile(bytes);
  ImportPublicKeyFile(bytes, authority);
  return 0;
}
