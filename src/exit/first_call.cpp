#include "exit/first_call.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "base/exit_state.h"
#include "log/log.h"
#include "mq/exit_call.h"
#include "port/port.h"

namespace karvelin {

static_assert(kChannelNameMax == MQ_CHANNEL_NAME_LENGTH);
static_assert(kQueueManagerNameMax == MQ_Q_MGR_NAME_LENGTH);
static_assert(kSendUserDataMax == MQ_EXIT_DATA_LENGTH);

namespace {

// Reads one directory variable into its 256-byte field. A value that does not fit is refused
// whole rather than cut, since a cut path names another place; the field then stays empty.
void ReadDirectoryVariable(const char* name, char* field, Msg undefinedLine, Msg tooLongLine) {
  std::string value;
  if (!port::ReadEnvironment(name, &value)) {
    LogMessage(undefinedLine, name);
    return;
  }
  if (value.size() >= kPathBufferSize) {
    LogMessage(tooLongLine, name);
    return;
  }
  std::memcpy(field, value.c_str(), value.size() + 1);
  // File names are joined to the folder as they are: without its separator the files are looked
  // for beside the folder, under a name that begins with the folder's.
  if (!value.empty() && !port::EndsInPathSeparator(value)) LogMessage(Msg::kDirectoryWithoutSeparator, name);
}

// Reads the minutes between channel summaries: digits only (leading zeros too), at most
// kSummaryMinutesMax. Anything else is told, and the default stays.
void ReadSummaryMinutes(int* minutes) {
  std::string value;
  if (!port::ReadEnvironment(kSummaryMinutesVariable, &value)) return;
  int parsed = 0;
  bool valid = !value.empty();
  for (const char c : value) {
    if (c < '0' || c > '9' || parsed > kSummaryMinutesMax) {
      valid = false;
      break;
    }
    parsed = parsed * 10 + (c - '0');
  }
  if (valid && parsed <= kSummaryMinutesMax) {
    *minutes = parsed;
    return;
  }
  LogMessage(Msg::kSummaryMinutesInvalid, kSummaryMinutesVariable, kSummaryMinutesMax, kSummaryMinutesDefault);
}

// Reads the folder of the metrics file. Not set, or set empty, leaves the file off without a line;
// a value that does not fit is refused whole, and the file stays off.
void ReadMetricsDirectory(char* field) {
  std::string value;
  if (!port::ReadEnvironment(kMetricsDirectoryVariable, &value) || value.empty()) return;
  if (value.size() >= kPathBufferSize) {
    LogMessage(Msg::kMetricsDirectoryTooLong, kMetricsDirectoryVariable);
    return;
  }
  std::memcpy(field, value.c_str(), value.size() + 1);
  if (!port::EndsInPathSeparator(value)) LogMessage(Msg::kDirectoryWithoutSeparator, kMetricsDirectoryVariable);
}

// Reads the form of the log: exactly `text`, `json` or `both`, in small letters. Returns false for
// anything else (the caller tells it), and the log stays text.
bool ReadLogFormat(LogFormat* format) {
  std::string value;
  if (!port::ReadEnvironment(kLogFormatVariable, &value)) return true;
  if (value == "text") {
    *format = LogFormat::kText;
  } else if (value == "json") {
    *format = LogFormat::kJson;
  } else if (value == "both") {
    *format = LogFormat::kBoth;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool EnsureExitState(const MQCD& channelDefinition) noexcept {
  static std::once_flag setUp;
  // Written once, by the set-up under the flag; call_once orders that before every return below.
  static bool complete = false;
  // Set, after the set-up, by the first call that returns from it: every later call of the process
  // returns here, without the once-flag's own bookkeeping (it makes its callable thread-local
  // before it looks at the flag). The release and acquire order `complete` before this return.
  static std::atomic<bool> done{false};
  if (done.load(std::memory_order_acquire)) return complete;
  try {
    std::call_once(setUp, [&]() noexcept {
      // A step that throws (no memory) ends the set-up where it is, and it is not run again: a
      // later call would run it with another channel's definition. What was filled stays, the
      // log path keeps the default unless it was composed, and every call is told.
      try {
        InitExitState(channelDefinition);
        BuildLogPath();
        complete = true;
      } catch (...) {
      }
      GetExitState().firstCall.store(false, std::memory_order_release);
    });
  } catch (...) {
    // The once-flag itself failed before the set-up could run; nothing was set up.
    return false;
  }
  done.store(true, std::memory_order_release);
  return complete;
}

int GetHostName(char* buffer) { return port::QueryHostName(buffer, kPathBufferSize); }

void InitExitState(const MQCD& channelDefinition) {
  ExitState& state = GetExitState();
  // The form first, so that every line of the set-up is written in it; a refused value is told
  // once the line can name the host and the queue manager.
  const bool formatRead = ReadLogFormat(&state.logFormat);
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
  if (!formatRead) LogMessage(Msg::kLogFormatInvalid, kLogFormatVariable);
  state.debug = std::memcmp(channelDefinition.SecurityUserData, "DEBUG", 5) == 0;
  ReadDirectoryVariable(kLogDirectoryVariable, state.logDirectory, Msg::kLogDirectoryUndefined,
                        Msg::kLogDirectoryTooLong);
  ReadDirectoryVariable(kKeyDirectoryVariable, state.keyDirectory, Msg::kKeyDirectoryUndefined,
                        Msg::kKeyDirectoryTooLong);
  ReadSummaryMinutes(&state.summaryMinutes);
  ReadMetricsDirectory(state.metricsDirectory);
}

void BuildLogPath() {
  ExitState& state = GetExitState();
  const std::size_t directory = std::strlen(state.logDirectory);
  const std::size_t name = std::strlen(state.queueManagerName);
  if (directory + name + sizeof kLogFileSuffix > kPathBufferSize) {
    // The directory is the only part that can make the path too long; the default stays.
    LogMessage(Msg::kLogDirectoryTooLong, kLogDirectoryVariable);
    return;
  }
  char* path = state.logPath;
  std::memcpy(path, state.logDirectory, directory);
  std::memcpy(path + directory, state.queueManagerName, name);
  std::memcpy(path + directory + name, kLogFileSuffix, sizeof kLogFileSuffix);
}

}  // namespace karvelin
