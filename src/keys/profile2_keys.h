// Profile 2's keys of a queue manager and channel, as the exit loads them from the key folder:
// the key file NAME.P2K (keys/profile2_key_file.h) and the partner file NAME.P2P
// (keys/profile2_partner_file.h), kept beside NAME.PRV and NAME.PUB.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/secure.h"
#include "crypto/curve25519.h"
#include "keys/key_files.h"
#include "keys/profile2_key_file.h"
#include "keys/profile2_partner_file.h"

namespace karvelin {

// A partner of a channel, as its record names it.
struct Profile2Partner {
  std::string queueManagerName;
  std::array<std::uint8_t, kX25519KeySize> publicKey{};
};

// The profile 2 keys of one queue manager and channel.
struct Profile2KeyStore {
  std::string queueManagerName;
  std::string channelName;
  SecretBytes<kX25519KeySize> ownPrivateKey;
  std::array<std::uint8_t, kX25519KeySize> ownPublicKey{};
  std::array<std::uint8_t, kEd25519KeySize> authorityKey{};
  std::vector<Profile2Partner> partners;  // the channel's records, in the file's order; never empty

  // The partner MQ names (blank-trimmed), as ChannelKeys::ForPartner chooses: the one record's
  // where the channel has one; where it has several, that of the record that names `partner`, or
  // null when none does.
  const Profile2Partner* ForPartner(std::string_view partner) const;
};

// Reads NAME.P2K and NAME.P2P of the source's queue manager from its key directory, all or
// nothing. The key file is read straight into memory that is wiped, split and checked
// (CheckProfile2KeyFile with the source's queue manager); every record of the partner file, of
// every channel, is checked with the key file's authority key (CheckProfile2Record), so that one
// bad record refuses the file whole; then the channel's records become the store's partners.
// Returns 0 or the status of the step that failed: kProfile2KeyFileUnreadable and
// kProfile2PartnerFileUnreadable for a file that does not open (the source's report says why),
// kProfile2NoChannelRecord when no record names the channel, kProfile2NoMemory, or a status of
// the parsers and checks. Writes no line.
[[nodiscard]] int LoadProfile2Keys(const KeySource& source, std::unique_ptr<const Profile2KeyStore>* store);

}  // namespace karvelin
