// The library's process-wide records. Every record that lives from load to unload is reached
// through this module, so that the rest of the code never holds a static of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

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

// The keys every seal and open of the process uses: all zero (unusable) until the first load.
// A load installs a new store whole; a caller keeps the store it took for its whole operation.
std::shared_ptr<const KeyStore> CurrentKeyStore();
void InstallKeyStore(std::shared_ptr<const KeyStore> store);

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
