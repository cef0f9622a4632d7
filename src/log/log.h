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
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "log/messages.h"

namespace karvelin {

// Writes one line of the catalogue, its text formatted with the arguments that follow. A debug
// ('D') line is dropped while the debug switch is off. The first call of the process writes the
// start-up banner first. Failures are not reported.
void LogMessage(Msg message, ...);

// The same for a line given by its catalogue entry itself.
void LogLine(const MessageSpec* entry, ...);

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

}  // namespace karvelin
