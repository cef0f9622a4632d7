// The readers of profile 2's key files, on any file contents, as LoadProfile2Keys reads them from
// the key folder. The first input byte picks the file (bit 0: the key file NAME.P2K, or the
// partner file NAME.P2P) and, for the key file, the queue manager it is read for; the rest is the
// file. The other file is a sound one, made with the fuzzing keys. What the loader gives is
// checked against the parser and the checks on the same bytes, and a file the parser takes must
// be the one its builder makes from what it read: the format has one encoding.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "fuzz_support.h"
#include "keys/profile2_keys.h"

namespace karvelin::fuzz {

namespace {

// Names the key file's name must be exactly, a prefix of one, and one that fills the field.
constexpr std::array<std::string_view, 4> kQueueManagers = {"QM2", "QM", "QM22",
                                                            "QUEUE.MANAGER.WITH.A.NAME.OF.FORTY.EIGHT.LETTERS"};
static_assert(kQueueManagers[3].size() == kNameFieldQueueManager);

std::array<std::uint8_t, 32> AuthorityKey() {
  std::array<std::uint8_t, 32> key{};
  KARVELIN_FUZZ_CHECK(Ed25519PublicFromPrivate(kProfile2AuthoritySeed, key) == status::kOk);
  return key;
}

// The sound files of QM2: its key file, and a partner file with QM1's record for the channel.
const std::vector<std::uint8_t>& SoundKeyFile() {
  static const std::vector<std::uint8_t> file = [] {
    std::array<std::uint8_t, kProfile2KeyFileMaxSize> out{};
    std::size_t length = 0;
    KARVELIN_FUZZ_CHECK(
        BuildProfile2KeyFile(kReceiverQueueManager, kProfile2ReceiverKey, AuthorityKey(), out, &length) == status::kOk);
    return std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
  }();
  return file;
}

const std::vector<std::uint8_t>& SoundPartnerFile() {
  static const std::vector<std::uint8_t> file = [] {
    std::array<std::uint8_t, 32> partner{};
    KARVELIN_FUZZ_CHECK(X25519PublicFromPrivate(kProfile2SenderKey, partner) == status::kOk);
    Profile2PartnerRecord record;
    KARVELIN_FUZZ_CHECK(SignProfile2Record(kChannel, kSenderQueueManager, partner, kProfile2AuthoritySeed, &record) ==
                        status::kOk);
    std::vector<std::uint8_t> bytes;
    KARVELIN_FUZZ_CHECK(BuildProfile2PartnerFile(std::vector<Profile2PartnerRecord>{record}, &bytes) == status::kOk);
    return bytes;
  }();
  return file;
}

void FuzzKeyFile(std::string_view queueManager, std::span<const std::uint8_t> contents) {
  const std::string base = KeyFolder() + std::string(queueManager);
  KARVELIN_FUZZ_CHECK(WriteWholeFile(base + kProfile2KeyFileSuffix, contents));
  KARVELIN_FUZZ_CHECK(WriteWholeFile(base + kProfile2PartnerFileSuffix, SoundPartnerFile()));
  std::unique_ptr<const Profile2KeyStore> store;
  const int loaded = LoadProfile2Keys(KeySource{KeyFolder(), queueManager, kChannel}, &store);
  KARVELIN_FUZZ_CHECK(IsKnownStatus(loaded));
  KARVELIN_FUZZ_CHECK((loaded == status::kOk) == (store != nullptr));

  Profile2KeyFileFields fields;
  const int parsed = ParseProfile2KeyFile(contents, &fields);
  KARVELIN_FUZZ_CHECK(IsKnownStatus(parsed));
  if (parsed != status::kOk) {
    // A file longer than a key file may be is read only as far as one byte past that length.
    KARVELIN_FUZZ_CHECK(loaded == parsed ||
                        (contents.size() > kProfile2KeyFileMaxSize + 1 && loaded == status::kProfile2KeyFileLong));
    return;
  }
  KARVELIN_FUZZ_CHECK(contents.size() <= kProfile2KeyFileMaxSize);
  KARVELIN_FUZZ_CHECK(fields.queueManagerName.size() >= 1 && fields.queueManagerName.size() <= kNameFieldQueueManager);
  const int checked = CheckProfile2KeyFile(fields, queueManager);
  if (checked != status::kOk) {
    KARVELIN_FUZZ_CHECK(loaded == checked);
  } else {
    // A sound key file of another authority than the partner file's refuses its record.
    KARVELIN_FUZZ_CHECK(loaded == status::kOk || loaded == status::kProfile2SignatureInvalid);
  }
  if (CheckProfile2KeyFile(fields, std::nullopt) == status::kOk) {
    std::array<std::uint8_t, kProfile2KeyFileMaxSize> rebuilt{};
    std::size_t length = 0;
    KARVELIN_FUZZ_CHECK(BuildProfile2KeyFile(fields.queueManagerName, fields.ownPrivateKey, fields.authorityKey,
                                             rebuilt, &length) == status::kOk);
    KARVELIN_FUZZ_CHECK(length == contents.size() && std::equal(contents.begin(), contents.end(), rebuilt.begin()));
  }
  if (loaded != status::kOk) return;
  KARVELIN_FUZZ_CHECK(store->queueManagerName == queueManager);
  KARVELIN_FUZZ_CHECK(store->ownPublicKey == fields.ownPublicKey && store->authorityKey == fields.authorityKey);
  KARVELIN_FUZZ_CHECK(store->partners.size() == 1 && store->ForPartner("ANY") == &store->partners.front());
}

void FuzzPartnerFile(std::span<const std::uint8_t> contents) {
  const std::string base = KeyFolder() + kReceiverQueueManager;
  KARVELIN_FUZZ_CHECK(WriteWholeFile(base + kProfile2KeyFileSuffix, SoundKeyFile()));
  KARVELIN_FUZZ_CHECK(WriteWholeFile(base + kProfile2PartnerFileSuffix, contents));
  std::unique_ptr<const Profile2KeyStore> store;
  const int loaded = LoadProfile2Keys(KeySource{KeyFolder(), kReceiverQueueManager, kChannel}, &store);
  KARVELIN_FUZZ_CHECK(IsKnownStatus(loaded));

  std::vector<Profile2PartnerRecord> records;
  const int parsed = ParseProfile2PartnerFile(contents, &records);
  KARVELIN_FUZZ_CHECK(IsKnownStatus(parsed));
  if (parsed != status::kOk) {
    KARVELIN_FUZZ_CHECK(loaded == parsed || (contents.size() > kProfile2PartnerFileMaxSize + 1 &&
                                             loaded == status::kProfile2PartnerFileLong));
    return;
  }
  std::vector<std::uint8_t> rebuilt;
  KARVELIN_FUZZ_CHECK(BuildProfile2PartnerFile(records, &rebuilt) == status::kOk);
  KARVELIN_FUZZ_CHECK(std::equal(contents.begin(), contents.end(), rebuilt.begin(), rebuilt.end()));

  // The loader refuses the file for the first record that fails its checks, of whatever channel.
  const std::array<std::uint8_t, 32> authority = AuthorityKey();
  int expected = status::kOk;
  std::vector<const Profile2PartnerRecord*> ofChannel;
  for (const Profile2PartnerRecord& record : records) {
    const int checked = CheckProfile2Record(record, authority);
    KARVELIN_FUZZ_CHECK(IsKnownStatus(checked));
    if (checked != status::kOk && expected == status::kOk) expected = checked;
    if (record.channelName == kChannel) ofChannel.push_back(&record);
  }
  if (expected == status::kOk && ofChannel.empty()) expected = status::kProfile2NoChannelRecord;
  KARVELIN_FUZZ_CHECK(loaded == expected);
  if (loaded != status::kOk) return;
  KARVELIN_FUZZ_CHECK(store->partners.size() == ofChannel.size());
  for (std::size_t i = 0; i < ofChannel.size(); ++i) {
    KARVELIN_FUZZ_CHECK(store->partners[i].queueManagerName == ofChannel[i]->partnerName);
    KARVELIN_FUZZ_CHECK(store->partners[i].publicKey == ofChannel[i]->partnerKey);
    KARVELIN_FUZZ_CHECK(store->ForPartner(ofChannel[i]->partnerName) != nullptr);
  }
}

}  // namespace

}  // namespace karvelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin::fuzz;
  SetUpLibrary();
  if (size == 0 || size > kMaxInputSize) return 0;
  TrimLog();
  const std::span<const std::uint8_t> contents(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    FuzzKeyFile(kQueueManagers[(data[0] >> 1) % kQueueManagers.size()], contents);
  } else {
    FuzzPartnerFile(contents);
  }
  return 0;
}
