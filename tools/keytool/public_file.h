// A queue manager's public key file NAME.PUB and its signed channel records as the key tool reads
// them, and the subcommands that change or search such files: add-channel, list, remove, find and
// resign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys/channel_record.h"

namespace CLI {
class App;
}  // namespace CLI

namespace karvelin::keytool {

// The records of a public key file, which must be a whole number of well-formed records.
bool SplitPublicKeyFile(const std::string& name, std::span<const std::uint8_t> contents,
                        std::vector<ChannelRecordView>* records, std::string* error);

// The first record of `channel`; with `partner`, the first record of that channel and partner.
std::optional<std::size_t> FindChannel(const std::vector<ChannelRecordView>& records, std::string_view channel,
                                       std::optional<std::string_view> partner = std::nullopt);

// A public key file read whole and split into its records, which view `contents`.
struct PublicKeyFile {
  std::string path;
  std::string contents;
  std::vector<ChannelRecordView> records;
};

bool ReadPublicKeyFile(const std::string& path, PublicKeyFile* file, std::string* error);

// A record of a queue manager's own public key file carries its partner's key; its own key there
// is a record meant for the partner's file.
void WarnOfOwnKey(const std::filesystem::path& publicFile, std::string_view channel, std::string_view partner,
                  const RsaPublicKeyRecord& partnerKey);

// The old authority's public key, to check records with, or none with --no-check.
bool OldAuthority(const std::string& path, bool noCheck, std::optional<PublicKey>* old, std::string* error);

// Signs every record of `file` again with `authorityRecord`, each first checked with `old` when
// given, into `contents`; nothing is written. False with the reason in `error`.
bool ResignRecords(const PublicKeyFile& file, const std::optional<PublicKey>& old,
                   const RsaPrivateKeyRecord& authorityRecord, std::string* contents, std::string* error);

struct AddChannelOptions {
  std::string authorityKey;  // the authority's key pair, PEM
  std::string channel;
  std::string partnerQueueManager;
  std::string partnerKey;  // the partner's public key (or key pair), PEM
  std::string file;        // the public key file to extend
  bool replace = false;
  // The channel has a record for each of several partners (a cluster receiver, a server connection
  // many clients share): the record of this channel and partner is added or replaced, the others stay.
  bool shared = false;
  bool allowShortKeys = false;  // take keys of fewer than kTrustedKeyBits bits
};
void AddAddChannelOptions(CLI::App* app, AddChannelOptions* options);
int RunAddChannel(const AddChannelOptions& options);

struct ListOptions {
  std::string file;
  std::string format = "text";  // "text" or "tsv"
};
void AddListOptions(CLI::App* app, ListOptions* options);
int RunList(const ListOptions& options);

struct RemoveOptions {
  std::string file;
  std::string channel;
  std::string partnerQueueManager;  // optional: only the record of this partner
  bool all = false;                 // every record of the channel
};
void AddRemoveOptions(CLI::App* app, RemoveOptions* options);
int RunRemove(const RemoveOptions& options);

struct FindOptions {
  std::string key;  // a public key or key pair, PEM
  std::vector<std::string> files;
};
void AddFindOptions(CLI::App* app, FindOptions* options);
int RunFind(const FindOptions& options);

struct ResignOptions {
  std::string file;
  std::string oldAuthority;  // its public key (PEM or .PRV); empty with noCheck
  bool noCheck = false;
  std::string authorityKey;     // the new authority's key pair, PEM
  bool allowShortKeys = false;  // take keys of fewer than kTrustedKeyBits bits
};
void AddResignOptions(CLI::App* app, ResignOptions* options);
int RunResign(const ResignOptions& options);

}  // namespace karvelin::keytool
