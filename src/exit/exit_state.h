// The library's process-wide records. Every record that lives from load to unload is reached
// through this module, so that the rest of the code never holds a static of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "exit/mq.h"

namespace karvelin {

struct KeyStore;

inline constexpr std::size_t kChannelNameMax = MQ_CHANNEL_NAME_LENGTH;   // 20
inline constexpr std::size_t kQueueManagerNameMax = MQ_Q_MGR_NAME_LENGTH;  // 48
inline constexpr std::size_t kSendUserDataMax = MQ_EXIT_DATA_LENGTH;     // 32
inline constexpr std::size_t kPathBufferSize = 256;  // 255 characters and the terminator
inline constexpr char kLogDirectoryVariable[] = "ZOLTA_LOGFILEPATH";
inline constexpr char kKeyDirectoryVariable[] = "ZOLTA_KEYFILEPATH";
inline constexpr char kLogFileSuffix[] = ".KARVELIN.LOG";

// Where the library runs: fixed by the first call of the process and read by every later one.
// Texts are NUL-terminated. The fields before `firstCall` are written only while the first call
// sets up the process (under the once-flag of `EnsureExitState`) and never change afterwards, so
// later calls read them without a lock.
struct ExitState {
  char channelName[kChannelNameMax + 1] = {};
  char queueManagerName[kQueueManagerNameMax + 1] = {};
  char hostName[kPathBufferSize] = {};
  bool debug = false;
  char logDirectory[kPathBufferSize] = {};
  char keyDirectory[kPathBufferSize] = {};
  char logPath[kPathBufferSize] = {};
  std::atomic<bool> firstCall{true};
  // Owned by the log writer and changed only under its lock.
  std::atomic<bool> bannerPending{true};
  std::atomic<bool> logToStdout{false};
};

// The one ExitState of the process; `logPath` holds the default log path until set-up is done.
ExitState& GetExitState();

// Runs the first call's set-up exactly once per process (InitExitState, then BuildLogPath), even
// when first calls arrive on several threads at once; every caller returns only after it is done.
void EnsureExitState(const MQCD& channelDefinition);

// The keys of one channel name, shared by every instance of that channel in the process: all zero
// (unusable) until the channel's security exit first loads them. A load installs a new store
// whole; whoever took the store before keeps using it to the end of its operation.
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

// The channel name of a definition, cut before its first blank: the name its keys are kept under.
std::string ChannelNameOf(const MQCD& definition);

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

// Serialises the log writer: one line, or one dump, is written whole under it.
std::mutex& LogMutex();

// The set-up steps, in the order the first call runs them.
void InitExitState(const MQCD& channelDefinition);
void BuildLogPath();

// Copies a blank-padded field of the channel definition: empty when the field starts with a
// blank; otherwise at most `maxChars` characters, stopping before the first blank or NUL.
// `destination` must hold `maxChars` + 1 bytes.
void CopyBlankTrimmed(char* destination, const char* source, std::size_t maxChars);

// Puts the local host name into a 256-byte buffer. Returns 0 on success.
[[nodiscard]] int GetHostName(char* buffer);

}  // namespace karvelin
