#include "exit/exit_state.h"

#include <cstring>
#include <map>
#include <string>

#include "exit/platform.h"
#include "karvelin/build_config.h"
#include "keys/key_files.h"
#include "log/log.h"

namespace karvelin {

namespace {

struct ProcessState {
  ProcessState() {
    static_assert(sizeof(KARVELIN_DEFAULT_LOG_PATH) <= kPathBufferSize, "default log path too long");
    std::memcpy(exitState.logPath, KARVELIN_DEFAULT_LOG_PATH, sizeof(KARVELIN_DEFAULT_LOG_PATH));
  }
  ExitState exitState;
  std::once_flag setUp;
  std::mutex logMutex;
  std::mutex channelsMutex;
  std::map<std::string, std::unique_ptr<ChannelKeys>, std::less<>> channels;
  const std::shared_ptr<const KeyStore> noKeys = std::make_shared<const KeyStore>();
};

ProcessState& Process() {
  static ProcessState process;
  return process;
}

// Reads one directory variable into its 256-byte field. A value that does not fit is refused
// whole rather than cut, since a cut path names another place; the field then stays empty.
void ReadDirectoryVariable(const char* name, char* field, Msg undefinedLine, Msg tooLongLine) {
  std::string value;
  if (!platform::ReadEnvironment(name, &value)) {
    LogMessage(undefinedLine, name);
    return;
  }
  if (value.size() >= kPathBufferSize) {
    LogMessage(tooLongLine, name);
    return;
  }
  std::memcpy(field, value.c_str(), value.size() + 1);
}

}  // namespace

ExitState& GetExitState() { return Process().exitState; }

std::mutex& LogMutex() { return Process().logMutex; }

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
  ProcessState& process = Process();
  std::lock_guard<std::mutex> lock(process.channelsMutex);
  auto found = process.channels.find(channelName);
  if (found == process.channels.end()) {
    auto keys = std::make_unique<ChannelKeys>();
    keys->Install(process.noKeys);
    found = process.channels.emplace(std::string(channelName), std::move(keys)).first;
  }
  return *found->second;
}

std::string ChannelNameOf(const MQCD& definition) {
  char name[kChannelNameMax + 1];
  CopyBlankTrimmed(name, definition.ChannelName, kChannelNameMax);
  return name;
}

const KeyStore& KeyStoreView::Get() {
  if (store_ == nullptr || version_ != channel_->version()) {
    std::lock_guard<std::mutex> lock(channel_->mutex_);
    store_ = channel_->store_;
    version_ = channel_->version_.load(std::memory_order_relaxed);
  }
  return *store_;
}

void EnsureExitState(const MQCD& channelDefinition) {
  ProcessState& process = Process();
  std::call_once(process.setUp, [&] {
    InitExitState(channelDefinition);
    BuildLogPath();
    process.exitState.firstCall.store(false, std::memory_order_release);
  });
}

void CopyBlankTrimmed(char* destination, const char* source, std::size_t maxChars) {
  std::size_t length = 0;
  while (length < maxChars && source[length] != ' ' && source[length] != '\0') {
    destination[length] = source[length];
    ++length;
  }
  destination[length] = '\0';
}

int GetHostName(char* buffer) { return platform::QueryHostName(buffer, kPathBufferSize); }

void InitExitState(const MQCD& channelDefinition) {
  ExitState& state = GetExitState();
  CopyBlankTrimmed(state.channelName, channelDefinition.ChannelName, kChannelNameMax);
  const char first = channelDefinition.QMgrName[0];
  if (first != '\0' && first != ' ') {
    CopyBlankTrimmed(state.queueManagerName, channelDefinition.QMgrName, kQueueManagerNameMax);
  } else {
    CopyBlankTrimmed(state.queueManagerName, channelDefinition.SendUserData, kSendUserDataMax);
  }
  if (GetHostName(state.hostName) != 0) {
    state.hostName[0] = '\0';
    LogMessage(Msg::kHostNameFailed);
  }
  state.debug = std::memcmp(channelDefinition.SecurityUserData, "DEBUG", 5) == 0;
  ReadDirectoryVariable(kLogDirectoryVariable, state.logDirectory, Msg::kLogDirectoryUndefined,
                        Msg::kLogDirectoryTooLong);
  ReadDirectoryVariable(kKeyDirectoryVariable, state.keyDirectory, Msg::kKeyDirectoryUndefined,
                        Msg::kKeyDirectoryTooLong);
}

void BuildLogPath() {
  ExitState& state = GetExitState();
  const std::string path =
      std::string(state.logDirectory) + state.queueManagerName + kLogFileSuffix;
  if (path.size() >= kPathBufferSize) {
    // The directory is the only part that can make the path too long; the default stays.
    LogMessage(Msg::kLogDirectoryTooLong, kLogDirectoryVariable);
    return;
  }
  std::memcpy(state.logPath, path.c_str(), path.size() + 1);
}

}  // namespace karvelin
