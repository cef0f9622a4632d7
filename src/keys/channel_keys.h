// The per-channel key cache: one key store per channel name, shared by every instance of that
// channel in the process. A channel whose public key file holds several records (a cluster
// receiver that every queue manager of the cluster sends to, a server connection that many clients
// share) has one store for each record, told apart by the partner queue manager each names.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "keys/key_files.h"

namespace karvelin {

// The keys of one channel name: all zero (unusable) until the channel's security exit first loads
// them. A load installs new stores whole; whoever took a store before keeps using it to the end of
// its operation.
class ChannelKeys {
 public:
  // The store of the channel's first record.
  std::shared_ptr<const KeyStore> Current() const;
  // The store for the partner MQ names: the first record's where the channel has one record; where
  // it has several, that of the record that names `partner` (a blank-trimmed name), or null when none does.
  std::shared_ptr<const KeyStore> ForPartner(std::string_view partner) const;
  void Install(std::shared_ptr<const KeyStore> store, std::vector<std::shared_ptr<const KeyStore>> further = {});
  // Changes with every Install; read without a lock.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<const KeyStore> ForPartnerLocked(std::string_view partner) const;
  friend class KeyStoreView;
  mutable std::mutex mutex_;
  std::shared_ptr<const KeyStore> store_;
  std::vector<std::shared_ptr<const KeyStore>> further_;  // the records after the first
  std::atomic<std::uint64_t> version_{1};
};

// The keys of the channel named so, made on first use; the reference lives as long as the process.
ChannelKeys& KeysOfChannel(std::string_view channelName);

// Loads the keys of `channelName` from the key directory and queue manager of the process
// (ExitState), every record of the channel, and on success installs them as that channel's keys.
// 0 or the status of the step that failed; a failed load leaves the channel's keys as they were.
// `report`, when given, names the key file the load opened last and why it did not open.
[[nodiscard]] int LoadKeys(std::string_view channelName, KeyFileReport* report = nullptr);

// What an exit instance keeps of its channel's keys: the store it last took for its partner, taken
// again only when the channel's keys were reloaded since, so that the path of every segment takes
// no lock.
class KeyStoreView {
 public:
  KeyStoreView(ChannelKeys& channel, std::string_view partner) : channel_(&channel), partner_(partner) {}
  // Null when the channel's records name other partners only.
  const KeyStore* Get();

 private:
  ChannelKeys* channel_;
  std::string partner_;
  std::shared_ptr<const KeyStore> store_;
  std::uint64_t version_ = 0;
};

}  // namespace karvelin
