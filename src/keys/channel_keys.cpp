#include "keys/channel_keys.h"

#include <functional>
#include <map>
#include <string>
#include <utility>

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

std::shared_ptr<const KeyStore> ChannelKeys::ForPartnerLocked(std::string_view partner) const {
  if (further_.empty()) return store_;
  if (NameFieldHolds(store_->partnerQueueManagerName, partner)) return store_;
  for (const auto& store : further_) {
    if (NameFieldHolds(store->partnerQueueManagerName, partner)) return store;
  }
  return nullptr;
}

std::shared_ptr<const KeyStore> ChannelKeys::ForPartner(std::string_view partner) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ForPartnerLocked(partner);
}

void ChannelKeys::Install(std::shared_ptr<const KeyStore> store, std::vector<std::shared_ptr<const KeyStore>> further) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    store_.swap(store);
    further_.swap(further);
    version_.fetch_add(1, std::memory_order_release);
  }
  // The replaced stores are released here, outside the lock, once their last user lets them go.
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

int LoadKeys(std::string_view channelName, KeyFileReport* report) {
  const ExitState& state = GetExitState();
  auto store = std::make_shared<KeyStore>();
  std::vector<KeyStore> further;
  const KeySource source{state.keyDirectory, state.queueManagerName, channelName, report};
  if (int failed = LoadKeys(source, store.get(), &further)) return failed;
  std::vector<std::shared_ptr<const KeyStore>> others;
  others.reserve(further.size());
  for (const KeyStore& next : further) others.push_back(std::make_shared<const KeyStore>(next));
  KeysOfChannel(channelName).Install(std::move(store), std::move(others));
  return status::kOk;
}

const KeyStore* KeyStoreView::Get() {
  if (version_ != channel_->version()) {
    std::lock_guard<std::mutex> lock(channel_->mutex_);
    store_ = channel_->ForPartnerLocked(partner_);
    version_ = channel_->version_.load(std::memory_order_relaxed);
  }
  return store_.get();
}

}  // namespace karvelin
