// The exit's reader of a public key file, ReadPublicKeyFile, on any file contents, with the real
// authority key already in the store (as ReadPrivateKeyFile leaves it) so that every record found
// has its signature checked. The first input byte picks the channel whose record is looked for;
// the rest is QM2.PUB. A record the reader accepts is found again by a search of the fuzzer's own
// and checked with the parser as the key tool uses it.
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

// A channel name, a prefix of it, none, and one that fills the 20-byte field.
constexpr std::array<std::string_view, 4> kChannels = {kChannel, "TO.QM", "", "CHANNEL.OF.20.LETTER"};
static_assert(kChannels[3].size() == kNameFieldChannel);

// Where the record of `channel` starts, by the search the reader makes: the first record whose
// channel field holds the name, looking at records one after the other.
std::size_t FindRecord(std::span<const std::uint8_t> contents, std::string_view channel) {
  for (std::size_t offset = 0; offset + kChannelRecordHeadSize <= contents.size(); offset += kChannelRecordSize) {
    if (NameFieldHolds(contents.subspan(offset + sizeof kChannelTag, kNameFieldChannel), channel)) return offset;
  }
  return contents.size();
}

}  // namespace

}  // namespace karvelin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace karvelin;
  using namespace karvelin::fuzz;
  SetUpLibrary();
  static const PublicKey authority = PublicKey::FromRecord(AuthorityKeys().publicRecord);
  if (size == 0 || size > kMaxInputSize) return 0;
  TrimLog();

  const std::string_view channel = kChannels[data[0] % kChannels.size()];
  const std::span<const std::uint8_t> contents(data + 1, size - 1);
  const std::string path = KeyFolder() + kReceiverQueueManager + kPublicKeyFileSuffix;
  KARVELIN_FUZZ_CHECK(WriteWholeFile(path, contents));

  const KeySource source{KeyFolder(), kReceiverQueueManager, channel};
  KeyStore store;
  store.authorityKey = AuthorityKeys().publicRecord;
  const int read = ReadPublicKeyFile(source, &store);
  KARVELIN_FUZZ_CHECK(IsKnownStatus(read));
  if (read != status::kOk) return 0;

  // An accepted record is a whole, well-formed record signed by the authority, and the store holds
  // its partner name and key.
  const std::size_t offset = FindRecord(contents, channel);
  KARVELIN_FUZZ_CHECK(offset + kChannelRecordSize <= contents.size());
  ChannelRecordView view;
  KARVELIN_FUZZ_CHECK(ParseChannelRecord(contents.subspan(offset, kChannelRecordSize), KeySizes::kAsStored, &view) ==
                      status::kOk);
  KARVELIN_FUZZ_CHECK(VerifyChannelRecord(view, authority) == status::kOk);
  KARVELIN_FUZZ_CHECK(view.partnerKey == store.partnerPublicKey);
  KARVELIN_FUZZ_CHECK(
      std::memcmp(view.partnerName.data(), store.partnerQueueManagerName.data(), kNameFieldQueueManager) == 0);
  KARVELIN_FUZZ_CHECK(HasSoundSize(store.partnerPublicKey.modulusBits, store.partnerPublicKey.modulus));
  PrepareKeys(&store);
  return 0;
}
