// The per-channel key cache: one key store per channel name, shared by every instance of that
// channel in the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "keys/key_files.h"

namespace karvelin {

// The keys of one channel name: all zero (unusable) until the channel's security exit first loads
// them. A load installs a new store whole; whoever took the store before keeps using it to the end
// of its operation.
class ChannelKeys {
 public:
  std::shared_ptr<const KeyStore> Current() const;
  void Install(std::shared_ptr<const KeyStore> store);
  // Changes with every Install; read without a lock.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  friend class KeyStoreView;
  mutable std::mutex mutex_;
  std::shared_ptr<const KeyStore> store_;
  std::atomic<std::uint64_t> version_{1};
};

// The keys of the channel named so, made on first use; the reference lives as long as the process.
ChannelKeys& KeysOfChannel(std::string_view channelName);

// Loads the keys of `channelName` from the key directory and queue manager of the process
// (ExitState) and, on success, installs them as that channel's keys. 0 or the status of the step
// that failed; a failed load leaves the channel's keys as they were.
[[nodiscard]] int LoadKeys(std::string_view channelName);

// What an exit instance keeps of its channel's keys: the store it last took, taken again only
// when the channel's keys were reloaded since, so that the path of every segment takes no lock.
class KeyStoreView {
 public:
  explicit KeyStoreView(ChannelKeys& channel) : channel_(&channel) {}
  const KeyStore& Get();

 private:
  ChannelKeys* channel_;
  std::shared_ptr<const KeyStore> store_;
  std::uint64_t version_ = 0;
};

}  // namespace karvelin
