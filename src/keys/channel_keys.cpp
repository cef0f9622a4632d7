#include "keys/channel_keys.h"

#include <functional>
#include <map>
#include <string>

#include "base/exit_state.h"
#include "base/status.h"

namespace karvelin {

namespace {

struct KeyCache {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<ChannelKeys>, std::less<>> channels;
  const std::shared_ptr<const KeyStore> noKeys = std::make_shared<const KeyStore>();
};

KeyCache& Cache() {
  static KeyCache cache;
  return cache;
}

}  // namespace

std::shared_ptr<const KeyStore> ChannelKeys::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return store_;
}

void ChannelKeys::Install(std::shared_ptr<const KeyStore> store) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    store_.swap(store);
    version_.fetch_add(1, std::memory_order_release);
  }
  // The replaced store is released here, outside the lock, once its last user lets it go.
}

ChannelKeys& KeysOfChannel(std::string_view channelName) {
  KeyCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto found = cache.channels.find(channelName);
  if (found == cache.channels.end()) {
    auto keys = std::make_unique<ChannelKeys>();
    keys->Install(cache.noKeys);
    found = cache.channels.emplace(std::string(channelName), std::move(keys)).first;
  }
  return *found->second;
}

int LoadKeys(std::string_view channelName) {
  const ExitState& state = GetExitState();
  auto store = std::make_shared<KeyStore>();
  const KeySource source{state.keyDirectory, state.queueManagerName, channelName};
  if (int failed = LoadKeys(source, store.get())) return failed;
  KeysOfChannel(channelName).Install(std::move(store));
  return status::kOk;
}

const KeyStore& KeyStoreView::Get() {
  if (store_ == nullptr || version_ != channel_->version()) {
    std::lock_guard<std::mutex> lock(channel_->mutex_);
    store_ = channel_->store_;
    version_ = channel_->version_.load(std::memory_order_relaxed);
  }
  return *store_;
}

}  // namespace karvelin
