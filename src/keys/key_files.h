// The two key files of a queue manager and the keys loaded from them: the private key file
// NAME.PRV (keys/private_key_file.h) and the public key file NAME.PUB (keys/channel_record.h).
// Reading them from disk is here; their bytes go through the one parser of each format. Where a
// load finds a key file, and what it reports of it, is also here for profile 2's files
// (keys/profile2_keys.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/toolkit.h"
#include "keys/channel_record.h"
#include "keys/key_fields.h"
#include "keys/private_key_file.h"

namespace karvelin {

inline constexpr char kPrivateKeyFileSuffix[] = ".PRV";
inline constexpr char kPublicKeyFileSuffix[] = ".PUB";
inline constexpr char kProfile2KeyFileSuffix[] = ".P2K";
inline constexpr char kProfile2PartnerFileSuffix[] = ".P2P";

// The keys of one queue manager and channel, as stored and as prepared for the toolkit.
struct KeyStore {
  RsaPrivateKeyRecord ownPrivateKey;
  RsaPublicKeyRecord ownPublicKey;
  RsaPublicKeyRecord authorityKey;
  RsaPublicKeyRecord partnerPublicKey;
  std::array<std::uint8_t, kNameFieldQueueManager> partnerQueueManagerName{};

  // Made from the records once, when they are loaded; an all-zero store has unusable keys.
  PrivateKey ownPrivate;
  PublicKey partnerPublic;
};

// What a load tells of the key file it opened last: its path and, when it did not open, why.
struct KeyFileReport {
  std::string path;
  int osError = 0;           // the system's error number of a failed open
  bool pathTooLong = false;  // the path does not fit 255 characters and was not opened
};

// Whether the report names a file that did not open (the system said why, or its path was too long),
// rather than one that opened and was refused for its content.
bool KeyFileDidNotOpen(const KeyFileReport& report);

// Why the key file named in `report` failed a load with status `loaded`: the system's reason when
// it did not open, else what the status says.
std::string KeyFileReason(const KeyFileReport& report, int loaded);

// Where LoadKeys finds the files and which record it looks for; `report`, when given, is filled
// as the files are opened.
struct KeySource {
  std::string_view keyDirectory;
  std::string_view queueManagerName;
  std::string_view channelName;
  KeyFileReport* report = nullptr;
};

// The path of the source's queue manager's key file with `suffix` (one of the four above):
// directory, queue manager and suffix joined with nothing between them. A path that does not fit
// 255 characters is refused rather than cut (false). The source's report, when it asks for one,
// names the file from here on, so that it names the file a load opened last.
[[nodiscard]] bool KeyFilePath(const KeySource& source, const char* suffix, std::string* path);

// Reads the key file with `suffix` (KeyFilePath) straight into `out`, as much of it as `out`
// holds; `length` is the count read. False when the path is refused or the file does not open,
// the source's report then saying why.
[[nodiscard]] bool ReadKeyFileInto(const KeySource& source, const char* suffix, std::span<std::uint8_t> out,
                                   std::size_t* length);

// Reads both files into `store`: all or nothing, so a failed load leaves `store` and `further`
// exactly as they were. Returns 0 or the status of the step that failed (base/status.h),
// kPrivateKeyFailed or kPublicKeyFailed when the toolkit cannot take the own or a partner's key;
// writes no line on failure. The store holds the first record of the channel; with `further`, the
// keys of every later record of the channel follow there (a channel shared by many partners has one
// record for each), each checked as the first is.
[[nodiscard]] int LoadKeys(const KeySource& source, KeyStore* store, std::vector<KeyStore>* further = nullptr);

// The two readers. Each fills only its own fields of `store`, and only when it succeeds.
// The private key file is read for the source's queue manager, with key sizes checked.
[[nodiscard]] int ReadPrivateKeyFile(const KeySource& source, KeyStore* store);
// The channel's record is found by FindChannelRecord, split by ParseChannelRecord with key sizes
// checked, and its signature checked with the authority key already in `store`. With `further`, the
// search goes on to the file's end and every later record of the channel is read so too, into a
// copy of `store` each.
[[nodiscard]] int ReadPublicKeyFile(const KeySource& source, KeyStore* store, std::vector<KeyStore>* further = nullptr);

// Prepares the toolkit keys of a store from its records.
void PrepareKeys(KeyStore* store);

}  // namespace karvelin
