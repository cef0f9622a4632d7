// The log writer. Every event of the library becomes one numbered line in the queue manager's
// log file:
//
//   YYDDD HH:MM:SS ZOL9nnnS host qmgr KARVELIN text
//
// YY is the number of years since 1900 (at least two digits), DDD the day of the year counted
// from 0, nnn the message number and S the severity letter. Each line is appended with one write,
// under a lock, so lines of concurrent calls never interleave, and it is in the file whole or not
// at all. The file stays open between lines while the log path still names it; once it has been
// renamed or removed (a log rotation), the next line opens the path again. A line the file cannot
// take goes to the default log, and where that fails too to the system log, with a copy on
// standard output; the file is tried again at the next channel start and at most once a minute.
//
// Where the queue manager asks for it (ZOLTA_LOGFORMAT), every line is also, or instead, written
// as one JSON object on a line of its own, to the log path with ".json" added, by a second writer
// of the same kind with its own file, its own chain and its own state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/exit_state.h"
#include "log/messages.h"

namespace karvelin {

// Writes one line of the catalogue, its text formatted with the arguments that follow. A debug
// ('D') line is dropped while the debug switch is off. The first call of the process writes the
// start-up banner first. Failures are not reported.
void LogMessage(Msg message, ...);

// The same for a line given by its catalogue entry itself.
void LogLine(const MessageSpec* entry, ...);

namespace log_detail {

// The severity letter of every line of the catalogue, in its order.
inline constexpr char kSeverities[] = {
#define KARVELIN_MESSAGE_SEVERITY(name, number, severity, text) severity,
    KARVELIN_LOG_MESSAGES(KARVELIN_MESSAGE_SEVERITY)
#undef KARVELIN_MESSAGE_SEVERITY
};

// Set once a debug line went through LogMessage while the debug switch was off. LogMessage
// drops such a line after it has written the start-up banner, if that was still due; from then
// on a dropped debug line writes nothing at all, and may be left out with its arguments.
inline std::atomic<bool> debugLineDropped{false};

}  // namespace log_detail

// Runs `write`, which writes debug ('D') lines only, unless the debug switch is off and a debug
// line has been dropped before: then nothing it writes would reach the log, and the arguments it
// would make are not made. Whatever `write` does is written exactly as LogMessage writes it.
template <typename Write>
void LogDebugLines(Write write) {
  const bool debug = GetExitState().debug;
  if (!debug && log_detail::debugLineDropped.load(std::memory_order_acquire)) return;
  write();
  if (!debug) log_detail::debugLineDropped.store(true, std::memory_order_release);
}

// LogMessage for a line whose text takes no arguments; a debug line that would be dropped returns
// before the writer is entered (LogDebugLines).
inline void LogPlainLine(Msg message) {
  if (log_detail::kSeverities[static_cast<int>(message)] == 'D') {
    LogDebugLines([message] { LogMessage(message); });
  } else {
    LogMessage(message);
  }
}

// Whether lines now go elsewhere, as the log path's file did not take the last line it was given.
bool LogIsDiverted();

// Writes the rows of a byte range to the log while the debug switch is on; nothing otherwise.
void HexDump(const void* data, std::uint32_t length);

// The time stamp and identifier that begin a line, as pure formatting: "%02d%03d %02d:%02d:%02d "
// then "ZOL9%03d%c %s %s KARVELIN ".
std::string FormatLinePrefix(const std::tm& when, int number, char severity, const char* hostName,
                             const char* queueManagerName);

// One row of a hex dump: the 32 bytes of `data` from `offset` on (fewer at the end of the range),
// as offsets, hex bytes in groups of four, and the printable characters.
std::string FormatHexRow(const unsigned char* data, std::uint32_t length, std::uint32_t offset);

inline constexpr std::uint32_t kHexRowBytes = 32;

// The call a thread is in, as a JSON line names it: its channel, the channel's type as the text
// lines name it, and the partner queue manager MQ gives (empty where it gives none).
struct LogCallFields {
  std::string channel;
  std::string type;
  std::string partner;
};

// Marks the call the thread is in, for as long as the scope lasts: the entry point makes one for
// every call and it ends on every way out. The writer asks `describe` for the call's fields only
// when it writes a JSON line, so that a call costs two stores of the thread's own. Lines written
// outside a call carry empty fields.
using DescribeCall = void (*)(const void* call, LogCallFields* fields);
class CurrentCallScope {
 public:
  CurrentCallScope(const void* call, DescribeCall describe) noexcept;
  ~CurrentCallScope();
  CurrentCallScope(const CurrentCallScope&) = delete;
  CurrentCallScope& operator=(const CurrentCallScope&) = delete;

 private:
  const void* previousCall_;
  DescribeCall previousDescribe_;
};

// `bytes` as a JSON string, quotes included: '"' and '\\' escaped, control bytes and DEL as
// \n, \r, \t, \b, \f or \u00XX, valid UTF-8 as it is, and every byte that is not part of a valid
// UTF-8 sequence (a stray continuation byte, a cut or overlong sequence, a surrogate, above
// U+10FFFF) as \u00XX, the character of its value, so that the line stays valid JSON and the
// byte's value can still be read.
std::string FormatJsonString(std::string_view bytes);

// A time as ISO 8601 in UTC to the millisecond: "2027-01-04T02:42:51.123Z".
std::string FormatUtcMillis(std::chrono::system_clock::time_point when);

}  // namespace karvelin
